// Figures: everything the chart reports, computed once from a source of
// sessions into plain structs; the text, JSON, metrics and page outputs
// only format them. A figure that cannot be given (no sessions, or a window
// of 0 seconds) is absent as a whole: `measured` is false. The figures that
// only a log can give (how sessions ended, refusals, the limit seen in the
// log) have their places here and stay empty for a CSV directory.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ClockBusyHour.h"
#include "Days.h"
#include "Kinds.h"
#include "Occupancy.h"
#include "Scan.h"
#include "SessionWalk.h"

// What the command line asks of the figures.
struct FigureSettings {
  uint64_t busyPeriod = 3600;                           // seconds
  uint64_t longestSession = 86400;                      // longer pairings are no sessions
  std::array<std::optional<uint64_t>, KindCount> limits;  // Max Users in force
  uint64_t chartWidth = 800;                            // columns of the charts
};

// Which Max Users an Erlang-B entry is for.
enum class ErlangBasis { recommended, limit, seenLimit };

struct Blocking {
  uint64_t maxUsers = 0;
  double blocking = 0;
  ErlangBasis basis = ErlangBasis::recommended;
};

// What decided the recommendation: the busy-hour traffic's formula, or the
// observed peak when the formula gives less.
enum class RecommendedBy { traffic, peak };

enum class LimitBasis { given, seen };
enum class VerdictState { enough, raise };

// The names the outputs give them: "recommended", "limit", "seen_limit";
// "given", "seen".
const char* BasisName(ErlangBasis basis);
const char* BasisName(LimitBasis basis);

struct Verdict {
  uint64_t limit = 0;
  LimitBasis basis = LimitBasis::given;
  VerdictState state = VerdictState::enough;
  std::string text;  // one sentence, the same in every output
};

// Sessions ended by one of the kind's end texts (from a log).
struct EndedBy {
  std::string text;
  uint64_t sessions = 0;
};

struct InProgressAtRefusal {
  uint64_t min = 0, median = 0, p90 = 0, max = 0;
};

// The clients the limit turned away, as a log shows them.
struct Refusals {
  uint64_t sessions = 0;
  uint64_t busyHour = 0;                     // refused with a <= t < a + S
  std::optional<double> refusedShare;        // busy-hour refused / arrivals
  std::optional<InProgressAtRefusal> inProgressAtRefusal;
  std::optional<uint64_t> limitSeen;         // the p90 of in progress at refusal
  std::optional<double> offeredTraffic;      // A / (1 - share)
};

struct KindFigures {
  int kind = 0;  // index into Kinds
  uint64_t sessions = 0;
  uint64_t excludedLongSessions = 0;  // pairings longer than the longest session
  std::optional<uint64_t> limit;      // given on the command line
  bool measured = false;  // every figure below is valid only when true
  double meanInProgress = 0;
  uint64_t peak = 0;
  uint64_t peakFirstAt = 0;
  uint64_t peakSeconds = 0;
  uint64_t p50 = 0, p95 = 0, p99 = 0;
  uint64_t busyStart = 0, busyEnd = 0;
  double busyTraffic = 0;  // carried traffic, Erlangs
  uint64_t busyArrivals = 0;
  uint64_t recommended = 0;  // Max Users: never below the peak
  RecommendedBy recommendedBy = RecommendedBy::traffic;
  std::vector<Blocking> erlangB;  // at `recommended`, at `limit`, at the limit seen
  std::vector<Blocking> whatIf;   // recommended - 5 .. recommended + 2
  std::optional<Verdict> verdict;  // with a limit, given or seen
  std::array<std::optional<double>, 24> hourOfDay;  // mean in progress
  std::vector<ChartColumn> columns;
  std::vector<DayFigures> days;    // one per listed day
  std::optional<HighLoad> highLoad;
  std::optional<ClockBusyHour> clockBusyHour;
  std::optional<std::vector<EndedBy>> endedBy;  // from logs only
  std::optional<Refusals> refusals;             // from logs only, never for smtpout
  std::vector<uint64_t> refusalColumns;         // the chart's columns that hold a refusal

  // The traffic the recommendation and Erlang B are computed on: the
  // offered traffic where the log shows refusals, else the carried.
  double PlanningTraffic() const {
    return refusals && refusals->offeredTraffic ? *refusals->offeredTraffic : busyTraffic;
  }
  // The entry of Erlang B with this basis, if any.
  const Blocking* ErlangBAt(ErlangBasis basis) const;
};

struct ChartFigures {
  bool fromLogs = false;            // else a CSV directory
  std::string source;               // what was read: the CSV directory
  std::vector<std::string> files;   // the files read, in the order read
  uint64_t runTime = 0;             // when the figures were made
  std::vector<ScannedLog> periods;    // from logs: each file's first and last session lines
  bool haveWindow = false;  // false when no kind has a session
  Window window;
  uint64_t busyPeriod = 0;  // the S used: the setting, or the window when shorter
  uint64_t busyPeriodSetting = 0;
  uint64_t longestSession = 0;
  std::vector<uint64_t> days;  // the listed days, D of each
  std::array<KindFigures, KindCount> kinds;
};

// One kind's sessions as the figures take them, whatever their source: how
// many, and a walk through them that can be opened again for each reading.
struct KindSource {
  uint64_t sessions = 0;      // kept: no longer than the longest session
  uint64_t excludedLong = 0;  // pairings longer than the longest session
  // A new walk over the kind's sessions in the window; null with the
  // message when the source cannot be read again.
  std::function<std::unique_ptr<SessionWalk>(Window, std::string&)> open;
  RunObserver* observer = nullptr;  // what else takes the kind's runs
};

// Every kind's sessions, and what the source knew of them beforehand.
struct SessionSource {
  std::array<KindSource, KindCount> kinds;
  bool haveWindow = false;  // false when no kind has a session
  Window window;
  std::vector<uint64_t> days;  // the listed days (Days.h)
};

// The figures of every kind of `input`, each kind read on a thread of its
// own. `figures.source`, `files` and `runTime` are kept; everything else is
// made anew. False with the first kind's message when a walk fails.
bool ComputeFiguresOf(const SessionSource& input, const FigureSettings& settings,
                      ChartFigures& figures, std::string& error);
