// MetricsOutput: the figures in the Prometheus text format, as the textfile
// collector of node_exporter reads them. Every figure is a sample's value;
// labels are only dimensions (kind, basis, hour of the day), never a
// figure, so a changed figure never starts a new series. The time of the
// run and the end of the window let an alert see a file that has gone
// stale.
#pragma once

#include <string>

#include "Figures.h"

std::string FormatMetrics(const ChartFigures& figures);
