// Trend: what the days a history keeps say about the demand over weeks. Per
// kind: the weekly high load of the last N ISO weeks, the last whole week
// and month against the ones before, the growth per week fitted to the
// weekly high load, and the week in which the Max Users that load needs
// passes the limit. Plain arithmetic on days already stored: the database
// lives with the chart's outputs, not here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Kinds.h"

// Weeks the trend covers unless asked otherwise.
inline constexpr uint64_t kDefaultTrendWeeks = 12;

// The forecast looks this many weeks past the last week, and no further.
inline constexpr uint64_t kForecastWeeks = 52;

// A trend needs this many weeks with days before it fits a growth.
inline constexpr uint64_t kFewestTrendWeeks = 4;

// One stored day of one kind, as the trend needs it.
struct TrendDay {
  uint64_t start = 0;       // midnight D on the log's clock
  double demand = 0;        // the busy hour's demand, Erlangs
  std::optional<uint64_t> limitGiven;
  std::optional<uint64_t> limitSeen;
};

// An ISO week (Monday to Sunday) with at least one stored day.
struct WeekLoad {
  uint64_t monday = 0;    // midnight of its Monday
  uint64_t days = 0;      // days stored, 1 to 7
  uint64_t busiest = 0;   // of them, the days averaged (at most 5)
  double highLoad = 0;    // mean busy-hour demand of those days
};

// A whole period (all its days stored) against the one just before it.
struct PeriodChange {
  uint64_t start = 0, previousStart = 0;  // midnight of each period's first day
  uint64_t previousDays = 0;              // days stored of the period before
  uint64_t previousLength = 0;            // its days: 7, or those of its month
  double highLoad = 0, previousHighLoad = 0;
  double percent = 0;                     // 100 (this / previous - 1)
};

// The least-squares line through ln(weekly high load) over the week number.
struct Growth {
  double perWeek = 0;          // e^b - 1
  double low = 0, high = 0;    // e^(b -/+ t SE) - 1: the 90% interval
  double slope = 0;            // b, per week
  double intercept = 0;        // a: ln high load at week number 0
  double standardError = 0;    // SE of b
  double t = 0;                // t(0.95, n - 2)
  uint64_t weeks = 0;          // n
};

enum class ForecastState {
  tooFewWeeks,      // fewer than kFewestTrendWeeks weeks: no fit
  noGrowth,         // the interval holds 0
  noLimit,          // no limit given or seen to forecast against
  reached,          // the Max Users of the fitted load exceeds the limit
  notWithinAYear,   // not within kForecastWeeks weeks at this growth
};

struct Forecast {
  ForecastState state = ForecastState::tooFewWeeks;
  std::optional<uint64_t> limit;
  bool limitSeen = false;     // the limit is the one seen in a log, not one given
  uint64_t monday = 0;        // reached: the week's Monday
  uint64_t weeksAhead = 0;    // reached: weeks after the last week (0: already)
  double fittedLoad = 0;      // reached: the fitted high load of that week
  uint64_t maxUsers = 0;      // reached: the Max Users it needs
};

struct Trend {
  uint64_t weeksAsked = kDefaultTrendWeeks;
  std::vector<WeekLoad> weeks;             // oldest first, within the weeks asked
  uint64_t weeksWithDemand = 0;            // of them, those the growth can be fitted to
  std::optional<PeriodChange> lastWeek;    // the last whole week against the week before
  std::optional<PeriodChange> lastMonth;   // the last whole month against the one before
  std::optional<Growth> growth;            // with kFewestTrendWeeks weeks or more
  Forecast forecast;

  // The fitted high load of the week beginning `monday` (growth only).
  double FittedLoad(uint64_t monday) const;
};

// The first Monday of the log's clock, 1970-01-05: days before it (a clock
// that lost its time) have no week of their own and are left out.
inline constexpr uint64_t kFirstMonday = 4 * 86400;

// The trend of every kind, from a history file.
struct HistoryTrend {
  std::string file;        // the history, as given
  uint64_t weeks = kDefaultTrendWeeks;
  bool alone = false;      // no log was read: the outputs show the trend alone
  std::array<std::optional<Trend>, KindCount> kinds;  // none: no day of the kind stored
};

// Midnight of the Monday of the ISO week that holds `seconds` >= kFirstMonday.
uint64_t MondayOf(uint64_t seconds);

// The ISO week of `monday` as "2026-W45".
std::string IsoWeekName(uint64_t monday);

// The trend of one kind's days (any order, one per day). The weeks asked
// end with the week of `newestDay`, the newest day the history holds of
// any kind, or with that of the newest of `days` when it is earlier: a
// kind no longer logged has no weeks among the last ones. `givenLimit` is
// the limit of this run's command line: it comes first, then the limit
// given on the newest day that stored one, then the newest limit seen.
Trend TrendOf(std::vector<TrendDay> days, uint64_t weeks, std::optional<uint64_t> givenLimit,
              uint64_t newestDay = 0);

// The quantile p of Student's t with `df` degrees of freedom (p > 0.5).
double StudentTQuantile(double p, uint64_t df);
