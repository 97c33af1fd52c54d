// Files written before they have a name: unseen while written, whole under
// their name once named, gone when never named; on file systems that make
// unnamed files and, through the test seam, on those that refuse them.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FileOps.h"
#include "TestSupport.h"

namespace {

// Whether every name but `except` is a hidden stand-in of "f.csv".
bool OnlyHiddenStandIns(const std::vector<std::string>& names, const std::string& except = "") {
  for (const std::string& name : names) {
    if (name == except) continue;
    if (!name.starts_with(".f.csv.") || name.size() != 13) return false;
  }
  return true;
}

struct Way {
  const char* label;
  bool refuse;  // act as a file system that makes no unnamed files
};
const Way kWays[] = {{"unnamed file", false}, {"hidden stand-in", true}};

class UnnamedFiles : public ::testing::TestWithParam<Way> {
 protected:
  void SetUp() override { RefuseUnnamedFilesForTesting(GetParam().refuse); }
  void TearDown() override {
    RefuseUnnamedFilesForTesting(false);
    RemoveWriteLimitForTesting();
  }
  // The hidden stand-in is the one name that may show while a file is
  // written, and only where unnamed files are refused.
  void ExpectUnseen(const std::string& dir, const std::string& except = "") {
    const std::vector<std::string> names = Names(dir);
    size_t others = names.size() - std::count(names.begin(), names.end(), except);
    EXPECT_EQ(others, GetParam().refuse ? 1u : 0u);
    EXPECT_TRUE(OnlyHiddenStandIns(names, except));
  }
};

}  // namespace

TEST_P(UnnamedFiles, NamedWholeOnceWritten) {
  ScratchDir dir;
  const mode_t saved = umask(027);
  ChannelId cid = OpenNewFileUnnamed(dir / "f.csv");
  umask(saved);
  ASSERT_NE(cid, NoChannel);
  const std::string bytes = std::string(200000, 'x') + "\r\n";
  FWriteString(cid, bytes);
  FlushFile(cid);
  ExpectUnseen(dir.path);
  ASSERT_TRUE(NameNewFile(cid));
  // Named once only.
  EXPECT_FALSE(NameNewFile(cid));
  EXPECT_TRUE(CloseFile(cid));
  EXPECT_EQ(Names(dir.path), std::vector<std::string>{"f.csv"});
  EXPECT_TRUE(ReadFile(dir / "f.csv") == bytes);
  struct stat status;
  ASSERT_EQ(stat((dir / "f.csv").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

// A name that is taken (by a file, or by a link to where none is yet) is
// never replaced, and the unnamed file leaves nothing behind.
TEST_P(UnnamedFiles, NameTakenMeanwhileIsKept) {
  ScratchDir dir;
  ChannelId cid = OpenNewFileUnnamed(dir / "f.csv");
  ASSERT_NE(cid, NoChannel);
  FWriteString(cid, "new\r\n");
  WriteFile(dir / "f.csv", "other\r\n");
  EXPECT_FALSE(NameNewFile(cid));
  CloseFile(cid);
  EXPECT_EQ(Names(dir.path), std::vector<std::string>{"f.csv"});
  EXPECT_EQ(ReadFile(dir / "f.csv"), "other\r\n");

  ScratchDir links;
  ASSERT_EQ(symlink((links / "target").c_str(), (links / "f.csv").c_str()), 0);
  cid = OpenNewFileUnnamed(links / "f.csv");
  ASSERT_NE(cid, NoChannel);
  FWriteString(cid, "new\r\n");
  EXPECT_FALSE(NameNewFile(cid));
  CloseFile(cid);
  EXPECT_EQ(Names(links.path), std::vector<std::string>{"f.csv"});
}

// Closed unnamed, after a failed write, or with the process killed: nothing
// stands under the name (a killed process may leave the hidden stand-in).
TEST_P(UnnamedFiles, NeverNamedLeavesNothing) {
  ScratchDir dir;
  ChannelId cid = OpenNewFileUnnamed(dir / "f.csv");
  ASSERT_NE(cid, NoChannel);
  FWriteString(cid, "abandoned\r\n");
  EXPECT_TRUE(CloseFile(cid));
  EXPECT_TRUE(Names(dir.path).empty());

  cid = OpenNewFileUnnamed(dir / "f.csv");
  ASSERT_NE(cid, NoChannel);
  LimitWritableBytesForTesting(10);
  FWriteString(cid, std::string(100, 'y'));
  EXPECT_FALSE(NameNewFile(cid));
  RemoveWriteLimitForTesting();
  EXPECT_TRUE(WriteFailed(cid));
  EXPECT_FALSE(CloseFile(cid));
  EXPECT_TRUE(Names(dir.path).empty());

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ChannelId killed = OpenNewFileUnnamed(dir / "f.csv");
    FWriteString(killed, std::string(100000, 'k'));
    FlushFile(killed);
    raise(SIGKILL);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ExpectUnseen(dir.path);
}

TEST_P(UnnamedFiles, DirectoryThatCannotHoldOne) {
  ScratchDir dir;
  WriteFile(dir / "plain", "a file\n");
  for (const std::string& where : {dir / "missing", dir / "plain"}) {
    EXPECT_EQ(OpenNewFileUnnamed(where + "/f.csv"), NoChannel) << where;
    EXPECT_EQ(OpenUnnamedFile(where), NoChannel) << where;
  }
  EXPECT_EQ(Names(dir.path), std::vector<std::string>{"plain"});
}

// Scratch space is never seen in its directory, not even while it is open.
TEST_P(UnnamedFiles, ScratchFileHasNoName) {
  ScratchDir dir;
  for (const std::string& where : {dir.path, dir.path + "/"}) {
    ChannelId cid = OpenUnnamedFile(where);
    ASSERT_NE(cid, NoChannel);
    FWriteString(cid, std::string(100000, 's'));
    FlushFile(cid);
    EXPECT_TRUE(Names(dir.path).empty());
    EXPECT_FALSE(NameNewFile(cid));
    EXPECT_TRUE(CloseFile(cid));
  }
  EXPECT_TRUE(Names(dir.path).empty());
}

INSTANTIATE_TEST_SUITE_P(BothWays, UnnamedFiles, ::testing::ValuesIn(kWays),
                         [](const auto& info) {
                           return std::string(info.param.refuse ? "HiddenStandIn" : "Unnamed");
                         });
