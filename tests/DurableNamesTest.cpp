// The order in which a CSV file and its backup reach the disk, seen through
// the system-call table: every byte written, then the file synced, then
// named, then its directory synced; the old file synced before it becomes
// the backup. A disk that cannot sync a file fails that file.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Console.h"
#include "CsvExport.h"
#include "EventLists.h"
#include "FileOps.h"
#include "RecordedCalls.h"
#include "RunSettings.h"
#include "Scan.h"
#include "SystemCalls.h"
#include "TestSupport.h"

namespace {

// csv-single.log's SMTP session, and the CSV file it gives.
const std::string kLog =
    "2019-03-05 09:00:00 S000042  New client from 192.0.2.1\n"
    "2019-03-05 09:00:30 S000042  End of session\n";
const std::string kSmtpCsv =
    "SMTP\r\ntime,session #,duration,start/end,in progress\r\n"
    "1551776400,42,30,+1,=E2+D3\r\n"
    "1551776430,42,,-1,=E3+D4\r\n";

class DurableNames : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    MakeCSV = true;
    KeepPairedEvents = true;
    CSVdir = dir.path + "/";
    RefuseUnnamedFilesForTesting(GetParam());
    ClearGlobalData();
    size_t from = 0;
    for (size_t end; (end = kLog.find('\n', from)) != std::string::npos; from = end + 1) {
      ASSERT_TRUE(HandleLine(std::string_view(kLog).substr(from, end - from)));
    }
    RemoveNeverEndedSessions();
    RecordedCalls().clear();
  }
  void TearDown() override {
    System = PosixSystemCalls();
    RefuseUnnamedFilesForTesting(false);
    FailingFileSync = 0;
    FailingDirectorySync = 0;
  }

  // Writes the SMTP file through the recording calls; its console text.
  std::string WriteSmtp() {
    ::testing::internal::CaptureStdout();
    System = RecordingSystemCalls();
    WriteToCSV(SessionType::smtp);
    System = PosixSystemCalls();
    ConsoleFlush();
    return ::testing::internal::GetCapturedStdout();
  }

  // How the new file gets its name.
  std::string Naming() const { return GetParam() ? "rename hidden LOGS.CSV" : "link LOGS.CSV"; }

  ScratchDir dir;
  FreshRunSettings fresh;
};

}  // namespace

TEST_P(DurableNames, EachNameFollowsItsSyncedFileAndPrecedesItsSyncedDirectory) {
  WriteFile(dir / "LOGS.CSV", "old smtp\r\n");
  WriteFile(dir / "LOGS.BAK", "older smtp\r\n");
  EXPECT_EQ(WriteSmtp(), "");
  EXPECT_EQ(RecordedCalls(), (std::vector<std::string>{
                         "fsync file", "unlink LOGS.BAK", "rename LOGS.CSV LOGS.BAK",
                         "fsync directory", "write file", "fsync file", Naming(),
                         "fsync directory"}));
  EXPECT_EQ(ReadFile(dir / "LOGS.CSV"), kSmtpCsv);
  EXPECT_EQ(ReadFile(dir / "LOGS.BAK"), "old smtp\r\n");
}

TEST_P(DurableNames, AFileTheDiskCannotSyncIsNotNamed) {
  FailingFileSync = EIO;
  // The new file: a failed write, and nothing under any name (the hidden
  // stand-in is removed).
  EXPECT_EQ(WriteSmtp(), "Cannot write CSV file " + dir.path + "/LOGS.CSV\r\n");
  std::vector<std::string> expected = {"write file", "fsync file"};
  if (GetParam()) expected.push_back("unlink hidden");
  EXPECT_EQ(RecordedCalls(), expected);
  EXPECT_EQ(Names(dir.path), std::vector<std::string>{});
  // The old file: not made the backup, and both stay as they were.
  WriteFile(dir / "LOGS.CSV", "old smtp\r\n");
  WriteFile(dir / "LOGS.BAK", "older smtp\r\n");
  RecordedCalls().clear();
  EXPECT_EQ(WriteSmtp(), "Cannot create CSV file " + dir.path + "/LOGS.CSV\r\n");
  EXPECT_EQ(RecordedCalls(), std::vector<std::string>{"fsync file"});
  EXPECT_EQ(ReadFile(dir / "LOGS.CSV"), "old smtp\r\n");
  EXPECT_EQ(ReadFile(dir / "LOGS.BAK"), "older smtp\r\n");
}

// The names are given before the directory is synced: a directory the disk
// cannot sync changes nothing of the run.
TEST_P(DurableNames, ADirectoryTheDiskCannotSyncIsPassedOver) {
  FailingDirectorySync = EIO;
  WriteFile(dir / "LOGS.CSV", "old smtp\r\n");
  EXPECT_EQ(WriteSmtp(), "");
  EXPECT_EQ(ReadFile(dir / "LOGS.CSV"), kSmtpCsv);
  EXPECT_EQ(ReadFile(dir / "LOGS.BAK"), "old smtp\r\n");
}

INSTANTIATE_TEST_SUITE_P(Ways, DurableNames, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "HiddenStandIn" : "UnnamedFile";
                         });
