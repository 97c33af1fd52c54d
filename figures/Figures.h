// Figures: everything the chart reports, computed once from a source of
// sessions into plain structs; the text, JSON, metrics and page outputs
// only format them. A figure that cannot be given (no sessions, or a window
// of 0 seconds) is absent as a whole: `measured` is false. The figures that
// only a log can give (how sessions ended, refusals, the limit seen in the
// log, the days without a session line) have their places here and stay
// empty for a CSV directory.
//
// Two streams of sessions in progress stand behind a kind's figures. The
// carried ones are the sessions as logged. The demand is what the same
// clients would have held with no limit: from a log with refusals, each
// refused session counts for the mean admitted session (`holdingSeconds`)
// from its start. The busy hours, the high load, the hour of day, Erlang B
// and the recommendation are taken on the demand; the mean, the peak, the
// percentiles and the levels at refusals on what was carried. Without
// refusals, and for a CSV directory, the two are the same.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ClockBusyHour.h"
#include "Days.h"
#include "Kinds.h"
#include "Occupancy.h"
#include "Scan.h"
#include "SessionWalk.h"
#include "Trend.h"

// What the command line asks of the figures.
struct FigureSettings {
  uint64_t busyPeriod = 3600;                           // seconds
  // Per kind: longer pairings are no sessions.
  std::array<uint64_t, KindCount> longestSession = kDefaultLongestSessions;
  std::array<std::optional<uint64_t>, KindCount> limits;  // Max Users in force
  uint64_t chartWidth = 800;                            // columns of the charts
};

// Which Max Users an Erlang-B entry is for.
enum class ErlangBasis { recommended, limit, seenLimit };

struct Blocking {
  uint64_t maxUsers = 0;
  double blocking = 0;
  ErlangBasis basis = ErlangBasis::recommended;

  bool operator==(const Blocking&) const = default;
};

// What decided the recommendation: the traffic's formula, or the observed
// peak when the formula gives less.
enum class RecommendedBy { traffic, peak };

// The traffic the recommendation is made on: the high load's with two whole
// days or more, else the busy hour's.
enum class RecommendationBasis { highLoad, busyHour };

enum class LimitBasis { given, seen };
enum class VerdictState { enough, raise };

// The names the outputs give them: "recommended", "limit", "seen_limit";
// "given", "seen".
const char* BasisName(ErlangBasis basis);
const char* BasisName(LimitBasis basis);
// "high_load", "busy_hour".
const char* BasisName(RecommendationBasis basis);

struct Verdict {
  uint64_t limit = 0;
  LimitBasis basis = LimitBasis::given;
  VerdictState state = VerdictState::enough;
  std::string text;  // one sentence, the same in every output

  bool operator==(const Verdict&) const = default;
};

// Sessions ended by one of the kind's end texts (from a log).
struct EndedBy {
  std::string_view text;  // one of the kind's end texts, which live as long as the program
  uint64_t sessions = 0;

  bool operator==(const EndedBy&) const = default;
};

struct InProgressAtRefusal {
  uint64_t min = 0, median = 0, p90 = 0, max = 0;

  bool operator==(const InProgressAtRefusal&) const = default;
};

// The clients the limit turned away, as a log shows them.
struct Refusals {
  uint64_t sessions = 0;
  uint64_t busyHour = 0;                     // refused with a <= t < a + S of the demand's busy hour
  std::optional<double> refusedShare;        // busy-hour refused / arrivals
  std::optional<InProgressAtRefusal> inProgressAtRefusal;
  // The k-th largest of the n numbers in progress at refusal,
  // k = min(n, max(2, ceil(n / 100))).
  std::optional<uint64_t> limitSeen;
  uint64_t admitted = 0;                     // kept sessions not ended by the limit
  // h, the mean admitted session in whole seconds (half up), for which each
  // refused client counts in the demand; none without refusals or without
  // an admitted session.
  std::optional<uint64_t> holdingSeconds;
  std::optional<double> offeredTraffic;      // the busy hour's demand, with holdingSeconds

