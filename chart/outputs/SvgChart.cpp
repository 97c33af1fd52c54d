#include "SvgChart.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "TimeFormat.h"

namespace {

// The frame around the plot area, in the pictures' units; the left and
// right margins and the width are the layout's.
constexpr double kTop = 30, kBottom = 62;
constexpr double kPlotHeight = 220, kDayPlotHeight = 150, kHourPlotHeight = 130;
constexpr double kMinBusyWidth = 4;
constexpr double kMaxDayBarWidth = 48;

// A tick step of 1, 2 or 5 times a power of ten that divides `top` into
// at most `ticks` steps.
double NiceStep(double top, int ticks) {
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

uint64_t TimeStep(uint64_t seconds, uint64_t ticks) {
  for (uint64_t step : kTimeSteps) {
    if (seconds / step <= ticks) return step;
  }
  uint64_t step = 2419200;
  while (seconds / step > ticks) step *= 2;
  return step;
}

std::string Number(double value) { return fmt::format("{:.1f}", value); }

// The picture at its own size, which the page may shrink but never grows.
std::string SvgOpen(double width, double height, std::string_view label) {
  return fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 {0} {1}\" width=\"{0}\" height=\"{1}\" "
      "role=\"img\" aria-label=\"{2}\">\n",
      Number(width), Number(height), Escaped(label));
}

// A label in a box, which the page draws behind its text so that the boxes,
// and so the labels, can be kept apart.
struct Label {
  double center;  // vertical middle of the box
  double desired;
  std::string text;
  std::string colour;
};

std::string LabelInBox(double x, double center, const std::string& text, const std::string& colour,
                       const char* anchor = "start") {
  const double width = LabelBoxWidth(text.size());
  const double left = std::string_view(anchor) == "middle" ? x - width / 2 : x;
  return fmt::format(
      "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" class=\"labelbox\"/>"
      "<text x=\"{}\" y=\"{}\" class=\"{}label\">{}</text>\n",
      Number(left), Number(center - kLabelBoxHeight / 2), Number(width), Number(kLabelBoxHeight),
      Number(left + 3), Number(center + 4), colour, Escaped(text));
}

// Moves the labels apart so that no two boxes overlap, keeping their order
// and staying within [low, high] as far as the room allows.
void Spread(std::vector<Label>& labels, double low, double high) {
  std::sort(labels.begin(), labels.end(),
            [](const Label& a, const Label& b) { return a.desired < b.desired; });
  const double gap = kLabelBoxHeight + 2;
  for (size_t i = 0; i < labels.size(); ++i) {
    labels[i].center = std::max(labels[i].desired, low);
    if (i > 0) labels[i].center = std::max(labels[i].center, labels[i - 1].center + gap);
  }
  for (size_t i = labels.size(); i-- > 0;) {
    const double limit = i + 1 < labels.size() ? labels[i + 1].center - gap : high;
    labels[i].center = std::min(labels[i].center, limit);
  }
}

// Right-margin labels, with a leader from the plot's edge where a label had
// to move away from its line; `width` grows to hold the widest. In a layout
// with the labels inside, they stand against the plot's right edge.
std::string DrawLabels(std::vector<Label>& labels, const ChartLayout& layout, double low, double high,
                       double& width) {
  const double plotRight = layout.left + layout.plotWidth;
  Spread(labels, low, high);
  std::string svg;
  if (layout.labelsInside) {
    for (const Label& label : labels) {
      svg += LabelInBox(plotRight - 4 - LabelBoxWidth(label.text.size()), label.center, label.text,
                        label.colour);
    }
    return svg;
  }
  for (const Label& label : labels) {
    width = std::max(width, plotRight + 8 + LabelBoxWidth(label.text.size()) + 4);
  }
  for (const Label& label : labels) {
    if (std::abs(label.center - label.desired) > 1) {
      svg += fmt::format("<line x1=\"{}\" x2=\"{}\" y1=\"{}\" y2=\"{}\" class=\"leader\"/>\n",
                         Number(plotRight), Number(plotRight + 8), Number(label.desired),
                         Number(label.center));
    }
    svg += LabelInBox(plotRight + 8, label.center, label.text, label.colour);
  }
  return svg;
}

std::string ValueGrid(double top, double step, double left, double width,
                      const std::function<double(double)>& y) {
  std::string svg;
  for (double v = 0; v <= top + step / 2; v += step) {
    svg += fmt::format(
        "<line x1=\"{0}\" x2=\"{1}\" y1=\"{2}\" y2=\"{2}\" class=\"grid\"/>"
        "<text x=\"{3}\" y=\"{4}\" text-anchor=\"end\" class=\"tick\">{5}</text>\n",
        Number(left), Number(left + width), Number(y(v)), Number(left - 6), Number(y(v) + 4),
        fmt::format("{:g}", std::round(v * 1000) / 1000));
  }
  return svg;
}

std::string AxisTitles(const ChartLayout& layout, double plotHeight, double bottomTitleY,
                       std::string_view yTitle, std::string_view xTitle) {
  return fmt::format(
      "<text transform=\"rotate(-90)\" x=\"{}\" y=\"16\" text-anchor=\"middle\" "
      "class=\"axistitle\">{}</text>\n"
      "<text x=\"{}\" y=\"{}\" text-anchor=\"middle\" class=\"axistitle\">{}</text>\n",
      Number(-(kTop + plotHeight / 2)), Escaped(yTitle), Number(layout.left + layout.plotWidth / 2),
      Number(bottomTitleY), Escaped(xTitle));
}

// A horizontal line of the chart: one or more figures at one value.
struct Level {
  double value;
  std::vector<std::string> names;
  std::string colour;  // of the first figure, which comes first in priority
  std::string valueText;
};

// Groups figures at the same value into one line named "peak = recommended 35".
void AddLevel(std::vector<Level>& levels, double value, const std::string& name,
              const std::string& colour, const std::string& valueText) {
  for (Level& level : levels) {
    if (level.value == value) {
      level.names.push_back(name);
      return;
    }
  }
  levels.push_back({value, {name}, colour, valueText});
}

std::string LevelText(const Level& level) {
  std::string text;
  for (const std::string& name : level.names) text += (text.empty() ? "" : " = ") + name;
  return text + " " + level.valueText;
}

}  // namespace

