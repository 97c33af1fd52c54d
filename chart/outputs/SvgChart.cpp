#include "SvgChart.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "TextPieces.h"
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

// The picture at its own size, which the page may shrink but never grows.
void PutSvgOpen(std::string& svg, double width, double height, std::string_view label) {
  Put(svg, "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 ", At(width), " ", At(height), "\" width=\"",
      At(width), "\" height=\"", At(height), "\" role=\"img\" aria-label=\"", EscapedText{label}, "\">\n");
}

// Draws the picture into a string of its own.
std::string Drawn(void (*put)(std::string&, const ChartFigures&, const KindFigures&, const ChartLayout&),
                  const ChartFigures& figures, const KindFigures& kind, const ChartLayout& layout) {
  std::string svg;
  put(svg, figures, kind, layout);
  return svg;
}

// A label in a box, which the page draws behind its text so that the boxes,
// and so the labels, can be kept apart.
struct Label {
  double center;  // vertical middle of the box
  double desired;
  std::string text;
  std::string_view colour;  // a class name, written as it stands
};

void PutLabelInBox(std::string& svg, double x, double center, std::string_view text, std::string_view colour,
                   const char* anchor = "start") {
  const double width = LabelBoxWidth(text.size());
  const double left = std::string_view(anchor) == "middle" ? x - width / 2 : x;
  Put(svg, "<rect x=\"", At(left), "\" y=\"", At(center - kLabelBoxHeight / 2), "\" width=\"", At(width),
      "\" height=\"", At(kLabelBoxHeight), "\" class=\"labelbox\"/><text x=\"", At(left + 3), "\" y=\"",
      At(center + 4), "\" class=\"", colour, "label\">", EscapedText{text}, "</text>\n");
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

// The picture's width, `width` or wider to hold the widest label in the
// right margin; labels inside the plot take no room.
double WidthWithLabels(const std::vector<Label>& labels, const ChartLayout& layout, double width) {
  if (layout.labelsInside) return width;
  const double plotRight = layout.left + layout.plotWidth;
  for (const Label& label : labels) {
    width = std::max(width, plotRight + 8 + LabelBoxWidth(label.text.size()) + 4);
  }
  return width;
}

// Right-margin labels, with a leader from the plot's edge where a label had
// to move away from its line. In a layout with the labels inside, they
// stand against the plot's right edge.
void DrawLabels(std::string& svg, std::vector<Label>& labels, const ChartLayout& layout, double low, double high) {
  const double plotRight = layout.left + layout.plotWidth;
  Spread(labels, low, high);
  if (layout.labelsInside) {
    for (const Label& label : labels) {
      PutLabelInBox(svg, plotRight - 4 - LabelBoxWidth(label.text.size()), label.center, label.text,
                    label.colour);
    }
    return;
  }
  for (const Label& label : labels) {
    if (std::abs(label.center - label.desired) > 1) {
      Put(svg, "<line x1=\"", At(plotRight), "\" x2=\"", At(plotRight + 8), "\" y1=\"", At(label.desired),
          "\" y2=\"", At(label.center), "\" class=\"leader\"/>\n");
    }
    PutLabelInBox(svg, plotRight + 8, label.center, label.text, label.colour);
  }
}

// A horizontal line across the plot at `y`, of the class given.
void PutLevelLine(std::string& svg, double left, double right, double y, std::string_view colour) {
  Put(svg, "<line x1=\"", At(left), "\" x2=\"", At(right), "\" y1=\"", At(y), "\" y2=\"", At(y), "\" class=\"",
      colour, "\"/>\n");
}

// The plot's white frame.
void PutPlot(std::string& svg, double left, double width, double height) {
  Put(svg, "<rect x=\"", At(left), "\" y=\"", At(kTop), "\" width=\"", At(width), "\" height=\"", At(height),
      "\" class=\"plot\"/>\n");
}

// `y` places a value on the plot.
template <typename Y>
void ValueGrid(std::string& svg, double top, double step, double left, double width, const Y& y) {
  for (double v = 0; v <= top + step / 2; v += step) {
    const double at = y(v);
    Put(svg, "<line x1=\"", At(left), "\" x2=\"", At(left + width), "\" y1=\"", At(at), "\" y2=\"", At(at),
        "\" class=\"grid\"/><text x=\"", At(left - 6), "\" y=\"", At(at + 4),
        "\" text-anchor=\"end\" class=\"tick\">", General{std::round(v * 1000) / 1000}, "</text>\n");
  }
}

void AxisTitles(std::string& svg, const ChartLayout& layout, double plotHeight, double bottomTitleY,
                std::string_view yTitle, std::string_view xTitle) {
  Put(svg, "<text transform=\"rotate(-90)\" x=\"", At(-(kTop + plotHeight / 2)),
      "\" y=\"16\" text-anchor=\"middle\" class=\"axistitle\">", EscapedText{yTitle}, "</text>\n<text x=\"",
      At(layout.left + layout.plotWidth / 2), "\" y=\"", At(bottomTitleY),
      "\" text-anchor=\"middle\" class=\"axistitle\">", EscapedText{xTitle}, "</text>\n");
}

// A horizontal line of the chart: one or more figures at one value.
struct Level {
  double value;
  std::string names;         // "peak = recommended"
  std::string_view colour;  // of the first figure, which comes first in priority
  std::string valueText;
};

// Groups figures at the same value into one line named "peak = recommended 35".
void AddLevel(std::vector<Level>& levels, double value, std::string_view name, std::string_view colour,
              std::string valueText) {
  for (Level& level : levels) {
    if (level.value == value) {
      Put(level.names, " = ", name);
      return;
    }
  }
  levels.push_back({value, std::string(name), colour, std::move(valueText)});
}

std::string LevelText(const Level& level) { return Joined(level.names, ' ', level.valueText); }

}  // namespace

