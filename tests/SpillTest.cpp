// Logs whose events do not fit in the event store: with the store made tiny,
// the report and the CSV files must be those of the real store, byte for
// byte, however the spill cuts the log; the spill's heap stays within the
// limit; a full temporary disk stops the pass at a line, exactly as if the
// log ended before it.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Console.h"
#include "CsvExport.h"
#include "EventLists.h"
#include "EventSpill.h"
#include "FileOps.h"
#include "MemoryFiles.h"
#include "ParallelEvents.h"
#include "Run.h"
#include "CollectData.h"
#include "RunSettings.h"
#include "Scan.h"
#include "SpillFile.h"
#include "SpillSort.h"
#include "TestSupport.h"

namespace {

constexpr const char* kNames[] = {"LOGM.CSV", "LOGP.CSV", "LOGS.CSV", "LOGO.CSV"};

// A log line at `second` seconds after 2019-03-05 00:00:00 (which may run
// into the next days), with a label of seven columns.
std::string Line(uint32_t second, std::string label, const std::string& message) {
  char stamp[32];
  snprintf(stamp, sizeof stamp, "2019-03-%02u %02u:%02u:%02u", 5 + second / 86400,
           second % 86400 / 3600, second / 60 % 60, second % 60);
  label.resize(7, ' ');
  return std::string(stamp) + " " + label + "  " + message + "\r\n";
}

std::string Label(char kind, uint32_t number) {
  char label[16];
  if (kind == 'O') {
    snprintf(label, sizeof label, "Send_%02u", number % 100);
  } else {
    snprintf(label, sizeof label, "%c%06u", kind, number % 1000000);
  }
  return label;
}

const char* StartText(char kind) { return kind == 'O' ? "Attempting to send" : "New client"; }
const char* EndText(char kind) { return kind == 'O' ? "Delivered" : "End of session"; }

// What one whole run prints and writes: the console text and the four CSV
// files ("-" for a file that is not there).
struct Outcome {
  std::string console;
  std::string files[4];
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << "console:\n" << o.console;
  for (int k = 0; k < 4; ++k) {
    out << kNames[k] << " (" << o.files[k].size() << " bytes):\n"
        << o.files[k].substr(0, 2000);
  }
  return out;
}

class SpillTest : public ::testing::Test {
 protected:
  // Runs the whole analysis in process, as the program does, on `log` with
  // the store held to `limit` bytes. `spilled` tells whether the events went
  // beyond the store.
  Outcome Run(const std::string& log, bool csv, size_t limit, bool* spilled = nullptr) {
    WriteFile(dir / "spill.log", log);
    LogFile = dir / "spill.log";
    MakeCSV = csv;
    CSVdir = csv ? dir.path + "/csv/" : "";
    std::filesystem::remove_all(dir / "csv");
    mkdir((dir / "csv").c_str(), 0700);
    SetEventStoreLimitForTesting(limit);
    ResetSpillBytesPeak();
    const size_t before = SpillBytesNow();
    fflush(stdout);
    const std::string printed = dir / "stdout.txt";
    int saved = dup(1);
    int fd = open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
    DoTheCalcs();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    Outcome outcome;
    outcome.console = ReadFile(printed);
    for (int k = 0; k < 4; ++k) {
      const std::string path = dir / "csv/" + kNames[k];
      outcome.files[k] = FileExists(path) ? ReadFile(path) : "-";
    }
    if (spilled != nullptr) *spilled = SpillBytesPeak() > before;
    peak = SpillBytesPeak() - before;
    // Nothing of the spill is left behind: no memory, no file.
    EXPECT_EQ(SpillBytesNow(), before);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "csv")) {
      names.push_back(entry.path().filename().string());
    }
    for (const std::string& name : names) {
      EXPECT_NE(std::find(std::begin(kNames), std::end(kNames), name), std::end(kNames)) << name;
    }
    return outcome;
  }

  FreshRunSettings fresh;
  ScratchDir dir;
  size_t peak = 0;
};

struct LogCase {
  const char* name;
  std::string log;
};

