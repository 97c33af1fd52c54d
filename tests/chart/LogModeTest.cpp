// The chart of logs: the same figures as the CSV route of maxusers on one
// log, a rotated set read as the one log it was cut from in any operand
// order, the errors of operands that repeat or overlap a period, standard
// input, and how sessions ended.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ChartTestSupport.h"

namespace {

using Json = nlohmann::ordered_json;

Json ChartJson(const std::vector<std::string>& operands, const std::vector<std::string>& options = {}) {
  std::vector<std::string> args = options;
  args.push_back("--json");
  args.insert(args.end(), operands.begin(), operands.end());
  const RunResult run = RunChart(args);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  return run.status == 0 ? Json::parse(run.out) : Json();
}

// The figures without what names the source.
Json Figures(Json json) {
  json.erase("source");
  return json;
}

// A day of log from the generator.
std::string Generated(const ScratchDir& dir, const std::string& name, const std::vector<std::string>& options) {
  std::vector<std::string> args = options;
  args.insert(args.end(), {"--out", dir / name});
  const RunResult made = RunProgram(LOGGEN_BINARY, args);
  EXPECT_EQ(made.status, 0) << made.err;
  return dir / name;
}

// The samples of each kind in a report of maxusers ("" without any).
std::vector<uint64_t> ReportSamples(const std::string& report) {
  std::vector<uint64_t> samples;
  for (const char* title : {"\r\nMSA ", "\r\nPOP ", "\r\nSMTP ", "\r\nMAIL OUT "}) {
    const size_t at = report.find(title);
    const size_t number = at + std::string(title).size();
    samples.push_back(at == std::string::npos || !isdigit(report[number]) ? 0 : std::stoull(report.substr(number)));
  }
  return samples;
}

// The starts listed in a kind's CSV file.
uint64_t CsvStarts(const std::string& dir, int kind) {
  const std::string path = dir + "/" + std::string(Kinds[kind].file);
  if (!FileExists(path)) return 0;
  const std::string text = ReadFile(path);
  uint64_t starts = 0;
  for (size_t at = text.find(",+1,"); at != std::string::npos; at = text.find(",+1,", at + 1)) ++starts;
  return starts;
}

// Every figure that both modes have is the same from the log and from the
// CSV files of `maxusers LOG DIR` for a kind without refusals. A kind with
// refusals has its demand from the log only, so there the figures of what
// was carried agree: the sessions, the mean, the peak, the percentiles and
// each day's sessions and peak. Both count what maxusers' report counts,
// less the pairings longer than the longest session.
void ExpectSameFiguresBothWays(const std::string& log) {
  SCOPED_TRACE(log);
  ScratchDir csv;
  const RunResult withCsv = RunMaxusers({log, csv.path});
  const std::vector<uint64_t> samples = ReportSamples(RunMaxusers({log}).out);
  Json fromCsv = Figures(ChartJson({csv.path}));
  Json fromLog = Figures(ChartJson({log}));
  ASSERT_TRUE(fromCsv.is_object() && fromLog.is_object());
  EXPECT_EQ(fromLog["window"], fromCsv["window"]);
  EXPECT_EQ(fromLog["busy_period_seconds"], fromCsv["busy_period_seconds"]);
  for (size_t k = 0; k < 4; ++k) {
    Json& a = fromLog["kinds"][k];
    Json& b = fromCsv["kinds"][k];
    EXPECT_TRUE(b["ended_by"].is_null() && b["refusals"].is_null());
    EXPECT_TRUE(a["ended_by"].is_array());
    // The report counts every pairing; the chart leaves out those longer
    // than the kind's longest session, in both modes alike.
    EXPECT_EQ(a["sessions"].get<uint64_t>() + a["excluded_long_sessions"].get<uint64_t>(), samples[k]) << a["kind"];
    EXPECT_EQ(CsvStarts(csv.path, static_cast<int>(k)), samples[k]) << a["kind"];
    // What only a log gives: the refused per day, the Erlang-B entry at the
    // limit seen and the verdict on it.
    if (a["days"].is_array()) {
      for (Json& day : a["days"]) {
        // smtpout has no refusals.
        EXPECT_EQ(day["refused"].is_number(), a["kind"] != "smtpout");
        day.erase("refused");
      }
      for (Json& day : b["days"]) {
        EXPECT_TRUE(day["refused"].is_null());
        day.erase("refused");
      }
    }
    if (a["erlang_b"].is_array()) {
      Json kept = Json::array();
      for (const Json& entry : a["erlang_b"]) {
        if (entry["basis"] != "seen_limit") kept.push_back(entry);
      }
      a["erlang_b"] = kept;
    }
    if (b["verdict"].is_null() && a["verdict"].is_object()) {
      EXPECT_EQ(a["verdict"]["basis"], "seen");
      a["verdict"] = nullptr;
    }
    const Json& refusals = a["refusals"];
    if (refusals.is_object() && refusals["holding_seconds"].is_number() && refusals["holding_seconds"] != 0) {
      for (const char* carried : {"sessions", "mean_in_progress", "peak", "percentiles", "limit"}) {
        EXPECT_EQ(a[carried], b[carried]) << a["kind"] << " " << carried;
      }
      ASSERT_EQ(a["days"].size(), b["days"].size());
      for (size_t d = 0; d < a["days"].size(); ++d) {
        for (const char* carried : {"date", "sessions", "peak"}) {
          EXPECT_EQ(a["days"][d][carried], b["days"][d][carried]) << a["kind"] << " " << carried;
        }
      }
      continue;
    }
    a.erase("ended_by");
    a.erase("refusals");
    b.erase("ended_by");
    b.erase("refusals");
    EXPECT_EQ(a, b) << a["kind"];
  }
}

TEST(LogMode, TheSameFiguresAsTheCsvRoute) {
  for (const char* name : {"e2e-all-kinds.log", "e2e-one-kind.log", "e2e-opposite-ends.log",
                           "csv-pop-example.log"}) {
    ExpectSameFiguresBothWays(FixturePath(name));
  }
  ScratchDir dir;
  ExpectSameFiguresBothWays(Generated(dir, "unique.log", {"--seed", "5", "--lines", "40000", "--unique-numbers"}));
  ExpectSameFiguresBothWays(Generated(dir, "eof.log", {"--seed", "8", "--lines", "20000", "--eof-byte", "--unique-numbers"}));
  ExpectSameFiguresBothWays(Generated(dir, "reused.log", {"--seed", "6", "--lines", "40000"}));
  ExpectSameFiguresBothWays(Generated(dir, "hostile.log", {"--seed", "7", "--lines", "30000", "--hostile"}));
  ExpectSameFiguresBothWays(MAXUSERS_SOURCE_DIR "/examples/sample.log");
}

TEST(LogMode, WithoutRefusalsEveryFigureIsTheSameAsTheCsvRoutes) {
  // Two office days: no session ends at the user limit by chance, so no
  // kind has a refusal, both modes plan on the high load, and both drop
  // the deliveries of more than an hour.
  ScratchDir dir;
  const std::string log = Generated(dir, "office.log", {"--profile", "office", "--rate", "3", "--start",
                                                        "2024-01-01 00:00:00", "--until", "2024-01-03 00:00:00"});
  const Json json = ChartJson({log});
  for (const Json& kind : json["kinds"]) {
    SCOPED_TRACE(kind["kind"]);
    if (kind["refusals"].is_object()) {
      EXPECT_EQ(kind["refusals"]["sessions"], 0);
    }
    EXPECT_EQ(kind["recommendation_basis"], "high_load");
  }
  EXPECT_GT(json["kinds"][3]["excluded_long_sessions"].get<uint64_t>(), 0u);
  ExpectSameFiguresBothWays(log);
}

// The bytes of `bytes` cut into `parts` pieces at line starts.
std::vector<std::string> CutAtLines(const std::string& bytes, size_t parts) {
  std::vector<std::string> pieces;
  size_t from = 0;
  for (size_t k = 1; k <= parts; ++k) {
    const size_t to = k == parts ? bytes.size() : bytes.find('\n', bytes.size() * k / parts) + 1;
    pieces.push_back(bytes.substr(from, to - from));
    from = to;
  }
  return pieces;
}

std::string Gzipped(const ScratchDir& dir, const std::string& bytes) {
  WriteFile(dir / "plain", bytes);
  const RunResult zipped = RunProgram("/bin/sh", {"-c", "gzip -9 -c " + (dir / "plain")});
  EXPECT_EQ(zipped.status, 0) << zipped.err;
  return zipped.out;
}

TEST(LogMode, ARotatedSetIsTheLogItWasCutFrom) {
  ScratchDir dir;
  const std::string whole = Generated(dir, "whole.log", {"--seed", "21", "--lines", "60000"});
  const std::vector<std::string> pieces = CutAtLines(ReadFile(whole), 4);
  // Newest first, as rotation names them: the oldest two compressed.
  const std::vector<std::string> names = {dir / "Tovrin.log", dir / "Tovrin.log.1",
                                          dir / "Tovrin.log.2.gz", dir / "Tovrin.log.3.gz"};
  WriteFile(names[0], pieces[3]);
  WriteFile(names[1], pieces[2]);
  WriteFile(names[2], Gzipped(dir, pieces[1]));
  WriteFile(names[3], Gzipped(dir, pieces[0]));
  const Json expected = Figures(ChartJson({whole}));
  const std::vector<std::vector<std::string>> orders = {
      names, {names[3], names[2], names[1], names[0]}, {names[1], names[3], names[0], names[2]}};
  for (const std::vector<std::string>& order : orders) {
    const Json set = ChartJson(order);
    EXPECT_EQ(Figures(set), expected);
    EXPECT_EQ(set["source"], (Json{{"mode", "logs"},
                                   {"files", {names[3], names[2], names[1], names[0]}},
                                   {"gaps", Json::array()}}));
  }
  const RunResult text = RunChart(names);
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.rfind("Logs read, in this order:\n  " + names[3] + ": ", 0), 0u) << text.out;
}

