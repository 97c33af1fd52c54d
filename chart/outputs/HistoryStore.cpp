#include "HistoryStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "TimeFormat.h"

namespace {

// Marks the file as ours (PRAGMA application_id), beside the schema's
// version: another program's database with the same version is not taken.
constexpr int kApplicationId = 0x4d584348;  // "MXCH"

constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};

constexpr const char* kCreateSchema =
    "CREATE TABLE days ("
    " date TEXT NOT NULL,"                 // YYYY-MM-DD on the log's clock
    " kind TEXT NOT NULL,"                 // msa, pop, smtp, smtpout
    " day_start INTEGER NOT NULL,"         // midnight, seconds on the log's clock
    " covered_seconds INTEGER NOT NULL,"   // of the day, as the logs covered it
    " sessions INTEGER NOT NULL,"
    " refused INTEGER,"
    " peak INTEGER NOT NULL,"
    " peak_first_at INTEGER NOT NULL,"
    " busy_hour_start INTEGER NOT NULL,"
    " busy_period_seconds INTEGER NOT NULL,"
    " busy_hour_arrivals INTEGER,"
    " demand_traffic REAL NOT NULL,"
    " carried_traffic REAL NOT NULL,"
    " holding_seconds INTEGER,"
    " limit_seen INTEGER,"
    " limit_given INTEGER,"
    " stored_at INTEGER NOT NULL,"
    " PRIMARY KEY (date, kind)"
    ") WITHOUT ROWID";

constexpr const char* kColumns =
    "date, kind, day_start, covered_seconds, sessions, refused, peak, peak_first_at, busy_hour_start,"
    " busy_period_seconds, busy_hour_arrivals, demand_traffic, carried_traffic, holding_seconds,"
    " limit_seen, limit_given, stored_at";

// A row replaces the stored one unless that one covers more of its day, or
// holds the same figures: then even the time it was stored at is kept, so
// that the same logs stored again change nothing.
constexpr const char* kUpsert =
    "INSERT INTO days (date, kind, day_start, covered_seconds, sessions, refused, peak, peak_first_at,"
    " busy_hour_start, busy_period_seconds, busy_hour_arrivals, demand_traffic, carried_traffic,"
    " holding_seconds, limit_seen, limit_given, stored_at)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)"
    " ON CONFLICT (date, kind) DO UPDATE SET"
    " day_start = excluded.day_start, covered_seconds = excluded.covered_seconds,"
    " sessions = excluded.sessions, refused = excluded.refused, peak = excluded.peak,"
    " peak_first_at = excluded.peak_first_at, busy_hour_start = excluded.busy_hour_start,"
    " busy_period_seconds = excluded.busy_period_seconds, busy_hour_arrivals = excluded.busy_hour_arrivals,"
    " demand_traffic = excluded.demand_traffic, carried_traffic = excluded.carried_traffic,"
    " holding_seconds = excluded.holding_seconds, limit_seen = excluded.limit_seen,"
    " limit_given = excluded.limit_given, stored_at = excluded.stored_at"
    " WHERE excluded.covered_seconds >= days.covered_seconds"
    " AND (days.day_start, days.covered_seconds, days.sessions, days.refused, days.peak, days.peak_first_at,"
    " days.busy_hour_start, days.busy_period_seconds, days.busy_hour_arrivals, days.demand_traffic,"
    " days.carried_traffic, days.holding_seconds, days.limit_seen, days.limit_given)"
    " IS NOT (excluded.day_start, excluded.covered_seconds, excluded.sessions, excluded.refused, excluded.peak,"
    " excluded.peak_first_at, excluded.busy_hour_start, excluded.busy_period_seconds,"
    " excluded.busy_hour_arrivals, excluded.demand_traffic, excluded.carried_traffic, excluded.holding_seconds,"
    " excluded.limit_seen, excluded.limit_given)";

