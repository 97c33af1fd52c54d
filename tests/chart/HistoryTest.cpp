// The history file, run as the binary does it: which days it stores and
// with what, that a day stored again is replaced only by as much of the
// day or more, and that storing is sound: a lock is waited for, a file that
// is not the chart's database or is of a newer schema is an error and is
// left as it was, a full disk keeps the earlier rows, and writers at once
// lose no day.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <nlohmann/json.hpp>
#include <thread>

#include "ChartTestSupport.h"

namespace {

using Json = nlohmann::json;

RunResult RunLoggen(const std::vector<std::string>& args) { return RunProgram(LOGGEN_BINARY, args); }

// A generated log of a quiet server with user limits, from `start` up to
// `until` (exclusive).
std::string Generate(const ScratchDir& dir, const std::string& name, const std::string& start,
                     const std::string& until, const std::string& seed = "1") {
  const std::string path = dir / name;
  const RunResult run = RunLoggen({"--seed", seed, "--profile", "office", "--rate", "1", "--limit", "smtp=4",
                                   "--start", start, "--until", until, "--out", path});
  EXPECT_EQ(run.status, 0) << run.err;
  return path;
}

// Every row of the file, a line each in key order; empty when it cannot be
// read.
std::vector<std::string> Rows(const std::string& path) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_exec(
        db, "SELECT * FROM days ORDER BY date, kind",
        [](void* out, int n, char** values, char**) {
          std::string row;
          for (int i = 0; i < n; ++i) row += std::string(values[i] ? values[i] : "NULL") + "|";
          static_cast<std::vector<std::string>*>(out)->push_back(row);
          return 0;
        },
        &rows, nullptr);
  }
  sqlite3_close(db);
  return rows;
}