double LabelBoxWidth(size_t characters) { return 6 + 7 * static_cast<double>(characters); }

std::optional<DrawnLimit> LimitToDraw(const KindFigures& kind) {
  if (kind.limit) return DrawnLimit{*kind.limit, false};
  if (kind.refusals && kind.refusals->limitSeen) return DrawnLimit{*kind.refusals->limitSeen, true};
  return std::nullopt;
}

std::string Escaped(std::string_view text) { return Joined(EscapedText{text}); }

void PutInProgressChart(std::string& svg, const ChartFigures& figures, const KindFigures& kind,
                        const ChartLayout& layout) {
  const Window window = figures.window;
  const double plotLeft = layout.left;
  const double columns = static_cast<double>(std::max<size_t>(kind.columns.size(), 1));
  // Wide: a unit per column at least. Narrow: the columns share the plot.
  const double spanWidth = layout.labelsInside ? layout.plotWidth : std::max(columns, layout.plotWidth);
  const double pixelsPerColumn = spanWidth / columns;
  // Labels under the time axis keep within the width before the lines'
  // labels widen the picture.
  const double tickWidth = plotLeft + spanWidth + layout.right;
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

  // The horizontal lines, the most telling first, so that a line shared by
  // two figures takes the colour of the first; their labels, and so the
  // picture's width, are known before anything is drawn.
  std::vector<Level> levels;
  levels.reserve(4);
  const std::string limitName = limit && limit->seen ? "limit seen" : "limit";
  if (limit && limitInPlot) {
    AddLevel(levels, static_cast<double>(limit->value), limitName, "limit", Joined(limit->value));
  }
  AddLevel(levels, static_cast<double>(kind.peak), "peak", "peak", Joined(kind.peak));
  AddLevel(levels, static_cast<double>(kind.recommended), "recommended", "recommended", Joined(kind.recommended));
  AddLevel(levels, kind.meanInProgress, "mean", "mean", Joined(TwoDecimals(kind.meanInProgress)));
  std::vector<Label> labels;
  labels.reserve(levels.size() + 1);
  for (const Level& level : levels) labels.push_back({0, y(level.value), LevelText(level), level.colour});
  if (limit && !limitInPlot) {
    // Far above the data: marked along the top edge, named at the top.
    labels.push_back({0, kTop + (layout.labelsInside ? kLabelBoxHeight : 0),
                      Joined(limitName, ' ', limit->value, " (above the scale)"), "limit"});
  }
  ChartLayout span = layout;
  span.plotWidth = spanWidth;

  // The outlines take most of the room: some 40 characters a column.
  svg.reserve(svg.size() + 4096 + kind.columns.size() * (demand ? 80 : 40));
  PutSvgOpen(svg, WidthWithLabels(labels, span, tickWidth), height,
             Joined(Kinds[kind.kind].title, " sessions in progress over time"));
  PutPlot(svg, plotLeft, spanWidth, kPlotHeight);

  // The busy hour: shaded under the area, marked by a strip along the top
  // that shows however high the area goes, and named above the plot.
  const double busyWidth = std::max(x(kind.busyEnd) - x(kind.busyStart), kMinBusyWidth);
  const double busyLeft = std::min(x(kind.busyStart), plotLeft + spanWidth - busyWidth);
  Put(svg, "<rect x=\"", At(busyLeft), "\" y=\"", At(kTop), "\" width=\"", At(busyWidth), "\" height=\"",
      At(kPlotHeight), "\" class=\"busy\"/>\n<rect x=\"", At(busyLeft), "\" y=\"", At(kTop), "\" width=\"",
      At(busyWidth), "\" height=\"5\" class=\"busystrip\"/>\n");
  const std::string_view busyName = figures.busyPeriodSetting == 3600 ? "busy hour" : "busy period";
  const double busyLabelWidth = LabelBoxWidth(busyName.size());
  const double busyLabelMiddle =
      std::clamp(busyLeft + busyWidth / 2, plotLeft + busyLabelWidth / 2, plotLeft + spanWidth - busyLabelWidth / 2);
  PutLabelInBox(svg, busyLabelMiddle, kTop - 10, busyName, "busy", "middle");

  ValueGrid(svg, top, step, plotLeft, spanWidth, y);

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
    return std::clamp(at, half, std::max(half, tickWidth - half));
  };
  for (uint64_t t = firstTick; t <= window.end; t += tick) {
    const double at = x(t);
    const std::string date = Date(t);
    const std::string label = tick >= 86400 ? date : ClockTime(t, tick < 60);
    Put(svg, "<line x1=\"", At(at), "\" x2=\"", At(at), "\" y1=\"", At(kTop), "\" y2=\"",
        At(kTop + kPlotHeight + 4), "\" class=\"grid\"/><text x=\"", At(within(at, label)), "\" y=\"",
        At(kTop + kPlotHeight + 17), "\" text-anchor=\"middle\" class=\"tick\">", label, "</text>\n");
    if (tick < 86400 && date != lastDate) {
      Put(svg, "<text x=\"", At(within(at, date)), "\" y=\"", At(kTop + kPlotHeight + 31),
          "\" text-anchor=\"middle\" class=\"tick\">", date, "</text>\n");
    }
    lastDate = date;
  }
  AxisTitles(svg, layout, kPlotHeight, kTop + kPlotHeight + 52, "sessions in progress",
             "time (the log's clock, shown as UTC)");

  // The sessions in progress, column by column: in at `first`, down to
  // `min`, up to `max`, out at `last`. Each outline is drawn once and
  // copied where it is drawn again.
  // Where an outline stands in the picture, to be copied from there.
  struct Outline {
    size_t from = 0, length = 0;
  };
  auto drawOutline = [&](const std::vector<ChartColumn>& columns) {
    const size_t from = svg.size();
    for (size_t c = 0; c < columns.size(); ++c) {
      const ChartColumn& column = columns[c];
      const double left = plotLeft + static_cast<double>(c) * pixelsPerColumn;
      if (c == 0) Put(svg, 'M', At(left), ' ', At(y(static_cast<double>(column.first))));
      else Put(svg, 'V', At(y(static_cast<double>(column.first))));
      if (column.min != column.first) Put(svg, 'V', At(y(static_cast<double>(column.min))));
      if (column.max != column.min) Put(svg, 'V', At(y(static_cast<double>(column.max))));
      if (column.last != column.max) Put(svg, 'V', At(y(static_cast<double>(column.last))));
      Put(svg, 'H', At(left + pixelsPerColumn));
    }
    return Outline{from, svg.size() - from};
  };
  auto copyOutline = [&](Outline drawn) { svg.append(svg, drawn.from, drawn.length); };
  // The demand lies at or above what was carried: its area behind, its line
  // over the carried area, so that what the limit turned away shows between.
  Outline demandPath;
  if (demand) {
    Put(svg, "<path d=\"");
    demandPath = drawOutline(kind.demandColumns);
    Put(svg, 'V', At(y(0)), 'H', At(plotLeft), "Z\" class=\"demandarea\"/>\n");
  }
  Put(svg, "<path d=\"");
  const Outline path = drawOutline(kind.columns);
  Put(svg, 'V', At(y(0)), 'H', At(plotLeft), "Z\" class=\"area\"/>\n<path d=\"");
  copyOutline(path);
  Put(svg, "\" class=\"line\"/>\n");
  if (demand) {
    Put(svg, "<path d=\"");
    copyOutline(demandPath);
    Put(svg, "\" class=\"demand\"/>\n");
  }

  // A tick under the axis for each column that holds a refusal.
  if (!kind.refusalColumns.empty()) {
    Put(svg, "<path d=\"");
    for (uint64_t c : kind.refusalColumns) {
      Put(svg, 'M', At(plotLeft + (static_cast<double>(c) + 0.5) * pixelsPerColumn), ' ',
          At(kTop + kPlotHeight + 1), "v5");
    }
    Put(svg, "\" class=\"refusal\"><title>refused by the limit</title></path>\n");
  }

  for (const Level& level : levels) PutLevelLine(svg, plotLeft, plotLeft + spanWidth, y(level.value), level.colour);
  if (limit && !limitInPlot) PutLevelLine(svg, plotLeft, plotLeft + spanWidth, kTop, "limitabove");
  DrawLabels(svg, labels, span, kTop, kTop + kPlotHeight);
  svg += "</svg>\n";
}