double LabelBoxWidth(size_t characters) { return 6 + 7 * static_cast<double>(characters); }

std::optional<DrawnLimit> LimitToDraw(const KindFigures& kind) {
  if (kind.limit) return DrawnLimit{*kind.limit, false};
  if (kind.refusals && kind.refusals->limitSeen) return DrawnLimit{*kind.refusals->limitSeen, true};
  return std::nullopt;
}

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

std::string InProgressChart(const ChartFigures& figures, const KindFigures& kind, const ChartLayout& layout) {
  const Window window = figures.window;
  const double plotLeft = layout.left;
  const double columns = static_cast<double>(std::max<size_t>(kind.columns.size(), 1));
  // Wide: a unit per column at least. Narrow: the columns share the plot.
  const double spanWidth = layout.labelsInside ? layout.plotWidth : std::max(columns, layout.plotWidth);
  const double pixelsPerColumn = spanWidth / columns;
  double width = plotLeft + spanWidth + layout.right;
  const double height = kTop + kPlotHeight + kBottom;

  const std::optional<DrawnLimit> limit = LimitToDraw(kind);
  // The demand, where it differs, is drawn over the carried sessions, and
  // the scale holds its highest column too.
  const bool demand = kind.demandDiffers && !kind.demandColumns.empty() &&
                      kind.demandColumns.size() == kind.columns.size();
  uint64_t highestFigure = std::max(kind.peak, kind.recommended);
  if (demand) {
    for (const ChartColumn& column : kind.demandColumns) highestFigure = std::max(highestFigure, column.max);
  }
  const bool limitInPlot =
      limit && static_cast<double>(limit->value) <=
                   kLimitInPlotFactor * static_cast<double>(std::max<uint64_t>(highestFigure, 1));
  const uint64_t highest = limitInPlot ? std::max(highestFigure, limit->value) : highestFigure;
  // Sessions are whole: no step below 1.
  const double step = std::max(1.0, NiceStep(static_cast<double>(highest) * 1.08, 6));
  const double top = std::max(step, std::ceil(static_cast<double>(highest) * 1.08 / step) * step);
  auto x = [&](uint64_t t) {
    return plotLeft + static_cast<double>(t - window.start) / static_cast<double>(window.seconds()) *
                       spanWidth;
  };
  auto y = [&](double v) { return kTop + kPlotHeight - v / top * kPlotHeight; };

  // The picture's size is known once its labels are placed.
  std::string svg;
  svg += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" class=\"plot\"/>\n",
                     Number(plotLeft), Number(kTop), Number(spanWidth), Number(kPlotHeight));

  // The busy hour: shaded under the area, marked by a strip along the top
  // that shows however high the area goes, and named above the plot.
  const double busyWidth = std::max(x(kind.busyEnd) - x(kind.busyStart), kMinBusyWidth);
  const double busyLeft = std::min(x(kind.busyStart), plotLeft + spanWidth - busyWidth);
  svg += fmt::format(
      "<rect x=\"{0}\" y=\"{1}\" width=\"{2}\" height=\"{3}\" class=\"busy\"/>\n"
      "<rect x=\"{0}\" y=\"{1}\" width=\"{2}\" height=\"5\" class=\"busystrip\"/>\n",
      Number(busyLeft), Number(kTop), Number(busyWidth), Number(kPlotHeight));
  const std::string busyName = figures.busyPeriodSetting == 3600 ? "busy hour" : "busy period";
  const double busyLabelWidth = LabelBoxWidth(busyName.size());
  const double busyLabelMiddle =
      std::clamp(busyLeft + busyWidth / 2, plotLeft + busyLabelWidth / 2, plotLeft + spanWidth - busyLabelWidth / 2);
  svg += LabelInBox(busyLabelMiddle, kTop - 10, busyName, "busy", "middle");

  svg += ValueGrid(top, step, plotLeft, spanWidth, y);

  // Time ticks on the log's clock, with the date under the first tick and
  // wherever the day changes.
  const uint64_t tick = TimeStep(window.seconds(), static_cast<uint64_t>(layout.timeTicks));
  // Steps of a week or more start on a Monday (1970-01-01 was a Thursday).
  const uint64_t phase = tick >= 604800 ? 4 * 86400 : 0;
  const uint64_t firstTick =
      window.start <= phase ? phase : (window.start - phase + tick - 1) / tick * tick + phase;
  std::string lastDate;
  // A label under a tick near an edge moves inward rather than leave the
  // picture (its grid line stays where the tick is).
  auto within = [&](double at, const std::string& text) {
    const double half = LabelBoxWidth(text.size()) / 2;
    return std::clamp(at, half, std::max(half, width - half));
  };
  for (uint64_t t = firstTick; t <= window.end; t += tick) {
    const double at = x(t);
    const std::string label = tick >= 86400 ? Date(t) : ClockTime(t, tick < 60);
    svg += fmt::format(
        "<line x1=\"{0}\" x2=\"{0}\" y1=\"{1}\" y2=\"{2}\" class=\"grid\"/>"
        "<text x=\"{3}\" y=\"{4}\" text-anchor=\"middle\" class=\"tick\">{5}</text>\n",
        Number(at), Number(kTop), Number(kTop + kPlotHeight + 4), Number(within(at, label)),
        Number(kTop + kPlotHeight + 17), label);
    const std::string date = Date(t);
    if (tick < 86400 && date != lastDate) {
      svg += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"middle\" class=\"tick\">{}</text>\n",
                         Number(within(at, date)), Number(kTop + kPlotHeight + 31), date);
    }
    lastDate = date;
  }
  svg += AxisTitles(layout, kPlotHeight, kTop + kPlotHeight + 52, "sessions in progress",
                    "time (the log's clock, shown as UTC)");

  // The sessions in progress, column by column: in at `first`, down to
  // `min`, up to `max`, out at `last`.
  auto outline = [&](const std::vector<ChartColumn>& columns) {
    std::string path;
    for (size_t c = 0; c < columns.size(); ++c) {
      const ChartColumn& column = columns[c];
      const double left = plotLeft + static_cast<double>(c) * pixelsPerColumn;
      if (c == 0) path += fmt::format("M{} {}", Number(left), Number(y(static_cast<double>(column.first))));
      else path += fmt::format("V{}", Number(y(static_cast<double>(column.first))));
      if (column.min != column.first) path += fmt::format("V{}", Number(y(static_cast<double>(column.min))));
      if (column.max != column.min) path += fmt::format("V{}", Number(y(static_cast<double>(column.max))));
      if (column.last != column.max) path += fmt::format("V{}", Number(y(static_cast<double>(column.last))));
      path += fmt::format("H{}", Number(left + pixelsPerColumn));
    }
    return path;
  };
  const std::string path = outline(kind.columns);
  // The demand lies at or above what was carried: its area behind, its line
  // over the carried area, so that what the limit turned away shows between.
  const std::string demandPath = demand ? outline(kind.demandColumns) : std::string();
  if (demand) {
    svg += fmt::format("<path d=\"{}V{}H{}Z\" class=\"demandarea\"/>\n", demandPath, Number(y(0)), Number(plotLeft));
  }
  svg += fmt::format("<path d=\"{}V{}H{}Z\" class=\"area\"/>\n", path, Number(y(0)), Number(plotLeft));
  svg += fmt::format("<path d=\"{}\" class=\"line\"/>\n", path);
  if (demand) svg += fmt::format("<path d=\"{}\" class=\"demand\"/>\n", demandPath);

  // A tick under the axis for each column that holds a refusal.
  if (!kind.refusalColumns.empty()) {
    std::string ticks;
    for (uint64_t c : kind.refusalColumns) {
      ticks += fmt::format("M{} {}v5", Number(plotLeft + (static_cast<double>(c) + 0.5) * pixelsPerColumn),
                           Number(kTop + kPlotHeight + 1));
    }
    svg += fmt::format("<path d=\"{}\" class=\"refusal\"><title>refused by the limit</title></path>\n",
                       ticks);
  }

  // The horizontal lines, the most telling first, so that a line shared by
  // two figures takes the colour of the first.
  std::vector<Level> levels;
  const std::string limitName = limit && limit->seen ? "limit seen" : "limit";
  if (limit && limitInPlot) {
    AddLevel(levels, static_cast<double>(limit->value), limitName, "limit", fmt::format("{}", limit->value));
  }
  AddLevel(levels, static_cast<double>(kind.peak), "peak", "peak", fmt::format("{}", kind.peak));
  AddLevel(levels, static_cast<double>(kind.recommended), "recommended", "recommended",
           fmt::format("{}", kind.recommended));
  AddLevel(levels, kind.meanInProgress, "mean", "mean", fmt::format("{:.2f}", kind.meanInProgress));
  std::vector<Label> labels;
  for (const Level& level : levels) {
    svg += fmt::format("<line x1=\"{0}\" x2=\"{1}\" y1=\"{2}\" y2=\"{2}\" class=\"{3}\"/>\n",
                       Number(plotLeft), Number(plotLeft + spanWidth), Number(y(level.value)), level.colour);
    labels.push_back({0, y(level.value), LevelText(level), level.colour});
  }
  if (limit && !limitInPlot) {
    // Far above the data: marked along the top edge, named at the top.
    svg += fmt::format("<line x1=\"{0}\" x2=\"{1}\" y1=\"{2}\" y2=\"{2}\" class=\"limitabove\"/>\n",
                       Number(plotLeft), Number(plotLeft + spanWidth), Number(kTop));
    labels.push_back({0, kTop + (layout.labelsInside ? kLabelBoxHeight : 0),
                      fmt::format("{} {} (above the scale)", limitName, limit->value), "limit"});
  }
  ChartLayout span = layout;
  span.plotWidth = spanWidth;
  svg += DrawLabels(labels, span, kTop, kTop + kPlotHeight, width);
  return SvgOpen(width, height, std::string(Kinds[kind.kind].title) + " sessions in progress over time") +
         svg + "</svg>\n";
}

