#include "Figures.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Advice.h"
#include "BusyHour.h"
#include "KindThreads.h"
#include "SpanSums.h"

const char* BasisName(ErlangBasis basis) {
  switch (basis) {
    case ErlangBasis::recommended: return "recommended";
    case ErlangBasis::limit: return "limit";
    case ErlangBasis::seenLimit: return "seen_limit";
  }
  return "";
}

const char* BasisName(LimitBasis basis) { return basis == LimitBasis::given ? "given" : "seen"; }

const char* BasisName(RecommendationBasis basis) {
  return basis == RecommendationBasis::highLoad ? "high_load" : "busy_hour";
}

namespace {

// How far apart the marks of the carried level are: a span's reading walks
// at most this many seconds before it, and a 46-day log keeps 15,000 marks.
constexpr uint64_t kLevelMarkSeconds = 256;

double Erlangs(uint64_t sessionSeconds, uint64_t seconds) {
  return static_cast<double>(sessionSeconds) / static_cast<double>(seconds);
}

// The figures of what was carried: the mean, the peak, the percentiles and
// the chart's columns.
void TakeCarried(const OccupancyFigures& occupancy, uint64_t seconds, KindFigures& kind) {
  kind.meanInProgress = Erlangs(occupancy.sessionSeconds, seconds);
  kind.peak = occupancy.peak;
  kind.peakFirstAt = occupancy.peakFirstAt;
  kind.peakSeconds = occupancy.peakSeconds;
  kind.p50 = Percentile(occupancy.secondsAtLevel, 50);
  kind.p95 = Percentile(occupancy.secondsAtLevel, 95);
  kind.p99 = Percentile(occupancy.secondsAtLevel, 99);
}

// The figures of the demand: the busy hour, the hour of day.
void TakeDemand(const OccupancyFigures& occupancy, const BusyHourFigures& found, Window window,
                uint64_t busyPeriod, KindFigures& kind) {
  kind.busyStart = found.start;
  kind.busyEnd = found.start + busyPeriod;
  kind.busyTraffic = Erlangs(found.sessionSeconds, busyPeriod);
  kind.busyArrivals = found.arrivals;
  for (int hour = 0; hour < 24; ++hour) {
    const uint64_t covered = SecondsOfHour(window.start, window.end, hour);
    if (covered == 0) continue;
    kind.hourOfDay[hour] = Erlangs(occupancy.hourSessionSeconds[hour], covered);
  }
}

using OpenWalk = std::function<std::unique_ptr<SessionWalk>(Window, std::string&)>;
using TakeRun = std::function<void(const LevelRun&)>;

// A walk opened with `open` for each taker of runs, the walks at once, each
// on a thread of its own where one can be had: a kind's walk is cheap
// beside what its takers do with each run, so the takers of one kind share
// its time instead of adding up. Every walk is opened here first, since the
// first walk over counts puts them in order for the others.
bool WalkAtOnce(const std::vector<std::pair<const OpenWalk*, TakeRun>>& takers, Window window,
                std::string& error) {
  std::vector<std::unique_ptr<SessionWalk>> walks;
  for (const auto& taker : takers) {
    walks.push_back((*taker.first)(window, error));
    if (walks.back() == nullptr) return false;
  }
  const int count = static_cast<int>(takers.size());
  std::vector<char> read(takers.size(), 0);
  std::vector<std::string> errors(takers.size());
  ForEachKindAtOnce(count, [](int) { return true; }, [&](int i) {
    read[i] = WalkRuns(*walks[i], window, takers[i].second, errors[i]);
  });
  for (int i = 0; i < count; ++i) {
    if (read[i]) continue;
    error = errors[i];
    return false;
  }
  return true;
}

// One reading feeds every figure when the demand is the sessions in
// progress: then each carried traffic is the traffic itself.
bool MeasureOnce(const KindSource& input, const ChartFigures& figures, const FigureSettings& settings,
                 KindFigures& kind, std::string& error) {
  const Window window = figures.window;
  const uint64_t busyPeriod = figures.busyPeriod;
  OccupancyFigures occupancy;
  OccupancyMeter meter(window, settings.chartWidth, occupancy);
  BusyHourFinder busy(window.start, window.end, busyPeriod);
  DayMeter days(figures.days, window, busyPeriod, kind.days);
  ClockBusyHourMeter clock(figures.days, window, busyPeriod);
  const bool read = WalkAtOnce({
      {&input.open, [&](const LevelRun& run) { days.Add(run); }},
      {&input.open, [&](const LevelRun& run) {
         busy.Add(run);
         meter.Add(run);
         clock.Add(run);
         if (input.observer != nullptr) input.observer->Add(run);
       }},
  }, window, error);
  if (!read) return false;
  days.Finish();
  TakeCarried(occupancy, window.seconds(), kind);
  TakeDemand(occupancy, busy.Result(), window, busyPeriod, kind);
  kind.busyCarriedTraffic = kind.busyTraffic;
  for (DayFigures& day : kind.days) day.carriedTraffic = day.busyTraffic;
  kind.clockBusyHour = clock.Result();
  if (kind.clockBusyHour) kind.clockBusyHour->carriedTraffic = kind.clockBusyHour->traffic;
  kind.columns = std::move(occupancy.columns);
  return true;
}

// Two readings where the demand differs: the demand's first, for its busy
// hours; then the sessions as logged, for what was carried, over those
// hours too.
bool MeasureTwice(const KindSource& input, const ChartFigures& figures, const FigureSettings& settings,
                  KindFigures& kind, std::string& error) {
  const Window window = figures.window;
  const uint64_t busyPeriod = figures.busyPeriod;
  OccupancyFigures demand;
  OccupancyMeter demandMeter(window, settings.chartWidth, demand);
  BusyHourFinder busy(window.start, window.end, busyPeriod);
  DayMeter days(figures.days, window, busyPeriod, kind.days);
  ClockBusyHourMeter clock(figures.days, window, busyPeriod);
  // What was carried and needs no busy hour is read beside the demand.
  OccupancyFigures carried;
  OccupancyMeter meter(window, settings.chartWidth, carried);
  std::vector<DayFigures> carriedDays;
  DayMeter peaks(figures.days, window, busyPeriod, carriedDays, false);
  // And marks of its level, from which the carried traffic over the busy
  // hours found on the demand is read afterwards, span by span.
  LevelMarks marks(window, kLevelMarkSeconds);
  const bool demandRead = WalkAtOnce({
      {&input.openDemand, [&](const LevelRun& run) { days.Add(run); }},
      {&input.openDemand, [&](const LevelRun& run) {
         busy.Add(run);
         demandMeter.Add(run);
         clock.Add(run);
       }},
      {&input.open, [&](const LevelRun& run) {
         meter.Add(run);
         peaks.Add(run);
         marks.Add(run);
         if (input.observer != nullptr) input.observer->Add(run);
       }},
  }, window, error);
  if (!demandRead) return false;
  days.Finish();
  peaks.Finish();
  TakeDemand(demand, busy.Result(), window, busyPeriod, kind);
  kind.clockBusyHour = clock.Result();
  kind.demandDiffers = true;
  kind.demandColumns = std::move(demand.columns);

  // The spans over which the carried traffic stands beside the demand's.
  std::vector<std::pair<uint64_t, uint64_t>> spans{{kind.busyStart, kind.busyEnd}};
  for (const DayFigures& day : kind.days) spans.emplace_back(day.busyStart, day.busyEnd);
  const size_t firstClockSpan = spans.size();
  if (kind.clockBusyHour) {
    for (uint64_t day : clock.WholeDays()) {
      spans.emplace_back(day + kind.clockBusyHour->offset, day + kind.clockBusyHour->offset + busyPeriod);
    }
  }
  std::vector<uint64_t> sums;
  if (!SumSpans(spans, window, marks, input.open, input.openFrom, sums, error)) return false;
  TakeCarried(carried, window.seconds(), kind);
  kind.busyCarriedTraffic = Erlangs(sums[0], busyPeriod);
  for (size_t i = 0; i < kind.days.size(); ++i) {
    DayFigures& day = kind.days[i];
    day.peak = carriedDays[i].peak;
    day.peakFirstAt = carriedDays[i].peakFirstAt;
    if (day.busyEnd > day.busyStart) day.carriedTraffic = Erlangs(sums[1 + i], day.busyEnd - day.busyStart);
  }
  if (kind.clockBusyHour) {
    uint64_t sum = 0;
    for (size_t i = firstClockSpan; i < spans.size(); ++i) sum += sums[i];
    kind.clockBusyHour->carriedTraffic = Erlangs(sum, (spans.size() - firstClockSpan) * busyPeriod);
  }
  kind.columns = std::move(carried.columns);
  return true;
}

bool MeasureKind(const KindSource& input, const ChartFigures& figures, const FigureSettings& settings,
                 KindFigures& kind, std::string& error) {
  const bool read = input.openDemand ? MeasureTwice(input, figures, settings, kind, error)
                                     : MeasureOnce(input, figures, settings, kind, error);
  if (!read) return false;
  kind.measured = true;
  kind.highLoad = HighLoadOf(kind.days, figures.window);
  GiveAdvice(kind);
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
