/*
 * Renders one snapshot of a followed log's figures in three forms: metrics text with samples
 * labelled by kind, a JSON object, and an HTML page that reloads itself. All three only read the
 * LiveFigures passed in, so they agree when made from the same one. A kind's figures of its
 * current day depend on today holding a value, and those over the days kept on overDays.measured;
 * where these fail, the metrics drop the sample, the JSON writes null and the page shows nothing.
 * The page's charts take ChartFigures, which DaysKept puts together first.
 */
#include "LiveOutput.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "HtmlPage.h"
#include "JsonText.h"
#include "MetricFamily.h"
#include "SvgChart.h"
#include "TimeFormat.h"

namespace {

using Family = MetricFamily;
using Type = MetricType;

// The name goes between the quotes as it is, so a name in Kinds must hold no quote or backslash.
std::string KindLabel(int k) { return fmt::format("kind=\"{}\"", Kinds[k].name); }

// True for a kind whose session type has a text that marks a refusal. For the others a refused
// total of 0 would look like a measurement, so the callers leave the figure out instead.
bool HasRefusals(int k) { return RefusalText(SessionTypeOfKind(k)) != NoEndText; }

// One family with a sample per kind that has the figure.
template <typename Get>
void PerKind(std::string& out, const LiveFigures& figures, std::string_view name,
             std::string_view help, Get get, Type type = Type::gauge) {
  // One Family object takes the samples of all kinds, which keeps them together in the text.
  Family family(out, name, help, type);
  for (int k = 0; k < KindCount; ++k) {
    // get returns an optional, and the test is for its presence, not its value: 0 sessions in
    // progress still gives a sample of 0, while nullopt gives none for that kind.
    if (const auto value = get(figures.kinds[k], k)) family.Sample(KindLabel(k), *value);
  }
}

// Here get returns the plain figure of a day and the wrapping into an optional is done for it; a
// kind with no day today gives no sample.
template <typename Get>
void Today(std::string& out, const LiveFigures& figures, std::string_view name,
           std::string_view help, Get get) {
  PerKind(out, figures, name, help, [&](const LiveKind& kind, int) {
    return kind.today ? std::optional(get(*kind.today)) : std::nullopt;
  });
}

// Unlike in Today, get must itself return an optional, because some figures are missing even for a
// measured kind. A plain field therefore has to be wrapped by the lambda. For an unmeasured kind
// get is not called at all.
template <typename Get>
void OverDays(std::string& out, const LiveFigures& figures, std::string_view name,
              std::string_view help, Get get) {
  PerKind(out, figures, name, help, [&](const LiveKind& kind, int) {
    return kind.overDays.measured ? get(kind.overDays) : std::nullopt;
  });
}

// Empty in two cases: the kind has no refusal figures, or it has them but no limit was seen among
// them.
std::optional<uint64_t> LimitSeen(const KindFigures& kind) {
  return kind.refusals ? kind.refusals->limitSeen : std::nullopt;
}

}  // namespace

