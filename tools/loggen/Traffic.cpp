/*
 * Cuts spans of log time at clock-hour edges to fill the tally, then prints it. Carry and Cover
 * share one walker, so the session-seconds and the log seconds they are later divided by are split
 * at the same edges. PrintTraffic leaves the tally unchanged: it derives the mean holding times
 * first, because the hourly table multiplies them by the arrival rates, and it finds the busiest
 * hours while printing the rows.
 */
#include "Traffic.h"

#include <algorithm>
#include <string>

#include "ArrivalProfile.h"
#include "Calendar.h"

namespace loggen {

namespace {

// Indexed by Kind, so the order must follow that enum. A kind added without a name here would
// leave a null pointer for PrintTraffic to read.
constexpr const char* kKindNames[KindCount] = {"M", "P", "S", "Send_"};

// Calls `add(weekday, hour, seconds)` for each clock hour that [from, to)
// touches, with the seconds it has there.
template <typename Add>
void ForEachClockHour(int64_t from, int64_t to, Add add) {
  // From 3500 to 7300 this yields pieces of 100, 3600 and 100 seconds. An empty or reversed range
  // makes no call.
  while (from < to) {
    const int64_t hourOfEpoch = FloorDiv(from, 3600);
    const int64_t piece = std::min(to, (hourOfEpoch + 1) * 3600) - from;
    const ClockHour clock = ClockHourOf(hourOfEpoch);
    add(clock.weekday, clock.hour, static_cast<uint64_t>(piece));
    from += piece;
  }
}

constexpr unsigned kWorkdays = 5;  // Monday to Friday

}  // namespace

void TrafficTally::Carry(Kind kind, int64_t from, int64_t to) {
  ForEachClockHour(from, to, [&](unsigned weekday, unsigned hour, uint64_t seconds) {
    carried[kind][weekday][hour] += seconds;
  });
}

void TrafficTally::Cover(int64_t from, int64_t to) {
  ForEachClockHour(from, to, [&](unsigned weekday, unsigned hour, uint64_t seconds) {
    covered[weekday][hour] += seconds;
  });
}

void PrintTraffic(std::FILE* to, const TrafficTally& t, const TrafficSetting& setting) {
  using ull = unsigned long long;
  std::fputs("refused at the user limit:", to);
  bool anyLimit = false;
  for (int k = 0; k < KindCount; ++k) {
    // A limit of 0 means the kind has none. As any kind may be skipped, the comma depends on
    // anyLimit and not on k.
    if (setting.limit[k] == 0) continue;
    std::fprintf(to, "%s %s %llu of %llu arrivals (limit %u)", anyLimit ? "," : "", kKindNames[k],
                 ull{t.refused[k]}, ull{t.arrivals[k]}, setting.limit[k]);
    anyLimit = true;
  }
  std::fputs(anyLimit ? "\n" : " none, no --limit\n", to);

  // A kind with no admitted session keeps 0 here, so its offered traffic prints as 0.000.
  double meanHolding[KindCount] = {};
  std::fputs("mean holding time:", to);
  for (int k = 0; k < KindCount; ++k) {
    if (t.admitted[k] != 0) meanHolding[k] = static_cast<double>(t.holdingMs[k]) / 1000.0 / static_cast<double>(t.admitted[k]);
    std::fprintf(to, "%s %s %.3f s", k == 0 ? "" : ",", kKindNames[k], meanHolding[k]);
  }
  std::fputs("\n", to);

  std::fputs("traffic by clock hour of Monday to Friday, in erlangs: offered = arrival rate x mean holding time,\n"
             "carried = session-seconds of the sessions with an end line / seconds of the log in that hour\n"
             "hour ",
             to);
  for (const char* name : kKindNames) std::fprintf(to, "  %13s  carried", (std::string(name) + " offered").c_str());
  std::fputs("\n", to);
  uint64_t busiestSeconds[KindCount] = {};
  // -1 marks a kind that carried nothing in any workday hour; it prints as "-".
  int busiest[KindCount] = {-1, -1, -1, -1};
  for (unsigned hour = 0; hour < 24; ++hour) {
    uint64_t covered = 0;
    for (unsigned day = 0; day < kWorkdays; ++day) covered += t.covered[day][hour];
    std::fprintf(to, "%02u:00", hour);
    // A full rate of 0.5 per second at half the full share, with a mean of 120 s, offers 30
    // erlangs.
    for (int k = 0; k < KindCount; ++k) {
      // Monday stands for every workday: they share their rates.
      const double offered =
          setting.fullRatePerSecond[k] * RateShare(setting.profile, 0, hour) / FullShare * meanHolding[k];
      uint64_t carried = 0;
      for (unsigned day = 0; day < kWorkdays; ++day) carried += t.carried[k][day][hour];
      // The strict comparison keeps the earlier hour on a tie and never picks an hour with nothing
      // carried.
      if (carried > busiestSeconds[k]) {
        busiestSeconds[k] = carried;
        busiest[k] = static_cast<int>(hour);
      }
      std::fprintf(to, "  %13.3f", offered);
      // An hour outside the log has no seconds to divide by. Otherwise 7200 session-seconds over
      // 3600 covered seconds print as 2.000.
      if (covered == 0) {
        std::fputs("        -", to);
      } else {
        std::fprintf(to, " %8.3f", static_cast<double>(carried) / static_cast<double>(covered));
      }
    }
    std::fputs("\n", to);
  }
  std::fputs("busiest clock hour of Monday to Friday by carried session-seconds:", to);
  for (int k = 0; k < KindCount; ++k) {
    std::fprintf(to, "%s %s ", k == 0 ? "" : ",", kKindNames[k]);
    if (busiest[k] < 0) {
      std::fputs("-", to);
    } else {
      std::fprintf(to, "%02d:00", busiest[k]);
    }
  }
  std::fputs("\n", to);
  if (setting.lostToFullPool == 0) {
    std::fprintf(to, "pool of %u open sessions: never full\n", setting.poolSize);
  } else {
    std::fprintf(to, "pool of %u open sessions: full at times, %llu clients turned away unseen\n",
                 setting.poolSize, ull{setting.lostToFullPool});
  }
}

}  // namespace loggen
