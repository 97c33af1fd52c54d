/*
 * Turns a kind's refused sessions into figures: the others in progress at each refusal, the limit
 * this suggests and the share refused in the busy hour. RefusalLevels moves one cursor forward
 * over the refusal seconds as runs arrive in time order, filling a histogram by level;
 * WalkIfNoRuns fills it from the counts when no run came. MeasureRefusals reads that histogram, so
 * it must come last.
 */
#include "RefusalFigures.h"

#include <algorithm>
#include <memory>
#include <string>

std::vector<EndedBy> EndedByOf(const KindSessions& kind, SessionType st) {
  std::vector<EndedBy> out;
  const std::span<const std::string_view> texts = EndTexts(st);
  out.reserve(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) out.push_back({texts[i], kind.endedBy[i]});
  return out;
}

// Adds up counts until they pass k: {0, 2, 3} with k = 2 reaches 2, then 5, giving 2. A k past the
// total gives the last index.
uint64_t NthOfCounts(const std::vector<uint64_t>& counts, uint64_t k) {
  uint64_t seen = 0;
  for (uint64_t value = 0; value < counts.size(); ++value) {
    seen += counts[value];
    if (seen > k) return value;
  }
  return counts.empty() ? 0 : counts.size() - 1;
}

void RefusalLevels::Record(uint64_t level) {
  const uint64_t instant = cursor_.First(), lasting = cursor_.Second();
  if (atLevel_.size() <= level) atLevel_.resize(level + 1, 0);
  atLevel_[level] += instant;
  // A lasting refusal is itself part of the level, which is thus at least 1 here: at level 5 it
  // counts under 4.
  if (lasting > 0) atLevel_[level - 1] += lasting;
}

void RefusalLevels::Add(const LevelRun& run) {
  sawRuns_ = true;
  // Runs lie end to end; one of no length holds the sessions that start
  // when the window ends.
  while (cursor_.At() != SecondPairs::Cursor::kEnd &&
         (cursor_.At() < run.to || (run.from == run.to && cursor_.At() == run.from))) {
    if (cursor_.At() >= run.from) Record(run.level);
    cursor_.Next();
  }
}

void RefusalLevels::WalkIfNoRuns(const SecondCounts& seconds) {
  if (sawRuns_) return;
  const std::unique_ptr<SessionWalk> walk = seconds.Walk();
  std::string unused;
  // The walk steps through the refusal's own second too, so that second's starts are in and its
  // ends out, as in a run.
  for (; cursor_.At() != SecondPairs::Cursor::kEnd; cursor_.Next()) {
    while (walk->NextEventTime() <= cursor_.At()) walk->Step(unused);
    Record(walk->Level());
  }
}

std::optional<uint64_t> DemandHoldingSeconds(const KindSessions& kind) {
  const uint64_t n = kind.sessions - kind.refused;
  if (kind.refused == 0 || n == 0) return std::nullopt;
  // (2 sum + n) div (2 n) = q + (1 when 2 r >= n), without 2 sum, which
  // could pass 64 bits.
  const uint64_t q = kind.admittedSeconds / n, r = kind.admittedSeconds % n;
  return q + (2 * r >= n ? 1 : 0);
}

uint64_t LimitSeenIndex(uint64_t n) {
  // n = 250 gives k = 3 and index 247; n = 1 holds k to 1, so that n - k cannot wrap.
  const uint64_t k = std::min(n, std::max<uint64_t>(2, (n + 99) / 100));
  return n - k;
}

Refusals MeasureRefusals(const KindSessions& kind, const RefusalLevels& levels, uint64_t busyStart,
                         uint64_t busySeconds, uint64_t busyArrivals, double busyDemand) {
  Refusals r;
  r.sessions = kind.refused;
  r.admitted = kind.sessions - kind.refused;
  if (kind.refused == 0) {
    if (busySeconds > 0 && busyArrivals > 0) r.refusedShare = 0.0;
    return r;
  }
  for (SecondPairs::Cursor refused(kind.refusals); refused.At() != SecondPairs::Cursor::kEnd;
       refused.Next()) {
    const uint64_t second = refused.At();
    // The first test keeps the subtraction from wrapping.
    if (second >= busyStart && second - busyStart < busySeconds) {
      r.busyHour += refused.First() + refused.Second();
    }
  }
  const std::vector<uint64_t>& atLevel = levels.AtLevel();
  const uint64_t n = kind.refused;
  InProgressAtRefusal in;
  in.min = NthOfCounts(atLevel, 0);
  in.median = NthOfCounts(atLevel, (n - 1) / 2);
  // The rank is ceil(0.9 n), made 0-based: n = 11 gives rank 10, index 9.
  in.p90 = NthOfCounts(atLevel, (9 * n + 9) / 10 - 1);
  in.max = NthOfCounts(atLevel, n - 1);
  r.inProgressAtRefusal = in;
  r.limitSeen = NthOfCounts(atLevel, LimitSeenIndex(n));
  if (busySeconds > 0 && busyArrivals > 0) {
    r.refusedShare = static_cast<double>(r.busyHour) / static_cast<double>(busyArrivals);
  }
  r.holdingSeconds = DemandHoldingSeconds(kind);
  if (r.holdingSeconds && busySeconds > 0) r.offeredTraffic = busyDemand;
  return r;
}
