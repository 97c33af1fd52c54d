/*
 * Computes the figures of each kind from a CSV directory. ComputeFigures reads the directory and
 * hands it to ComputeFiguresOf, which sets up each kind and calls MeasureKind for those with
 * sessions in a window longer than zero. An error in one kind stops the rest, so figures may be
 * partly filled after a failure.
 */
#include "Figures.h"

#include <algorithm>

#include "BusyHour.h"
#include "ErlangB.h"

namespace {

bool MeasureKind(const KindInput& input, Window window, uint64_t busyPeriod,
                 const FigureSettings& settings, KindFigures& kind, std::string& error) {
  // Both measurements that can fail come before the first write to kind, so a failure leaves
  // measured false.
  OccupancyFigures occupancy;
  if (!MeasureOccupancy(input, window, settings.chartWidth, occupancy, error)) return false;
  BusyHourFigures busy;
  if (!FindBusyHour(input, window, busyPeriod, busy, error)) return false;

  const uint64_t seconds = window.seconds();
  kind.measured = true;
  // The caller skips windows of zero seconds, so this cannot divide by zero. 7200 session-seconds
  // in a window of 3600 seconds give a mean of 2.
  kind.meanInProgress =
      static_cast<double>(occupancy.sessionSeconds) / static_cast<double>(seconds);
  kind.peak = occupancy.peak;
  kind.peakFirstAt = occupancy.peakFirstAt;
  kind.peakSeconds = occupancy.peakSeconds;
  kind.p50 = Percentile(occupancy.secondsAtLevel, 50);
  kind.p95 = Percentile(occupancy.secondsAtLevel, 95);
  kind.p99 = Percentile(occupancy.secondsAtLevel, 99);
  kind.busyStart = busy.start;
  kind.busyEnd = busy.start + busyPeriod;
  kind.busyTraffic =
      static_cast<double>(busy.sessionSeconds) / static_cast<double>(busyPeriod);
  kind.busyArrivals = busy.arrivals;
  kind.recommended = RecommendedMaxUsers(kind.busyTraffic);
  kind.erlangB.push_back({kind.recommended, ErlangB(kind.busyTraffic, kind.recommended)});
  if (kind.limit) kind.erlangB.push_back({*kind.limit, ErlangB(kind.busyTraffic, *kind.limit)});
  for (int hour = 0; hour < 24; ++hour) {
    const uint64_t covered = SecondsOfHour(window.start, window.end, hour);
    // An hour outside the window stays empty, which differs from a mean of 0: a window from 08:00
    // to 10:00 fills only hours 8 and 9.
    if (covered == 0) continue;
    kind.hourOfDay[hour] = static_cast<double>(occupancy.hourSessionSeconds[hour]) /
                           static_cast<double>(covered);
  }
  kind.columns = std::move(occupancy.columns);
  return true;
}

}  // namespace

bool ComputeFiguresOf(const CsvDirectory& input, const FigureSettings& settings,
                      ChartFigures& figures, std::string& error) {
  figures = ChartFigures{};
  figures.haveWindow = input.haveWindow;
  figures.window = input.window;
  // A window of 1800 seconds with a setting of 3600 uses 1800. A period longer than the window
  // would make the last possible start, the window's end minus the period, fall before the window.
  figures.busyPeriod = std::min(settings.busyPeriod, input.window.seconds());
  figures.busyPeriodSetting = settings.busyPeriod;
  for (int k = 0; k < KindCount; ++k) {
    KindFigures& kind = figures.kinds[k];
    kind.kind = k;
    kind.sessions = input.kinds[k].starts;
    // Set before the skip below, so a kind without sessions still carries its limit, and before
    // MeasureKind, which reads it.
    kind.limit = settings.limits[k];
    if (kind.sessions == 0 || input.window.seconds() == 0) continue;
    if (!MeasureKind(input.kinds[k], input.window, figures.busyPeriod, settings, kind, error)) {
      return false;
    }
  }
  return true;
}

bool ComputeFigures(const std::string& dir, const FigureSettings& settings,
                    ChartFigures& figures, std::vector<std::string>& warnings,
                    std::string& error) {
  CsvDirectory input;
  // The result is kept aside so that the warnings are copied out before a failed read returns.
  const bool read = ReadCsvDirectory(dir, input, error);
  warnings = input.warnings;
  return read && ComputeFiguresOf(input, settings, figures, error);
}