// Logs of the pairing rules' hard cases, each long enough that a tiny store
// spills it several times over. Each begins with sessions that never end, so
// that the store fills without CSV output as well.
std::vector<LogCase> HardCases() {
  std::vector<LogCase> cases;
  std::string log;
  std::string neverEnded;
  for (uint32_t i = 0; i < 40; ++i) neverEnded += Line(50 + i, Label('M', 500000 + i), "New client");

  // Every session its own number, overlapping a little.
  log.clear();
  for (uint32_t i = 0; i < 300; ++i) {
    const char kind = "MPSO"[i % 4];
    log += Line(10 * i, Label(kind, i), StartText(kind));
    if (i >= 3) {
      const char before = "MPSO"[(i - 3) % 4];
      log += Line(10 * i + 5, Label(before, i - 3), EndText(before));
    }
  }
  cases.push_back({"own numbers", log});

  // A few numbers, used again and again: sessions of one number follow each
  // other, with ends that come twice.
  log.clear();
  for (uint32_t i = 0; i < 400; ++i) {
    log += Line(4 * i, Label('S', i % 3), "New client from 192.0.2.1");
    log += Line(4 * i + 2, Label('S', (i + 2) % 3), "End of session");
    if (i % 7 == 0) log += Line(4 * i + 3, Label('S', (i + 2) % 3), "Client rejected");
  }
  cases.push_back({"repeated numbers, two end lines", log});

  // A second start of a number before its first has ended, then two ends:
  // with CSV output both pair with the second start, without it the second
  // end finds the first.
  log.clear();
  for (uint32_t i = 0; i < 200; ++i) {
    const uint32_t t = 20 * i;
    log += Line(t, Label('P', i % 5), "New client");
    log += Line(t + 3, Label('P', i % 5), "New client");
    log += Line(t + 7, Label('P', i % 5), "End of session");
    log += Line(t + 9, Label('P', i % 5), "> -ERR Temporary failure");
  }
  cases.push_back({"a second start before the end", log});

  // The clock set back: ends before their start, and times that are not
  // real, which remove the open start they find.
  log.clear();
  for (uint32_t i = 0; i < 250; ++i) {
    const uint32_t t = 1000 + 10 * i;
    log += Line(t, Label('M', i % 4), "New client");
    log += Line(t + 4, Label('M', i % 4), "New client");
    if (i % 3 == 0) log += Line(t - 500, Label('M', i % 4), "End of session");
    if (i % 5 == 1) log += "2019-02-30 10:00:00 " + Label('M', i % 4) + "  End of session\r\n";
    log += Line(t + 6, Label('M', i % 4), "Client rejected");
  }
  cases.push_back({"clock set back", log});

  // Sessions that never end, among ones that do, with many starts of one
  // number piled up behind each other.
  log.clear();
  for (uint32_t i = 0; i < 400; ++i) {
    log += Line(3 * i, Label('S', 7), "New client");
    if (i % 2 == 0) log += Line(3 * i + 1, Label('O', i), "Attempting to send");
    if (i % 4 == 0) log += Line(3 * i + 2, Label('O', i), "Failed");
    if (i % 50 == 49) log += Line(3 * i + 2, Label('S', 7), "End of session");
  }
  cases.push_back({"never-ended sessions", log});

  // A deep pile of open starts of one number, taken down again by ends that
  // cannot be measured (they remove the open start they find) and by ends
  // that pair.
  log.clear();
  for (uint32_t i = 0; i < 1500; ++i) log += Line(1000 + i, Label('S', 9), "New client");
  for (uint32_t i = 0; i < 1500; ++i) {
    log += Line(i % 10 == 9 ? 3000 + i : 10, Label('S', 9), "End of session");
  }
  cases.push_back({"a deep pile of starts of one number", log});

  // Random logs of a few numbers of every kind, all the rules at once.
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    std::mt19937 random(seed);
    log.clear();
    uint32_t t = 100;
    for (int i = 0; i < 600; ++i) {
      const char kind = "MPSO"[random() % 4];
      const uint32_t number = random() % 6;
      t += random() % 4;
      const uint32_t when = random() % 20 == 0 ? t - random() % 50 : t;
      switch (random() % 9) {
        case 0: log += Line(when, Label(kind, number), "> 250 OK"); break;
        case 1:
        case 2:
        case 3: log += Line(when, Label(kind, number), StartText(kind)); break;
        case 8: log += "2019-03-05 25:00:00 " + Label(kind, number) + "  " + EndText(kind) + "\r\n"; break;
        default: log += Line(when, Label(kind, number), EndText(kind)); break;
      }
    }
    cases.push_back({"random", log});
  }
  for (LogCase& c : cases) c.log = neverEnded + c.log;
  return cases;
}

