// Days: the calendar days of the log's clock ([D, D + 86400), D a multiple
// of 86400) that hold a start of any kind inside the window, and per kind
// and day its sessions, peak and busy hour, taken from the kind's runs. A
// day's figures are taken over its part of the window only, so the first
// and last day of a log may be short; the whole days are those whose part
// lacks at most an hour at either end. Memory: the list of days, and the
// busy-hour finders of the one or two days a run can touch.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "BusyHour.h"
#include "Kinds.h"
#include "LevelRun.h"
#include "Window.h"

inline constexpr uint64_t kSecondsPerDay = 86400;

// Pairings longer than this are not taken for sessions unless asked.
inline constexpr uint64_t kDefaultLongestSession = 86400;

// The same per kind (in the order of Kinds): a delivery is bounded by its
// protocol's timeouts, a client session may stay open for hours.
inline constexpr std::array<uint64_t, KindCount> kDefaultLongestSessions = {
    kDefaultLongestSession, kDefaultLongestSession, kDefaultLongestSession, 3600};

struct DayFigures {
  uint64_t start = 0;     // D
  uint64_t sessions = 0;  // starts with D <= t < D + 86400
  uint64_t peak = 0;      // carried, over the day's part of the window
  uint64_t peakFirstAt = 0;
  uint64_t busyStart = 0, busyEnd = 0;  // the day's busy hour of the demand
  double busyTraffic = 0;            // demand, Erlangs
  double carriedTraffic = 0;         // carried over the same seconds, Erlangs
  uint64_t busyArrivals = 0;         // starts of the demand in the day's busy hour
  std::optional<uint64_t> refused;   // only a log says how sessions ended

  bool operator==(const DayFigures&) const = default;
};

// The figures of the busiest whole days (by demand), for planning when the
// single busiest hour was an exception.
struct HighLoad {
  uint64_t days = 0;          // the whole days averaged (at most 5)
  double traffic = 0;         // mean of their busy-hour demand
  double carriedTraffic = 0;  // mean of their busy hours' carried traffic
  uint64_t recommended = 0;   // the kind's one recommendation (Advice)

  bool operator==(const HighLoad&) const = default;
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
  // the smaller of S and its part's length). Without `busyHours` only the
  // sessions and peaks are taken.
  DayMeter(const std::vector<uint64_t>& days, Window window, uint64_t busyPeriod,
           std::vector<DayFigures>& out, bool busyHours = true);
  void Add(const LevelRun& run);
  // Settles the days still open, after the last run.
  void Finish();

 private:
  void Close(size_t index);

  Window window_;
  uint64_t busyPeriod_;
  bool busyHours_;
  std::vector<DayFigures>& days_;
  std::vector<bool> peakSeen_;
  size_t cursor_ = 0;  // the first day not yet settled
  std::vector<std::pair<size_t, BusyHourFinder>> open_;
};

// The high load of a kind's days (the busiest by `busyTraffic`), or none
// with fewer than two whole days; its `recommended` is left to the advice.
std::optional<HighLoad> HighLoadOf(const std::vector<DayFigures>& days, Window window);
