/*
 * Turns the chart's figures into one string in the Prometheus text format, appended family after
 * family. A getter or a loop picks a figure, Value settles its type, KindLabel names its kind, and
 * Family appends the line. Family writes its head at its own first sample and knows nothing of the
 * others that append to the same string, so the samples of one family must all be written before
 * the first of the next. An absent figure leaves out its sample rather than writing 0, and readers
 * of the output can tell the two apart.
 */
#include "MetricsOutput.h"

#include <optional>

#include "MetricFamily.h"
#include "TextPieces.h"

namespace {

using Family = MetricFamily;

// The label comes without braces, which Sample adds, so callers can append further labels after a
// comma. The index is not checked: it must be one that Kinds has, as those from 0 to KindCount - 1
// in the loops below.
std::string KindLabel(int kind) { return Joined("kind=\"", Kinds[kind].name, '"'); }
std::string KindLabel(const KindFigures& kind) { return KindLabel(kind.kind); }

// Every sample's value is a count or a double, as its family states.
uint64_t Value(uint64_t value) { return value; }
// With just these two overloads an int or a bool does not compile, since it converts equally well
// to either. That is why the flags below are built as uint64_t{...}. Sample then chooses the
// shortest real form by the exact type double.
double Value(double value) { return value; }

// One family with a sample per measured kind that has the figure: `get`
// returns the value, or an empty optional when the kind has none.
template <typename Get>
void PerKind(std::string& out, const ChartFigures& figures, std::string_view name,
             std::string_view help, Get get) {
  // Constructing the family writes nothing yet; the head waits for the first sample. Family keeps
  // name and help as views, so the text behind them must outlive it, as the literals passed in
  // this code do.
  Family family(out, name, help);
  for (const KindFigures& kind : figures.kinds) {
    if (!kind.measured) continue;
    // The condition tests whether the optional holds a value, not the value itself: a figure of 0
    // is still written, and only an empty optional skips the kind.
    if (const auto value = get(kind)) family.Sample(KindLabel(kind), Value(*value));
  }
}

// A figure every measured kind has.
template <typename Get>
void EveryKind(std::string& out, const ChartFigures& figures, std::string_view name,
               std::string_view help, Get get) {
  // Wrapping the result in an optional makes PerKind's test for a value succeed, so only an
  // unmeasured kind is left out.
  PerKind(out, figures, name, help, [&](const KindFigures& k) { return std::optional(get(k)); });
}

// Writes two families over the same rows. Both carry the labels kind and basis, so a reader can
// match a blocking ratio to the Max Users it belongs to; a change to the labels of one has to be
// made in the other.
void Blockings(std::string& out, const ChartFigures& figures) {
  Family users(out, "maxusers_blocking_max_users",
               "Max Users at which the blocking of the same basis is given.");
  for (const KindFigures& kind : figures.kinds) {
    if (!kind.measured) continue;
    for (const Blocking& b : kind.erlangB) {
      users.Sample(Joined(KindLabel(kind), ",basis=\"", BasisName(b.basis), '"'), Value(b.maxUsers));
    }
  }
  Family blocking(out, "maxusers_busy_hour_blocking_ratio",
                  "Share of clients turned away at the Max Users of the basis (Erlang B), on the traffic "
                  "the recommendation is made on: the high load, or the busy hour without two whole days.");
  // A second pass over the same kinds, because writing both samples in one loop would mix the
  // lines of the two families and leave some under the wrong head.
  for (const KindFigures& kind : figures.kinds) {
    if (!kind.measured) continue;
    for (const Blocking& b : kind.erlangB) {
      blocking.Sample(Joined(KindLabel(kind), ",basis=\"", BasisName(b.basis), '"'), Value(b.blocking));
    }
  }
}

// Both families can be declared together since neither writes before its first sample; the two
// separate loops are what keeps their lines apart. A kind without a verdict appears in neither.
void Verdicts(std::string& out, const ChartFigures& figures) {
  Family limit(out, "maxusers_verdict_limit_max_users",
               "The limit the verdict judges: given on the command line, or seen in the log.");
  Family raise(out, "maxusers_verdict_raise",
               "1 when the limit is below the recommendation and should be raised, else 0.");
  for (const KindFigures& kind : figures.kinds) {
    if (!kind.measured || !kind.verdict) continue;
    // The basis is a label of the limit only. The raise family below carries the kind alone, so
    // its series stays the same when the basis of a verdict changes.
    const std::string labels = Joined(KindLabel(kind), ",basis=\"", BasisName(kind.verdict->basis), '"');
    limit.Sample(labels, Value(kind.verdict->limit));
  }
  for (const KindFigures& kind : figures.kinds) {
    if (!kind.measured || !kind.verdict) continue;
    // The braces turn the comparison into 1 or 0 of the type Value takes. Any state other than
    // raise gives 0.
    raise.Sample(KindLabel(kind), Value(uint64_t{kind.verdict->state == VerdictState::raise}));
  }
}

// Of the last listed day, the one a daily alert looks at.
template <typename Get>
void LastDay(std::string& out, const ChartFigures& figures, std::string_view name,
             std::string_view help, Get get) {
  // The test for an empty list must come before back(), which has no meaning without an element.
  // The last element is taken as the last day, so the days must be listed oldest first.
  PerKind(out, figures, name, help, [&](const KindFigures& k) {
    return k.days.empty() ? std::nullopt : std::optional(get(k.days.back()));
  });
}

// The high load and the clock busy hour are optional independently of each other: a kind may have
// samples in the families of one and none in those of the other. Each getter tests its own
// optional before reading through it.
void Days(std::string& out, const ChartFigures& figures) {
  PerKind(out, figures, "maxusers_high_load_traffic_erlangs",
          "Mean busy-hour demand of the busiest whole days (at most 5).",
          [](const KindFigures& k) { return k.highLoad ? std::optional(k.highLoad->traffic) : std::nullopt; });
  PerKind(out, figures, "maxusers_high_load_carried_traffic_erlangs",
          "Mean traffic the log carried over the busy hours of the high load's days.",
          [](const KindFigures& k) {
            return k.highLoad ? std::optional(k.highLoad->carriedTraffic) : std::nullopt;
          });
  PerKind(out, figures, "maxusers_high_load_whole_day_number", "Number of whole days averaged for the high load (at most 5).",
          [](const KindFigures& k) { return k.highLoad ? std::optional(k.highLoad->days) : std::nullopt; });
  PerKind(out, figures, "maxusers_high_load_recommended_max_users",
          "Max Users recommended (the same number as maxusers_recommended_max_users).",
          [](const KindFigures& k) { return k.highLoad ? std::optional(k.highLoad->recommended) : std::nullopt; });
  PerKind(out, figures, "maxusers_time_consistent_busy_hour_offset_seconds",
          "Clock time (seconds after midnight) of the busy hour that is busiest over the whole days.",
          [](const KindFigures& k) { return k.clockBusyHour ? std::optional(k.clockBusyHour->offset) : std::nullopt; });
  PerKind(out, figures, "maxusers_time_consistent_busy_hour_traffic_erlangs",
          "Traffic of the time-consistent busy hour, over the whole days.",
          [](const KindFigures& k) { return k.clockBusyHour ? std::optional(k.clockBusyHour->traffic) : std::nullopt; });
  LastDay(out, figures, "maxusers_last_day_start_timestamp_seconds",
          "Start of the last day of the window (midnight, on the log's clock).",
          [](const DayFigures& d) { return d.start; });
  LastDay(out, figures, "maxusers_last_day_sessions", "Sessions that started on the last day.",
          [](const DayFigures& d) { return d.sessions; });
  LastDay(out, figures, "maxusers_last_day_peak_sessions",
          "Most sessions in progress at once on the last day.",
          [](const DayFigures& d) { return d.peak; });
  LastDay(out, figures, "maxusers_last_day_busy_hour_start_timestamp_seconds",
          "Start of the busy hour of the last day, on the log's clock.",
          [](const DayFigures& d) { return d.busyStart; });
  LastDay(out, figures, "maxusers_last_day_busy_hour_traffic_erlangs",
          "Traffic of the busy hour of the last day.",
          [](const DayFigures& d) { return d.busyTraffic; });
}

// A family of the trend: a sample per kind whose trend has the figure.
template <typename Get>
void PerTrend(std::string& out, const HistoryTrend& trend, std::string_view name, std::string_view help,
              Get get) {
  // Walks the kinds by index instead of through figures.kinds, so it needs nothing but the trend
  // and also works when the trend is all that is written. The same index selects the trend and the
  // label, so both must follow one order of kinds.
  Family family(out, name, help);
  for (int k = 0; k < KindCount; ++k) {
    if (!trend.kinds[k]) continue;
    if (const auto value = get(*trend.kinds[k])) {
      family.Sample(KindLabel(k), Value(*value));
    }
  }
}

void Trends(std::string& out, const HistoryTrend& trend) {
  // The count is wrapped in an optional that is always filled, so a trend without weeks gives 0
  // here, while the family of the last week's high load below has no sample for it.
  PerTrend(out, trend, "maxusers_trend_week_number",
           "Number of ISO weeks of the trend that hold a stored day.",
           [](const Trend& t) { return std::optional<uint64_t>(t.weeks.size()); });
  PerTrend(out, trend, "maxusers_trend_last_week_high_load_erlangs",
           "Weekly high load of the newest week: the mean busy-hour demand of its 5 busiest stored days.",
           [](const Trend& t) { return t.weeks.empty() ? std::nullopt : std::optional(t.weeks.back().highLoad); });
  // The trend holds this change in percent and the family gives a ratio, hence the division: 25 is
  // written as 0.25. The monthly change below is treated the same way.
  PerTrend(out, trend, "maxusers_trend_last_week_change_ratio",
           "Weekly high load of the last week with 7 stored days over the week before it, minus 1.",
           [](const Trend& t) { return t.lastWeek ? std::optional(t.lastWeek->percent / 100) : std::nullopt; });
  PerTrend(out, trend, "maxusers_trend_last_month_change_ratio",
           "High load of the last whole stored month over the month before it, minus 1.",
           [](const Trend& t) { return t.lastMonth ? std::optional(t.lastMonth->percent / 100) : std::nullopt; });
  // Unlike the weekly and monthly changes, the growth and the two ends of its interval are written
  // as they are stored, without a division by 100. All three come from the same optional, so a
  // kind has all of them or none.
  PerTrend(out, trend, "maxusers_trend_growth_per_week_ratio",
           "Growth of the weekly high load per week, from the least-squares fit of its logarithm.",
           [](const Trend& t) { return t.growth ? std::optional(t.growth->perWeek) : std::nullopt; });
  PerTrend(out, trend, "maxusers_trend_growth_per_week_low_ratio",
           "Lower end of the 90% interval of the growth per week.",
           [](const Trend& t) { return t.growth ? std::optional(t.growth->low) : std::nullopt; });
  PerTrend(out, trend, "maxusers_trend_growth_per_week_high_ratio",
           "Upper end of the 90% interval of the growth per week.",
           [](const Trend& t) { return t.growth ? std::optional(t.growth->high) : std::nullopt; });
  // The limit is handed on as the optional it already is, so a forecast without one gives no
  // sample.
  PerTrend(out, trend, "maxusers_trend_forecast_limit_max_users",
           "The limit the forecast judges: given, else the newest seen in the logs.",
           [](const Trend& t) { return t.forecast.limit; });
  // Has three outcomes: 1, 0, or no sample for the states not named in the switch. A new
  // ForecastState falls to the default and drops the sample until it gets a case of its own. The
  // return type is spelled out because the branches return both numbers and nullopt.
  PerTrend(out, trend, "maxusers_trend_limit_reached_within_year",
           "1 when the Max Users of the fitted high load passes the limit within a year, else 0.",
           [](const Trend& t) -> std::optional<uint64_t> {
             switch (t.forecast.state) {
               case ForecastState::reached: return 1;
               case ForecastState::noGrowth:
               case ForecastState::notWithinAYear: return 0;
               default: return std::nullopt;
             }
           });
  // The state is tested because 0 is a real answer here, meaning already passed. When the state is
  // reached and weeksAhead is 0, the optional holds 0 and the sample is written; in another state
  // there is none.
  PerTrend(out, trend, "maxusers_trend_until_limit_week_number",
           "Weeks from the newest week to the first in which the Max Users of the fitted high load passes "
           "the limit (0: already); only when that is within a year.",
           [](const Trend& t) {
             return t.forecast.state == ForecastState::reached ? std::optional(t.forecast.weeksAhead) : std::nullopt;
           });
  PerTrend(out, trend, "maxusers_trend_limit_reached_week_start_timestamp_seconds",
           "Monday of the week in which the limit is reached, on the log's clock.",
           [](const Trend& t) {
             return t.forecast.state == ForecastState::reached ? std::optional(t.forecast.monday) : std::nullopt;
           });
}

}  // namespace

