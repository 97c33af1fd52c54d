// CommandLine: the options of one run of maxusers-chart, read with CLI11.
// Numbers must be plain decimal (no sign, blank, leading zero or other
// base); every fault of the command line ends the run with status 2.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Figures.h"
#include "HistoryStore.h"
#include "LogInput.h"

struct ChartOptions {
  std::vector<std::string> operands;  // logs, or one CSV directory
  OperandMode mode = OperandMode::logs;
  std::string csvDir;  // the directory, in CSV mode
  FigureSettings settings;
  bool json = false;
  std::string htmlFile;     // empty: no page
  std::string metricsFile;  // empty: no metrics
  // --follow: the newest log is followed and its figures served.
  bool follow = false;
  bool listen = false;
  std::string listenHost;
  int listenPort = 0;
  uint64_t everySeconds = 15;  // between two writes of the metrics file
  uint64_t daysKept = 31;      // settled days whose figures are kept
  std::string historyFile;  // empty: no history
  bool trend = false;       // show the trend of the history
  uint64_t weeks = kDefaultTrendWeeks;
  uint64_t historyWait = kDefaultHistoryWaitSeconds;  // seconds to wait for another writer
};

// Reads the command line into `options`. Returns the exit status when the
// run ends here (0 after --help or --version, 2 after a fault, whose
// message is then on standard error), or nothing when the run goes on.
std::optional<int> ParseCommandLine(int argc, const char* const* argv, ChartOptions& options);

// Applies "KIND=N" texts in order: a kind's own last limit wins over the
// last all=N. False with the message for a text that is not of that form.
bool ApplyLimits(const std::vector<std::string>& texts,
                 std::array<std::optional<uint64_t>, KindCount>& limits, std::string& error);

// Applies "[KIND=]S" texts of --longest-session in order, as ApplyLimits
// does (a bare S is all=S); a kind given none keeps its default. False with
// the message for a text that is not of that form.
bool ApplyLongestSessions(const std::vector<std::string>& texts,
                          std::array<uint64_t, KindCount>& longest, std::string& error);
