#include "Figures.h"

#include <algorithm>
#include <array>
#include <string>

#include "Advice.h"
#include "BusyHour.h"
#include "KindThreads.h"

const char* BasisName(ErlangBasis basis) {
  switch (basis) {
    case ErlangBasis::recommended: return "recommended";
    case ErlangBasis::limit: return "limit";
    case ErlangBasis::seenLimit: return "seen_limit";
  }
  return "";
}

const char* BasisName(LimitBasis basis) { return basis == LimitBasis::given ? "given" : "seen"; }

namespace {

bool MeasureKind(const KindSource& input, const ChartFigures& figures, const FigureSettings& settings,
                 KindFigures& kind, std::string& error) {
  const Window window = figures.window;
  const uint64_t busyPeriod = figures.busyPeriod;
  OccupancyFigures occupancy;
  OccupancyMeter meter(window, settings.chartWidth, occupancy);
  BusyHourFinder busy(window.start, window.end, busyPeriod);
  DayMeter days(figures.days, window, busyPeriod, kind.days);
  ClockBusyHourMeter clock(figures.days, window, busyPeriod);
  // One reading of the file feeds every figure.
  const std::unique_ptr<SessionWalk> walk = input.open(window, error);
  if (walk == nullptr) return false;
  const bool read = WalkRuns(*walk, window, [&](const LevelRun& run) {
    meter.Add(run);
    busy.Add(run);
    days.Add(run);
    clock.Add(run);
    if (input.observer != nullptr) input.observer->Add(run);
  }, error);
  if (!read) return false;
  days.Finish();

  const uint64_t seconds = window.seconds();
  kind.measured = true;
  kind.meanInProgress =
      static_cast<double>(occupancy.sessionSeconds) / static_cast<double>(seconds);
  kind.peak = occupancy.peak;
  kind.peakFirstAt = occupancy.peakFirstAt;
  kind.peakSeconds = occupancy.peakSeconds;
  kind.p50 = Percentile(occupancy.secondsAtLevel, 50);
  kind.p95 = Percentile(occupancy.secondsAtLevel, 95);
  kind.p99 = Percentile(occupancy.secondsAtLevel, 99);
  const BusyHourFigures& found = busy.Result();
  kind.busyStart = found.start;
  kind.busyEnd = found.start + busyPeriod;
  kind.busyTraffic =
      static_cast<double>(found.sessionSeconds) / static_cast<double>(busyPeriod);
  kind.busyArrivals = found.arrivals;
  kind.highLoad = HighLoadOf(kind.days, window);
  kind.clockBusyHour = clock.Result();
  GiveAdvice(kind);
  for (int hour = 0; hour < 24; ++hour) {
    const uint64_t covered = SecondsOfHour(window.start, window.end, hour);
    if (covered == 0) continue;
    kind.hourOfDay[hour] = static_cast<double>(occupancy.hourSessionSeconds[hour]) /
                           static_cast<double>(covered);
  }
  kind.columns = std::move(occupancy.columns);
  return true;
}

}  // namespace

const Blocking* KindFigures::ErlangBAt(ErlangBasis basis) const {
  for (const Blocking& b : erlangB) {
    if (b.basis == basis) return &b;
  }
  return nullptr;
}

bool ComputeFiguresOf(const SessionSource& input, const FigureSettings& settings,
                      ChartFigures& figures, std::string& error) {
  std::string source = std::move(figures.source);
  std::vector<std::string> files = std::move(figures.files);
  const uint64_t runTime = figures.runTime;
  figures = ChartFigures{};
  figures.source = std::move(source);
  figures.files = std::move(files);
  figures.runTime = runTime;
  figures.haveWindow = input.haveWindow;
  figures.window = input.window;
  figures.days = input.days;
  figures.busyPeriod = std::min(settings.busyPeriod, input.window.seconds());
  figures.busyPeriodSetting = settings.busyPeriod;
  figures.longestSession = settings.longestSession;
  for (int k = 0; k < KindCount; ++k) {
    KindFigures& kind = figures.kinds[k];
    kind.kind = k;
    kind.sessions = input.kinds[k].sessions;
    kind.excludedLongSessions = input.kinds[k].excludedLong;
    kind.limit = settings.limits[k];
  }
  // Each kind reads its own file into its own figures; the first error in
  // the order of the kinds is the one told.
  std::array<bool, KindCount> measured{};
  std::array<std::string, KindCount> errors;
  ForEachKindAtOnce(
      KindCount,
      [&](int k) { return figures.kinds[k].sessions != 0 && input.window.seconds() != 0; },
      [&](int k) { measured[k] = MeasureKind(input.kinds[k], figures, settings, figures.kinds[k], errors[k]); });
  for (int k = 0; k < KindCount; ++k) {
    if (figures.kinds[k].sessions == 0 || input.window.seconds() == 0 || measured[k]) continue;
    error = errors[k];
    return false;
  }
  return true;
}
