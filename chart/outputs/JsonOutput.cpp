/*
 * Writes computed figures as one JSON text, in a single pass over a JsonText that the helpers
 * append to in turn. FormatJson takes one of two paths: a history read alone gives only the
 * source, the history and a trend per kind, while other input also gives the window and hands each
 * kind to WriteKind, which calls the helpers for its parts. The order of the calls is the order of
 * the keys. A Key needs exactly one value after it and a Begin its End, since JsonText checks
 * neither. An absent figure mostly becomes null under its usual key.
 */
#include "JsonOutput.h"

#include "JsonText.h"
#include "TimeFormat.h"
#include "TrendText.h"

namespace {

// The same day.start gives the readable date and the number of seconds, so the two cannot
// disagree. The refused count is optional, and Member turns an empty one into null.
void WriteDay(JsonText& out, const DayFigures& day) {
  out.BeginObject();
  out.Member("date", Date(day.start));
  out.Member("start", day.start);
  out.Member("sessions", day.sessions);
  out.Key("peak");
  out.BeginObject();
  out.Member("sessions", day.peak);
  out.Member("first_at", day.peakFirstAt);
  out.EndObject();
  out.Key("busy_hour");
  out.BeginObject();
  out.Member("start", day.busyStart);
  out.Member("end", day.busyEnd);
  out.Member("traffic", day.busyTraffic);
  out.Member("carried_traffic", day.carriedTraffic);
  out.Member("arrivals", day.busyArrivals);
  out.EndObject();
  out.Member("refused", day.refused);
  out.EndObject();
}

void WriteRefusals(JsonText& out, const Refusals& r) {
  out.BeginObject();
  out.Member("sessions", r.sessions);
  out.Member("busy_hour", r.busyHour);
  out.Member("refused_share", r.refusedShare);
  out.Key("in_progress_at_refusal");
  // The refusals can be known without these four numbers, so this part has its own null inside an
  // object that is otherwise filled.
  if (r.inProgressAtRefusal) {
    const InProgressAtRefusal& p = *r.inProgressAtRefusal;
    out.BeginObject();
    out.Member("min", p.min);
    out.Member("median", p.median);
    out.Member("p90", p.p90);
    out.Member("max", p.max);
    out.EndObject();
  } else {
    out.Null();
  }
  out.Member("limit_seen", r.limitSeen);
  out.Member("holding_seconds", r.holdingSeconds);
  out.Member("offered_traffic", r.offeredTraffic);
  out.EndObject();
}

// The figures that only a log gives: null for a CSV directory.
void WriteLogFigures(JsonText& out, const KindFigures& kind) {
  // An empty list and a missing one differ in the output: [] when the list is there but has no
  // entries, null when there is no list at all.
  out.Key("ended_by");
  if (kind.endedBy) {
    out.BeginArray();
    for (const EndedBy& e : *kind.endedBy) {
      out.BeginObject();
      out.Member("text", e.text);
      out.Member("sessions", e.sessions);
      out.EndObject();
    }
    out.EndArray();
  } else {
    out.Null();
  }
  out.Key("refusals");
  if (kind.refusals) {
    WriteRefusals(out, *kind.refusals);
  } else {
    out.Null();
  }
}

// Call this only for a measured kind. A key added here must also go into the list of nulls in
// WriteKind, or an unmeasured kind would lack it.
void WriteMeasured(JsonText& out, const KindFigures& kind) {
  out.Member("mean_in_progress", kind.meanInProgress);
  out.Key("peak");
  out.BeginObject();
  out.Member("sessions", kind.peak);
  out.Member("first_at", kind.peakFirstAt);
  out.Member("seconds", kind.peakSeconds);
  out.EndObject();
  out.Key("percentiles");
  out.BeginObject();
  out.Member("p50", kind.p50);
  out.Member("p95", kind.p95);
  out.Member("p99", kind.p99);
  out.EndObject();
  out.Key("busy_hour");
  out.BeginObject();
  out.Member("start", kind.busyStart);
  out.Member("end", kind.busyEnd);
  out.Member("traffic", kind.busyTraffic);
  out.Member("carried_traffic", kind.busyCarriedTraffic);
  out.Member("arrivals", kind.busyArrivals);
  out.Member("recommended_max_users", kind.recommended);
  // Whatever is not peak goes out as traffic, so a further enumerator would need its own name
  // here. The verdict's state below is chosen between two words in the same way.
  out.Member("recommended_by", kind.recommendedBy == RecommendedBy::peak ? "peak" : "traffic");
  out.EndObject();
  out.Member("recommendation_basis", BasisName(kind.recommendationBasis));
  out.Key("verdict");
  if (kind.verdict) {
    const Verdict& v = *kind.verdict;
    out.BeginObject();
    out.Member("limit", v.limit);
    out.Member("basis", BasisName(v.basis));
    out.Member("state", v.state == VerdictState::enough ? "enough" : "raise");
    out.Member("text", v.text);
    out.EndObject();
  } else {
    out.Null();
  }
  out.Key("erlang_b");
  out.BeginArray();
  for (const Blocking& b : kind.erlangB) {
    out.BeginObject();
    out.Member("max_users", b.maxUsers);
    out.Member("blocking", b.blocking);
    out.Member("basis", BasisName(b.basis));
    out.EndObject();
  }
  out.EndArray();
  out.Key("what_if");
  out.BeginArray();
  // The entries have the same type as those of erlang_b, but their basis is not written.
  for (const Blocking& b : kind.whatIf) {
    out.BeginObject();
    out.Member("max_users", b.maxUsers);
    out.Member("blocking", b.blocking);
    out.EndObject();
  }
  out.EndArray();
  out.Key("hour_of_day");
  out.BeginArray();
  // An hour without a mean is written as null and not skipped, so the elements after it keep their
  // positions in the array.
  for (const std::optional<double>& mean : kind.hourOfDay) out.Value(mean);
  out.EndArray();
  out.Key("days");
  out.BeginArray();
  for (const DayFigures& day : kind.days) WriteDay(out, day);
  out.EndArray();
  out.Key("high_load");
  if (kind.highLoad) {
    out.BeginObject();
    out.Member("days", kind.highLoad->days);
    out.Member("traffic", kind.highLoad->traffic);
    out.Member("carried_traffic", kind.highLoad->carriedTraffic);
    out.Member("recommended_max_users", kind.highLoad->recommended);
    out.EndObject();
  } else {
    out.Null();
  }
  out.Key("time_consistent_busy_hour");
  if (kind.clockBusyHour) {
    const ClockBusyHour& c = *kind.clockBusyHour;
    out.BeginObject();
    // Both members come from the one offset: clock is the form to read, offset the seconds to
    // compute with.
    out.Member("clock", ClockTime(c.offset, true));
    out.Member("offset", c.offset);
    out.Member("whole_days", c.wholeDays);
    out.Member("traffic", c.traffic);
    out.Member("carried_traffic", c.carriedTraffic);
    out.EndObject();
  } else {
    out.Null();
  }
}

// The flag picks the key names and the way a start is named: true gives week and previous_week
// with ISO week names, false gives month and previous_month with month names. It has to fit the
// change passed in, as nothing in the change itself tells the two apart here.
void WriteChange(JsonText& out, const PeriodChange& c, bool weeks) {
  auto name = [weeks](uint64_t start) { return weeks ? IsoWeekName(start) : MonthName(start); };
  out.BeginObject();
  out.Member(weeks ? "week" : "month", name(c.start));
  out.Member("start", c.start);
  out.Member("high_load", c.highLoad);
  out.Member(weeks ? "previous_week" : "previous_month", name(c.previousStart));
  out.Member("previous_start", c.previousStart);
  out.Member("previous_high_load", c.previousHighLoad);
  out.Member("previous_days", c.previousDays);
  out.Member("change_percent", c.percent);
  out.EndObject();
}

// One kind's trend: null when the history holds no day of the kind.
void WriteTrend(JsonText& out, const std::optional<Trend>& trend) {
  // The caller has already written the key, so a value must follow even when there is no trend.
  if (!trend) {
    out.Null();
    return;
  }
  out.BeginObject();
  out.Key("weeks");
  out.BeginArray();
  for (const WeekLoad& w : trend->weeks) {
    out.BeginObject();
    out.Member("week", IsoWeekName(w.monday));
    out.Member("start", w.monday);
    out.Member("days", w.days);
    out.Member("busiest_days", w.busiest);
    out.Member("high_load", w.highLoad);
    out.Key("fitted_high_load");
    // FittedLoad is asked only when there is a growth; without one, each week still carries the
    // key, with null.
    if (trend->growth) {
      out.Real(trend->FittedLoad(w.monday));
    } else {
      out.Null();
    }
    out.EndObject();
  }
  out.EndArray();
  out.Key("last_week");
  if (trend->lastWeek) {
    WriteChange(out, *trend->lastWeek, true);
  } else {
    out.Null();
  }
  out.Key("last_month");
  if (trend->lastMonth) {
    WriteChange(out, *trend->lastMonth, false);
  } else {
    out.Null();
  }
  out.Key("growth");
  if (trend->growth) {
    const Growth& g = *trend->growth;
    out.BeginObject();
    out.Member("per_week", g.perWeek);
    out.Member("low", g.low);
    out.Member("high", g.high);
    // A constant of this writer, not read from Growth: if the way low and high are made changes,
    // this number has to be changed by hand.
    out.Member("confidence", 0.9);
    out.Member("weeks", g.weeks);
    out.Member("slope", g.slope);
    out.Member("standard_error", g.standardError);
    out.EndObject();
  } else {
    out.Null();
  }
  const Forecast& f = trend->forecast;
  const bool reached = f.state == ForecastState::reached;
  // Keeps the keys of the forecast the same in every state, with null unless the limit is reached.
  // The argument is evaluated before the call, so IsoWeekName and Date run on f.monday even when
  // the result is then dropped.
  auto whenReached = [&](std::string_view name, auto value) {
    out.Key(name);
    if (reached) {
      out.Value(value);
    } else {
      out.Null();
    }
  };
  out.Key("forecast");
  out.BeginObject();
  out.Member("state", ForecastStateName(f.state));
  out.Member("limit", f.limit);
  out.Key("limit_basis");
  // limitSeen is consulted only when there is a limit, so a forecast without one does not claim
  // that its limit was given.
  if (f.limit) {
    out.String(f.limitSeen ? "seen" : "given");
  } else {
    out.Null();
  }
  whenReached("week", IsoWeekName(f.monday));
  whenReached("date", Date(f.monday));
  whenReached("weeks_ahead", f.weeksAhead);
  whenReached("fitted_high_load", f.fittedLoad);
  whenReached("max_users", f.maxUsers);
  out.Member("text", ForecastSentence(*trend));
  out.EndObject();
  out.EndObject();
}

void WriteHistory(JsonText& out, const HistoryTrend& trend) {
  out.Key("history");
  out.BeginObject();
  out.Member("file", trend.file);
  out.Member("weeks", trend.weeks);
  out.EndObject();
}

// A null trend pointer leaves the trend key out altogether. With a history but no trend for this
// kind, the key is there and holds null.
void WriteKind(JsonText& out, const KindFigures& kind, const HistoryTrend* trend) {
  out.BeginObject();
  out.Member("kind", Kinds[kind.kind].name);
  out.Member("file", Kinds[kind.kind].file);
  out.Member("sessions", kind.sessions);
  out.Member("excluded_long_sessions", kind.excludedLongSessions);
  out.Member("limit", kind.limit);
  if (kind.measured) {
    WriteMeasured(out, kind);
  } else {
    // The same twelve keys as WriteMeasured writes, in the same order, so a reader finds one set
    // of members whether or not the kind was measured.
    for (const char* member : {"mean_in_progress", "peak", "percentiles", "busy_hour",
                               "recommendation_basis", "verdict",
                               "erlang_b", "what_if", "hour_of_day", "days", "high_load",
                               "time_consistent_busy_hour"}) {
      out.Member(member, nullptr);
    }
  }
  WriteLogFigures(out, kind);
  if (trend != nullptr) {
    out.Key("trend");
    WriteTrend(out, trend->kinds[kind.kind]);
  }
  out.EndObject();
}

}  // namespace

