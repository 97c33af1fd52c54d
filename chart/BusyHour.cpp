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
  runs_.push_back(run);
  Advance();
}

void BusyHourFinder::Advance() {
  if (!primed_) {
    if (filled_ < from_ + seconds_) return;
    primed_ = true;
    best_ = {a_, inside_, arrivals_};
    // The run holding a + S; none yet when it ends exactly at the runs' end.
    lead_ = 0;
    while (lead_ < runs_.size() && runs_[lead_].to <= a_ + seconds_) ++lead_;
  }
  // Each step moves a to the next point where either edge enters a new run;
  // the session-seconds are linear in between, so only those points count.
  while (a_ < lastStart_ && lead_ < runs_.size()) {
    const LevelRun& trail = runs_.front();
    const LevelRun& lead = runs_[lead_];
    const uint64_t head = a_ + seconds_;
    const uint64_t step = std::min({trail.to - a_, lead.to - head, lastStart_ - a_});
    if (a_ == trail.from) arrivals_ -= trail.starts;
    if (head == lead.from) arrivals_ += lead.starts;
    inside_ = inside_ + lead.level * step - trail.level * step;
    a_ += step;
    if (a_ + seconds_ == lead.to) ++lead_;
    if (a_ == trail.to) {
      runs_.pop_front();
      --lead_;
    }
    if (inside_ > best_.sessionSeconds) best_ = {a_, inside_, arrivals_};
  }
  if (a_ == lastStart_) runs_.clear();
}
