// Occupancy: a kind's runs of sessions in progress through the whole window,
// second by second in effect but run by run in cost. It gives how many
// seconds the kind spent at each number of sessions in progress (the peak
// and the percentiles come from that), the session-seconds of each clock
// hour, and the chart's columns: per column the value entering it, its
// minimum, its maximum and the value leaving it, so that no peak, however
// short, is lost when a month is drawn 800 pixels wide.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "LevelRun.h"
#include "Window.h"

struct ChartColumn {
  uint64_t first = 0;
  uint64_t min = 0;
  uint64_t max = 0;
  uint64_t last = 0;

  bool operator==(const ChartColumn&) const = default;
};

struct OccupancyFigures {
  uint64_t sessionSeconds = 0;  // the sum of the durations
  uint64_t peak = 0;            // most sessions in progress at once
  uint64_t peakFirstAt = 0;     // the first second at the peak
  uint64_t peakSeconds = 0;     // seconds at the peak, all runs of them
  std::vector<uint64_t> secondsAtLevel;              // index: sessions in progress
  std::array<uint64_t, 24> hourSessionSeconds{};     // by clock hour of the second
  std::vector<ChartColumn> columns;                  // evenly over the window
};

// The chart's columns for a window: one per second when the window is
// shorter than `width` seconds.
uint64_t ColumnCount(Window window, uint64_t width);

// Takes the runs of a window (whose length is not 0) into `figures`, with
// ColumnCount(window, width) chart columns.
class OccupancyMeter {
 public:
  OccupancyMeter(Window window, uint64_t width, OccupancyFigures& figures);
  void Add(const LevelRun& run);

 private:
  void AddToHours(uint64_t from, uint64_t to, uint64_t level);
  uint64_t ColumnOf(uint64_t second) const;
  void AddToColumns(uint64_t from, uint64_t to, uint64_t level);

  Window window_;
  uint64_t columnCount_;
  OccupancyFigures& figures_;
  std::vector<bool> started_;
  bool havePeak_ = false;
};

// The smallest n such that the seconds with at most n sessions in progress
// make up at least percent/100 of all the seconds counted.
uint64_t Percentile(const std::vector<uint64_t>& secondsAtLevel, uint64_t percent);

// How many seconds of [from, to) have the clock hour `hour`
// ((x mod 86400) div 3600).
uint64_t SecondsOfHour(uint64_t from, uint64_t to, int hour);