// The spill's sorts against a comparison sort in the same order, on buffers
// shaped to reach every step of the radix sort: all numbers apart, few
// numbers shared by many events (runs of one key past the small-run bound),
// numbers that differ only in a high or only in the lowest byte, one kind;
// the large ones also shared by threads, which split the buckets among
// them.
TEST(SpillSort, BothOrdersAreThoseOfAComparisonSort) {
  struct Shape {
    const char* name;
    size_t count;
    uint32_t numberMask;  // the bits of a random number kept
    uint32_t numberBase;
    unsigned kinds;       // kinds 1 .. kinds
  };
  const Shape kShapes[] = {
      {"all numbers apart", 20000, 0xFFFFFFFFu, 0, 4},
      {"few numbers, long runs", 5000, 0x3u, 0, 4},
      {"one number of one kind", 3000, 0, 77, 1},
      {"low byte only", 4000, 0xFFu, 0x12345600u, 2},
      {"high byte only", 4000, 0xFF000000u, 0x55u, 4},
      {"small buffer", 30, 0xFFFFu, 0, 4},
      {"empty", 0, 0, 0, 4},
      {"large, all numbers apart", 200000, 0xFFFFFFFFu, 0, 4},
      {"large, few numbers of one kind", 70000, 0x7u, 0, 1},
  };
  std::mt19937 random(7);
  for (const Shape& shape : kShapes) {
    std::vector<SpilledEvent> events;
    for (size_t i = 0; i < shape.count; ++i) {
      const auto kind = static_cast<SessionType>(1 + random() % shape.kinds);
      const uint32_t number = shape.numberBase | (static_cast<uint32_t>(random()) & shape.numberMask);
      const EventType type = random() % 2 ? EventType::start : EventType::end;
      events.push_back(MakeSpilledEvent(kind, i, type, static_cast<uint32_t>(random()), number, NotEnded));
    }
    std::shuffle(events.begin(), events.end(), random);
    for (bool byNumber : {true, false}) {
      std::vector<SpilledEvent> expected = events;
      std::sort(expected.begin(), expected.end(), byNumber ? NumberOrder : ListOrder);
      for (unsigned threads : {1u, 3u}) {
        SetSortThreadsForTesting(threads);
        std::vector<SpilledEvent> got = events;
        if (byNumber) {
          SortInNumberOrder(got.data(), got.data() + got.size());
        } else {
          SortInListOrder(got.data(), got.data() + got.size());
        }
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
          ASSERT_EQ(PlaceOf(got[i]), PlaceOf(expected[i]))
              << shape.name << (byNumber ? ", by number" : ", by place") << ", " << threads << " threads, record " << i;
        }
      }
    }
  }
  SetSortThreadsForTesting(0);
}

TEST_F(SpillTest, ATinyStoreGivesTheResultsOfTheRealOne) {
  for (const LogCase& c : HardCases()) {
    for (bool csv : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (csv ? ", with CSV" : ", without CSV"));
      bool spilled = true;
      const Outcome expected = Run(c.log, csv, EventStoreLimit, &spilled);
      EXPECT_FALSE(spilled);
      for (size_t limit : {200u, 600u, 1500u, 4000u, 20000u}) {
        SCOPED_TRACE("store of " + std::to_string(limit) + " bytes");
        EXPECT_EQ(Run(c.log, csv, limit, &spilled), expected);
        EXPECT_TRUE(spilled || limit > 600) << "the log must outgrow the store";
      }
    }
  }
}

// The first `lines` lines of a log.
std::string Head(const std::string& log, uint64_t lines) {
  size_t end = 0;
  for (uint64_t i = 0; i < lines; ++i) end = log.find('\n', end) + 1;
  return log.substr(0, end);
}

