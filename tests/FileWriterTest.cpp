/*
 * Writes text, raw bytes, numbers and line ends through a channel, then compares the file byte for
 * byte after CloseFile. A write call returns no result here, so failure shows in WriteFailed or in
 * what CloseFile returns. The same calls on NoChannel must have no effect.
 */
#include "FileOps.h"

#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"

using namespace std::string_literals;

namespace {

const std::string kMark(1, EndOfFileMark);

// Lifting the limit in the destructor matters because a failed ASSERT returns early, and later
// tests would otherwise inherit it.
struct WriteLimitGuard {
  explicit WriteLimitGuard(uint64_t bytes) { LimitWritableBytesForTesting(bytes); }
  ~WriteLimitGuard() { RemoveWriteLimitForTesting(); }
};

}  // namespace

TEST(WriteToFile, WritesReachTheFileAtClose) {
  ScratchDir dir;
  std::string path = dir / "out.csv";
  ChannelId cid = OpenNewFile(path, false);
  ASSERT_NE(cid, NoChannel);
  std::string big(200000, 'z');
  // Digits at every seventh byte (7 at index 7, 4 at 14) make a lost or shifted block visible.
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('0' + i % 10);
  // FWriteString stops at the array's end or the first NUL, so these two arrays give xyz and ab.
  const char noNul[3] = {'x', 'y', 'z'};
  const char withNul[6] = {'a', 'b', 0, 'c', 0, 0};
  FWriteString(cid, "Time");
  FWriteChar(cid, ',');
  FWriteLJCard(cid, 42);
  FWriteLn(cid);
  FWriteString(cid, noNul);
  FWriteString(cid, withNul);
  FWriteString(cid, "");
  WriteRaw(cid, big.data(), static_cast<uint32_t>(big.size()));
  WriteRawV(cid, "\0end"s.data(), 4);
  for (int i = 0; i < 20000; ++i) FWriteLn(cid);
  EXPECT_FALSE(WriteFailed(cid));
  EXPECT_TRUE(CloseFile(cid));
  std::string expected = "Time,42\r\nxyzab" + big + "\0end"s;
  for (int i = 0; i < 20000; ++i) expected += "\r\n";
  EXPECT_TRUE(ReadFile(path) == expected) << "file has " << ReadFile(path).size()
                                          << " bytes, expected " << expected.size();
}

TEST(WriteToFile, CloseReportsAFailedWrite) {
  ScratchDir dir;
  {
    WriteLimitGuard limit(10);
    ChannelId cid = OpenNewFile(dir / "fits", false);
    ASSERT_NE(cid, NoChannel);
    FWriteString(cid, "0123456789");
    EXPECT_TRUE(CloseFile(cid));
  }
  EXPECT_EQ(ReadFile(dir / "fits"), "0123456789");
  // 11 is one byte past the limit.
  for (uint32_t amount : {11u, 300000u}) {
    WriteLimitGuard limit(10);
    ChannelId cid = OpenNewFile(dir / ("full" + std::to_string(amount)), false);
    ASSERT_NE(cid, NoChannel);
    std::string text(amount, 'w');
    WriteRaw(cid, text.data(), amount);
    FWriteLn(cid);
    EXPECT_FALSE(CloseFile(cid)) << amount;
  }
  // On Linux every write to this device fails for lack of space; elsewhere the open may fail and
  // the check is skipped.
  ChannelId full = OpenOldFile("/dev/full", true, false);
  if (full != NoChannel) {
    FWriteString(full, "x");
    EXPECT_FALSE(CloseFile(full));
  }
}

TEST(WriteToFile, NoChannelTakesEverythingAndDoesNothing) {
  const char text[4] = {'a', 'b', 'c', 0};
  WriteRaw(NoChannel, text, 3);
  WriteRawV(NoChannel, text, 3);
  FWriteChar(NoChannel, 'x');
  FWriteString(NoChannel, text);
  FWriteLn(NoChannel);
  FWriteLJCard(NoChannel, 12);
  FlushFile(NoChannel);
  EXPECT_FALSE(WriteFailed(NoChannel));
  EXPECT_FALSE(CloseFile(NoChannel));
  EXPECT_EQ(NextLine(NoChannel), kMark);
}