// Runs `sql` on the file with a connection of the test's own.
void Execute(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

// SOURCE_DATE_EPOCH for the runs of a test, so that the rows' time of
// storing is the same in every run.
struct PinnedRunTime {
  PinnedRunTime() { setenv("SOURCE_DATE_EPOCH", "1798761600", 1); }
  ~PinnedRunTime() { unsetenv("SOURCE_DATE_EPOCH"); }
};

// The rows are the whole days of the run, with the figures its JSON gives
// them, and a second run of the same logs leaves them as they were.
TEST(History, StoresEachWholeDayWithItsFiguresAndTheSameLogsTwiceChangeNothing) {
  PinnedRunTime pinned;
  ScratchDir dir;
  // Monday noon to Thursday 00:00: Monday is not whole, Tuesday and
  // Wednesday are.
  const std::string log = Generate(dir, "a.log", "2026-01-05 12:00:00", "2026-01-08 00:00:00");
  const std::string history = dir / "h.db";
  const RunResult first = RunChart({"--json", "--history", history, "--limit", "pop=30", log});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::vector<std::string> rows = Rows(history);
  ASSERT_EQ(rows.size(), 8u);  // 2 days, 4 kinds
  const Json smtp = Json::parse(first.out)["kinds"][2];
  const Json& tuesday = smtp["days"][1];
  ASSERT_EQ(tuesday["date"], "2026-01-06");
  const auto row = std::find_if(rows.begin(), rows.end(), [](const std::string& r) {
    return r.starts_with("2026-01-06|smtp|");
  });
  ASSERT_NE(row, rows.end());
  std::vector<std::string> field;
  for (size_t at = 0, bar; (bar = row->find('|', at)) != std::string::npos; at = bar + 1) {
    field.push_back(row->substr(at, bar - at));
  }
  ASSERT_EQ(field.size(), 17u) << *row;
  auto number = [](const Json& j) { return std::to_string(j.get<uint64_t>()); };
  const Json& busy = tuesday["busy_hour"];
  const Json& refusals = smtp["refusals"];
  ASSERT_GT(tuesday["refused"].get<uint64_t>(), 0u);  // the demand is more than was carried
  const std::pair<const char*, std::string> expected[] = {
      {"day_start", number(tuesday["start"])},
      {"covered_seconds", "86400"},
      {"sessions", number(tuesday["sessions"])},
      {"refused", number(tuesday["refused"])},
      {"peak", number(tuesday["peak"]["sessions"])},
      {"peak_first_at", number(tuesday["peak"]["first_at"])},
      {"busy_hour_start", number(busy["start"])},
      {"busy_period_seconds", "3600"},
      {"busy_hour_arrivals", number(busy["arrivals"])},
      {"holding_seconds", number(refusals["holding_seconds"])},
      {"limit_seen", number(refusals["limit_seen"])},
      {"limit_given", "NULL"},
      {"stored_at", "1798761600"},
  };
  const int column[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14, 15, 16};
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(field[column[i]], expected[i].second) << expected[i].first;
  EXPECT_NEAR(std::stod(field[11]), busy["traffic"].get<double>(), 1e-9);
  EXPECT_NEAR(std::stod(field[12]), busy["carried_traffic"].get<double>(), 1e-9);
  EXPECT_GT(std::stod(field[11]), std::stod(field[12]));
  const auto pop = std::find_if(rows.begin(), rows.end(), [](const std::string& r) {
    return r.starts_with("2026-01-07|pop|");
  });
  ASSERT_NE(pop, rows.end());
  EXPECT_TRUE(pop->ends_with("|30|1798761600|")) << *pop;  // the limit given

  // Again, a day later: the rows keep even the time they were stored at.
  setenv("SOURCE_DATE_EPOCH", "1798848000", 1);
  const RunResult again = RunChart({"--history", history, "--limit", "pop=30", log});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(Rows(history), rows);
}

// A day that the logs cover to 23:30 is whole and stored; the same day
// read in full replaces it, but the shorter reading never replaces the
// full one.
TEST(History, ADayCutAt2330GivesWayToTheSameDayReadInFull) {
  ScratchDir dir;
  const std::string cut = Generate(dir, "cut.log", "2026-01-05 00:00:00", "2026-01-05 23:30:00");
  const std::string full = Generate(dir, "full.log", "2026-01-05 00:00:00", "2026-01-06 00:00:00");
  auto smtpMonday = [](const std::string& history) {
    for (const std::string& row : Rows(history)) {
      if (row.starts_with("2026-01-05|smtp|")) return row;
    }
    return std::string();
  };
  auto covered = [](const std::string& row) {
    size_t at = 0;
    for (int field = 0; field < 3; ++field) at = row.find('|', at) + 1;
    return std::stoull(row.substr(at));
  };
  const std::string history = dir / "h.db";
  ASSERT_EQ(RunChart({"--history", history, cut}).status, 0);
  const std::string cutRow = smtpMonday(history);
  ASSERT_FALSE(cutRow.empty());
  EXPECT_LT(covered(cutRow), 86400u - 1800u + 1u);
  EXPECT_GE(covered(cutRow), 86400u - 3600u);

  ASSERT_EQ(RunChart({"--history", history, full}).status, 0);
  const std::string fullRow = smtpMonday(history);
  EXPECT_GT(covered(fullRow), covered(cutRow));
  EXPECT_NE(fullRow, cutRow);

  ASSERT_EQ(RunChart({"--history", history, cut}).status, 0);
  EXPECT_EQ(smtpMonday(history), fullRow);
}

// A day without a session line between the days of the logs (a daily file
// left out) is no day the logs cover: it is not stored as a day of no
// demand, and the same day read later from its own file is stored.
TEST(History, ADayWithoutASessionLineIsNotStored) {
  ScratchDir dir;
  const std::string monday = Generate(dir, "mon.log", "2026-01-05 00:00:00", "2026-01-06 00:00:00");
  const std::string tuesday = Generate(dir, "tue.log", "2026-01-06 00:00:00", "2026-01-07 00:00:00");
  const std::string wednesday = Generate(dir, "wed.log", "2026-01-07 00:00:00", "2026-01-08 00:00:00");
  const std::string history = dir / "h.db";
  const RunResult gap = RunChart({"--history", history, monday, wednesday});
  ASSERT_EQ(gap.status, 0) << gap.err;
  EXPECT_NE(gap.err.find("no session line from 2026-01-06 to 2026-01-06"), std::string::npos) << gap.err;
  auto dates = [&]() {
    std::set<std::string> seen;
    for (const std::string& row : Rows(history)) seen.insert(row.substr(0, 10));
    return seen;
  };
  EXPECT_EQ(dates(), (std::set<std::string>{"2026-01-05", "2026-01-07"}));
  ASSERT_EQ(RunChart({"--history", history, tuesday}).status, 0);
  EXPECT_EQ(dates(), (std::set<std::string>{"2026-01-05", "2026-01-06", "2026-01-07"}));
  EXPECT_EQ(Rows(history).size(), 12u);
}

// Files that are not the chart's history, or of a newer schema: status 1,
// a message that names the file and what to do, the file as it was and no
// output written.
TEST(History, AFileThatIsNotSuchAHistoryIsAnErrorAndLeftAsItIs) {
  ScratchDir dir;
  const std::string log = Generate(dir, "a.log", "2026-01-05 00:00:00", "2026-01-06 00:00:00");
  const std::string ours = dir / "ours.db";
  ASSERT_EQ(RunChart({"--history", ours, log}).status, 0);

  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* says;
  };
  const Case cases[] = {
      {"a text file", [](const std::string& p) { WriteFile(p, "date,kind\n2026-01-05,smtp\n"); },
       "is not a history database of maxusers-chart; it is left as it is: give --history another file"},
      {"a file that begins like SQLite but is not",
       [](const std::string& p) { WriteFile(p, std::string("SQLite format 3\0", 16) + std::string(200, 'x')); },
       "is not a history database of maxusers-chart ("},
      {"another program's database",
       [](const std::string& p) { Execute(p, "CREATE TABLE days (date TEXT); INSERT INTO days VALUES ('x')"); },
       "is an SQLite database of another program; it is left as it is: give --history another file"},
      {"another program's database of a later version of its own",
       [](const std::string& p) { Execute(p, "CREATE TABLE t (x); PRAGMA user_version = 7"); },
       "is an SQLite database of another program; it is left as it is: give --history another file"},
      {"a directory", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); },
       "is not a regular file; give --history a file"},
      {"a newer schema",
       [&](const std::string& p) {
         WriteFile(p, ReadFile(ours));
         Execute(p, "PRAGMA user_version = 2");
       },
       "was made by a newer maxusers-chart (its schema 2, this one knows 1); it is left as it is: use that "
       "version, or give --history another file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir place;
    const std::string path = place / "history";
    c.make(path);
    const auto before = Checksums(place.path);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--history", path, "--html", place / "page.html", log},
          std::vector<std::string>{"--history", path, "--trend", "--html", place / "page.html"}}) {
      const RunResult run = RunChart(args);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err.rfind("maxusers-chart: history " + path + " ", 0), 0u) << run.err;
      EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
      EXPECT_EQ(Checksums(place.path), before);
    }
  }
  const RunResult missing = RunChart({"--history", dir / "none.db", "--trend"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "maxusers-chart: history " + (dir / "none.db") +
                             ": No such file or directory; store days into it first (give logs with --history)\n");
  EXPECT_FALSE(FileExists(dir / "none.db"));
}