// Temporary space that runs out at some point of the pass: the run says at
// which line it stopped, and all the rest is exactly the run of the log that
// ends before that line, with the real store.
TEST_F(SpillTest, FullTemporarySpaceStopsThePassAtALine) {
  const std::string log = HardCases()[0].log + HardCases()[2].log;
  const std::string banner = std::string(kBannerText) + "\r\n";
  const std::string before = "Temporary space exhausted: analysis stopped at line ";
  std::vector<uint64_t> stops;
  for (bool csv : {true, false}) {
    for (uint64_t space : {0u, 1u, 2000u, 5000u, 20000u}) {
      SCOPED_TRACE(std::to_string(space) + " bytes of temporary space" + (csv ? ", with CSV" : ""));
      LimitTemporarySpaceForTesting(space);
      Outcome got = Run(log, csv, 600);
      RemoveTemporarySpaceLimitForTesting();
      ASSERT_EQ(got.console.compare(0, banner.size() + before.size(), banner + before), 0)
          << got.console;
      const size_t digits = banner.size() + before.size();
      const uint64_t line = std::stoull(got.console.substr(digits));
      stops.push_back(line);
      const std::string message = before + std::to_string(line) + " of the log\r\n";
      ASSERT_EQ(got.console.compare(banner.size(), message.size(), message), 0) << got.console;
      got.console.erase(banner.size(), message.size());
      EXPECT_EQ(got, Run(Head(log, line - 1), csv, EventStoreLimit));
    }
  }
  // The stops are where the space ran out: later with more space, and never
  // as late as the end of the log.
  for (size_t i = 1; i < stops.size(); ++i) {
    if (i != 5) {
      EXPECT_LE(stops[i - 1], stops[i]) << i;
    }
  }
  EXPECT_LT(stops[4], std::count(log.begin(), log.end(), '\n'));
  EXPECT_LT(stops[0], stops[4]);
}

// A log three times what the store holds with CSV output: the spill's heap,
// every buffer and table of it counted, stays within the limit, also when
// the limit is lower, and the results do not change with the limit.
// With CSV output, lines tested on threads while this thread keeps their
// events give exactly the one-thread run: the report, every CSV file, and
// with a tiny store the spill and a stop for temporary space at the same
// line. On the pairing rules' hard cases, the test suite's fixture logs, the
// generator's realistic and hostile logs; segments of a few lines and of a
// few KB, so that every log is cut in many places.
TEST_F(SpillTest, LinesTestedOnThreadsGiveTheOneThreadRun) {
  std::vector<std::pair<std::string, std::string>> logs;
  for (const LogCase& c : HardCases()) logs.emplace_back(c.name, c.log);
  for (const char* fixture : {"csv-pop-example.log", "csv-single.log", "e2e-all-kinds.log",
                              "e2e-empty.log", "e2e-one-kind.log", "e2e-opposite-ends.log"}) {
    logs.emplace_back(fixture, ReadFile(FixturePath(fixture)));
  }
  const std::string generated = dir / "generated.log";
  ASSERT_EQ(RunProgram(LOGGEN_BINARY, {"--seed", "3", "--lines", "20000", "--out", generated}).status, 0);
  logs.emplace_back("loggen --seed 3", ReadFile(generated));
  ASSERT_EQ(RunProgram(LOGGEN_BINARY, {"--unmatched-ends", "--lines", "20000", "--start",
                                       "2024-01-01 00:00:00", "--rate", "200", "--out", generated})
                .status,
            0);
  logs.emplace_back("loggen --unmatched-ends", ReadFile(generated));
  struct Store {
    size_t limit;
    uint64_t temporarySpace;  // UINT64_MAX: no limit
  };
  const Store kStores[] = {{EventStoreLimit, UINT64_MAX}, {600, UINT64_MAX}, {4000, UINT64_MAX},
                           {600, 2000}, {600, 20000}};
  size_t stops = 0;
  for (const auto& [name, log] : logs) {
    for (const Store& store : kStores) {
      SCOPED_TRACE(name + ", store " + std::to_string(store.limit) + ", temporary space " +
                   std::to_string(store.temporarySpace));
      if (store.temporarySpace != UINT64_MAX) LimitTemporarySpaceForTesting(store.temporarySpace);
      // One segment for the whole log: the one-thread pass.
      SetParallelEventsForTesting(uint64_t{1} << 40, 0);
      const Outcome expected = Run(log, true, store.limit);
      stops += expected.console.find("Temporary space exhausted") != std::string::npos;
      for (uint64_t segment : {97u, 4096u}) {
        if (store.temporarySpace != UINT64_MAX) LimitTemporarySpaceForTesting(store.temporarySpace);
        SetParallelEventsForTesting(segment, 3);
        EXPECT_EQ(Run(log, true, store.limit), expected) << "segments of " << segment << " bytes";
      }
      SetParallelEventsForTesting(0, 0);
      RemoveTemporarySpaceLimitForTesting();
    }
  }
  // The stops were reached, on several logs.
  EXPECT_GT(stops, 4u);
}

