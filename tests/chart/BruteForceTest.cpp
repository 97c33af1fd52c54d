// The streaming figures against a model that simply counts every second of
// the window, on many small random CSV directories: sessions in and out of
// time order, 0-second sessions, stray end lines, clock hours over midnight
// and busy periods of every length up to past the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ChartTestSupport.h"
#include "ErlangB.h"

namespace {

struct Session {
  uint64_t time, duration;
};

struct Model {
  uint64_t w0 = UINT64_MAX, w1 = 0;
};

// The figures of one kind, second by second.
void CheckKind(const std::vector<Session>& sessions, uint64_t w0, uint64_t w1, uint64_t busy,
               uint64_t width, const KindFigures& k) {
  ASSERT_EQ(k.sessions, sessions.size());
  const uint64_t seconds = w1 - w0;
  if (sessions.empty() || seconds == 0) {
    EXPECT_FALSE(k.measured);
    return;
  }
  ASSERT_TRUE(k.measured);
  std::vector<uint64_t> level(seconds, 0);
  uint64_t durations = 0;
  for (const Session& s : sessions) {
    durations += s.duration;
    for (uint64_t x = s.time; x < s.time + s.duration; ++x) ++level[x - w0];
  }
  EXPECT_DOUBLE_EQ(k.meanInProgress, static_cast<double>(durations) / static_cast<double>(seconds));

  const uint64_t peak = *std::max_element(level.begin(), level.end());
  EXPECT_EQ(k.peak, peak);
  EXPECT_EQ(k.peakFirstAt, w0 + (std::find(level.begin(), level.end(), peak) - level.begin()));
  EXPECT_EQ(k.peakSeconds, static_cast<uint64_t>(std::count(level.begin(), level.end(), peak)));

  std::vector<uint64_t> sorted = level;
  std::sort(sorted.begin(), sorted.end());
  // The smallest n with at least q of the seconds at n or below is the
  // ceil(q * seconds)-th smallest value.
  auto percentile = [&](uint64_t percent) {
    const uint64_t rank = (percent * seconds + 99) / 100;
    return sorted[std::max<uint64_t>(rank, 1) - 1];
  };
  EXPECT_EQ(k.p50, percentile(50));
  EXPECT_EQ(k.p95, percentile(95));
  EXPECT_EQ(k.p99, percentile(99));

  uint64_t bestStart = 0, best = 0, bestArrivals = 0;
  bool first = true;
  for (uint64_t a = w0; a + busy <= w1; ++a) {
    uint64_t inside = 0, arrivals = 0;
    for (uint64_t x = a; x < a + busy; ++x) inside += level[x - w0];
    for (const Session& s : sessions) arrivals += s.time >= a && s.time < a + busy;
    if (first || inside > best) {
      first = false;
      best = inside;
      bestStart = a;
      bestArrivals = arrivals;
    }
  }
  EXPECT_EQ(k.busyStart, bestStart);
  EXPECT_EQ(k.busyEnd, bestStart + busy);
  const double traffic = static_cast<double>(best) / static_cast<double>(busy);
  EXPECT_DOUBLE_EQ(k.busyTraffic, traffic);
  EXPECT_EQ(k.busyArrivals, bestArrivals);
  EXPECT_EQ(k.recommended, RecommendedMaxUsers(traffic));

  uint64_t hourSum[24] = {}, hourSeconds[24] = {};
  for (uint64_t x = w0; x < w1; ++x) {
    hourSum[x % 86400 / 3600] += level[x - w0];
    ++hourSeconds[x % 86400 / 3600];
  }
  for (int h = 0; h < 24; ++h) {
    if (hourSeconds[h] == 0) {
      EXPECT_FALSE(k.hourOfDay[h].has_value()) << h;
    } else {
      ASSERT_TRUE(k.hourOfDay[h].has_value()) << h;
      EXPECT_DOUBLE_EQ(*k.hourOfDay[h],
                       static_cast<double>(hourSum[h]) / static_cast<double>(hourSeconds[h]));
    }
  }

  const uint64_t columns = std::min(width, seconds);
  ASSERT_EQ(k.columns.size(), columns);
  std::vector<ChartColumn> expected(columns);
  std::vector<bool> seen(columns, false);
  for (uint64_t x = 0; x < seconds; ++x) {
    const uint64_t c = x * columns / seconds;
    const uint64_t v = level[x];
    if (!seen[c]) expected[c] = {v, v, v, v};
    seen[c] = true;
    expected[c].min = std::min(expected[c].min, v);
    expected[c].max = std::max(expected[c].max, v);
    expected[c].last = v;
  }
  for (uint64_t c = 0; c < columns; ++c) {
    EXPECT_EQ(k.columns[c].first, expected[c].first) << c;
    EXPECT_EQ(k.columns[c].min, expected[c].min) << c;
    EXPECT_EQ(k.columns[c].max, expected[c].max) << c;
    EXPECT_EQ(k.columns[c].last, expected[c].last) << c;
  }
}

TEST(BruteForce, StreamingFiguresMatchSecondBySecond) {
  std::mt19937_64 random(20261224);
  auto below = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(random); };
  const uint64_t bases[] = {0, 86400 - 40, 5 * 3600 - 30, 1704066600};
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    ScratchDir dir;
    const uint64_t base = bases[below(4)];
    std::vector<Session> sessions[KindCount];
    uint64_t w0 = UINT64_MAX, w1 = 0;
    for (int kind = 0; kind < KindCount; ++kind) {
      if (below(4) == 0) continue;  // no file
      std::vector<std::pair<uint64_t, std::string>> lines;  // event time, line
      // Now and then more starts than the order split looks ahead.
      const uint64_t count = below(5) == 0 ? 70 + below(130) : below(10);
      for (uint64_t i = 0; i < count; ++i) {
        const Session s{base + below(count > 10 ? 400 : 80), below(5) == 0 ? 0 : below(30)};
        sessions[kind].push_back(s);
        w0 = std::min(w0, s.time);
        w1 = std::max(w1, s.time + s.duration);
        lines.push_back({s.time, std::to_string(s.time) + "," + std::to_string(i) + "," +
                                     std::to_string(s.duration) + ",+1"});
        lines.push_back({s.time + s.duration, std::to_string(s.time + s.duration) + "," +
                                                  std::to_string(i) + ",,-1"});
      }
      if (below(4) == 0) {
        const uint64_t stray = base + below(450);
        w1 = std::max(w1, stray);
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
    const uint64_t seconds = w0 <= w1 ? w1 - w0 : 0;
    settings.busyPeriod = 1 + below(seconds + 10);
    settings.chartWidth = 1 + below(12);
    const ChartFigures figures = FiguresOf(dir.path, settings);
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
      CheckKind(sessions[kind], w0, w1, busy, settings.chartWidth, figures.kinds[kind]);
    }
  }
}

}  // namespace
