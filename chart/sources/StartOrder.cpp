#include "StartOrder.h"

#include <algorithm>

void StartOrderSplit::Add(uint32_t time, uint32_t duration) {
  // Only when some waiting start is later than this one is there anything
  // to count; in a log in time order there never is.
  if (!latest_.empty() && latest_.front().time > time) {
    for (Waiting& waiting : waiting_) {
      if (time < waiting.start.time) ++waiting.earlierFollowers;
    }
  }
  const uint64_t ordinal = added_++;
  waiting_.push_back({{time, duration}, ordinal, 0});
  while (!latest_.empty() && latest_.back().time <= time) latest_.pop_back();
  latest_.push_back({time, ordinal});
  if (waiting_.size() > kLookahead) {
    Decide(waiting_.front());
    if (latest_.front().ordinal == waiting_.front().ordinal) latest_.pop_front();
    waiting_.pop_front();
  }
}

void StartOrderSplit::Decide(const Waiting& waiting) {
  // A start that is later than most of the starts after it is the stray
  // one; one that is later than only a few of them stays in the run, and the
  // few (earlier than the run by then) are kept instead.
  const uint64_t followers = added_ - waiting.ordinal - 1;
  const bool inPlace = waiting.earlierFollowers == 0 || 2 * waiting.earlierFollowers < followers;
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
  latest_.clear();
  std::sort(kept.begin(), kept.end(),
            [](const KeptStart& a, const KeptStart& b) { return a.time < b.time; });
}
