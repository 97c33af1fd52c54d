#include "StartOrder.h"

#include <algorithm>

void StartOrderSplit::Add(uint32_t time, uint32_t duration) {
  // The waiting starts that pass the test are in time order among
  // themselves, so the walk stops at the first of them that is not later.
  for (auto it = waiting_.rbegin(); it != waiting_.rend(); ++it) {
    if (it->start.time <= time) {
      if (it->noLaterStartGoesEarlier) break;
      continue;
    }
    it->noLaterStartGoesEarlier = false;
  }
  waiting_.push_back({{time, duration}, added_++, true});
  if (waiting_.size() > kLookahead) {
    Decide(waiting_.front());
    waiting_.pop_front();
  }
}

void StartOrderSplit::Decide(const Waiting& waiting) {
  const bool forward =
      waiting.noLaterStartGoesEarlier && (!runStarted_ || waiting.start.time >= runLast_);
  if (forward) {
    runStarted_ = true;
    runLast_ = waiting.start.time;
    return;
  }
  keptOrdinals.push_back(waiting.ordinal);
  kept.push_back(waiting.start);
}

void StartOrderSplit::Finish() {
  for (const Waiting& waiting : waiting_) Decide(waiting);
  waiting_.clear();
  std::sort(kept.begin(), kept.end(),
            [](const KeptStart& a, const KeptStart& b) { return a.time < b.time; });
}
