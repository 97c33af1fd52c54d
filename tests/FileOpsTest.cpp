#include "FileOps.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestSupport.h"

using namespace std::string_literals;

TEST(OpenFiles, OldFileMustBeAnExistingFile) {
  ScratchDir dir;
  for (bool willWrite : {false, true}) {
    EXPECT_EQ(OpenOldFile(dir / "missing", willWrite, false), NoChannel);
    EXPECT_EQ(OpenOldFile(dir.path, willWrite, false), NoChannel);
  }
  // Opening for writing neither truncates nor moves the start.
  WriteFile(dir / "f", "abcdef\n");
  ChannelId cid = OpenOldFile(dir / "f", true, true);
  ASSERT_NE(cid, NoChannel);
  FWriteString(cid, "XY");
  EXPECT_TRUE(CloseFile(cid));
  EXPECT_EQ(ReadFile(dir / "f"), "XYcdef\n");
}

TEST(OpenFiles, NewFileNeverReplacesAnything) {
  ScratchDir dir;
  WriteFile(dir / "old", "keep");
  EXPECT_EQ(OpenNewFile(dir / "old", false), NoChannel);
  EXPECT_EQ(ReadFile(dir / "old"), "keep");

  ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  EXPECT_EQ(OpenNewFile(dir / "link", true), NoChannel);
  EXPECT_FALSE(FileExists(dir / "target"));
  struct stat status;
  ASSERT_EQ(lstat((dir / "link").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));

  EXPECT_EQ(OpenNewFile(dir / "no-such-dir/f", false), NoChannel);
}

namespace {

// Leaves only standard input, output and error open, so that the next
// descriptors are 3, 4, 5 and so on.
void CloseAllButStandardDescriptors() {
  std::vector<int> open;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(fds)) {
      if (entry->d_name[0] != '.') open.push_back(atoi(entry->d_name));
    }
    closedir(fds);
  }
  for (int fd : open) {
    if (fd > 2) close(fd);
  }
}

// Runs `body` in a child process, whose limits may be lowered for good, and
// returns its exit status.
template <typename Body>
int InChild(Body body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

}  // namespace

