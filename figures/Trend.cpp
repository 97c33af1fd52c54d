#include "Trend.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "Days.h"
#include "ErlangB.h"

namespace {

constexpr uint64_t kSecondsPerWeek = 7 * kSecondsPerDay;
constexpr size_t kBusiestDays = 5;  // as the high load of a period of logs

// 1970-01-01 was a Thursday: day d is a Monday when (d + 3) % 7 == 0. The
// week number counts Mondays from 1969-12-29, so that every day of the
// log's clock has one.
constexpr uint64_t kFirstMondayOffset = 3 * kSecondsPerDay;

int64_t WeekNumber(uint64_t monday) {
  return static_cast<int64_t>((monday + kFirstMondayOffset) / kSecondsPerWeek);
}

uint64_t MondayOfWeekNumber(int64_t week) {
  return static_cast<uint64_t>(week) * kSecondsPerWeek - kFirstMondayOffset;
}

// The mean of the `kBusiestDays` largest demands (fewer when fewer).
std::pair<uint64_t, double> HighLoadOfDays(std::vector<double> demands) {
  std::sort(demands.begin(), demands.end(), std::greater<>());
  const size_t n = std::min(demands.size(), kBusiestDays);
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += demands[i];
  return {n, n == 0 ? 0.0 : sum / static_cast<double>(n)};
}

std::chrono::year_month_day CivilDay(uint64_t seconds) {
  using namespace std::chrono;
  return year_month_day{sys_days{days{static_cast<int64_t>(seconds / kSecondsPerDay)}}};
}

uint64_t MidnightOf(std::chrono::year_month_day date) {
  using namespace std::chrono;
  return static_cast<uint64_t>(sys_days{date}.time_since_epoch().count()) * kSecondsPerDay;
}

// The last period (week or month) whose days are all stored against the
// period just before it, whatever part of that one is stored: a high load
// is the mean of the busiest days, which a few days missing hardly move.
// `periodOf` gives a day's period start, `lengthOf` a period's number of
// days.
template <typename PeriodOf, typename LengthOf>
std::optional<PeriodChange> LastWholeChange(const std::vector<TrendDay>& days, PeriodOf periodOf,
                                            LengthOf lengthOf, uint64_t previousOf(uint64_t)) {
  std::map<uint64_t, std::vector<double>> periods;
  for (const TrendDay& day : days) periods[periodOf(day.start)].push_back(day.demand);
  auto whole = [&](std::map<uint64_t, std::vector<double>>::const_iterator at) {
    return at != periods.end() && at->second.size() == lengthOf(at->first);
  };
  for (auto at = periods.rbegin(); at != periods.rend(); ++at) {
    const auto current = periods.find(at->first);
    if (!whole(current)) continue;
    // The last whole period is the one compared; without a day stored in
    // the one before, there is no change to tell.
    const auto previous = periods.find(previousOf(at->first));
    if (previous == periods.end()) return std::nullopt;
    PeriodChange change;
    change.start = current->first;
    change.previousStart = previous->first;
    change.previousDays = previous->second.size();
    change.previousLength = lengthOf(previous->first);
    change.highLoad = HighLoadOfDays(current->second).second;
    change.previousHighLoad = HighLoadOfDays(previous->second).second;
    if (change.previousHighLoad <= 0) return std::nullopt;
    change.percent = 100.0 * (change.highLoad / change.previousHighLoad - 1.0);
    return change;
  }
  return std::nullopt;
}

uint64_t PreviousWeek(uint64_t monday) { return monday - kSecondsPerWeek; }

uint64_t MonthStart(uint64_t seconds) {
  const std::chrono::year_month_day date = CivilDay(seconds);
  return MidnightOf(date.year() / date.month() / std::chrono::day{1});
}

uint64_t DaysInMonth(uint64_t start) {
  const std::chrono::year_month_day date = CivilDay(start);
  const std::chrono::year_month_day_last last{date.year() / date.month() / std::chrono::last};
  return static_cast<unsigned>(last.day());
}

uint64_t PreviousMonth(uint64_t start) {
  const std::chrono::year_month_day date = CivilDay(start);
  return MidnightOf((date.year() / date.month() / std::chrono::day{1}) - std::chrono::months{1});
}

// The regularised incomplete beta function I_x(a, b), by its continued
// fraction (modified Lentz), taken on the side where it converges fast.
double IncompleteBeta(double x, double a, double b) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  const double front =
      std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log1p(-x));
  if (x > (a + 1) / (a + b + 2)) return 1 - IncompleteBeta(1 - x, b, a);
  constexpr double kTiny = 1e-300;
  double c = 1, d = 1 - (a + b) * x / (a + 1);
  if (std::fabs(d) < kTiny) d = kTiny;
  d = 1 / d;
  double f = d;
  for (int m = 1; m <= 300; ++m) {
    const double m2 = 2.0 * m;
    double num = m * (b - m) * x / ((a + m2 - 1) * (a + m2));
    d = 1 + num * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1 + num / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1 / d;
    f *= d * c;
    num = -(a + m) * (a + b + m) * x / ((a + m2) * (a + m2 + 1));
    d = 1 + num * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1 + num / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1 / d;
    const double step = d * c;
    f *= step;
    if (std::fabs(step - 1) < 1e-15) break;
  }
  return front * f / a;
}