// The generator's daily rotation: four days of an office, the newest two
// days plain and the rest compressed, read in any order, chart as the one
// log of the same run without rotation; sessions open at midnight are cut by
// the rotation and counted once.
TEST(LogMode, TheGeneratorsRotatedDaysAreItsOneLog) {
  ScratchDir dir;
  const std::vector<std::string> options = {"--seed", "9", "--profile", "office", "--rate", "4",
                                            "--limit", "pop=12", "--start", "2024-03-04 00:00:00",
                                            "--until", "2024-03-08 00:00:00"};
  const std::string whole = Generated(dir, "whole.log", options);
  std::vector<std::string> rotated = options;
  rotated.insert(rotated.end(), {"--rotate", "daily"});
  Generated(dir, "Tovrin.log", rotated);
  const std::vector<std::string> names = {dir / "Tovrin.log", dir / "Tovrin.log.1",
                                          dir / "Tovrin.log.2.gz", dir / "Tovrin.log.3.gz"};
  for (const std::string& name : names) ASSERT_TRUE(FileExists(name)) << name;
  const Json expected = Figures(ChartJson({whole}));
  ASSERT_GT(expected["kinds"][1]["refusals"]["sessions"].get<uint64_t>(), 0u);
  for (const std::vector<std::string>& order :
       {names, std::vector<std::string>{names[2], names[0], names[3], names[1]}}) {
    const Json set = ChartJson(order);
    EXPECT_EQ(Figures(set), expected);
    EXPECT_EQ(set["source"]["files"], (Json{names[3], names[2], names[1], names[0]}));
  }
  // A day given twice overlaps its own period.
  const RunResult twice = RunChart({names[1], names[0], dir / "whole.log"});
  EXPECT_EQ(twice.status, 1);
  EXPECT_NE(twice.err.find(": the logs overlap"), std::string::npos) << twice.err;
}

