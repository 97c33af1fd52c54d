// LogFigures: the chart's figures of sessions paired from the logs. The
// sessions' counts per second stand in for the CSV files, so that every
// figure both sources have is computed by the same code; what only a log
// shows (how sessions ended, the refusals and the limit seen) is added, and
// the recommendation is then made on the offered traffic.
#pragma once

#include <string>

#include "Figures.h"
#include "LogSessions.h"

bool ComputeLogFigures(const LogSessions& sessions, const LogRead& read,
                       const FigureSettings& settings, ChartFigures& figures, std::string& error);