std::string DayChart(const ChartFigures& figures, const KindFigures& kind, const ChartLayout& layout) {
  const double plotLeft = layout.left, plotWidth = layout.plotWidth;
  double width = plotLeft + plotWidth + layout.right;
  const double height = kTop + kDayPlotHeight + kBottom;
  double highestDay = 1;
  for (const DayFigures& day : kind.days) {
    highestDay = std::max({highestDay, day.busyTraffic, static_cast<double>(day.peak)});
  }
  const std::optional<DrawnLimit> limit = LimitToDraw(kind);
  const bool limitInPlot = limit && static_cast<double>(limit->value) <= kLimitInPlotFactor * highestDay;
  const double highest = limitInPlot ? std::max(highestDay, static_cast<double>(limit->value)) : highestDay;
  const double step = NiceStep(highest * 1.08, 4);
  const double top = std::max(step, std::ceil(highest * 1.08 / step) * step);
  auto y = [&](double v) { return kTop + kDayPlotHeight - v / top * kDayPlotHeight; };
  const double slot = plotWidth / static_cast<double>(kind.days.size());

  std::string svg;
  svg += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" class=\"plot\"/>\n",
                     Number(plotLeft), Number(kTop), Number(plotWidth), Number(kDayPlotHeight));
  svg += ValueGrid(top, step, plotLeft, plotWidth, y);
  // Labels far enough apart: every day, or every n-th.
  const size_t every = static_cast<size_t>(std::ceil(layout.minDayLabelGap / slot));
  static constexpr const char* kWeekdays[] = {"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"};
  for (size_t i = 0; i < kind.days.size(); ++i) {
    const DayFigures& day = kind.days[i];
    const double left = plotLeft + static_cast<double>(i) * slot;
    const double bar = std::clamp(slot * 0.6, 1.0, kMaxDayBarWidth);
    const double tick = std::max(2.0, std::min(slot * 0.4, kMaxDayBarWidth * 0.75));
    const double middle = left + slot / 2;
    const bool whole = IsWholeDay(day.start, figures.window);
    const std::string carried =
        kind.demandDiffers ? fmt::format(", {:.3f} carried", day.carriedTraffic) : std::string();
    // With a demand of its own, the demand's bar and the carried one side
    // by side in the bar's place.
    const double demandWidth = kind.demandDiffers ? bar / 2 : bar;
    svg += fmt::format(
        "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" class=\"{}\"><title>{}: busy hour {} to "
        "{}, {:.3f} Erlangs{}; peak {}; {} sessions</title></rect>\n",
        Number(middle - bar / 2), Number(y(day.busyTraffic)), Number(demandWidth),
        Number(kTop + kDayPlotHeight - y(day.busyTraffic)), whole ? "daybar" : "daybar part",
        Date(day.start), ClockTime(day.busyStart, true), ClockTime(day.busyEnd, true), day.busyTraffic,
        carried, day.peak, day.sessions);
    if (kind.demandDiffers) {
      svg += fmt::format(
          "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" class=\"carriedbar\"><title>{}: {:.3f} Erlangs "
          "carried in the busy hour</title></rect>\n",
          Number(middle), Number(y(day.carriedTraffic)), Number(bar / 2),
          Number(kTop + kDayPlotHeight - y(day.carriedTraffic)), Date(day.start), day.carriedTraffic);
    }
    svg += fmt::format("<line x1=\"{0}\" x2=\"{1}\" y1=\"{2}\" y2=\"{2}\" class=\"peaktick\"/>\n",
                       Number(middle - tick), Number(middle + tick), Number(y(static_cast<double>(day.peak))));
    if (day.refused && *day.refused > 0) {
      svg += fmt::format(
          "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"4\" class=\"refused\"><title>{} refused</title></rect>\n",
          Number(middle - bar / 2), Number(kTop + kDayPlotHeight + 1), Number(bar), *day.refused);
    }
    if (i % every == 0) {
      svg += fmt::format(
          "<text x=\"{0}\" y=\"{1}\" text-anchor=\"middle\" class=\"tick\">{2}</text>"
          "<text x=\"{0}\" y=\"{3}\" text-anchor=\"middle\" class=\"tick\">{4}</text>\n",
          Number(middle), Number(kTop + kDayPlotHeight + 17), kWeekdays[(day.start / 86400 + 4) % 7],
          Number(kTop + kDayPlotHeight + 31), Date(day.start).substr(5));
    }
  }
  std::vector<Label> labels;
  const std::string limitName = limit && limit->seen ? "limit seen" : "limit";
  if (limit) {
    const double at = limitInPlot ? y(static_cast<double>(limit->value)) : kTop;
    svg += fmt::format("<line x1=\"{0}\" x2=\"{1}\" y1=\"{2}\" y2=\"{2}\" class=\"{3}\"/>\n", Number(plotLeft),
                       Number(plotLeft + plotWidth), Number(at), limitInPlot ? "limit" : "limitabove");
    labels.push_back({0, at + (!limitInPlot && layout.labelsInside ? kLabelBoxHeight : 0),
                      fmt::format("{} {}{}", limitName, limit->value, limitInPlot ? "" : " (above the scale)"),
                      "limit"});
  }
  if (kind.highLoad) {
    const double at = y(kind.highLoad->traffic);
    svg += fmt::format("<line x1=\"{0}\" x2=\"{1}\" y1=\"{2}\" y2=\"{2}\" class=\"highload\"/>\n",
                       Number(plotLeft), Number(plotLeft + plotWidth), Number(at));
    labels.push_back({0, at, fmt::format("high load {:.2f}", kind.highLoad->traffic), "highload"});
  }
  svg += DrawLabels(labels, layout, kTop, kTop + kDayPlotHeight, width);
  svg += AxisTitles(layout, kDayPlotHeight, kTop + kDayPlotHeight + 52, "Erlangs / sessions",
                    "day (the log's clock)");
  return SvgOpen(width, height, std::string(Kinds[kind.kind].title) + " busy hour of each day") + svg +
         "</svg>\n";
}

