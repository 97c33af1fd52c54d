/*
 * Turns a CSV directory into the chart's figures: the directory is read whole, its per-second
 * counts are offered as a SessionSource, and the figures are computed by walking that.
 */
#include "CsvFigures.h"

#include "RunTime.h"

bool ComputeFiguresOf(const CsvDirectory& input, const FigureSettings& settings,
                      ChartFigures& figures, std::string& error) {
  SessionSource source;
  source.haveWindow = input.haveWindow;
  source.window = input.window;
  source.days = input.days;
  figures.files.clear();
  for (int k = 0; k < KindCount; ++k) {
    const KindInput& kind = input.kinds[k];
    if (kind.present) figures.files.push_back(kind.path);
    source.kinds[k].sessions = kind.starts;
    source.kinds[k].excludedLong = kind.excludedLong;
    // The capture refers to the element of `input`, not to the loop's own variable, so it outlasts
    // the iteration; `input` must outlive each use of `source`.
    source.kinds[k].open = [&kind](Window, std::string&) { return kind.seconds.Walk(); };
    source.kinds[k].openFrom = [&kind](uint64_t second, uint64_t level) {
      return kind.seconds.WalkFrom(second, level);
    };
  }
  // The overload that takes a SessionSource, not this function again.
  return ComputeFiguresOf(source, settings, figures, error);
}

bool ComputeFigures(const std::string& dir, const FigureSettings& settings,
                    ChartFigures& figures, std::vector<std::string>& warnings,
                    std::string& error) {
  // Comes first: when it fails, the directory is not read and `warnings` keeps what it held.
  uint64_t runTime = 0;
  if (!CurrentRunTime(runTime, error)) return false;
  CsvDirectory input;
  const bool read = ReadCsvDirectory(dir, input, error, settings.longestSession);
  warnings = input.warnings;
  if (!read) return false;
  figures.source = dir;
  figures.runTime = runTime;
  return ComputeFiguresOf(input, settings, figures, error);
}