// One connection, closed however the work ends.
class Database {
 public:
  Database(const std::string& path, uint64_t waitSeconds) : path_(path), waitSeconds_(waitSeconds) {}
  ~Database() {
    if (db_ != nullptr) sqlite3_close_v2(db_);
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens the file, creating it when `create`; checks that it is ours and
  // not newer, and readies a new one's schema.
  bool Open(bool create, std::string& error);

  // Runs `sql` (no results). False with the message.
  bool Run(const char* sql, std::string& error) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK || Fail(rc, error);
  }
  // The single integer that `sql` returns.
  bool Integer(const char* sql, int64_t& value, std::string& error);

  // The message of a failed call, naming the file and what to do.
  bool Fail(int rc, std::string& error) const;

  sqlite3* db() const { return db_; }
  const std::string& path() const { return path_; }

 private:
  bool CheckSchema(std::string& error);

  std::string path_;
  uint64_t waitSeconds_;
  sqlite3* db_ = nullptr;
  mutable bool busy_ = false;  // the last failure was another process's lock
};

// Statements finalised however the work ends.
class Statement {
 public:
  Statement(Database& db, const char* sql, std::string& error) {
    const int rc = sqlite3_prepare_v2(db.db(), sql, -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) {
      db.Fail(rc, error);
      stmt_ = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

bool Database::Fail(int rc, std::string& error) const {
  const std::string sqliteSays = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  // A write that the disk refused for want of space is an I/O error to
  // SQLite, with the system's errno beside it.
  const bool noSpace = db_ != nullptr && (rc & 0xff) == SQLITE_IOERR && sqlite3_system_errno(db_) == ENOSPC;
  switch (noSpace ? SQLITE_FULL : rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      busy_ = true;
      error = "history " + path_ + " is locked by another process storing into it; waited " +
              std::to_string(waitSeconds_) + " s: run again when it is done, or give a longer --history-wait";
      break;
    case SQLITE_FULL:
      error = "history " + path_ + ": no space left on its disk; the days stored before this run are kept. "
              "Free some space and run again";
      break;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      error = "history " + path_ + " is not a history database of maxusers-chart (" + sqliteSays +
              "); it is left as it is: give --history another file";
      break;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
      error = "history " + path_ + " cannot be written (" + sqliteSays +
              "): check that its directory exists and that it and the file may be written";
      break;
    default:
      error = "history " + path_ + ": " + sqliteSays + "; the days stored before this run are kept";
      break;
  }
  return false;
}

bool Database::Integer(const char* sql, int64_t& value, std::string& error) {
  Statement statement(*this, sql, error);
  if (!statement.ok()) return false;
  const int rc = sqlite3_step(statement.get());
  if (rc != SQLITE_ROW) return Fail(rc == SQLITE_DONE ? SQLITE_CORRUPT : rc, error);
  value = sqlite3_column_int64(statement.get(), 0);
  return true;
}

// What stands at `path` before SQLite is let near it: a file that is not
// empty must begin with SQLite's header, so that nothing else is ever
// taken for a new database and written over.
bool CheckFileBeforeOpening(const std::string& path, bool create, std::string& error) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT && create) return true;
    error = "history " + path + ": " + std::strerror(errno) +
            (errno == ENOENT ? "; store days into it first (give logs with --history)" : "");
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    error = "history " + path + " is not a regular file; give --history a file";
    return false;
  }
  if (status.st_size == 0) return true;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "history " + path + ": " + std::strerror(errno) + "; check that it may be read";
    return false;
  }
  char head[16] = {};
  const ssize_t got = ::read(fd, head, sizeof head);
  ::close(fd);
  if (got != static_cast<ssize_t>(sizeof head) || std::string_view(head, sizeof head) != kSqliteHeader) {
    error = "history " + path +
            " is not a history database of maxusers-chart; it is left as it is: give --history another file";
    return false;
  }
  return true;
}

