// HistoryStore: the history file, an SQLite database that keeps each whole
// day's figures per kind from run to run, so that weeks of demand can still
// be compared once their logs are rotated away. Rows are keyed by (date,
// kind); a day stored again replaces the row unless the row covers more of
// the day, so reading the same logs twice changes nothing and a day cut at
// 23:30 gives way to the same day read in full. Each store is one
// transaction (WAL, synchronous=FULL): a failure leaves every earlier row
// as it was, and writers at once wait for each other up to the time given.
// A file that is not such a database, or one of a newer schema, is an error
// and is never written. Every error names the file and what to do.
//
// StoreDays is the one call for a source that settles days one by one (the
// follower of a live log): give it the days, as StoredDaysOf makes them
// from a run's figures, or one at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Figures.h"
#include "LiveSessions.h"
#include "Trend.h"

// The schema this program writes (PRAGMA user_version).
inline constexpr int kHistorySchema = 1;

// How long a store waits for another writer unless told otherwise.
inline constexpr uint64_t kDefaultHistoryWaitSeconds = 10;

// One whole day of one kind.
struct StoredDay {
  uint64_t start = 0;            // midnight D on the log's clock
  int kind = 0;                  // index into Kinds
  uint64_t coveredSeconds = 0;   // of the day, as the logs covered it
  uint64_t sessions = 0;
  std::optional<uint64_t> refused;
  uint64_t peak = 0;
  uint64_t peakFirstAt = 0;
  uint64_t busyStart = 0;
  uint64_t busyPeriod = 0;       // S of the day's busy hour
  std::optional<uint64_t> busyArrivals;
  double demand = 0;             // the busy hour's demand, Erlangs
  double carried = 0;            // carried over the same seconds
  std::optional<uint64_t> holdingSeconds;  // h of the demand
  std::optional<uint64_t> limitSeen;
  std::optional<uint64_t> limitGiven;
  uint64_t storedAt = 0;         // the run's time
};

// The whole days of a run's measured kinds, as rows.
std::vector<StoredDay> StoredDaysOf(const ChartFigures& figures);

// The follower's settled days after `after` (a day's start; 0 for all) that
// are whole, as rows of every kind. A settled day has ended for good; its
// limit seen and h are those of the days not yet settled, as the follower
// holds them now.
std::vector<StoredDay> StoredDaysOf(const LiveFigures& figures, uint64_t after);

// Stores `days` into `path` (created when missing) in one transaction,
// waiting up to `waitSeconds` for another writer. False with the message.
bool StoreDays(const std::string& path, uint64_t waitSeconds, const std::vector<StoredDay>& days,
               std::string& error);

// Every day stored in `path`, by date and kind. The file must exist.
bool LoadDays(const std::string& path, uint64_t waitSeconds, std::vector<StoredDay>& days,
              std::string& error);

// The trend of each kind from the stored days; `limits` are those of the
// command line.
HistoryTrend TrendOfStoredDays(const std::vector<StoredDay>& days, uint64_t weeks,
                               const std::array<std::optional<uint64_t>, KindCount>& limits);
