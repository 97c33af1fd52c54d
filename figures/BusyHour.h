// BusyHour: of all periods [a, a + S) with a whole second a inside a span,
// the one with the most session-seconds, the earliest on a tie. The
// session-seconds of [a, a + S) change with a at the slope "in progress at
// a + S minus in progress at a", which only changes where a run begins at
// either edge, so the maximum over whole seconds is found at those points.
// The finder takes the runs as they come and keeps only those between its
// two edges: memory grows with S, never with the span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "LevelRun.h"

struct BusyHourFigures {
  uint64_t start = 0;           // a
  uint64_t sessionSeconds = 0;  // inside [a, a + S)
  uint64_t arrivals = 0;        // starts with a <= t < a + S
};

class BusyHourFinder {
 public:
  // The busy period of `seconds` (1 .. to - from) within [from, to).
  BusyHourFinder(uint64_t from, uint64_t to, uint64_t seconds);

  // The next run; runs come in time order and cover [from, to) end to end
  // (parts outside it are ignored).
  void Add(const LevelRun& run);

  // The busy period, once runs up to `to` have been added.
  const BusyHourFigures& Result() const { return best_; }

 private:
  void Advance();

  uint64_t from_, to_, seconds_, lastStart_;
  // From the one holding a to the newest, in a ring whose size is a power
  // of two, doubled only when it is full: run number n (counted from the
  // first added) is at ring_[n & (ring_.size() - 1)].
  std::vector<LevelRun> ring_;
  uint64_t first_ = 0;         // number of the run holding a
  uint64_t lead_ = 0;          // number of the run holding a + S
  uint64_t added_ = 0;         // number of the next run
  uint64_t filled_;            // end of the runs added so far
  bool primed_ = false;        // [from, from + S) summed
  uint64_t a_;
  uint64_t inside_ = 0;        // session-seconds of [a, a + S)
  uint64_t arrivals_ = 0;      // starts in [a, a + S)
  BusyHourFigures best_;
};
