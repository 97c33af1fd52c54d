/*
 * Builds the HTML of the trend section: a heading and a note, then for each kind a sentence on
 * growth and forecast and an SVG chart of its weeks. TrendSection passes over kinds without weeks,
 * takes the wording from ForecastSentence and leaves the drawing to Chart. Chart settles the time
 * axis before the load axis, because the fitted load at the end of the time axis helps to set the
 * height. MostTrafficWithin turns a limit in users into the load at which its line is drawn.
 */
#include "TrendPage.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ErlangB.h"
#include "SvgChart.h"
#include "TimeFormat.h"
#include "TrendText.h"

namespace {

constexpr double kWidth = 800, kHeight = 260;
constexpr double kLeft = 60, kRight = 20, kTop = 16, kBottom = 40;
constexpr uint64_t kSecondsPerWeek = 7 * 86400;
// Weeks drawn past the last one when the forecast names none.
constexpr uint64_t kWeeksPastTheLast = 8;

// A round step for about `ticks` ticks over [0, top].
double TickStep(double top, int ticks) {
  // `top` must be above 0, or the logarithm has no finite value. For 12.6 over 5 ticks raw is 2.52
  // and power 1, so 1 and 2 are too small and the step is 5.
  const double raw = top / ticks;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0}) {
    if (m * power >= raw) return m * power;
  }
  return 10 * power;
}

std::string Chart(const Trend& trend) {
  const uint64_t first = trend.weeks.front().monday;
  const uint64_t last = trend.weeks.back().monday;
  const Forecast& f = trend.forecast;
  // At least 8 weeks of room lie past the last week, so end - first is above 0 even for a single
  // week and x can divide by it.
  uint64_t end = last + kWeeksPastTheLast * kSecondsPerWeek;
  if (f.state == ForecastState::reached) end = std::max(end, f.monday + kSecondsPerWeek);
  const double plotW = kWidth - kLeft - kRight, plotH = kHeight - kTop - kBottom;
  auto x = [&](uint64_t monday) {
    // The difference is unsigned: `monday` must not lie before the first week, or it wraps to a
    // huge number.
    return kLeft + plotW * static_cast<double>(monday - first) / static_cast<double>(end - first);
  };
  double top = 0;
  for (const WeekLoad& w : trend.weeks) top = std::max(top, w.highLoad);
  // A rising fit is highest at the end of the axis, so that one point makes room for the whole
  // line.
  if (trend.growth) top = std::max(top, trend.FittedLoad(end));
  std::optional<double> limitLoad;
  if (f.limit) limitLoad = MostTrafficWithin(*f.limit);
  // A limit far above the data is named at the top instead of squashing it.
  const bool limitInPlot = limitLoad && *limitLoad <= 1.5 * std::max(top, 1e-9);
  if (limitInPlot) top = std::max(top, *limitLoad);
  // Weeks without demand can leave 0 here, which neither TickStep nor the division in y can take.
  if (top <= 0) top = 1;
  const double step = TickStep(top * 1.05, 5);
  // Rounded up to a whole step so that the last grid line lies on the frame: a highest load of 12
  // makes 12.6, a step of 5 and a top of 15.
  top = std::ceil(top * 1.05 / step) * step;
  // SVG's y grows downwards, hence 1 minus the share. A load above the top, as a falling fit can
  // have in its first weeks, is held at the upper edge.
  auto y = [&](double load) { return kTop + plotH * (1 - std::min(load, top) / top); };

  std::string out = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 {} {}\" role=\"img\" class=\"trend\">\n", kWidth,
      kHeight);
  out += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"#fff\" stroke=\"#999\"/>\n", kLeft,
                     kTop, plotW, plotH);
  // Adding a step such as 0.1 again and again can end a little above `top`; the half step keeps
  // that last line.
  for (double v = 0; v <= top + step / 2; v += step) {
    out += fmt::format("<line x1=\"{}\" x2=\"{}\" y1=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"#e4e4e4\"/>", kLeft,
                       kLeft + plotW, y(v), y(v));
    out += fmt::format("<text x=\"{}\" y=\"{:.1f}\" text-anchor=\"end\" fill=\"#555\">{:g}</text>\n", kLeft - 4,
                       y(v) + 4, v);
  }
  const uint64_t weeks = (end - first) / kSecondsPerWeek;
  // A tenth of the weeks, rounded up, so that at most 11 names are written: 25 weeks give every
  // third, from 0 to 24.
  const uint64_t every = std::max<uint64_t>(1, (weeks + 9) / 10);
  for (uint64_t w = 0; w <= weeks; w += every) {
    const uint64_t monday = first + w * kSecondsPerWeek;
    out += fmt::format("<text x=\"{:.1f}\" y=\"{}\" text-anchor=\"middle\" fill=\"#555\">{}</text>\n", x(monday),
                       kTop + plotH + 14, IsoWeekName(monday));
  }
  out += fmt::format(
      "<text x=\"{}\" y=\"{}\" text-anchor=\"middle\" fill=\"#333\">ISO week (weekly high load, Erlangs)</text>\n",
      kLeft + plotW / 2, kHeight - 6);
  if (limitLoad) {
    const std::string label = fmt::format("limit {} ({}): {:.1f} Erlangs at most", *f.limit,
                                          f.limitSeen ? "seen" : "given", *limitLoad);
    if (limitInPlot) {
      out += fmt::format(
          "<line class=\"trendlimit\" x1=\"{}\" x2=\"{}\" y1=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"#7b1fa2\" "
          "stroke-width=\"2\"/>\n<text x=\"{}\" y=\"{:.1f}\" fill=\"#7b1fa2\">{}</text>\n",
          kLeft, kLeft + plotW, y(*limitLoad), y(*limitLoad), kLeft + 6, y(*limitLoad) - 4, Escaped(label));
    } else {
      out += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"end\" fill=\"#7b1fa2\">{}, above the chart</text>\n",
                         kLeft + plotW - 4, kTop + 12, Escaped(label));
    }
  }
  if (trend.growth) {
    // The fit: solid over the weeks it was fitted to, dashed beyond.
    auto segment = [&](uint64_t from, uint64_t to, const char* dash) {
      std::string points;
      for (uint64_t m = from; m <= to; m += kSecondsPerWeek) {
        points += fmt::format("{}{:.1f},{:.1f}", points.empty() ? "" : " ", x(m), y(trend.FittedLoad(m)));
      }
      return fmt::format("<polyline class=\"trendfit\" points=\"{}\" fill=\"none\" stroke=\"#2e7d32\" "
                         "stroke-width=\"2\"{}/>\n",
                         points, dash);
    };
    // Both segments hold the point of the last week, so the solid and the dashed line meet there.
    out += segment(first, last, "");
    out += segment(last, end, " stroke-dasharray=\"6 4\"");
  }
  for (const WeekLoad& w : trend.weeks) {
    out += fmt::format("<circle class=\"trendweek\" cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"3.5\" fill=\"#1f5fa8\">"
                       "<title>{}: {:.3f} Erlangs, {} of {} days</title></circle>\n",
                       x(w.monday), y(w.highLoad), IsoWeekName(w.monday), w.highLoad, w.busiest, w.days);
  }
  if (f.state == ForecastState::reached && f.monday <= end) {
    out += fmt::format("<line x1=\"{:.1f}\" x2=\"{:.1f}\" y1=\"{}\" y2=\"{}\" stroke=\"#c62828\" "
                       "stroke-dasharray=\"3 3\"/>\n",
                       x(f.monday), x(f.monday), kTop, kTop + plotH);
  }
  out += "</svg>\n";
  return out;
}

}  // namespace