TEST(LogMode, ASessionAcrossARotationIsOneSession) {
  ScratchDir dir;
  WriteFile(dir / "a.log", LogLineAt(100, "S000001", "New client from 192.0.2.1") + LogLineAt(200, "S000002", "New client"));
  WriteFile(dir / "b.log", LogLineAt(230, "S000002", "End of session") + LogLineAt(300, "S000001", "End of session"));
  const Json json = ChartJson({dir / "b.log", dir / "a.log"});
  EXPECT_EQ(json["kinds"][2]["sessions"], 2);
  EXPECT_EQ(json["window"], (Json{{"start", 1551744000 + 100}, {"end", 1551744000 + 300}, {"seconds", 200}}));
}

TEST(LogMode, ASessionOfExactlyTheLongestCountsInBothModes) {
  // SMTP sessions of 599, 600 and 601 seconds under --longest-session 600:
  // only the last is too long, from the log as from its CSV files.
  ScratchDir dir, csv;
  std::string log;
  const unsigned lengths[] = {599, 600, 601};
  for (unsigned i = 0; i < 3; ++i) {
    const std::string label = "S00000" + std::to_string(i + 1);
    log += LogLineAt(1000 * i + 100, label, "New client from 192.0.2.1");
    log += LogLineAt(1000 * i + 100 + lengths[i], label, "End of session");
  }
  WriteFile(dir / "t.log", log);
  ASSERT_EQ(RunMaxusers({dir / "t.log", csv.path}).status, 0);
  for (const std::string& operand : {dir / "t.log", csv.path}) {
    SCOPED_TRACE(operand);
    const Json json = ChartJson({operand}, {"--longest-session", "600"});
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json["kinds"][2]["sessions"], 2);
    EXPECT_EQ(json["kinds"][2]["excluded_long_sessions"], 1);
  }
}

