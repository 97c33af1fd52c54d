// The pass on threads must print exactly what the pass on one thread
// prints, wherever the segment boundaries fall: logs built so that a
// boundary cuts through what the pairing depends on, read with every small
// segment size, and random logs with random segment sizes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "CsvExport.h"
#include "EventSpill.h"
#include "EventLists.h"
#include "FileOps.h"
#include "ParallelScan.h"
#include "Report.h"
#include "RunSettings.h"
#include "CollectData.h"
#include "Scan.h"
#include "TestSupport.h"

namespace {

// The whole console output of a run without CSV output over `path`: the
// pass, the removal of never-ended sessions, the report.
std::string RunOutput(const ScratchDir& dir, const std::string& path, uint64_t segmentBytes, unsigned threads) {
  SetParallelScanForTesting(segmentBytes, threads);
  LogFile = path;
  MakeCSV = false;
  std::string printed = PrintedBy(dir, [] {
    CollectData();
    RemoveNeverEndedSessions();
    WriteReport();
  });
  // The store's limit holds for the caller's next run too.
  const size_t limit = EventStoreLimitInForce();
  ResetRunSettings();
  SetEventStoreLimitForTesting(limit);
  return printed;
}

// The report of the same run with CSV output into `dir`, which only the
// one-thread pass reads: it must be the report without.
std::string ReportWithCsv(const ScratchDir& dir, const std::string& path) {
  LogFile = path;
  MakeCSV = true;
  CSVdir = dir.path + "/";
  for (SessionType st : AnalysedSessionTypes) {
    std::remove(CsvFileName(st).c_str());
    std::remove(BackupFileName(st).c_str());
  }
  std::string printed = PrintedBy(dir, [] {
    CollectData();
    RemoveNeverEndedSessions();
    WriteAllCSVFiles();
    DiscardSpill();
    WriteReport();
  });
  MakeCSV = false;
  CSVdir.clear();
  return printed.substr(printed.find("Samples taken over"));
}

// Whether the threads give the result themselves, without handing the log
// back to the one-thread pass.
bool ThreadsTakeIt(const std::string& path, uint64_t segmentBytes, unsigned threads) {
  SetParallelScanForTesting(segmentBytes, threads);
  ChannelId cid = OpenOldFile(path, false, false);
  ClearGlobalData();
  ScannedLog log;
  const bool taken = CollectDataInParallel(cid, log);
  CloseFile(cid);
  SetParallelScanForTesting(0, 0);
  return taken;
}

struct Case {
  const char* what;
  std::string log;
  size_t storeLimit = EventStoreLimit;
  bool threaded = true;  // the threads give the result (not the one-thread pass)
};

std::vector<Case> BoundaryCases() {
  const std::string chatter = LogLineAt(1, "S000001", "> 250 OK");
  std::vector<Case> cases;
  cases.push_back({"a session's start and end in different segments",
                   LogLineAt(1, "S000007", "New client from 192.0.2.1") + chatter + chatter + chatter +
                       LogLineAt(9, "S000007", "End of session")});
  cases.push_back({"a number used again in a later segment",
                   LogLineAt(1, "P000003", "New client") + LogLineAt(4, "P000003", "End of session") + chatter +
                       LogLineAt(10, "P000003", "New client") + chatter + LogLineAt(30, "P000003", "> -ERR User limit")});
  cases.push_back({"a second start of a number before its end",
                   LogLineAt(1, "Send_01", "Attempting to send") + chatter + LogLineAt(5, "Send_01", "Attempting to send") +
                       chatter + LogLineAt(6, "Send_01", "Delivered") + chatter + LogLineAt(20, "Send_01", "Failed: 550") +
                       LogLineAt(21, "Send_01", "Failed: again")});
  cases.push_back({"an end of an earlier start, after a start of another number",
                   LogLineAt(1, "M000001", "New client") + LogLineAt(2, "M000002", "New client") + chatter +
                       LogLineAt(5, "M000001", "End of session") + LogLineAt(8, "M000002", "Client rejected")});
  cases.push_back({"an end that can not be measured, then one that can",
                   LogLineAt(10, "S000005", "New client") + LogLineAt(3, "S000005", "End of session") +
                       LogLineAt(11, "S000005", "New client") + "0000-00-00 00:00:00 S000005  New client\r\n" +
                       LogLineAt(12, "S000005", "End of session") + LogLineAt(13, "S000005", "End of session")});
  cases.push_back({"byte 26 at the start of a line in a late segment",
                   LogLineAt(1, "S000001", "New client") + LogLineAt(2, "S000001", "End of session") + chatter +
                       "\x1a" + "2019-03-05 00:00:03 S000002  New client\r\n" +
                       LogLineAt(4, "S000001", "New client") + LogLineAt(5, "S000001", "End of session")});
  cases.push_back({"byte 26 inside a line does not end the log",
                   LogLineAt(1, "S000001", "New client") + "x\x1a" "y\r\n" + LogLineAt(2, "S000001", "End of session")});
  cases.push_back({"CR-only lines, a CR inside a text, CRs at the end",
                   LogLineAt(1, "S000004", "New client") + "\r\r\n\r\n" + LogLineAt(2, "S000009", "New\r client") +
                       "\r\n" + LogLineAt(3, "S000004", "End of session") + LogLineAt(4, "S000009", "End of\r session") +
                       "\r\r"});
  cases.push_back({"empty lines, LF-only ends, a last end line without LF",
                   "\n\n" + LogLineAt(1, "P000001", "New client") + "\n" + LogLineAt(2, "P000002", "New client") +
                       LogLineAt(5, "P000001", "End of session") + "2019-03-05 00:00:09 P000002  End of session"});
  // The pairings that a paired start once spoiled with CSV output: the
  // report must be the same with it.
  cases.push_back({"two end lines of one session, in two segments",
                   LogLineAt(1, "Send_02", "Attempting to send") + chatter + LogLineAt(4, "Send_02", "Failed") +
                       chatter + LogLineAt(9, "Send_02", "Delivered")});
  cases.push_back({"two starts, then two ends of one number",
                   LogLineAt(1, "S000005", "New client") + LogLineAt(3, "S000005", "New client") + chatter +
                       LogLineAt(7, "S000005", "End of session") + chatter + LogLineAt(20, "S000005", "Client rejected")});
  cases.push_back({"an end after a paired start of the same number",
                   LogLineAt(1, "P000006", "New client") + LogLineAt(2, "P000006", "New client") +
                       LogLineAt(4, "P000006", "End of session") + chatter + LogLineAt(5, "P000006", "New client") +
                       LogLineAt(8, "P000006", "End of session") + chatter + LogLineAt(30, "P000006", "> -ERR User limit") +
                       LogLineAt(31, "P000006", "End of session")});
  // The store's slot 0, two records and one table of 16 entries: the third
  // open start does not fit.
  const size_t twoStarts = 3 * sizeof(EventRecord) + 16 * sizeof(uint32_t);
  cases.push_back({"the store full in a middle segment",
                   LogLineAt(1, "S000001", "New client") + LogLineAt(2, "S000001", "End of session") + chatter +
                       LogLineAt(3, "S000002", "New client") + LogLineAt(4, "S000003", "New client") + chatter +
                       LogLineAt(5, "S000004", "New client") + LogLineAt(6, "S000002", "End of session"),
                   twoStarts, false});
  return cases;
}

}  // namespace