// A history named relative to the current directory opens that very file,
// whatever its bytes: SQLite could take a name that begins "file:" for a
// URI and open another file, or a database in memory that keeps nothing.
TEST(History, AnOddNameOpensExactlyThatFile) {
  ScratchDir dir;
  Generate(dir, "a.log", "2026-01-05 00:00:00", "2026-01-06 00:00:00");
  const char* names[] = {"file:memory.db?mode=memory", "file:plain.db", "x.db?mode=ro", "a b'\"c.db",
                         "-dash.db"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const RunResult stored = RunProgram(MAXUSERS_CHART_BINARY, {"--history", name, "a.log"}, dir.path);
    EXPECT_EQ(stored.status, 0) << stored.err;
    EXPECT_EQ(Rows(dir / name).size(), 4u);
    const RunResult trend =
        RunProgram(MAXUSERS_CHART_BINARY, {"--history", name, "--trend", "--json"}, dir.path);
    ASSERT_EQ(trend.status, 0) << trend.err;
    EXPECT_EQ(Json::parse(trend.out)["kinds"][2]["trend"]["weeks"].size(), 1u);
  }
  // No other file was made beside them.
  std::vector<std::string> expected(std::begin(names), std::end(names));
  expected.push_back("a.log");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(dir.path), expected);
}

// Another process in the middle of a store: a run waits --history-wait
// seconds for it, then fails naming the file; with time enough it stores
// once the other is done.
TEST(History, ALockedHistoryIsWaitedForThenAnError) {
  ScratchDir dir;
  const std::string log = Generate(dir, "a.log", "2026-01-05 00:00:00", "2026-01-06 00:00:00");
  const std::string history = dir / "h.db";
  ASSERT_EQ(RunChart({"--history", history, log}).status, 0);
  Execute(history, "DELETE FROM days");

  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(history.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto start = std::chrono::steady_clock::now();
  const RunResult locked = RunChart({"--history", history, "--history-wait", "1", log});
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(locked.status, 1);
  EXPECT_EQ(locked.out, "");
  EXPECT_EQ(locked.err, "maxusers-chart: history " + history +
                            " is locked by another process storing into it; waited 1 s: run again when it is "
                            "done, or give a longer --history-wait\n");
  EXPECT_GE(waited, 0.9);
  EXPECT_LT(waited, 30.0);
  EXPECT_TRUE(Rows(history).empty());

  // Released after a second: a run that may wait 20 seconds stores.
  std::thread release([&]() {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  });
  const RunResult waits = RunChart({"--history", history, "--history-wait", "20", log});
  release.join();
  sqlite3_close(holder);
  EXPECT_EQ(waits.status, 0) << waits.err;
  EXPECT_EQ(Rows(history).size(), 4u);
}

// Processes storing other days into one new file at once: every day is
// there, whichever made the file.
TEST(History, WritersAtOnceLoseNoDay) {
  ScratchDir dir;
  std::vector<std::string> logs;
  for (int day = 0; day < 4; ++day) {
    const std::string date = "2026-01-0" + std::to_string(5 + day);
    const std::string next = "2026-01-0" + std::to_string(6 + day);
    logs.push_back(Generate(dir, "day" + std::to_string(day) + ".log", date + " 00:00:00", next + " 00:00:00"));
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string history = dir / ("h" + std::to_string(round) + ".db");
    std::vector<RunResult> results(logs.size());
    std::vector<std::thread> writers;
    for (size_t i = 0; i < logs.size(); ++i) {
      writers.emplace_back([&, i]() { results[i] = RunChart({"--history", history, logs[i]}); });
    }
    for (std::thread& writer : writers) writer.join();
    for (const RunResult& result : results) EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Rows(history).size(), 4u * logs.size());
  }
}

