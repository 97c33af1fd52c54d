// ClockBusyHour: the time-consistent busy hour, the clock time c at which
// the busy period of S seconds holds the most session-seconds summed over
// the whole days ("every day at 09:12 the server is busiest"), the
// earliest on a tie. One array over the 86,400 seconds of the clock holds
// those sums, whatever the number of days; only the span of the clock that
// some session touched is summed and searched.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "LevelRun.h"
#include "Window.h"

struct ClockBusyHour {
  uint64_t offset = 0;     // c: seconds after midnight
  uint64_t wholeDays = 0;
  double traffic = 0;      // the sum over (whole days * S), of the stream it was found on
  double carriedTraffic = 0;  // the carried sessions' over the same clock window

  bool operator==(const ClockBusyHour&) const = default;
};

class ClockBusyHourMeter {
 public:
  // With fewer than two whole days among `days`, or S above a day, there is
  // nothing to find and the meter takes no memory.
  ClockBusyHourMeter(const std::vector<uint64_t>& days, Window window, uint64_t busyPeriod);
  void Add(const LevelRun& run);
  std::optional<ClockBusyHour> Result();
  // The whole days it sums over, ascending.
  const std::vector<uint64_t>& WholeDays() const { return wholeDays_; }

 private:
  std::vector<uint64_t> wholeDays_;
  uint64_t busyPeriod_;
  size_t cursor_ = 0;
  struct Release {
    void operator()(int64_t* memory) const { std::free(memory); }
  };
  // Change of the summed level at each clock second, then the sums. Zeroed
  // by calloc: fresh pages come zero from the system and are touched only
  // where a session falls.
  std::unique_ptr<int64_t[], Release> change_;
  // The clock seconds [lowest_, highest_] where a change was added (none:
  // lowest_, a day's seconds at first, past highest_); the summed level is
  // 0 outside [lowest_, highest_).
  uint64_t lowest_;
  uint64_t highest_ = 0;
};