void PutDayChart(std::string& svg, const ChartFigures& figures, const KindFigures& kind, const ChartLayout& layout) {
  const double plotLeft = layout.left, plotWidth = layout.plotWidth;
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

  // The lines' labels, and so the picture's width, before anything is drawn.
  std::vector<Label> labels;
  const std::string limitName = limit && limit->seen ? "limit seen" : "limit";
  const double limitAt = limitInPlot ? y(static_cast<double>(limit->value)) : kTop;
  if (limit) {
    labels.push_back({0, limitAt + (!limitInPlot && layout.labelsInside ? kLabelBoxHeight : 0),
                      Joined(limitName, ' ', limit->value, limitInPlot ? "" : " (above the scale)"), "limit"});
  }
  const double highLoadAt = kind.highLoad ? y(kind.highLoad->traffic) : 0;
  if (kind.highLoad) {
    labels.push_back({0, highLoadAt, Joined("high load ", TwoDecimals(kind.highLoad->traffic)), "highload"});
  }

  svg.reserve(svg.size() + 4096 + kind.days.size() * 600);
  PutSvgOpen(svg, WidthWithLabels(labels, layout, plotLeft + plotWidth + layout.right), height,
             Joined(Kinds[kind.kind].title, " busy hour of each day"));
  PutPlot(svg, plotLeft, plotWidth, kDayPlotHeight);
  ValueGrid(svg, top, step, plotLeft, plotWidth, y);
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
    const std::string date = Date(day.start);
    // With a demand of its own, the demand's bar and the carried one side
    // by side in the bar's place.
    const double demandWidth = kind.demandDiffers ? bar / 2 : bar;
    Put(svg, "<rect x=\"", At(middle - bar / 2), "\" y=\"", At(y(day.busyTraffic)), "\" width=\"", At(demandWidth),
        "\" height=\"", At(kTop + kDayPlotHeight - y(day.busyTraffic)), "\" class=\"",
        whole ? "daybar" : "daybar part", "\"><title>", date, ": busy hour ", ClockTime(day.busyStart, true), " to ",
        ClockTime(day.busyEnd, true), ", ", ThreeDecimals(day.busyTraffic), " Erlangs");
    if (kind.demandDiffers) Put(svg, ", ", ThreeDecimals(day.carriedTraffic), " carried");
    Put(svg, "; peak ", day.peak, "; ", day.sessions, " sessions</title></rect>\n");
    if (kind.demandDiffers) {
      Put(svg, "<rect x=\"", At(middle), "\" y=\"", At(y(day.carriedTraffic)), "\" width=\"", At(bar / 2),
          "\" height=\"", At(kTop + kDayPlotHeight - y(day.carriedTraffic)), "\" class=\"carriedbar\"><title>", date,
          ": ", ThreeDecimals(day.carriedTraffic), " Erlangs carried in the busy hour</title></rect>\n");
    }
    PutLevelLine(svg, middle - tick, middle + tick, y(static_cast<double>(day.peak)), "peaktick");
    if (day.refused && *day.refused > 0) {
      Put(svg, "<rect x=\"", At(middle - bar / 2), "\" y=\"", At(kTop + kDayPlotHeight + 1), "\" width=\"", At(bar),
          "\" height=\"4\" class=\"refused\"><title>", *day.refused, " refused</title></rect>\n");
    }
    if (i % every == 0) {
      Put(svg, "<text x=\"", At(middle), "\" y=\"", At(kTop + kDayPlotHeight + 17),
          "\" text-anchor=\"middle\" class=\"tick\">", kWeekdays[(day.start / 86400 + 4) % 7], "</text><text x=\"",
          At(middle), "\" y=\"", At(kTop + kDayPlotHeight + 31), "\" text-anchor=\"middle\" class=\"tick\">",
          std::string_view(date).substr(5), "</text>\n");
    }
  }
  if (limit) PutLevelLine(svg, plotLeft, plotLeft + plotWidth, limitAt, limitInPlot ? "limit" : "limitabove");
  if (kind.highLoad) PutLevelLine(svg, plotLeft, plotLeft + plotWidth, highLoadAt, "highload");
  DrawLabels(svg, labels, layout, kTop, kTop + kDayPlotHeight);
  AxisTitles(svg, layout, kDayPlotHeight, kTop + kDayPlotHeight + 52, "Erlangs / sessions", "day (the log's clock)");
  svg += "</svg>\n";
}

