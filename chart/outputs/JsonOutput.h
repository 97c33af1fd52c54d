// JsonOutput: the figures as one JSON object, the form for other programs:
// times in seconds, reals written so that they read back to the same
// double, keys in a fixed order, and a figure that cannot be given written
// as null as a whole.
#pragma once

#include <string>

#include "Figures.h"

// The object, followed by a line end.
std::string FormatJson(const ChartFigures& figures);
