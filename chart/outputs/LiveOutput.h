// LiveOutput: the follower's figures as the live view serves them: the
// Prometheus text format (for a scrape and for the textfile collector), a
// JSON object, and a page that asks for itself again every minute. Labels
// are only the kind; every figure is a sample's value, and the counters
// (named *_total) never fall while the follower runs.
#pragma once

#include <string>

#include "LiveSessions.h"

std::string FormatLiveMetrics(const LiveFigures& figures);
std::string FormatLiveJson(const LiveFigures& figures);
std::string FormatLivePage(const LiveFigures& figures);