// When the open-file limit is reached it is raised, while it can be raised.
TEST(OpenFiles, TooManyOpenFiles) {
  ScratchDir dir;
  // Room for 4 more files, raised by 32 at a time up to the hard limit.
  int status = InChild([&] {
    CloseAllButStandardDescriptors();
    struct rlimit limit = {7, 200};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
    for (int i = 0; i < 100; ++i) {
      ChannelId cid = i % 2 == 0 ? OpenNewFile(dir / ("new" + std::to_string(i)), false)
                                 : OpenOldFile(dir / ("new" + std::to_string(i - 1)), false, false);
      if (cid == NoChannel) return 3;
    }
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur == 7 + 3 * 32 ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
  // A limit that cannot be raised: the open fails, it does not retry forever.
  status = InChild([&] {
    CloseAllButStandardDescriptors();
    struct rlimit limit = {7, 7};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
    int opened = 0;
    while (opened < 20 && OpenNewFile(dir / ("capped" + std::to_string(opened)), false) != NoChannel) {
      ++opened;
    }
    return opened == 4 ? 0 : 10 + opened;
  });
  EXPECT_EQ(status, 0);
}

// Everything written reaches the file, in order, by the time it is closed,
// through small writes and writes larger than any buffer alike.
TEST(FileNames, ExistsDeleteAndMove) {
  ScratchDir dir;
  mkdir((dir / "sub").c_str(), 0700);
  WriteFile(dir / "file", "data");
  EXPECT_TRUE(Exists(dir / "file"));
  EXPECT_TRUE(Exists(dir / "file/"));  // the one trailing separator is ignored
  EXPECT_TRUE(Exists(dir / "sub"));
  EXPECT_TRUE(Exists(dir / "sub/"));
  EXPECT_TRUE(Exists(dir / "sub\\"));
  EXPECT_FALSE(Exists(dir / "missing"));
  EXPECT_FALSE(Exists(dir / "missing/"));
  EXPECT_FALSE(Exists(""));

  DeleteFile(dir / "sub");
  EXPECT_TRUE(FileExists(dir / "sub"));
  DeleteFile(dir / "missing");
  DeleteFile(dir / "file");
  EXPECT_FALSE(FileExists(dir / "file"));

  WriteFile(dir / "a", "first");
  WriteFile(dir / "b", "second");
  EXPECT_FALSE(MoveFile(dir / "a", dir / "b"));
  EXPECT_EQ(ReadFile(dir / "a"), "first");
  EXPECT_EQ(ReadFile(dir / "b"), "second");
  EXPECT_FALSE(MoveFile(dir / "missing", dir / "c"));
  EXPECT_FALSE(FileExists(dir / "c"));
  EXPECT_TRUE(MoveFile(dir / "a", dir / "c"));
  EXPECT_FALSE(FileExists(dir / "a"));
  EXPECT_EQ(ReadFile(dir / "c"), "first");
}

TEST(FileNames, MoveAcrossFileSystemsCopiesAndDeletes) {
  ScratchDir dir;
  struct stat here, there;
  if (stat(dir.path.c_str(), &here) != 0 || stat("/dev/shm", &there) != 0 ||
      here.st_dev == there.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  std::string elsewhere = "/dev/shm/maxusers-move-" + std::to_string(getpid());
  std::string content(300000, 'c');
  content += "\0\r\n"s;
  WriteFile(dir / "log.csv", content);
  ASSERT_TRUE(MoveFile(dir / "log.csv", elsewhere));
  EXPECT_FALSE(FileExists(dir / "log.csv"));
  EXPECT_TRUE(ReadFile(elsewhere) == content);

  // Onto an existing name: nothing changes on either side.
  WriteFile(dir / "other", "other");
  EXPECT_FALSE(MoveFile(dir / "other", elsewhere));
  EXPECT_EQ(ReadFile(dir / "other"), "other");
  EXPECT_TRUE(ReadFile(elsewhere) == content);

  ASSERT_TRUE(MoveFile(elsewhere, dir / "back"));
  EXPECT_FALSE(FileExists(elsewhere));
  EXPECT_TRUE(ReadFile(dir / "back") == content);

  // A source that cannot be deleted: the copy stays and the move failed.
  if (geteuid() != 0) {
    mkdir((dir / "locked").c_str(), 0700);
    WriteFile(dir / "locked/f", "locked");
    chmod((dir / "locked").c_str(), 0500);
    EXPECT_FALSE(MoveFile(dir / "locked/f", elsewhere));
    EXPECT_EQ(ReadFile(dir / "locked/f"), "locked");
    EXPECT_EQ(ReadFile(elsewhere), "locked");
  }
  unlink(elsewhere.c_str());
}

namespace {

// Where descriptor `fd` of this process leads, or "" when it is closed.
std::string TargetOf(int fd) {
  char target[4096] = {};
  ssize_t got = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
  return got > 0 ? std::string(target, static_cast<size_t>(got)) : std::string();
}

}  // namespace

// Standard input, output or error closed at start: the start-up puts
// /dev/null in its place, so files opened later never take descriptors 0 to
// 2 (where console text would go into them), and a standard input that was
// closed still gives no log.
TEST(OpenFiles, ClosedStandardDescriptorsAreHeldAtStart) {
  ScratchDir dir;
  const std::vector<std::vector<int>> closings = {{0}, {1}, {2}, {0, 1}, {1, 2}, {0, 1, 2}};
  int n = 0;
  for (const std::vector<int>& closed : closings) {
    std::string shown;
    for (int fd : closed) shown += std::to_string(fd) + " ";
    const std::string name = dir / ("f" + std::to_string(n++));
    int status = InChild([&] {
      for (int fd : closed) close(fd);
      StartFileOps();
      for (int fd : closed) {
        if (TargetOf(fd) != "/dev/null") return 10 + fd;
      }
      ChannelId opened[] = {OpenNewFile(name, false), OpenOldFile(name, false, false),
                            OpenNewFileUnnamed(name + ".csv")};
      for (ChannelId cid : opened) {
        if (cid == NoChannel) return 2;
      }
      for (int fd = 0; fd <= 2; ++fd) {
        if (TargetOf(fd).starts_with(dir.path)) return 20 + fd;
      }
      bool inputWasClosed = closed[0] == 0;
      return (OpenStandardInput() == NoChannel) == inputWasClosed ? 0 : 3;
    });
    EXPECT_EQ(status, 0) << "closed: " << shown;
  }
}
