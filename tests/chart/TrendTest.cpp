// The trend of a history's days: the weekly high load, the whole week and
// month against the ones before, the growth fitted to the weekly high load
// with its interval, and the week the limit is reached. The hand-made
// histories below have answers worked out by hand in their comments.
#include <gtest/gtest.h>

#include <cmath>

#include "ErlangB.h"
#include "Trend.h"

namespace {

constexpr uint64_t kDay = 86400;
// Monday 2026-01-05, in ISO week 2026-W02.
constexpr uint64_t kMonday = 1767571200;

// Week w (0 = the week of kMonday) with the given busy-hour demands on its
// days from Monday on.
void AddWeek(std::vector<TrendDay>& days, uint64_t week, const std::vector<double>& demands) {
  for (size_t d = 0; d < demands.size(); ++d) {
    TrendDay day;
    day.start = kMonday + (7 * week + d) * kDay;
    day.demand = demands[d];
    days.push_back(day);
  }
}

TEST(Trend, IsoWeeksBeginOnMondayAndTakeTheYearOfTheirThursday) {
  struct Case {
    const char* date;
    uint64_t day;  // seconds of a midnight
    const char* week;
  };
  const Case cases[] = {
      {"2026-01-05 (Monday)", 1767571200, "2026-W02"},
      {"2026-01-11 (Sunday)", 1768089600, "2026-W02"},
      {"2026-01-01 (Thursday)", 1767225600, "2026-W01"},
      {"2024-12-30 (Monday, in 2025's week 1)", 1735516800, "2025-W01"},
      {"2021-01-03 (Sunday, in 2020's week 53)", 1609632000, "2020-W53"},
      {"1970-01-05 (the first Monday)", 345600, "1970-W02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    const uint64_t monday = MondayOf(c.day + 12345);
    EXPECT_EQ((monday / kDay + 3) % 7, 0u);  // a Monday
    EXPECT_LE(monday, c.day);
    EXPECT_LT(c.day, monday + 7 * kDay);
    EXPECT_EQ(IsoWeekName(monday), c.week);
  }
}

TEST(Trend, StudentQuantilesAreThoseOfTheTables) {
  const std::pair<uint64_t, double> cases[] = {{1, 6.313752}, {2, 2.919986}, {3, 2.353363},
                                               {10, 1.812461}, {50, 1.675905}};
  for (const auto& [df, t] : cases) EXPECT_NEAR(StudentTQuantile(0.95, df), t, 1e-5) << df;
}

// The weekly high load is the mean of the week's 5 busiest days, or of all
// its days when fewer; weeks before the N asked are left out.
TEST(Trend, WeeklyHighLoadIsTheMeanOfTheFiveBusiestDays) {
  std::vector<TrendDay> days;
  AddWeek(days, 0, {1, 1, 1, 1, 1, 1, 1});
  AddWeek(days, 1, {10, 2, 30, 4, 50, 6, 70});   // 70, 50, 30, 10, 6: 33.2
  AddWeek(days, 3, {8, 4});                      // two days: 6
  const Trend two = TrendOf(days, 3, std::nullopt);
  ASSERT_EQ(two.weeks.size(), 2u);
  EXPECT_EQ(two.weeks[0].monday, kMonday + 7 * kDay);
  EXPECT_EQ(two.weeks[0].days, 7u);
  EXPECT_EQ(two.weeks[0].busiest, 5u);
  EXPECT_DOUBLE_EQ(two.weeks[0].highLoad, 33.2);
  EXPECT_EQ(two.weeks[1].days, 2u);
  EXPECT_EQ(two.weeks[1].busiest, 2u);
  EXPECT_DOUBLE_EQ(two.weeks[1].highLoad, 6.0);
  EXPECT_EQ(two.forecast.state, ForecastState::tooFewWeeks);
  EXPECT_FALSE(two.growth);
  EXPECT_EQ(TrendOf(days, 12, std::nullopt).weeks.size(), 3u);
  // A day of 1970's first days (a clock without its time) has no week.
  days.push_back({0, 99, {}, {}});
  EXPECT_EQ(TrendOf(days, 12, std::nullopt).weeks.size(), 3u);
}

// The last week with all 7 days against the week before, and the last
// whole calendar month against the one before, however much of that one
// is stored; nothing when none of it is.
TEST(Trend, WholeWeekAndMonthAgainstThoseBefore) {
  std::vector<TrendDay> days;
  AddWeek(days, 0, {10, 10, 10, 10, 10, 1, 1});  // 10
  AddWeek(days, 1, {12, 12, 12, 12, 12, 1, 1});  // 12: +20%
  AddWeek(days, 2, {50, 50});                    // not whole
  Trend trend = TrendOf(days, 12, std::nullopt);
  ASSERT_TRUE(trend.lastWeek);
  EXPECT_EQ(trend.lastWeek->start, kMonday + 7 * kDay);
  EXPECT_EQ(trend.lastWeek->previousStart, kMonday);
  EXPECT_NEAR(trend.lastWeek->percent, 20.0, 1e-9);
  EXPECT_FALSE(trend.lastMonth);

  EXPECT_EQ(trend.lastWeek->previousDays, 7u);

  // The week before without its Monday: 10, 10, 10, 10, 1 gives 8.2.
  days.erase(days.begin());
  trend = TrendOf(days, 12, std::nullopt);
  ASSERT_TRUE(trend.lastWeek);
  EXPECT_EQ(trend.lastWeek->previousStart, kMonday);
  EXPECT_EQ(trend.lastWeek->previousDays, 6u);
  EXPECT_EQ(trend.lastWeek->previousLength, 7u);
  EXPECT_NEAR(trend.lastWeek->percent, 100 * (12 / 8.2 - 1), 1e-9);
  // Without a day of the week before, there is nothing to compare with.
  days.erase(days.begin(), days.begin() + 6);
  EXPECT_FALSE(TrendOf(days, 12, std::nullopt).lastWeek);

  // February 2026 (28 days) at 20 and March (31 days) at 15: -25%; April
  // is not whole, January not stored.
  std::vector<TrendDay> months;
  const uint64_t february1 = 1769904000;  // 2026-02-01
  for (uint64_t d = 0; d < 28 + 31 + 3; ++d) {
    TrendDay day;
    day.start = february1 + d * kDay;
    day.demand = d < 28 ? (d < 5 ? 20 : 3) : (d < 33 ? 15 : 1);
    months.push_back(day);
  }
  trend = TrendOf(months, 12, std::nullopt);
  ASSERT_TRUE(trend.lastMonth);
  EXPECT_EQ(trend.lastMonth->start, february1 + 28 * kDay);
  EXPECT_EQ(trend.lastMonth->previousStart, february1);
  EXPECT_NEAR(trend.lastMonth->percent, -25.0, 1e-9);

  EXPECT_EQ(trend.lastMonth->previousDays, 28u);

  // February without its last day (at 3): March against it all the same.
  months.erase(months.begin() + 27);
  trend = TrendOf(months, 12, std::nullopt);
  ASSERT_TRUE(trend.lastMonth);
  EXPECT_EQ(trend.lastMonth->previousStart, february1);
  EXPECT_EQ(trend.lastMonth->previousDays, 27u);
  EXPECT_EQ(trend.lastMonth->previousLength, 28u);
  EXPECT_NEAR(trend.lastMonth->percent, -25.0, 1e-9);
}

// Weekly high loads 20 e^y with y = 0, 0.1, 0.3, 0.3 over weeks x = 0..3:
// x mean 1.5, Sxx = 5, Sxy = 0.55, so b = 0.11 and a = 0.175 - 0.165 =
// 0.01 (plus ln 20). The residuals -0.01, -0.02, 0.07, -0.04 give SSR =
// 0.007, s^2 = 0.0035 and SE = sqrt(0.0035 / 5) = 0.0264575; t(0.95, 2) =
// 2.919986, so b lies in 0.11 +/- 0.0772556 and the growth is e^0.11 - 1 =
// 11.6278% a week. Against a limit of 60 the Max Users floor(A + 3 sqrt(A)
// + 2) first exceeds 60 at A >= 40.0213, that is 0.01 + 0.11 x >=
// ln(40.0213 / 20) = 0.693679, x >= 6.2153: week 7, 4 weeks after the last
// (at week 6, A = 20 e^0.67 = 39.083 needs 59).
TEST(Trend, ForecastOfAHandMadeHistory) {
  std::vector<TrendDay> days;
  const double y[] = {0, 0.1, 0.3, 0.3};
  for (uint64_t w = 0; w < 4; ++w) AddWeek(days, w, {20 * std::exp(y[w])});
  const Trend trend = TrendOf(days, 12, 60);
  ASSERT_TRUE(trend.growth);
  const Growth& g = *trend.growth;
  EXPECT_EQ(g.weeks, 4u);
  EXPECT_NEAR(g.slope, 0.11, 1e-12);
  EXPECT_NEAR(g.standardError, 0.0264575, 1e-7);
  EXPECT_NEAR(g.t, 2.919986, 1e-6);
  EXPECT_NEAR(g.perWeek, 0.116278, 1e-6);
  EXPECT_NEAR(g.low, std::expm1(0.11 - 0.0772556), 1e-6);
  EXPECT_NEAR(g.high, std::expm1(0.11 + 0.0772556), 1e-6);
  EXPECT_NEAR(trend.FittedLoad(kMonday), 20 * std::exp(0.01), 1e-9);

  const Forecast& f = trend.forecast;
  ASSERT_EQ(f.state, ForecastState::reached);
  EXPECT_EQ(f.limit, 60u);
  EXPECT_FALSE(f.limitSeen);
  EXPECT_EQ(f.monday, kMonday + 7 * 7 * kDay);
  EXPECT_EQ(f.weeksAhead, 4u);
  EXPECT_NEAR(f.fittedLoad, 20 * std::exp(0.78), 1e-9);
  EXPECT_EQ(f.maxUsers, RecommendedMaxUsers(20 * std::exp(0.78)));
  EXPECT_GT(f.maxUsers, 60u);
}

// What the forecast says on other histories, and which limit it takes.
TEST(Trend, ForecastStatesAndTheLimitTheyJudge) {
  auto history = [](const std::vector<double>& weekly, std::optional<uint64_t> given,
                    std::optional<uint64_t> seen) {
    std::vector<TrendDay> days;
    for (uint64_t w = 0; w < weekly.size(); ++w) AddWeek(days, w, {weekly[w]});
    days.back().limitGiven = given;
    for (TrendDay& day : days) day.limitSeen = seen;
    return days;
  };
  struct Case {
    const char* what;
    std::vector<double> weekly;
    std::optional<uint64_t> commandLine, given, seen;
    ForecastState state;
    std::optional<uint64_t> limit;
    bool seenBasis;
    uint64_t weeksAhead;
  };
  const Case cases[] = {
      {"three weeks", {10, 11, 12}, 20, {}, {}, ForecastState::tooFewWeeks, 20, false, 0},
      {"flat with noise", {10, 12, 9, 11, 10, 12}, 20, {}, {}, ForecastState::noGrowth, 20, false, 0},
      // 10% a week exactly: R(10 * 1.1^5 = 16.1) = 30, R(17.7) = 32 > 30.
      {"growing, limit given", {10, 11, 12.1, 13.31}, 30, {}, {}, ForecastState::reached, 30, false, 3},
      {"the stored limit given", {10, 11, 12.1, 13.31}, {}, 30, 25, ForecastState::reached, 30, false, 3},
      // R(13.31) = 26 > 25 at the last week itself.
      {"the limit seen, passed already", {10, 11, 12.1, 13.31}, {}, {}, 25, ForecastState::reached, 25,
       true, 0},
      {"no limit at all", {10, 11, 12.1, 13.31}, {}, {}, {}, ForecastState::noLimit, {}, false, 0},
      {"slow growth", {10, 10.1, 10.201, 10.30301}, 60, {}, {}, ForecastState::notWithinAYear, 60,
       false, 0},
      {"shrinking", {20, 18, 16.2, 14.58}, 40, {}, {}, ForecastState::notWithinAYear, 40, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Trend trend = TrendOf(history(c.weekly, c.given, c.seen), 12, c.commandLine);
    EXPECT_EQ(trend.forecast.state, c.state);
    EXPECT_EQ(trend.forecast.limit, c.limit);
    if (c.limit) {
      EXPECT_EQ(trend.forecast.limitSeen, c.seenBasis);
    }
    if (c.state == ForecastState::reached) {
      EXPECT_EQ(trend.forecast.weeksAhead, c.weeksAhead);
    }
  }
}

// A year of weeks at a known growth is measured as that growth.
TEST(Trend, ExactGrowthIsMeasuredExactly) {
  std::vector<TrendDay> days;
  for (uint64_t w = 0; w < 52; ++w) {
    std::vector<double> week(7);
    for (size_t d = 0; d < 7; ++d) week[d] = (d < 5 ? 30 : 5) * std::pow(1.05, static_cast<double>(w));
    AddWeek(days, w, week);
  }
  const Trend trend = TrendOf(days, 12, 1000000);
  ASSERT_EQ(trend.weeks.size(), 12u);
  ASSERT_TRUE(trend.growth);
  EXPECT_NEAR(trend.growth->perWeek, 0.05, 1e-9);
  EXPECT_NEAR(trend.lastWeek->percent, 5.0, 1e-9);
  EXPECT_EQ(trend.forecast.state, ForecastState::notWithinAYear);
}

}  // namespace
