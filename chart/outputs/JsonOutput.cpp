#include "JsonOutput.h"

#include <nlohmann/json.hpp>

#include "TimeFormat.h"
#include "TrendText.h"

namespace {

using Json = nlohmann::ordered_json;

template <typename T>
Json OrNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json DayObject(const DayFigures& day) {
  return {{"date", Date(day.start)},
          {"start", day.start},
          {"sessions", day.sessions},
          {"peak", {{"sessions", day.peak}, {"first_at", day.peakFirstAt}}},
          {"busy_hour",
           {{"start", day.busyStart}, {"end", day.busyEnd}, {"traffic", day.busyTraffic},
            {"carried_traffic", day.carriedTraffic}, {"arrivals", day.busyArrivals}}},
          {"refused", OrNull(day.refused)}};
}

Json RefusalsObject(const Refusals& r) {
  Json object = {{"sessions", r.sessions}, {"busy_hour", r.busyHour},
                 {"refused_share", OrNull(r.refusedShare)}};
  if (r.inProgressAtRefusal) {
    const InProgressAtRefusal& p = *r.inProgressAtRefusal;
    object["in_progress_at_refusal"] = {{"min", p.min}, {"median", p.median}, {"p90", p.p90}, {"max", p.max}};
  } else {
    object["in_progress_at_refusal"] = nullptr;
  }
  object["limit_seen"] = OrNull(r.limitSeen);
  object["holding_seconds"] = OrNull(r.holdingSeconds);
  object["offered_traffic"] = OrNull(r.offeredTraffic);
  return object;
}

// The figures that only a log gives: null for a CSV directory.
void AppendLogFigures(Json& object, const KindFigures& kind) {
  if (kind.endedBy) {
    Json ended = Json::array();
    for (const EndedBy& e : *kind.endedBy) ended.push_back({{"text", e.text}, {"sessions", e.sessions}});
    object["ended_by"] = std::move(ended);
  } else {
    object["ended_by"] = nullptr;
  }
  object["refusals"] = kind.refusals ? RefusalsObject(*kind.refusals) : Json(nullptr);
}

Json KindObject(const KindFigures& kind) {
  Json object;
  object["kind"] = std::string(Kinds[kind.kind].name);
  object["file"] = std::string(Kinds[kind.kind].file);
  object["sessions"] = kind.sessions;
  object["excluded_long_sessions"] = kind.excludedLongSessions;
  object["limit"] = OrNull(kind.limit);
  if (!kind.measured) {
    for (const char* member : {"mean_in_progress", "peak", "percentiles", "busy_hour",
                               "recommendation_basis", "verdict",
                               "erlang_b", "what_if", "hour_of_day", "days", "high_load",
                               "time_consistent_busy_hour"}) {
      object[member] = nullptr;
    }
    AppendLogFigures(object, kind);
    return object;
  }
  object["mean_in_progress"] = kind.meanInProgress;
  object["peak"] = {{"sessions", kind.peak},
                    {"first_at", kind.peakFirstAt},
                    {"seconds", kind.peakSeconds}};
  object["percentiles"] = {{"p50", kind.p50}, {"p95", kind.p95}, {"p99", kind.p99}};
  object["busy_hour"] = {{"start", kind.busyStart},
                         {"end", kind.busyEnd},
                         {"traffic", kind.busyTraffic},
                         {"carried_traffic", kind.busyCarriedTraffic},
                         {"arrivals", kind.busyArrivals},
                         {"recommended_max_users", kind.recommended},
                         {"recommended_by",
                          kind.recommendedBy == RecommendedBy::peak ? "peak" : "traffic"}};
  object["recommendation_basis"] = BasisName(kind.recommendationBasis);
  if (kind.verdict) {
    const Verdict& v = *kind.verdict;
    object["verdict"] = {{"limit", v.limit},
                         {"basis", BasisName(v.basis)},
                         {"state", v.state == VerdictState::enough ? "enough" : "raise"},
                         {"text", v.text}};
  } else {
    object["verdict"] = nullptr;
  }
  Json blocking = Json::array();
  for (const Blocking& b : kind.erlangB) {
    blocking.push_back({{"max_users", b.maxUsers}, {"blocking", b.blocking}, {"basis", BasisName(b.basis)}});
  }
  object["erlang_b"] = std::move(blocking);
  Json whatIf = Json::array();
  for (const Blocking& b : kind.whatIf) whatIf.push_back({{"max_users", b.maxUsers}, {"blocking", b.blocking}});
  object["what_if"] = std::move(whatIf);
  Json hours = Json::array();
  for (const std::optional<double>& mean : kind.hourOfDay) hours.push_back(OrNull(mean));
  object["hour_of_day"] = std::move(hours);
  Json days = Json::array();
  for (const DayFigures& day : kind.days) days.push_back(DayObject(day));
  object["days"] = std::move(days);
  if (kind.highLoad) {
    object["high_load"] = {{"days", kind.highLoad->days},
                           {"traffic", kind.highLoad->traffic},
                           {"carried_traffic", kind.highLoad->carriedTraffic},
                           {"recommended_max_users", kind.highLoad->recommended}};
  } else {
    object["high_load"] = nullptr;
  }
  if (kind.clockBusyHour) {
    const ClockBusyHour& c = *kind.clockBusyHour;
    object["time_consistent_busy_hour"] = {{"clock", ClockTime(c.offset, true)},
                                           {"offset", c.offset},
                                           {"whole_days", c.wholeDays},
                                           {"traffic", c.traffic},
                                           {"carried_traffic", c.carriedTraffic}};
  } else {
    object["time_consistent_busy_hour"] = nullptr;
  }
  AppendLogFigures(object, kind);
  return object;
}

Json ChangeObject(const PeriodChange& c, bool weeks) {
  auto name = [weeks](uint64_t start) { return weeks ? IsoWeekName(start) : MonthName(start); };
  return {{weeks ? "week" : "month", name(c.start)},
          {"start", c.start},
          {"high_load", c.highLoad},
          {weeks ? "previous_week" : "previous_month", name(c.previousStart)},
          {"previous_start", c.previousStart},
          {"previous_high_load", c.previousHighLoad},
          {"previous_days", c.previousDays},
          {"change_percent", c.percent}};
}

// One kind's trend: null when the history holds no day of the kind.
Json TrendObject(const std::optional<Trend>& trend) {
  if (!trend) return nullptr;
  Json weeks = Json::array();
  for (const WeekLoad& w : trend->weeks) {
    weeks.push_back({{"week", IsoWeekName(w.monday)},
                     {"start", w.monday},
                     {"days", w.days},
                     {"busiest_days", w.busiest},
                     {"high_load", w.highLoad},
                     {"fitted_high_load", trend->growth ? Json(trend->FittedLoad(w.monday)) : Json(nullptr)}});
  }
  Json object;
  object["weeks"] = std::move(weeks);
  object["last_week"] = trend->lastWeek ? ChangeObject(*trend->lastWeek, true) : Json(nullptr);
  object["last_month"] = trend->lastMonth ? ChangeObject(*trend->lastMonth, false) : Json(nullptr);
  if (trend->growth) {
    const Growth& g = *trend->growth;
    object["growth"] = {{"per_week", g.perWeek},
                        {"low", g.low},
                        {"high", g.high},
                        {"confidence", 0.9},
                        {"weeks", g.weeks},
                        {"slope", g.slope},
                        {"standard_error", g.standardError}};
  } else {
    object["growth"] = nullptr;
  }
  const Forecast& f = trend->forecast;
  const bool reached = f.state == ForecastState::reached;
  object["forecast"] = {{"state", ForecastStateName(f.state)},
                        {"limit", OrNull(f.limit)},
                        {"limit_basis", f.limit ? Json(f.limitSeen ? "seen" : "given") : Json(nullptr)},
                        {"week", reached ? Json(IsoWeekName(f.monday)) : Json(nullptr)},
                        {"date", reached ? Json(Date(f.monday)) : Json(nullptr)},
                        {"weeks_ahead", reached ? Json(f.weeksAhead) : Json(nullptr)},
                        {"fitted_high_load", reached ? Json(f.fittedLoad) : Json(nullptr)},
                        {"max_users", reached ? Json(f.maxUsers) : Json(nullptr)},
                        {"text", ForecastSentence(*trend)}};
  return object;
}

// The text of a JSON value. A file's name is bytes, not always UTF-8 (a
// log named in Latin-1): a byte that begins no UTF-8 character is written
// as U+FFFD, where the library would throw.
std::string Dump(const Json& root) { return root.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"; }

Json HistoryObject(const HistoryTrend& trend) {
  return {{"file", trend.file}, {"weeks", trend.weeks}};
}

}  // namespace

std::string FormatJson(const ChartFigures& figures) {
  if (figures.trend && figures.trend->alone) {
    // No log was read: the trend alone.
    Json root;
    root["source"] = {{"mode", "history"}, {"files", Json::array()}};
    root["history"] = HistoryObject(*figures.trend);
    Json kinds = Json::array();
    for (int k = 0; k < KindCount; ++k) {
      kinds.push_back({{"kind", std::string(Kinds[k].name)}, {"trend", TrendObject(figures.trend->kinds[k])}});
    }
    root["kinds"] = std::move(kinds);
    return Dump(root);
  }
  Json root;
  Json longest;
  for (int k = 0; k < KindCount; ++k) longest[std::string(Kinds[k].name)] = figures.longestSession[k];
  root["longest_session_seconds"] = std::move(longest);
  root["source"] = {{"mode", figures.fromLogs ? "logs" : "csv"}, {"files", figures.files}};
  if (figures.gaps) {
    Json gaps = Json::array();
    for (const LogGap& gap : *figures.gaps) gaps.push_back({{"from", Date(gap.from)}, {"to", Date(gap.to)}});
    root["source"]["gaps"] = std::move(gaps);
  } else {
    root["source"]["gaps"] = nullptr;
  }
  if (figures.haveWindow) {
    root["window"] = {{"start", figures.window.start},
                      {"end", figures.window.end},
                      {"seconds", figures.window.seconds()}};
    root["busy_period_seconds"] = figures.busyPeriod;
  } else {
    root["window"] = {{"start", nullptr}, {"end", nullptr}, {"seconds", nullptr}};
    root["busy_period_seconds"] = nullptr;
  }
  Json kinds = Json::array();
  for (const KindFigures& kind : figures.kinds) {
    kinds.push_back(KindObject(kind));
    if (figures.trend) kinds.back()["trend"] = TrendObject(figures.trend->kinds[kind.kind]);
  }
  if (figures.trend) root["history"] = HistoryObject(*figures.trend);
  root["kinds"] = std::move(kinds);
  return Dump(root);
}