// Builds the whole text in one string. The time of the run comes first and is written whatever
// else is known; the sections after it depend on which figures are there.
std::string FormatMetrics(const ChartFigures& figures) {
  std::string out;
  Family run(out, "maxusers_chart_last_run_timestamp_seconds", "When maxusers-chart wrote this file.");
  run.Sample("", Value(figures.runTime));
  // A trend that stands alone ends the output here. Without the return, the longest-session family
  // and the rest would follow, and the trend's families would be written a second time at the end.
  if (figures.trend && figures.trend->alone) {
    Trends(out, *figures.trend);
    return out;
  }
  Family longest(out, "maxusers_longest_session_seconds",
                 "Pairings of the kind longer than this are not taken for sessions.");
  // Covers all KindCount kinds, measured or not, as the longest session is held per kind index and
  // not in figures.kinds.
  for (int k = 0; k < KindCount; ++k) {
    longest.Sample(KindLabel(k), Value(figures.longestSession[k]));
  }
  // Gaps that are present but empty still give a sample of 0 days, while absent gaps give no
  // family at all.
  if (figures.gaps) {
    uint64_t days = 0;
    // Both ends of a gap count as days without a session line, hence the + 1: from and to on the
    // same midnight make 1 day, and a to that is 172800 seconds later makes 172800 / 86400 + 1 =
    // 3. A to before its from would spoil the sum.
    for (const LogGap& gap : *figures.gaps) days += (gap.to - gap.from) / 86400 + 1;
    Family gaps(out, "maxusers_log_gap_days",
                "Days between the first and the last session line of the logs that hold none (from logs only).");
    gaps.Sample("", Value(days));
  }
  // The window's figures and the length of the busy hour are read only under this flag; without it
  // their four families are left out together.
  if (figures.haveWindow) {
    Family start(out, "maxusers_window_start_timestamp_seconds",
                 "Start of the window of the figures, on the log's clock.");
    start.Sample("", Value(figures.window.start));
    Family end(out, "maxusers_window_end_timestamp_seconds",
               "End of the window: the newest session end, on the log's clock.");
    end.Sample("", Value(figures.window.end));
    Family length(out, "maxusers_window_duration_seconds", "Length of the window of the figures.");
    length.Sample("", Value(figures.window.seconds()));
    Family busy(out, "maxusers_busy_period_duration_seconds",
                "Length of the busy hour used for the busy-hour figures.");
    busy.Sample("", Value(figures.busyPeriod));
  }
  {
    Family sessions(out, "maxusers_sessions", "Sessions of the kind, in the logs or its CSV file.");
    // No test of measured here, nor for the excluded sessions below: a kind listed but not
    // measured still shows its counts, though it is missing from the families written through
    // PerKind.
    for (const KindFigures& kind : figures.kinds) sessions.Sample(KindLabel(kind), Value(kind.sessions));
    Family excluded(out, "maxusers_excluded_long_sessions",
                    "Pairings longer than the longest session, left out of every figure.");
    for (const KindFigures& kind : figures.kinds) {
      excluded.Sample(KindLabel(kind), Value(kind.excludedLongSessions));
    }
  }
  // Shortens the calls below by fixing the output and the figures. The getter must return exactly
  // a type that Value accepts, and is called for measured kinds only.
  auto figure = [&](std::string_view name, std::string_view help, auto get) {
    EveryKind(out, figures, name, help, get);
  };
  figure("maxusers_mean_sessions_in_progress", "Mean number of sessions in progress over the window.",
         [](const KindFigures& k) { return k.meanInProgress; });
  figure("maxusers_peak_sessions", "Most sessions in progress at once.",
         [](const KindFigures& k) { return k.peak; });
  figure("maxusers_peak_first_timestamp_seconds", "First second at the peak, on the log's clock.",
         [](const KindFigures& k) { return k.peakFirstAt; });
  figure("maxusers_peak_duration_seconds", "Seconds of the window at the peak, all runs of them.",
         [](const KindFigures& k) { return k.peakSeconds; });
  figure("maxusers_sessions_in_progress_p50", "Sessions in progress not exceeded for half of the time.",
         [](const KindFigures& k) { return k.p50; });
  figure("maxusers_sessions_in_progress_p95", "Sessions in progress not exceeded for 95% of the time.",
         [](const KindFigures& k) { return k.p95; });
  figure("maxusers_sessions_in_progress_p99", "Sessions in progress not exceeded for 99% of the time.",
         [](const KindFigures& k) { return k.p99; });
  figure("maxusers_busy_hour_start_timestamp_seconds", "Start of the busy hour, on the log's clock.",
         [](const KindFigures& k) { return k.busyStart; });
  figure("maxusers_busy_hour_end_timestamp_seconds", "End of the busy hour, on the log's clock.",
         [](const KindFigures& k) { return k.busyEnd; });
  figure("maxusers_busy_hour_traffic_erlangs",
         "Demand of the busy hour: its session-seconds over its length, refused clients counted for "
         "the mean admitted session.",
         [](const KindFigures& k) { return k.busyTraffic; });
  figure("maxusers_busy_hour_carried_traffic_erlangs",
         "Traffic the log carried over the seconds of the busy hour.",
         [](const KindFigures& k) { return k.busyCarriedTraffic; });
  figure("maxusers_busy_hour_arrivals", "Sessions that started in the busy hour.",
         [](const KindFigures& k) { return k.busyArrivals; });
  figure("maxusers_recommended_max_users",
         "Max Users recommended: from the high load with two whole days or more, else the busy hour; "
         "never below the peak.",
         [](const KindFigures& k) { return k.recommended; });
  figure("maxusers_recommended_from_high_load",
         "1 when the recommendation comes from the high load, 0 when from the busy hour.",
         [](const KindFigures& k) {
           return uint64_t{k.recommendationBasis == RecommendationBasis::highLoad};
         });
  // Reads the same field as maxusers_recommended_max_users, so the two families agree by
  // construction; a change to one getter must be made in both.
  figure("maxusers_busy_hour_recommended_max_users",
         "Max Users recommended (the same number as maxusers_recommended_max_users).",
         [](const KindFigures& k) { return k.recommended; });
  // Only RecommendedBy::peak gives 1; any other value of recommendedBy counts as 0.
  figure("maxusers_recommended_by_peak",
         "1 when the peak, not the busy-hour traffic, decided the recommendation, else 0.",
         [](const KindFigures& k) { return uint64_t{k.recommendedBy == RecommendedBy::peak}; });
  {
    Family limit(out, "maxusers_limit_max_users", "The Max Users limit given for the kind.");
    // The limit is written for a kind even when it was not measured, as it does not come from the
    // measured figures.
    for (const KindFigures& kind : figures.kinds) {
      if (kind.limit) limit.Sample(KindLabel(kind), Value(*kind.limit));
    }
  }
  Blockings(out, figures);
  Verdicts(out, figures);
  Days(out, figures);
  {
    Family refused(out, "maxusers_refused_sessions",
                   "Sessions the log shows ended by the kind's user-limit text (from logs only).");
    for (const KindFigures& kind : figures.kinds) {
      // The test is for the refusals being known, not for their number: a kind with known refusals
      // and 0 sessions gives a sample of 0.
      if (kind.refusals) refused.Sample(KindLabel(kind), Value(kind.refusals->sessions));
    }
  }
  {
    Family holding(out, "maxusers_demand_holding_seconds",
                   "Seconds each refused client counts for in the demand: the mean admitted session (from logs only).");
    for (const KindFigures& kind : figures.kinds) {
      // Two levels may be empty: the refusals as a whole, and the holding time within known
      // refusals. The outer one has to be tested first, since the inner one is read through it.
      // The refused share below follows the same order.
      if (kind.refusals && kind.refusals->holdingSeconds) {
        holding.Sample(KindLabel(kind), Value(*kind.refusals->holdingSeconds));
      }
    }
  }
  {
    Family share(out, "maxusers_busy_hour_refused_ratio",
                 "Refused sessions over the arrivals of the busy hour (from logs only).");
    for (const KindFigures& kind : figures.kinds) {
      if (kind.refusals && kind.refusals->refusedShare) {
        share.Sample(KindLabel(kind), Value(*kind.refusals->refusedShare));
      }
    }
  }
  {
    Family hours(out, "maxusers_hour_of_day_mean_sessions_in_progress",
                 "Mean sessions in progress over the seconds of the window in the clock hour.");
    for (const KindFigures& kind : figures.kinds) {
      if (!kind.measured) continue;
      for (int hour = 0; hour < 24; ++hour) {
        // An hour without a mean is skipped, not written as 0, which would read as an hour with
        // nobody connected. A measured kind therefore has at most 24 samples, fewer when some
        // hours are empty.
        if (!kind.hourOfDay[hour]) continue;
        // The hour is written as a plain number without a leading zero, from 0 to 23: the ninth
        // hour is hour="9", not "09".
        hours.Sample(Joined(KindLabel(kind), ",hour=\"", hour, '"'), Value(*kind.hourOfDay[hour]));
      }
    }
  }
  // Reached only when the trend does not stand alone, so its families appear once, after those of
  // the window.
  if (figures.trend) Trends(out, *figures.trend);
  return out;
}
