/*
 * Puts the trend of a history into words. FormatTrendText writes a title line and then, for each
 * kind, either a note that nothing is stored or the block that AppendKind makes of its weeks,
 * comparisons, growth and forecast. ForecastSentence words the state of the forecast for this text
 * and for the page alike; here Wrapped breaks the sentence into lines.
 */
#include "TrendText.h"

#include <fmt/format.h>

#include "TextOutput.h"
#include "TimeFormat.h"

namespace {

// "+5.02%", "-1.30%".
std::string Signed(double percent) { return fmt::format("{:+.2f}%", percent); }

// " (27 of 31 days stored)" after a period before that is not whole.
std::string PartStored(const PeriodChange& c) {
  // The text brings its own leading blank, so a whole period adds nothing before the colon that
  // follows it.
  if (c.previousDays >= c.previousLength) return "";
  return fmt::format(" ({} of {} days stored)", c.previousDays, c.previousLength);
}

void AppendKind(std::string& out, const Trend& trend) {
  out += "  Weeks:       week       days  high load   fitted\n";
  for (const WeekLoad& w : trend.weeks) {
    // The widths match the header line: after a week name of 8 characters the numbers end under
    // their words, and the dash below fills the 9 places of a fitted load.
    out += fmt::format("               {}  {:>5}  {:>9.3f}", IsoWeekName(w.monday), w.days, w.highLoad);
    out += trend.growth ? fmt::format(" {:>8.3f}\n", trend.FittedLoad(w.monday)) : "        -\n";
  }
  if (trend.lastWeek) {
    const PeriodChange& c = *trend.lastWeek;
    out += fmt::format("  Last week:   {} {:.3f} Erlangs against {} {:.3f}{}: {}\n", IsoWeekName(c.start),
                       c.highLoad, IsoWeekName(c.previousStart), c.previousHighLoad, PartStored(c),
                       Signed(c.percent));
  } else {
    out += "  Last week:   no week of 7 stored days with a day stored in the week before it\n";
  }
  if (trend.lastMonth) {
    const PeriodChange& c = *trend.lastMonth;
    out += fmt::format("  Last month:  {} {:.3f} Erlangs against {} {:.3f}{}: {}\n", MonthName(c.start),
                       c.highLoad, MonthName(c.previousStart), c.previousHighLoad, PartStored(c),
                       Signed(c.percent));
  } else {
    out += "  Last month:  no whole month stored with a day stored in the month before it\n";
  }
  if (trend.growth) {
    const Growth& g = *trend.growth;
    // Growth is held as a fraction, so 0.0502 a week reads +5.02%; the percent of a PeriodChange
    // above is printed as it is.
    out += fmt::format("  Growth:      {} a week (90% interval {} to {}), fitted to {} weeks\n",
                       Signed(100 * g.perWeek), Signed(100 * g.low), Signed(100 * g.high), g.weeks);
  }
  // The head has exactly the 15 characters by which Wrapped indents the later lines.
  out += Wrapped("  Forecast:    ", ForecastSentence(trend));
}

}  // namespace

const char* ForecastStateName(ForecastState state) {
  switch (state) {
    case ForecastState::tooFewWeeks: return "too_few_weeks";
    case ForecastState::noGrowth: return "no_growth";
    case ForecastState::noLimit: return "no_limit";
    case ForecastState::reached: return "reached";
    case ForecastState::notWithinAYear: return "not_within_a_year";
  }
  return "";
}

// Keeps the year and the month of a date such as 2026-02-01.
std::string MonthName(uint64_t start) { return Date(start).substr(0, 7); }

std::string ForecastSentence(const Trend& trend) {
  const Forecast& f = trend.forecast;
  // Empty without a limit; the two states that use it, not within a year and reached, begin their
  // sentence with it.
  const std::string limit =
      f.limit ? fmt::format("limit {} ({})", *f.limit, f.limitSeen ? "seen in the logs" : "given") : "";
  switch (f.state) {
    case ForecastState::tooFewWeeks:
      // A week without demand is shown but cannot be fitted.
      return fmt::format("too few weeks to forecast ({}{} of the {} needed)", trend.weeksWithDemand,
                         trend.weeksWithDemand < trend.weeks.size() ? " with demand" : "", kFewestTrendWeeks);
    case ForecastState::noGrowth:
      return "no growth: the 90% interval of the growth holds 0";
    case ForecastState::noLimit:
      return "no limit given or seen in the logs to forecast against";
    case ForecastState::notWithinAYear:
      return limit + ": not within a year at this growth";
    case ForecastState::reached:
      // No weeks ahead means that the limit is passed already, so the sentence names no week to
      // come.
      if (f.weeksAhead == 0) {
        return fmt::format("{}: passed already, the fitted high load of {} ({:.3f} Erlangs) needs {} Max Users",
                           limit, IsoWeekName(f.monday), f.fittedLoad, f.maxUsers);
      }
      return fmt::format("{}: reached in {} (the week of {}), in {} week{}: the fitted high load of {:.3f} "
                         "Erlangs needs {} Max Users",
                         limit, IsoWeekName(f.monday), Date(f.monday), f.weeksAhead, f.weeksAhead == 1 ? "" : "s",
                         f.fittedLoad, f.maxUsers);
  }
  return "";
}

std::string FormatTrendText(const HistoryTrend& trend) {
  std::string out = fmt::format("History: {}, the last {} ISO week{}\n", trend.file, trend.weeks,
                                trend.weeks == 1 ? "" : "s");
  for (int k = 0; k < KindCount; ++k) {
    // The line of the title is still open here: it ends with the note, or with the line end before
    // the block.
    out += fmt::format("\n{}:", Kinds[k].title);
    if (!trend.kinds[k]) {
      out += " no day stored in these weeks\n";
      continue;
    }
    out += "\n";
    AppendKind(out, *trend.kinds[k]);
  }
  return out;
}
