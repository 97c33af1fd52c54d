#include "LiveOutput.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <optional>

#include "HtmlPage.h"
#include "MetricFamily.h"
#include "SvgChart.h"
#include "TimeFormat.h"

namespace {

using Family = MetricFamily;
using Type = MetricType;

std::string KindLabel(int k) { return fmt::format("kind=\"{}\"", Kinds[k].name); }

bool HasRefusals(int k) { return RefusalText(SessionTypeOfKind(k)) != NoEndText; }

// One family with a sample per kind that has the figure.
template <typename Get>
void PerKind(std::string& out, const LiveFigures& figures, std::string_view name,
             std::string_view help, Get get, Type type = Type::gauge) {
  Family family(out, name, help, type);
  for (int k = 0; k < KindCount; ++k) {
    if (const auto value = get(figures.kinds[k], k)) family.Sample(KindLabel(k), *value);
  }
}

template <typename Get>
void Today(std::string& out, const LiveFigures& figures, std::string_view name,
           std::string_view help, Get get) {
  PerKind(out, figures, name, help, [&](const LiveKind& kind, int) {
    return kind.today ? std::optional(get(*kind.today)) : std::nullopt;
  });
}

template <typename Get>
void OverDays(std::string& out, const LiveFigures& figures, std::string_view name,
              std::string_view help, Get get) {
  PerKind(out, figures, name, help, [&](const LiveKind& kind, int) {
    return kind.overDays.measured ? get(kind.overDays) : std::nullopt;
  });
}

std::optional<uint64_t> LimitSeen(const KindFigures& kind) {
  return kind.refusals ? kind.refusals->limitSeen : std::nullopt;
}

}  // namespace

