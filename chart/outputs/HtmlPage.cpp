#include "HtmlPage.h"

#include <fmt/format.h>

#include "ShareText.h"
#include "SvgChart.h"
#include "TimeFormat.h"

namespace {

constexpr const char* kStyle = R"(
body { font-family: "DejaVu Sans", Verdana, sans-serif; margin: 24px; color: #222; max-width: 1100px; }
h1 { font-size: 22px; margin-bottom: 4px; }
h2 { font-size: 17px; margin: 28px 0 6px; }
p.window, p.source { margin: 2px 0; color: #555; }
table { border-collapse: collapse; font-size: 13px; margin-top: 10px; }
th, td { border: 1px solid #ccc; padding: 3px 8px; text-align: right; }
th:first-child, td:first-child { text-align: left; }
thead th { background: #eef2f7; }
.verdict { padding: 6px 10px; border-left: 5px solid; margin: 6px 0 10px; font-size: 14px; }
.verdict.enough { border-color: #2e7d32; background: #edf7ee; }
.verdict.raise { border-color: #c62828; background: #fdecea; }
.verdict.none { border-color: #999; background: #f4f4f4; }
svg { display: block; width: 100%; height: auto; font-size: 11px; }
svg .plot { fill: #fff; stroke: #999; }
svg .grid { stroke: #e4e4e4; }
svg .tick { fill: #555; }
svg .axistitle { fill: #333; font-size: 12px; }
svg .labelbox { fill: #fff; fill-opacity: 0.9; stroke: none; }
svg .leader { stroke: #999; }
svg .busy { fill: #ffe3b8; }
svg .busystrip { fill: #f08c00; }
svg .busylabel { fill: #a45b00; }
svg .recurring { fill: #f08c00; fill-opacity: 0.2; stroke: #f08c00; }
svg .area { fill: #cfe0f5; stroke: none; }
svg .line { fill: none; stroke: #1f5fa8; stroke-width: 1; }
svg .mean { stroke: #444; stroke-dasharray: 5 3; }
svg .peak { stroke: #c62828; }
svg .recommended { stroke: #2e7d32; stroke-dasharray: 8 3; }
svg .limit { stroke: #7b1fa2; stroke-width: 2; }
svg .limitabove { stroke: #7b1fa2; stroke-width: 3; stroke-dasharray: 6 4; }
svg .highload { stroke: #2e7d32; stroke-dasharray: 8 3; }
svg .meanlabel { fill: #444; }
svg .peaklabel { fill: #c62828; }
svg .recommendedlabel { fill: #2e7d32; }
svg .limitlabel { fill: #7b1fa2; }
svg .highloadlabel { fill: #2e7d32; }
svg .bar, svg .daybar { fill: #6b9bd1; }
svg .daybar.part { fill: #c3d6ec; }
svg .peaktick { stroke: #c62828; stroke-width: 2; }
svg .refused { fill: #c62828; }
svg .refusal { stroke: #c62828; stroke-width: 1; fill: none; }
svg .none { fill: #aaa; }
.note { color: #555; font-size: 13px; }
)";

// One row of the table: a label and a cell per kind.
template <typename Cell>
void Row(std::string& out, const ChartFigures& figures, std::string_view label, Cell cell) {
  out += fmt::format("<tr><td>{}</td>", label);
  for (const KindFigures& kind : figures.kinds) {
    out += fmt::format("<td>{}</td>", kind.measured ? Escaped(cell(kind)) : std::string("&#8211;"));
  }
  out += "</tr>\n";
}

std::string LimitCell(const KindFigures& k) {
  for (const Blocking& b : k.erlangB) {
    if (b.basis == ErlangBasis::limit) return fmt::format("{} ({} turned away)", b.maxUsers, Percent(b.blocking));
  }
  return "none";
}

std::string Table(const ChartFigures& figures) {
  std::string out = "<table>\n<thead><tr><th>figure</th>";
  for (const KindFigures& kind : figures.kinds) {
    // The CSV file of a kind only when the figures come from one.
    if (figures.fromLogs) {
      out += fmt::format("<th>{}</th>", Escaped(Kinds[kind.kind].title));
    } else {
      out += fmt::format("<th>{}<br/>{}</th>", Escaped(Kinds[kind.kind].title), Kinds[kind.kind].file);
    }
  }
  out += "</tr></thead>\n<tbody>\n";
  out += "<tr><td>sessions</td>";
  for (const KindFigures& kind : figures.kinds) out += fmt::format("<td>{}</td>", kind.sessions);
  out += "</tr>\n";
  Row(out, figures, "mean in progress", [](const KindFigures& k) { return fmt::format("{:.3f}", k.meanInProgress); });
  Row(out, figures, "peak", [](const KindFigures& k) { return fmt::format("{}", k.peak); });
  Row(out, figures, "peak first at", [](const KindFigures& k) { return DateTime(k.peakFirstAt); });
  Row(out, figures, "time at the peak", [](const KindFigures& k) { return Duration(k.peakSeconds); });
  Row(out, figures, "p50 / p95 / p99",
      [](const KindFigures& k) { return fmt::format("{} / {} / {}", k.p50, k.p95, k.p99); });
  Row(out, figures, figures.busyPeriodSetting == 3600 ? "busy hour" : "busy period",
      [](const KindFigures& k) { return DateTime(k.busyStart) + " to " + ClockTime(k.busyEnd, true); });
  Row(out, figures, "busy-hour traffic", [](const KindFigures& k) { return fmt::format("{:.3f} Erlangs", k.busyTraffic); });
  Row(out, figures, "busy-hour arrivals", [](const KindFigures& k) { return fmt::format("{}", k.busyArrivals); });
  Row(out, figures, "recommended Max Users", [](const KindFigures& k) {
    return fmt::format("{}{} ({} turned away)", k.recommended,
                       k.recommendedBy == RecommendedBy::peak ? ", the peak" : "",
                       Percent(k.erlangB[0].blocking));
  });
  Row(out, figures, "given limit", LimitCell);
  Row(out, figures, "high load (busiest whole days)", [](const KindFigures& k) {
    if (!k.highLoad) return std::string("none");
    return fmt::format("{:.3f} Erlangs over {} days: {} Max Users", k.highLoad->traffic,
                       k.highLoad->days, k.highLoad->recommended);
  });
  Row(out, figures, "busiest time of every day", [&](const KindFigures& k) {
    if (!k.clockBusyHour) return std::string("none");
    return fmt::format("{} to {}, {:.3f} Erlangs", ClockTime(k.clockBusyHour->offset, false),
                       ClockTime(k.clockBusyHour->offset + figures.busyPeriod, false),
                       k.clockBusyHour->traffic);
  });
  Row(out, figures, "pairings left out as too long",
      [](const KindFigures& k) { return fmt::format("{}", k.excludedLongSessions); });
  out += "</tbody>\n</table>\n";
  return out;
}

std::string VerdictBox(const KindFigures& kind) {
  if (kind.verdict) {
    const bool enough = kind.verdict->state == VerdictState::enough;
    return fmt::format("<p class=\"verdict {}\"><strong>{}</strong> {}.</p>\n", enough ? "enough" : "raise",
                       enough ? "Enough:" : "Raise:", Escaped(kind.verdict->text));
  }
  return fmt::format(
      "<p class=\"verdict none\">No limit given (<code>--limit {}=N</code>): {} Max Users recommended.</p>\n",
      Kinds[kind.kind].name, kind.recommended);
}

std::string WhatRead(const ChartFigures& figures) {
  std::string files;
  for (const std::string& file : figures.files) {
    // In a directory, its files by name.
    const std::string name = figures.fromLogs ? file : file.substr(file.rfind('/') + 1);
    files += (files.empty() ? "" : ", ") + name;
  }
  return fmt::format("<p class=\"source\">Read: {}{}; page made {} UTC by maxusers-chart.</p>\n",
                     figures.fromLogs ? "" : "the CSV directory " + Escaped(figures.source) + " (",
                     Escaped(files) + (figures.fromLogs ? "" : ")"), DateTime(figures.runTime));
}

// How the kind's sessions ended, from a log: one row per end text.
std::string EndedByTable(const KindFigures& kind) {
  std::string out = "<table class=\"endedby\">\n<thead><tr><th>ended by</th><th>sessions</th></tr></thead>\n<tbody>\n";
  for (const EndedBy& e : *kind.endedBy) {
    out += fmt::format("<tr><td>{}</td><td>{}</td></tr>\n", Escaped(e.text), e.sessions);
  }
  return out + "</tbody>\n</table>\n";
}

// The refusals of a kind in one sentence, from a log.
std::string RefusalNote(const KindFigures& kind) {
  const Refusals& r = *kind.refusals;
  std::string note = fmt::format("{} refused by the limit", r.sessions);
  if (kind.measured) note += fmt::format(", {} in the busy hour", r.busyHour);
  if (r.refusedShare) note += fmt::format(" ({} of its arrivals)", Percent(*r.refusedShare));
  if (r.limitSeen) note += fmt::format("; limit seen in the log: {}", *r.limitSeen);
  if (r.offeredTraffic) note += fmt::format("; offered traffic {:.3f} Erlangs", *r.offeredTraffic);
  return fmt::format("<p class=\"note\">{}; each refusal is ticked under the time axis.</p>\n",
                     Escaped(note));
}

}  // namespace

std::string FormatHtmlPage(const ChartFigures& figures) {
  std::string out =
      "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n"
      "<meta charset=\"utf-8\"/>\n<meta name=\"viewport\" content=\"width=device-width\"/>\n"
      "<title>Sessions in progress</title>\n<style>";
  out += kStyle;
  out += "</style>\n</head>\n<body>\n<h1>Sessions in progress</h1>\n";
  out += WhatRead(figures);
  if (!figures.haveWindow) {
    out += "<p class=\"window\">No sessions in any of the files.</p>\n</body>\n</html>\n";
    return out;
  }
  const Window& w = figures.window;
  const std::string busy =
      figures.busyPeriod < figures.busyPeriodSetting
          ? fmt::format("the whole window, which is shorter than {} seconds", figures.busyPeriodSetting)
          : fmt::format("the {} seconds with the most session-seconds", figures.busyPeriod);
  out += fmt::format("<p class=\"window\">{} to {} on the log's clock ({} seconds, {}); {}: {}.</p>\n",
                     DateTime(w.start), DateTime(w.end), w.seconds(), Duration(w.seconds()),
                     figures.busyPeriodSetting == 3600 ? "busy hour" : "busy period", busy);
  out += Table(figures);
  out += "<p class=\"note\">Turned away: the share of clients that the limit would have refused in "
         "the busy hour, if the log's traffic is the demand (Erlang B). The recommendation is never "
         "below the observed peak.</p>\n";
  for (const KindFigures& kind : figures.kinds) {
    out += fmt::format("<h2>{}</h2>\n", Escaped(Kinds[kind.kind].title));
    if (kind.sessions == 0) {
      out += "<p class=\"note\">No sessions.</p>\n";
      continue;
    }
    if (!kind.measured) {
      out += fmt::format("<p class=\"note\">{} sessions, all within one second: nothing to draw.</p>\n",
                         kind.sessions);
      continue;
    }
    out += VerdictBox(kind);
    out += InProgressChart(figures, kind);
    if (kind.refusals && kind.refusals->sessions > 0) out += RefusalNote(kind);
    if (kind.days.size() >= 2) {
      out += "<p class=\"note\">The busy hour of each day:</p>\n";
      out += DayChart(figures, kind);
    }
    out += "<p class=\"note\">Mean sessions in progress by hour of the day:</p>\n";
    out += HourOfDayChart(figures, kind);
    if (kind.endedBy) out += EndedByTable(kind);
  }
  out += "</body>\n</html>\n";
  return out;
}
