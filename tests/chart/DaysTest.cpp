// The days of a window, worked out by hand: a log across midnight, a day
// without a session between days with some, a window that starts at 23:59,
// busy hours at both edges of a day, and a time-consistent busy hour that
// is no single day's busy hour.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ChartTestSupport.h"

namespace {

constexpr uint64_t kDay = 86400;

struct Session {
  uint64_t time, duration;
};

// A kind's CSV lines for sessions numbered from 1, each start followed by
// its end.
std::vector<std::string> Lines(const std::vector<Session>& sessions) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < sessions.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    lines.push_back(std::to_string(sessions[i].time) + "," + number + "," +
                    std::to_string(sessions[i].duration) + ",+1");
    lines.push_back(std::to_string(sessions[i].time + sessions[i].duration) + "," + number + ",,-1");
  }
  return lines;
}

struct ExpectedDay {
  uint64_t start, sessions, peak, peakFirstAt, busyStart, busyEnd;
  double traffic;
};

void ExpectDays(const KindFigures& kind, const std::vector<ExpectedDay>& expected) {
  ASSERT_EQ(kind.days.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("day " + std::to_string(i));
    const DayFigures& day = kind.days[i];
    const ExpectedDay& e = expected[i];
    EXPECT_EQ(day.start, e.start);
    EXPECT_EQ(day.sessions, e.sessions);
    EXPECT_EQ(day.peak, e.peak);
    EXPECT_EQ(day.peakFirstAt, e.peakFirstAt);
    EXPECT_EQ(day.busyStart, e.busyStart);
    EXPECT_EQ(day.busyEnd, e.busyEnd);
    EXPECT_DOUBLE_EQ(day.busyTraffic, e.traffic);
    EXPECT_FALSE(day.refused.has_value());
  }
}

TEST(Days, ALogAcrossMidnight) {
  // 23:00-23:10 and 23:30-00:30, then 00:01:40 for 100 s. Day 0's part is
  // [82800, 86400): 600 + 1800 session-seconds in its one hour. Day 1's is
  // [86400, 88200), shorter than an hour, so its busy hour is all of it:
  // 1800 + 100 session-seconds over 1800 s.
  ScratchDir dir;
  WriteCsv(dir.path, kSmtp, Lines({{82800, 600}, {84600, 3600}, {86500, 100}}));
  const ChartFigures figures = FiguresOf(dir.path);
  EXPECT_EQ(figures.days, (std::vector<uint64_t>{0, kDay}));
  const KindFigures& smtp = figures.kinds[kSmtp];
  ExpectDays(smtp, {{0, 2, 1, 82800, 82800, 86400, 2400.0 / 3600},
                    {kDay, 1, 2, 86500, 86400, 88200, 1900.0 / 1800}});
  // The window's own busy hour crosses midnight.
  EXPECT_EQ(smtp.busyStart, 84600u);
  EXPECT_DOUBLE_EQ(smtp.busyTraffic, 3700.0 / 3600);
  // Neither day is whole: nothing to average, no clock time to find.
  EXPECT_FALSE(smtp.highLoad.has_value());
  EXPECT_FALSE(smtp.clockBusyHour.has_value());
}

TEST(Days, ADayWithoutASessionIsNoDay) {
  // A POP session of 100,000 s from day 0 to day 2 (kept with a longest
  // session of 200,000 s), one on day 2, and a message submission on day 2
  // only: day 1 holds no start and is no day, and submission's day 0 has
  // no session and nothing in progress.
  ScratchDir dir;
  WriteCsv(dir.path, kPop, Lines({{80000, 100000}, {180000, 100}}));
  WriteCsv(dir.path, kMsa, Lines({{175000, 10}}));
  FigureSettings settings;
  settings.longestSession.fill(200000);
  const ChartFigures figures = FiguresOf(dir.path, settings);
  EXPECT_EQ(figures.days, (std::vector<uint64_t>{0, 2 * kDay}));
  ExpectDays(figures.kinds[kPop], {{0, 1, 1, 80000, 80000, 83600, 1.0},
                                   {2 * kDay, 1, 1, 2 * kDay, 2 * kDay, 2 * kDay + 3600, 1.0}});
  ExpectDays(figures.kinds[kMsa], {{0, 0, 0, 80000, 80000, 83600, 0.0},
                                   {2 * kDay, 1, 1, 175000, 2 * kDay, 2 * kDay + 3600, 10.0 / 3600}});

  // By default the long pairing is no session: counted apart, and the
  // window starts with the submission.
  const ChartFigures byDefault = FiguresOf(dir.path);
  EXPECT_EQ(byDefault.kinds[kPop].excludedLongSessions, 1u);
  EXPECT_EQ(byDefault.kinds[kPop].sessions, 1u);
  EXPECT_EQ(byDefault.window.start, 175000u);
  EXPECT_EQ(byDefault.days, (std::vector<uint64_t>{2 * kDay}));
  const RunResult text = RunChart({dir.path});
  EXPECT_NE(text.out.find("POP (LOGP.CSV): 1 session (1 pairing longer than 86400 seconds left out)\n"),
            std::string::npos)
      << text.out;
}

