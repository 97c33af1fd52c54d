// Figures: everything the chart reports, computed once from a CSV directory
// into plain structs; the text, JSON, metrics and page outputs only format
// them. A figure that cannot be given (no sessions, or a window of 0
// seconds) is absent as a whole: `measured` is false.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CsvDirectory.h"
#include "Occupancy.h"

// What the command line asks of the figures.
struct FigureSettings {
  uint64_t busyPeriod = 3600;                           // seconds
  std::array<std::optional<uint64_t>, KindCount> limits;  // Max Users in force
  uint64_t chartWidth = 800;                            // columns of the charts
};

struct Blocking {
  uint64_t maxUsers = 0;
  double blocking = 0;
};

struct KindFigures {
  int kind = 0;  // index into Kinds
  uint64_t sessions = 0;
  std::optional<uint64_t> limit;
  bool measured = false;  // every figure below is valid only when true
  double meanInProgress = 0;
  uint64_t peak = 0;
  uint64_t peakFirstAt = 0;
  uint64_t peakSeconds = 0;
  uint64_t p50 = 0, p95 = 0, p99 = 0;
  uint64_t busyStart = 0, busyEnd = 0;
  double busyTraffic = 0;  // Erlangs
  uint64_t busyArrivals = 0;
  uint64_t recommended = 0;        // Max Users from the busy-hour traffic
  std::vector<Blocking> erlangB;   // at `recommended`, then at `limit`
  std::array<std::optional<double>, 24> hourOfDay;  // mean in progress
  std::vector<ChartColumn> columns;
};

struct ChartFigures {
  bool haveWindow = false;  // false when no kind has a session
  Window window;
  uint64_t busyPeriod = 0;  // the S used: the setting, or the window when shorter
  uint64_t busyPeriodSetting = 0;
  std::array<KindFigures, KindCount> kinds;
};

// Reads `dir` twice (the window first, then the figures). False with the
// message when the directory or a file is missing or not in the format;
// `warnings` gets the lines about stale files and links to nothing, found
// before the failure too.
bool ComputeFigures(const std::string& dir, const FigureSettings& settings,
                    ChartFigures& figures, std::vector<std::string>& warnings,
                    std::string& error);

// The figures of a directory already read.
bool ComputeFiguresOf(const CsvDirectory& input, const FigureSettings& settings,
                      ChartFigures& figures, std::string& error);
