// Figures of small CSV directories, worked out by hand second by second.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "ChartTestSupport.h"
#include "CommandLine.h"

namespace {

struct Expected {
  uint64_t sessions;
  double mean;
  uint64_t peak, peakFirstAt, peakSeconds;
  uint64_t p50, p95, p99;
  uint64_t busyStart, busyEnd;
  double traffic;
  uint64_t arrivals, recommended;
  std::map<int, double> hours;  // every other hour is null
};

struct Case {
  const char* name;
  std::vector<std::pair<int, std::vector<std::string>>> files;
  uint64_t busyPeriod;
  int kind;  // the kind whose figures are checked
  uint64_t windowStart, windowEnd, busyPeriodUsed;
  Expected expected;
};

const Case kCases[] = {
    // In progress over 100..114: 1 1 2 2 2 2 1 1 2 2 1 1 1 1 1. Windows of 5
    // seconds hold 8 9 9 8 8 8 7 7 7 6 5 session-seconds from a = 100: the
    // tie of 101 and 102 goes to 101, which sees one start (102).
    {"overlapping and nested, a tie of busy periods",
     {{kSmtp, {"100,1,10,+1", "102,2,4,+1", "106,2,,-1", "108,3,7,+1", "110,1,,-1", "115,3,,-1"}}},
     5, kSmtp, 100, 115, 5,
     {3, 21.0 / 15, 2, 102, 6, 1, 2, 2, 101, 106, 9.0 / 5, 1, 7, {{0, 21.0 / 15}}}},
    // The same log is shorter than an hour: the busy period is all of it.
    {"a log shorter than the busy period",
     {{kSmtp, {"100,1,10,+1", "102,2,4,+1", "106,2,,-1", "108,3,7,+1", "110,1,,-1", "115,3,,-1"}}},
     3600, kSmtp, 100, 115, 15,
     {3, 21.0 / 15, 2, 102, 6, 1, 2, 2, 100, 115, 21.0 / 15, 3, 6, {{0, 21.0 / 15}}}},
    // 200..204: 1 1 1 0 0. The 0-second sessions are sessions; the one at
    // 205 ends the window, so it is no arrival of [200, 205). The end line
    // at 207 takes no part in the window. p50 is 1: only 2 of 5 seconds
    // have none.
    {"sessions of 0 seconds, an end line beyond the sessions",
     {{kPop,
       {"200,1,0,+1", "200,1,,-1", "200,2,3,+1", "203,2,,-1", "205,3,0,+1", "205,3,,-1",
        "207,2,,-1"}}},
     3600, kPop, 200, 205, 5,
     {3, 3.0 / 5, 1, 200, 3, 1, 1, 1, 200, 205, 3.0 / 5, 2, 4, {{0, 3.0 / 5}}}},
    // Nothing is ever in progress: peak 0 from the window's start for all of
    // it; the start at 310 is outside [300, 310).
    {"every session 0 seconds",
     {{kMsa, {"300,1,0,+1", "300,1,,-1", "310,2,0,+1", "310,2,,-1"}}},
     3600, kMsa, 300, 310, 10,
     {2, 0.0, 0, 300, 10, 0, 0, 0, 300, 310, 0.0, 1, 2, {{0, 0.0}}}},
    // File order 50, 20, 22: 20..59 is 1 1 2 2 2, then 1 for 7 seconds, 0
    // for 18, 1 for 10. Windows of 10 from 20, 21 and 22 all hold 13.
    {"starts out of time order",
     {{kSmtp, {"50,1,10,+1", "60,1,,-1", "20,2,5,+1", "25,2,,-1", "22,3,10,+1", "32,3,,-1"}}},
     10, kSmtp, 20, 60, 10,
     {3, 25.0 / 40, 2, 22, 3, 1, 2, 2, 20, 30, 13.0 / 10, 2, 6, {{0, 25.0 / 40}}}},
    // 100..109: 0 for 5 seconds, then 1 for 5. Exactly half the seconds are
    // at 0, which is enough for the median: p50 is 0, p95 and p99 are 1.
    {"half the window at 0 and half at 1: the median on its boundary",
     {{kSmtp, {"100,1,0,+1", "100,1,,-1", "105,2,5,+1", "110,2,,-1"}}},
     3600, kSmtp, 100, 110, 10,
     {2, 0.5, 1, 105, 5, 0, 1, 1, 100, 110, 0.5, 2, 4, {{0, 0.5}}}},
    // Two busy hours of one full session each, two hours apart: the earlier
    // wins. Clock hours 0..3 of the window hold 2600, 3600, 3600 and 1000
    // seconds.
    {"two equal busy hours",
     {{kSmtp, {"1000,1,3600,+1", "4600,1,,-1", "8200,2,3600,+1", "11800,2,,-1"}}},
     3600, kSmtp, 1000, 11800, 3600,
     {2, 7200.0 / 10800, 1, 1000, 7200, 1, 1, 1, 1000, 4600, 1.0, 1, 6,
      {{0, 1.0}, {1, 1000.0 / 3600}, {2, 2600.0 / 3600}, {3, 1.0}}}},
    // 23:30 to 00:30 of 1970-01-02/03; the POP session at 23:13:20 opens
    // the window, so hour 23 has 2800 seconds, 1800 of them in progress.
    {"a session over midnight, the window opened by another kind",
     {{kMsa, {"171000,1,3600,+1", "174600,1,,-1"}}, {kPop, {"170000,7,10,+1", "170010,7,,-1"}}},
     3600, kMsa, 170000, 174600, 3600,
     {1, 3600.0 / 4600, 1, 171000, 3600, 1, 1, 1, 171000, 174600, 1.0, 1, 6,
      {{23, 1800.0 / 2800}, {0, 1.0}}}},
};

TEST(Figures, HandWorkedCases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    for (const auto& [kind, events] : c.files) WriteCsv(dir.path, kind, events);
    FigureSettings settings;
    settings.busyPeriod = c.busyPeriod;
    const ChartFigures figures = FiguresOf(dir.path, settings);
    ASSERT_TRUE(figures.haveWindow);
    EXPECT_EQ(figures.window.start, c.windowStart);
    EXPECT_EQ(figures.window.end, c.windowEnd);
    EXPECT_EQ(figures.busyPeriod, c.busyPeriodUsed);
    const KindFigures& k = figures.kinds[c.kind];
    const Expected& e = c.expected;
    ASSERT_TRUE(k.measured);
    EXPECT_EQ(k.sessions, e.sessions);
    EXPECT_DOUBLE_EQ(k.meanInProgress, e.mean);
    EXPECT_EQ(k.peak, e.peak);
    EXPECT_EQ(k.peakFirstAt, e.peakFirstAt);
    EXPECT_EQ(k.peakSeconds, e.peakSeconds);
    EXPECT_EQ(k.p50, e.p50);
    EXPECT_EQ(k.p95, e.p95);
    EXPECT_EQ(k.p99, e.p99);
    EXPECT_EQ(k.busyStart, e.busyStart);
    EXPECT_EQ(k.busyEnd, e.busyEnd);
    EXPECT_DOUBLE_EQ(k.busyTraffic, e.traffic);
    EXPECT_EQ(k.busyArrivals, e.arrivals);
    EXPECT_EQ(k.recommended, e.recommended);
    ASSERT_EQ(k.erlangB.size(), 1u);
    EXPECT_EQ(k.erlangB[0].maxUsers, e.recommended);
    for (int hour = 0; hour < 24; ++hour) {
      SCOPED_TRACE(hour);
      const auto expected = e.hours.find(hour);
      if (expected == e.hours.end()) {
        EXPECT_FALSE(k.hourOfDay[hour].has_value());
      } else {
        ASSERT_TRUE(k.hourOfDay[hour].has_value());
        EXPECT_DOUBLE_EQ(*k.hourOfDay[hour], expected->second);
      }
    }
    // The kinds without a file have no sessions and no figures.
    for (const KindFigures& other : figures.kinds) {
      bool written = false;
      for (const auto& file : c.files) written = written || file.first == other.kind;
      if (!written) {
        EXPECT_EQ(other.sessions, 0u);
        EXPECT_FALSE(other.measured);
      }
    }
  }
}

