// What stands at an output's name decides how it is written: a FIFO or a
// device in place (and stays what it is), standard output for "-" or for the
// file standard output is open on, a regular file by rename beside the end
// of its symbolic links (which stay links), keeping its mode and owner;
// links that loop or run on too far are an error.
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

// The kernel follows at most 40 links: a chain of 40 ends at its file, one
// of 45 or a loop is an error that writes nothing, the links and the file
// at their end included.
TEST(OutputTargets, LinksThatLoopOrRunPastTheLimitAreAnErrorAndNothingIsWritten) {
  const PinnedRunTime pinned;
  ScratchDir dir;
  OneBusyHour(dir.path);
  const Expected expected = ExpectedOutputs(dir.path);
  // Links l1 -> l2 -> ... -> l<n> -> `end` in a directory of their own.
  const auto chain = [](const ScratchDir& out, int links, const std::string& end) {
    for (int i = 1; i <= links; ++i) {
      const std::string to = i == links ? end : "l" + std::to_string(i + 1);
      EXPECT_EQ(symlink(to.c_str(), (out / ("l" + std::to_string(i))).c_str()), 0);
    }
  };
  const struct Case {
    const char* what;
    int links;
    const char* end;  // what the last link names
    bool followed;
  } cases[] = {
      {"a link to itself", 1, "l1", false},
      {"two links to each other", 2, "l1", false},
      {"45 links to a file", 45, "page.html", false},
      {"45 links to no file yet", 45, "new.html", false},
      {"40 links to a file", 40, "page.html", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir out;
    WriteFile(out / "page.html", "old page\n");
    chain(out, c.links, c.end);
    const auto before = Checksums(out.path);
    const RunResult run = RunChart({"--html", out / "l1", dir.path});
    if (c.followed) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(ReadFile(out / "page.html"), expected.page);
      for (int i = 1; i <= c.links; ++i) EXPECT_TRUE(IsA(out / ("l" + std::to_string(i)), S_IFLNK));
      continue;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "maxusers-chart: cannot write " + out / "l1" + ": too many levels of symbolic links\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Checksums(out.path), before);
  }
}

// A name may have the 255 bytes a directory entry holds: what is staged
// beside it never needs a longer one.
TEST(OutputTargets, AnyLegalNameWorks) {
  const PinnedRunTime pinned;
  ScratchDir dir, out;
  OneBusyHour(dir.path);
  const Expected expected = ExpectedOutputs(dir.path);
  const std::string page = std::string(250, 'p') + ".html";
  const std::string metrics = std::string(250, 'm') + ".prom";
  ASSERT_EQ(page.size(), 255u);
  WriteFile(out / metrics, "old\n");
  const RunResult run = RunChart({"--html", out / page, "--metrics", out / metrics, dir.path});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(out / page), expected.page);
  EXPECT_EQ(ReadFile(out / metrics), expected.metrics);
  EXPECT_EQ(Names(out.path), (std::vector<std::string>{metrics, page}));
}

// A replaced file keeps its mode (a read-only one included) and, where the
// run may set it, its owner; a new file is 0644 whatever the umask.
TEST(OutputTargets, AReplacedFileKeepsItsModeAndOwner) {
  const PinnedRunTime pinned;
  ScratchDir dir, out;
  OneBusyHour(dir.path);
  const Expected expected = ExpectedOutputs(dir.path);
  WriteFile(out / "page.html", "old page\n");
  ASSERT_EQ(chmod((out / "page.html").c_str(), 0444), 0);
  const bool mayGiveAway = geteuid() == 0;
  if (mayGiveAway) {
    ASSERT_EQ(chown((out / "page.html").c_str(), 1234, 1235), 0);
  }
  const RunResult run = RunProgram(
      "/bin/sh", {"-c", "umask 077 && exec '" + std::string(MAXUSERS_CHART_BINARY) + "' --html '" +
                            out / "page.html" + "' --metrics '" + out / "new.prom" + "' '" + dir.path + "'"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(out / "page.html"), expected.page);
  struct stat page, metrics;
  ASSERT_EQ(stat((out / "page.html").c_str(), &page), 0);
  ASSERT_EQ(stat((out / "new.prom").c_str(), &metrics), 0);
  EXPECT_EQ(page.st_mode & 07777, 0444u);
  EXPECT_EQ(metrics.st_mode & 07777, 0644u);
  if (mayGiveAway) {
    EXPECT_EQ(page.st_uid, 1234u);
    EXPECT_EQ(page.st_gid, 1235u);
  } else {
    std::cout << "owner not checked: only root may give a file away\n";
  }
}

}  // namespace
