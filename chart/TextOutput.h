// TextOutput: the figures as a short block per kind for an administrator to
// read at a glance; times on the log's clock, blocking in percent, and a
// verdict where a given limit is too low. LF line ends. The JSON output,
// not this text, is the form for other programs.
#pragma once

#include <string>

#include "Figures.h"

std::string FormatText(const ChartFigures& figures);

// Blocking as a percentage for people: "0.52%", "< 0.01%", "0%".
std::string Percent(double share);
