// Standard output that cannot take the report: a device that is always
// full, a file on a full file system, a pipe whose reader has gone. The run
// still finishes its CSV files, then says so in one line on standard error
// and ends with status 1, so `maxusers LOG DIR > report.txt || ...` fires.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

// A tmpfs of a few pages with every page taken; unmounted at the end.
struct FullFileSystem {
  std::string at;
  bool mounted = false;
  explicit FullFileSystem(const std::string& dir) : at(dir) {
    mkdir(at.c_str(), 0700);
    mounted = mount("tmpfs", at.c_str(), "tmpfs", 0, "size=16k") == 0;
    if (!mounted) return;
    const int fd = open((at + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    const std::string block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, block.data(), 1) > 0) {
    }
    close(fd);
  }
  ~FullFileSystem() {
    if (mounted) umount(at.c_str());
  }
};

const char* const kKinds[] = {"LOGM.CSV", "LOGP.CSV", "LOGS.CSV", "LOGO.CSV"};

}  // namespace

TEST(UnwritableReport, IsAFailureToldOnStandardErrorAndTheCsvFilesAreWhole) {
  ScratchDir dir;
  const std::string log = FixturePath("e2e-all-kinds.log");
  mkdir((dir / "reference").c_str(), 0700);
  const RunResult reference = RunMaxusers({log, dir / "reference"});
  ASSERT_EQ(reference.status, 0);

  FullFileSystem full(dir / "full");
  const std::string noSpace = std::string("maxusers: standard output: ") + strerror(ENOSPC) + "\r\n";
  const std::string brokenPipe = std::string("maxusers: standard output: ") + strerror(EPIPE) + "\r\n";
  enum class Target { deviceFull, fullFileSystem, closedPipe };
  const struct Case {
    const char* what;
    Target target;
    const std::string& err;
  } cases[] = {
      {"/dev/full", Target::deviceFull, noSpace},
      {"a file on a full file system", Target::fullFileSystem, noSpace},
      {"a pipe with no reader", Target::closedPipe, brokenPipe},
  };
  for (const Case& c : cases) {
    for (const bool withCsv : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (withCsv ? ", with a CSV directory" : ""));
      int out = -1;
      if (c.target == Target::deviceFull) {
        out = open("/dev/full", O_WRONLY);
      } else if (c.target == Target::fullFileSystem) {
        if (!full.mounted) {
          std::cout << "skipped: cannot mount a small tmpfs here: " << strerror(errno) << "\n";
          continue;
        }
        out = open((full.at + "/report.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      } else {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        close(ends[0]);
        out = ends[1];
      }
      ASSERT_GE(out, 0) << strerror(errno);
      const std::string csv = dir / (std::string("csv-") + std::to_string(static_cast<int>(c.target)));
      std::vector<std::string> args = {log};
      if (withCsv) {
        mkdir(csv.c_str(), 0700);
        args.push_back(csv);
      }
      const RunResult outcome = RunWritingTo(out, MAXUSERS_BINARY, args);
      close(out);
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.err, c.err);
      if (withCsv) {
        for (const char* name : kKinds) {
          EXPECT_EQ(ReadFile(csv + "/" + name), ReadFile(dir / (std::string("reference/") + name)));
        }
      }
    }
  }
}

// --help and --version print to standard output too.
TEST(UnwritableReport, HelpAndVersionOnAFullDeviceFail) {
  for (const char* request : {"--help", "--version"}) {
    SCOPED_TRACE(request);
    const int out = open("/dev/full", O_WRONLY);
    ASSERT_GE(out, 0);
    const RunResult outcome = RunWritingTo(out, MAXUSERS_BINARY, {request});
    close(out);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, std::string("maxusers: standard output: ") + strerror(ENOSPC) + "\r\n");
  }
}