// Blocking of a single session's hour at 1 Erlang, from the closed form
// (A^N / N!) / sum of A^k / k!, independent of the recursion.
double ClosedFormErlangB(double traffic, int servers) {
  double term = 1, sum = 1;
  for (int k = 1; k <= servers; ++k) {
    term *= traffic / k;
    sum += term;
  }
  return term / sum;
}

TEST(Figures, LimitsGiveBlockingAfterTheRecommendation) {
  ScratchDir dir;
  WriteCsv(dir.path, kSmtp, {"1000,1,3600,+1", "4600,1,,-1", "8200,2,3600,+1", "11800,2,,-1"});
  WriteCsv(dir.path, kPop, {"1000,1,3600,+1", "4600,1,,-1"});
  FigureSettings settings;
  std::string error;
  ASSERT_TRUE(ApplyLimits({"all=2", "pop=6", "all=3"}, settings.limits, error)) << error;
  const ChartFigures figures = FiguresOf(dir.path, settings);

  const KindFigures& smtp = figures.kinds[kSmtp];
  ASSERT_EQ(smtp.erlangB.size(), 2u);
  EXPECT_EQ(smtp.erlangB[0].maxUsers, 6u);
  EXPECT_NEAR(smtp.erlangB[0].blocking, ClosedFormErlangB(1.0, 6), 1e-15);
  EXPECT_EQ(smtp.erlangB[1].maxUsers, 3u);  // the last all=N
  EXPECT_NEAR(smtp.erlangB[1].blocking, ClosedFormErlangB(1.0, 3), 1e-15);

  // A limit equal to the recommendation is listed all the same.
  const KindFigures& pop = figures.kinds[kPop];
  ASSERT_EQ(pop.erlangB.size(), 2u);
  EXPECT_EQ(pop.erlangB[0].maxUsers, pop.erlangB[1].maxUsers);
}

