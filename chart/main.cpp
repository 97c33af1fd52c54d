// maxusers-chart: the peak, the busy hour, blocking at a limit and a picture
// of the sessions in progress, from the logs of the mail server or the CSV
// files of maxusers. One run: the command line (no output may name an input
// or another output), the figures (every input read and checked before
// anything is written), the whole days stored in the history and its trend
// read back, the output files readied, the text or JSON on standard output,
// then the output files put in place.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "FileOps.h"
#include "Follow.h"
#include "CsvFigures.h"
#include "HistoryStore.h"
#include "HtmlPage.h"
#include "JsonOutput.h"
#include "LogFigures.h"
#include "MetricsOutput.h"
#include "OutputFile.h"
#include "RunTime.h"
#include "TextOutput.h"

namespace {

int Failure(const std::string& message) {
  std::fprintf(stderr, "maxusers-chart: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Everything the chart prints goes to standard output: closed at start, it
  // would lose the text or the page without a word. It is held by /dev/null
  // all the same, so that no file opened later takes its place.
  const bool standardOutputClosed = fcntl(STDOUT_FILENO, F_GETFD) < 0 && errno == EBADF;
  StartFileOps();
  // A reader that goes away is a failed write, told and cleaned up after.
  signal(SIGPIPE, SIG_IGN);
  const std::string closedOutput = std::string("standard output: ") + std::strerror(EBADF);

  ChartOptions options;
  if (const std::optional<int> status = ParseCommandLine(argc, argv, options)) {
    // --help and --version are output too.
    return *status == 0 && standardOutputClosed ? Failure(closedOutput) : *status;
  }
  // The follower writes nothing to standard output.
  if (options.follow) {
    FollowOptions follow;
    follow.logs = options.operands;
    follow.listen = options.listen;
    follow.host = options.listenHost;
    follow.port = options.listenPort;
    follow.metricsFile = options.metricsFile;
    follow.everySeconds = options.everySeconds;
    follow.settings.figures = options.settings;
    follow.settings.daysKept = options.daysKept;
    follow.historyFile = options.historyFile;
    follow.historyWait = options.historyWait;
    return RunFollow(follow);
  }
  if (standardOutputClosed) return Failure(closedOutput);

  ChartFigures figures;
  std::vector<std::string> warnings;
  std::string error;
  bool computed = false;
  if (options.mode == OperandMode::csvDirectory) {
    computed = ComputeFigures(options.csvDir, options.settings, figures, warnings, error);
  } else if (options.mode == OperandMode::none) {
    computed = CurrentRunTime(figures.runTime, error);
  } else {
    LogSessions sessions(options.settings.longestSession);
    LogRead read;
    computed = ReadLogs(options.operands, sessions, read, error) &&
               ComputeLogFigures(sessions, read, options.settings, figures, error);
    warnings = read.warnings;
  }
  for (const std::string& warning : warnings) std::fprintf(stderr, "maxusers-chart: %s\n", warning.c_str());
  if (!computed) return Failure(error);

  // The days are stored before any output is written, so that an output
  // never shows a history that failed to take them.
  if (!options.historyFile.empty()) {
    if (options.mode == OperandMode::logs &&
        !StoreDays(options.historyFile, options.historyWait, StoredDaysOf(figures), error)) {
      return Failure(error);
    }
    if (options.trend) {
      std::vector<StoredDay> days;
      if (!LoadDays(options.historyFile, options.historyWait, days, error)) return Failure(error);
      figures.trend = TrendOfStoredDays(days, options.weeks, options.settings.limits);
      figures.trend->file = options.historyFile;
      figures.trend->alone = options.mode == OperandMode::none;
    }
  }

  // Every output is ready (staged whole, or opened) before standard output
  // is written, and standard output is written before anything replaces an
  // old file, so a fault in any of them changes nothing.
  OutputSet outputs;
  if (!options.htmlFile.empty() && !outputs.Add(options.htmlFile, FormatHtmlPage(figures), error)) {
    return Failure(error);
  }
  if (!options.metricsFile.empty() &&
      !outputs.Add(options.metricsFile, FormatMetrics(figures), error)) {
    return Failure(error);
  }
  if (!outputs.Write(options.json ? FormatJson(figures) : FormatText(figures), error)) {
    return Failure(error);
  }
  return 0;
}
