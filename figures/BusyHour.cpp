#include "BusyHour.h"

#include <algorithm>

BusyHourFinder::BusyHourFinder(uint64_t from, uint64_t to, uint64_t seconds)
    : from_(from), to_(to), seconds_(seconds), lastStart_(to - seconds), filled_(from), a_(from) {
  best_.start = from;
}

void BusyHourFinder::Add(const LevelRun& whole) {
  LevelRun run = whole;
  if (run.to <= from_ || run.from >= to_ || run.from == run.to) return;
  if (run.from < from_) {
    run.from = from_;
    run.starts = 0;  // they started before the span
  }
  run.to = std::min(run.to, to_);
  if (!primed_) {
    const uint64_t edge = from_ + seconds_;
    if (run.from < edge) {
      inside_ += run.level * (std::min(run.to, edge) - run.from);
      arrivals_ += run.starts;
    }
  }
  filled_ = run.to;
  if (primed_ && a_ == lastStart_) return;  // decided: nothing later matters
  if (added_ - first_ == ring_.size()) {
    std::vector<LevelRun> larger(ring_.empty() ? 64 : 2 * ring_.size());
    for (uint64_t n = first_; n < added_; ++n) {
      larger[n & (larger.size() - 1)] = ring_[n & (ring_.size() - 1)];
    }
    ring_.swap(larger);
  }
  ring_[added_ & (ring_.size() - 1)] = run;
  ++added_;
  Advance();
}

void BusyHourFinder::Advance() {
  const LevelRun* const ring = ring_.data();
  const uint64_t mask = ring_.size() - 1;
  if (!primed_) {
    if (filled_ < from_ + seconds_) return;
    primed_ = true;
    best_ = {a_, inside_, arrivals_};
    // The run holding a + S; none yet when it ends exactly at the runs' end.
    lead_ = first_;
    while (lead_ < added_ && ring[lead_ & mask].to <= a_ + seconds_) ++lead_;
  }
  // Each step moves a to the next point where either edge enters a new run;
  // the session-seconds are linear in between, so only those points count.
  // The state is held in locals through the loop, so that it stays in
  // registers.
  const uint64_t added = added_, seconds = seconds_, lastStart = lastStart_;
  uint64_t first = first_, lead = lead_;
  uint64_t a = a_, inside = inside_, arrivals = arrivals_;
  BusyHourFigures best = best_;
  while (a < lastStart && lead < added) {
    const LevelRun& trail = ring[first & mask];
    const LevelRun& ahead = ring[lead & mask];
    const uint64_t head = a + seconds;
    const uint64_t step = std::min({trail.to - a, ahead.to - head, lastStart - a});
    if (a == trail.from) arrivals -= trail.starts;
    if (head == ahead.from) arrivals += ahead.starts;
    inside = inside + ahead.level * step - trail.level * step;
    a += step;
    if (a + seconds == ahead.to) ++lead;
    if (a == trail.to) ++first;
    if (inside > best.sessionSeconds) best = {a, inside, arrivals};
  }
  first_ = first;
  lead_ = lead;
  a_ = a;
  inside_ = inside;
  arrivals_ = arrivals;
  best_ = best;
  if (a_ == lastStart_) {
    // Decided: the runs are no longer needed.
    std::vector<LevelRun>().swap(ring_);
    first_ = lead_ = added_ = 0;
  }
}