std::string FormatLiveMetrics(const LiveFigures& figures) {
  std::string out;
  Family(out, "maxusers_chart_last_run_timestamp_seconds", "When the follower made these figures.")
      .Sample("", figures.runTime);
  {
    Family longest(out, "maxusers_longest_session_seconds",
                   "Pairings of the kind longer than this are not taken for sessions.");
    for (int k = 0; k < KindCount; ++k) longest.Sample(KindLabel(k), figures.unsettled.longestSession[k]);
  }
  if (figures.haveClock) {
    Family(out, "maxusers_log_last_line_timestamp_seconds",
           "The log's clock: the latest time of a session line read.")
        .Sample("", figures.lastLineTime);
  }
  Family(out, "maxusers_log_lag_seconds",
         "Wall seconds since bytes appeared in the log that are not yet read (0: all read).")
      .Sample("", figures.file.lagSeconds);
  Family(out, "maxusers_log_unread_bytes", "Bytes in the log beyond what was read.")
      .Sample("", figures.file.unreadBytes);
  Family(out, "maxusers_log_rotations_total", "Times the followed path named a new file.", Type::counter)
      .Sample("", figures.file.rotations);
  Family(out, "maxusers_log_truncations_total", "Times the followed file fell below what was read.",
         Type::counter)
      .Sample("", figures.file.truncations);
  Family(out, "maxusers_settled_day_number", "Settled days whose figures are kept.").Sample("", figures.settledDays);

  PerKind(out, figures, "maxusers_sessions_in_progress",
          "Sessions started and not yet ended, no older than the longest session.",
          [](const LiveKind& k, int) { return std::optional(k.inProgress); });
  PerKind(out, figures, "maxusers_sessions_total",
          "Sessions paired since the follower started, those of the logs read at its start included.",
          [](const LiveKind& k, int) { return std::optional(k.sessionsTotal); }, Type::counter);
  PerKind(out, figures, "maxusers_refused_sessions_total",
          "Sessions ended by the kind's user-limit text since the follower started.",
          [](const LiveKind& k, int kind) {
            return HasRefusals(kind) ? std::optional(k.refusedTotal) : std::nullopt;
          },
          Type::counter);
  PerKind(out, figures, "maxusers_excluded_long_sessions_total",
          "Pairings longer than the longest session, left out of every figure.",
          [](const LiveKind& k, int) { return std::optional(k.excludedLongTotal); }, Type::counter);

  Today(out, figures, "maxusers_today_start_timestamp_seconds",
        "Start of the newest day that holds a start (midnight, on the log's clock).",
        [](const DayFigures& d) { return d.start; });
  Today(out, figures, "maxusers_today_sessions", "Sessions that started today.",
        [](const DayFigures& d) { return d.sessions; });
  PerKind(out, figures, "maxusers_today_refused_sessions", "Sessions refused today.",
          [](const LiveKind& k, int) { return k.today ? k.today->refused : std::nullopt; });
  PerKind(out, figures, "maxusers_today_refused_ratio", "Today's refused sessions over today's sessions.",
          [](const LiveKind& k, int) -> std::optional<double> {
            if (!k.today || !k.today->refused || k.today->sessions == 0) return std::nullopt;
            return static_cast<double>(*k.today->refused) / static_cast<double>(k.today->sessions);
          });
  Today(out, figures, "maxusers_today_peak_sessions", "Most sessions in progress at once today.",
        [](const DayFigures& d) { return d.peak; });
  Today(out, figures, "maxusers_today_peak_first_timestamp_seconds",
        "First second at today's peak, on the log's clock.", [](const DayFigures& d) { return d.peakFirstAt; });
  Today(out, figures, "maxusers_today_busy_hour_start_timestamp_seconds",
        "Start of today's busy hour so far, on the log's clock.", [](const DayFigures& d) { return d.busyStart; });
  Today(out, figures, "maxusers_today_busy_hour_traffic_erlangs",
        "Demand of today's busy hour so far (the carried traffic where no client was refused).",
        [](const DayFigures& d) { return d.busyTraffic; });
  Today(out, figures, "maxusers_today_busy_hour_carried_traffic_erlangs",
        "Traffic carried in today's busy hour so far.", [](const DayFigures& d) { return d.carriedTraffic; });

  OverDays(out, figures, "maxusers_peak_sessions", "Most sessions in progress at once over the days kept.",
           [](const KindFigures& k) { return std::optional(k.peak); });
  OverDays(out, figures, "maxusers_busy_hour_start_timestamp_seconds",
           "Start of the busiest day's busy hour over the days kept.",
           [](const KindFigures& k) { return std::optional(k.busyStart); });
  OverDays(out, figures, "maxusers_busy_hour_traffic_erlangs",
           "Demand of the busiest day's busy hour over the days kept.",
           [](const KindFigures& k) { return std::optional(k.busyTraffic); });
  OverDays(out, figures, "maxusers_busy_hour_carried_traffic_erlangs",
           "Traffic carried in the busiest day's busy hour over the days kept.",
           [](const KindFigures& k) { return std::optional(k.busyCarriedTraffic); });
  OverDays(out, figures, "maxusers_high_load_traffic_erlangs",
           "Mean busy-hour demand of the busiest whole days kept (at most 5).",
           [](const KindFigures& k) { return k.highLoad ? std::optional(k.highLoad->traffic) : std::nullopt; });
  OverDays(out, figures, "maxusers_high_load_carried_traffic_erlangs",
           "Mean carried traffic of the busy hours of the busiest whole days kept.",
           [](const KindFigures& k) {
             return k.highLoad ? std::optional(k.highLoad->carriedTraffic) : std::nullopt;
           });
  OverDays(out, figures, "maxusers_time_consistent_busy_hour_offset_seconds",
           "Clock time (seconds after midnight, on whole minutes) of the busy hour busiest over the whole days kept.",
           [](const KindFigures& k) { return k.clockBusyHour ? std::optional(k.clockBusyHour->offset) : std::nullopt; });
  OverDays(out, figures, "maxusers_time_consistent_busy_hour_traffic_erlangs",
           "Demand of the time-consistent busy hour over the whole days kept.",
           [](const KindFigures& k) { return k.clockBusyHour ? std::optional(k.clockBusyHour->traffic) : std::nullopt; });
  OverDays(out, figures, "maxusers_time_consistent_busy_hour_carried_traffic_erlangs",
           "Traffic carried in the time-consistent busy hour over the whole days kept.",
           [](const KindFigures& k) {
             return k.clockBusyHour ? std::optional(k.clockBusyHour->carriedTraffic) : std::nullopt;
           });
  OverDays(out, figures, "maxusers_recommended_max_users", "The one Max Users recommended over the days kept.",
           [](const KindFigures& k) { return std::optional(k.recommended); });
  OverDays(out, figures, "maxusers_recommended_from_high_load",
           "1 when the recommendation comes from the high load, 0 when from the busy hour.",
           [](const KindFigures& k) {
             return std::optional(uint64_t{k.recommendationBasis == RecommendationBasis::highLoad});
           });
  OverDays(out, figures, "maxusers_demand_holding_seconds",
           "The mean admitted session, for which each refused client counts in the demand.",
           [](const KindFigures& k) { return k.refusals ? k.refusals->holdingSeconds : std::nullopt; });
  OverDays(out, figures, "maxusers_limit_seen_max_users",
           "The limit seen in the log at the refusals of the days not settled.", LimitSeen);
  OverDays(out, figures, "maxusers_busy_hour_refused_ratio",
           "Refused sessions over the arrivals of the busy hour of the days not settled.",
           [](const KindFigures& k) { return k.refusals ? k.refusals->refusedShare : std::nullopt; });
  OverDays(out, figures, "maxusers_limit_max_users", "The Max Users limit given for the kind.",
           [](const KindFigures& k) { return k.limit; });
  OverDays(out, figures, "maxusers_verdict_raise",
           "1 when the limit judged (given, else seen) is below the recommendation, else 0.",
           [](const KindFigures& k) {
             return k.verdict ? std::optional(uint64_t{k.verdict->state == VerdictState::raise}) : std::nullopt;
           });
  return out;
}

