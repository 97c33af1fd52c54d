// The pass hands every pairing to its receiver as it makes it: the same
// pairings, with the same end texts, whether the log is read on one thread,
// on threads, through the temporary file, or cut into several logs read in
// turn; and they add up to the kinds' counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "EventLists.h"
#include "EventSpill.h"
#include "FileOps.h"
#include "ParallelScan.h"
#include "SpillFile.h"
#include "Scan.h"
#include "TestSupport.h"

namespace {

using Pairing = std::tuple<int, uint32_t, uint32_t, uint32_t, int>;  // kind, number, start, duration, text

class Recorder final : public PairingSink {
 public:
  void Paired(const PairedSession& s) override {
    pairings.emplace_back(static_cast<int>(s.st), s.sessnum, s.start, s.duration, s.endText);
  }
  void Restart() override { pairings.clear(); }
  std::vector<Pairing> pairings;
};

struct Pass {
  std::vector<Pairing> pairings;  // sorted
  std::vector<ScannedLog> times;
  bool spilled = false;
};

Pass RunPass(const std::vector<std::string>& paths, unsigned threads, size_t storeLimit) {
  SetParallelScanForTesting(64 * 1024, threads);
  SetEventStoreLimitForTesting(storeLimit);
  std::vector<LogToScan> logs;
  for (const std::string& path : paths) logs.push_back(LogToScan{OpenOldFile(path, false, false), false, {}});
  Recorder recorder;
  const PassOutcome outcome = ScanLogs(logs, false, "/tmp", &recorder);
  for (LogToScan& log : logs) CloseFile(log.channel);
  EXPECT_EQ(outcome.stop, PassStop::endOfLogs);
  Pass pass;
  pass.spilled = Spilling();
  // The pairings add up to the counters.
  for (SessionType st : AnalysedSessionTypes) {
    uint64_t count = 0, sum = 0;
    for (const Pairing& p : recorder.pairings) {
      if (std::get<0>(p) != static_cast<int>(st)) continue;
      ++count;
      sum += std::get<3>(p);
    }
    EXPECT_EQ(count, CountData[Index(st)].count);
    EXPECT_EQ(sum, CountData[Index(st)].intervalsum);
  }
  DiscardSpill();
  SetParallelScanForTesting(0, 0);
  SetEventStoreLimitForTesting(EventStoreLimit);
  ResetEventListsForTesting();
  std::sort(recorder.pairings.begin(), recorder.pairings.end());
  pass.pairings = std::move(recorder.pairings);
  pass.times = outcome.logs;
  return pass;
}

// The lines of `bytes` cut into `parts` files at line starts.
std::vector<std::string> CutIntoFiles(const ScratchDir& dir, const std::string& bytes, size_t parts) {
  std::vector<std::string> paths;
  size_t from = 0;
  for (size_t k = 1; k <= parts; ++k) {
    size_t to = k == parts ? bytes.size() : bytes.find('\n', bytes.size() * k / parts) + 1;
    const std::string path = dir / ("part" + std::to_string(k));
    WriteFile(path, bytes.substr(from, to - from));
    paths.push_back(path);
    from = to;
  }
  return paths;
}

TEST(PairingSeam, EveryPathHandsOutTheSamePairings) {
  ScratchDir dir;
  const std::string log = dir / "day.log";
  const RunResult made = RunProgram(LOGGEN_BINARY, {"--seed", "11", "--lines", "150000", "--out", log});
  ASSERT_EQ(made.status, 0) << made.err;

  const Pass one = RunPass({log}, 1, EventStoreLimit);
  ASSERT_GT(one.pairings.size(), 5000u);
  EXPECT_FALSE(one.spilled);

  const Pass threaded = RunPass({log}, 4, EventStoreLimit);
  EXPECT_EQ(threaded.pairings, one.pairings);
  EXPECT_EQ(threaded.times[0].first, one.times[0].first);
  EXPECT_EQ(threaded.times[0].last, one.times[0].last);

  // A store of 1 KiB: the threads find it could fill up and leave the log
  // to this thread, whose events mostly go through the temporary file; what
  // the threads handed out before is void.
  const Pass spilled = RunPass({log}, 4, 1024);
  EXPECT_TRUE(spilled.spilled);
  EXPECT_EQ(spilled.pairings, one.pairings);

  // Three logs read in turn are one log: a session cut by a file's end is
  // paired all the same; the first log may take the threads.
  const std::vector<std::string> parts = CutIntoFiles(dir, ReadFile(log), 3);
  const Pass inParts = RunPass(parts, 4, EventStoreLimit);
  EXPECT_EQ(inParts.pairings, one.pairings);
  ASSERT_EQ(inParts.times.size(), 3u);
  EXPECT_EQ(inParts.times[0].first, one.times[0].first);
  EXPECT_EQ(inParts.times[2].last, one.times[0].last);
  EXPECT_LE(inParts.times[0].last, inParts.times[1].first);
  EXPECT_EQ(RunPass(parts, 1, 1024).pairings, one.pairings);
  // The later parts meet a store that holds the open starts of the parts
  // before them: their lines are tested on threads, their events kept here
  // in log order.
  EXPECT_EQ(RunPass(parts, 4, 1024).pairings, one.pairings);
  // Stores that fill in a later part, or not at all.
  EXPECT_EQ(RunPass(parts, 4, 2 * 1024).pairings, one.pairings);
  EXPECT_EQ(RunPass(parts, 4, 8 * 1024).pairings, one.pairings);
}

// Where the temporary space runs out, the pass stops at the same line of
// the same log, whether the log's first segments went through the threads
// or not.
TEST(PairingSeam, TheTemporarySpaceRunsOutAtTheSameLineOnThreads) {
  ScratchDir dir;
  const std::string log = dir / "day.log";
  ASSERT_EQ(RunProgram(LOGGEN_BINARY, {"--seed", "12", "--lines", "60000", "--out", log}).status, 0);
  const std::vector<std::string> parts = CutIntoFiles(dir, ReadFile(log), 2);
  auto stop = [&](unsigned threads) {
    SetParallelScanForTesting(16 * 1024, threads);
    SetEventStoreLimitForTesting(1024);
    LimitTemporarySpaceForTesting(64 * 1024);
    std::vector<LogToScan> logs(2);
    logs[0].path = parts[0];
    logs[1].path = parts[1];
    const PassOutcome outcome = ScanLogs(logs, false, "/tmp");
    DiscardSpill();
    return std::make_pair(outcome.log, outcome.stop == PassStop::temporarySpaceExhausted ? outcome.line : 0);
  };
  const auto oneThread = stop(1);
  EXPECT_GT(oneThread.second, 0u);
  EXPECT_EQ(stop(4), oneThread);
  // Put back by the run-settings check after the test; the limit by hand.
  RemoveTemporarySpaceLimitForTesting();
}

TEST(PairingSeam, TheEndTextIsTheFirstOfTheKindsTextsAtTheMessagesHead) {
  ScratchDir dir;
  const std::string log = dir / "ends.log";
  WriteFile(log, LogLineAt(1, "S000001", "New client from 192.0.2.1") +
                     LogLineAt(3, "S000001", "> 421 User limit reached, try again later") +
                     LogLineAt(4, "S000002", "New client from 192.0.2.2") +
                     LogLineAt(9, "S000002", "> 421 Temporary failure") +
                     LogLineAt(5, "P000003", "New client from 192.0.2.3") +
                     LogLineAt(5, "P000003", "> -ERR User limit") +
                     LogLineAt(6, "M000004", "New client from 192.0.2.4") +
                     LogLineAt(8, "M000004", "Client rejected by filter") +
                     LogLineAt(7, "Send_05", "Attempting to deliver") +
                     LogLineAt(7, "Send_05", "Failed, will retry") +
                     // An end before its start's time cannot be measured.
                     LogLineAt(20, "S000006", "New client") + LogLineAt(10, "S000006", "End of session"));
  const std::vector<Pairing> expected = {
      {static_cast<int>(SessionType::msa), 4, 6, 2, 6},
      {static_cast<int>(SessionType::pop), 3, 5, 0, 2},
      {static_cast<int>(SessionType::smtp), 1, 1, 2, 2},
      {static_cast<int>(SessionType::smtp), 2, 4, 5, 3},
      {static_cast<int>(SessionType::smtpout), 5, 7, 0, 1},
  };
  std::vector<Pairing> got = RunPass({log}, 1, EventStoreLimit).pairings;
  // Times are seconds since 1970 of 2019-03-05; compare them from the day.
  for (Pairing& p : got) std::get<2>(p) -= 1551744000;
  EXPECT_EQ(got, expected);
}

// Logs given by name are opened in turn: one that cannot be opened stops
// the pass there, with the open's error, after the logs before it.
TEST(PairingSeam, ALogGivenByNameThatCannotBeOpenedStopsThePass) {
  ScratchDir dir;
  WriteFile(dir / "a.log", LogLineAt(1, "S000001", "New client") + LogLineAt(5, "S000001", "End of session"));
  std::vector<LogToScan> logs(3);
  logs[0].path = dir / "a.log";
  logs[1].path = dir / "missing.log";
  logs[2].path = dir / "a.log";
  Recorder recorder;
  const PassOutcome outcome = ScanLogs(logs, false, "/tmp", &recorder);
  EXPECT_EQ(outcome.stop, PassStop::logNotOpened);
  EXPECT_EQ(outcome.log, 1u);
  EXPECT_EQ(outcome.openError, ENOENT);
  EXPECT_EQ(recorder.pairings.size(), 1u);
  ResetEventListsForTesting();
}

}  // namespace
