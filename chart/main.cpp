// maxusers-chart: the peak, the busy hour, blocking at a limit and a picture
// of the sessions in progress, from the logs of the mail server or the CSV
// files of maxusers. One run: the command line (no output may name an input
// or another output), the figures (every input read and checked before
// anything is written), the output files readied, the text or JSON on
// standard output, then the output files put in place.
#include <cstdio>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "FileOps.h"
#include "Follow.h"
#include "CsvFigures.h"
#include "HtmlPage.h"
#include "JsonOutput.h"
#include "LogFigures.h"
#include "MetricsOutput.h"
#include "OutputFile.h"
#include "TextOutput.h"

namespace {

int Failure(const std::string& message) {
  std::fprintf(stderr, "maxusers-chart: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  ChartOptions options;
  if (const std::optional<int> status = ParseCommandLine(argc, argv, options)) return *status;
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
    return RunFollow(follow);
  }

  ChartFigures figures;
  std::vector<std::string> warnings;
  std::string error;
  bool computed = false;
  if (options.mode == OperandMode::csvDirectory) {
    computed = ComputeFigures(options.csvDir, options.settings, figures, warnings, error);
  } else {
    StartFileOps();
    LogSessions sessions(options.settings.longestSession);
    LogRead read;
    computed = ReadLogs(options.operands, sessions, read, error) &&
               ComputeLogFigures(sessions, read, options.settings, figures, error);
    warnings = read.warnings;
  }
  for (const std::string& warning : warnings) std::fprintf(stderr, "maxusers-chart: %s\n", warning.c_str());
  if (!computed) return Failure(error);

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
