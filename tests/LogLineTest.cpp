#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "LogLine.h"
#include "ReferenceModel.h"

namespace {

struct StampCase {
  const char* stamp;
  uint32_t seconds;
};

// Expected values worked out with an independent calendar tool (date -u).
// The reference model's own conversion is held to the same values.
TEST(TimeStamp, ConvertsClockTimesAndRejectsWhatIsNoRealTime) {
  const StampCase cases[] = {
      {"2019-03-05 12:34:56", 1551789296u},
      {"1970-01-01 00:00:00", 0u},
      {"1970-01-01 00:00:01", 1u},
      {"1969-12-31 23:59:59", 0u},
      {"2000-02-29 12:00:00", 951825600u},
      {"2020-02-29 10:00:00", 1582970400u},
      {"2019-02-29 10:00:00", 0u},
      {"2019-04-31 10:00:00", 0u},
      {"2100-02-29 00:00:00", 0u},
      {"2038-01-19 03:14:08", 2147483648u},
      {"2106-02-07 06:28:15", 4294967295u},
      {"2106-02-07 06:28:16", 0u},
      {"2106-02-07 06:28:17", 1u},  // later times wrap modulo 2^32
      {"2019/3/5T1.2.3", 1551747723u},
      {"2019-03-05 01:02:03", 1551747723u},
      {"2019-03-05 :34:56", 1551746096u},
      {"19-03-05 12:34:56", 0u},
      {"0000-01-01 00:00:01", 0u},
      // Fields out of range, in the server's own layout and in a free one.
      {"2019-13-05 12:34:56", 0u},
      {"2019-13-5 12:34:56", 0u},
      {"2019-00-05 12:34:56", 0u},
      {"2019-03-32 12:34:56", 0u},
      {"2019-3-32 12:34:56", 0u},
      {"2019-03-00 12:34:56", 0u},
      {"2019-03-05 24:00:00", 0u},
      {"2019-3-5 24:00:00", 0u},
      {"2019-03-05 12:60:00", 0u},
      {"2019-3-5 12:60:00", 0u},
      {"2019-03-05 12:34:60", 0u},
      {"2019-3-5 12:34:60", 0u},
      {"2019-03-05 23:59:59", 1551830399u},
      // Digits beyond 32 bits; taken modulo 2^32 they would read as the
      // year 2000 and the month 1.
      {"4294969296-1-1 0:0:", 0u},
      {"2019-4294967297-1 0", 0u},
      {"", 0u},
  };
  for (const StampCase& c : cases) {
    EXPECT_EQ(TimeStampToSecs(c.stamp), c.seconds) << '"' << c.stamp << '"';
    EXPECT_EQ(ModelTimeStampSeconds(c.stamp), c.seconds) << "model: \"" << c.stamp << '"';
  }
}

// Both layouts of every time, against the standard calendar; dates of one
// day follow each other as in a log, and impossible days are mixed in.
TEST(TimeStamp, AgreesWithTheCalendarInEveryLayout) {
  using namespace std::chrono;
  std::mt19937 random(2024);
  std::uniform_int_distribution<int> yearOf(1970, 2105), monthOf(1, 12), dayOf(1, 31),
      hourOf(0, 23), sixty(0, 59);
  int lastY = 2000, lastM = 1, lastD = 1;
  for (int round = 0; round < 20000; ++round) {
    int y = yearOf(random), m = monthOf(random), d = dayOf(random);
    int h = hourOf(random), mi = sixty(random), s = sixty(random);
    // Every other time shares the date of the one before it.
    if (round % 2 == 1) {
      y = lastY;
      m = lastM;
      d = lastD;
    }
    lastY = y;
    lastM = m;
    lastD = d;
    year_month_day date{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
    uint32_t expected = 0;
    if (date.ok()) {
      int64_t secs = sys_days{date}.time_since_epoch().count() * int64_t{86400} + h * 3600 +
                     mi * 60 + s;
      expected = static_cast<uint32_t>(secs);
    }
    char padded[32], loose[32];
    snprintf(padded, sizeof padded, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, h, mi, s);
    snprintf(loose, sizeof loose, "%d/%d/%dT%d.%d.%d", y, m, d, h, mi, s);
    ASSERT_EQ(TimeStampToSecs(padded), expected) << padded;
    ASSERT_EQ(TimeStampToSecs(loose), expected) << loose;
    ASSERT_EQ(ModelTimeStampSeconds(padded), expected) << "model: " << padded;
  }
}

TEST(GetCard, ReadsOneRunOfDigitsAndMovesPastIt) {
  uint32_t k = 0;
  EXPECT_EQ(GetCard("2019-03", k), 2019u);
  EXPECT_EQ(k, 4u);
  EXPECT_EQ(GetCard("2019-03", k), 0u);  // a non-digit at k: nothing read
  EXPECT_EQ(k, 4u);
  k = 5;
  EXPECT_EQ(GetCard("2019-03", k), 3u);
  EXPECT_EQ(k, 7u);
  EXPECT_EQ(GetCard("2019-03", k), 0u);  // at the end
  EXPECT_EQ(k, 7u);
  k = 0;
  EXPECT_EQ(GetCard(" 12", k), 0u);  // nothing is skipped
  EXPECT_EQ(k, 0u);
  k = 0;
  bool overflow = false;
  EXPECT_EQ(GetCard("4294967295x", k, overflow), 4294967295u);
  EXPECT_FALSE(overflow);
  k = 0;
  GetCard("4294967296", k, overflow);
  EXPECT_TRUE(overflow);
  EXPECT_EQ(k, 10u);
}

TEST(GetNum, TakesTheFirstRunOfDigitsOfTheLabel) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"P000017", 17}, {"S12x345", 12}, {"Send_12", 12}, {"Setup  ", 0},
      {"       ", 0},  {"", 0},         {"M9999999", 9999999}, {"Send_0", 0},
  };
  for (const auto& [label, number] : cases) {
    EXPECT_EQ(GetNum(label), number) << label;
    EXPECT_EQ(ModelSessionNumber(label), number) << "model: " << label;
  }
}

