#include "ClockBusyHour.h"

#include <algorithm>

#include "Days.h"

ClockBusyHourMeter::ClockBusyHourMeter(const std::vector<uint64_t>& days, Window window,
                                       uint64_t busyPeriod)
    : busyPeriod_(busyPeriod) {
  for (uint64_t day : days) {
    if (IsWholeDay(day, window)) wholeDays_.push_back(day);
  }
  if (wholeDays_.size() < 2 || busyPeriod > kSecondsPerDay) {
    wholeDays_.clear();
    return;
  }
  change_.assign(kSecondsPerDay + 1, 0);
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
  }
}

std::optional<ClockBusyHour> ClockBusyHourMeter::Result() {
  if (wholeDays_.empty()) return std::nullopt;
  // The summed level of each clock second, in place.
  int64_t level = 0;
  for (uint64_t c = 0; c < kSecondsPerDay; ++c) {
    level += change_[c];
    change_[c] = level;
  }
  int64_t inside = 0;
  for (uint64_t c = 0; c < busyPeriod_; ++c) inside += change_[c];
  int64_t best = inside;
  uint64_t bestAt = 0;
  for (uint64_t c = 1; c + busyPeriod_ <= kSecondsPerDay; ++c) {
    inside += change_[c + busyPeriod_ - 1] - change_[c - 1];
    if (inside > best) {
      best = inside;
      bestAt = c;
    }
  }
  ClockBusyHour result;
  result.offset = bestAt;
  result.wholeDays = wholeDays_.size();
  result.traffic = static_cast<double>(best) /
                   (static_cast<double>(wholeDays_.size()) * static_cast<double>(busyPeriod_));
  return result;
}
