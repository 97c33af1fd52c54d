/*
 * Turns computed figures into the plain-text report. FormatText writes the logs read, the window
 * and the length of the busy period, then has AppendKind add one block per kind to the same
 * string; a trend report stands alone or follows the blocks. The figures arrive ready: the code
 * here picks, words and rounds them, and optional fields that are unset mostly drop their line or
 * column. Long sentences go through Wrapped, which breaks them under a 15-character head, while
 * table rows and short lines are appended as they are. Each block ends with a blank line, which
 * FormatText relies on when it trims the end.
 */
#include "TextOutput.h"

#include <fmt/format.h>

#include <algorithm>

#include "ShareText.h"
#include "TextPieces.h"
#include "TimeFormat.h"
#include "TrendText.h"

namespace {

// Counted in bytes and including the head or indent, so text behind a 15-character head has 85
// left.
constexpr size_t kLineWidth = 100;
// As long as each head passed to Wrapped in this file, 15 characters; a head of another length
// would no longer line up with its continuation lines.
constexpr std::string_view kIndent = "               ";  // under the text after "  Verdict:     "

// A blank that the lines are never broken at.
constexpr char kHardBlank = '\x1f';


// "1 session", "2 sessions".
std::string Count(uint64_t n, std::string_view noun) {
  // Zero takes the plural too: "0 sessions". The plural is a bare "s", so the noun must be one
  // that forms it that way.
  return fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s");
}

// A log showed clients of the kind turned away: the text gives what was
// carried beside the demand, also where the two are the same (no admitted
// session, or a mean admitted session under half a second).
bool HasRefusals(const KindFigures& kind) { return kind.refusals && kind.refusals->sessions > 0; }

// The days the text shows: all of them, or the busiest kTextDays in date order.
std::vector<const DayFigures*> ShownDays(const KindFigures& kind) {
  // Points into `kind.days`, so the result is valid only while `kind` lives and its days are not
  // changed.
  std::vector<const DayFigures*> days;
  for (const DayFigures& day : kind.days) days.push_back(&day);
  if (days.size() <= kTextDays) return days;
  // Stable, so of days with equal traffic the one stored earlier survives the cut. If kTextDays
  // were 2 and three days had traffic 5, 9 and 7, the order becomes 9, 7, 5, the cut leaves 9 and
  // 7, and the sort by start then puts them back in date order.
  std::stable_sort(days.begin(), days.end(), [](const DayFigures* a, const DayFigures* b) {
    return a->busyTraffic > b->busyTraffic;
  });
  days.resize(kTextDays);
  std::sort(days.begin(), days.end(),
            [](const DayFigures* a, const DayFigures* b) { return a->start < b->start; });
  return days;
}

// With fewer than two days the table would only repeat the busy-hour line, so nothing is written,
// and the high load and daily busy hour are skipped with it.
void AppendDays(std::string& out, const ChartFigures& figures, const KindFigures& kind) {
  if (kind.days.size() < 2) return;
  // Looks at all days, not just those shown, so the column can appear with a dash in every row.
  const bool refusals = std::any_of(kind.days.begin(), kind.days.end(),
                                    [](const DayFigures& d) { return d.refused.has_value(); });
  const std::vector<const DayFigures*> shown = ShownDays(kind);
  if (shown.size() < kind.days.size()) {
    out += fmt::format("  Days:        the {} of {} days with the most busy-hour traffic\n",
                       shown.size(), kind.days.size());
  } else {
    out += "  Days:\n";
  }
  // With refusals the demand stands beside what was carried.
  const bool carried = HasRefusals(kind);
  // The widths here must match those of the rows below: "  carried" and "  refused" are 9
  // characters, the same as a blank and a field of 8. In the first column, 17 leaves 10 for the
  // date beside the 7 of " (part)".
  out += fmt::format("    {:<17} {:>8} {:>5}  {:<20} {:>8}{}{}\n", "date", "sessions", "peak",
                     figures.busyPeriodSetting == 3600 ? "busy hour" : "busy period",
                     carried ? "demand" : "Erlangs", carried ? "  carried" : "",
                     refusals ? "  refused" : "");
  for (const DayFigures* day : shown) {
    const bool whole = IsWholeDay(day->start, figures.window);
    std::string line = fmt::format(
        "    {:<17} {:>8} {:>5}  {} to {} {:>8.3f}", Date(day->start) + (whole ? "" : " (part)"),
        day->sessions, day->peak, ClockTime(day->busyStart, true), ClockTime(day->busyEnd, true),
        day->busyTraffic);
    if (carried) line += fmt::format(" {:>8.3f}", day->carriedTraffic);
    // A day without a value gets a dash rather than 0, padded to the 9 characters of the column.
    if (refusals) line += day->refused ? fmt::format(" {:>8}", *day->refused) : "        -";
    out += line + "\n";
  }
  if (kind.highLoad) {
    out += Wrapped("  High load:   ",
                   carried ? fmt::format("{:.3f} Erlangs ({:.3f} carried), the mean of the {} busiest "
                                         "whole days' busy hours",
                                         kind.highLoad->traffic, kind.highLoad->carriedTraffic,
                                         kind.highLoad->days)
                           : fmt::format("{:.3f} Erlangs, the mean busy-hour traffic of the {} busiest "
                                         "whole days",
                                         kind.highLoad->traffic, kind.highLoad->days));
  }
  if (kind.clockBusyHour) {
    const ClockBusyHour& clock = *kind.clockBusyHour;
    out += Wrapped("  Every day:   ",
                   carried ? fmt::format("{} to {} is busiest on the {} whole days, {:.3f} Erlangs ({:.3f} carried)",
                                         ClockTime(clock.offset, true),
                                         ClockTime(clock.offset + figures.busyPeriod, true), clock.wholeDays,
                                         clock.traffic, clock.carriedTraffic)
                           : fmt::format("{} to {} is the busiest on the {} whole days, {:.3f} Erlangs",
                                         ClockTime(clock.offset, true),
                                         ClockTime(clock.offset + figures.busyPeriod, true), clock.wholeDays,
                                         clock.traffic));
  }
}

// Needs a measured kind: `erlangB` must not be empty, and its first entry must belong to the
// recommended number, since its blocking is printed as that number's. When the basis is the high
// load, `highLoad` must be set as well, because it is read without a check.
std::string MaxUsersLine(const KindFigures& kind) {
  const bool highLoad = kind.recommendationBasis == RecommendationBasis::highLoad;
  const std::string basis =
      highLoad ? fmt::format("the high load of the {} busiest whole days", kind.highLoad->days)
               : std::string("the busy hour");
  std::string line = fmt::format("{} recommended, ", kind.recommended);
  // When the observed peak decides, the traffic is still given, to show that the formula alone
  // would have recommended fewer.
  line += kind.recommendedBy == RecommendedBy::peak
              ? fmt::format("the observed peak ({} alone gives fewer: {:.3f} Erlangs)", basis,
                            kind.recommendationTraffic)
              : fmt::format("from {} ({:.3f} Erlangs)", basis, kind.recommendationTraffic);
  line += fmt::format(": {} turned away {}", Percent(kind.erlangB[0].blocking),
                      highLoad ? "at the high load" : "in the busy hour");
  // Only the limits are picked out here. The hard blanks keep a limit's number and its share on
  // one line, so a break can fall before "limit" but not between "10:" and its percentage.
  for (const Blocking& b : kind.erlangB) {
    if (b.basis == ErlangBasis::limit) {
      Put(line, "; limit", kHardBlank, b.maxUsers, ':', kHardBlank, Percent(b.blocking));
    } else if (b.basis == ErlangBasis::seenLimit) {
      Put(line, "; limit seen in the log", kHardBlank, b.maxUsers, ':', kHardBlank, Percent(b.blocking));
    }
  }
  return Wrapped("  Max Users:   ", line);
}

std::string WhatIfLine(const KindFigures& kind) {
  std::string line;
  for (const Blocking& b : kind.whatIf) {
    // Compares addresses, which finds the first entry only because `b` is a reference into
    // `whatIf`; a copy would put a comma before the first pair. The plain blank after the comma is
    // where Wrapped may break, so a pair stays whole.
    if (&b != &kind.whatIf.front()) line += ", ";
    Put(line, b.maxUsers, ':', kHardBlank, Percent(b.blocking));
  }
  line += " turned away";
  return Wrapped("  What if:     ", line);
}

// What only a log shows: how the sessions ended and whom the limit refused.
void AppendLogFigures(std::string& out, const KindFigures& kind) {
  // Also called for kinds without measured figures, as a log can hold refused clients while no
  // session was admitted.
  if (kind.endedBy && kind.sessions > 0) {
    std::string line;
    for (const EndedBy& e : *kind.endedBy) {
      if (e.sessions == 0) continue;
      // A text is never cut at the end of a line.
      std::string text(e.text);
      for (char& c : text) {
        if (c == ' ') c = kHardBlank;
      }
      // The comma depends on `line` being empty, not on the position, because endings with no
      // sessions are skipped and the first one printed may not be the first in the list.
      line += fmt::format("{}\"{}\"{}{}", line.empty() ? "" : ", ", text, kHardBlank, e.sessions);
    }
    out += Wrapped("  Ended by:    ", line);
  }
  if (!kind.refusals || kind.refusals->sessions == 0) return;
  const Refusals& r = *kind.refusals;
  std::string line = fmt::format("  Refused:     {}", Count(r.sessions, "session"));
  // An unmeasured kind has its figures left out, so its refusals are not related to a busy hour.
  if (kind.measured) line += fmt::format(", {} in the busy hour", r.busyHour);
  if (r.refusedShare) line += fmt::format(" ({} of its arrivals)", Percent(*r.refusedShare));
  out += line + "\n";
  if (r.inProgressAtRefusal) {
    const InProgressAtRefusal& in = *r.inProgressAtRefusal;
    out += fmt::format("  At refusal:  min {}, median {}, p90 {}, max {} other sessions in progress\n",
                       in.min, in.median, in.p90, in.max);
  }
  // Three cases: a positive mean is the time each refused client is counted for, zero is a mean
  // too short to count, and an unset value means there was no admitted session to take a mean
  // from.
  if (r.holdingSeconds && *r.holdingSeconds > 0) {
    out += Wrapped("  Demand:      ",
                   fmt::format("each of the {} refused clients counted for {} s, the mean admitted session",
                               r.sessions, *r.holdingSeconds));
  } else if (r.holdingSeconds) {
    out += Wrapped("  Demand:      ",
                   "the mean admitted session is under half a second: the refused clients count as logged");
  } else {
    out += Wrapped("  Demand:      ",
                   "no session was admitted, so there is no mean to count the refused clients for: "
                   "they count as logged");
  }
}

// The kind's title, with its CSV file when the figures come from one.
std::string Heading(const ChartFigures& figures, const KindNames& names) {
  if (figures.fromLogs) return std::string(names.title);
  return fmt::format("{} ({})", names.title, names.file);
}

// Writes one kind's block. `Kinds` and `longestSession` are both indexed by `kind.kind`, so they
// must keep the same order.
void AppendKind(std::string& out, const ChartFigures& figures, const KindFigures& kind) {
  const KindNames& names = Kinds[kind.kind];
  std::string heading = Heading(figures, names) + ": ";
  heading += kind.sessions == 0 ? "no sessions" : Count(kind.sessions, "session");
  if (kind.excludedLongSessions > 0) {
    heading += fmt::format(" ({} longer than {} seconds left out)",
                           Count(kind.excludedLongSessions, "pairing"), figures.longestSession[kind.kind]);
  }
  // Leaves before the peak, percentiles, busy hour and recommendation are read, as these need a
  // measured kind. The log's own figures are still written, and the blank line closes this short
  // block like a full one.
  if (kind.sessions == 0 || !kind.measured) {
    if (kind.sessions > 0) heading += ", all within one second: no figures";
    out += heading + "\n";
    AppendLogFigures(out, kind);
    out += "\n";
    return;
  }
  out += heading + "\n";
  out += fmt::format("  In progress: mean {:.2f}, peak {} first at {} ({} at the peak)\n",
                     kind.meanInProgress, kind.peak, DateTime(kind.peakFirstAt),
                     Duration(kind.peakSeconds));
  out += fmt::format("  Percentiles: p50 {}, p95 {}, p99 {} (time-weighted)\n", kind.p50,
                     kind.p95, kind.p99);
  out += fmt::format("  {} {} to {}: {:.3f} Erlangs, {}\n",
                     figures.busyPeriodSetting == 3600 ? "Busy hour:  " : "Busy period:",
                     DateTime(kind.busyStart), DateTime(kind.busyEnd), kind.busyTraffic,
                     Count(kind.busyArrivals, "arrival"));
  if (HasRefusals(kind)) {
    out += fmt::format("  Carried:     {:.3f} Erlangs in the same seconds, as the log's sessions held them\n",
                       kind.busyCarriedTraffic);
  }
  AppendLogFigures(out, kind);
  out += MaxUsersLine(kind);
  AppendDays(out, figures, kind);
  out += WhatIfLine(kind);
  if (kind.verdict) out += Wrapped("  Verdict:     ", kind.verdict->text);
  out += "\n";
}

}  // namespace

