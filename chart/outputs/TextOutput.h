// TextOutput: the figures as a short block per kind for an administrator to
// read at a glance: times on the log's clock, blocking in percent, a table
// of the days, the what-if line and the verdict. LF line ends. The JSON
// output, not this text, is the form for other programs.
#pragma once

#include <string>

#include "Figures.h"

std::string FormatText(const ChartFigures& figures);

// The most days the text lists; a longer period shows its busiest days.
inline constexpr size_t kTextDays = 31;