TEST_F(SpillTest, TheHeapStaysWithinTheLimit) {
  std::string log;
  for (uint32_t i = 0; i < 600000 + 2; ++i) {
    if (i < 600000) log += Line(i, Label("MPS"[i % 3], i / 3 + 1), "New client");
    if (i >= 2) log += Line(i, Label("MPS"[(i - 2) % 3], (i - 2) / 3 + 1), "End of session");
  }
  bool spilled = false;
  const Outcome real = Run(log, true, EventStoreLimit, &spilled);
  EXPECT_TRUE(spilled);
  EXPECT_LE(peak, EventStoreLimit);
  std::cout << "[ info ] 600000 sessions with CSV output: spill heap peak " << peak << " bytes\n";
  EXPECT_NE(real.console.find("SMTP 200000 samples"), std::string::npos) << real.console;
  EXPECT_EQ(std::count(real.files[2].begin(), real.files[2].end(), '\n'), 2 + 2 * 200000);
  EXPECT_EQ(Run(log, true, 1000000), real);
  EXPECT_LE(peak, 1000000u);
  std::cout << "[ info ] the same with a store of 1000000 bytes: spill heap peak " << peak << " bytes\n";
}

// Where unnamed files are refused, the file gets a name and loses it at
// once: the directory shows nothing while the spill runs, and the results
// are the same.
TEST_F(SpillTest, NamedTemporaryFileIsUnlinkedAtOnce) {
  const std::string log = HardCases()[1].log;
  const Outcome expected = Run(log, true, EventStoreLimit);
  RefuseUnnamedFilesForTesting(true);
  ScratchDir tmp;
  ASSERT_TRUE(OpenSpillFile(tmp.path, 4));
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path));
  CloseSpillFile();
  EXPECT_EQ(Run(log, true, 600), expected);
  RefuseUnnamedFilesForTesting(false);
}

