// DaysBySecond: the chart's figures of the days worked out the plain way,
// from an array of the sessions in progress at every second of the window:
// the listed days, each kind's day figures, the high load and the
// time-consistent busy hour. Written to be obviously right, not fast.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Figures.h"
#include "SecondBySecond.h"

// Every difference between the program's days and the model's, one per
// line; empty when they agree. `sessions` are every kind's kept sessions.
std::string DayDifferencesFromModel(const std::vector<std::vector<ModelSession>>& sessions,
                                    const ChartFigures& figures);