std::string FormatJson(const ChartFigures& figures) {
  JsonText out;
  out.BeginObject();
  // This form ends with its own Finish and return, and has neither the longest sessions nor a
  // window. A kind holds just its name and its trend here.
  if (figures.trend && figures.trend->alone) {
    // No log was read: the trend alone.
    out.Key("source");
    out.BeginObject();
    out.Member("mode", "history");
    out.Key("files");
    out.BeginArray();
    out.EndArray();
    out.EndObject();
    WriteHistory(out, *figures.trend);
    out.Key("kinds");
    out.BeginArray();
    for (int k = 0; k < KindCount; ++k) {
      out.BeginObject();
      out.Member("kind", Kinds[k].name);
      out.Key("trend");
      WriteTrend(out, figures.trend->kinds[k]);
      out.EndObject();
    }
    out.EndArray();
    out.EndObject();
    return out.Finish();
  }
  out.Key("longest_session_seconds");
  out.BeginObject();
  for (int k = 0; k < KindCount; ++k) out.Member(Kinds[k].name, figures.longestSession[k]);
  out.EndObject();
  out.Key("source");
  out.BeginObject();
  out.Member("mode", figures.fromLogs ? "logs" : "csv");
  out.Key("files");
  out.BeginArray();
  for (const std::string& file : figures.files) out.String(file);
  out.EndArray();
  out.Key("gaps");
  // No list of gaps gives null; a list that is there but empty gives [].
  if (figures.gaps) {
    out.BeginArray();
    for (const LogGap& gap : *figures.gaps) {
      out.BeginObject();
      out.Member("from", Date(gap.from));
      out.Member("to", Date(gap.to));
      out.EndObject();
    }
    out.EndArray();
  } else {
    out.Null();
  }
  out.EndObject();
  out.Key("window");
  out.BeginObject();
  // Both branches close the window object themselves, before busy_period_seconds, so that this
  // member stands beside window and not inside it.
  if (figures.haveWindow) {
    out.Member("start", figures.window.start);
    out.Member("end", figures.window.end);
    out.Member("seconds", figures.window.seconds());
    out.EndObject();
    out.Member("busy_period_seconds", figures.busyPeriod);
  } else {
    out.Member("start", nullptr);
    out.Member("end", nullptr);
    out.Member("seconds", nullptr);
    out.EndObject();
    out.Member("busy_period_seconds", nullptr);
  }
  if (figures.trend) WriteHistory(out, *figures.trend);
  out.Key("kinds");
  out.BeginArray();
  // WriteKind gets a pointer into figures, which it uses only during the call, or null when there
  // is no history.
  for (const KindFigures& kind : figures.kinds) WriteKind(out, kind, figures.trend ? &*figures.trend : nullptr);
  out.EndArray();
  out.EndObject();
  return out.Finish();
}
