// SvgChart: the pictures of one kind as inline SVG, drawn from its figures
// alone, each with a viewBox and its own size, which the page may shrink.
// The chart of sessions in progress draws, per pixel column, the value
// entering it, its minimum, its maximum and the value leaving it, so a peak
// of one second still shows in a month; where the demand differs from what
// was carried (refused clients), the demand the same way, over the carried
// sessions; over them the busy hour shaded (never narrower than 4 pixels),
// and lines for the mean, the peak, the recommendation and the limit (given,
// or seen in the log), and under the time axis a tick for each column that
// holds a refused session (from logs). Lines at the same value are drawn
// once with all their names; labels sit in boxes that never overlap; a
// limit far above the data is marked at the top edge instead of squashing
// the plot. The day chart has a bar per day (the demand of its busy hour,
// and beside it the traffic carried in it where the two differ) with its
// peak as a tick and the limit as a line; the hour chart the mean of each
// clock hour, with the busy hour that recurs every day shaded.
//
// Each picture comes in two layouts: the wide one, drawn 800 units wide with
// the lines' labels in a margin on the right, and the narrow one for a
// phone's screen, some 360 units wide with the labels inside the plot and
// fewer ticks, so that neither is shown much below its own size and no text
// is drawn small. The page chooses one by the width of the screen.
#pragma once

#include <optional>
#include <string>

#include "Figures.h"

struct ChartLayout {
  double left;       // room for the value axis' ticks and title
  double plotWidth;
  double right;      // room for the lines' labels; none when they go inside the plot
  bool labelsInside;
  int timeTicks;     // at most this many steps of the time axis
  int hourLabelEvery;  // a label under every n-th clock hour
  double minDayLabelGap;  // units between the labels of two days
};
inline constexpr ChartLayout kWideChart{64, 800, 190, false, 8, 1, 40};
inline constexpr ChartLayout kNarrowChart{52, 298, 10, true, 4, 3, 40};

// All need a measured kind. Each draws its picture at the end of `svg`,
// where a page is made, or returns it as a string of its own.
void PutInProgressChart(std::string& svg, const ChartFigures& figures, const KindFigures& kind,
                        const ChartLayout& layout);
void PutDayChart(std::string& svg, const ChartFigures& figures, const KindFigures& kind, const ChartLayout& layout);
void PutHourOfDayChart(std::string& svg, const ChartFigures& figures, const KindFigures& kind,
                       const ChartLayout& layout);
std::string InProgressChart(const ChartFigures& figures, const KindFigures& kind,
                            const ChartLayout& layout = kWideChart);
std::string DayChart(const ChartFigures& figures, const KindFigures& kind,
                     const ChartLayout& layout = kWideChart);
std::string HourOfDayChart(const ChartFigures& figures, const KindFigures& kind,
                           const ChartLayout& layout = kWideChart);

// The limit the charts draw as a line: the one given on the command line,
// else the one seen in the log; none without either.
struct DrawnLimit {
  uint64_t value = 0;
  bool seen = false;  // seen in the log, not given
};
std::optional<DrawnLimit> LimitToDraw(const KindFigures& kind);

// `text` with &, <, > and " written as entities.
std::string Escaped(std::string_view text);

// The width of a label's box for `characters` characters of the charts'
// 11-pixel type, with its padding: wide enough for the widest digits.
double LabelBoxWidth(size_t characters);
inline constexpr double kLabelBoxHeight = 14;

// Where a limit is drawn: within the plot when it is at most this many times
// the highest other line, else marked at the top edge.
inline constexpr double kLimitInPlotFactor = 1.5;