// Disks that fill up, and disks that break, at every point of a run, the
// temporary file's included: a full disk stops the pass at a line or leaves
// a CSV file unwritten, never the figures short; a broken one may leave
// them short, but never names a CSV file that is not right. The previous
// file is whole as the backup either way, and no file is left open.
TEST(SpillOnMemoryFiles, FullAndBrokenDisksNeverNameAWrongCsvFile) {
  const std::string log = HardCases()[0].log + HardCases()[1].log;
  const std::string command = "/d/spill.log /d/csv/";
  const char* argv[] = {"maxusers", command.c_str()};
  auto run = [&](uint64_t writable, uint64_t failingWrite, std::string files[4]) {
    InstallMemoryFiles();
    PutMemoryFile("/d/spill.log", log);
    PutMemoryFile("/d/csv/LOGS.CSV", "old smtp\r\n");
    MemoryFileFaults().writableBytes = writable;
    MemoryFileFaults().failingWrite = failingWrite;
    ResetEventListsForTesting();
    EXPECT_EQ(GetParams(2, argv), RunRequest::analyse);
    DoTheCalcs();
    RemoveMemoryFiles();
    for (int k = 0; k < 4; ++k) {
      if (!ReadMemoryFile(std::string("/d/csv/") + kNames[k], files[k])) files[k] = "-";
    }
    EXPECT_EQ(OpenMemoryDescriptors(), 3u);
    std::string backup;
    if (ReadMemoryFile("/d/csv/LOGS.BAK", backup)) {
      EXPECT_EQ(backup, "old smtp\r\n");
    } else {
      EXPECT_EQ(files[2], "old smtp\r\n");
    }
    return MemoryStandardOutput();
  };
  auto reportOf = [](const std::string& console) { return console.substr(console.find("Samples taken")); };
  std::string expected[4];
  SetEventStoreLimitForTesting(EventStoreLimit);
  const std::string whole = reportOf(run(UINT64_MAX, 0, expected));
  SetEventStoreLimitForTesting(600);
  size_t stops = 0, unwritten = 0, broken = 0;
  for (uint64_t writable = 0; writable < 400000; writable = writable * 3 / 2 + 500) {
    SCOPED_TRACE("writable bytes " + std::to_string(writable));
    std::string files[4];
    const std::string console = run(writable, 0, files);
    if (console.find("Temporary space exhausted") != std::string::npos) {
      ++stops;
      continue;
    }
    EXPECT_EQ(reportOf(console), whole);
    for (int k = 0; k < 4; ++k) {
      if (files[k] != "-" && files[k] != "old smtp\r\n") {
        EXPECT_EQ(files[k], expected[k]) << kNames[k];
      } else if (expected[k] != "-") {
        ++unwritten;
      }
    }
  }
  for (uint64_t failing = 1; failing < 200; failing += 3) {
    SCOPED_TRACE("write " + std::to_string(failing) + " fails");
    std::string files[4];
    const std::string console = run(UINT64_MAX, failing, files);
    if (reportOf(console) != whole) ++broken;
    for (int k = 0; k < 4; ++k) {
      if (files[k] != "-" && files[k] != "old smtp\r\n") {
        EXPECT_EQ(files[k], expected[k]) << kNames[k];
      }
    }
  }
  ResetRunSettings();
  // Each kind of failure has been met.
  EXPECT_GT(stops, 0u);
  EXPECT_GT(unwritten, 0u);
  EXPECT_GT(broken, 0u);
}

// A temporary file that cannot be read back after the pass (the disk
// breaks): the run says that the figures are incomplete before the CSV
// files and the report, writes no CSV file from the short lists, and ends
// with status 1. A read that fails only while the CSV files are written
// leaves the figures whole: then only the CSV files are refused.
TEST(SpillOnMemoryFiles, UnreadableTemporaryFileIsReported) {
  FreshRunSettings fresh;
  const std::string log = HardCases()[0].log + HardCases()[1].log;
  const std::string unreadable = "Temporary file unreadable: the figures below are incomplete\r\n";
  for (bool csv : {false, true}) {
    const std::string command = csv ? "/d/spill.log /d/csv/" : "/d/spill.log";
    const char* argv[] = {"maxusers", command.c_str()};
    bool anyCsvFile = false, readFailed = false;
    auto run = [&](uint64_t failingRead, int& status) {
      InstallMemoryFiles();
      MakeMemoryDirectory("/d/csv");
      MakeMemoryDirectory(SpillDirectory());
      PutMemoryFile("/d/spill.log", log);
      MemoryFileFaults().failingPositionedRead = failingRead;
      ResetEventListsForTesting();
      EXPECT_EQ(GetParams(2, argv), RunRequest::analyse);
      status = DoTheCalcs();
      readFailed = failingRead != 0 && MemoryFileFaults().failingPositionedRead == 0;
      RemoveMemoryFiles();
      anyCsvFile = false;
      for (const char* name : kNames) {
        std::string bytes;
        anyCsvFile = ReadMemoryFile(std::string("/d/csv/") + name, bytes) || anyCsvFile;
      }
      return MemoryStandardOutput();
    };
    SetEventStoreLimitForTesting(EventStoreLimit);
    int status = -1;
    const std::string whole = run(0, status);
    ASSERT_EQ(status, 0) << whole;
    const std::string report = whole.substr(whole.find("Samples taken"));
    SetEventStoreLimitForTesting(600);
    size_t reported = 0, exportOnly = 0;
    // Every third read in turn fails, up to the first beyond the last read.
    bool pastTheLastRead = false;
    for (uint64_t failing = 1; !pastTheLastRead && failing < 100000; failing += 3) {
      SCOPED_TRACE(std::string(csv ? "with" : "without") + " CSV, read " + std::to_string(failing) + " fails");
      const std::string console = run(failing, status);
      const size_t at = console.find(unreadable);
      if (at == std::string::npos) {
        // The failing read came after the figures were made, or never.
        EXPECT_EQ(console.substr(console.find("Samples taken")), report);
        if (console.find("Cannot write CSV file") != std::string::npos) {
          ++exportOnly;
          EXPECT_EQ(status, 1);
        } else {
          EXPECT_EQ(console, whole);
          EXPECT_EQ(status, 0);
          pastTheLastRead = !readFailed;
        }
        continue;
      }
      ++reported;
      EXPECT_EQ(status, 1);
      // Right after the banner, before "Creating CSV files" and the report.
      EXPECT_EQ(at, std::string(kBannerText).size() + 2);
      if (csv) {
        EXPECT_EQ(console.compare(at + unreadable.size(), 20, "Creating CSV files\r\n"), 0);
      }
      EXPECT_FALSE(anyCsvFile) << "a CSV file written from lists read back short";
    }
    SetEventStoreLimitForTesting(EventStoreLimit);
    EXPECT_TRUE(pastTheLastRead);
    EXPECT_GT(reported, 0u);
    EXPECT_EQ(exportOnly > 0, csv);
  }
}

