// TrendText: the trend of a history as the text shows it, a block per kind
// after the figures of the logs (or alone): the weekly high load with the
// fitted line, the last whole week and month against the ones before, the
// growth per week with its interval, and the forecast. Also the words the
// other outputs share: the names of the forecast's states.
#pragma once

#include <string>

#include "Trend.h"

std::string FormatTrendText(const HistoryTrend& trend);

// "reached", "no_growth", "no_limit", "not_within_a_year", "too_few_weeks".
const char* ForecastStateName(ForecastState state);

// The forecast in one sentence, the same in the text and on the page.
std::string ForecastSentence(const Trend& trend);

// "2026-02" of a month's first midnight.
std::string MonthName(uint64_t start);
