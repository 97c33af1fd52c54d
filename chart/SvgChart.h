// SvgChart: the two pictures of one kind as inline SVG, drawn from its
// figures alone. The chart of sessions in progress draws, per pixel column,
// the value entering it, its minimum, its maximum and the value leaving it,
// so a peak of one second still shows in a month; over it the mean, the
// busy hour shaded, and lines for the peak, the recommendation and the
// limit. The second picture is the mean of each clock hour as 24 bars.
#pragma once

#include <string>

#include "Figures.h"

// Both need a measured kind.
std::string InProgressChart(const ChartFigures& figures, const KindFigures& kind);
std::string HourOfDayChart(const KindFigures& kind);

// `text` with &, <, > and " written as entities.
std::string Escaped(std::string_view text);
