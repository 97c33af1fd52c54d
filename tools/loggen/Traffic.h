// Traffic: the truth about a simulated log that an analysis of it can be
// checked against. Per kind: the clients that arrived, those refused at the
// user limit, the mean planned holding time of the admitted sessions, and
// the session-seconds that the sessions with an end line carry in each
// clock hour of each day of the week, by their logged seconds; and the
// seconds of each such hour that the log covers.
#pragma once

#include <cstdint>
#include <cstdio>

#include "Options.h"
#include "Session.h"

namespace loggen {

struct TrafficTally {
  void Admit(Kind kind, uint64_t plannedMs) {
    ++admitted[kind];
    holdingMs[kind] += plannedMs;
  }
  // A session whose start line is at second `from` and end line at `to`.
  void Carry(Kind kind, int64_t from, int64_t to);
  // The log runs over the seconds [from, to).
  void Cover(int64_t from, int64_t to);

  uint64_t arrivals[KindCount] = {};  // seen or not: refused, and lost to a full pool too
  uint64_t refused[KindCount] = {};   // given the user-limit end at once
  uint64_t admitted[KindCount] = {};
  uint64_t holdingMs[KindCount] = {};  // planned, of the admitted
  uint64_t carried[KindCount][7][24] = {};  // session-seconds by weekday and hour
  uint64_t covered[7][24] = {};             // seconds of the log
};

// What the simulation knew beside the tally: its profile and limits, the
// arrival rate of each kind at the full share, and whether its pool of open
// sessions turned clients away.
struct TrafficSetting {
  Profile profile = Profile::Flat;
  uint32_t limit[KindCount] = {};
  double fullRatePerSecond[KindCount] = {};
  uint32_t poolSize = 0;
  uint64_t lostToFullPool = 0;
};

// The traffic lines of --stats: refusals, mean holding times, offered and
// carried traffic by clock hour of Monday to Friday, the busiest such hour
// of each kind, and the pool.
void PrintTraffic(std::FILE* to, const TrafficTally& tally, const TrafficSetting& setting);

}  // namespace loggen