// The CSV directory on a file system too small for the temporary file: the
// real program says where the pass stopped, reports what it read, keeps the
// previous CSV file whole as the backup and leaves no temporary file behind.
TEST(SpillProgram, FullTemporaryDisk) {
  ScratchDir dir;
  const std::string at = dir / "small";
  mkdir(at.c_str(), 0700);
  if (mount("tmpfs", at.c_str(), "tmpfs", 0, "size=2m") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << strerror(errno);
  }
  struct Unmount {
    std::string at;
    ~Unmount() { umount(at.c_str()); }
  } unmount{at};
  // Sessions one after the other, each on two lines: more than the store
  // can hold with CSV output.
  constexpr uint32_t kSessions = 300000;
  std::string log;
  log.reserve(kSessions * 100);
  for (uint32_t i = 1; i <= kSessions; ++i) {
    log += Line(2 * i, Label('S', i), "New client");
    log += Line(2 * i + 1, Label('S', i), "End of session");
  }
  WriteFile(dir / "big.log", log);
  WriteFile(at + "/LOGS.CSV", "old smtp\r\n");
  const RunResult run = RunMaxusers({dir / "big.log", at});
  ASSERT_EQ(run.status, 1);
  const std::string banner = std::string(kBannerText) + "\r\n";
  const std::string message = "Temporary space exhausted: analysis stopped at line ";
  ASSERT_EQ(run.out.compare(0, banner.size() + message.size(), banner + message), 0) << run.out;
  const uint64_t line = std::stoull(run.out.substr(banner.size() + message.size()));
  // The pass stopped when the store was full, about 250,000 sessions in.
  EXPECT_GT(line, 2 * 240000u);
  EXPECT_LT(line, 2 * kSessions);
  const std::string samples = "SMTP " + std::to_string((line - 1) / 2) + " samples";
  EXPECT_NE(run.out.find(samples), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Cannot write CSV file " + at + "/LOGS.CSV\r\n"), std::string::npos);
  EXPECT_EQ(ReadFile(at + "/LOGS.BAK"), "old smtp\r\n");
  for (const auto& entry : std::filesystem::directory_iterator(at)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "LOGS.BAK" || name == "LOGS.CSV") << name;
  }
}

