// The streaming figures against a model that simply counts every second of
// the window, on many small random CSV directories, read in segments of
// many sizes: sessions in and out of time order, 0-second sessions, stray
// end lines (which take no part in the window), pairings longer than the
// longest session, clock hours over midnight and busy periods of every
// length up to past the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ChartTestSupport.h"
#include "CsvDirectory.h"
#include "DaysBySecond.h"
#include "SecondBySecond.h"

namespace {

TEST(BruteForce, StreamingFiguresMatchSecondBySecond) {
  std::mt19937_64 random(20261224);
  auto below = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(random); };
  const uint64_t bases[] = {0, 86400 - 40, 5 * 3600 - 30, 1704066600};
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    ScratchDir dir;
    const uint64_t base = bases[below(4)];
    std::vector<ModelSession> sessions[KindCount];
    uint64_t w0 = UINT64_MAX, w1 = 0;
    // Now and then a longest session short enough to leave some out.
    const uint64_t longest = below(3) == 0 ? 1 + below(30) : kDefaultLongestSession;
    uint64_t excluded[KindCount] = {};
    for (int kind = 0; kind < KindCount; ++kind) {
      if (below(4) == 0) continue;  // no file
      std::vector<std::pair<uint64_t, std::string>> lines;  // event time, line
      // Now and then a file of many segments.
      const uint64_t count = below(5) == 0 ? 70 + below(130) : below(10);
      for (uint64_t i = 0; i < count; ++i) {
        const ModelSession s{base + below(count > 10 ? 400 : 80), below(5) == 0 ? 0 : below(30)};
        if (s.duration <= longest) {
          sessions[kind].push_back(s);
          w0 = std::min(w0, s.time);
          w1 = std::max(w1, s.time + s.duration);
        } else {
          ++excluded[kind];
        }
        lines.push_back({s.time, std::to_string(s.time) + "," + std::to_string(i) + "," +
                                     std::to_string(s.duration) + ",+1"});
        lines.push_back({s.time + s.duration, std::to_string(s.time + s.duration) + "," +
                                                  std::to_string(i) + ",,-1"});
      }
      if (below(4) == 0) {
        const uint64_t stray = base + below(450);
        lines.push_back({stray, std::to_string(stray) + ",99,,-1"});
      }
      // Log order, or shuffled, or log order with a few lines swapped.
      std::stable_sort(lines.begin(), lines.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      const uint64_t order = below(3);
      if (order == 1) std::shuffle(lines.begin(), lines.end(), random);
      if (order == 2 && lines.size() > 1) {
        for (int swaps = 0; swaps < 3; ++swaps) {
          std::swap(lines[below(lines.size())], lines[below(lines.size())]);
        }
      }
      std::vector<std::string> events;
      for (const auto& line : lines) events.push_back(line.second);
      WriteCsv(dir.path, kind, events);
    }
    bool anyFile = false;
    for (int kind = 0; kind < KindCount; ++kind) anyFile = anyFile || FileExists(dir / std::string(Kinds[kind].file));
    if (!anyFile) continue;

    FigureSettings settings;
    settings.longestSession.fill(longest);
    const uint64_t seconds = w0 <= w1 ? w1 - w0 : 0;
    settings.busyPeriod = 1 + below(seconds + 10);
    settings.chartWidth = 1 + below(12);
    for (auto& limit : settings.limits) {
      if (below(2) == 0) limit = 1 + below(12);
    }
    // Segments from a few bytes to the usual size, which holds every file.
    SetCsvSegmentBytesForTesting(below(3) == 0 ? 0 : 1 + below(200));
    const ChartFigures figures = FiguresOf(dir.path, settings);
    SetCsvSegmentBytesForTesting(0);
    bool anyStart = false;
    for (const auto& s : sessions) anyStart = anyStart || !s.empty();
    ASSERT_EQ(figures.haveWindow, anyStart);
    if (!anyStart) continue;
    EXPECT_EQ(figures.window.start, w0);
    EXPECT_EQ(figures.window.end, w1);
    const uint64_t busy = std::min(settings.busyPeriod, seconds);
    EXPECT_EQ(figures.busyPeriod, busy);
    for (int kind = 0; kind < KindCount; ++kind) {
      SCOPED_TRACE(kind);
      EXPECT_EQ(figures.kinds[kind].excludedLongSessions, excluded[kind]);
      EXPECT_EQ(DifferencesFromModel(sessions[kind], figures.window, busy, settings.chartWidth,
                                     figures.kinds[kind]),
                "");
    }
  }
}

TEST(BruteForce, DaysMatchSecondBySecond) {
  // Windows of one to four days from a few minutes before midnight or a
  // little after it, sessions of seconds to hours, days with no start, and
  // busy periods from a minute to more than a day.
  std::mt19937_64 random(20261225);
  auto below = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(random); };
  const uint64_t busyPeriods[] = {60, 3600, 7200, 40000, 86400, 90000};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    ScratchDir dir;
    const uint64_t base = 1704067200 + below(3) * 86400 - 600 + below(5000);
    const uint64_t span = 86400 * (1 + below(4));
    std::vector<std::vector<ModelSession>> sessions(KindCount);
    for (int kind = 0; kind < KindCount; ++kind) {
      if (below(4) == 0) continue;
      const uint64_t count = 1 + below(60);
      // Now and then a day left without starts: none in the second day.
      const bool gap = below(3) == 0;
      std::vector<std::string> lines;
      for (uint64_t i = 0; i < count; ++i) {
        uint64_t t = base + below(span);
        if (gap && (t - base) / 86400 == 1) t += 86400;
        const uint64_t duration = below(4) == 0 ? below(30) : below(4) == 0 ? below(20000) : below(3000);
        sessions[kind].push_back({t, duration});
        lines.push_back(std::to_string(t) + "," + std::to_string(i) + "," + std::to_string(duration) + ",+1");
      }
      WriteCsv(dir.path, kind, lines);
    }
    bool any = false;
    for (const auto& kind : sessions) any = any || !kind.empty();
    if (!any) continue;
    FigureSettings settings;
    // Every session kept, deliveries of hours too: the model knows no limit.
    settings.longestSession.fill(kDefaultLongestSession);
    settings.busyPeriod = busyPeriods[below(6)];
    const ChartFigures figures = FiguresOf(dir.path, settings);
    if (figures.window.seconds() == 0) continue;
    EXPECT_EQ(DayDifferencesFromModel(sessions, figures), "");
  }
}

}  // namespace
