// BusyHour: of all windows [a, a + S) with a whole second a inside the
// window, the one with the most session-seconds, the earliest on a tie.
// The session-seconds of [a, a + S) change with a at the slope "in progress
// at a + S minus in progress at a", which only changes where an event
// meets either edge, so the maximum over whole seconds is found at those
// points: two walks over the sessions, one at each edge, in step.
#pragma once

#include <cstdint>
#include <string>

#include "CsvDirectory.h"

struct BusyHourFigures {
  uint64_t start = 0;           // a
  uint64_t sessionSeconds = 0;  // inside [a, a + S)
  uint64_t arrivals = 0;        // starts with a <= t < a + S
};

// Finds the busy period of `seconds` (1 .. the window's length) for `kind`.
bool FindBusyHour(const KindInput& kind, Window window, uint64_t seconds,
                  BusyHourFigures& busy, std::string& error);
