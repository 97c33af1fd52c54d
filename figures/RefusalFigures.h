// RefusalFigures: what a log shows of the clients that the limit turned
// away, and of how sessions ended. A refused session is one ended by the
// kind's "User limit" text. The number of the kind's other sessions in
// progress at each refusal's start second tells the limit the server
// applied: the log undercounts what the server counted (sessions that never
// log an end, those that end later in the same second), so the p90 of those
// numbers is taken as the limit seen, which a rare overcount cannot move.
// The refused share of the busy hour's arrivals turns the carried traffic
// into an estimate of the offered traffic, A / (1 - share), assuming refused
// clients do not retry.
#pragma once

#include <cstdint>
#include <vector>

#include "Figures.h"
#include "LogSessions.h"

// The kind's sessions by end text, in the order of the texts.
std::vector<EndedBy> EndedByOf(const KindSessions& kind, SessionType st);

// The others in progress at each refusal, taken from the kind's runs as
// the figures walk them: the level of the run that holds a refusal's start
// second is the number of sessions with s <= t < s + d, and a refusal that
// lasts counts itself there.
class RefusalLevels final : public RunObserver {
 public:
  explicit RefusalLevels(const SecondPairs& refusals) : refusals_(refusals), cursor_(refusals) {}
  void Add(const LevelRun& run) override;
  // When no run came (a kind without figures): by a walk of its own.
  void WalkIfNoRuns(const SecondCounts& seconds);
  // Refusals by the number of others in progress (index).
  const std::vector<uint64_t>& AtLevel() const { return atLevel_; }

 private:
  void Record(uint64_t level);
  const SecondPairs& refusals_;
  SecondPairs::Cursor cursor_;
  bool sawRuns_ = false;
  std::vector<uint64_t> atLevel_;
};

// The refusals of a kind, with the others in progress at them, its busy hour
// [busyStart, busyStart + busySeconds), the arrivals and the (carried)
// traffic in it; busySeconds 0 when the kind has no busy hour.
Refusals MeasureRefusals(const KindSessions& kind, const RefusalLevels& levels, uint64_t busyStart,
                         uint64_t busySeconds, uint64_t busyArrivals, double busyTraffic);

// Of n sorted values given as counts per value (index: the value): the k-th
// (0-based).
uint64_t NthOfCounts(const std::vector<uint64_t>& counts, uint64_t k);
