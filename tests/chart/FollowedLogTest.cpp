// FollowedLog on a real file, step by step: complete lines only, the ways a
// log is rotated (rename, delete and make again, truncation in place), a
// folder or a FIFO at the path, the look that SIGHUP asks for, and the
// unread bytes when a read stops short.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "ChartTestSupport.h"
#include "FollowedLog.h"

namespace {

void Append(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

struct Lines {
  std::vector<std::string> got;
  LineReceiver receiver() {
    return [this](std::string_view line) { got.emplace_back(line); };
  }
};

TEST(FollowedLog, HandsOnCompleteLinesAsTheLineReaderDeliversThem) {
  ScratchDir dir;
  const std::string path = dir / "Tovrin.log";
  WriteFile(path, "one\r\ntw");
  FollowedLog log;
  std::string error;
  ASSERT_TRUE(log.Open(path, error)) << error;
  Lines lines;
  EXPECT_TRUE(log.Read(lines.receiver(), SIZE_MAX));
  EXPECT_EQ(lines.got, std::vector<std::string>{"one"});  // "tw" waits for its line end
  EXPECT_FALSE(log.Read(lines.receiver(), SIZE_MAX));
  Append(path, "o\r\nth\rree\n" + std::string(600, 'x') + "\n");
  EXPECT_TRUE(log.Read(lines.receiver(), SIZE_MAX));
  // Every CR dropped, at most 512 characters kept.
  EXPECT_EQ(lines.got, (std::vector<std::string>{"one", "two", "three", std::string(512, 'x')}));
  EXPECT_EQ(log.Rotations() + log.Truncations(), 0u);
}

TEST(FollowedLog, ReadsOnThroughEachWayOfRotation) {
  struct Case {
    const char* name;
    void (*rotate)(const std::string& path);
    uint64_t rotations, truncations;
    std::vector<std::string> expected;
  };
  const Case kCases[] = {
      // The old file's lines written after the rename come before the new file's.
      {"renamed",
       [](const std::string& path) {
         ASSERT_EQ(rename(path.c_str(), (path + ".1").c_str()), 0);
         Append(path + ".1", "late\n");
         Append(path, "new\n");
       },
       1, 0, {"old", "late", "new"}},
      {"deleted and made again",
       [](const std::string& path) {
         ASSERT_EQ(unlink(path.c_str()), 0);
         Append(path, "new\n");
       },
       1, 0, {"old", "new"}},
      {"truncated in place",
       [](const std::string& path) {
         ASSERT_EQ(truncate(path.c_str(), 0), 0);
         Append(path, "new\n");
       },
       0, 1, {"old", "new"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir / "Tovrin.log";
    WriteFile(path, "old\n");
    FollowedLog log;
    std::string error;
    ASSERT_TRUE(log.Open(path, error)) << error;
    Lines lines;
    log.Read(lines.receiver(), SIZE_MAX);
    c.rotate(path);
    log.Read(lines.receiver(), SIZE_MAX);
    EXPECT_EQ(lines.got, c.expected);
    EXPECT_EQ(log.Rotations(), c.rotations);
    EXPECT_EQ(log.Truncations(), c.truncations);
    // The new file goes on from where it was read.
    Append(path, "more\n");
    log.Read(lines.receiver(), SIZE_MAX);
    EXPECT_EQ(lines.got.back(), "more");
    EXPECT_EQ(lines.got.size(), c.expected.size() + 1);
  }
}

// A folder or a FIFO put at the path is no new log: the old file is read
// on, the fault told once, and a file that comes there later is a rotation.
// A FIFO must not hold the read until a writer comes.
TEST(FollowedLog, SomethingOtherThanAFileAtThePathIsPassedOver) {
  struct Case {
    const char* name;
    bool (*make)(const std::string& path);
    bool (*remove)(const std::string& path);
  };
  const Case kCases[] = {
      {"folder", [](const std::string& path) { return mkdir(path.c_str(), 0755) == 0; },
       [](const std::string& path) { return rmdir(path.c_str()) == 0; }},
      {"FIFO", [](const std::string& path) { return mkfifo(path.c_str(), 0644) == 0; },
       [](const std::string& path) { return unlink(path.c_str()) == 0; }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir / "Tovrin.log";
    WriteFile(path, "old\n");
    FollowedLog log;
    std::string error;
    ASSERT_TRUE(log.Open(path, error)) << error;
    Lines lines;
    log.Read(lines.receiver(), SIZE_MAX);
    ASSERT_EQ(rename(path.c_str(), (path + ".1").c_str()), 0);
    ASSERT_TRUE(c.make(path));
    Append(path + ".1", "late\n");
    std::future<bool> read = std::async(std::launch::async, [&] { return log.Read(lines.receiver(), SIZE_MAX); });
    if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // Held in the open of the FIFO: a writer lets it go, and the test fails.
      const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      read.wait();
      if (writer >= 0) close(writer);
      FAIL() << "the read waited for a writer of the FIFO";
    }
    EXPECT_TRUE(read.get());
    EXPECT_EQ(lines.got, (std::vector<std::string>{"old", "late"}));
    EXPECT_EQ(log.Rotations(), 0u);
    EXPECT_EQ(log.TakeError(), path + ": not a regular file; the file read before it is followed until one comes");
    log.Read(lines.receiver(), SIZE_MAX);
    EXPECT_EQ(log.TakeError(), "");  // told once
    ASSERT_TRUE(c.remove(path));
    WriteFile(path, "new\n");
    log.Read(lines.receiver(), SIZE_MAX);
    EXPECT_EQ(log.Rotations(), 1u);
    EXPECT_EQ(lines.got, (std::vector<std::string>{"old", "late", "new"}));
  }
}

// Two rotations within the quiet time, the second seen by a hang-up: the
// lines written to the first renamed file meanwhile are read before it is
// let go.
TEST(FollowedLog, ASecondRotationReadsTheFirstRenamedFileToItsEnd) {
  ScratchDir dir;
  const std::string path = dir / "Tovrin.log";
  WriteFile(path, "a1\n");
  FollowedLog log;
  std::string error;
  ASSERT_TRUE(log.Open(path, error)) << error;
  Lines lines;
  log.Read(lines.receiver(), SIZE_MAX);
  ASSERT_EQ(rename(path.c_str(), (path + ".1").c_str()), 0);
  WriteFile(path, "b1\n");
  log.Read(lines.receiver(), SIZE_MAX);
  Append(path + ".1", "a2\n");
  ASSERT_EQ(rename((path + ".1").c_str(), (path + ".2").c_str()), 0);
  ASSERT_EQ(rename(path.c_str(), (path + ".1").c_str()), 0);
  WriteFile(path, "c1\n");
  log.Reopen(lines.receiver());
  log.Read(lines.receiver(), SIZE_MAX);
  EXPECT_EQ(log.Rotations(), 2u);
  EXPECT_EQ(lines.got, (std::vector<std::string>{"a1", "b1", "a2", "c1"}));
}

TEST(FollowedLog, AHangUpLooksAtThePathAndAShortReadLeavesBytesUnread) {
  ScratchDir dir;
  const std::string path = dir / "Tovrin.log";
  WriteFile(path, "first\nsecond\n");
  FollowedLog log;
  std::string error;
  ASSERT_TRUE(log.Open(path, error)) << error;
  Lines lines;
  log.Read(lines.receiver(), 8);  // stops within the second line
  EXPECT_EQ(lines.got, std::vector<std::string>{"first"});
  EXPECT_EQ(log.UnreadBytes(), 5u);
  EXPECT_GE(log.LagSeconds(FollowedLog::Clock::now()), 0.0);
  log.Read(lines.receiver(), SIZE_MAX);
  EXPECT_EQ(log.UnreadBytes(), 0u);
  EXPECT_EQ(log.LagSeconds(FollowedLog::Clock::now()), 0.0);
  // The same file at the path: nothing changes; a new one is a rotation.
  log.Reopen(lines.receiver());
  EXPECT_EQ(log.Rotations(), 0u);
  ASSERT_EQ(rename(path.c_str(), (path + ".1").c_str()), 0);
  WriteFile(path, "third\n");
  log.Reopen(lines.receiver());
  EXPECT_EQ(log.Rotations(), 1u);
  log.Read(lines.receiver(), SIZE_MAX);
  EXPECT_EQ(lines.got, (std::vector<std::string>{"first", "second", "third"}));
}

}  // namespace