// A disk that fills up while days are stored: the run fails, naming the
// file and what to do, and the rows of earlier runs are whole. Needs a
// small tmpfs, so root.
TEST(History, AFullDiskFailsTheRunAndKeepsTheEarlierRows) {
  ScratchDir dir;
  const std::string mountPoint = dir / "small";
  ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
  if (geteuid() != 0 || mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=320k") != 0) {
    GTEST_SKIP() << "a full disk needs a small tmpfs, which only root may mount";
  }
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{mountPoint};
  const std::string week = Generate(dir, "week.log", "2026-01-05 00:00:00", "2026-01-12 00:00:00");
  const std::string later = Generate(dir, "later.log", "2026-02-02 00:00:00", "2026-02-28 00:00:00", "2");
  const std::string history = mountPoint + "/h.db";
  ASSERT_EQ(RunChart({"--history", history, week}).status, 0);
  const std::vector<std::string> before = Rows(history);
  ASSERT_EQ(before.size(), 28u);
  // Fill the disk up to a few kilobytes.
  const std::string filler = mountPoint + "/filler";
  {
    std::string block(4096, 'x');
    FILE* f = fopen(filler.c_str(), "w");
    ASSERT_NE(f, nullptr);
    while (fwrite(block.data(), 1, block.size(), f) == block.size() && fflush(f) == 0) {
    }
    fclose(f);
  }
  const RunResult full = RunChart({"--history", history, "--html", dir / "page.html", later});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "maxusers-chart: history " + history +
                          ": no space left on its disk; the days stored before this run are kept. Free some "
                          "space and run again\n");
  EXPECT_FALSE(FileExists(dir / "page.html"));
  unlink(filler.c_str());
  EXPECT_EQ(Rows(history), before);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(history.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* check = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
  sqlite3_finalize(check);
  sqlite3_close(db);
  // With room again, the same run stores.
  EXPECT_EQ(RunChart({"--history", history, later}).status, 0);
  EXPECT_EQ(Rows(history).size(), 28u + 4u * 26u);
}

// The follower stores each whole day once it is settled, with the figures
// a batch run stores for it.
TEST(History, TheFollowerStoresEachDayItSettles) {
  ScratchDir dir;
  // Monday to Thursday 00:00: the clock passes Monday's end and a longest
  // session of a day only for Monday.
  const std::string log = Generate(dir, "Tovrin.log", "2026-01-05 00:00:00", "2026-01-08 00:00:00");
  const std::string batch = dir / "batch.db", followed = dir / "followed.db";
  ASSERT_EQ(RunChart({"--history", batch, log}).status, 0);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execl(MAXUSERS_CHART_BINARY, MAXUSERS_CHART_BINARY, "--follow", "--metrics", (dir / "m.prom").c_str(),
          "--history", followed.c_str(), log.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::vector<std::string> rows;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       rows.empty() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (FileExists(followed)) rows = Rows(followed);
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(rows.size(), 4u);
  // The figures of the day as the batch run stored them, but for its
  // demand, whose h (the mean admitted session) the follower takes from
  // the sessions it holds when it settles the day, and the limit seen.
  auto figuresOf = [](const std::string& row) {
    std::vector<std::string> field;
    for (size_t at = 0, bar; (bar = row.find('|', at)) != std::string::npos; at = bar + 1) {
      field.push_back(row.substr(at, bar - at));
    }
    field.resize(17);
    if (field[13] != "NULL") field[11] = field[13] = "";
    field[14] = field[16] = "";
    return field;
  };
  const std::vector<std::string> stored = Rows(batch);
  for (const std::string& row : rows) {
    SCOPED_TRACE(row);
    EXPECT_TRUE(row.starts_with("2026-01-05|"));
    EXPECT_NE(std::find_if(stored.begin(), stored.end(),
                           [&](const std::string& b) { return figuresOf(b) == figuresOf(row); }),
              stored.end());
  }
}

}  // namespace
