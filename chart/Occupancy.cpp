/*
 * Measures how many sessions are in progress over a window, and for how long. MeasureOccupancy
 * goes from event to event with a SessionSweep and hands each stretch of constant level to the
 * Accumulator, which updates the seconds per level, the peak, the clock hours and the chart
 * columns in one pass. The stretches come in time order without gaps or overlaps; the first time
 * of the peak and the last level of a column rely on that. Percentile works on the seconds per
 * level.
 */
#include "Occupancy.h"

#include <algorithm>

#include "SessionSweep.h"

namespace {

constexpr uint64_t kDay = 86400;
constexpr uint64_t kHour = 3600;

// Seconds of [0, x) whose clock hour is `hour`.
uint64_t SecondsOfHourBefore(uint64_t x, int hour) {
  // For x = 95400 and hour 2, the one whole day gives 3600 seconds; 9000 seconds into the next
  // day, 1800 of that hour have passed, so the result is 5400.
  const uint64_t into = x % kDay;
  const uint64_t hourStart = static_cast<uint64_t>(hour) * kHour;
  const uint64_t partial = into <= hourStart ? 0 : std::min(into - hourStart, kHour);
  return x / kDay * kHour + partial;
}

class Accumulator {
 public:
  Accumulator(Window window, uint64_t columns, OccupancyFigures& figures)
      : window_(window), columnCount_(columns), figures_(figures) {
    figures_.columns.assign(columns, ChartColumn{});
    started_.assign(columns, false);
  }

  // Sessions in progress are `level` over the seconds [from, to).
  void Add(uint64_t from, uint64_t to, uint64_t level) {
    // The stretch must not be empty: the code below uses to - 1 as its last second.
    const uint64_t length = to - from;
    if (figures_.secondsAtLevel.size() <= level) figures_.secondsAtLevel.resize(level + 1, 0);
    figures_.secondsAtLevel[level] += length;
    // havePeak_ lets the first stretch set the peak even at level 0, so a window without sessions
    // still gets a time and a length for it.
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

 private:
  void AddToHours(uint64_t from, uint64_t to, uint64_t level) {
    const uint64_t firstHour = from / kHour;
    // The end is exclusive, so [3600, 7200) lies wholly in hour 1. A longer stretch may span days,
    // and each clock hour then gets its share.
    if ((to - 1) / kHour == firstHour) {
      figures_.hourSessionSeconds[firstHour % 24] += level * (to - from);
      return;
    }
    for (int hour = 0; hour < 24; ++hour) {
      figures_.hourSessionSeconds[hour] += level * SecondsOfHour(from, to, hour);
    }
  }

  uint64_t ColumnOf(uint64_t second) const {
    // With 800 columns over a day, second 107 is still in column 0 and second 108 opens column 1.
    return (second - window_.start) * columnCount_ / window_.seconds();
  }

  void AddToColumns(uint64_t from, uint64_t to, uint64_t level) {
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

  Window window_;
  uint64_t columnCount_;
  OccupancyFigures& figures_;
  std::vector<bool> started_;
  bool havePeak_ = false;
};

}  // namespace

// With no more columns than seconds, each column holds at least one second and so gets a level.
uint64_t ColumnCount(Window window, uint64_t width) { return std::min(width, window.seconds()); }

uint64_t SecondsOfHour(uint64_t from, uint64_t to, int hour) {
  return SecondsOfHourBefore(to, hour) - SecondsOfHourBefore(from, hour);
}

bool MeasureOccupancy(const KindInput& kind, Window window, uint64_t width,
                      OccupancyFigures& figures, std::string& error) {
  figures = OccupancyFigures{};
  Accumulator accumulator(window, ColumnCount(window, width), figures);
  SessionSweep sweep;
  if (!sweep.Open(kind, window, error)) return false;
  uint64_t at = window.start;
  for (;;) {
    const uint64_t next = std::min(sweep.NextEventTime(), window.end);
    if (next > at) {
      // The stretch is added before Step, while Level() still tells the sessions in progress up to
      // the event.
      accumulator.Add(at, next, sweep.Level());
      figures.sessionSeconds += sweep.Level() * (next - at);
      at = next;
    }
    if (at >= window.end) break;
    if (!sweep.Step(error)) return false;
  }
  return sweep.Finish(error);
}

uint64_t Percentile(const std::vector<uint64_t>& secondsAtLevel, uint64_t percent) {
  uint64_t total = 0;
  for (uint64_t seconds : secondsAtLevel) total += seconds;
  // Compared in whole numbers, seconds * 100 >= percent * total, which is
  // exact; the window's seconds fit in 32 bits, so nothing overflows.
  uint64_t atMost = 0;
  const uint64_t needed = percent * total;
  // With {50, 30, 20} seconds at levels 0 to 2, the 95th percentile needs 9500: the sums 5000 and
  // 8000 fall short, 10000 reaches it, so the result is 2.
  for (uint64_t level = 0; level < secondsAtLevel.size(); ++level) {
    atMost += secondsAtLevel[level];
    if (atMost * 100 >= needed) return level;
  }
  return secondsAtLevel.empty() ? 0 : secondsAtLevel.size() - 1;
}
