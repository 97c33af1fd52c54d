// What stands at an output's name decides how it is written: a FIFO or a
// device in place (and stays what it is), standard output for "-" or for the
// file standard output is open on, a regular file by rename beside the end
// of its symbolic links (which stay links).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "ChartTestSupport.h"

namespace {

void OneBusyHour(const std::string& dir) {
  WriteCsv(dir, kSmtp, {"1000,1,3600,+1", "4600,1,,-1", "2000,2,60,+1", "2060,2,,-1"});
}

// The text, the page and the metrics of `dir`, from a run with regular files.
// The run's time is in the page and the metrics: pinned, so that runs a
// second apart give the same outputs.
class PinnedRunTime {
 public:
  PinnedRunTime() { setenv("SOURCE_DATE_EPOCH", "1766620800", 1); }
  ~PinnedRunTime() { unsetenv("SOURCE_DATE_EPOCH"); }
  PinnedRunTime(const PinnedRunTime&) = delete;
  PinnedRunTime& operator=(const PinnedRunTime&) = delete;
};

struct Expected {
  std::string text, page, metrics;
};

Expected ExpectedOutputs(const std::string& dir) {
  ScratchDir out;
  const RunResult run = RunChart({"--html", out / "page.html", "--metrics", out / "m.prom", dir});
  EXPECT_EQ(run.status, 0) << run.err;
  return {run.out, ReadFile(out / "page.html"), ReadFile(out / "m.prom")};
}

bool IsA(const std::string& path, mode_t type) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && (status.st_mode & S_IFMT) == type;
}

TEST(OutputTargets, AFifoGetsTheWholePageInPlace) {
  const PinnedRunTime pinned;
  ScratchDir dir, out;
  OneBusyHour(dir.path);
  const Expected expected = ExpectedOutputs(dir.path);
  const std::string fifo = out / "page.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // The reader is there before the run; a writer of its own, which never
  // writes, keeps it from seeing an end of file before the run has opened.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const int keeper = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(keeper, 0);
  fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK);
  std::string got;
  std::thread drain([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = read(reader, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
  });
  const RunResult run = RunChart({"--html", fifo, dir.path});
  close(keeper);
  drain.join();
  close(reader);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, expected.text);
  EXPECT_EQ(got, expected.page);
  EXPECT_TRUE(IsA(fifo, S_IFIFO));
  EXPECT_EQ(Names(out.path), std::vector<std::string>{"page.fifo"});
}

TEST(OutputTargets, AFifoWithoutAReaderIsAnErrorAtOnce) {
  ScratchDir dir, out;
  OneBusyHour(dir.path);
  const std::string fifo = out / "m.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  WriteFile(out / "page.html", "old\n");
  const auto started = std::chrono::steady_clock::now();
  const RunResult run = RunProgram(
      "/usr/bin/timeout", {"5", MAXUSERS_CHART_BINARY, "--html", out / "page.html", "--metrics", fifo, dir.path});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "maxusers-chart: cannot write " + fifo + ": no process has the FIFO open for reading\n");
  EXPECT_EQ(run.out, "");
  const std::string pageNow = ReadFile(out / "page.html");
  EXPECT_TRUE(pageNow == "old\n") << "page.html was replaced by " << pageNow.size() << " bytes";
  EXPECT_EQ(Names(out.path), (std::vector<std::string>{"m.fifo", "page.html"}));
}

TEST(OutputTargets, DashIsStandardOutputInPlaceOfTheText) {
  const PinnedRunTime pinned;
  ScratchDir dir;
  OneBusyHour(dir.path);
  const Expected expected = ExpectedOutputs(dir.path);
  const RunResult page = RunChart({"--html", "-", dir.path});
  EXPECT_EQ(page.status, 0) << page.err;
  EXPECT_EQ(page.out, expected.page);
  const RunResult metrics = RunChart({"--json", "--metrics", "-", dir.path});
  EXPECT_EQ(metrics.status, 0) << metrics.err;
  EXPECT_EQ(metrics.out, expected.metrics);
}

// Where standard output goes, the page follows the text: through a name of
// the pipe, a link to such a name, and the regular file the shell opened.
TEST(OutputTargets, TheFileStandardOutputIsOnGetsThePageAfterTheText) {
  const PinnedRunTime pinned;
  ScratchDir dir, out;
  OneBusyHour(dir.path);
  const Expected expected = ExpectedOutputs(dir.path);
  const RunResult named = RunChart({"--html", "/dev/stdout", dir.path});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.out, expected.text + expected.page);

  const std::string link = out / "stdout.html";
  ASSERT_EQ(symlink("/dev/stdout", link.c_str()), 0);
  const RunResult linked = RunChart({"--html", link, dir.path});
  EXPECT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(linked.out, expected.text + expected.page);
  EXPECT_TRUE(IsA(link, S_IFLNK));

  const std::string both = out / "both.txt";
  const RunResult shell = RunProgram(
      "/bin/sh", {"-c", std::string("'") + MAXUSERS_CHART_BINARY + "' --metrics '" + both + "' '" +
                            dir.path + "' > '" + both + "'"});
  EXPECT_EQ(shell.status, 0) << shell.err;
  EXPECT_EQ(ReadFile(both), expected.text + expected.metrics);
}

TEST(OutputTargets, ADeviceStaysADevice) {
  ScratchDir dir, out;
  OneBusyHour(dir.path);
  const std::string null = out / "null";
  if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "no device node can be made here";
  }
  const std::string link = out / "null.prom";
  ASSERT_EQ(symlink("null", link.c_str()), 0);
  for (const auto& option : {std::pair{"--html", null}, std::pair{"--metrics", link}}) {
    const RunResult run = RunChart({option.first, option.second, dir.path});
    EXPECT_EQ(run.status, 0) << run.err;
  }
  struct stat status;
  ASSERT_EQ(lstat(null.c_str(), &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
  EXPECT_EQ(status.st_rdev, makedev(1, 3));
  EXPECT_TRUE(IsA(link, S_IFLNK));
  EXPECT_EQ(Names(out.path), (std::vector<std::string>{"null", "null.prom"}));
}

TEST(OutputTargets, ALinkIsFollowedAndTheFileAtItsEndReplaced) {
  const PinnedRunTime pinned;
  ScratchDir dir, out, real;
  OneBusyHour(dir.path);
  const Expected expected = ExpectedOutputs(dir.path);
  WriteFile(real / "page.html", "old\n");
  ASSERT_EQ(symlink((real / "page.html").c_str(), (out / "page.html").c_str()), 0);
  ASSERT_EQ(symlink((real / "new.prom").c_str(), (out / "new.prom").c_str()), 0);
  const RunResult run = RunChart({"--html", out / "page.html", "--metrics", out / "new.prom", dir.path});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(IsA(out / "page.html", S_IFLNK));
  EXPECT_TRUE(IsA(out / "new.prom", S_IFLNK));
  EXPECT_EQ(ReadFile(real / "page.html"), expected.page);
  EXPECT_EQ(ReadFile(real / "new.prom"), expected.metrics);
  EXPECT_EQ(Names(out.path), (std::vector<std::string>{"new.prom", "page.html"}));
  EXPECT_EQ(Names(real.path), (std::vector<std::string>{"new.prom", "page.html"}));
}

}  // namespace
