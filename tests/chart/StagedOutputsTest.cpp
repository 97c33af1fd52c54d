// What a run that is cut short leaves of its output files: nothing. A reader
// that goes away, a kill while the outputs wait for standard output, and
// standard output closed at start leave every output as it was; each file
// staged is synced before it is renamed into place and its directory after.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ChartTestSupport.h"
#include "OutputFile.h"
#include "RecordedCalls.h"
#include "SystemCalls.h"

namespace {

void OneBusyHour(const std::string& dir) {
  WriteCsv(dir, kSmtp, {"1000,1,3600,+1", "4600,1,,-1", "2000,2,60,+1", "2060,2,,-1"});
}

// A log of the same hour, for the runs on logs.
std::string OneBusyHourLog() {
  return "2024-01-01 10:00:00 S000001  New client from 192.0.2.1\n"
         "2024-01-01 11:00:00 S000001  End of session\n";
}

}  // namespace

// The page on standard output, whose reader has gone before the run writes:
// the run says so and ends with 1 (not SIGPIPE), and the metrics file it
// had staged is nowhere, under no name.
TEST(StagedOutputs, AReaderThatGoesAwayLeavesNothing) {
  ScratchDir dir, out;
  OneBusyHour(dir.path);
  WriteFile(out / "old.prom", "old\n");
  for (const char* metrics : {"m.prom", "old.prom"}) {
    SCOPED_TRACE(metrics);
    const auto before = Checksums(out.path);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    const RunResult run =
        RunWritingTo(ends[1], MAXUSERS_CHART_BINARY, {"--html", "-", "--metrics", out / metrics, dir.path});
    close(ends[1]);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string("maxusers-chart: standard output: ") + strerror(EPIPE) + "\n");
    EXPECT_EQ(Checksums(out.path), before);
  }
}

// Killed while its page waits for a reader of standard output, after the
// metrics were staged and before they are renamed: nothing of them shows.
TEST(StagedOutputs, AKillWhileStagedLeavesNothing) {
  ScratchDir dir, out;
  OneBusyHour(dir.path);
  WriteFile(out / "m.prom", "old\n");
  const auto before = Checksums(out.path);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const int room = fcntl(ends[1], F_SETPIPE_SZ, 4096);
  ASSERT_GT(room, 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(ends[1], STDOUT_FILENO);
    close(ends[0]);
    close(ends[1]);
    const std::string metrics = out / "m.prom";
    execl(MAXUSERS_CHART_BINARY, MAXUSERS_CHART_BINARY, "--html", "-", "--metrics", metrics.c_str(),
          dir.path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ends[1]);
  // The page is far longer than the pipe holds: once the pipe is full the
  // run waits in its write, with everything staged.
  int waiting = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ioctl(ends[0], FIONREAD, &waiting) == 0 && waiting < room &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(waiting, room);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(ends[0]);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(Checksums(out.path), before);
}

// Standard output closed at start, in either mode: every run writes to it
// (the text, or the page or metrics given as "-"), so each is an error, and
// no output file is written either.
TEST(StagedOutputs, StandardOutputClosedAtStartIsAnError) {
  ScratchDir dir, out;
  OneBusyHour(dir.path);
  WriteFile(out / "day.log", OneBusyHourLog());
  const std::string chart = std::string("'") + MAXUSERS_CHART_BINARY + "' ";
  const std::string csv = "'" + dir.path + "'", log = "'" + out / "day.log" + "'";
  const std::string metrics = "--metrics '" + out / "m.prom" + "' ";
  for (const std::string& arguments :
       {"--html - " + log, "--html - " + csv, "--json " + metrics + log, metrics + csv, std::string("--version")}) {
    SCOPED_TRACE(arguments);
    const auto before = Checksums(out.path);
    const RunResult run = RunProgram("/bin/sh", {"-c", "exec " + chart + arguments + " >&-"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string("maxusers-chart: standard output: ") + strerror(EBADF) + "\n");
    EXPECT_EQ(Checksums(out.path), before);
  }
}

namespace {

// The outputs put in place in this process through the recording calls,
// on a file system with unnamed files (false) or without (true).
class SyncedOutputs : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    RefusingUnnamedFiles = GetParam();
    RecordedCalls().clear();
    WriteFile(out / "page.html", "old page\n");
  }
  void TearDown() override {
    System = PosixSystemCalls();
    RefusingUnnamedFiles = false;
    FailingFileSync = 0;
    FailingDirectorySync = 0;
  }
  // Stages and puts in place a page of `content` as `name`; the error, or "".
  std::string PutPage(const std::string& content, const std::string& name = "page.html") {
    System = RecordingSystemCalls();
    std::string error;
    {
      OutputSet outputs;
      if (outputs.Add(out / name, content, error)) outputs.Write("", error);
    }
    System = PosixSystemCalls();
    return error;
  }
  ScratchDir out;
};

}  // namespace

TEST_P(SyncedOutputs, TheFileIsSyncedBeforeItsRenameAndTheDirectoryAfter) {
  EXPECT_EQ(PutPage("new page\n"), "");
  std::vector<std::string> expected = {"write file", "fsync file"};
  if (!GetParam()) expected.push_back("link hidden");  // only for the instant of the rename
  expected.insert(expected.end(), {"rename hidden page.html", "fsync directory"});
  EXPECT_EQ(RecordedCalls(), expected);
  EXPECT_EQ(ReadFile(out / "page.html"), "new page\n");
  EXPECT_EQ(Names(out.path), std::vector<std::string>{"page.html"});
}

TEST_P(SyncedOutputs, AFileTheDiskCannotSyncIsAFailedWriteAndChangesNothing) {
  FailingFileSync = EIO;
  EXPECT_EQ(PutPage("new page\n"), "cannot write " + out / "page.html" + ": " + strerror(EIO));
  std::vector<std::string> expected = {"write file", "fsync file"};
  if (GetParam()) expected.push_back("unlink hidden");
  EXPECT_EQ(RecordedCalls(), expected);
  EXPECT_EQ(ReadFile(out / "page.html"), "old page\n");
  EXPECT_EQ(Names(out.path), std::vector<std::string>{"page.html"});
}

// The hidden name is short whichever way the file is staged, so a name of
// the 255 bytes a directory entry holds works; a directory the disk cannot
// sync changes nothing.
TEST_P(SyncedOutputs, AnyLegalNameWorksAndAnUnsyncedDirectoryIsPassedOver) {
  FailingDirectorySync = EIO;
  const std::string name = std::string(250, 'p') + ".html";
  EXPECT_EQ(PutPage("new page\n", name), "");
  EXPECT_EQ(ReadFile(out / name), "new page\n");
  EXPECT_EQ(Names(out.path), (std::vector<std::string>{"page.html", name}));
}

INSTANTIATE_TEST_SUITE_P(Ways, SyncedOutputs, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "HiddenStandIn" : "UnnamedFile";
                         });
