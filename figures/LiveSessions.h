// LiveSessions: what the follower knows of a log that it reads as it grows,
// and the figures of it at a moment. Lines come one at a time in log order;
// the sessions of the days not yet settled are kept, each as it was paired,
// so that their figures are those a batch run gives on the same lines. Day
// D is settled when the log's clock (the latest end of a session) passes
// D + 86400 + the longest session: no session can start on D and end later.
// A settled day is kept as a summary (its figures per kind, the demand on
// the mean admitted session of the sessions kept when it settled: a day
// keeps its own) for the last `daysKept` days, and its sessions are let go. Memory: the sessions of the
// days not settled, the open starts (LivePairing) and the summaries.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Figures.h"
#include "LivePairing.h"
#include "LogSessions.h"

struct LiveSettings {
  FigureSettings figures;
  uint64_t daysKept = 31;  // settled days whose summaries are kept
};

inline constexpr size_t kMinutesPerDay = 1440;

// The session-seconds of each minute of a day, of the demand and of the
// sessions as logged, for the time-consistent busy hour to the minute.
struct MinuteSums {
  std::vector<uint32_t> demand;   // kMinutesPerDay, or empty
  std::vector<uint32_t> carried;
};

// A settled day: its figures per kind, as the day's row of a batch run.
struct SettledDay {
  uint64_t start = 0;  // D
  bool whole = false;  // its part of the window lacks at most an hour at either end
  std::array<DayFigures, KindCount> kinds;
  std::array<MinuteSums, KindCount> minutes;
};

// What the follower's source knows of the file, for the figures' outputs.
struct FollowedFile {
  std::vector<std::string> files;   // the logs read, the followed one last
  uint64_t rotations = 0;           // the path named a new file
  uint64_t truncations = 0;         // the file fell below what was read
  uint64_t unreadBytes = 0;
  double lagSeconds = 0;            // since the oldest unread bytes appeared
};

struct LiveKind {
  uint64_t inProgress = 0;    // open starts no older than the longest session
  uint64_t sessionsTotal = 0;  // paired since the follower started
  uint64_t refusedTotal = 0;
  uint64_t excludedLongTotal = 0;
  std::optional<DayFigures> today;  // the newest day that holds a start
  // Over the days kept (summaries and days not settled): the peak, the
  // busiest day's busy hour, the high load, the time-consistent busy hour
  // to the minute (over the whole days kept), the recommendation and the
  // verdict; the limit seen and the refusals are those of the days not
  // settled.
  KindFigures overDays;
};

struct LiveFigures {
  bool haveClock = false;
  uint64_t lastLineTime = 0;  // the latest time of a session line read
  uint64_t runTime = 0;
  FollowedFile file;
  ChartFigures unsettled;  // the figures of the sessions not yet settled
  // The days kept, oldest first: the settled ones, then those not settled
  // (their rows as they stand now).
  std::vector<SettledDay> days;
  size_t settledDays = 0;  // how many of `days` are settled
  // The first start of any session read: where the period, and so its
  // first day's part, begins (UINT64_MAX before any).
  uint64_t periodStart = UINT64_MAX;
  std::array<LiveKind, KindCount> kinds;
};

class LiveSessions {
 public:
  explicit LiveSessions(const LiveSettings& settings);

  // One line of the log, as the line reader delivers it.
  void Line(std::string_view line);
  // True when a line changed anything since the last Figures.
  bool Changed() const { return changed_; }
  // The figures now. False with the message when they cannot be made.
  bool Figures(LiveFigures& out, std::string& error);

  // Sessions kept for the days not settled, and settled days kept.
  size_t KeptSessions() const { return kept_.size(); }
  size_t SettledDays() const { return settled_.size(); }

 private:
  struct Kept {
    uint32_t start;
    uint32_t duration;
    uint8_t kind;
    uint8_t endText;
  };
  void Count(const PairedSession& session);
  void SettleDaysBefore(uint64_t clock);
  bool Settle(uint64_t day, std::string& error);
  void Rebuild();
  // The minute sums of `day` from the kept sessions, a refused session of
  // kind k counting for holding[k] seconds in the demand where it has one.
  std::array<MinuteSums, KindCount> MinutesOf(uint64_t day, const ChartFigures& figures) const;

  LiveSettings settings_;
  LivePairing pairing_;
  LogSessions current_;  // the kept sessions, as the figures take them
  std::vector<Kept> kept_;
  std::deque<SettledDay> settled_;
  std::array<LiveKind, KindCount> counters_{};
  bool changed_ = true;
  bool haveClock_ = false;
  uint64_t lastLineTime_ = 0;
  uint64_t windowEnd_ = 0;       // the latest end of a session: the log's clock
  uint64_t firstStart_ = UINT64_MAX;  // of any session ever counted
  uint64_t nextDay_ = UINT64_MAX;     // the first day not settled
  uint64_t staleSweepAt_ = 0;
  std::string settleError_;
};
