// SpanSums: the session-seconds that a kind's runs hold over given spans of
// time, such as the carried traffic over the seconds of a busy hour found
// on the demand. The spans are apart and in time order, so each run meets
// only the spans it overlaps and a cursor passes over the ones behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "LevelRun.h"

class SpanSums {
 public:
  // Spans [from, to), in time order and apart.
  explicit SpanSums(std::vector<std::pair<uint64_t, uint64_t>> spans);
  void Add(const LevelRun& run);
  // The session-seconds of span i.
  uint64_t Sum(size_t i) const { return sums_[i]; }

 private:
  std::vector<std::pair<uint64_t, uint64_t>> spans_;
  std::vector<uint64_t> sums_;
  size_t cursor_ = 0;  // the first span not behind the runs
};