// Every segment size from one byte to the whole log puts a boundary at
// every byte of it; two, three or eight threads share the segments.
TEST(ParallelScan, BoundaryCasesGiveTheOneThreadOutput) {
  ScratchDir dir;
  const std::string path = dir / "boundaries.log";
  for (const Case& c : BoundaryCases()) {
    SCOPED_TRACE(c.what);
    WriteFile(path, c.log);
    SetEventStoreLimitForTesting(EventStoreLimit);
    const std::string unlimited = RunOutput(dir, path, 0, 1);
    SetEventStoreLimitForTesting(c.storeLimit);
    const std::string expected = RunOutput(dir, path, 0, 1);
    // Beyond a small store the events go to the temporary file, and the
    // output is still that of the real store; so it is with CSV output.
    ASSERT_EQ(expected, unlimited);
    EXPECT_EQ(ReportWithCsv(dir, path), expected);
    SetEventStoreLimitForTesting(EventStoreLimit);
    EXPECT_EQ(ReportWithCsv(dir, path), expected);
    SetEventStoreLimitForTesting(c.storeLimit);
    for (uint64_t segment = 1; segment < c.log.size(); ++segment) {
      const unsigned threads = segment % 3 == 0 ? 2 : segment % 3 == 1 ? 3 : 8;
      ASSERT_EQ(RunOutput(dir, path, segment, threads), expected)
          << "segments of " << segment << " bytes, " << threads << " threads";
      EXPECT_EQ(ThreadsTakeIt(path, segment, threads), c.threaded) << "segments of " << segment << " bytes";
    }
  }
  SetEventStoreLimitForTesting(EventStoreLimit);
}

