// TextOutput: the figures as a short block per kind for an administrator to
// read at a glance: times on the log's clock, blocking in percent, a table
// of the days, the what-if line and the verdict. LF line ends. The JSON
// output, not this text, is the form for other programs.
#pragma once

#include <string>
#include <string_view>

#include "Figures.h"

std::string FormatText(const ChartFigures& figures);

// `head` then `text`, broken at blanks into lines of at most 100 characters,
// the later ones indented under the text of a head of 15 characters.
std::string Wrapped(std::string_view head, std::string_view text);

// The most days the text lists; a longer period shows its busiest days.
inline constexpr size_t kTextDays = 31;
