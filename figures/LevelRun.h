// LevelRun: the sessions in progress of one kind as a stream of runs, in
// time order and end to end over the window: over [from, to) the number in
// progress is `level`, and `starts` sessions (0-second ones included)
// started at `from`. Every figure of a kind is taken from this stream, so a
// second source of sessions only has to produce it.
#pragma once

#include <cstdint>

struct LevelRun {
  uint64_t from = 0;
  uint64_t to = 0;  // equal to `from` only for starts at the window's end
  uint64_t level = 0;
  uint64_t starts = 0;
};

// Takes a kind's runs beside the figures' own consumers: a figure that only
// a source of sessions other than a CSV file has (the refusals of a log).
class RunObserver {
 public:
  virtual void Add(const LevelRun& run) = 0;

 protected:
  ~RunObserver() = default;
};