// P(T <= t) for Student's t with `df` degrees of freedom, t >= 0.
double StudentTCdf(double t, double df) {
  return 1 - 0.5 * IncompleteBeta(df / (df + t * t), df / 2, 0.5);
}

Growth FitGrowth(const std::vector<WeekLoad>& weeks) {
  Growth g;
  g.weeks = weeks.size();
  const double n = static_cast<double>(weeks.size());
  double meanX = 0, meanY = 0;
  for (const WeekLoad& w : weeks) {
    meanX += static_cast<double>(WeekNumber(w.monday));
    meanY += std::log(w.highLoad);
  }
  meanX /= n;
  meanY /= n;
  double sxx = 0, sxy = 0;
  for (const WeekLoad& w : weeks) {
    const double dx = static_cast<double>(WeekNumber(w.monday)) - meanX;
    sxx += dx * dx;
    sxy += dx * (std::log(w.highLoad) - meanY);
  }
  g.slope = sxy / sxx;
  g.intercept = meanY - g.slope * meanX;
  double residuals = 0;
  for (const WeekLoad& w : weeks) {
    const double r =
        std::log(w.highLoad) - (g.intercept + g.slope * static_cast<double>(WeekNumber(w.monday)));
    residuals += r * r;
  }
  g.standardError = std::sqrt(residuals / (n - 2) / sxx);
  g.t = StudentTQuantile(0.95, weeks.size() - 2);
  g.perWeek = std::expm1(g.slope);
  g.low = std::expm1(g.slope - g.t * g.standardError);
  g.high = std::expm1(g.slope + g.t * g.standardError);
  return g;
}

// The limit to forecast against: this run's, else the newest given, else
// the newest seen.
void ChooseLimit(const std::vector<TrendDay>& days, std::optional<uint64_t> givenLimit, Forecast& f) {
  if (givenLimit) {
    f.limit = givenLimit;
    f.limitSeen = false;
    return;
  }
  for (auto day = days.rbegin(); day != days.rend(); ++day) {
    if (day->limitGiven) {
      f.limit = day->limitGiven;
      f.limitSeen = false;
      return;
    }
  }
  for (auto day = days.rbegin(); day != days.rend(); ++day) {
    if (day->limitSeen) {
      f.limit = day->limitSeen;
      f.limitSeen = true;
      return;
    }
  }
}

}  // namespace

uint64_t MondayOf(uint64_t seconds) {
  return MondayOfWeekNumber(static_cast<int64_t>((seconds + kFirstMondayOffset) / kSecondsPerWeek));
}