namespace {

nlohmann::ordered_json DayJson(const DayFigures& d) {
  nlohmann::ordered_json day;
  day["sessions"] = d.sessions;
  day["refused"] = d.refused ? nlohmann::ordered_json(*d.refused) : nlohmann::ordered_json();
  day["peak"] = d.peak;
  day["peak_first_at"] = d.peakFirstAt;
  day["busy_hour"] = {{"start", d.busyStart},
                      {"end", d.busyEnd},
                      {"traffic", d.busyTraffic},
                      {"carried_traffic", d.carriedTraffic}};
  return day;
}

template <typename T>
nlohmann::ordered_json OrNull(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
}

}  // namespace

std::string FormatLiveJson(const LiveFigures& figures) {
  nlohmann::ordered_json root;
  root["generated_at"] = figures.runTime;
  root["log"] = {{"files", figures.file.files},
                 {"last_line_time", figures.haveClock ? nlohmann::ordered_json(figures.lastLineTime)
                                                      : nlohmann::ordered_json()},
                 {"lag_seconds", figures.file.lagSeconds},
                 {"unread_bytes", figures.file.unreadBytes},
                 {"rotations", figures.file.rotations},
                 {"truncations", figures.file.truncations}};
  nlohmann::ordered_json longest;
  for (int k = 0; k < KindCount; ++k) longest[std::string(Kinds[k].name)] = figures.unsettled.longestSession[k];
  root["longest_session_seconds"] = longest;
  nlohmann::ordered_json kinds = nlohmann::ordered_json::array();
  for (int k = 0; k < KindCount; ++k) {
    const LiveKind& live = figures.kinds[k];
    nlohmann::ordered_json kind;
    kind["kind"] = std::string(Kinds[k].name);
    kind["in_progress"] = live.inProgress;
    kind["sessions_total"] = live.sessionsTotal;
    kind["refused_total"] = HasRefusals(k) ? nlohmann::ordered_json(live.refusedTotal) : nlohmann::ordered_json();
    kind["excluded_long_total"] = live.excludedLongTotal;
    if (live.today) {
      kind["today"] = DayJson(*live.today);
      kind["today"]["date"] = Date(live.today->start);
    } else {
      kind["today"] = nullptr;
    }
    const KindFigures& over = live.overDays;
    if (over.measured) {
      kind["days_kept"] = {
          {"peak", over.peak},
          {"peak_first_at", over.peakFirstAt},
          {"busy_hour",
           {{"start", over.busyStart},
            {"end", over.busyEnd},
            {"traffic", over.busyTraffic},
            {"carried_traffic", over.busyCarriedTraffic}}},
          {"high_load", over.highLoad ? nlohmann::ordered_json{{"days", over.highLoad->days},
                                                                {"traffic", over.highLoad->traffic},
                                                                {"carried_traffic", over.highLoad->carriedTraffic}}
                                      : nlohmann::ordered_json()},
          {"time_consistent_busy_hour",
           over.clockBusyHour ? nlohmann::ordered_json{{"offset", over.clockBusyHour->offset},
                                                       {"whole_days", over.clockBusyHour->wholeDays},
                                                       {"traffic", over.clockBusyHour->traffic},
                                                       {"carried_traffic", over.clockBusyHour->carriedTraffic}}
                              : nlohmann::ordered_json()},
          {"recommended_max_users", over.recommended},
          {"recommendation_basis", BasisName(over.recommendationBasis)},
          {"holding_seconds", over.refusals ? OrNull(over.refusals->holdingSeconds) : nlohmann::ordered_json()},
          {"limit", OrNull(over.limit)},
          {"limit_seen", OrNull(LimitSeen(over))},
          {"verdict", over.verdict ? nlohmann::ordered_json{{"state", over.verdict->state == VerdictState::raise ? "raise" : "enough"},
                                                            {"limit", over.verdict->limit},
                                                            {"text", over.verdict->text}}
                                   : nlohmann::ordered_json()}};
    } else {
      kind["days_kept"] = nullptr;
    }
    kinds.push_back(kind);
  }
  root["kinds"] = kinds;
  nlohmann::ordered_json days = nlohmann::ordered_json::array();
  for (size_t d = 0; d < figures.days.size(); ++d) {
    const SettledDay& row = figures.days[d];
    nlohmann::ordered_json day;
    day["date"] = Date(row.start);
    day["start"] = row.start;
    day["settled"] = d < figures.settledDays;
    nlohmann::ordered_json byKind;
    for (int k = 0; k < KindCount; ++k) byKind[std::string(Kinds[k].name)] = DayJson(row.kinds[k]);
    day["kinds"] = byKind;
    days.push_back(day);
  }
  root["days"] = days;
  // The followed log's name is bytes, not always UTF-8: a byte that begins
  // no UTF-8 character is written as U+FFFD, where the library would throw.
  return root.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

namespace {

std::string Clock(uint64_t seconds) { return DateTime(seconds).substr(11); }

std::string Count(uint64_t n) { return fmt::format("{}", n); }

// The kinds' figures over the days kept, as the page's charts take them:
// a window from the first day kept to the newest end.
ChartFigures DaysKept(const LiveFigures& figures) {
  ChartFigures kept = figures.unsettled;
  kept.days.clear();
  for (const SettledDay& day : figures.days) kept.days.push_back(day.start);
  if (!figures.days.empty()) kept.window.start = std::min(kept.window.start, figures.days.front().start);
  for (int k = 0; k < KindCount; ++k) kept.kinds[k] = figures.kinds[k].overDays;
  return kept;
}

// One line per kind at the top: now, today, and the state of its limit.
std::string SummaryLines(const LiveFigures& figures) {
  std::string out = "<ul class=\"summary\">\n";
  for (int k = 0; k < KindCount; ++k) {
    const LiveKind& live = figures.kinds[k];
    const KindFigures& over = live.overDays;
    const char* state = over.verdict ? (over.verdict->state == VerdictState::raise ? "raise" : "enough") : "none";
    std::string line = fmt::format("<b>{}</b>: {} in progress", Escaped(Kinds[k].title), live.inProgress);
    if (live.today) {
      line += fmt::format("; today {} sessions", live.today->sessions);
      if (live.today->refused && *live.today->refused > 0) line += fmt::format(", {} refused", *live.today->refused);
      line += fmt::format(", peak {}", live.today->peak);
    }
    if (over.measured) {
      line += fmt::format("; Max Users {}", over.recommended);
      if (over.verdict) {
        line += fmt::format(" (limit {} {}: <span class=\"state\">{}</span>)", over.verdict->limit,
                            over.verdict->basis == LimitBasis::seen ? "seen" : "given", state);
      }
    }
    out += fmt::format("<li class=\"{}\">{}</li>\n", state, line);
  }
  return out + "</ul>\n";
}

}  // namespace

std::string FormatLivePage(const LiveFigures& figures) {
  std::string out =
      "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n"
      "<meta charset=\"utf-8\"/>\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n"
      "<meta http-equiv=\"refresh\" content=\"60\"/>\n<title>Sessions now</title>\n<style>";
  out += PageStyle();
  out += "</style>\n</head>\n<body>\n<h1>Sessions now</h1>\n";
  out += SummaryLines(figures);
  out += "<p class=\"window\">";
  out += figures.haveClock ? "The log's clock: " + DateTime(figures.lastLineTime) : std::string("No session line read yet");
  out += fmt::format("; {} bytes unread, {:.1f} s behind; {} rotations, {} truncations seen. "
                     "This page asks for itself again every minute.</p>\n",
                     figures.file.unreadBytes, figures.file.lagSeconds, figures.file.rotations,
                     figures.file.truncations);
  out += "<div class=\"tablebox\"><table>\n<thead><tr><th>kind</th><th>in progress</th><th>sessions</th>"
         "<th>refused</th><th>today</th><th>today's peak</th><th>first at</th><th>today's busy hour</th>"
         "<th>demand (Erlangs)</th><th>carried</th><th>Max Users</th><th>limit seen</th></tr></thead>\n<tbody>\n";
  for (int k = 0; k < KindCount; ++k) {
    const LiveKind& live = figures.kinds[k];
    const KindFigures& over = live.overDays;
    out += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td>", Escaped(Kinds[k].title),
                       live.inProgress, live.sessionsTotal, HasRefusals(k) ? Count(live.refusedTotal) : "");
    if (live.today) {
      const DayFigures& d = *live.today;
      out += fmt::format("<td>{}</td><td>{}</td><td>{}</td><td>{} to {}</td><td>{:.3f}</td><td>{:.3f}</td>",
                         d.sessions, d.peak, Clock(d.peakFirstAt), Clock(d.busyStart), Clock(d.busyEnd),
                         d.busyTraffic, d.carriedTraffic);
    } else {
      out += "<td></td><td></td><td></td><td></td><td></td><td></td>";
    }
    const std::optional<uint64_t> seen = over.measured ? LimitSeen(over) : std::nullopt;
    out += fmt::format("<td>{}</td><td>{}</td></tr>\n", over.measured ? Count(over.recommended) : "",
                       seen ? Count(*seen) : "");
  }
  out += "</tbody></table></div>\n";

  out += "<h2>The days kept</h2>\n<div class=\"tablebox\"><table>\n<thead><tr><th>date</th>";
  for (int k = 0; k < KindCount; ++k) {
    out += fmt::format("<th>{}: sessions</th><th>refused</th><th>peak</th><th>busy hour (Erlangs)</th>",
                       Escaped(Kinds[k].title));
  }
  out += "</tr></thead>\n<tbody>\n";
  for (size_t d = figures.days.size(); d-- > 0;) {
    const SettledDay& row = figures.days[d];
    out += fmt::format("<tr><td>{}{}</td>", Date(row.start), d < figures.settledDays ? "" : " (so far)");
    for (int k = 0; k < KindCount; ++k) {
      const DayFigures& day = row.kinds[k];
      out += fmt::format("<td>{}</td><td>{}</td><td>{}</td><td>{:.3f}</td>", day.sessions,
                         day.refused ? Count(*day.refused) : "", day.peak, day.busyTraffic);
    }
    out += "</tr>\n";
  }
  out += "</tbody></table></div>\n";

  // Per kind, the days kept as the batch page draws them.
  const ChartFigures kept = DaysKept(figures);
  for (int k = 0; k < KindCount; ++k) {
    const KindFigures& over = kept.kinds[k];
    if (!over.measured || over.days.empty()) continue;
    out += fmt::format("<h2>{}: the days kept</h2>\n", Escaped(Kinds[k].title));
    out += BothLayouts(DayChart, kept, over);
  }
  out += "</body>\n</html>\n";
  return out;
}
