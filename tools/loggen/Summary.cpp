/*
 * Sizes the counters that match end lines to start lines, and prints a finished log's totals,
 * adding traffic and growth only where the summary has them.
 */
#include "Summary.h"

#include <initializer_list>

namespace loggen {

PairTally::PairTally() {
  // Start and End index by session number without a bounds check, so 0 to 999999 must all exist: a
  // million four-byte counters, about 4 MB a kind.
  for (Kind kind : {Submission, Pop, Smtp}) open[kind].assign(1000000, 0);
  open[Delivery].assign(100, 0);
}

void PrintSummary(std::FILE* to, const LogSummary& s) {
  using ull = unsigned long long;
  std::fprintf(to,
               "records %llu, bytes %llu, log time %lld s\n"
               "sessions started: M %llu, P %llu, S %llu, Send_ %llu\n"
               "never ended %llu, ends without start %llu, numbers reused while open %llu\n"
               "most sessions open at once %llu\n"
               "sessions paired: M %llu, P %llu, S %llu, Send_ %llu\n",
               ull{s.records}, ull{s.bytes}, static_cast<long long>(s.logSeconds), ull{s.started[Submission]},
               ull{s.started[Pop]}, ull{s.started[Smtp]}, ull{s.started[Delivery]}, ull{s.neverEnded},
               ull{s.endsWithoutStart}, ull{s.reused}, ull{s.peakOpen}, ull{s.paired[Submission]},
               ull{s.paired[Pop]}, ull{s.paired[Smtp]}, ull{s.paired[Delivery]});
  if (s.simulated) PrintTraffic(to, s.traffic, s.setting);
  // Summarise sets the factor only when growth is non-zero; otherwise it keeps its default of 1.
  if (s.growthPercent != 0) {
    std::fprintf(to, "arrival rate factor at the end: %.6f (growth %.3f%% a week from the start; the offered\n"
                     "traffic above is that of the start)\n",
                 s.endRateFactor, s.growthPercent);
  }
}

}  // namespace loggen
