// Window: the seconds over which every figure of the chart is taken, from
// the earliest start of a session of any kind to the latest end of one.
#pragma once

#include <cstdint>

struct Window {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t seconds() const { return end - start; }
};