// Fills lines greedily, word by word, breaking only at plain blanks. The head must not be longer
// than kLineWidth, or the unsigned subtraction for `room` wraps round. Blanks at the start or end
// of the text are dropped; an empty text gives the head alone and a line end.
std::string Wrapped(std::string_view head, std::string_view text) {
  std::string out(head);
  // An estimate that saves reallocations: 320 characters of text reserve 150 more for ten indents.
  // The string still grows if the breaks need more.
  out.reserve(head.size() + text.size() + text.size() / 32 * kIndent.size() + 8);
  // The line being filled is the end of `out`, from `line` on.
  size_t line = out.size();
  size_t room = kLineWidth - head.size();
  while (!text.empty()) {
    const size_t blank = text.find(' ');
    const std::string_view word = text.substr(0, blank);
    const size_t filled = out.size() - line;
    // The 1 is the blank before the word. With room for 85 and 80 filled, a word of 4 just fits
    // (80 + 1 + 4) and one of 5 moves to the next line. A word longer than the room is not cut: on
    // an empty line `filled` is 0, so it is placed there and runs over.
    if (filled > 0 && filled + 1 + word.size() > room) {
      Put(out, '\n', kIndent);
      line = out.size();
      room = kLineWidth - kIndent.size();
    }
    if (out.size() > line) out += ' ';
    out += word;
    text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
  }
  out += '\n';
  // Must come after the filling, since a hard blank turned plain earlier could be broken at. Text
  // that does not pass through Wrapped must not hold one, as nothing else replaces it.
  std::replace(out.begin(), out.end(), kHardBlank, ' ');
  return out;
}

