// Which starts are read again from the file in time order and which are
// kept in memory: few are kept, and the run read again never goes back.
#include <gtest/gtest.h>

#include "ChartTestSupport.h"
#include "CsvDirectory.h"
#include "StartOrder.h"

namespace {

std::vector<uint64_t> KeptOrdinals(const std::vector<uint32_t>& times) {
  StartOrderSplit split;
  for (uint32_t t : times) split.Add(t, 1);
  split.Finish();
  return split.keptOrdinals;
}

std::vector<uint32_t> Ramp(uint32_t from, uint32_t count) {
  std::vector<uint32_t> times;
  for (uint32_t i = 0; i < count; ++i) times.push_back(from + i);
  return times;
}

TEST(StartOrder, OnlyStartsThatGoBackAreKept) {
  struct OrderCase {
    const char* name;
    std::vector<uint32_t> times;
    std::vector<uint64_t> kept;
  };
  std::vector<uint32_t> spike = Ramp(0, 300);
  spike[150] = 4102444800u;  // a stray timestamp in 2100
  std::vector<uint32_t> early = Ramp(1000, 300);
  early[200] = 5;  // one start logged with a time far back
  const OrderCase cases[] = {
      {"in order, ties included", {5, 5, 6, 9, 9, 9}, {}},
      {"a long run in order", Ramp(0, 500), {}},
      {"one stray start far ahead", spike, {150}},
      {"one start far back", early, {200}},
      {"two neighbours swapped", {1, 2, 4, 3, 5}, {2}},
      {"a stray start second to last", {1, 2, 3, 900, 4}, {3}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KeptOrdinals(c.times), c.kept);
  }
}

TEST(StartOrder, AClockSetBackKeepsAboutTheRepeatedStretch) {
  // 300 starts, then the clock goes back 200 seconds for 100 more.
  std::vector<uint32_t> times = Ramp(0, 300);
  for (uint32_t t : Ramp(100, 100)) times.push_back(t);
  StartOrderSplit split;
  for (uint32_t t : times) split.Add(t, 1);
  split.Finish();
  EXPECT_GE(split.kept.size(), 100u);
  EXPECT_LE(split.kept.size(), 100u + 64u);
  // What is left is in time order, and the kept ones are sorted.
  uint32_t last = 0;
  size_t k = 0;
  for (uint64_t i = 0; i < times.size(); ++i) {
    if (k < split.keptOrdinals.size() && split.keptOrdinals[k] == i) {
      ++k;
      continue;
    }
    EXPECT_GE(times[i], last) << i;
    last = times[i];
  }
  EXPECT_TRUE(std::is_sorted(split.kept.begin(), split.kept.end(),
                             [](const KeptStart& a, const KeptStart& b) { return a.time < b.time; }));
}

TEST(StartOrder, AStrayTimestampInTheFutureCostsOneKeptStartAndNoMemoryPerSecond) {
  ScratchDir dir;
  std::vector<std::string> events;
  for (int i = 0; i < 200; ++i) {
    const std::string t = std::to_string(100 + 10 * i);
    events.push_back(t + "," + std::to_string(i) + ",10,+1");
    if (i == 100) events.push_back("4102444800,9999,5,+1");  // 2100-01-01 00:00:00
    events.push_back(std::to_string(110 + 10 * i) + "," + std::to_string(i) + ",,-1");
  }
  WriteCsv(dir.path, kSmtp, events);
  CsvDirectory input;
  std::string error;
  ASSERT_TRUE(ReadCsvDirectory(dir.path, input, error)) << error;
  EXPECT_EQ(input.kinds[kSmtp].kept.size(), 1u);

  // The window runs to 2100; the figures come out all the same.
  const ChartFigures figures = FiguresOf(dir.path);
  EXPECT_EQ(figures.window.end, 4102444805u);
  const KindFigures& smtp = figures.kinds[kSmtp];
  EXPECT_EQ(smtp.peak, 1u);
  EXPECT_EQ(smtp.peakFirstAt, 100u);
  EXPECT_EQ(smtp.peakSeconds, 2005u);
  EXPECT_EQ(smtp.busyStart, 100u);
  EXPECT_EQ(smtp.busyArrivals, 200u);
  EXPECT_EQ(smtp.p99, 0u);
  // Hour 0 of every day from 1970 to 2100: the sessions of 00:01:40 to
  // 00:35:00 on the first day and the 5 seconds of the last.
  EXPECT_DOUBLE_EQ(*smtp.hourOfDay[0], (2000.0 + 5.0) / (3500.0 + 47481.0 * 3600 + 5));
}

}  // namespace
