// TrendPage: the page's section on the history, one chart per kind of the
// weekly high load (a point a week) with the fitted growth drawn through it
// and on to the forecast, and the limit as a line at the most traffic that
// the recommendation's rule lets it carry, so that the fit crosses it in
// the week the forecast names. Drawn with its own presentation attributes,
// so that it needs nothing of the page's style sheet.
#pragma once

#include <string>

#include "Trend.h"

// The section: a heading, and per kind the forecast and the chart.
std::string TrendSection(const HistoryTrend& trend);

// The most traffic whose Max Users floor(A + 3 sqrt(A) + 2) stays within
// `limit`: where the forecast's line lies.
double MostTrafficWithin(uint64_t limit);