bool Database::Open(bool create, std::string& error) {
  if (!CheckFileBeforeOpening(path_, create, error)) return false;
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  // This SQLite may read a name that begins "file:" as a URI, whose "?mode="
  // and the like would open some other database, or none: a relative name
  // is given as "./NAME", which is the same file and never a URI.
  const std::string name = path_.starts_with('/') ? path_ : "./" + path_;
  const int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) return Fail(rc, error);
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, static_cast<int>(std::min<uint64_t>(waitSeconds_ * 1000, INT32_MAX)));
  // Where waiting could deadlock two connections (one of them turning a new
  // file to WAL while the other makes its schema), SQLite says "busy" at
  // once instead of waiting: the look at the schema is tried again, within
  // the same time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds_);
  for (;;) {
    busy_ = false;
    if (CheckSchema(error)) break;
    if (!busy_ || std::chrono::steady_clock::now() >= deadline) return false;
    if (sqlite3_get_autocommit(db_) == 0) {
      std::string ignored;
      Run("ROLLBACK", ignored);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Run("PRAGMA synchronous = FULL", error);
}

bool Database::CheckSchema(std::string& error) {
  int64_t version = 0, application = 0, objects = 0;
  // One statement, so that the three are read from one state of the file,
  // never half before and half after another process made its schema.
  {
    Statement state(*this,
                    "SELECT (SELECT user_version FROM pragma_user_version),"
                    " (SELECT application_id FROM pragma_application_id),"
                    " (SELECT count(*) FROM sqlite_schema)",
                    error);
    if (!state.ok()) return false;
    const int rc = sqlite3_step(state.get());
    if (rc != SQLITE_ROW) return Fail(rc, error);
    version = sqlite3_column_int64(state.get(), 0);
    application = sqlite3_column_int64(state.get(), 1);
    objects = sqlite3_column_int64(state.get(), 2);
  }
  // Only a file that carries our mark is ours of a newer version; another
  // program's database has versions of its own.
  if (application == kApplicationId && version > kHistorySchema) {
    error = "history " + path_ + " was made by a newer maxusers-chart (its schema " + std::to_string(version) +
            ", this one knows " + std::to_string(kHistorySchema) +
            "); it is left as it is: use that version, or give --history another file";
    return false;
  }
  if (version == kHistorySchema && application == kApplicationId) return true;
  if (version != 0 || application != 0 || objects != 0) {
    error = "history " + path_ +
            " is an SQLite database of another program; it is left as it is: give --history another file";
    return false;
  }
  // A new file. WAL lets a run read the trend while another stores; the
  // schema is made in one transaction that a writer at the same time waits
  // for, and looked at again inside it, since that writer may have made it.
  {
    Statement wal(*this, "PRAGMA journal_mode = WAL", error);
    if (!wal.ok()) return false;
    const int rc = sqlite3_step(wal.get());
    if (rc != SQLITE_ROW) return Fail(rc, error);
  }
  if (!Run("BEGIN IMMEDIATE", error)) return false;
  if (!Integer("PRAGMA user_version", version, error)) {
    std::string ignored;
    Run("ROLLBACK", ignored);
    return false;
  }
  if (version == 0) {
    const std::string create = std::string(kCreateSchema) + "; PRAGMA application_id = " +
                               std::to_string(kApplicationId) + "; PRAGMA user_version = " +
                               std::to_string(kHistorySchema);
    if (!Run(create.c_str(), error)) {
      std::string ignored;
      Run("ROLLBACK", ignored);
      return false;
    }
  }
  if (!Run("COMMIT", error)) {
    std::string ignored;
    Run("ROLLBACK", ignored);
    return false;
  }
  return CheckSchema(error);
}

const char* KindName(int kind) { return Kinds[static_cast<size_t>(kind)].name.data(); }

int KindOfName(std::string_view name) {
  for (int k = 0; k < KindCount; ++k) {
    if (Kinds[k].name == name) return k;
  }
  return -1;
}

void BindOptional(sqlite3_stmt* s, int at, const std::optional<uint64_t>& value) {
  if (value) sqlite3_bind_int64(s, at, static_cast<sqlite3_int64>(*value));
  else sqlite3_bind_null(s, at);
}

std::optional<uint64_t> ColumnOptional(sqlite3_stmt* s, int at) {
  if (sqlite3_column_type(s, at) == SQLITE_NULL) return std::nullopt;
  return static_cast<uint64_t>(sqlite3_column_int64(s, at));
}

uint64_t Column(sqlite3_stmt* s, int at) { return static_cast<uint64_t>(sqlite3_column_int64(s, at)); }

// The row of one whole day of one kind: the day's own figures, and the
// period's limit seen, holding time and limit given from `kind`.
StoredDay RowOfDay(uint64_t start, int kind, uint64_t coveredSeconds, const DayFigures& day,
                   const KindFigures& period, uint64_t runTime) {
  StoredDay row;
  row.start = start;
  row.kind = kind;
  row.coveredSeconds = coveredSeconds;
  row.sessions = day.sessions;
  row.refused = day.refused;
  row.peak = day.peak;
  row.peakFirstAt = day.peakFirstAt;
  row.busyStart = day.busyStart;
  row.busyPeriod = day.busyEnd - day.busyStart;
  row.busyArrivals = day.busyArrivals;
  row.demand = day.busyTraffic;
  row.carried = day.carriedTraffic;
  if (period.refusals) {
    row.limitSeen = period.refusals->limitSeen;
    row.holdingSeconds = period.refusals->holdingSeconds;
  }
  row.limitGiven = period.limit;
  row.storedAt = runTime;
  return row;
}

}  // namespace

