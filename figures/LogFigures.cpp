#include "LogFigures.h"

#include <algorithm>
#include <array>
#include <memory>

#include "Advice.h"
#include "DemandCounts.h"
#include "KindThreads.h"
#include "RefusalFigures.h"
#include "RunTime.h"

namespace {

// Each listed day's refused sessions: those that started on it.
void CountRefusedByDay(const KindSessions& from, const std::vector<uint64_t>& listed,
                       std::vector<DayFigures>& days) {
  for (DayFigures& day : days) day.refused = 0;
  for (SecondPairs::Cursor refused(from.refusals); refused.At() != SecondPairs::Cursor::kEnd;
       refused.Next()) {
    const uint64_t day = refused.At() - refused.At() % kSecondsPerDay;
    const auto at = std::lower_bound(listed.begin(), listed.end(), day);
    if (at == listed.end() || *at != day) continue;
    std::optional<uint64_t>& count = days[static_cast<size_t>(at - listed.begin())].refused;
    *count += refused.First() + refused.Second();
  }
}

}  // namespace

bool ComputeLogFigures(const LogSessions& sessions, const LogRead& read,
                       const FigureSettings& settings, ChartFigures& figures, std::string& error) {
  uint64_t runTime = 0;
  if (!CurrentRunTime(runTime, error)) return false;
  SessionSource input;
  // The others in progress at each refusal, taken as the figures walk.
  std::array<std::unique_ptr<RefusalLevels>, KindCount> levels;
  for (int k = 0; k < KindCount; ++k) {
    const KindSessions& from = sessions.kinds[k];
    KindSource& kind = input.kinds[k];
    kind.open = [&from](Window, std::string&) { return from.seconds.Walk(); };
    kind.openFrom = [&from](uint64_t second, uint64_t level) { return from.seconds.WalkFrom(second, level); };
    if (from.refused > 0) {
      levels[k] = std::make_unique<RefusalLevels>(from.refusals);
      kind.observer = levels[k].get();
    }
    kind.sessions = from.sessions;
    kind.excludedLong = from.excludedLong;
    if (from.sessions == 0) continue;
    if (!input.haveWindow || from.firstStart < input.window.start) input.window.start = from.firstStart;
    input.window.end = std::max(input.window.end, from.lastEnd);
    input.haveWindow = true;
  }
  if (input.haveWindow) input.days = sessions.days.Listed(input.window);
  // The demand: each refused session from its start for h seconds, clipped
  // at the window's end; a kind keeps its sessions as its demand without
  // refusals, without an admitted session, or with h = 0. The kinds count
  // their demand at once, each on its own thread, since a long period gives
  // each many pages of counts to fill.
  std::array<SecondCounts, KindCount> demands;
  ForEachKindAtOnce(KindCount, [&](int k) {
    return input.haveWindow && RefusalText(SessionTypeOfKind(k)) != NoEndText && sessions.kinds[k].refused > 0;
  }, [&](int k) {
    const KindSessions& from = sessions.kinds[k];
    const std::optional<uint64_t> h = DemandHoldingSeconds(from);
    if (!h || *h == 0) return;
    SecondCounts refusedAsDemand;
    for (SecondPairs::Cursor refused(from.refusals); refused.At() != SecondPairs::Cursor::kEnd;
         refused.Next()) {
      const uint64_t t = refused.At();
      const auto duration = static_cast<uint32_t>(std::min(*h, input.window.end - t));
      for (uint64_t n = refused.First() + refused.Second(); n > 0; --n) {
        refusedAsDemand.AddSession(static_cast<uint32_t>(t), duration);
      }
    }
    CountDemand(from.seconds, from.refusedSeconds, refusedAsDemand, demands[k]);
    const SecondCounts& demand = demands[k];
    input.kinds[k].openDemand = [&demand](Window, std::string&) { return demand.Walk(); };
  });
  figures.runTime = runTime;
  figures.files = read.files;
  if (!ComputeFiguresOf(input, settings, figures, error)) return false;
  figures.fromLogs = true;
  figures.periods = read.periods;
  figures.gaps = read.gaps;
  ForEachKindAtOnce(KindCount, [](int) { return true; }, [&](int k) {
    const KindSessions& from = sessions.kinds[k];
    KindFigures& kind = figures.kinds[k];
    const SessionType st = SessionTypeOfKind(k);
    kind.endedBy = EndedByOf(from, st);
    if (RefusalText(st) == NoEndText) return;
    RefusalLevels none(from.refusals);
    RefusalLevels& at = levels[k] != nullptr ? *levels[k] : none;
    at.WalkIfNoRuns(from.seconds);
    kind.refusals = kind.measured ? MeasureRefusals(from, at, kind.busyStart, figures.busyPeriod,
                                                    kind.busyArrivals, kind.busyTraffic)
                                  : MeasureRefusals(from, at, 0, 0, 0, 0.0);
    if (!kind.measured) return;
    CountRefusedByDay(from, figures.days, kind.days);
    GiveAdvice(kind);
    const uint64_t columns = kind.columns.size();
    const Window w = figures.window;
    for (SecondPairs::Cursor refused(from.refusals); refused.At() != SecondPairs::Cursor::kEnd;
         refused.Next()) {
      const uint64_t column = std::min(columns - 1, (refused.At() - w.start) * columns / w.seconds());
      if (kind.refusalColumns.empty() || kind.refusalColumns.back() != column) {
        kind.refusalColumns.push_back(column);
      }
    }
  });
  return true;
}
