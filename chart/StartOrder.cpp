#include "StartOrder.h"

#include <algorithm>

void StartOrderSplit::Add(uint32_t time, uint32_t duration) {
  for (Waiting& waiting : waiting_) {
    ++waiting.followers;
    if (time < waiting.start.time) ++waiting.earlierFollowers;
  }
  waiting_.push_back({{time, duration}, added_++, 0, 0});
  if (waiting_.size() > kLookahead) {
    Decide(waiting_.front());
    waiting_.pop_front();
  }
}

void StartOrderSplit::Decide(const Waiting& waiting) {
  // A start that is later than most of the starts after it is the stray
  // one; one that is later than only a few of them stays in the run, and the
  // few (earlier than the run by then) are kept instead.
  const bool inPlace = waiting.earlierFollowers == 0 ||
                       2 * waiting.earlierFollowers < waiting.followers;
  const bool forward = inPlace && (!runStarted_ || waiting.start.time >= runLast_);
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