std::string FormatText(const ChartFigures& figures) {
  if (figures.trend && figures.trend->alone) return FormatTrendText(*figures.trend);
  std::string out;
  if (figures.fromLogs) {
    out += figures.files.size() == 1 ? "Log read:\n" : "Logs read, in this order:\n";
    for (size_t i = 0; i < figures.files.size(); ++i) {
      // `periods` runs parallel to `files`: entry i is the span of file i, so both need the same
      // order and length.
      const ScannedLog& t = figures.periods[i];
      if (t.first == NoTime) {
        out += fmt::format("  {}: no session with a real time\n", figures.files[i]);
      } else {
        out += fmt::format("  {}: {} to {}\n", figures.files[i], DateTime(t.first), DateTime(t.last));
      }
    }
    if (figures.gaps) {
      for (const LogGap& gap : *figures.gaps) {
        out += gap.from == gap.to
                   ? fmt::format("  no session line on {}\n", Date(gap.from))
                   : fmt::format("  no session line from {} to {}\n", Date(gap.from), Date(gap.to));
      }
    }
  }
  if (!figures.haveWindow) {
    out += figures.fromLogs ? "No sessions in the logs.\n\n" : "No sessions in any of the files.\n\n";
  } else {
    const Window& w = figures.window;
    out += fmt::format("Window: {} to {} ({} seconds, {})\n", DateTime(w.start), DateTime(w.end),
                       w.seconds(), Duration(w.seconds()));
    const char* busy = figures.busyPeriodSetting == 3600 ? "Busy hour" : "Busy period";
    // The label follows the setting, the length what was actually used: with a setting of 3600 and
    // a window of 1800 seconds the line reads "Busy hour: the whole window, which is shorter than
    // 3600 seconds".
    if (figures.busyPeriod < figures.busyPeriodSetting) {
      out += fmt::format("{}: the whole window, which is shorter than {} seconds\n\n", busy,
                         figures.busyPeriodSetting);
    } else {
      out += fmt::format("{}: the {} seconds with the most session-seconds\n\n", busy,
                         figures.busyPeriod);
    }
  }
  // Runs without a window too, so refusals are still reported when no session was admitted.
  for (const KindFigures& kind : figures.kinds) AppendKind(out, figures, kind);
  // The last block's blank line is kept here, to separate it from the trend.
  if (figures.trend) return out + FormatTrendText(*figures.trend);
  // No blank line after the last block.
  out.pop_back();
  // `out` cannot be empty at this point: the window part always writes something ending in two
  // line ends, as does each kind's block, so removing one character leaves exactly one line end.
  return out;
}
