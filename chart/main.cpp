// maxusers-chart: the peak, the busy hour, blocking at a limit and a picture
// of the sessions in progress, from the CSV files of maxusers. One run: the
// command line, the figures (every file read and checked before anything is
// written), the output files staged whole, then committed, then the text or
// JSON on standard output.
#include <cstdio>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Figures.h"
#include "HtmlPage.h"
#include "JsonOutput.h"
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

  ChartFigures figures;
  std::vector<std::string> warnings;
  std::string error;
  if (!ComputeFigures(options.csvDir, options.settings, figures, warnings, error)) {
    return Failure(error);
  }
  for (const std::string& warning : warnings) std::fprintf(stderr, "maxusers-chart: %s\n", warning.c_str());

  // Both files are written in full before either replaces its target, so a
  // fault in the second leaves no new first file behind.
  std::vector<StagedFile> staged;
  auto stage = [&](const std::string& target, const std::string& content) {
    StagedFile file;
    if (!StageFile(target, content, file, error)) return false;
    staged.push_back(file);
    return true;
  };
  bool ok = true;
  if (!options.htmlFile.empty()) ok = stage(options.htmlFile, FormatHtmlPage(figures));
  if (ok && !options.metricsFile.empty()) ok = stage(options.metricsFile, FormatMetrics(figures));
  for (StagedFile& file : staged) {
    if (ok) ok = CommitFile(file, error); else DiscardFile(file);
  }
  if (!ok) return Failure(error);

  const std::string out = options.json ? FormatJson(figures) : FormatText(figures);
  if (!WriteStandardOutput(out, error)) return Failure(error);
  return 0;
}