// A line far longer than the read buffer, itself a start, with boundaries
// before it, inside it and on its end; the segments inside it have no line.
TEST(ParallelScan, LineLongerThanTheReadBufferAcrossBoundaries) {
  ScratchDir dir;
  const std::string path = dir / "long.log";
  const std::string head = LogLineAt(1, "S000001", "New client");
  const std::string longStart = head.substr(0, head.size() - 2) + std::string(3 * ReadAheadBytes, 'x') + "\r\n";
  std::string before = LogLineAt(1, "S000002", "New client");
  while (before.size() < 20000) before += LogLineAt(1, "S000003", "> 250 OK");
  const std::string log = before + longStart + LogLineAt(7, "S000002", "End of session") + LogLineAt(9, "S000001", "End of session");
  WriteFile(path, log);
  const std::string expected = RunOutput(dir, path, 0, 1);
  ASSERT_NE(expected.find("SMTP 2 samples"), std::string::npos) << expected;
  const uint64_t starts = before.size();  // where the long line begins
  const uint64_t ends = starts + longStart.size();
  for (uint64_t segment : {starts - 1, starts, starts + 1, starts + 40, uint64_t{ReadAheadBytes},
                           uint64_t{ReadAheadBytes + 7}, ends / 2, ends - 1, ends - 2}) {
    EXPECT_EQ(RunOutput(dir, path, segment, 4), expected) << "segments of " << segment << " bytes";
    EXPECT_TRUE(ThreadsTakeIt(path, segment, 4)) << "segments of " << segment << " bytes";
  }
}

namespace {

// A log of few session numbers, so that numbers are used again and again
// across segments, with the odd damaged line: a CR anywhere, a bad
// timestamp, an empty line, a line beginning with byte 26 now and then.
std::string RandomLog(std::mt19937& random, size_t lines) {
  static const char* const kLabels[] = {"M00000", "P00000", "S00000", "Send_0", "Setup  "};
  static const char* const kMessages[] = {"New client from 192.0.2.9", "End of session", "> 421 Temporary",
                                          "Attempting to send", "Delivered", "Failed: 550", "> -ERR Access denied",
                                          "> 250 OK", "Client rejected", "New"};
  std::string log;
  unsigned second = 0;
  for (size_t i = 0; i < lines; ++i) {
    second += random() % 3;
    std::string line = LogLineAt(second, std::string(kLabels[random() % 5]) + std::to_string(random() % 4),
                            kMessages[random() % 10]);
    switch (random() % 40) {
      case 0: line.insert(random() % line.size(), "\r"); break;
      case 1: line[random() % 19] = '9'; break;
      case 2: line = "\r\n"; break;
      case 3:
        if (random() % 4 == 0) line = "\x1a" + line;
        break;
      case 4: line.pop_back(); line.pop_back(); line += "\n"; break;
    }
    log += line;
  }
  return log;
}

}  // namespace

TEST(ParallelScan, RandomLogsGiveTheOneThreadOutput) {
  ScratchDir dir;
  const std::string path = dir / "random.log";
  std::mt19937 random(20261224);
  size_t threadedRuns = 0;
  for (int round = 0; round < 60; ++round) {
    const std::string log = RandomLog(random, 50 + random() % 400);
    WriteFile(path, log);
    // Now and then a store so small that its events go to the temporary file.
    const bool small = round % 5 == 4;
    SetEventStoreLimitForTesting(small ? 300 : EventStoreLimit);
    const std::string expected = RunOutput(dir, path, 0, 1);
    for (int run = 0; run < 4; ++run) {
      const uint64_t segment = 1 + random() % (run < 2 ? 200 : 3000);
      const unsigned threads = 2 + random() % 7;
      ASSERT_EQ(RunOutput(dir, path, segment, threads), expected)
          << "round " << round << ", segments of " << segment << " bytes, " << threads << " threads";
      threadedRuns += ThreadsTakeIt(path, segment, threads);
    }
  }
  SetEventStoreLimitForTesting(EventStoreLimit);
  // The comparison means something only when the threads did the work.
  EXPECT_GT(threadedRuns, 150u);
}