std::string IsoWeekName(uint64_t monday) {
  // The ISO year of a week is the year of its Thursday; its week 1 is the
  // one that holds 4 January.
  const uint64_t thursday = monday + 3 * kSecondsPerDay;
  const std::chrono::year_month_day date = CivilDay(thursday);
  const uint64_t january4 = MidnightOf(date.year() / std::chrono::January / std::chrono::day{4});
  const uint64_t week = (monday - MondayOf(january4)) / kSecondsPerWeek + 1;
  return fmt::format("{:04}-W{:02}", static_cast<int>(date.year()), week);
}

double Trend::FittedLoad(uint64_t monday) const {
  if (!growth) return 0;
  return std::exp(growth->intercept + growth->slope * static_cast<double>(WeekNumber(monday)));
}

double StudentTQuantile(double p, uint64_t df) {
  const double d = static_cast<double>(df);
  double low = 0, high = 1;
  while (StudentTCdf(high, d) < p) high *= 2;
  for (int i = 0; i < 200 && high - low > 1e-12 * high; ++i) {
    const double mid = (low + high) / 2;
    (StudentTCdf(mid, d) < p ? low : high) = mid;
  }
  return (low + high) / 2;
}

Trend TrendOf(std::vector<TrendDay> days, uint64_t weeks, std::optional<uint64_t> givenLimit,
              uint64_t newestDay) {
  Trend trend;
  trend.weeksAsked = weeks;
  std::erase_if(days, [](const TrendDay& day) { return day.start < kFirstMonday; });
  std::sort(days.begin(), days.end(), [](const TrendDay& a, const TrendDay& b) { return a.start < b.start; });
  ChooseLimit(days, givenLimit, trend.forecast);
  if (days.empty() || weeks == 0) return trend;

  const int64_t lastWeek = WeekNumber(MondayOf(std::max(days.back().start, newestDay)));
  const int64_t firstWeek = lastWeek - static_cast<int64_t>(weeks) + 1;
  std::map<int64_t, std::vector<double>> byWeek;
  for (const TrendDay& day : days) {
    const int64_t week = WeekNumber(MondayOf(day.start));
    if (week >= firstWeek) byWeek[week].push_back(day.demand);
  }
  for (const auto& [week, demands] : byWeek) {
    WeekLoad load;
    load.monday = MondayOfWeekNumber(week);
    load.days = demands.size();
    std::tie(load.busiest, load.highLoad) = HighLoadOfDays(demands);
    trend.weeks.push_back(load);
  }
  if (trend.weeks.empty()) return trend;
  trend.lastWeek = LastWholeChange(
      days, [](uint64_t s) { return MondayOf(s); }, [](uint64_t) { return uint64_t{7}; }, PreviousWeek);
  trend.lastMonth = LastWholeChange(days, MonthStart, DaysInMonth, PreviousMonth);

  // A week without demand has no logarithm; it cannot be fitted.
  std::vector<WeekLoad> fitted;
  for (const WeekLoad& w : trend.weeks) {
    if (w.highLoad > 0) fitted.push_back(w);
  }
  trend.weeksWithDemand = fitted.size();
  Forecast& f = trend.forecast;
  if (fitted.size() < kFewestTrendWeeks) {
    f.state = ForecastState::tooFewWeeks;
    return trend;
  }
  trend.growth = FitGrowth(fitted);
  const Growth& g = *trend.growth;
  if (!(g.low > 0 || g.high < 0)) {
    f.state = ForecastState::noGrowth;
    return trend;
  }
  if (!f.limit) {
    f.state = ForecastState::noLimit;
    return trend;
  }
  f.state = ForecastState::notWithinAYear;
  for (uint64_t ahead = 0; ahead <= kForecastWeeks; ++ahead) {
    const uint64_t monday = MondayOfWeekNumber(lastWeek + static_cast<int64_t>(ahead));
    const double load = trend.FittedLoad(monday);
    const uint64_t maxUsers = RecommendedMaxUsers(load);
    if (maxUsers > *f.limit) {
      f.state = ForecastState::reached;
      f.monday = monday;
      f.weeksAhead = ahead;
      f.fittedLoad = load;
      f.maxUsers = maxUsers;
      break;
    }
  }
  return trend;
}