// Appends family after family to one string, in a fixed order: the follower and its file first,
// then totals per kind, today, and the days kept. The families without a kind pass an empty label.
std::string FormatLiveMetrics(const LiveFigures& figures) {
  std::string out;
  Family(out, "maxusers_chart_last_run_timestamp_seconds", "When the follower made these figures.")
      .Sample("", figures.runTime);
  {
    // The braces end this family's object before the next one starts on the same string.
    Family longest(out, "maxusers_longest_session_seconds",
                   "Pairings of the kind longer than this are not taken for sessions.");
    for (int k = 0; k < KindCount; ++k) longest.Sample(KindLabel(k), figures.unsettled.longestSession[k]);
  }
  // Until a session line has been read there is no clock, and the family is left out rather than
  // given a time that was never in the log.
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
  // The counter type has to be passed explicitly for the totals, since PerKind takes gauge when
  // none is named.
  PerKind(out, figures, "maxusers_sessions_total",
          "Sessions paired since the follower started, those of the logs read at its start included.",
          [](const LiveKind& k, int) { return std::optional(k.sessionsTotal); }, Type::counter);
  // The lambda uses the kind's index, which the other getters ignore, to tell a kind that cannot
  // show refusals from one that had none so far: the first gives no sample, the second 0.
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
  // refused is optional within the day, so the sample is missing both without a day today and when
  // the day has no refusal count.
  PerKind(out, figures, "maxusers_today_refused_sessions", "Sessions refused today.",
          [](const LiveKind& k, int) { return k.today ? k.today->refused : std::nullopt; });
  PerKind(out, figures, "maxusers_today_refused_ratio", "Today's refused sessions over today's sessions.",
          [](const LiveKind& k, int) -> std::optional<double> {
            // The test for 0 sessions keeps the division defined. The casts make it a division of
            // reals: 3 refused of 60 sessions give 0.05, where whole numbers would give 0.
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

  // Peak, busy hour and recommendation are plain fields that a measured kind has, hence the
  // wrapping into an optional that OverDays asks for.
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
  // Even a measured kind may have no high load, and then it gives no sample here or in the carried
  // traffic below. The time-consistent busy hour is handled in the same way.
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
             // A sample is a number, so the comparison is turned into 1 or 0. Any basis other than
             // highLoad gives 0.
             return std::optional(uint64_t{k.recommendationBasis == RecommendationBasis::highLoad});
           });
  OverDays(out, figures, "maxusers_demand_holding_seconds",
           "The mean admitted session, for which each refused client counts in the demand.",
           [](const KindFigures& k) { return k.refusals ? k.refusals->holdingSeconds : std::nullopt; });
  // LimitSeen already takes the kind's figures and returns an optional, so it serves as the getter
  // without a lambda.
  OverDays(out, figures, "maxusers_limit_seen_max_users",
           "The limit seen in the log at the refusals of the days not settled.", LimitSeen);
  OverDays(out, figures, "maxusers_busy_hour_refused_ratio",
           "Refused sessions over the arrivals of the busy hour of the days not settled.",
           [](const KindFigures& k) { return k.refusals ? k.refusals->refusedShare : std::nullopt; });
  // The limit is itself optional: a kind for which none was given has no sample.
  OverDays(out, figures, "maxusers_limit_max_users", "The Max Users limit given for the kind.",
           [](const KindFigures& k) { return k.limit; });
  OverDays(out, figures, "maxusers_verdict_raise",
           "1 when the limit judged (given, else seen) is below the recommendation, else 0.",
           [](const KindFigures& k) {
             // Without a verdict there is no sample, so a 0 here means that a limit was judged and
             // found to be enough, not that no limit was known.
             return k.verdict ? std::optional(uint64_t{k.verdict->state == VerdictState::raise}) : std::nullopt;
           });
  return out;
}

namespace {

// A day's figures; `date` adds its date last, as the day of today has it.
void WriteDay(JsonText& out, const DayFigures& d, bool date) {
  out.BeginObject();
  out.Member("sessions", d.sessions);
  out.Member("refused", d.refused);
  out.Member("peak", d.peak);
  out.Member("peak_first_at", d.peakFirstAt);
  out.Key("busy_hour");
  out.BeginObject();
  out.Member("start", d.busyStart);
  out.Member("end", d.busyEnd);
  out.Member("traffic", d.busyTraffic);
  out.Member("carried_traffic", d.carriedTraffic);
  out.EndObject();
  // Needed only where the day stands alone. In the list of days the row already gives one date for
  // all its kinds, so the caller passes false there.
  if (date) out.Member("date", Date(d.start));
  out.EndObject();
}

// The figures over the days kept of a measured kind.
void WriteDaysKept(JsonText& out, const KindFigures& over) {
  // The caller checks measured first; this function does not look at it and would write the fields
  // as they stand.
  out.BeginObject();
  out.Member("peak", over.peak);
  out.Member("peak_first_at", over.peakFirstAt);
  out.Key("busy_hour");
  out.BeginObject();
  out.Member("start", over.busyStart);
  out.Member("end", over.busyEnd);
  out.Member("traffic", over.busyTraffic);
  out.Member("carried_traffic", over.busyCarriedTraffic);
  out.EndObject();
  out.Key("high_load");
  if (over.highLoad) {
    out.BeginObject();
    out.Member("days", over.highLoad->days);
    out.Member("traffic", over.highLoad->traffic);
    out.Member("carried_traffic", over.highLoad->carriedTraffic);
    out.EndObject();
  } else {
    out.Null();
  }
  out.Key("time_consistent_busy_hour");
  if (over.clockBusyHour) {
    out.BeginObject();
    out.Member("offset", over.clockBusyHour->offset);
    out.Member("whole_days", over.clockBusyHour->wholeDays);
    out.Member("traffic", over.clockBusyHour->traffic);
    out.Member("carried_traffic", over.clockBusyHour->carriedTraffic);
    out.EndObject();
  } else {
    out.Null();
  }
  out.Member("recommended_max_users", over.recommended);
  out.Member("recommendation_basis", BasisName(over.recommendationBasis));
  // Taken out of the refusal figures and put beside the recommendation; null when the kind has no
  // refusal figures or they hold no holding time.
  out.Member("holding_seconds", over.refusals ? over.refusals->holdingSeconds : std::nullopt);
  out.Member("limit", over.limit);
  out.Member("limit_seen", LimitSeen(over));
  out.Key("verdict");
  if (over.verdict) {
    out.BeginObject();
    out.Member("state", over.verdict->state == VerdictState::raise ? "raise" : "enough");
    out.Member("limit", over.verdict->limit);
    out.Member("text", over.verdict->text);
    out.EndObject();
  } else {
    out.Null();
  }
  out.EndObject();
}

}  // namespace

