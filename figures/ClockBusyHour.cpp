#include "ClockBusyHour.h"

#include <algorithm>
#include <new>

#include "Days.h"

ClockBusyHourMeter::ClockBusyHourMeter(const std::vector<uint64_t>& days, Window window,
                                       uint64_t busyPeriod)
    : busyPeriod_(busyPeriod), lowest_(kSecondsPerDay) {
  for (uint64_t day : days) {
    if (IsWholeDay(day, window)) wholeDays_.push_back(day);
  }
  if (wholeDays_.size() < 2 || busyPeriod > kSecondsPerDay) {
    wholeDays_.clear();
    return;
  }
  change_.reset(static_cast<int64_t*>(std::calloc(kSecondsPerDay + 1, sizeof(int64_t))));
  if (change_ == nullptr) throw std::bad_alloc();
}

void ClockBusyHourMeter::Add(const LevelRun& run) {
  if (wholeDays_.empty() || run.level == 0) return;
  while (cursor_ < wholeDays_.size() && wholeDays_[cursor_] + kSecondsPerDay <= run.from) ++cursor_;
  for (size_t i = cursor_; i < wholeDays_.size() && wholeDays_[i] < run.to; ++i) {
    const uint64_t day = wholeDays_[i];
    const uint64_t from = std::max(run.from, day) - day;
    const uint64_t to = std::min(run.to, day + kSecondsPerDay) - day;
    const auto level = static_cast<int64_t>(run.level);
    change_[from] += level;
    change_[to] -= level;
    lowest_ = std::min(lowest_, from);
    highest_ = std::max(highest_, to);
  }
}

std::optional<ClockBusyHour> ClockBusyHourMeter::Result() {
  if (wholeDays_.empty()) return std::nullopt;
  // The summed level of each clock second of [lowest_, highest_), in place.
  // Outside that span nothing was added and the level is 0: past the last
  // change the array is cleared, so that it holds the level of every second.
  int64_t level = 0;
  for (uint64_t c = lowest_; c < highest_; ++c) {
    level += change_[c];
    change_[c] = level;
  }
  if (lowest_ <= highest_) change_[highest_] = 0;
  // Levels are never negative, so every window holds at least 0, and a
  // window that holds more overlaps [lowest_, highest_): the earliest best
  // window starts at 0 or in [lowest_ + 1 - S, highest_ - 1].
  int64_t best = 0;
  uint64_t bestAt = 0;
  const uint64_t first = lowest_ + 1 > busyPeriod_ ? lowest_ + 1 - busyPeriod_ : 0;
  const uint64_t last = std::min(highest_, kSecondsPerDay - busyPeriod_ + 1);  // past the end
  if (first < last) {
    int64_t inside = 0;
    for (uint64_t c = first; c < first + busyPeriod_; ++c) inside += change_[c];
    for (uint64_t c = first;;) {
      if (inside > best) {
        best = inside;
        bestAt = c;
      }
      if (++c == last) break;
      inside += change_[c + busyPeriod_ - 1] - change_[c - 1];
    }
  }
  ClockBusyHour result;
  result.offset = bestAt;
  result.wholeDays = wholeDays_.size();
  result.traffic = static_cast<double>(best) /
                   (static_cast<double>(wholeDays_.size()) * static_cast<double>(busyPeriod_));
  return result;
}
