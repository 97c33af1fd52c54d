// Simulation: the log as a discrete-event simulation of a mail server.
// Sessions of the four kinds arrive at random, talk for a while and end, and
// their lines interleave in time order with the server's background lines
// and with end lines of sessions that never started. Some sessions never
// end, and some get a number that an open session still has. Arrivals may
// follow an office's day (ArrivalProfile.h), and a kind may have a user
// limit that turns clients away at once.
#pragma once

#include <cstdint>
#include <vector>

#include "EventQueue.h"
#include "Options.h"
#include "OutputBuffer.h"
#include "Random.h"
#include "Records.h"
#include "Session.h"
#include "Summary.h"

namespace loggen {

struct Simulation {
  // Under --rotate, `dailyFiles` takes the records of each day.
  Simulation(const Options& options, OutputBuffer& out, DailyFiles* dailyFiles = nullptr);

  // Writes the whole log into `out` and flushes it.
  void Run();

  // What was written, once Run has returned.
  LogSummary Summarise() const;

 private:
  // At most this many sessions are open at once; a client that finds the
  // server full goes away unseen.
  static constexpr uint32_t PoolSize = 4096;
  // Event slots past the sessions': the arrivals of each kind, background
  // lines, and ends without a start.
  static constexpr uint32_t ArrivalSource = PoolSize;
  static constexpr uint32_t BackgroundSource = PoolSize + KindCount;
  static constexpr uint32_t OrphanSource = BackgroundSource + 1;
  static constexpr uint32_t SourceCount = KindCount + 2;

  void ScheduleIn(uint64_t gapMs, uint32_t slot);
  // The next event of `source`, whose draws of the flat log have the mean
  // `meanMs` before their bias (Rng::MeanOfExponentialUs) at the full rate.
  void ScheduleArrival(uint64_t meanMs, uint32_t source);
  void Arrive(Kind kind);
  void StartSession(Kind kind);
  void RefuseSession(Kind kind);
  // Whether a session of `kind` may end at the user limit by chance.
  bool RandomUserLimit(Kind kind) const;
  uint32_t PickNumber(Kind kind);
  uint32_t NextNumber(Kind kind);
  void ScheduleNextStep(uint32_t slot);
  void SessionEvent(uint32_t slot);
  void Release(uint32_t slot);
  void WriteOrphanEnd();
  void Label(const Session& s, char* label) const;

  const Options& options;
  OutputBuffer& out;
  Rng rng;
  RecordWriter records;
  EventQueue queue;
  int64_t nowMs;

  std::vector<Session> pool;
  std::vector<uint32_t> freeSlots;
  std::vector<uint32_t> active;  // slots of the open sessions
  uint32_t nextNumber[KindCount] = {};
  uint16_t workerBusy[100] = {};  // open deliveries of each worker
  uint32_t openOfKind[KindCount] = {};  // sessions holding a place, for the limits
  uint64_t arrivalMeanMs[KindCount] = {};
  uint64_t backgroundMeanMs = 1000;
  uint64_t orphanMeanMs = 1000;

  LogSummary summary;
  PairTally pairs;
};

}  // namespace loggen
