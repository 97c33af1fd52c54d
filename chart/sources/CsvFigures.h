// CsvFigures: the chart's figures of a CSV directory written by maxusers.
// The directory is read twice: once through for the window, the days and
// every fault, before anything is written, then once more per kind for the
// figures, checking that no file changed in between.
#pragma once

#include <string>
#include <vector>

#include "CsvDirectory.h"
#include "Figures.h"

// Reads `dir` twice (the window first, then the figures). False with the
// message when the directory or a file is missing or not in the format;
// `warnings` gets the lines about stale files and links to nothing, found
// before the failure too.
bool ComputeFigures(const std::string& dir, const FigureSettings& settings,
                    ChartFigures& figures, std::vector<std::string>& warnings,
                    std::string& error);

// The figures of a directory already read once.
bool ComputeFiguresOf(const CsvDirectory& input, const FigureSettings& settings,
                      ChartFigures& figures, std::string& error);
