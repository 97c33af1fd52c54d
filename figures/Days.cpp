/*
 * Breaks a measured period into days and finds its high load. DayCollector notes the earliest
 * start of each day and Listed picks the days for a window; DayMeter takes level runs in time
 * order and fills one DayFigures per day; HighLoadOf averages the busiest whole days. DayMeter
 * moves a cursor over the days, so they must be in ascending order. Finish must follow the last
 * Add, or the days still open get no busy hour.
 */
#include "Days.h"

#include <algorithm>
#include <functional>

#include "ErlangB.h"

namespace {

constexpr uint64_t kSlack = 3600;   // what a whole day may lack at either end
constexpr size_t kHighLoadDays = 5;

}  // namespace

void DayCollector::Add(uint64_t start) {
  const uint64_t day = start - start % kSecondsPerDay;
  const auto [at, added] = earliest_.emplace(day, start);
  if (!added) at->second = std::min(at->second, start);
}

// Keeping the smaller start of each day gives the same result as one collector fed with all the
// starts, in whatever order collectors are merged.
void DayCollector::AddAll(const DayCollector& other) {
  for (const auto& [day, earliest] : other.earliest_) {
    const auto [at, added] = earliest_.emplace(day, earliest);
    if (!added) at->second = std::min(at->second, earliest);
  }
}

std::vector<uint64_t> DayCollector::Listed(Window window) const {
  std::vector<uint64_t> days;
  for (const auto& [day, earliest] : earliest_) {
    if (earliest >= window.start && earliest < window.end) days.push_back(day);
  }
  return days;
}

std::pair<uint64_t, uint64_t> DayPart(uint64_t day, Window window) {
  return {std::max(day, window.start), std::min(day + kSecondsPerDay, window.end)};
}

bool IsWholeDay(uint64_t day, Window window) {
  // The slack is added, not subtracted, so that no unsigned value wraps. A window from 00:50 to
  // 23:10 makes a whole day; one that opens at 01:01 does not.
  return window.start <= day + kSlack && day + kSecondsPerDay <= window.end + kSlack;
}

DayMeter::DayMeter(const std::vector<uint64_t>& days, Window window, uint64_t busyPeriod,
                   std::vector<DayFigures>& out, bool busyHours)
    : window_(window), busyPeriod_(busyPeriod), busyHours_(busyHours), days_(out) {
  days_.assign(days.size(), DayFigures{});
  for (size_t i = 0; i < days.size(); ++i) days_[i].start = days[i];
  peakSeen_.assign(days.size(), false);
}

void DayMeter::Add(const LevelRun& run) {
  if (run.from == run.to) {
    // Sessions of 0 seconds at the window's end: in no part of a day, but
    // sessions of the day they start on.
    for (size_t i = cursor_; i < days_.size(); ++i) {
      if (days_[i].start <= run.from && run.from < days_[i].start + kSecondsPerDay) days_[i].sessions += run.starts;
    }
    return;
  }
  while (cursor_ < days_.size() && DayPart(days_[cursor_].start, window_).second <= run.from) {
    Close(cursor_++);
  }
  for (size_t i = cursor_; i < days_.size(); ++i) {
    const auto [from, to] = DayPart(days_[i].start, window_);
    if (from >= run.to) break;
    DayFigures& day = days_[i];
    // A run's starts all happen at its first second, so a run across midnight gives them only to
    // the day it begins in.
    if (run.from >= from) day.sessions += run.starts;
    // The flag lets a day whose level stays 0 still record when its peak was first reached; the
    // strict comparison keeps the earliest time on a tie.
    if (!peakSeen_[i] || run.level > day.peak) {
      peakSeen_[i] = true;
      day.peak = run.level;
      day.peakFirstAt = std::max(run.from, from);
    }
    if (!busyHours_) continue;
    auto open = std::find_if(open_.begin(), open_.end(), [&](const auto& o) { return o.first == i; });
    if (open == open_.end()) {
      // The finder's period may not exceed its span, so a day cut to 1800 seconds is searched with
      // 1800 even if the busy period is 3600.
      open_.emplace_back(i, BusyHourFinder(from, to, std::min(busyPeriod_, to - from)));
      open = open_.end() - 1;
    }
    open->second.Add(run);
  }
}

void DayMeter::Close(size_t index) {
  const auto open =
      std::find_if(open_.begin(), open_.end(), [&](const auto& o) { return o.first == index; });
  if (open == open_.end()) return;
  DayFigures& day = days_[index];
  const auto [from, to] = DayPart(day.start, window_);
  // This must be the same length Add gave the finder: 5400 session-seconds over 1800 seconds are a
  // traffic of 3.
  const uint64_t seconds = std::min(busyPeriod_, to - from);
  const BusyHourFigures& busy = open->second.Result();
  day.busyStart = busy.start;
  day.busyEnd = busy.start + seconds;
  day.busyTraffic = static_cast<double>(busy.sessionSeconds) / static_cast<double>(seconds);
  day.busyArrivals = busy.arrivals;
  open_.erase(open);
}

void DayMeter::Finish() {
  while (cursor_ < days_.size()) Close(cursor_++);
}

std::optional<HighLoad> HighLoadOf(const std::vector<DayFigures>& days, Window window) {
  std::vector<const DayFigures*> whole;
  for (const DayFigures& day : days) {
    if (IsWholeDay(day.start, window)) whole.push_back(&day);
  }
  if (whole.size() < 2) return std::nullopt;
  std::stable_sort(whole.begin(), whole.end(), [](const DayFigures* a, const DayFigures* b) {
    return a->busyTraffic > b->busyTraffic;
  });
  HighLoad high;
  high.days = std::min(whole.size(), kHighLoadDays);
  double sum = 0, carried = 0;
  for (size_t i = 0; i < high.days; ++i) {
    sum += whole[i]->busyTraffic;
    // The carried traffic is averaged over the days chosen by busyTraffic, not over its own
    // highest days.
    carried += whole[i]->carriedTraffic;
  }
  high.traffic = sum / static_cast<double>(high.days);
  high.carriedTraffic = carried / static_cast<double>(high.days);
  high.recommended = RecommendedMaxUsers(high.traffic);
  return high;
}