std::vector<StoredDay> StoredDaysOf(const ChartFigures& figures) {
  std::vector<StoredDay> rows;
  if (!figures.haveWindow) return rows;
  for (const KindFigures& kind : figures.kinds) {
    if (!kind.measured) continue;
    for (const DayFigures& day : kind.days) {
      if (!IsWholeDay(day.start, figures.window)) continue;
      const auto [from, to] = DayPart(day.start, figures.window);
      rows.push_back(RowOfDay(day.start, kind.kind, to - from, day, kind, figures.runTime));
    }
  }
  return rows;
}

std::vector<StoredDay> StoredDaysOf(const LiveFigures& figures, uint64_t after) {
  std::vector<StoredDay> rows;
  for (size_t d = 0; d < figures.settledDays && d < figures.days.size(); ++d) {
    const SettledDay& settled = figures.days[d];
    if (settled.start <= after && after != 0) continue;
    // Settled means that the log's clock is past the day's end: only its
    // start can be short, on the first day of the period.
    const Window period{figures.periodStart == UINT64_MAX ? settled.start : figures.periodStart,
                        settled.start + kSecondsPerDay};
    if (!IsWholeDay(settled.start, period)) continue;
    const auto [from, to] = DayPart(settled.start, period);
    for (int k = 0; k < KindCount; ++k) {
      rows.push_back(RowOfDay(settled.start, k, to - from, settled.kinds[k],
                              figures.unsettled.kinds[k], figures.runTime));
    }
  }
  return rows;
}

