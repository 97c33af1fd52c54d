/*
 * Builds the whole HTML page as one string from figures that are already computed, so nothing here
 * measures anything or touches a file. Small helpers each return or append one finished fragment,
 * and FormatHtmlPage joins them in page order: summary, sources, window, table, a section per
 * kind, then the trend. A figure that may be absent is tested before it is read, and its absence
 * becomes wording such as "none" or drops the sentence. Text that comes from the input is escaped
 * where it enters a fragment, so fragments are joined as they are and must not be escaped again.
 * The class names written by the helpers must match the style sheet at the top, which also decides
 * which of the two drawings of each chart is visible.
 */
#include "HtmlPage.h"

#include <fmt/format.h>

#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "ShareText.h"
#include "SvgChart.h"
#include "TextPieces.h"
#include "TimeFormat.h"
#include "TrendPage.h"

namespace {

// Goes into the style element unchanged, so it must not contain a closing style tag, nor a
// parenthesis followed by a double quote, which would end the raw string. The rules with "svg" in
// front dress the marks inside the drawings; the "key" rules dress the swatches of the legends, so
// a colour changed in one needs the same change in the other. The media rule that shows the narrow
// chart has the same specificity as the rule that hides it and wins by coming later, so keep that
// order.
constexpr const char* kStyle = R"(
body { font-family: "DejaVu Sans", Verdana, sans-serif; margin: 24px; color: #222; max-width: 1100px;
       overflow-wrap: anywhere; }
h1 { font-size: 22px; margin-bottom: 4px; }
h2 { font-size: 17px; margin: 28px 0 6px; }
p.window, .source { margin: 2px 0; color: #555; }
.source summary { cursor: pointer; }
.source ul { margin: 4px 0; columns: 16em; font-size: 13px; }
ul.summary { list-style: none; padding: 0; margin: 8px 0 10px; font-size: 15px; }
ul.summary li { margin: 3px 0; padding-left: 8px; border-left: 5px solid #999; }
ul.summary li.enough { border-color: #2e7d32; }
ul.summary li.raise { border-color: #c62828; }
.state { font-weight: bold; }
.tablebox { overflow-x: auto; max-width: 100%; }
table { border-collapse: collapse; font-size: 13px; margin-top: 10px; overflow-wrap: normal; }
th, td { border: 1px solid #ccc; padding: 3px 8px; text-align: right; }
th:first-child, td:first-child { text-align: left; }
thead th { background: #eef2f7; }
.verdict { padding: 6px 10px; border-left: 5px solid; margin: 6px 0 10px; font-size: 14px; }
.verdict.enough { border-color: #2e7d32; background: #edf7ee; }
.verdict.raise { border-color: #c62828; background: #fdecea; }
.verdict.none { border-color: #999; background: #f4f4f4; }
svg { display: block; max-width: 100%; height: auto; font-size: 11px; }
.chart.narrow { display: none; }
.legend { color: #555; font-size: 13px; margin: 2px 0 8px; }
.legend .item { display: inline-block; margin-right: 14px; }
.key { display: inline-block; width: 14px; height: 10px; margin-right: 4px; vertical-align: baseline; }
.key.busy { background: #ffe3b8; border-top: 3px solid #f08c00; height: 7px; }
.key.refusal { width: 2px; height: 12px; background: #c62828; }
.key.refusedday { height: 4px; background: #c62828; }
.key.daybar { background: #6b9bd1; }
.key.part { background: #c3d6ec; }
.key.peaktick { height: 0; border-top: 2px solid #c62828; }
.key.area { background: #cfe0f5; border-top: 2px solid #1f5fa8; height: 8px; }
.key.demand { background: #fbd9b0; border-top: 2px solid #d9480f; height: 8px; }
.key.carriedbar { background: #1f5fa8; }
.key.none { border: 1px dashed #aaa; height: 8px; width: 12px; }
/* Below the wide drawing's own width its text would shrink: the narrow
   drawing takes its place, never grown past a size that keeps it sharp. */
@media (max-width: 1100px) {
  .chart.wide { display: none; }
  .chart.narrow { display: block; }
  .chart.narrow svg { width: 100%; max-width: 560px; }
}
@media (max-width: 600px) {
  body { margin: 12px; }
  /* The table scrolls in its box rather than wrapping every figure. */
  td:not(:first-child), th:not(:first-child) { white-space: nowrap; }
}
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
svg .demandarea { fill: #fbd9b0; stroke: none; }
svg .demand { fill: none; stroke: #d9480f; stroke-width: 1; }
svg .carriedbar { fill: #1f5fa8; }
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
  // The label is written as it stands, so callers pass literals without markup characters, while
  // the text of a cell is escaped below.
  Put(out, "<tr><td>", label, "</td>");
  // The cell function is called for measured kinds only, which is why the lambdas in Table can
  // read peaks and busy hours without a test of their own. Another kind gets a dash, which keeps
  // its column aligned with the header. The dash is a numeric reference because named ones such as
  // ndash are not defined in plain XML.
  for (const KindFigures& kind : figures.kinds) {
    if (kind.measured) Put(out, "<td>", EscapedText{cell(kind)}, "</td>");
    else out += "<td>&#8211;</td>";
  }
  out += "</tr>\n";
}

// The limit in force, given or else seen in the log, with the share it
// turns away.
std::string LimitCell(const KindFigures& k) {
  // The order of this list is the precedence: with a given limit of 50 and a seen limit of 40, the
  // first pass finds the 50 and returns, and the 40 is not mentioned in this row. ErlangBAt gives
  // a null pointer for a basis that has no entry, and the loop then tries the next.
  for (ErlangBasis basis : {ErlangBasis::limit, ErlangBasis::seenLimit}) {
    if (const Blocking* b = k.ErlangBAt(basis)) {
      return Joined(b->maxUsers, ", ", basis == ErlangBasis::limit ? "given" : "seen in the log", ": ",
                    Percent(b->blocking), " turned away");
    }
  }
  return "none given or seen";
}

// "the high load of the 5 busiest whole days" or "the busy hour".
std::string RecommendationBasisText(const KindFigures& k) {
  // Both conditions are needed: the basis says which text applies, and the test of highLoad guards
  // the read of its day count. If either fails, the text falls back to the busy hour.
  if (k.recommendationBasis == RecommendationBasis::highLoad && k.highLoad) {
    return Joined("the high load of the ", k.highLoad->days, " busiest whole days");
  }
  return "the busy hour";
}

// What a log shows of refusals; a CSV directory does not know them, and
// outgoing mail has no limit to be refused by.
std::string RefusalCell(const ChartFigures& figures, const KindFigures& k,
                        const std::function<std::string(const Refusals&)>& cell) {
  // The callback gets a reference to refusals that exist, so it need not test for them, but their
  // count can still be zero and each callback that words a count handles that itself. Absent
  // refusals are told apart by source: CSV input gives "not in CSV files", a log gives "none".
  if (k.refusals) return cell(*k.refusals);
  if (!figures.fromLogs) return "not in CSV files";
  return "none";
}

// The table scrolls inside a box of its own: on a narrow screen it is the
// one thing wider than the page.
std::string Table(const ChartFigures& figures) {
  // The header, the sessions row and the rows made by Row all walk figures.kinds in the same
  // order, which is what puts each figure under its own title. A row added by hand must write one
  // cell for each kind, measured or not.
  std::string out = "<div class=\"tablebox\"><table>\n<thead><tr><th>figure</th>";
  for (const KindFigures& kind : figures.kinds) {
    // The CSV file of a kind only when the figures come from one.
    if (figures.fromLogs) {
      Put(out, "<th>", EscapedText{Kinds[kind.kind].title}, "</th>");
    } else {
      // The title is escaped but the file name is not, so an entry of Kinds must keep its file
      // name free of markup characters.
      Put(out, "<th>", EscapedText{Kinds[kind.kind].title}, "<br/>", Kinds[kind.kind].file, "</th>");
    }
  }
  out += "</tr></thead>\n<tbody>\n";
  out += "<tr><td>sessions</td>";
  // Written by hand rather than through Row, because a kind that is not measured still has a
  // session count to show, be it zero or several sessions within one second.
  for (const KindFigures& kind : figures.kinds) Put(out, "<td>", kind.sessions, "</td>");
  out += "</tr>\n";
  Row(out, figures, "mean in progress", [](const KindFigures& k) { return Joined(ThreeDecimals(k.meanInProgress)); });
  Row(out, figures, "peak", [](const KindFigures& k) { return Joined(k.peak); });
  Row(out, figures, "peak first at", [](const KindFigures& k) { return DateTime(k.peakFirstAt); });
  Row(out, figures, "time at the peak", [](const KindFigures& k) { return Duration(k.peakSeconds); });
  Row(out, figures, "p50 / p95 / p99",
      [](const KindFigures& k) { return Joined(k.p50, " / ", k.p95, " / ", k.p99); });
  // The label follows the period asked for, not the one used. With a setting of 3600 and a window
  // of 1200 seconds the row is still called "busy hour", and the window line of the page explains
  // the shorter span.
  Row(out, figures, figures.busyPeriodSetting == 3600 ? "busy hour" : "busy period",
      [](const KindFigures& k) { return Joined(DateTime(k.busyStart), " to ", ClockTime(k.busyEnd, true)); });
  Row(out, figures, "busy-hour demand", [](const KindFigures& k) { return Joined(ThreeDecimals(k.busyTraffic), " Erlangs"); });
  // Covers the same busy hour as the demand row above. The two part when refused clients are
  // counted in the demand for longer than the log shows them.
  Row(out, figures, "busy-hour carried traffic",
      [](const KindFigures& k) { return Joined(ThreeDecimals(k.busyCarriedTraffic), " Erlangs"); });
  // The order of the tests matters. No refusals is settled first, since then there is nothing to
  // apply a holding time to; only after that does a missing holding time mean that no session was
  // admitted to take a mean from.
  Row(out, figures, "holding time of the demand", [&](const KindFigures& k) {
    return RefusalCell(figures, k, [](const Refusals& r) {
      if (r.sessions == 0) return std::string("none: no refusal, the demand is what was carried");
      if (!r.holdingSeconds) return std::string("none: no admitted session, refused clients count as logged");
      return Joined(*r.holdingSeconds, " s, the mean admitted session, for each of ", r.sessions,
                    " refused clients");
    });
  });
  Row(out, figures, "busy-hour arrivals", [](const KindFigures& k) { return Joined(k.busyArrivals); });
  // The share turned away is read from the first entry of erlangB, so each measured kind must have
  // that entry and it must be the one computed for the recommended number. Putting another basis
  // first would print a wrong share here without any error.
  Row(out, figures, "recommended Max Users", [](const KindFigures& k) {
    return Joined(k.recommended, k.recommendedBy == RecommendedBy::peak ? ", the peak" : "", " (",
                  Percent(k.erlangB[0].blocking), " turned away)");
  });
  // Names the traffic the recommendation started from even when the peak decided the number; the
  // ending "the peak is higher" then explains why the number exceeds what that traffic alone asks
  // for.
  Row(out, figures, "recommendation from", [](const KindFigures& k) {
    return Joined(RecommendationBasisText(k), ", ", ThreeDecimals(k.recommendationTraffic), " Erlangs",
                  k.recommendedBy == RecommendedBy::peak ? "; the peak is higher" : "");
  });
  Row(out, figures, "limit", LimitCell);
  // The count covers the whole log and the second number only the busy hour, so 12 refusals with 5
  // of them in the busy hour read "12, 5 in the busy hour". The share of arrivals is added only
  // when it is known.
  Row(out, figures, "refused clients", [&](const KindFigures& k) {
    return RefusalCell(figures, k, [](const Refusals& r) {
      if (r.sessions == 0) return std::string("none");
      std::string cell = Joined(r.sessions, ", ", r.busyHour, " in the busy hour");
      if (r.refusedShare) Put(cell, " (", Percent(*r.refusedShare), " of its arrivals)");
      return cell;
    });
  });
  Row(out, figures, "limit seen in the log", [&](const KindFigures& k) {
    return RefusalCell(figures, k, [](const Refusals& r) {
      return r.limitSeen ? Joined(*r.limitSeen) : std::string("none: no refusal");
    });
  });
  // The carried traffic is shown beside the demand only when the two differ for this kind;
  // otherwise it would repeat the same figure.
  Row(out, figures, "high load (busiest whole days)", [](const KindFigures& k) {
    if (!k.highLoad) return std::string("none");
    std::string cell = Joined(ThreeDecimals(k.highLoad->traffic), " Erlangs");
    if (k.demandDiffers) Put(cell, " (", ThreeDecimals(k.highLoad->carriedTraffic), " carried)");
    Put(cell, " over ", k.highLoad->days, " days");
    return cell;
  });
  // The offset is counted in seconds from midnight and the end is derived from it with the period
  // in use, not the period asked for: an offset of 32400 and a period of 3600 run to 36000, that
  // is from nine to ten o'clock.
  Row(out, figures, "busiest time of every day", [&](const KindFigures& k) {
    if (!k.clockBusyHour) return std::string("none");
    return Joined(ClockTime(k.clockBusyHour->offset, false), " to ",
                  ClockTime(k.clockBusyHour->offset + figures.busyPeriod, false), ", ",
                  ThreeDecimals(k.clockBusyHour->traffic), " Erlangs");
  });
  Row(out, figures, "pairings left out as too long",
      [](const KindFigures& k) { return Joined(k.excludedLongSessions); });
  out += "</tbody>\n</table></div>\n";
  return out;
}

std::string VerdictBox(const KindFigures& kind) {
  // A state other than enough is shown as "Raise", so a new VerdictState would need its own case
  // here and in SummaryLines. The full stop is added here, so the verdict's text must come without
  // one.
  if (kind.verdict) {
    const bool enough = kind.verdict->state == VerdictState::enough;
    return fmt::format("<p class=\"verdict {}\"><strong>{}</strong> {}.</p>\n", enough ? "enough" : "raise",
                       enough ? "Enough:" : "Raise:", Escaped(kind.verdict->text));
  }
  return fmt::format(
      "<p class=\"verdict none\">No limit given (<code>--limit {}=N</code>): {} Max Users recommended.</p>\n",
      Kinds[kind.kind].name, kind.recommended);
}

// What was read, in the order read; more than three files are folded into
// a list that opens on a click, so that a month of logs is one line.
std::string WhatRead(const ChartFigures& figures) {
  // Names are escaped once as they are collected; the lines below join them as finished markup.
  std::vector<std::string> names;
  // A log keeps its path as given, while a CSV file is cut after its last slash because its
  // directory is named separately: "data/a.csv" has the slash at 4 and yields "a.csv". A name
  // without a slash stays whole, since rfind returns npos and npos + 1 wraps to 0.
  for (const std::string& file : figures.files) {
    // In a directory, its files by name.
    names.push_back(Escaped(figures.fromLogs ? file : file.substr(file.rfind('/') + 1)));
  }
  const std::string made = fmt::format("page made {} UTC by maxusers-chart", DateTime(figures.runTime));
  const std::string directory = figures.fromLogs ? "" : "the CSV directory " + Escaped(figures.source);
  // Also covers an empty list, so the folded form further down can take the first and the last
  // name without a test. Three names are still written out; the fourth brings the fold.
  if (names.size() <= 3) {
    std::string files;
    for (const std::string& name : names) files += (files.empty() ? "" : ", ") + name;
    return fmt::format("<p class=\"source\">Read: {}; {}.</p>\n",
                       figures.fromLogs ? files : directory + " (" + files + ")", made);
  }
  // The summary line gives the count and the first and last name in reading order, so 31 logs read
  // "Read 31 logs: first to last". That is a range in time only if the files were given in that
  // order.
  std::string out = fmt::format("<details class=\"source\"><summary>Read {}{} {}: {} to {}; {}.</summary>\n<ul>\n",
                                figures.fromLogs ? "" : directory + ", ", names.size(),
                                figures.fromLogs ? "logs" : "files", names.front(), names.back(), made);
  for (const std::string& name : names) out += "<li>" + name + "</li>\n";
  return out + "</ul></details>\n";
}

// One line per kind at the top of the page: the limit, given or seen in the
// log, the recommendation and the state.
std::string SummaryLines(const ChartFigures& figures) {
  std::string out = "<ul class=\"summary\">\n";
  for (const KindFigures& kind : figures.kinds) {
    const std::string title = Escaped(Kinds[kind.kind].title);
    // Not measured covers two cases, told apart by the count: no sessions at all, or sessions that
    // all fall within one second. Neither has a recommendation, so the line ends here.
    if (!kind.measured) {
      out += fmt::format("<li><strong>{}</strong>: {}.</li>\n", title,
                         kind.sessions == 0 ? "no sessions" : "all its sessions within one second");
      continue;
    }
    // These defaults stand when there is no verdict. The class "none" has no rule of its own for
    // these list items, so such a line keeps the grey border that the enough and raise rules
    // override.
    std::string limit = "no limit given or seen in the log";
    std::string state = "no verdict";
    std::string stateClass = "none";
    if (kind.verdict) {
      const bool enough = kind.verdict->state == VerdictState::enough;
      // The limit and its origin are taken from the verdict, so the line names the very limit that
      // was judged.
      limit = fmt::format("limit {}, {}", kind.verdict->limit,
                          kind.verdict->basis == LimitBasis::given ? "given" : "seen in the log");
      state = enough ? "enough" : "too low: raise it";
      stateClass = enough ? "enough" : "raise";
    }
    out += fmt::format(
        "<li class=\"{}\"><strong>{}</strong>: {}; {} Max Users recommended, from {}; "
        "<span class=\"state\">{}</span>.</li>\n",
        stateClass, title, limit, kind.recommended,
        kind.recommendationBasis == RecommendationBasis::highLoad ? "the high load" : "the busy hour", state);
  }
  return out + "</ul>\n";
}

// What the marks of a chart mean that its own labels do not name.
std::string Legend(std::initializer_list<std::pair<const char*, const char*>> keys) {
  // Each key becomes a class beside "key" and needs a matching rule in kStyle, or its swatch has
  // no colour. Key and text are both written unescaped, so pass literals without markup
  // characters.
  std::string out = "<p class=\"legend\">";
  for (const auto& [key, text] : keys) {
    Put(out, "<span class=\"item\"><span class=\"key ", key, "\"></span>", text, "</span>");
  }
  return out + "</p>\n";
}

// How the kind's sessions ended, from a log: one row per end text.
std::string EndedByTable(const KindFigures& kind) {
  // Reads endedBy without a test, so the caller must check that it is set. The end texts come from
  // the log and are escaped.
  std::string out = "<table class=\"endedby\">\n<thead><tr><th>ended by</th><th>sessions</th></tr></thead>\n<tbody>\n";
  for (const EndedBy& e : *kind.endedBy) {
    Put(out, "<tr><td>", EscapedText{e.text}, "</td><td>", e.sessions, "</td></tr>\n");
  }
  return out + "</tbody>\n</table>\n";
}

// The refusals of a kind in one sentence, from a log.
std::string RefusalNote(const KindFigures& kind) {
  // Reads refusals without a test; the page calls this only when they exist and their count is
  // above zero. The sentence is put together as plain text and escaped once at the end, so the
  // pieces added to it must not be escaped already.
  const Refusals& r = *kind.refusals;
  std::string note = fmt::format("{} refused by the limit", r.sessions);
  if (kind.measured) note += fmt::format(", {} in the busy hour", r.busyHour);
  if (r.refusedShare) note += fmt::format(" ({} of its arrivals)", Percent(*r.refusedShare));
  if (r.limitSeen) note += fmt::format("; limit seen in the log: {}", *r.limitSeen);
  // The demand is explained only when a holding time above zero and the offered traffic are both
  // known. With a holding time of 0 the refused clients add nothing to the demand, and the
  // sentence would explain a difference that is not there.
  if (r.holdingSeconds && *r.holdingSeconds > 0 && r.offeredTraffic) {
    note += fmt::format("; in the demand each counts for {} s, the mean admitted session: {:.3f} Erlangs in "
                        "the busy hour, where {:.3f} were carried",
                        *r.holdingSeconds, *r.offeredTraffic, kind.busyCarriedTraffic);
  }
  return fmt::format("<p class=\"note\">{}.</p>\n", Escaped(note));
}

}  // namespace

// The pointer refers to a string constant: it stays valid for the whole run and must not be freed.
const char* PageStyle() { return kStyle; }

// Calls the same drawing function twice, once for each layout, and both drawings stay in the page;
// the style sheet hides one by the width of the screen. The function must therefore only append to
// `out` and give the same figures on both calls. It is a plain function pointer, so a lambda that
// captures something cannot be passed.
void PutBothLayouts(std::string& out,
                    void (*put)(std::string&, const ChartFigures&, const KindFigures&, const ChartLayout&),
                    const ChartFigures& figures, const KindFigures& kind) {
  out += "<div class=\"chart wide\">\n";
  put(out, figures, kind, kWideChart);
  out += "</div>\n<div class=\"chart narrow\">\n";
  put(out, figures, kind, kNarrowChart);
  out += "</div>\n";
}

// The markup is kept well-formed as XML too, with the namespace given and empty elements closed by
// a slash; new fragments should do the same. Each early return closes body and html itself.
std::string FormatHtmlPage(const ChartFigures& figures) {
  std::string out =
      "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n"
      "<meta charset=\"utf-8\"/>\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n"
      "<title>Sessions in progress</title>\n<style>";
  out += kStyle;
  out += "</style>\n</head>\n<body>\n<h1>Sessions in progress</h1>\n";
  // Comes before the test for a window: a trend shown alone would otherwise be answered with "No
  // sessions in any of the files" when the run has no window.
  if (figures.trend && figures.trend->alone) return out + TrendSection(*figures.trend) + "</body>\n</html>\n";
  // Nothing below may run without a window, since the lines that follow read its start and end.
  // The list of files is still shown, so the reader can see what was searched.
  if (!figures.haveWindow) {
    out += WhatRead(figures);
    out += "<p class=\"window\">No sessions in any of the files.</p>\n</body>\n</html>\n";
    return out;
  }
  out += SummaryLines(figures);
  out += WhatRead(figures);
  const Window& w = figures.window;
  // A period in use below the one asked for means the window was too short to hold it: a setting
  // of 3600 with 1200 seconds in use gives "the whole window, which is shorter than 3600 seconds".
  const std::string busy =
      figures.busyPeriod < figures.busyPeriodSetting
          ? fmt::format("the whole window, which is shorter than {} seconds", figures.busyPeriodSetting)
          : fmt::format("the {} seconds with the most session-seconds", figures.busyPeriod);
  out += fmt::format("<p class=\"window\">{} to {} on the log's clock ({} seconds, {}); {}: {}.</p>\n",
                     DateTime(w.start), DateTime(w.end), w.seconds(), Duration(w.seconds()),
                     figures.busyPeriodSetting == 3600 ? "busy hour" : "busy period", busy);
  // Gaps that were not looked for and gaps that were not found both leave the line out, so its
  // absence does not prove that the logs are complete.
  if (figures.gaps && !figures.gaps->empty()) {
    std::string days;
    for (const LogGap& gap : *figures.gaps) {
      // A gap includes both of its ends, so equal ends mean one missing day, written "on" that
      // date instead of a range from a day to itself.
      days += (days.empty() ? "" : ", ") +
              (gap.from == gap.to ? "on " + Date(gap.from) : "from " + Date(gap.from) + " to " + Date(gap.to));
    }
    out += fmt::format("<p class=\"window gaps\">No session line in any log {}: is a log missing?</p>\n", days);
  }
  out += Table(figures);
  // Every kind has the same whole days, so one basis stands for all.
  bool highLoad = false;
  // Kinds that are not measured are passed over, as they have no recommendation whose basis could
  // count.
  for (const KindFigures& kind : figures.kinds) {
    highLoad = highLoad || (kind.measured && kind.recommendationBasis == RecommendationBasis::highLoad);
  }
  out += fmt::format("<p class=\"note\">Turned away: the share of clients that so many Max Users would "
                     "refuse (Erlang B) at {}, the traffic the recommendation is made on. The "
                     "recommendation is never below the observed peak.</p>\n",
                     highLoad ? "the high load" : "the demand of the busy hour");
  for (const KindFigures& kind : figures.kinds) {
    Put(out, "<h2>", EscapedText{Kinds[kind.kind].title}, "</h2>\n");
    // Must precede the test for measured, which an empty kind fails as well; the other way round
    // it would be described as "0 sessions, all within one second".
    if (kind.sessions == 0) {
      out += "<p class=\"note\">No sessions.</p>\n";
      continue;
    }
    if (!kind.measured) {
      out += fmt::format("<p class=\"note\">{} sessions, all within one second: nothing to draw.</p>\n",
                         kind.sessions);
      continue;
    }
    // Refusals can be present with a count of zero, when a log was read and nobody was refused.
    // Both parts are needed, or the legends would explain marks that no chart shows.
    const bool refused = kind.refusals && kind.refusals->sessions > 0;
    out += VerdictBox(kind);
    PutBothLayouts(out, PutInProgressChart, figures, kind);
    // Tested before `refused`, because a demand that differs needs the longer legend, which names
    // the refusal marks as well as the two areas.
    if (kind.demandDiffers) {
      out += Legend({{"area", "carried: the sessions as logged"},
                     {"demand", "demand: each refused client counted for the mean admitted session"},
                     {"busy", "busy hour of the demand"},
                     {"refusal", "a mark under the time axis: clients refused by the limit"}});
    } else if (refused) {
      out += Legend({{"busy", "busy hour"}, {"refusal", "a mark under the time axis: clients refused by the limit"}});
    } else {
      out += Legend({{"busy", "busy hour"}});
    }
    if (refused) out += RefusalNote(kind);
    // One day offers nothing to compare, so the chart by day starts at two. Part days count
    // towards the two and are drawn in a paler colour.
    if (kind.days.size() >= 2) {
      out += "<p class=\"note\">The busy hour of each day:</p>\n";
      PutBothLayouts(out, PutDayChart, figures, kind);
      if (kind.demandDiffers) {
        out += Legend({{"daybar", "the demand of the day's busy hour (Erlangs)"},
                       {"carriedbar", "the traffic carried in it"}, {"part", "part of a day"},
                       {"peaktick", "the day's peak in progress"},
                       {"refusedday", "a mark under the bars: clients refused that day"}});
      } else if (refused) {
        out += Legend({{"daybar", "the day's busy-hour traffic (Erlangs)"}, {"part", "part of a day"},
                       {"peaktick", "the day's peak in progress"},
                       {"refusedday", "a mark under a bar: clients refused that day"}});
      } else {
        out += Legend({{"daybar", "the day's busy-hour traffic (Erlangs)"}, {"part", "part of a day"},
                       {"peaktick", "the day's peak in progress"}});
      }
    }
    // The heading follows the same flag as the legends above, so that the page speaks of demand
    // only where demand and carried sessions are different figures.
    out += kind.demandDiffers ? "<p class=\"note\">Mean demand by hour of the day:</p>\n"
                              : "<p class=\"note\">Mean sessions in progress by hour of the day:</p>\n";
    PutBothLayouts(out, PutHourOfDayChart, figures, kind);
    out += Legend({{"busy", "the busy hour that recurs every day"},
                   {"none", "no bar: the log does not cover that hour"}});
    if (kind.endedBy) out += EndedByTable(kind);
  }
  // Reached only when the trend is not shown alone; it then closes the page, after the sections of
  // all kinds.
  if (figures.trend) out += TrendSection(*figures.trend);
  out += "</body>\n</html>\n";
  return out;
}
