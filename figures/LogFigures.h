// LogFigures: the chart's figures of sessions paired from the logs. The
// sessions' counts per second stand in for the CSV files, so that every
// figure both sources have is computed by the same code; what only a log
// shows (how sessions ended, the refusals, the limit seen, the days without
// a session line) is added. A kind with refusals and an admitted session
// has its demand too, each refused client counted for h seconds, on which
// its busy hours and its recommendation are taken.
#pragma once

#include <string>

#include "Figures.h"
#include "LogSessions.h"

bool ComputeLogFigures(const LogSessions& sessions, const LogRead& read,
                       const FigureSettings& settings, ChartFigures& figures, std::string& error);
