/*
 * Draws the figures as SVG text: InProgressChart shows the sessions in progress over the window,
 * HourOfDayChart the mean of each clock hour. Both choose a rounded value scale, map values to
 * pixels with a local y function, and append elements in paint order, so that later ones lie over
 * earlier ones. Colours are left to CSS classes, which the page around the SVG has to define. The
 * window must last at least a second, since the time axis divides by its length.
 */
#include "SvgChart.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "TimeFormat.h"

namespace {

// The frame around the plot area, in pixels.
constexpr double kLeft = 56, kRight = 120, kTop = 18, kBottom = 46;
constexpr double kPlotHeight = 220, kHourPlotHeight = 130;

// A tick step of 1, 2 or 5 times a power of ten that divides `top` into
// at most `ticks` steps.
double NiceStep(double top, int ticks) {
  // The logarithm needs a positive value, so an empty scale gets the step 1. For a top of 12.96
  // and 5 ticks the magnitude is 1; steps of 1 and 2 give too many ticks, so the result is 5. For
  // 43.2 even 5 gives too many, and the step is 10.
  if (top <= 0) return 1;
  const double magnitude = std::pow(10.0, std::floor(std::log10(top / ticks)));
  for (double m : {1.0, 2.0, 5.0}) {
    if (top / (m * magnitude) <= ticks) return m * magnitude;
  }
  return 10 * magnitude;
}

// The steps of the time axis, in seconds, all dividing a day or whole days.
constexpr uint64_t kTimeSteps[] = {1,    2,     5,     10,    15,    30,     60,     120,
                                   300,  600,   900,   1800,  3600,  7200,   10800,  21600,
                                   43200, 86400, 172800, 604800, 1209600, 2419200};

uint64_t TimeStep(uint64_t seconds) {
  // A day has 12 steps of 7200 seconds but 8 of 10800, so its ticks are three hours apart.
  for (uint64_t step : kTimeSteps) {
    if (seconds / step <= 8) return step;
  }
  // This is the last entry of the table, 28 days. Doubling it keeps the step a whole number of
  // weeks, which the alignment on Mondays needs.
  uint64_t step = 2419200;
  while (seconds / step > 8) step *= 2;
  return step;
}

std::string Number(double value) { return fmt::format("{:.1f}", value); }

// y is the baseline of the text. The colour is the class name of the line, and the label's own
// class is that name followed by "label".
struct LineLabel {
  double y;
  std::string text;
  std::string colour;
};

// Moves labels apart so that no two overlap, keeping their order.
void Spread(std::vector<LineLabel>& labels, double gap) {
  // Labels are only moved down, and the topmost stays put: with a gap of 13, labels at 100, 105
  // and 107 end at 100, 113 and 126.
  std::sort(labels.begin(), labels.end(),
            [](const LineLabel& a, const LineLabel& b) { return a.y < b.y; });
  for (size_t i = 1; i < labels.size(); ++i) {
    labels[i].y = std::max(labels[i].y, labels[i - 1].y + gap);
  }
}

}  // namespace

