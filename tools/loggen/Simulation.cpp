#include "Simulation.h"

#include <algorithm>
#include <iterator>

#include "ArrivalProfile.h"
#include "Background.h"
#include "Conversation.h"
#include "Damage.h"
#include "Wording.h"

namespace loggen {

namespace {

// Of every hundred sessions, how many are of each kind.
constexpr uint64_t kKindShare[KindCount] = {10, 20, 40, 30};

// Of every million sessions: those that never write their end line, the
// deliveries given a worker that is still busy on purpose, and the other
// sessions given the number of an open one.
constexpr uint32_t kNeverEndsPerMillion = 15000;
constexpr uint32_t kBusyWorkerPerMillion = 20000;
constexpr uint32_t kNumberReusePerMillion = 5000;

}  // namespace

Simulation::Simulation(const Options& options, OutputBuffer& out, DailyFiles* dailyFiles)
    : options(options),
      out(out),
      rng(options.seed),
      records(options, out, rng),
      queue(options.start * 1000),
      nowMs(options.start * 1000) {
  records.nowMs = nowMs;
  records.lastMs = nowMs;
  records.dailyFiles = dailyFiles;
  pool.resize(PoolSize);
  freeSlots.reserve(PoolSize);
  for (uint32_t i = PoolSize; i > 0; --i) freeSlots.push_back(i - 1);
  active.reserve(PoolSize);
  queue.heap.reserve(PoolSize + SourceCount + 1);

  // Numbers start somewhere in the upper half, so that long logs wrap past
  // 999999.
  for (int k = 0; k < KindCount; ++k) {
    nextNumber[k] = options.uniqueNumbers ? 1 : static_cast<uint32_t>(rng.Range(400000, 990000));
  }
  // The arrival rates follow from the wanted line rate: a session writes
  // about 16 lines, and about 6% of lines are background lines. The mean
  // gap of lines is 1,000,000 / rateMilli milliseconds.
  const uint64_t r = options.rateMilli;
  for (int k = 0; k < KindCount; ++k) {
    arrivalMeanMs[k] = std::max<uint64_t>(1, 16ULL * 100 * 100 * 1000000 / (r * 94 * kKindShare[k]));
  }
  backgroundMeanMs = std::max<uint64_t>(1, 100ULL * 1000000 / (r * 6));
  // About 0.4% of sessions' worth of end lines without a start.
  orphanMeanMs = std::max<uint64_t>(1, 16ULL * 100 * 1000 * 1000000 / (r * 94 * 4));

  summary.simulated = true;
  TrafficSetting& setting = summary.setting;
  setting.profile = options.profile;
  setting.poolSize = PoolSize;
  for (int k = 0; k < KindCount; ++k) {
    setting.limit[k] = options.limit[k];
    setting.fullRatePerSecond[k] = 1e6 / static_cast<double>(Rng::MeanOfExponentialUs(arrivalMeanMs[k]));
  }

  // Drawn here, damage or not: every later random number depends on it.
  records.damagePattern = DamagePattern(rng);
}

void Simulation::Run() {
  // A log of no lines or no bytes does not even get the banner.
  if (options.bySize ? options.size == 0 : options.lines == 0) return;
  WriteBanner(records);
  for (int k = 0; k < KindCount; ++k) ScheduleArrival(arrivalMeanMs[k], ArrivalSource + k);
  ScheduleArrival(backgroundMeanMs, BackgroundSource);
  ScheduleArrival(orphanMeanMs, OrphanSource);

  const int64_t untilMs = options.until * 1000;
  while (!records.done) {
    const Event event = queue.Pop();
    if (options.byTime && queue.TimeOf(event) >= untilMs) break;
    nowMs = queue.TimeOf(event);
    records.nowMs = nowMs;
    if (event.slot < PoolSize) {
      SessionEvent(event.slot);
    } else if (event.slot < ArrivalSource + KindCount) {
      const auto kind = static_cast<Kind>(event.slot - ArrivalSource);
      Arrive(kind);
      ScheduleArrival(arrivalMeanMs[kind], event.slot);
    } else if (event.slot == BackgroundSource) {
      WriteBackgroundLine(rng, records, active.size());
      ScheduleArrival(backgroundMeanMs, event.slot);
    } else {
      WriteOrphanEnd();
      ScheduleArrival(orphanMeanMs, event.slot);
    }
  }
  out.Flush();
}

LogSummary Simulation::Summarise() const {
  LogSummary s = summary;
  s.records = records.records;
  s.bytes = out.Total();
  const int64_t lastSecond = FloorDiv(records.lastMs, 1000);
  s.logSeconds = lastSecond - options.start;
  // The log covers its seconds up to the end of its last line's second, or
  // all that was simulated.
  const int64_t end = options.byTime ? options.until : records.records == 0 ? options.start : lastSecond + 1;
  s.traffic.Cover(options.start, end);
  if (options.growthPercent != 0) {
    s.growthPercent = options.growthPercent;
    s.endRateFactor = RateGrowth{options.start * 1000, options.growthPercent}.FactorAt(end * 1000);
  }
  return s;
}

void Simulation::ScheduleIn(uint64_t gapMs, uint32_t slot) {
  queue.Schedule(nowMs + static_cast<int64_t>(gapMs), slot);
}

// The exact draws keep the mean gap of the flat log's draws, so that a
// limit or the office's busiest hour writes the lines of the flat log.
void Simulation::ScheduleArrival(uint64_t meanMs, uint32_t source) {
  if (!options.ExactArrivals()) {
    ScheduleIn(rng.ExponentialMs(meanMs), source);
    return;
  }
  const uint64_t gapMs = rng.ExactExponentialMs(Rng::MeanOfExponentialUs(meanMs));
  if (options.growthPercent == 0) {
    queue.Schedule(ArrivalAfter(options.profile, nowMs, gapMs), source);
  } else {
    queue.Schedule(ArrivalAfter(options.profile, nowMs, gapMs, {options.start * 1000, options.growthPercent}),
                   source);
  }
}

bool Simulation::RandomUserLimit(Kind kind) const {
  return options.profile == Profile::Flat && !options.Limited(kind);
}

// A client that finds its kind's limit reached is turned away at once; one
// that finds the pool full goes away unseen.
void Simulation::Arrive(Kind kind) {
  ++summary.traffic.arrivals[kind];
  if (options.Limited(kind) && openOfKind[kind] >= options.limit[kind]) {
    RefuseSession(kind);
  } else if (freeSlots.empty()) {
    ++summary.setting.lostToFullPool;
  } else {
    StartSession(kind);
  }
}

// The start line and, in the same second, the user-limit end. A refusal
// whose end line the log's length cuts off is not counted.
void Simulation::RefuseSession(Kind kind) {
  Session s{};
  s.kind = kind;
  s.host = static_cast<uint8_t>(rng.Below(std::size(ClientHosts)));
  s.ip = RandomIp(rng);
  s.number = PickNumber(kind);
  s.end = UserLimitEnd;
  Label(s, s.label);
  ++summary.started[kind];
  char* p = records.Begin(s.label);
  if (!records.eofWritten) pairs.Start(kind, s.number);
  records.Finish(PutStartText(rng, s, p));
  if (records.done) return;
  p = records.Begin(s.label);
  if (!records.eofWritten) pairs.End(kind, s.number, summary);
  records.Finish(PutEndText(s, p));
  ++summary.traffic.refused[kind];
}

void Simulation::StartSession(Kind kind) {
  const uint32_t slot = freeSlots.back();
  freeSlots.pop_back();
  Session& s = pool[slot];
  s.kind = kind;
  s.step = 0;
  s.popMessage = 0;
  s.user = static_cast<uint8_t>(rng.Below(std::size(Users)));
  s.remoteUser = static_cast<uint8_t>(rng.Below(std::size(Users)));
  s.localDomain = static_cast<uint8_t>(rng.Below(std::size(LocalDomains)));
  s.remoteDomain = static_cast<uint8_t>(rng.Below(std::size(RemoteDomains)));
  s.host = static_cast<uint8_t>(rng.Below(std::size(ClientHosts)));
  s.ip = RandomIp(rng);
  s.messageId = static_cast<uint32_t>(rng.Range(1000, 9999999));
  s.neverEnds = rng.Chance(kNeverEndsPerMillion);
  s.failKind = 0;
  s.number = PickNumber(kind);
  Label(s, s.label);
  if (kind == Delivery) ++workerBusy[s.number];
  const uint64_t holdingMs = PlanSession(rng, s, RandomUserLimit(kind));
  s.startMs = nowMs;
  s.endMs = nowMs + static_cast<int64_t>(holdingMs);
  ++openOfKind[kind];
  summary.traffic.Admit(kind, holdingMs);

  s.activeIndex = static_cast<uint32_t>(active.size());
  active.push_back(slot);
  summary.peakOpen = std::max<uint64_t>(summary.peakOpen, active.size());
  ++summary.started[kind];

  char* p = records.Begin(s.label);
  if (!records.eofWritten) pairs.Start(kind, s.number);
  records.Finish(PutStartText(rng, s, p));
  ScheduleNextStep(slot);
}

uint32_t Simulation::PickNumber(Kind kind) {
  if (kind == Delivery) {
    // Mostly an idle worker, but not always: a worker may be given a
    // delivery while an earlier one of its own is still open.
    if (rng.Chance(kBusyWorkerPerMillion) && !active.empty()) {
      for (int tries = 0; tries < 8; ++tries) {
        const Session& other = pool[active[rng.Below(active.size())]];
        if (other.kind == Delivery) {
          ++summary.reused;
          return other.number;
        }
      }
    }
    uint32_t worker = rng.Below(100);
    if (workerBusy[worker] != 0) worker = rng.Below(100);
    if (workerBusy[worker] != 0) ++summary.reused;
    return worker;
  }
  if (!options.uniqueNumbers && rng.Chance(kNumberReusePerMillion) && !active.empty()) {
    for (int tries = 0; tries < 16; ++tries) {
      const Session& other = pool[active[rng.Below(active.size())]];
      if (other.kind == kind) {
        ++summary.reused;
        return other.number;
      }
    }
  }
  return NextNumber(kind);
}

uint32_t Simulation::NextNumber(Kind kind) {
  const uint32_t n = nextNumber[kind];
  nextNumber[kind] = n >= 999999 ? 0 : n + 1;
  return n;
}

// The steps of a session spread at random over its length, the end last.
void Simulation::ScheduleNextStep(uint32_t slot) {
  const Session& s = pool[slot];
  const int64_t remaining = s.endMs - nowMs;
  const int64_t left = s.stepCount - s.step + 1;  // events left, the end included
  int64_t gap = remaining;
  if (left > 1 && remaining > 0) {
    gap = static_cast<int64_t>(rng.Below(static_cast<uint64_t>(2 * remaining / left + 1)));
    gap = std::min(gap, remaining);
  }
  queue.Schedule(nowMs + std::max<int64_t>(gap, 0), slot);
}

void Simulation::SessionEvent(uint32_t slot) {
  Session& s = pool[slot];
  if (s.step < s.stepCount) {
    char* p = records.Begin(s.label);
    records.Finish(PutChatter(rng, s, s.script[s.step++], p));
    ScheduleNextStep(slot);
    return;
  }
  if (s.neverEnds) {
    ++summary.neverEnded;
  } else {
    char* p = records.Begin(s.label);
    if (!records.eofWritten) pairs.End(s.kind, s.number, summary);
    records.Finish(PutEndText(s, p));
    summary.traffic.Carry(s.kind, FloorDiv(s.startMs, 1000), FloorDiv(nowMs, 1000));
  }
  Release(slot);
}

void Simulation::Release(uint32_t slot) {
  Session& s = pool[slot];
  if (s.kind == Delivery) --workerBusy[s.number];
  --openOfKind[s.kind];
  const uint32_t moved = active.back();
  active[s.activeIndex] = moved;
  pool[moved].activeIndex = s.activeIndex;
  active.pop_back();
  freeSlots.push_back(slot);
}

// An end line of a session that never started: for the numbered kinds a
// number is skipped, so that no session ever starts with it; for
// deliveries an idle worker, if one is found soon.
void Simulation::WriteOrphanEnd() {
  uint32_t r = rng.Below(100);
  Kind kind = Smtp;
  for (int k = 0; k < KindCount; ++k) {
    if (r < kKindShare[k]) {
      kind = static_cast<Kind>(k);
      break;
    }
    r -= static_cast<uint32_t>(kKindShare[k]);
  }
  Session s{};
  s.kind = kind;
  s.remoteUser = static_cast<uint8_t>(rng.Below(std::size(Users)));
  s.remoteDomain = static_cast<uint8_t>(rng.Below(std::size(RemoteDomains)));
  s.failKind = static_cast<uint8_t>(rng.Below(std::size(FailureTails)));
  if (kind == Delivery) {
    uint32_t worker = rng.Below(100);
    for (int tries = 0; tries < 8 && workerBusy[worker] != 0; ++tries) worker = rng.Below(100);
    s.number = worker;
  } else {
    s.number = NextNumber(kind);
  }
  s.end = PickEnd(rng, kind, RandomUserLimit(kind));
  ++summary.endsWithoutStart;
  Label(s, s.label);
  char* p = records.Begin(s.label);
  if (!records.eofWritten) pairs.End(kind, s.number, summary);
  records.Finish(PutEndText(s, p));
}

void Simulation::Label(const Session& s, char* label) const {
  if (s.kind == Delivery) {
    WorkerLabel(label, s.number);
  } else {
    NumberLabel(label, KindLetter[s.kind], s.number);
  }
}

}  // namespace loggen
