#include "LiveSessions.h"

#include <algorithm>

#include "Advice.h"
#include "LogFigures.h"

namespace {

uint64_t DayOf(uint64_t t) { return t - t % kSecondsPerDay; }

// How often, in seconds of the log's clock, the open starts are swept for
// those too old to end as a session.
constexpr uint64_t kStaleSweepEvery = 60;

// The row of a kind without a session among those kept, on a listed day.
DayFigures EmptyDay(uint64_t day, int kind) {
  DayFigures row;
  row.start = day;
  if (RefusalText(SessionTypeOfKind(kind)) != NoEndText) row.refused = 0;
  return row;
}

// The time-consistent busy hour to the minute: the clock window of S
// seconds, on whole minutes, with the most session-seconds summed over the
// whole days; the earliest on a tie. None with fewer than two whole days.
std::optional<ClockBusyHour> ClockBusyHourByMinute(const std::vector<const MinuteSums*>& days,
                                                   uint64_t busyPeriod) {
  const size_t width = static_cast<size_t>(busyPeriod / 60);
  if (days.size() < 2 || busyPeriod % 60 != 0 || width == 0 || width > kMinutesPerDay) return std::nullopt;
  std::vector<uint64_t> demand(kMinutesPerDay, 0), carried(kMinutesPerDay, 0);
  for (const MinuteSums* day : days) {
    for (size_t m = 0; m < kMinutesPerDay; ++m) {
      demand[m] += day->demand[m];
      carried[m] += day->carried[m];
    }
  }
  uint64_t inside = 0, carriedInside = 0;
  for (size_t m = 0; m < width; ++m) {
    inside += demand[m];
    carriedInside += carried[m];
  }
  uint64_t best = inside, bestCarried = carriedInside;
  size_t bestAt = 0;
  for (size_t m = 1; m + width <= kMinutesPerDay; ++m) {
    inside += demand[m + width - 1] - demand[m - 1];
    carriedInside += carried[m + width - 1] - carried[m - 1];
    if (inside > best) {
      best = inside;
      bestCarried = carriedInside;
      bestAt = m;
    }
  }
  ClockBusyHour result;
  result.offset = bestAt * 60;
  result.wholeDays = days.size();
  const double seconds = static_cast<double>(days.size()) * static_cast<double>(busyPeriod);
  result.traffic = static_cast<double>(best) / seconds;
  result.carriedTraffic = static_cast<double>(bestCarried) / seconds;
  return result;
}

}  // namespace

LiveSessions::LiveSessions(const LiveSettings& settings)
    : settings_(settings),
      pairing_(settings.figures.longestSession),
      current_(settings.figures.longestSession) {}

void LiveSessions::Line(std::string_view line) {
  SessionEvent event;
  if (!EventOfLine(line, event)) return;
  if (event.time != NoTime) {
    lastLineTime_ = std::max<uint64_t>(lastLineTime_, event.time);
    haveClock_ = true;
  }
  changed_ = true;
  PairedSession paired;
  if (pairing_.Apply(event, paired)) Count(paired);
  if (windowEnd_ >= staleSweepAt_) {
    pairing_.DropStale(windowEnd_);
    staleSweepAt_ = windowEnd_ + kStaleSweepEvery;
  }
}

void LiveSessions::Count(const PairedSession& session) {
  const int k = static_cast<int>(Index(session.st)) - 1;
  LiveKind& counters = counters_[k];
  if (session.duration > settings_.figures.longestSession[k]) {
    ++counters.excludedLongTotal;
    return;
  }
  const bool refused = session.endText != NoEndText && session.endText == RefusalText(session.st);
  ++counters.sessionsTotal;
  if (refused) ++counters.refusedTotal;
  const uint64_t start = session.start;
  const uint64_t end = start + session.duration;
  firstStart_ = std::min(firstStart_, start);
  if (nextDay_ == UINT64_MAX) nextDay_ = DayOf(start);
  if (start < nextDay_) {
    // A late line: its day is settled. Its counts still go to that day, as
    // a batch run counts them; its peak and busy hour stay as settled.
    for (SettledDay& day : settled_) {
      if (day.start != DayOf(start)) continue;
      ++day.kinds[k].sessions;
      if (refused && day.kinds[k].refused) ++*day.kinds[k].refused;
    }
    if (end <= nextDay_) return;  // it touches no day that is not settled
  }
  kept_.push_back(Kept{session.start, session.duration, static_cast<uint8_t>(k), session.endText});
  current_.Paired(session);
  if (end > windowEnd_) {
    windowEnd_ = end;
    SettleDaysBefore(windowEnd_);
  }
}