// Covers element text and attributes in double quotes, as used here; a single quote passes
// unchanged and would end an attribute quoted with one. Bytes of multi-byte UTF-8 characters pass
// unchanged too.
std::string Escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The kind is taken to be measured: its busy hour, peak and recommendation are drawn without a
// test.
std::string InProgressChart(const ChartFigures& figures, const KindFigures& kind) {
  const Window window = figures.window;
  // One pixel per column. The minimum of 1 keeps the division below valid when there are no
  // columns.
  const double plotWidth = static_cast<double>(std::max<size_t>(kind.columns.size(), 1));
  const double width = kLeft + std::max(plotWidth, 800.0) + kRight;
  const double height = kTop + kPlotHeight + kBottom;
  // A chart with fewer than 800 columns is stretched to 800 pixels: 200 columns become 4 pixels
  // wide each.
  const double pixelsPerColumn = std::max(plotWidth, 800.0) / plotWidth;
  const double spanWidth = std::max(plotWidth, 800.0);

  // The scale must also hold the lines for the recommendation and the limit, which can lie above
  // the peak.
  uint64_t highest = std::max(kind.peak, kind.recommended);
  if (kind.limit) highest = std::max(highest, *kind.limit);
  // Sessions are whole: no step below 1.
  const double step = std::max(1.0, NiceStep(static_cast<double>(highest) * 1.08, 5));
  // The top is a whole number of steps with at least 8% of room: a highest value of 12 needs
  // 12.96, so the step is 5 and the top 15. With nothing in progress and no line above 0 the top
  // is still 1, so y never divides by zero.
  const double top = std::max(step, std::ceil(static_cast<double>(highest) * 1.08 / step) * step);
  // t must not lie before window.start, as the unsigned difference would wrap. window.end falls on
  // the right edge.
  auto x = [&](uint64_t t) {
    return kLeft + static_cast<double>(t - window.start) / static_cast<double>(window.seconds()) *
                       spanWidth;
  };
  // SVG counts y downwards, so larger values get smaller coordinates.
  auto y = [&](double v) { return kTop + kPlotHeight - v / top * kPlotHeight; };

  std::string svg = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
      "viewBox=\"0 0 {0} {1}\" role=\"img\" aria-label=\"{2} sessions in progress over time\">\n",
      Number(width), Number(height), Escaped(Kinds[kind.kind].title));
  svg += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" class=\"plot\"/>\n",
                     Number(kLeft), Number(kTop), Number(spanWidth), Number(kPlotHeight));

  // The busy hour: shaded under the area, and marked by a strip along the
  // top that shows however high the area goes.
  const double busyLeft = std::min(x(kind.busyStart), kLeft + spanWidth - 3);
  // At least 3 pixels, so that an hour in a month still shows.
  const double busyWidth = std::max(x(kind.busyEnd) - x(kind.busyStart), 3.0);
  svg += fmt::format(
      "<rect x=\"{0}\" y=\"{1}\" width=\"{2}\" height=\"{3}\" class=\"busy\"/>\n"
      "<rect x=\"{0}\" y=\"{1}\" width=\"{2}\" height=\"5\" class=\"busystrip\"/>\n"
      "<text x=\"{4}\" y=\"{5}\" class=\"busylabel\" text-anchor=\"middle\">{6}</text>\n",
      Number(busyLeft), Number(kTop), Number(busyWidth), Number(kPlotHeight),
      Number(busyLeft + busyWidth / 2), Number(kTop + 17),
      figures.busyPeriodSetting == 3600 ? "busy hour" : "busy period");

  // Value grid and its labels.
  for (double v = 0; v <= top + step / 2; v += step) {
    svg += fmt::format(
        "<line x1=\"{0}\" x2=\"{1}\" y1=\"{2}\" y2=\"{2}\" class=\"grid\"/>"
        "<text x=\"{3}\" y=\"{4}\" text-anchor=\"end\" class=\"tick\">{5}</text>\n",
        Number(kLeft), Number(kLeft + spanWidth), Number(y(v)), Number(kLeft - 6),
        Number(y(v) + 4), fmt::format("{:g}", v));
  }

  // Time ticks on the log's clock, with the date under the first tick and
  // wherever the day changes.
  const uint64_t tick = TimeStep(window.seconds());
  // Steps of a week or more start on a Monday (1970-01-01 was a Thursday).
  const uint64_t phase = tick >= 604800 ? 4 * 86400 : 0;
  // Rounds the start up to the next tick counted from the phase: a start of 1000 with a tick of
  // 300 gives 1200. A start before the phase takes the phase itself, since subtracting would wrap.
  const uint64_t firstTick =
      window.start <= phase ? phase : (window.start - phase + tick - 1) / tick * tick + phase;
  std::string lastDate;
  for (uint64_t t = firstTick; t <= window.end; t += tick) {
    const double at = x(t);
    svg += fmt::format(
        "<line x1=\"{0}\" x2=\"{0}\" y1=\"{1}\" y2=\"{2}\" class=\"grid\"/>"
        "<text x=\"{0}\" y=\"{3}\" text-anchor=\"middle\" class=\"tick\">{4}</text>\n",
        Number(at), Number(kTop), Number(kTop + kPlotHeight + 4), Number(kTop + kPlotHeight + 17),
        tick >= 86400 ? Date(t) : ClockTime(t, tick < 60));
    const std::string date = Date(t);
    // Ticks of a day or more already carry the date as their label. lastDate starts empty, so the
    // first of the shorter ticks gets its date.
    if (tick < 86400 && date != lastDate) {
      svg += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"middle\" class=\"tick\">{}</text>\n",
                         Number(at), Number(kTop + kPlotHeight + 31), date);
    }
    lastDate = date;
  }

  // The sessions in progress, column by column: in at `first`, down to
  // `min`, up to `max`, out at `last`.
  std::string path;
  for (size_t c = 0; c < kind.columns.size(); ++c) {
    const ChartColumn& column = kind.columns[c];
    const double left = kLeft + static_cast<double>(c) * pixelsPerColumn;
    if (c == 0) path += fmt::format("M{} {}", Number(left), Number(y(static_cast<double>(column.first))));
    else path += fmt::format("V{}", Number(y(static_cast<double>(column.first))));
    // A step is left out when the pen is already at that height. Minimum before maximum is a
    // drawing order, not the order in time, so a column shows the range within it and not its
    // course.
    if (column.min != column.first) path += fmt::format("V{}", Number(y(static_cast<double>(column.min))));
    if (column.max != column.min) path += fmt::format("V{}", Number(y(static_cast<double>(column.max))));
    if (column.last != column.max) path += fmt::format("V{}", Number(y(static_cast<double>(column.last))));
    path += fmt::format("H{}", Number(left + pixelsPerColumn));
  }
  // The same path serves twice: here it is closed along the zero line for the fill, then it is
  // drawn open, so the outline has no edge along the bottom or the left side.
  svg += fmt::format("<path d=\"{}V{}H{}Z\" class=\"area\"/>\n", path, Number(y(0)), Number(kLeft));
  svg += fmt::format("<path d=\"{}\" class=\"line\"/>\n", path);

  // The horizontal lines, labelled in the right margin.
  std::vector<LineLabel> labels;
  auto level = [&](double v, const std::string& text, const std::string& cls) {
    svg += fmt::format("<line x1=\"{0}\" x2=\"{1}\" y1=\"{2}\" y2=\"{2}\" class=\"{3}\"/>\n",
                       Number(kLeft), Number(kLeft + spanWidth), Number(y(v)), cls);
    // The 4 pixels centre the text on its line. Labels are collected first because their final
    // places depend on one another.
    labels.push_back({y(v) + 4, text, cls});
  };
  level(kind.meanInProgress, fmt::format("mean {:.2f}", kind.meanInProgress), "mean");
  level(static_cast<double>(kind.peak), fmt::format("peak {}", kind.peak), "peak");
  level(static_cast<double>(kind.recommended), fmt::format("recommended {}", kind.recommended),
        "recommended");
  if (kind.limit) {
    level(static_cast<double>(*kind.limit), fmt::format("limit {}", *kind.limit), "limit");
  }
  Spread(labels, 13);
  for (const LineLabel& label : labels) {
    svg += fmt::format("<text x=\"{}\" y=\"{}\" class=\"{}label\">{}</text>\n",
                       Number(kLeft + spanWidth + 6), Number(label.y), label.colour, label.text);
  }
  svg += "</svg>\n";
  return svg;
}