void PutHourOfDayChart(std::string& svg, const ChartFigures& figures, const KindFigures& kind,
                       const ChartLayout& layout) {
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

  svg.reserve(svg.size() + 12288);
  PutSvgOpen(svg, width, height, Joined(Kinds[kind.kind].title, " mean sessions in progress by hour of day"));
  PutPlot(svg, plotLeft, plotWidth, kHourPlotHeight);
  ValueGrid(svg, top, step, plotLeft, plotWidth, y);
  const double slot = plotWidth / 24;
  const double gap = std::min(3.0, slot / 5);
  for (unsigned hour = 0; hour < 24; ++hour) {
    const double left = plotLeft + hour * slot;
    const std::optional<double>& mean = kind.hourOfDay[hour];
    if (mean) {
      Put(svg, "<rect x=\"", At(left + gap), "\" y=\"", At(y(*mean)), "\" width=\"", At(slot - 2 * gap),
          "\" height=\"", At(kTop + kHourPlotHeight - y(*mean)), "\" class=\"bar\"><title>", TwoDigits{hour},
          ":00 to ", TwoDigits{hour + 1}, ":00: mean ", ThreeDecimals(*mean), " in progress</title></rect>\n");
    } else if (layout.hourLabelEvery == 1) {
      // Where a slot is too narrow for the words, the page's legend says it.
      Put(svg, "<text x=\"", At(left + slot / 2), "\" y=\"", At(kTop + kHourPlotHeight - 4),
          "\" text-anchor=\"middle\" class=\"none\">n/a</text>\n");
    }
    if (hour % layout.hourLabelEvery == 0) {
      Put(svg, "<text x=\"", At(left + slot / 2), "\" y=\"", At(kTop + kHourPlotHeight + 15),
          "\" text-anchor=\"middle\" class=\"tick\">", TwoDigits{hour}, "</text>\n");
    }
  }
  if (kind.clockBusyHour) {
    // The busy hour that recurs, on the same clock, over the bars.
    const ClockBusyHour& clock = *kind.clockBusyHour;
    const double from = plotLeft + static_cast<double>(clock.offset) / 86400 * plotWidth;
    const double span = std::max(static_cast<double>(figures.busyPeriod) / 86400 * plotWidth, kMinBusyWidth);
    Put(svg, "<rect x=\"", At(from), "\" y=\"", At(kTop), "\" width=\"", At(span), "\" height=\"",
        At(kHourPlotHeight), "\" class=\"recurring\"/>\n");
    const std::string text = "busiest every day: " + ClockTime(clock.offset, true);
    const double half = LabelBoxWidth(text.size()) / 2;
    PutLabelInBox(svg, std::clamp(from + span / 2, plotLeft + half, plotLeft + plotWidth - half), kTop - 10, text,
                  "busy", "middle");
  }
  AxisTitles(svg, layout, kHourPlotHeight, kTop + kHourPlotHeight + 36, "mean in progress",
             "clock hour (the log's clock)");
  svg += "</svg>\n";
}

std::string InProgressChart(const ChartFigures& figures, const KindFigures& kind, const ChartLayout& layout) {
  return Drawn(PutInProgressChart, figures, kind, layout);
}

std::string DayChart(const ChartFigures& figures, const KindFigures& kind, const ChartLayout& layout) {
  return Drawn(PutDayChart, figures, kind, layout);
}

std::string HourOfDayChart(const ChartFigures& figures, const KindFigures& kind, const ChartLayout& layout) {
  return Drawn(PutHourOfDayChart, figures, kind, layout);
}