std::string HourOfDayChart(const ChartFigures& figures, const KindFigures& kind, const ChartLayout& layout) {
  const double plotLeft = layout.left, plotWidth = layout.plotWidth;
  const double width = plotLeft + plotWidth + layout.right;
  const double height = kTop + kHourPlotHeight + 48;
  double highest = 0;
  for (const std::optional<double>& mean : kind.hourOfDay) {
    if (mean) highest = std::max(highest, *mean);
  }
  const double step = NiceStep(highest, 4);
  const double top = std::max(step, std::ceil(highest / step) * step);
  auto y = [&](double v) { return kTop + kHourPlotHeight - v / top * kHourPlotHeight; };

  std::string svg = SvgOpen(width, height,
                            std::string(Kinds[kind.kind].title) + " mean sessions in progress by hour of day");
  svg += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" class=\"plot\"/>\n",
                     Number(plotLeft), Number(kTop), Number(plotWidth), Number(kHourPlotHeight));
  svg += ValueGrid(top, step, plotLeft, plotWidth, y);
  const double slot = plotWidth / 24;
  const double gap = std::min(3.0, slot / 5);
  for (int hour = 0; hour < 24; ++hour) {
    const double left = plotLeft + hour * slot;
    const std::optional<double>& mean = kind.hourOfDay[hour];
    if (mean) {
      svg += fmt::format(
          "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" class=\"bar\">"
          "<title>{:02}:00 to {:02}:00: mean {:.3f} in progress</title></rect>\n",
          Number(left + gap), Number(y(*mean)), Number(slot - 2 * gap),
          Number(kTop + kHourPlotHeight - y(*mean)), hour, hour + 1, *mean);
    } else if (layout.hourLabelEvery == 1) {
      // Where a slot is too narrow for the words, the page's legend says it.
      svg += fmt::format(
          "<text x=\"{}\" y=\"{}\" text-anchor=\"middle\" class=\"none\">n/a</text>\n",
          Number(left + slot / 2), Number(kTop + kHourPlotHeight - 4));
    }
    if (hour % layout.hourLabelEvery == 0) {
      svg += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"middle\" class=\"tick\">{:02}</text>\n",
                         Number(left + slot / 2), Number(kTop + kHourPlotHeight + 15), hour);
    }
  }
  if (kind.clockBusyHour) {
    // The busy hour that recurs, on the same clock, over the bars.
    const ClockBusyHour& clock = *kind.clockBusyHour;
    const double from = plotLeft + static_cast<double>(clock.offset) / 86400 * plotWidth;
    const double span = std::max(static_cast<double>(figures.busyPeriod) / 86400 * plotWidth, kMinBusyWidth);
    svg += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" class=\"recurring\"/>\n",
                       Number(from), Number(kTop), Number(span), Number(kHourPlotHeight));
    const std::string text = fmt::format("busiest every day: {}", ClockTime(clock.offset, true));
    const double half = LabelBoxWidth(text.size()) / 2;
    svg += LabelInBox(std::clamp(from + span / 2, plotLeft + half, plotLeft + plotWidth - half), kTop - 10, text,
                      "busy", "middle");
  }
  svg += AxisTitles(layout, kHourPlotHeight, kTop + kHourPlotHeight + 36, "mean in progress",
                    "clock hour (the log's clock)");
  svg += "</svg>\n";
  return svg;
}
