// Days: the calendar days of the log's clock ([D, D + 86400), D a multiple
// of 86400) that hold a start of any kind inside the window, and per kind
// and day its sessions, peak and busy hour, taken from the kind's runs. A
// day's figures are taken over its part of the window only, so the first
// and last day of a log may be short; the whole days are those whose part
// lacks at most an hour at either end. Memory: the list of days, and the
// busy-hour finders of the one or two days a run can touch.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "BusyHour.h"
#include "LevelRun.h"
#include "Window.h"

inline constexpr uint64_t kSecondsPerDay = 86400;

// Pairings longer than this are not taken for sessions unless asked.
inline constexpr uint64_t kDefaultLongestSession = 86400;

struct DayFigures {
  uint64_t start = 0;     // D
  uint64_t sessions = 0;  // starts with D <= t < D + 86400
  uint64_t peak = 0;      // over the day's part of the window
  uint64_t peakFirstAt = 0;
  uint64_t busyStart = 0, busyEnd = 0;
  double busyTraffic = 0;            // carried traffic, Erlangs
  std::optional<uint64_t> refused;   // only a log says how sessions ended
};

// The figures of the busiest whole days, for planning when the single
// busiest hour was an exception.
struct HighLoad {
  uint64_t days = 0;       // the whole days averaged (at most 5)
  double traffic = 0;      // mean of their busy-hour traffic
  uint64_t recommended = 0;
};

// The days of the starts, collected while a source is first read.
class DayCollector {
 public:
  void Add(uint64_t start);
  // The starts another collector has seen, as if added here.
  void AddAll(const DayCollector& other);
  // The days that hold a start t with t < window.end, in time order.
  std::vector<uint64_t> Listed(Window window) const;

 private:
  std::map<uint64_t, uint64_t> earliest_;  // day -> its earliest start
};

// [max(D, W0), min(D + 86400, W1)).
std::pair<uint64_t, uint64_t> DayPart(uint64_t day, Window window);

// The part lacks at most an hour at either end.
bool IsWholeDay(uint64_t day, Window window);

// Per-day figures of one kind from its runs.
class DayMeter {
 public:
  // `out` gets one entry per listed day; `busyPeriod` is S (each day uses
  // the smaller of S and its part's length).
  DayMeter(const std::vector<uint64_t>& days, Window window, uint64_t busyPeriod,
           std::vector<DayFigures>& out);
  void Add(const LevelRun& run);
  // Settles the days still open, after the last run.
  void Finish();

 private:
  void Close(size_t index);

  Window window_;
  uint64_t busyPeriod_;
  std::vector<DayFigures>& days_;
  std::vector<bool> peakSeen_;
  size_t cursor_ = 0;  // the first day not yet settled
  std::vector<std::pair<size_t, BusyHourFinder>> open_;
};

// The high load of a kind's days, or none with fewer than two whole days.
std::optional<HighLoad> HighLoadOf(const std::vector<DayFigures>& days, Window window);