TEST(Days, AWindowThatStartsAt2359) {
  // 23:59:00 for 660 s, and 00:01:00 for 60 s: day 0 has 60 seconds, all
  // of them its busy period; day 1 has 600.
  ScratchDir dir;
  WriteCsv(dir.path, kSmtp, Lines({{kDay - 60, 660}, {kDay + 60, 60}}));
  const ChartFigures figures = FiguresOf(dir.path);
  EXPECT_EQ(figures.window.start, kDay - 60);
  EXPECT_EQ(figures.busyPeriod, 660u);
  ExpectDays(figures.kinds[kSmtp], {{0, 1, 1, kDay - 60, kDay - 60, kDay, 1.0},
                                    {kDay, 1, 2, kDay + 60, kDay, kDay + 600, 660.0 / 600}});
}

TEST(Days, ASessionOfNoTimeAtTheWindowsEndCountsOnItsDay) {
  // POP 4..6 makes the window; submission's session of 0 seconds at 6 is in
  // no second of it, yet it started on day 0.
  ScratchDir dir;
  WriteCsv(dir.path, kPop, Lines({{4, 2}}));
  WriteCsv(dir.path, kMsa, Lines({{6, 0}}));
  const ChartFigures figures = FiguresOf(dir.path);
  EXPECT_EQ(figures.window.end, 6u);
  ExpectDays(figures.kinds[kMsa], {{0, 1, 0, 4, 4, 6, 0.0}});
}

TEST(Days, BusyHoursAtTheEdgesOfADay) {
  // Days 1 and 2 whole: two sessions 00:00-01:00 on day 1, two 23:00-24:00
  // on day 2, and one from 23:00 on day 1 to 01:00 on day 2. Each day's
  // busy hour stays inside the day, at its very start or its very end.
  ScratchDir dir;
  WriteCsv(dir.path, kSmtp,
           Lines({{kDay, 3600}, {kDay, 3600}, {2 * kDay - 3600, 7200}, {3 * kDay - 3600, 3600},
                  {3 * kDay - 3600, 3600}}));
  const ChartFigures figures = FiguresOf(dir.path);
  const KindFigures& smtp = figures.kinds[kSmtp];
  ExpectDays(smtp, {{kDay, 3, 2, kDay, kDay, kDay + 3600, 2.0},
                    {2 * kDay, 2, 2, 3 * kDay - 3600, 3 * kDay - 3600, 3 * kDay, 2.0}});
  ASSERT_TRUE(smtp.highLoad.has_value());
  EXPECT_EQ(smtp.highLoad->days, 2u);
  EXPECT_DOUBLE_EQ(smtp.highLoad->traffic, 2.0);
  EXPECT_EQ(smtp.highLoad->recommended, 8u);  // 2 + 3 * 1.414 + 2
  // Clock 00:00 and 23:00 both sum to 3 in progress; the earlier wins.
  ASSERT_TRUE(smtp.clockBusyHour.has_value());
  EXPECT_EQ(smtp.clockBusyHour->offset, 0u);
  EXPECT_EQ(smtp.clockBusyHour->wholeDays, 2u);
  EXPECT_DOUBLE_EQ(smtp.clockBusyHour->traffic, 1.5);
}