// Draws a slot for each of the 24 clock hours. An hour without a mean is marked n/a, which keeps
// it apart from an hour whose mean is zero and whose bar has no height.
std::string HourOfDayChart(const KindFigures& kind) {
  const double plotWidth = 800;
  const double width = kLeft + plotWidth + kRight;
  const double height = kTop + kHourPlotHeight + 34;
  double highest = 0;
  for (const std::optional<double>& mean : kind.hourOfDay) {
    if (mean) highest = std::max(highest, *mean);
  }
  // Means may be fractions, so steps below 1 are allowed here: a highest mean of 0.7 gives the
  // step 0.2 and the top 0.8.
  const double step = NiceStep(highest, 4);
  const double top = std::max(step, std::ceil(highest / step) * step);
  auto y = [&](double v) { return kTop + kHourPlotHeight - v / top * kHourPlotHeight; };

  std::string svg = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
      "viewBox=\"0 0 {0} {1}\" role=\"img\" aria-label=\"{2} mean sessions in progress by hour "
      "of day\">\n",
      Number(width), Number(height), Escaped(Kinds[kind.kind].title));
  svg += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" class=\"plot\"/>\n",
                     Number(kLeft), Number(kTop), Number(plotWidth), Number(kHourPlotHeight));
  // The half step of slack keeps the topmost grid line when repeated adding of a fraction leaves v
  // slightly above the top.
  for (double v = 0; v <= top + step / 2; v += step) {
    svg += fmt::format(
        "<line x1=\"{0}\" x2=\"{1}\" y1=\"{2}\" y2=\"{2}\" class=\"grid\"/>"
        "<text x=\"{3}\" y=\"{4}\" text-anchor=\"end\" class=\"tick\">{5}</text>\n",
        Number(kLeft), Number(kLeft + plotWidth), Number(y(v)), Number(kLeft - 6),
        Number(y(v) + 4), fmt::format("{:g}", std::round(v * 1000) / 1000));
  }
  const double slot = plotWidth / 24;
  for (int hour = 0; hour < 24; ++hour) {
    const double left = kLeft + hour * slot;
    const std::optional<double>& mean = kind.hourOfDay[hour];
    if (mean) {
      // A rectangle grows downwards from its y, so the height is the distance from the bar's top
      // to the base line. The title element is what browsers show on hovering.
      svg += fmt::format(
          "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" class=\"bar\">"
          "<title>{:02}:00 to {:02}:00: mean {:.3f} in progress</title></rect>\n",
          Number(left + 3), Number(y(*mean)), Number(slot - 6),
          Number(kTop + kHourPlotHeight - y(*mean)), hour, hour + 1, *mean);
    } else {
      svg += fmt::format(
          "<text x=\"{}\" y=\"{}\" text-anchor=\"middle\" class=\"none\">n/a</text>\n",
          Number(left + slot / 2), Number(kTop + kHourPlotHeight - 4));
    }
    svg += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"middle\" class=\"tick\">{:02}</text>\n",
                       Number(left + slot / 2), Number(kTop + kHourPlotHeight + 15), hour);
  }
  svg += fmt::format(
      "<text x=\"{}\" y=\"{}\" text-anchor=\"middle\" class=\"tick\">clock hour (log's clock)</text>\n",
      Number(kLeft + plotWidth / 2), Number(kTop + kHourPlotHeight + 30));
  svg += "</svg>\n";
  return svg;
}
