#include "RunSettings.h"

#include <gtest/gtest.h>

#include <cstring>

#include "CollectData.h"
#include "CommandLine.h"
#include "Console.h"
#include "EventLists.h"
#include "EventSpill.h"
#include "FileOps.h"
#include "GzipInput.h"
#include "LineFilter.h"
#include "ParallelEvents.h"
#include "ParallelScan.h"
#include "ReadAhead.h"
#include "Scan.h"
#include "SpillFile.h"
#include "SpillSort.h"
#include "SystemCalls.h"

namespace {

// Where a pass puts its temporary file until a pass sets it; taken when the
// tests start, before any of them has run a pass.
std::string newProcessTemporaryDirectory;

// The line finder a new process chooses: the widest the machine has.
fileops::LineFinder WidestLineFinder() {
  fileops::LineFinder widest = fileops::LineFinder::portable;
  for (fileops::LineFinder finder : fileops::AllLineFinders) {
    if (fileops::LineFinderAvailable(finder)) widest = finder;
  }
  return widest;
}

bool SystemCallsArePosix() {
  const SystemCalls posix = PosixSystemCalls();
  return memcmp(&System, &posix, sizeof posix) == 0;
}

// After every test: a test that left a setting changed fails, and the next
// one starts from a new process's settings whatever this one did.
class RunSettingsCheck : public ::testing::EmptyTestEventListener {
  void OnTestProgramStart(const ::testing::UnitTest&) override {
    newProcessTemporaryDirectory = TemporaryDirectory;
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    const std::string changed = RunSettingsLeftChanged();
    EXPECT_EQ(changed, "") << "the test left run settings changed";
    ResetRunSettings();
  }
};

const bool kCheckInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new RunSettingsCheck);
  return true;
}();

}  // namespace

void ResetRunSettings() {
  // Text a test left in the console's buffer goes where that test sent it.
  ConsoleFlush();
  System = PosixSystemCalls();
  LogFile = DefaultLogFile;
  CSVdir.clear();
  MakeCSV = false;
  KeepPairedEvents = false;
  TemporaryDirectory = newProcessTemporaryDirectory;
  PairingReceiver = nullptr;
  DiscardSpill();
  // A scratch file's inode, used again by a later test's file, would be
  // taken for the log of the pass before.
  ForgetLogFileIdentity();
  SetEventStoreLimitForTesting(EventStoreLimit);
  ResetEventListsForTesting();
  RemoveTemporarySpaceLimitForTesting();
  SetParallelScanForTesting(0, 0);
  SetParallelEventsForTesting(0, 0);
  SetSortThreadsForTesting(0);
  RemoveWriteLimitForTesting();
  RefuseUnnamedFilesForTesting(false);
  fileops::UseDecoder(fileops::DecoderBuiltIn(fileops::Decoder::isal) ? fileops::Decoder::isal
                                                                      : fileops::Decoder::zlib);
  fileops::UseReaderThread(fileops::ReaderThread::automatic);
  fileops::UseLineFinderForTesting(WidestLineFinder());
}

std::string RunSettingsLeftChanged() {
  std::string changed;
  if (LogFile != DefaultLogFile) changed += "LogFile \"" + LogFile + "\"\n";
  if (!CSVdir.empty()) changed += "CSVdir \"" + CSVdir + "\"\n";
  if (MakeCSV) changed += "MakeCSV true\n";
  if (KeepPairedEvents) changed += "KeepPairedEvents true\n";
  if (TemporaryDirectory != newProcessTemporaryDirectory) {
    changed += "TemporaryDirectory \"" + TemporaryDirectory + "\"\n";
  }
  if (PairingReceiver != nullptr) changed += "a receiver of pairings\n";
  if (!SystemCallsArePosix()) changed += "System: calls other than POSIX's\n";
  if (Spilling()) changed += "a spill not discarded\n";
  if (fileops::CurrentLineFinder() != WidestLineFinder()) changed += "another line finder\n";
  return changed;
}