TEST(LogMode, LogsThatRepeatAPeriodAreRefused) {
  ScratchDir dir, out;
  const std::string log = Generated(dir, "day.log", {"--seed", "3", "--lines", "3000"});
  WriteFile(dir / "copy.log", ReadFile(log));
  symlink(log.c_str(), (dir / "link.log").c_str());
  // A log that begins 60 seconds before the last session of the one before
  // it is still a rotation; 61 seconds is an overlap.
  WriteFile(dir / "early.log", LogLineAt(100, "S000001", "New client") + LogLineAt(300, "S000001", "End of session"));
  WriteFile(dir / "late60.log", LogLineAt(240, "S000002", "New client") + LogLineAt(400, "S000002", "End of session"));
  WriteFile(dir / "late61.log", LogLineAt(239, "S000003", "New client") + LogLineAt(400, "S000003", "End of session"));
  WriteFile(out / "chart.prom", "old\n");
  struct Case {
    std::vector<std::string> logs;
    std::string message;
  };
  const Case cases[] = {
      {{log, log}, log + " and " + log + " are the same file"},
      {{log, dir / "link.log"}, log + " and " + (dir / "link.log") + " are the same file"},
      {{log, dir / "copy.log"}, (dir / "copy.log") + ": its first session, at "},
      {{dir / "late61.log", dir / "early.log"},
       (dir / "late61.log") + ": its first session, at 2019-03-05 00:03:59, lies before the last one of " +
           (dir / "early.log") + ", at 2019-03-05 00:05:00: the logs overlap"},
      {{log, dir / "missing.log"}, (dir / "missing.log") + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"--metrics", out / "chart.prom"};
    args.insert(args.end(), c.logs.begin(), c.logs.end());
    const RunResult run = RunChart(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("maxusers-chart: " + c.message, 0), 0u) << run.err;
    EXPECT_EQ(ReadFile(out / "chart.prom"), "old\n");
  }
  const RunResult close = RunChart({dir / "late60.log", dir / "early.log"});
  EXPECT_EQ(close.status, 0) << close.err;
}