// The followed log's name is bytes, not always UTF-8: JsonText writes a
// byte that begins no UTF-8 character as U+FFFD.
std::string FormatLiveJson(const LiveFigures& figures) {
  // Builds the object in one pass: the state of the log, the longest sessions, the figures per
  // kind, and then the days. Wherever a key has been written, each branch below it writes a value,
  // null included, as JsonText expects one.
  JsonText out;
  out.BeginObject();
  out.Member("generated_at", figures.runTime);
  out.Key("log");
  out.BeginObject();
  out.Key("files");
  out.BeginArray();
  for (const std::string& file : figures.file.files) out.String(file);
  out.EndArray();
  // Null until a session line has been read, where the metrics leave the family out.
  out.Member("last_line_time", figures.haveClock ? std::optional(figures.lastLineTime) : std::nullopt);
  out.Member("lag_seconds", figures.file.lagSeconds);
  out.Member("unread_bytes", figures.file.unreadBytes);
  out.Member("rotations", figures.file.rotations);
  out.Member("truncations", figures.file.truncations);
  out.EndObject();
  out.Key("longest_session_seconds");
  out.BeginObject();
  for (int k = 0; k < KindCount; ++k) out.Member(Kinds[k].name, figures.unsettled.longestSession[k]);
  out.EndObject();
  out.Key("kinds");
  out.BeginArray();
  for (int k = 0; k < KindCount; ++k) {
    const LiveKind& live = figures.kinds[k];
    out.BeginObject();
    out.Member("kind", Kinds[k].name);
    out.Member("in_progress", live.inProgress);
    out.Member("sessions_total", live.sessionsTotal);
    // Null for a kind without a refusal text, as against 0 for one that has the text but no
    // refusals yet.
    out.Member("refused_total", HasRefusals(k) ? std::optional(live.refusedTotal) : std::nullopt);
    out.Member("excluded_long_total", live.excludedLongTotal);
    out.Key("today");
    if (live.today) WriteDay(out, *live.today, true);
    else out.Null();
    out.Key("days_kept");
    if (live.overDays.measured) WriteDaysKept(out, live.overDays);
    else out.Null();
    out.EndObject();
  }
  out.EndArray();
  out.Key("days");
  out.BeginArray();
  // The settled days come first in the list, so the index alone tells them apart: with 7 rows and
  // settledDays at 5, rows 0 to 4 are settled and rows 5 and 6 are not.
  for (size_t d = 0; d < figures.days.size(); ++d) {
    const SettledDay& row = figures.days[d];
    out.BeginObject();
    out.Member("date", Date(row.start));
    out.Member("start", row.start);
    out.Member("settled", d < figures.settledDays);
    out.Key("kinds");
    // An object keyed by the kind's name, not an array as above, so a reader can pick a kind's day
    // directly.
    out.BeginObject();
    for (int k = 0; k < KindCount; ++k) {
      out.Key(Kinds[k].name);
      WriteDay(out, row.kinds[k], false);
    }
    out.EndObject();
    out.EndObject();
  }
  out.EndArray();
  out.EndObject();
  return out.Finish();
}

