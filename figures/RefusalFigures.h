// RefusalFigures: what a log shows of the clients that the limit turned
// away, and of how sessions ended. A refused session is one ended by the
// kind's "User limit" text. The number of the kind's other sessions in
// progress at each refusal's start second tells the limit the server
// applied: the log undercounts what the server counted (sessions that never
// log an end, those that end later in the same second), so the limit seen
// is taken near the top of those numbers, the k-th largest with
// k = min(n, max(2, ceil(n / 100))): a few sessions the log misses do not
// lower it, and a rare overcount cannot raise it. Each refused client
// counts in the demand for h seconds, the mean admitted session.
#pragma once

#include <cstdint>
#include <optional>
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
  explicit RefusalLevels(const SecondPairs& refusals) : cursor_(refusals) {}
  void Add(const LevelRun& run) override;
  // When no run came (a kind without figures): by a walk of its own.
  void WalkIfNoRuns(const SecondCounts& seconds);
  // Refusals by the number of others in progress (index).
  const std::vector<uint64_t>& AtLevel() const { return atLevel_; }

 private:
  void Record(uint64_t level);
  SecondPairs::Cursor cursor_;
  bool sawRuns_ = false;
  std::vector<uint64_t> atLevel_;
};

// h = (2 sum + n) div (2 n) over the n sessions of the kind not refused
// (the mean, rounded half up); none without a refusal or without such a
// session.
std::optional<uint64_t> DemandHoldingSeconds(const KindSessions& kind);

// The refusals of a kind, with the others in progress at them, its busy hour
// [busyStart, busyStart + busySeconds), the arrivals and the demand's
// traffic in it; busySeconds 0 when the kind has no busy hour.
Refusals MeasureRefusals(const KindSessions& kind, const RefusalLevels& levels, uint64_t busyStart,
                         uint64_t busySeconds, uint64_t busyArrivals, double busyDemand);

// The k-th largest of n numbers in progress at refusal, as the limit seen:
// k = min(n, max(2, ceil(n / 100))), given as the 0-based index n - k of
// the ascending order (n >= 1).
uint64_t LimitSeenIndex(uint64_t n);

// Of n sorted values given as counts per value (index: the value): the k-th
// (0-based).
uint64_t NthOfCounts(const std::vector<uint64_t>& counts, uint64_t k);
