#include "Occupancy.h"

#include <algorithm>


namespace {

constexpr uint64_t kDay = 86400;
constexpr uint64_t kHour = 3600;

// Seconds of [0, x) whose clock hour is `hour`.
uint64_t SecondsOfHourBefore(uint64_t x, int hour) {
  const uint64_t into = x % kDay;
  const uint64_t hourStart = static_cast<uint64_t>(hour) * kHour;
  const uint64_t partial = into <= hourStart ? 0 : std::min(into - hourStart, kHour);
  return x / kDay * kHour + partial;
}

}  // namespace

uint64_t ColumnCount(Window window, uint64_t width) { return std::min(width, window.seconds()); }

uint64_t SecondsOfHour(uint64_t from, uint64_t to, int hour) {
  return SecondsOfHourBefore(to, hour) - SecondsOfHourBefore(from, hour);
}

uint64_t Percentile(const std::vector<uint64_t>& secondsAtLevel, uint64_t percent) {
  uint64_t total = 0;
  for (uint64_t seconds : secondsAtLevel) total += seconds;
  // Compared in whole numbers, seconds * 100 >= percent * total, which is
  // exact; the window's seconds fit in 32 bits, so nothing overflows.
  uint64_t atMost = 0;
  const uint64_t needed = percent * total;
  for (uint64_t level = 0; level < secondsAtLevel.size(); ++level) {
    atMost += secondsAtLevel[level];
    if (atMost * 100 >= needed) return level;
  }
  return secondsAtLevel.empty() ? 0 : secondsAtLevel.size() - 1;
}

OccupancyMeter::OccupancyMeter(Window window, uint64_t width, OccupancyFigures& figures)
    : window_(window), columnCount_(ColumnCount(window, width)), figures_(figures) {
  figures_ = OccupancyFigures{};
  figures_.columns.assign(columnCount_, ChartColumn{});
  started_.assign(columnCount_, false);
}

void OccupancyMeter::Add(const LevelRun& run) {
  const uint64_t from = run.from, to = run.to, level = run.level;
  if (to == from) return;
  const uint64_t length = to - from;
  figures_.sessionSeconds += level * length;
  if (figures_.secondsAtLevel.size() <= level) figures_.secondsAtLevel.resize(level + 1, 0);
  figures_.secondsAtLevel[level] += length;
  if (!havePeak_ || level > figures_.peak) {
    havePeak_ = true;
    figures_.peak = level;
    figures_.peakFirstAt = from;
    figures_.peakSeconds = length;
  } else if (level == figures_.peak) {
    figures_.peakSeconds += length;
  }
  if (level > 0) AddToHours(from, to, level);
  AddToColumns(from, to, level);
}

void OccupancyMeter::AddToHours(uint64_t from, uint64_t to, uint64_t level) {
  const uint64_t firstHour = from / kHour;
  if ((to - 1) / kHour == firstHour) {
    figures_.hourSessionSeconds[firstHour % 24] += level * (to - from);
    return;
  }
  for (int hour = 0; hour < 24; ++hour) {
    figures_.hourSessionSeconds[hour] += level * SecondsOfHour(from, to, hour);
  }
}

uint64_t OccupancyMeter::ColumnOf(uint64_t second) const {
  return (second - window_.start) * columnCount_ / window_.seconds();
}

void OccupancyMeter::AddToColumns(uint64_t from, uint64_t to, uint64_t level) {
  const uint64_t last = ColumnOf(to - 1);
  for (uint64_t c = ColumnOf(from); c <= last; ++c) {
    ChartColumn& column = figures_.columns[c];
    if (!started_[c]) {
      started_[c] = true;
      column = {level, level, level, level};
      continue;
    }
    column.min = std::min(column.min, level);
    column.max = std::max(column.max, level);
    column.last = level;
  }
}