void LiveSessions::SettleDaysBefore(uint64_t clock) {
  const uint64_t longest =
      *std::max_element(settings_.figures.longestSession.begin(), settings_.figures.longestSession.end());
  const uint64_t after = kSecondsPerDay + longest;
  while (nextDay_ != UINT64_MAX && clock > nextDay_ + after) {
    if (!Settle(nextDay_, settleError_)) return;
  }
}

bool LiveSessions::Settle(uint64_t day, std::string& error) {
  // The window of a batch run begins at the first session ever read: the
  // kept sessions stand for the days not settled, but the day's part of the
  // window, and whether it is whole, are those of the whole period.
  std::array<uint64_t, KindCount> firstStarts;
  for (int k = 0; k < KindCount; ++k) {
    firstStarts[k] = current_.kinds[k].firstStart;
    if (current_.kinds[k].sessions > 0) {
      current_.kinds[k].firstStart = std::min(current_.kinds[k].firstStart, firstStart_);
    }
  }
  ChartFigures figures;
  LogRead read;
  const bool made = ComputeLogFigures(current_, read, settings_.figures, figures, error);
  for (int k = 0; k < KindCount; ++k) current_.kinds[k].firstStart = firstStarts[k];
  if (!made) return false;

  const auto listed = std::find(figures.days.begin(), figures.days.end(), day);
  if (listed != figures.days.end()) {
    const size_t index = static_cast<size_t>(listed - figures.days.begin());
    SettledDay settled;
    settled.start = day;
    settled.whole = IsWholeDay(day, figures.window);
    settled.minutes = MinutesOf(day, figures);
    for (int k = 0; k < KindCount; ++k) {
      const KindFigures& kind = figures.kinds[k];
      settled.kinds[k] = index < kind.days.size() ? kind.days[index] : EmptyDay(day, k);
    }
    settled_.push_back(settled);
    while (settled_.size() > settings_.daysKept) settled_.pop_front();
  }

  // The sessions of the day go, but for those that run into the next one.
  const uint64_t next = day + kSecondsPerDay;
  std::erase_if(kept_, [next](const Kept& s) {
    return s.start < next && uint64_t{s.start} + s.duration <= next;
  });
  uint64_t firstKept = UINT64_MAX;
  for (const Kept& s : kept_) firstKept = std::min<uint64_t>(firstKept, s.start);
  // A day without a session is passed at once: a stray time far ahead
  // settles the days between in one step.
  nextDay_ = firstKept == UINT64_MAX ? next : std::max(next, DayOf(firstKept));
  Rebuild();
  return true;
}

std::array<MinuteSums, KindCount> LiveSessions::MinutesOf(uint64_t day, const ChartFigures& figures) const {
  std::array<MinuteSums, KindCount> sums;
  std::array<uint64_t, KindCount> holding{};
  for (int k = 0; k < KindCount; ++k) {
    const KindFigures& kind = figures.kinds[k];
    if (kind.demandDiffers && kind.refusals && kind.refusals->holdingSeconds) holding[k] = *kind.refusals->holdingSeconds;
  }
  // The change of the level at each second of the day, then the levels;
  // one kind at a time, so that only two arrays of the day's seconds exist.
  const uint64_t end = day + kSecondsPerDay;
  std::vector<int32_t> demand(kSecondsPerDay + 1), carried(kSecondsPerDay + 1);
  auto add = [&](std::vector<int32_t>& change, uint64_t from, uint64_t to) {
    from = std::max(from, day);
    to = std::min({to, end, uint64_t{figures.window.end}});
    if (from >= to) return;
    ++change[from - day];
    --change[to - day];
  };
  for (int k = 0; k < KindCount; ++k) {
    std::fill(demand.begin(), demand.end(), 0);
    std::fill(carried.begin(), carried.end(), 0);
    const uint8_t refusal = RefusalText(SessionTypeOfKind(k));
    for (const Kept& s : kept_) {
      const uint64_t start = s.start;
      if (s.kind != k || start >= end) continue;
      add(carried, start, start + s.duration);
      const bool refused = s.endText != NoEndText && s.endText == refusal;
      add(demand, start, start + (refused && holding[k] > 0 ? holding[k] : s.duration));
    }
    for (auto [change, out] : {std::pair{&demand, &sums[k].demand}, std::pair{&carried, &sums[k].carried}}) {
      out->assign(kMinutesPerDay, 0);
      int64_t level = 0;
      for (uint64_t c = 0; c < kSecondsPerDay; ++c) {
        level += (*change)[c];
        (*out)[c / 60] += static_cast<uint32_t>(level);
      }
    }
  }
  return sums;
}

