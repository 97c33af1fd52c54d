// A CSV directory changes what a run writes, never what it reports: on every
// log of the test suite (the fixtures, the example, the generator's logs,
// hostile ones included) the pass on threads without CSV output, the pass on
// one thread with it and the same through the temporary file of a tiny store
// print the same report. Every CSV file holds one end per start, so that its
// running count never goes below 0 and ends at 0.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "CsvExport.h"
#include "EventLists.h"
#include "EventSpill.h"
#include "CollectData.h"
#include "ParallelEvents.h"
#include "ParallelScan.h"
#include "Report.h"
#include "RunSettings.h"
#include "Scan.h"
#include "SessionKinds.h"
#include "SpillSort.h"
#include "TestSupport.h"

namespace {

struct SuiteLog {
  std::string name;
  std::string path;
};

// The generator's logs of the test suite, small enough for a tiny store.
const std::vector<std::vector<std::string>> kGenerated = {
    {},
    {"--seed", "7", "--lines", "3000"},
    {"--seed", "11", "--rate", "120.25", "--lines", "20000"},
    {"--unique-numbers", "--size", "2M"},
    {"--eof-byte", "--lines", "5000"},
    {"--seed", "5", "--hostile", "--lines", "20000"},
    {"--seed", "9", "--hostile", "--lf", "--lines", "5000"},
    {"--seed", "4", "--hostile", "--eof-byte", "--size", "100K"},
    {"--unmatched-ends", "--lines", "1000", "--start", "2024-01-01 00:00:00", "--rate", "200"},
};

std::vector<SuiteLog> SuiteLogs(const ScratchDir& dir) {
  std::vector<SuiteLog> logs;
  for (const char* fixture : {"csv-pop-example.log", "csv-single.log", "e2e-all-kinds.log",
                              "e2e-empty.log", "e2e-one-kind.log", "e2e-opposite-ends.log"}) {
    logs.push_back({fixture, FixturePath(fixture)});
  }
  logs.push_back({"examples/sample.log", FixturePath("../../examples/sample.log")});
  for (size_t i = 0; i < kGenerated.size(); ++i) {
    std::vector<std::string> args = kGenerated[i];
    std::string name = "loggen";
    for (const std::string& arg : args) name += " " + arg;
    const std::string path = dir / ("generated-" + std::to_string(i) + ".log");
    args.insert(args.end(), {"--out", path});
    EXPECT_EQ(RunProgram(LOGGEN_BINARY, args).status, 0) << name;
    logs.push_back({name, path});
  }
  return logs;
}

// A whole run in this process, as the program makes it, with the console
// lines of the pass and of the CSV export apart from the report.
struct InProcessRun {
  std::string console;  // everything before the report
  std::string report;
  std::string csv[SessionTypeCount];
};

InProcessRun RunInProcess(const ScratchDir& dir, const std::string& log, const std::string& csvDir) {
  LogFile = log;
  MakeCSV = !csvDir.empty();
  CSVdir = MakeCSV ? csvDir + "/" : "";
  for (SessionType st : AnalysedSessionTypes) {
    if (MakeCSV) {
      std::remove(CsvFileName(st).c_str());
      std::remove(BackupFileName(st).c_str());
    }
  }
  InProcessRun run;
  run.console = PrintedBy(dir, [] {
    CollectData();
    RemoveNeverEndedSessions();
    if (MakeCSV) WriteAllCSVFiles();
    DiscardSpill();
  });
  AppendReport(run.report);
  for (SessionType st : AnalysedSessionTypes) {
    if (MakeCSV && FileExists(CsvFileName(st))) run.csv[Index(st)] = ReadFile(CsvFileName(st));
  }
  return run;
}

// Column D of every event line, added up line by line: the running count
// that column E shows. Empty when it never goes below 0 and ends at 0.
std::string RunningCountFault(const std::string& csv) {
  int64_t inProgress = 0;
  size_t line = 0;
  for (size_t from = 0; from < csv.size(); ++line) {
    size_t end = csv.find("\r\n", from);
    if (end == std::string::npos) return "a line without CR LF";
    const std::string text = csv.substr(from, end - from);
    from = end + 2;
    if (line < 2) continue;
    if (text.find(",+1,") != std::string::npos) {
      ++inProgress;
    } else if (text.find(",-1,") != std::string::npos) {
      if (--inProgress < 0) return "below 0 at line " + std::to_string(line + 1);
    } else {
      return "line " + std::to_string(line + 1) + " is no event: " + text;
    }
  }
  return inProgress == 0 ? "" : "ends at " + std::to_string(inProgress);
}

class CsvAgreement : public ::testing::Test {
 protected:
  FreshRunSettings fresh;
  ScratchDir dir;
};

TEST_F(CsvAgreement, EveryLogOfTheSuiteGivesOneReportInEveryMode) {
  const std::string csvDir = dir / "csv";
  ASSERT_EQ(mkdir(csvDir.c_str(), 0700), 0);
  for (const SuiteLog& log : SuiteLogs(dir)) {
    SCOPED_TRACE(log.name);
    // Segments of 4 KiB on four threads: even the small logs are cut many
    // times.
    SetParallelScanForTesting(4096, 4);
    const InProcessRun threaded = RunInProcess(dir, log.path, "");
    SetParallelScanForTesting(0, 0);
    EXPECT_EQ(threaded.console, "");
    const InProcessRun withCsv = RunInProcess(dir, log.path, csvDir);
    EXPECT_EQ(withCsv.console.substr(0, 20), "Creating CSV files\r\n");
    EXPECT_EQ(withCsv.report, threaded.report);
    // A store of a few dozen events: the rest go through the temporary file.
    SetEventStoreLimitForTesting(2000);
    const InProcessRun spilled = RunInProcess(dir, log.path, csvDir);
    SetEventStoreLimitForTesting(EventStoreLimit);
    EXPECT_EQ(spilled.report, threaded.report);
    EXPECT_EQ(spilled.console, withCsv.console);
    // A store of a few thousand events, whose buffers are sorted by three
    // threads at once; read in segments of 4 KiB by three threads, which
    // wait for room while the pass sorts and then take part in the sort.
    SetEventStoreLimitForTesting(100000);
    SetSortThreadsForTesting(3);
    const InProcessRun sortedOnThreads = RunInProcess(dir, log.path, csvDir);
    SetParallelEventsForTesting(4096, 3);
    const InProcessRun sortedByReaders = RunInProcess(dir, log.path, csvDir);
    SetParallelEventsForTesting(0, 0);
    SetSortThreadsForTesting(0);
    SetEventStoreLimitForTesting(EventStoreLimit);
    EXPECT_EQ(sortedByReaders.report, threaded.report);
    EXPECT_EQ(sortedByReaders.console, withCsv.console);
    EXPECT_EQ(sortedOnThreads.report, threaded.report);
    EXPECT_EQ(sortedOnThreads.console, withCsv.console);
    for (SessionType st : AnalysedSessionTypes) {
      SCOPED_TRACE(CsvFileName(st));
      EXPECT_EQ(RunningCountFault(withCsv.csv[Index(st)]), "");
      EXPECT_TRUE(spilled.csv[Index(st)] == withCsv.csv[Index(st)]);
      EXPECT_TRUE(sortedOnThreads.csv[Index(st)] == withCsv.csv[Index(st)]);
      EXPECT_TRUE(sortedByReaders.csv[Index(st)] == withCsv.csv[Index(st)]);
    }
  }
}

}  // namespace