TEST(CutLine, TakesTheFixedColumnsAndStopsAtTheEndOfTheLine) {
  const std::string stamp = "2019-03-05 12:34:56";
  // Column 19 and the two columns before the message are never part of a field.
  const std::string line = stamp + "7S12345678New client";
  LineFields f = CutLine(line);
  EXPECT_EQ(f.timestamp, stamp);
  EXPECT_EQ(f.label, "S123456");
  EXPECT_EQ(f.content, "New client");

  struct LengthCase {
    size_t length, timestamp, label, content;
  };
  const LengthCase lengths[] = {
      {0, 0, 0, 0},   {10, 10, 0, 0},  {19, 19, 0, 0},  {20, 19, 0, 0},
      {21, 19, 1, 0}, {24, 19, 4, 0},  {27, 19, 7, 0},  {29, 19, 7, 0},
      {30, 19, 7, 1}, {512, 19, 7, 483},
  };
  std::string full;
  for (size_t i = 0; i < 512; ++i) full += static_cast<char>('a' + i % 26);
  for (const LengthCase& c : lengths) {
    LineFields cut = CutLine(std::string_view(full).substr(0, c.length));
    EXPECT_EQ(cut.timestamp.size(), c.timestamp) << c.length;
    EXPECT_EQ(cut.label.size(), c.label) << c.length;
    EXPECT_EQ(cut.content.size(), c.content) << c.length;
    if (c.label > 0) {
      EXPECT_EQ(cut.label[0], full[20]);
    }
    if (c.content > 0) {
      EXPECT_EQ(cut.content[0], full[29]);
    }
  }
}

TEST(LineText, EndsAtTheFirstNul) {
  const std::string line("2019-03-05\0 12:34:56", 20);
  EXPECT_EQ(LineText(line), "2019-03-05");
  EXPECT_EQ(LineText("no nul"), "no nul");
}

}  // namespace
