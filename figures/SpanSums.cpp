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

LevelMarks::LevelMarks(Window window, uint64_t every)
    : window_(window), every_(every), next_(every == 0 ? window.end : window.start + every) {}

void LevelMarks::Add(const LevelRun& run) {
  // The runs lie end to end from the window's start, so the marks come in
  // order, each in the run over the second before it: (run.from, run.to].
  if (next_ >= window_.end || next_ <= run.from || next_ > run.to) return;
  marks_.emplace_back(next_, run.level);
  // The first mark after this run's end.
  next_ = window_.start + ((run.to - window_.start) / every_ + 1) * every_;
}

std::pair<uint64_t, uint64_t> LevelMarks::Before(uint64_t second) const {
  const auto after = std::upper_bound(marks_.begin(), marks_.end(), second,
                                      [](uint64_t s, const std::pair<uint64_t, uint64_t>& mark) { return s < mark.first; });
  if (after == marks_.begin()) return {window_.start, 0};
  return *(after - 1);
}

bool SumSpans(const std::vector<std::pair<uint64_t, uint64_t>>& spans, Window window, const LevelMarks& marks,
              const std::function<std::unique_ptr<SessionWalk>(Window, std::string&)>& open,
              const std::function<std::unique_ptr<SessionWalk>(uint64_t, uint64_t)>& openFrom,
              std::vector<uint64_t>& sums, std::string& error) {
  sums.assign(spans.size(), 0);
  for (size_t i = 0; i < spans.size(); ++i) {
    const uint64_t from = std::max(spans[i].first, window.start);
    const uint64_t to = std::min(spans[i].second, window.end);
    if (to <= from) continue;
    auto [at, level] = marks.Before(from);
    std::unique_ptr<SessionWalk> walk;
    if (at > window.start && openFrom) walk = openFrom(at, level);
    if (walk == nullptr) {
      at = window.start;
      walk = open(window, error);
      if (walk == nullptr) return false;
    }
    // The steps of the walk, as far as the span's end; the level holds from
    // each step's time until the next event.
    uint64_t sum = 0;
    for (;;) {
      const uint64_t next = std::min(walk->NextEventTime(), to);
      if (next > at) {
        const uint64_t start = std::max(at, from);
        if (next > start) sum += walk->Level() * (next - start);
        at = next;
      }
      if (at >= to) break;
      if (!walk->Step(error)) return false;
    }
    sums[i] = sum;
  }
  return true;
}