TEST(Figures, LimitTexts) {
  struct LimitCase {
    std::vector<std::string> texts;
    bool ok;
    std::array<std::optional<uint64_t>, KindCount> limits;
  };
  const LimitCase cases[] = {
      {{}, true, {}},
      {{"all=5"}, true, {5, 5, 5, 5}},
      {{"smtp=7", "all=5", "all=4"}, true, {4, 4, 7, 4}},
      {{"smtpout=1000000", "msa=1", "msa=2"}, true, {2, std::nullopt, std::nullopt, 1000000}},
      {{"smtp=0"}, false, {}},
      {{"smtp=1000001"}, false, {}},
      {{"smtp=07"}, false, {}},
      {{"smtp=+7"}, false, {}},
      {{"smtp="}, false, {}},
      {{"smtp"}, false, {}},
      {{"SMTP=7", "Mail-Out=3", "submission=2"}, true, {2, std::nullopt, 7, 3}},
      {{"MAIL OUT=3", "Message_Submission=4", "POP=1", "ALL=9"}, true, {4, 1, 9, 3}},
      {{"mailout=7"}, false, {}},
      {{"imap=7"}, false, {}},
      {{"all=5", "smtp=x"}, false, {}},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.texts.empty() ? std::string("none") : c.texts.back());
    std::array<std::optional<uint64_t>, KindCount> limits;
    std::string error;
    EXPECT_EQ(ApplyLimits(c.texts, limits, error), c.ok);
    if (c.ok) {
      EXPECT_EQ(limits, c.limits);
    } else {
      EXPECT_NE(error.find("KIND=N"), std::string::npos) << error;
    }
  }
}

TEST(Figures, NoWindowOrAWindowOfNoSeconds) {
  ScratchDir none;
  WriteCsv(none.path, kPop, {"500,1,,-1"});  // an end alone is no session
  const ChartFigures empty = FiguresOf(none.path);
  EXPECT_FALSE(empty.haveWindow);
  for (const KindFigures& kind : empty.kinds) EXPECT_FALSE(kind.measured);

  ScratchDir instant;
  WriteCsv(instant.path, kSmtp, {"500,1,0,+1", "500,1,,-1", "500,2,0,+1", "500,2,,-1"});
  const ChartFigures zero = FiguresOf(instant.path);
  ASSERT_TRUE(zero.haveWindow);
  EXPECT_EQ(zero.window.start, 500u);
  EXPECT_EQ(zero.window.seconds(), 0u);
  EXPECT_EQ(zero.busyPeriod, 0u);
  EXPECT_EQ(zero.kinds[kSmtp].sessions, 2u);
  EXPECT_FALSE(zero.kinds[kSmtp].measured);
}

}  // namespace