// Compressed logs and logs of fewer than two segments are not for threads;
// the one-thread pass then reads them from their start.
TEST(ParallelScan, LogsThatAreNotForThreads) {
  ScratchDir dir;
  const std::string log = LogLineAt(1, "S000001", "New client") + LogLineAt(3, "S000001", "End of session");
  const std::string path = dir / "small.log";
  WriteFile(path, log);
  EXPECT_FALSE(ThreadsTakeIt(path, log.size(), 4));
  EXPECT_TRUE(ThreadsTakeIt(path, log.size() / 2, 4));
  EXPECT_FALSE(ThreadsTakeIt(path, log.size() / 2, 1));
  const std::string gz = dir / "small.log.gz";
  WriteFile(gz, std::string("\x1f\x8b", 2) + log);
  EXPECT_FALSE(ThreadsTakeIt(gz, 8, 4));
}

// Standard input opened on a regular file is read by the threads from where
// its descriptor stands, and left where the one-thread pass leaves it: at
// the end of the file, or just past the line that ends the log (a line whose
// first character, after any CRs, is byte 26).
TEST(ParallelScan, StandardInputFromAFileStartsAndEndsWhereOneThreadWould) {
  ScratchDir dir;
  std::string sessions;
  for (unsigned i = 0; i < 400; ++i) {
    const std::string label = "S" + std::to_string(100000 + i % 37);
    sessions += LogLineAt(i, label, "New client from 192.0.2.1");
    sessions += LogLineAt(i + 5, label, i % 3 ? "End of session" : "> 250 OK");
  }
  const std::string rest = LogLineAt(9, "S100001", "New client") + LogLineAt(20, "S100001", "End of session");
  struct Case {
    const char* what;
    std::string log;
    size_t start;     // where the descriptor stands
    size_t leftAt;    // where it must be left
  };
  const std::string mark = "\x1a ends the log\r\n";
  const std::string crMark = "\r\r\x1a ends it too\n";
  const Case cases[] = {
      {"from the start", sessions, 0, sessions.size()},
      {"from inside a line", sessions, 100, sessions.size()},
      {"from a line start", sessions, sessions.find('\n', 5000) + 1, sessions.size()},
      {"end-of-file line", sessions + mark + rest, 0, sessions.size() + mark.size()},
      {"end-of-file line after CRs", sessions + crMark + rest, 0, sessions.size() + crMark.size()},
      {"end-of-file line without LF", sessions + "\x1a", 300, sessions.size() + 1},
      {"offset past the end", sessions, sessions.size() + 10, sessions.size() + 10},
  };
  const int savedInput = dup(STDIN_FILENO);
  ASSERT_GE(savedInput, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / "day.log";
    WriteFile(path, c.log);
    // What the one-thread pass prints for the bytes from the start on.
    WriteFile(dir / "tail.log", c.start < c.log.size() ? c.log.substr(c.start) : "");
    const std::string expected = RunOutput(dir, dir / "tail.log", 0, 1);
    // Descriptor 0 is taken again first: the pass closed it last time.
    ASSERT_EQ(dup2(savedInput, STDIN_FILENO), STDIN_FILENO);
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GT(fd, STDIN_FILENO);
    ASSERT_EQ(lseek(fd, static_cast<off_t>(c.start), SEEK_SET), static_cast<off_t>(c.start));
    ASSERT_EQ(dup2(fd, STDIN_FILENO), STDIN_FILENO);
    // The pass closes standard input's channel; the test's copy of the open
    // file shows where it was left.
    EXPECT_EQ(RunOutput(dir, "-", 97, 4), expected);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(c.leftAt));
    close(fd);
    if (c.start < c.log.size() / 2) {
      // The threads really took it.
      ASSERT_EQ(dup2(savedInput, STDIN_FILENO), STDIN_FILENO);
      const int again = open(path.c_str(), O_RDONLY);
      ASSERT_EQ(dup2(again, STDIN_FILENO), STDIN_FILENO);
      close(again);
      SetParallelScanForTesting(97, 4);
      ChannelId cid = OpenStandardInput();
      ClearGlobalData();
      ScannedLog log;
      EXPECT_TRUE(CollectDataInParallel(cid, log));
      CloseFile(cid);
      SetParallelScanForTesting(0, 0);
    }
  }
  dup2(savedInput, STDIN_FILENO);
  close(savedInput);
}