  bool operator==(const Refusals&) const = default;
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
  // The busy hour of the demand: [busyStart, busyEnd), its demand traffic,
  // the carried traffic of the same seconds, the starts in it.
  uint64_t busyStart = 0, busyEnd = 0;
  double busyTraffic = 0;         // demand, Erlangs
  double busyCarriedTraffic = 0;  // carried over the same seconds, Erlangs
  uint64_t busyArrivals = 0;
  // The one recommendation, in every place: max(floor(A + 3 sqrt(A) + 2),
  // peak) on A = `recommendationTraffic`.
  uint64_t recommended = 0;
  RecommendedBy recommendedBy = RecommendedBy::traffic;
  RecommendationBasis recommendationBasis = RecommendationBasis::busyHour;
  double recommendationTraffic = 0;  // A*: the high load's or the busy hour's demand
  std::vector<Blocking> erlangB;  // on A*: at `recommended`, at `limit`, at the limit seen
  std::vector<Blocking> whatIf;   // on A*: recommended - 5 .. recommended + 2
  std::optional<Verdict> verdict;  // with a limit, given or seen
  std::array<std::optional<double>, 24> hourOfDay;  // mean demand in progress
  std::vector<ChartColumn> columns;        // carried sessions in progress
  // Whether the demand differs from the carried sessions (a log with
  // refusals, an admitted session and h > 0); where it does not, every
  // carried traffic equals its traffic.
  bool demandDiffers = false;
  // The demand's columns where it differs; empty where the two are the same.
  std::vector<ChartColumn> demandColumns;
  std::vector<DayFigures> days;    // one per listed day
  std::optional<HighLoad> highLoad;
  std::optional<ClockBusyHour> clockBusyHour;
  std::optional<std::vector<EndedBy>> endedBy;  // from logs only
  std::optional<Refusals> refusals;             // from logs only, never for smtpout
  std::vector<uint64_t> refusalColumns;         // the chart's columns that hold a refusal

  // The traffic the recommendation and Erlang B are computed on: A*.
  double PlanningTraffic() const { return recommendationTraffic; }
  // The entry of Erlang B with this basis, if any.
  const Blocking* ErlangBAt(ErlangBasis basis) const;

  bool operator==(const KindFigures&) const = default;
};

// A run of calendar days without a session line in any log, between the
// first and the last day that hold one: [from, to], each the midnight D.
struct LogGap {
  uint64_t from = 0, to = 0;
};

struct ChartFigures {
  bool fromLogs = false;            // else a CSV directory
  std::string source;               // what was read: the CSV directory
  std::vector<std::string> files;   // the files read, in the order read
  uint64_t runTime = 0;             // when the figures were made
  std::vector<ScannedLog> periods;    // from logs: each file's first and last session lines
  std::optional<std::vector<LogGap>> gaps;  // from logs only: the days without a session line
  bool haveWindow = false;  // false when no kind has a session
  Window window;
  uint64_t busyPeriod = 0;  // the S used: the setting, or the window when shorter
  uint64_t busyPeriodSetting = 0;
  std::array<uint64_t, KindCount> longestSession{};  // per kind
  std::vector<uint64_t> days;  // the listed days, D of each
  std::array<KindFigures, KindCount> kinds;
  // With --history and --trend: the trend of the days stored there.
  std::optional<HistoryTrend> trend;
};

// One kind's sessions as the figures take them, whatever their source: how
// many, and a walk through them that can be opened again for each reading.
struct KindSource {
  uint64_t sessions = 0;      // kept: no longer than the longest session
  uint64_t excludedLong = 0;  // pairings longer than the longest session
  // A new walk over the kind's sessions in the window; null with the
  // message when the source cannot be read again.
  std::function<std::unique_ptr<SessionWalk>(Window, std::string&)> open;
  // A walk over the kind's demand where it differs from its sessions; null
  // where the demand is the sessions in progress.
  std::function<std::unique_ptr<SessionWalk>(Window, std::string&)> openDemand;
  // A walk over the kind's sessions from a second on, given the sessions in
  // progress before it; null where the source cannot start there.
  std::function<std::unique_ptr<SessionWalk>(uint64_t, uint64_t)> openFrom;
  RunObserver* observer = nullptr;  // what else takes the kind's (carried) runs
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