namespace {

// Drops the first 11 characters, which relies on DateTime putting a date of ten characters and one
// separator before the time: 2024-05-06 07:08:09 becomes 07:08:09. substr throws on a text shorter
// than 11 characters, so a change to that format has to be carried over here.
std::string Clock(uint64_t seconds) { return DateTime(seconds).substr(11); }

// Gives a string, so that a table cell can choose between a number and an empty text in one
// conditional expression.
std::string Count(uint64_t n) { return fmt::format("{}", n); }

// The kinds' figures over the days kept, as the page's charts take them:
// a window from the first day kept to the newest end.
ChartFigures DaysKept(const LiveFigures& figures) {
  // Starts from a full copy of the unsettled figures, so that whatever is not replaced below, the
  // end of the window among it, comes from there, and the caller's figures stay as they are.
  ChartFigures kept = figures.unsettled;
  kept.days.clear();
  for (const SettledDay& day : figures.days) kept.days.push_back(day.start);
  // Moves the start back to the first day kept and never forward: with a first day at 86400 and an
  // unsettled window from 259200, the start becomes 86400. The check matters because front() on an
  // empty list is undefined.
  if (!figures.days.empty()) kept.window.start = std::min(kept.window.start, figures.days.front().start);
  // The unsettled kinds cover only part of the days, so each is replaced by the figures over all
  // the days kept.
  for (int k = 0; k < KindCount; ++k) kept.kinds[k] = figures.kinds[k].overDays;
  return kept;
}

// One line per kind at the top: now, today, and the state of its limit.
std::string SummaryLines(const LiveFigures& figures) {
  std::string out = "<ul class=\"summary\">\n";
  for (int k = 0; k < KindCount; ++k) {
    const LiveKind& live = figures.kinds[k];
    const KindFigures& over = live.overDays;
    // The word serves twice: as the class of the list item, which a style sheet can select on, and
    // as the text shown after the limit. The value none is only ever a class, since the text is
    // written only with a verdict.
    const char* state = over.verdict ? (over.verdict->state == VerdictState::raise ? "raise" : "enough") : "none";
    std::string line = fmt::format("<b>{}</b>: {} in progress", Escaped(Kinds[k].title), live.inProgress);
    if (live.today) {
      line += fmt::format("; today {} sessions", live.today->sessions);
      // The count is mentioned only when it is there and above 0, so a day without refusals keeps
      // a short line.
      if (live.today->refused && *live.today->refused > 0) line += fmt::format(", {} refused", *live.today->refused);
      line += fmt::format(", peak {}", live.today->peak);
    }
    if (over.measured) {
      line += fmt::format("; Max Users {}", over.recommended);
      // Nested under measured, so a limit is shown only after the recommendation it is compared
      // with, as in: Max Users 45 (limit 40 seen: raise).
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
  // The empty elements are closed with a slash and the root names its namespace so that the page
  // also reads as XML. The refresh of 60 seconds is repeated in words in the paragraph on the
  // log's clock; change both together.
  std::string out =
      "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n"
      "<meta charset=\"utf-8\"/>\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n"
      "<meta http-equiv=\"refresh\" content=\"60\"/>\n<title>Sessions now</title>\n<style>";
  out += PageStyle();
  out += "</style>\n</head>\n<body>\n<h1>Sessions now</h1>\n";
  out += SummaryLines(figures);
  out += "<p class=\"window\">";
  // The spelled-out std::string gives both branches one type, as the first is a string made by
  // joining.
  out += figures.haveClock ? "The log's clock: " + DateTime(figures.lastLineTime) : std::string("No session line read yet");
  out += fmt::format("; {} bytes unread, {:.1f} s behind; {} rotations, {} truncations seen. "
                     "This page asks for itself again every minute.</p>\n",
                     figures.file.unreadBytes, figures.file.lagSeconds, figures.file.rotations,
                     figures.file.truncations);
  out += "<div class=\"tablebox\"><table>\n<thead><tr><th>kind</th><th>in progress</th><th>sessions</th>"
         "<th>refused</th><th>today</th><th>today's peak</th><th>first at</th><th>today's busy hour</th>"
         "<th>demand (Erlangs)</th><th>carried</th><th>Max Users</th><th>limit seen</th></tr></thead>\n<tbody>\n";
  // A row is put together from three pieces that must add up to the twelve columns of the head:
  // four cells here, six for today, two for the days kept.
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
      // Six empty cells, as many as the branch above writes. With fewer, Max Users and the limit
      // seen would slide under the headings of today.
      out += "<td></td><td></td><td></td><td></td><td></td><td></td>";
    }
    // The limit is looked up only for a measured kind, so both of the last cells stay empty
    // together for the others.
    const std::optional<uint64_t> seen = over.measured ? LimitSeen(over) : std::nullopt;
    out += fmt::format("<td>{}</td><td>{}</td></tr>\n", over.measured ? Count(over.recommended) : "",
                       seen ? Count(*seen) : "");
  }
  out += "</tbody></table></div>\n";

  out += "<h2>The days kept</h2>\n<div class=\"tablebox\"><table>\n<thead><tr><th>date</th>";
  for (int k = 0; k < KindCount; ++k) {
    // Four headings per kind, matched by the four cells that the loop over the rows writes for
    // each kind.
    out += fmt::format("<th>{}: sessions</th><th>refused</th><th>peak</th><th>busy hour (Erlangs)</th>",
                       Escaped(Kinds[k].title));
  }
  out += "</tr></thead>\n<tbody>\n";
  // Runs from the last row to the first, so the newest day is on top. The index is unsigned, and
  // testing before the decrement takes effect makes this work: 3 rows give 2, 1, 0, and an empty
  // list gives no pass.
  for (size_t d = figures.days.size(); d-- > 0;) {
    const SettledDay& row = figures.days[d];
    // The same index rule as in the JSON: rows from settledDays on can still change and are
    // marked.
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
    // A kind without figures or days gets no heading either, so no title stands above an empty
    // place.
    if (!over.measured || over.days.empty()) continue;
    out += fmt::format("<h2>{}: the days kept</h2>\n", Escaped(Kinds[k].title));
    PutBothLayouts(out, PutDayChart, kept, over);
  }
  out += "</body>\n</html>\n";
  return out;
}
