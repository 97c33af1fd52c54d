/*
 * Turns computed figures into the plain text report, calculating nothing itself beyond the choice
 * of wording. FormatText writes the window and busy period lines, then has AppendKind add one
 * block per kind to the same string, and Verdict supplies a line for a limit that is too low.
 * Every block ends with an empty line, and FormatText relies on that when it trims the last
 * newline.
 */
#include "TextOutput.h"

#include <fmt/format.h>

#include "TimeFormat.h"

namespace {

// "1 session", "2 sessions".
std::string Count(uint64_t n, std::string_view noun) {
  return fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s");
}

// A limit that blocks more than this share of clients in the busy hour gets
// a verdict.
constexpr double kTolerableBlocking = 0.01;

// Returns a whole line with its newline, or an empty string when there is nothing to say, so the
// caller can append it unconditionally. With limit 10, peak 12, blocking 0.03 and recommended 15,
// both complaints are joined by "and", and the advice is to raise it to 15.
std::string Verdict(const KindFigures& kind) {
  // Entry 0 of erlangB is read as the blocking at the recommended limit and entry 1 as that at the
  // given limit.
  if (!kind.limit || kind.erlangB.size() < 2) return {};
  const uint64_t limit = *kind.limit;
  const double blocking = kind.erlangB[1].blocking;
  const bool belowPeak = limit < kind.peak;
  // Exactly 1% is still tolerated.
  const bool blocksTooMany = blocking > kTolerableBlocking;
  if (!belowPeak && !blocksTooMany) return {};
  std::string line = fmt::format("  Verdict:     limit {}", limit);
  if (belowPeak) line += fmt::format(" is below the observed peak of {}", kind.peak);
  if (belowPeak && blocksTooMany) line += " and";
  if (blocksTooMany) {
    line += fmt::format(" would turn away {} of clients in the busy hour", Percent(blocking));
  }
  if (kind.recommended > limit) {
    line += fmt::format("; raise it to {} ({} turned away)", kind.recommended,
                        Percent(kind.erlangB[0].blocking));
  } else if (belowPeak) {
    // Here the recommendation is no higher than the limit, so the observed peak is the floor:
    // limit 10, peak 12, recommended 9 gives "at least 12".
    line += fmt::format("; raise it to at least {}", kind.peak);
  }
  return line + "\n";
}

void AppendKind(std::string& out, const ChartFigures& figures, const KindFigures& kind) {
  const KindNames& names = Kinds[kind.kind];
  if (kind.sessions == 0) {
    out += fmt::format("{} ({}): no sessions\n\n", names.title, names.file);
    return;
  }
  // Must come before the lines below, which need busy hour figures and erlangB[0].
  if (!kind.measured) {
    out += fmt::format("{} ({}): {}, all within one second: no figures\n\n", names.title,
                       names.file, Count(kind.sessions, "session"));
    return;
  }
  out += fmt::format("{} ({}): {}\n", names.title, names.file, Count(kind.sessions, "session"));
  out += fmt::format("  In progress: mean {:.2f}, peak {} first at {} ({} at the peak)\n",
                     kind.meanInProgress, kind.peak, DateTime(kind.peakFirstAt),
                     Duration(kind.peakSeconds));
  out += fmt::format("  Percentiles: p50 {}, p95 {}, p99 {} (time-weighted)\n", kind.p50,
                     kind.p95, kind.p99);
  out += fmt::format("  {} {} to {}: {:.3f} Erlangs, {}\n",
                     figures.busyPeriodSetting == 3600 ? "Busy hour:  " : "Busy period:",
                     DateTime(kind.busyStart), DateTime(kind.busyEnd), kind.busyTraffic,
                     Count(kind.busyArrivals, "arrival"));
  std::string users = fmt::format("  Max Users:   {} recommended ({} turned away in the busy hour)",
                                  kind.recommended, Percent(kind.erlangB[0].blocking));
  if (kind.limit) {
    users += fmt::format("; limit {}: {} turned away", *kind.limit,
                         Percent(kind.erlangB[1].blocking));
  }
  out += users + "\n";
  out += Verdict(kind);
  // Equality only: a peak above the limit is already reported by the verdict.
  if (kind.limit && kind.peak == *kind.limit) {
    out += fmt::format(
        "  Note:        the peak reached the limit of {}: the log only shows what the limit let\n"
        "               through, so the real demand and blocking were higher than shown here\n",
        *kind.limit);
  }
  out += "\n";
}

}  // namespace

std::string Percent(double share) {
  const double percent = share * 100.0;
  // Zero is tested first so that only a true zero prints as "0%"; a share of 0.00004 is 0.004
  // percent and prints as "< 0.01%".
  if (percent == 0.0) return "0%";
  if (percent < 0.01) return "< 0.01%";
  return fmt::format("{:.2f}%", percent);
}

std::string FormatText(const ChartFigures& figures) {
  std::string out;
  if (!figures.haveWindow) {
    out += "No sessions in any of the files.\n\n";
  } else {
    const Window& w = figures.window;
    out += fmt::format("Window: {} to {} ({} seconds, {})\n", DateTime(w.start), DateTime(w.end),
                       w.seconds(), Duration(w.seconds()));
    const char* busy = figures.busyPeriodSetting == 3600 ? "Busy hour" : "Busy period";
    if (figures.busyPeriod < figures.busyPeriodSetting) {
      out += fmt::format("{}: the whole window, which is shorter than {} seconds\n\n", busy,
                         figures.busyPeriodSetting);
    } else {
      out += fmt::format("{}: the {} seconds with the most session-seconds\n\n", busy,
                         figures.busyPeriod);
    }
  }
  for (const KindFigures& kind : figures.kinds) AppendKind(out, figures, kind);
  // No blank line after the last block.
  out.pop_back();
  return out;
}
