#include "SpanSums.h"

#include <algorithm>

SpanSums::SpanSums(std::vector<std::pair<uint64_t, uint64_t>> spans)
    : spans_(std::move(spans)), sums_(spans_.size(), 0) {}

void SpanSums::Add(const LevelRun& run) {
  if (run.level == 0) return;
  while (cursor_ < spans_.size() && spans_[cursor_].second <= run.from) ++cursor_;
  for (size_t i = cursor_; i < spans_.size() && spans_[i].first < run.to; ++i) {
    const uint64_t from = std::max(run.from, spans_[i].first);
    const uint64_t to = std::min(run.to, spans_[i].second);
    if (to > from) sums_[i] += run.level * (to - from);
  }
}
