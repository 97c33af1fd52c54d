// LogSessions: what the chart keeps of the sessions that the pass pairs in
// the logs, per kind: how many, how each ended (by which of the kind's end
// texts), the seconds their starts and ends fall in, and the start seconds
// of the refused ones, and the days that hold starts. It receives the
// pairings in whatever order the pass makes them; nothing it keeps grows
// with the number of sessions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Days.h"
#include "Figures.h"
#include "Kinds.h"
#include "Scan.h"
#include "SecondCounts.h"
#include "SessionKinds.h"

struct KindSessions {
  uint64_t sessions = 0;
  uint64_t excludedLong = 0;  // pairings longer than the longest session
  std::array<uint64_t, MostEndTexts> endedBy{};  // in the order of EndTexts
  SecondCounts seconds;
  uint64_t refused = 0;
  // The refusals by start second: first those of 0 seconds (the usual: the
  // refusal follows the greeting at once), second the longer ones, which
  // count themselves among the sessions in progress.
  SecondPairs refusals;
  SecondCounts refusedSeconds;   // the refused sessions' starts and ends as logged
  uint64_t admittedSeconds = 0;  // the durations of the sessions not refused
  uint64_t firstStart = UINT64_MAX;
  uint64_t lastEnd = 0;
};

// The kind of a chart kind's index (Kinds), and back.
SessionType SessionTypeOfKind(int kind);

// The index among the kind's end texts of the one that tells of a client
// turned away by the limit; NoEndText for a kind without one (smtpout).
uint8_t RefusalText(SessionType st);

// A pairing longer than its kind's longest session is no session: it is
// only counted apart, as the CSV directory's reader does.
class LogSessions final : public PairingSink {
 public:
  explicit LogSessions(const std::array<uint64_t, KindCount>& longestSession)
      : longestSession_(longestSession) {}
  void Paired(const PairedSession& session) override;
  void Restart() override;

  std::array<KindSessions, KindCount> kinds;
  DayCollector days;  // the days of the starts of every kind

 private:
  std::array<uint64_t, KindCount> longestSession_;
  // The day of the last start given to `days`, and an upper bound of its
  // earliest start: most pairings need no look-up.
  uint64_t cachedDay_ = UINT64_MAX;
  uint64_t cachedEarliest_ = 0;
};

// What reading the logs gave beside the sessions.
struct LogRead {
  std::vector<std::string> files;  // as given, in the order read
  std::vector<ScannedLog> periods;   // of each, in the same order
  std::vector<LogGap> gaps;          // the runs of days without a session line
  // One line for each damaged compressed log and for each run of days
  // without a session line, without the line end.
  std::vector<std::string> warnings;
};
