// Summary: what a generator says it wrote, for --stats: records and bytes,
// sessions by kind, and the sessions that pair. For a log written without
// --hostile, `paired` is what maxusers reports as the samples of each kind
// when it writes no CSV files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "Session.h"
#include "Traffic.h"

namespace loggen {

struct LogSummary {
  uint64_t records = 0;
  uint64_t bytes = 0;
  int64_t logSeconds = 0;          // from the first line's time to the last
  uint64_t started[KindCount] = {};
  uint64_t neverEnded = 0;         // sessions whose end line was left out
  uint64_t endsWithoutStart = 0;
  uint64_t reused = 0;             // sessions given a number still open
  uint64_t peakOpen = 0;
  // End lines, before any end-of-file byte, that find a start line of their
  // label before them which no earlier end line took.
  uint64_t paired[KindCount] = {};
  // Of a simulated log, the traffic it was made with and carries.
  bool simulated = false;
  TrafficTally traffic;
  TrafficSetting setting;
  // Under --growth: the percent a week, and the factor on the start's
  // arrival rates at the end of the log (the first second not covered).
  double growthPercent = 0;
  double endRateFactor = 1;
};

// Counts `paired` as the lines are written: the start lines of each label
// not yet taken by an end line.
struct PairTally {
  PairTally();
  void Start(Kind kind, uint32_t number) { ++open[kind][number]; }
  void End(Kind kind, uint32_t number, LogSummary& summary) {
    if (open[kind][number] == 0) return;
    --open[kind][number];
    ++summary.paired[kind];
  }

  std::vector<uint32_t> open[KindCount];  // by session number, or worker
};

void PrintSummary(std::FILE* to, const LogSummary& summary);

}  // namespace loggen
