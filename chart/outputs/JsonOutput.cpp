#include "JsonOutput.h"

#include <nlohmann/json.hpp>

#include "TimeFormat.h"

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
            {"carried_traffic", day.carriedTraffic}}},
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

}  // namespace

std::string FormatJson(const ChartFigures& figures) {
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
  for (const KindFigures& kind : figures.kinds) kinds.push_back(KindObject(kind));
  root["kinds"] = std::move(kinds);
  return root.dump(2) + "\n";
}
