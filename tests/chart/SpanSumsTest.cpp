// The session-seconds over spans read by walks that start at the level
// marks before them are those of the whole walk's runs: spans before the
// first mark, across marks, on a mark, empty, overlapping, clipped by the
// window, and the same when the source cannot start a walk at a mark.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "SecondCounts.h"
#include "SpanSums.h"

namespace {

TEST(SpanSums, SpansReadFromTheMarksHoldWhatTheWholeWalkHolds) {
  std::mt19937 random(5);
  const uint64_t base = 1700000000;
  SecondCounts counts;
  for (int i = 0; i < 3000; ++i) {
    counts.AddSession(static_cast<uint32_t>(base + random() % 20000), static_cast<uint32_t>(random() % 500));
  }
  counts.AddSession(static_cast<uint32_t>(base - 50), 80);  // in progress when the window starts
  const Window window{base, base + 20000};
  const std::vector<std::pair<uint64_t, uint64_t>> spans = {
      {base, base + 3600},           {base + 10, base + 90},       {base + 90, base + 90},
      {base + 300, base + 3900},     {base + 1000, base + 1500},   {base + 1200, base + 1201},
      {base + 19000, base + 23600},  {base - 100, base + 50},      {base + 25000, base + 26000},
      {base + 19999, base + 20000},
  };
  // What each span holds, from the runs of one whole walk.
  std::vector<uint64_t> expected;
  for (const auto& span : spans) {
    SpanSums sums({span});
    std::string error;
    ASSERT_TRUE(WalkRuns(*counts.Walk(), window, [&](const LevelRun& run) { sums.Add(run); }, error));
    expected.push_back(sums.Sum(0));
  }
  ASSERT_GT(expected[0], 0u);
  ASSERT_GT(expected[7], 0u);

  const auto open = [&](Window, std::string&) { return counts.Walk(); };
  const auto openFrom = [&](uint64_t from, uint64_t level) { return counts.WalkFrom(from, level); };
  for (const uint64_t every : {uint64_t{1}, uint64_t{7}, uint64_t{256}, uint64_t{30000}}) {
    SCOPED_TRACE(every);
    LevelMarks marks(window, every);
    std::string error;
    ASSERT_TRUE(WalkRuns(*counts.Walk(), window, [&](const LevelRun& run) { marks.Add(run); }, error));
    std::vector<uint64_t> sums;
    ASSERT_TRUE(SumSpans(spans, window, marks, open, openFrom, sums, error));
    EXPECT_EQ(sums, expected);
    ASSERT_TRUE(SumSpans(spans, window, marks, open, nullptr, sums, error));
    EXPECT_EQ(sums, expected);
  }
}

// Of the marks in one run only the first is kept: years of quiet between two
// sessions hold one mark, and a walk from it meets no event until the run
// ends. A mark's level is the one over the second before it.
TEST(SpanSums, ALongRunKeepsOnlyItsFirstMark) {
  const Window window{1000, 1000 + 3'000'000'000 + 128};  // marks every 256 from 1256 to end - 128
  LevelMarks marks(window, 256);
  marks.Add({window.start, 1300, 1, 1});
  marks.Add({1300, window.end - 200, 0, 0});
  marks.Add({window.end - 200, window.end, 2, 2});
  using Mark = std::pair<uint64_t, uint64_t>;
  EXPECT_EQ(marks.Before(1200), (Mark{window.start, 0}));
  EXPECT_EQ(marks.Before(1256), (Mark{1256, 1}));
  EXPECT_EQ(marks.Before(1511), (Mark{1256, 1}));
  EXPECT_EQ(marks.Before(1512), (Mark{1512, 0}));
  EXPECT_EQ(marks.Before(window.end - 129), (Mark{1512, 0}));
  EXPECT_EQ(marks.Before(window.end - 1), (Mark{window.end - 128, 2}));
}

TEST(SpanSums, AWalkThatCannotBeOpenedIsAnError) {
  const Window window{100, 200};
  const LevelMarks marks(window, 10);
  std::vector<uint64_t> sums;
  std::string error;
  const auto open = [](Window, std::string& message) -> std::unique_ptr<SessionWalk> {
    message = "gone";
    return nullptr;
  };
  EXPECT_FALSE(SumSpans({{120, 150}}, window, marks, open, nullptr, sums, error));
  EXPECT_EQ(error, "gone");
}

}  // namespace