// A cut-off compressed log: a warning names it and the line where maxusers
// stops, its complete lines count, the next log is read, the status is 0.
TEST(LogMode, ADamagedCompressedLogWarnsAndTheNextIsRead) {
  ScratchDir dir;
  const std::string whole = Generated(dir, "whole.log", {"--seed", "23", "--lines", "20000"});
  const std::vector<std::string> pieces = CutAtLines(ReadFile(whole), 2);
  const std::string zipped = Gzipped(dir, pieces[0]);
  WriteFile(dir / "Tovrin.log.1.gz", zipped.substr(0, zipped.size() * 2 / 3));
  WriteFile(dir / "Tovrin.log", pieces[1]);
  const RunResult alone = RunMaxusers({dir / "Tovrin.log.1.gz"});
  const std::string stop = "Compressed log damaged: analysis stopped at line ";
  const size_t at = alone.out.find(stop);
  ASSERT_NE(at, std::string::npos) << alone.out;
  const std::string line = alone.out.substr(at + stop.size(), alone.out.find(' ', at + stop.size()) - at - stop.size());
  const RunResult run = RunChart({"--json", dir / "Tovrin.log", dir / "Tovrin.log.1.gz"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "maxusers-chart: warning: " + (dir / "Tovrin.log.1.gz") +
                         ": compressed log damaged or cut off at line " + line +
                         "; the complete lines before it are counted\n");
  const Json json = Json::parse(run.out);
  EXPECT_EQ(json["source"]["files"], (Json{dir / "Tovrin.log.1.gz", dir / "Tovrin.log"}));
  // Fewer sessions than the whole log, more than the plain part alone.
  const Json wholeFigures = ChartJson({whole});
  const Json partFigures = ChartJson({dir / "Tovrin.log"});
  EXPECT_LT(json["kinds"][2]["sessions"], wholeFigures["kinds"][2]["sessions"]);
  EXPECT_GT(json["kinds"][2]["sessions"], partFigures["kinds"][2]["sessions"]);
}

TEST(LogMode, APipeMustBeTheOnlyOperand) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  WriteFile(dir / "day.log", "");
  const RunResult run = RunChart({dir / "day.log", dir / "pipe"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err.rfind("maxusers-chart: " + (dir / "pipe") + ": a pipe is read as it comes and must be the "
                          "only operand\n", 0), 0u) << run.err;
}

TEST(LogMode, NoOutputMayNameALog) {
  ScratchDir dir;
  WriteFile(dir / "a.log", LogLineAt(1, "S000001", "New client") + LogLineAt(5, "S000001", "End of session"));
  const std::string log = ReadFile(dir / "a.log");
  const RunResult run = RunChart({"--metrics", dir.path + "/./a.log", dir / "a.log"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err.rfind("maxusers-chart: --metrics " + dir.path + "/./a.log would overwrite the input ", 0), 0u)
      << run.err;
  EXPECT_EQ(ReadFile(dir / "a.log"), log);
}

TEST(LogMode, StandardInputIsALog) {
  ScratchDir dir;
  const std::string log = Generated(dir, "day.log", {"--seed", "4", "--lines", "5000"});
  const RunResult piped = RunProgram(MAXUSERS_CHART_BINARY, {"--json", "-"}, "", ReadFile(log));
  ASSERT_EQ(piped.status, 0) << piped.err;
  const Json json = Json::parse(piped.out);
  EXPECT_EQ(json["source"], (Json{{"mode", "logs"}, {"files", {"-"}}, {"gaps", Json::array()}}));
  EXPECT_EQ(Figures(json), Figures(ChartJson({log})));
}

// A FIFO as the only log is read as cat reads one: the run waits for a
// writer, however long, and then reads what it writes to its end.
TEST(LogMode, AFifoAsTheOnlyLogWaitsForItsWriter) {
  ScratchDir dir;
  const std::string log = "2024-01-01 10:00:00 S000001  New client from 192.0.2.1\n"
                          "2024-01-01 10:00:30 S000001  End of session\n";
  WriteFile(dir / "day.log", log);
  const RunResult plain = RunChart({"--json", dir / "day.log"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string fifo = dir / "day.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string out = dir / "out.json";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int into = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(into, STDOUT_FILENO);
    execl(MAXUSERS_CHART_BINARY, MAXUSERS_CHART_BINARY, "--json", fifo.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Still waiting a while later: no writer yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, WNOHANG), 0);
  const int writer = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, log.data(), log.size()), static_cast<ssize_t>(log.size()));
  close(writer);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Figures(Json::parse(ReadFile(out))), Figures(Json::parse(plain.out)));
}

}  // namespace