void LiveSessions::Rebuild() {
  current_.Restart();
  for (const Kept& s : kept_) {
    current_.Paired(PairedSession{SessionTypeOfKind(s.kind), s.endText, 0, s.start, s.duration});
  }
}

bool LiveSessions::Figures(LiveFigures& out, std::string& error) {
  if (!settleError_.empty()) {
    error = settleError_;
    return false;
  }
  changed_ = false;
  out.haveClock = haveClock_;
  out.lastLineTime = lastLineTime_;
  LogRead read;
  read.files = out.file.files;
  if (!ComputeLogFigures(current_, read, settings_.figures, out.unsettled, error)) return false;
  out.runTime = out.unsettled.runTime;
  out.days.assign(settled_.begin(), settled_.end());
  out.settledDays = settled_.size();
  out.periodStart = firstStart_;
  for (size_t d = 0; d < out.unsettled.days.size(); ++d) {
    if (out.unsettled.days[d] < nextDay_) continue;
    SettledDay row;
    row.start = out.unsettled.days[d];
    Window window = out.unsettled.window;
    window.start = std::min<uint64_t>(window.start, firstStart_);
    row.whole = IsWholeDay(row.start, window);
    if (row.whole) row.minutes = MinutesOf(row.start, out.unsettled);
    for (int k = 0; k < KindCount; ++k) {
      const KindFigures& kind = out.unsettled.kinds[k];
      if (d < kind.days.size()) row.kinds[k] = kind.days[d];
      else row.kinds[k] = EmptyDay(row.start, k);
    }
    out.days.push_back(row);
  }

  for (int k = 0; k < KindCount; ++k) {
    LiveKind& live = out.kinds[k];
    live = counters_[k];
    live.inProgress = pairing_.InProgress(SessionTypeOfKind(k), windowEnd_ > 0 ? windowEnd_ : lastLineTime_);
    const KindFigures& unsettled = out.unsettled.kinds[k];
    live.today.reset();
    if (unsettled.measured && !unsettled.days.empty()) live.today = unsettled.days.back();

    // The days kept: the summaries, then the days not settled.
    KindFigures over = unsettled;
    over.days.clear();
    for (const SettledDay& day : settled_) over.days.push_back(day.kinds[k]);
    for (const DayFigures& day : unsettled.days) {
      if (day.start >= nextDay_) over.days.push_back(day);
    }
    // A kind with sessions on settled days only is measured by them.
    if (!over.measured &&
        std::any_of(settled_.begin(), settled_.end(), [k](const SettledDay& d) { return d.kinds[k].sessions > 0; })) {
      std::vector<DayFigures> days = std::move(over.days);
      over = KindFigures{};
      over.kind = k;
      over.measured = true;
      over.limit = settings_.figures.limits[k];
      over.days = std::move(days);
    }
    if (over.measured) {
      for (const DayFigures& day : over.days) {
        if (day.peak > over.peak) {
          over.peak = day.peak;
          over.peakFirstAt = day.peakFirstAt;
        }
        if (day.busyTraffic > over.busyTraffic) {
          over.busyStart = day.busyStart;
          over.busyEnd = day.busyEnd;
          over.busyTraffic = day.busyTraffic;
          over.busyCarriedTraffic = day.carriedTraffic;
        }
      }
      Window kept = out.unsettled.window;
      if (!settled_.empty()) kept.start = std::min(kept.start, settled_.front().start);
      over.highLoad = HighLoadOf(over.days, kept);
      std::vector<const MinuteSums*> whole;
      for (const SettledDay& day : out.days) {
        if (day.whole && !day.minutes[k].demand.empty()) whole.push_back(&day.minutes[k]);
      }
      over.clockBusyHour = ClockBusyHourByMinute(whole, out.unsettled.busyPeriod);
      over.erlangB.clear();
      over.whatIf.clear();
      over.verdict.reset();
      GiveAdvice(over);
    }
    live.overDays = std::move(over);
  }
  return true;
}