bool StoreDays(const std::string& path, uint64_t waitSeconds, const std::vector<StoredDay>& days,
               std::string& error) {
  Database db(path, waitSeconds);
  if (!db.Open(true, error)) return false;
  if (!db.Run("BEGIN IMMEDIATE", error)) return false;
  auto rollBack = [&]() {
    std::string ignored;
    db.Run("ROLLBACK", ignored);
    return false;
  };
  {
    Statement upsert(db, kUpsert, error);
    if (!upsert.ok()) return rollBack();
    sqlite3_stmt* s = upsert.get();
    for (const StoredDay& day : days) {
      const std::string date = Date(day.start);
      sqlite3_bind_text(s, 1, date.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 2, KindName(day.kind), -1, SQLITE_STATIC);
      sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>(day.start));
      sqlite3_bind_int64(s, 4, static_cast<sqlite3_int64>(day.coveredSeconds));
      sqlite3_bind_int64(s, 5, static_cast<sqlite3_int64>(day.sessions));
      BindOptional(s, 6, day.refused);
      sqlite3_bind_int64(s, 7, static_cast<sqlite3_int64>(day.peak));
      sqlite3_bind_int64(s, 8, static_cast<sqlite3_int64>(day.peakFirstAt));
      sqlite3_bind_int64(s, 9, static_cast<sqlite3_int64>(day.busyStart));
      sqlite3_bind_int64(s, 10, static_cast<sqlite3_int64>(day.busyPeriod));
      BindOptional(s, 11, day.busyArrivals);
      sqlite3_bind_double(s, 12, day.demand);
      sqlite3_bind_double(s, 13, day.carried);
      BindOptional(s, 14, day.holdingSeconds);
      BindOptional(s, 15, day.limitSeen);
      BindOptional(s, 16, day.limitGiven);
      sqlite3_bind_int64(s, 17, static_cast<sqlite3_int64>(day.storedAt));
      const int rc = sqlite3_step(s);
      if (rc != SQLITE_DONE) {
        db.Fail(rc, error);
        return rollBack();
      }
      sqlite3_reset(s);
    }
  }
  if (!db.Run("COMMIT", error)) return rollBack();
  return true;
}

bool LoadDays(const std::string& path, uint64_t waitSeconds, std::vector<StoredDay>& days,
              std::string& error) {
  Database db(path, waitSeconds);
  if (!db.Open(false, error)) return false;
  const std::string sql = std::string("SELECT ") + kColumns + " FROM days ORDER BY day_start, kind";
  Statement select(db, sql.c_str(), error);
  if (!select.ok()) return false;
  sqlite3_stmt* s = select.get();
  days.clear();
  for (;;) {
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return db.Fail(rc, error);
    const int kind = KindOfName(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
    if (kind < 0) continue;  // a kind this program does not know
    StoredDay day;
    day.kind = kind;
    day.start = Column(s, 2);
    day.coveredSeconds = Column(s, 3);
    day.sessions = Column(s, 4);
    day.refused = ColumnOptional(s, 5);
    day.peak = Column(s, 6);
    day.peakFirstAt = Column(s, 7);
    day.busyStart = Column(s, 8);
    day.busyPeriod = Column(s, 9);
    day.busyArrivals = ColumnOptional(s, 10);
    day.demand = sqlite3_column_double(s, 11);
    day.carried = sqlite3_column_double(s, 12);
    day.holdingSeconds = ColumnOptional(s, 13);
    day.limitSeen = ColumnOptional(s, 14);
    day.limitGiven = ColumnOptional(s, 15);
    day.storedAt = Column(s, 16);
    days.push_back(day);
  }
  return true;
}

HistoryTrend TrendOfStoredDays(const std::vector<StoredDay>& days, uint64_t weeks,
                               const std::array<std::optional<uint64_t>, KindCount>& limits) {
  HistoryTrend trend;
  trend.weeks = weeks;
  std::array<std::vector<TrendDay>, KindCount> byKind;
  uint64_t newest = 0;
  for (const StoredDay& day : days) {
    byKind[static_cast<size_t>(day.kind)].push_back({day.start, day.demand, day.limitGiven, day.limitSeen});
    newest = std::max(newest, day.start);
  }
  // The weeks are the last ones of the whole history for every kind: a kind
  // with no day among them has no trend.
  for (int k = 0; k < KindCount; ++k) {
    if (byKind[k].empty()) continue;
    Trend kind = TrendOf(byKind[k], weeks, limits[k], newest);
    if (!kind.weeks.empty()) trend.kinds[k] = std::move(kind);
  }
  return trend;
}
