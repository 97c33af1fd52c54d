// CsvFigures: the chart's figures of a CSV directory written by maxusers.
// The directory is read once, every fault found before anything is
// written, into each kind's sessions counted per second, which the figures
// then walk as they walk those of logs.
#pragma once

#include <string>
#include <vector>

#include "CsvDirectory.h"
#include "Figures.h"

// Reads `dir`, then makes the figures. False with the
// message when the directory or a file is missing or not in the format;
// `warnings` gets the lines about stale files and links to nothing, found
// before the failure too.
bool ComputeFigures(const std::string& dir, const FigureSettings& settings,
                    ChartFigures& figures, std::vector<std::string>& warnings,
                    std::string& error);

// The figures of a directory already read.
bool ComputeFiguresOf(const CsvDirectory& input, const FigureSettings& settings,
                      ChartFigures& figures, std::string& error);
