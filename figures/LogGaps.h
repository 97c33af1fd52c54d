// LogGaps: the calendar days of the log's clock, strictly between the first
// and the last day that hold a session line (a start or end line of the four
// kinds with a real time) in any log read, on which no log has one: a daily
// log left out of a set, or a stray line dated decades ahead. Each run of
// such days is one gap, with the logs that hold the session lines on its
// two sides, so that it can be told in one line whatever its length.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Figures.h"
#include "Scan.h"

struct LogGapOf {
  LogGap days;         // the first and the last day of the run (midnights)
  size_t before = 0;   // the last log, in the order read, with a line on the day before
  size_t after = 0;    // the first log with a line on the day after
};

// The gaps of the logs read, in time order.
std::vector<LogGapOf> FindLogGaps(const std::vector<ScannedLog>& periods);

// "no session line from 2026-11-29 to 2026-11-29, between A and B", or
// "..., inside A" when one log holds both sides.
std::string GapWarningText(const LogGapOf& gap, const std::vector<std::string>& files);
