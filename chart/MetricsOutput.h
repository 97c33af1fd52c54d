// MetricsOutput: the figures in the Prometheus text exposition format, for
// node_exporter's textfile collector: one gauge family per figure, each
// sample labelled with its kind, # HELP and # TYPE lines, LF line ends. A
// figure that cannot be given has no sample; a family without any sample is
// left out.
#pragma once

#include <string>

#include "Figures.h"

std::string FormatMetrics(const ChartFigures& figures);