double MostTrafficWithin(uint64_t limit) {
  // floor(A + 3 sqrt(A) + 2) <= limit while A + 3 sqrt(A) < limit - 1: the
  // root s of s^2 + 3 s - (limit - 1) = 0, squared; none below a limit of 2.
  if (limit < 2) return 0;
  // The test above comes first because limit - 1 would wrap at 0. For a limit of 5 the root is (-3
  // + 5) / 2 = 1, and a load of 1 needs 1 + 3 + 2 = 6 users: the bound itself is just too much, so
  // the loop below steps down from it.
  const double s = (-3 + std::sqrt(9 + 4 * static_cast<double>(limit - 1))) / 2;
  double a = s * s;
  // Within the rounding of the square root, the rule itself decides.
  while (a > 0 && RecommendedMaxUsers(a) > limit) a = std::nextafter(a, 0.0);
  return a;
}

std::string TrendSection(const HistoryTrend& trend) {
  std::string out = fmt::format("<h2 id=\"trend\">Trend: the last {} ISO weeks of {}</h2>\n", trend.weeks,
                                Escaped(trend.file));
  out += "<p class=\"note\">The weekly high load is the mean busy-hour demand of the week's 5 busiest stored "
         "days; the line is its growth fitted over the weeks, and the limit is drawn at the most traffic the "
         "recommendation's rule lets it carry.</p>\n";
  for (int k = 0; k < KindCount; ++k) {
    out += fmt::format("<h3>{}</h3>\n", Escaped(Kinds[k].title));
    // The second test also guards Chart, which reads the first and the last week without asking
    // whether there is one.
    if (!trend.kinds[k] || trend.kinds[k]->weeks.empty()) {
      out += "<p class=\"note\">No day stored in these weeks.</p>\n";
      continue;
    }
    const Trend& t = *trend.kinds[k];
    std::string note = ForecastSentence(t);
    if (t.growth) {
      note = fmt::format("Growth {:+.2f}% a week (90% interval {:+.2f}% to {:+.2f}%). ", 100 * t.growth->perWeek,
                         100 * t.growth->low, 100 * t.growth->high) +
             "Forecast: " + note + ".";
    } else {
      note = "Forecast: " + note + ".";
    }
    out += fmt::format("<p class=\"trendnote\">{}</p>\n", Escaped(note));
    out += Chart(t);
  }
  return out;
}