TEST(Days, ATimeConsistentBusyHourThatIsNoDaysOwn) {
  // Day 1: 3 sessions 09:00-10:00, 2 at 12:00-13:00; day 2: 3 at
  // 15:00-16:00, 2 at 12:00-13:00. The window runs 00:30 on day 1 to 23:30
  // on day 2, so both days are whole. Each day's busy hour holds 3
  // Erlangs; at 12:00 the two days hold 2 + 2.
  ScratchDir dir;
  const uint64_t d1 = kDay, d2 = 2 * kDay;
  WriteCsv(dir.path, kPop,
           Lines({{d1 + 1800, 1}, {d1 + 32400, 3600}, {d1 + 32400, 3600}, {d1 + 32400, 3600},
                  {d1 + 43200, 3600}, {d1 + 43200, 3600}, {d2 + 43200, 3600}, {d2 + 43200, 3600},
                  {d2 + 54000, 3600}, {d2 + 54000, 3600}, {d2 + 54000, 3600}, {d2 + 84599, 1}}));
  const ChartFigures figures = FiguresOf(dir.path);
  const KindFigures& pop = figures.kinds[kPop];
  ASSERT_EQ(pop.days.size(), 2u);
  EXPECT_EQ(pop.days[0].busyStart, d1 + 32400);
  EXPECT_EQ(pop.days[1].busyStart, d2 + 54000);
  ASSERT_TRUE(pop.clockBusyHour.has_value());
  EXPECT_EQ(pop.clockBusyHour->offset, 43200u);
  EXPECT_DOUBLE_EQ(pop.clockBusyHour->traffic, 2.0);
  ASSERT_TRUE(pop.highLoad.has_value());
  EXPECT_DOUBLE_EQ(pop.highLoad->traffic, 3.0);
  EXPECT_EQ(pop.highLoad->recommended, 10u);  // 3 + 3 * 1.732 + 2

  const nlohmann::json json = nlohmann::json::parse(RunChart({"--json", dir.path}).out);
  EXPECT_EQ(json["kinds"][1]["time_consistent_busy_hour"],
            nlohmann::json::parse(
                R"({"clock": "12:00:00", "offset": 43200, "whole_days": 2, "traffic": 2.0, "carried_traffic": 2.0})"));
  EXPECT_EQ(json["kinds"][1]["high_load"],
            nlohmann::json::parse(
                R"({"days": 2, "traffic": 3.0, "carried_traffic": 3.0, "recommended_max_users": 10})"));
  const std::string text = RunChart({dir.path}).out;
  EXPECT_NE(text.find("  Every day:   12:00:00 to 13:00:00 is the busiest on the 2 whole days, 2.000 Erlangs\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("    1970-01-02               6     3  09:00:00 to 10:00:00    3.000\n"), std::string::npos)
      << text;
}

TEST(Days, TheTextShowsTheBusiestDaysOfALongPeriod) {
  // 40 days, day k with one session of 60 + k seconds: the text lists the
  // 31 busiest (days 9 to 39), the JSON all 40.
  ScratchDir dir;
  std::vector<Session> sessions;
  for (uint64_t k = 0; k < 40; ++k) sessions.push_back({k * kDay + 36000, 60 + k});
  WriteCsv(dir.path, kSmtp, Lines(sessions));
  const std::string text = RunChart({dir.path}).out;
  EXPECT_NE(text.find("  Days:        the 31 of 40 days with the most busy-hour traffic\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("1970-01-09 "), std::string::npos);
  EXPECT_NE(text.find("1970-01-10 "), std::string::npos);
  EXPECT_NE(text.find("1970-02-09 "), std::string::npos);
  const nlohmann::json json = nlohmann::json::parse(RunChart({"--json", dir.path}).out);
  EXPECT_EQ(json["kinds"][2]["days"].size(), 40u);
}

TEST(Days, AWholeDayLacksAtMostAnHourAtEitherEnd) {
  struct Case {
    uint64_t start, end;
    bool whole;
  };
  const Case cases[] = {
      {kDay, 2 * kDay, true},
      {kDay + 3600, 2 * kDay - 3600, true},
      {kDay + 3601, 2 * kDay, false},
      {kDay, 2 * kDay - 3601, false},
      {kDay - 5000, 2 * kDay + 5000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    EXPECT_EQ(IsWholeDay(kDay, {c.start, c.end}), c.whole);
  }
}

}  // namespace
