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
  if (first_ >= 1024 && 2 * first_ >= runs_.size()) {
    runs_.erase(runs_.begin(), runs_.begin() + static_cast<std::ptrdiff_t>(first_));
    lead_ -= first_;
    first_ = 0;
  }
  runs_.push_back(run);
  Advance();
}

void BusyHourFinder::Advance() {
  if (!primed_) {
    if (filled_ < from_ + seconds_) return;
    primed_ = true;
    best_ = {a_, inside_, arrivals_};
    // The run holding a + S; none yet when it ends exactly at the runs' end.
    lead_ = first_;
    while (lead_ < runs_.size() && runs_[lead_].to <= a_ + seconds_) ++lead_;
  }
  // Each step moves a to the next point where either edge enters a new run;
  // the session-seconds are linear in between, so only those points count.
  // The state is held in locals through the loop, so that it stays in
  // registers.
  const LevelRun* const runs = runs_.data();
  const size_t count = runs_.size();
  const uint64_t seconds = seconds_, lastStart = lastStart_;
  size_t first = first_, lead = lead_;
  uint64_t a = a_, inside = inside_, arrivals = arrivals_;
  BusyHourFigures best = best_;
  while (a < lastStart && lead < count) {
    const LevelRun& trail = runs[first];
    const LevelRun& ahead = runs[lead];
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
    runs_.clear();
    first_ = lead_ = 0;
  }
}
