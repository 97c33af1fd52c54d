// SecondBySecond: the chart's figures of one kind worked out the slow and
// plain way, from an array that holds the sessions in progress at every
// second of the window, with its own recommendation and Erlang B. Written
// to be obviously right, not fast; the random test and the fuzz target
// compare the program against it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Figures.h"

struct ModelSession {
  uint64_t time;
  uint64_t duration;
};

// Every difference between the figures of `kind` (with these sessions, the
// window, the busy period used and the chart width asked for) and the
// model's, one per line; empty when they agree exactly.
std::string DifferencesFromModel(const std::vector<ModelSession>& sessions, Window window,
                                 uint64_t busyPeriod, uint64_t width, const KindFigures& kind);