// Writes a log of `sessions` sessions with their own numbers, spread over
// submission, POP and SMTP; each ends after the next two have started.
void WriteOwnNumbersLog(const std::string& path, uint32_t sessions, uint32_t perKind[3]) {
  FILE* out = fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::string lines;
  perKind[0] = perKind[1] = perKind[2] = 0;
  for (uint32_t i = 0; i < sessions + 2; ++i) {
    if (i < sessions) {
      lines += Line(i, Label("MPS"[i % 3], i / 3 + 1), "New client");
      ++perKind[i % 3];
    }
    if (i >= 2) lines += Line(i, Label("MPS"[(i - 2) % 3], (i - 2) / 3 + 1), "End of session");
    if (lines.size() > (1u << 20)) {
      fwrite(lines.data(), 1, lines.size(), out);
      lines.clear();
    }
  }
  fwrite(lines.data(), 1, lines.size(), out);
  fclose(out);
}

size_t CountLines(const std::string& path) {
  const std::string bytes = ReadFile(path);
  return static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

// Ten times what the store holds with CSV output: every session is in the
// files and in the report, and no line says that the pass stopped.
TEST(SpillProgram, TwoMillionSessionsWithCsvFiles) {
  ScratchDir dir;
  uint32_t perKind[3];
  WriteOwnNumbersLog(dir / "big.log", 2000000, perKind);
  mkdir((dir / "csv").c_str(), 0700);
  const RunResult run = RunMaxusers({dir / "big.log", dir / "csv"});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.out.find("stopped"), std::string::npos) << run.out;
  const char* labels[3] = {"MSA ", "POP ", "SMTP "};
  const char* files[3] = {"LOGM.CSV", "LOGP.CSV", "LOGS.CSV"};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(files[k]);
    EXPECT_NE(run.out.find(std::string(labels[k]) + std::to_string(perKind[k]) + " samples"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(CountLines(dir / "csv/" + files[k]), 2 + 2 * size_t{perKind[k]});
  }
  EXPECT_FALSE(FileExists(dir / "csv/LOGO.CSV"));
  for (const auto& entry : std::filesystem::directory_iterator(dir / "csv")) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "LOGM.CSV" || name == "LOGP.CSV" || name == "LOGS.CSV") << name;
  }
}

// Without CSV output only open sessions are kept: half a million that never
// end fill the store, and the thousand that end after them still count.
TEST(SpillProgram, NeverEndedSessionsWithoutCsvFiles) {
  ScratchDir dir;
  std::string log;
  for (uint32_t i = 0; i < 500000; ++i) log += Line(i / 10, Label("MPS"[i % 3], i / 3), "New client");
  for (uint32_t i = 0; i < 1000; ++i) {
    log += Line(60000 + 2 * i, Label('S', 900000 + i), "New client");
    log += Line(60001 + 2 * i, Label('S', 900000 + i), "End of session");
  }
  WriteFile(dir / "never.log", log);
  ScratchDir tmp;
  setenv("TMPDIR", tmp.path.c_str(), 1);
  const RunResult run = RunMaxusers({dir / "never.log"});
  unsetenv("TMPDIR");
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.out.find("stopped"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("SMTP 1000 samples"), std::string::npos) << run.out;
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path));
}

// A run killed while its events are in the temporary file leaves nothing:
// the file never had a name in the directory.
TEST(SpillProgram, KilledDuringTheSpillLeavesNothing) {
  ScratchDir dir;
  uint32_t perKind[3];
  WriteOwnNumbersLog(dir / "big.log", 1500000, perKind);
  const std::string csv = dir / "csv";
  mkdir(csv.c_str(), 0700);
  WriteFile(csv + "/LOGS.CSV", "old smtp\r\n");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl(MAXUSERS_BINARY, MAXUSERS_BINARY, (dir / "big.log").c_str(), csv.c_str(), nullptr);
    _exit(127);
  }
  // Wait for an open file in the CSV directory that has no name there.
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  bool seen = false;
  for (int tries = 0; tries < 20000 && !seen; ++tries) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(fds, ignored)) {
      const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
      if (target.rfind(csv + "/", 0) == 0 && target.find("(deleted)") != std::string::npos) seen = true;
    }
    if (!seen) usleep(500);
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(seen) << "the program never opened its temporary file";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the program ended before it was killed";
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(csv)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"LOGS.CSV"});
  EXPECT_EQ(ReadFile(csv + "/LOGS.CSV"), "old smtp\r\n");
}

}  // namespace
