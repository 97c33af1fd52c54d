// ArrivalProfile: how the server's arrival rates follow the log's clock. The
// flat profile keeps the full rate all day; the office profile gives each
// clock hour of a weekday, a Saturday and a Sunday its share of the busiest
// weekday hour. Under a profile, arrivals are a Poisson process whose rate
// changes on the hour: a gap drawn at the full rate is spent hour by hour,
// each hour at its share.
#pragma once

#include <cstdint>

#include "Options.h"

namespace loggen {

// Shares are per mille of the full rate.
inline constexpr uint32_t FullShare = 1000;

// The office's shares by hour of the day: Monday to Friday, Saturday, Sunday.
// The busiest weekday hour, 10:00, stands well above both its neighbours.
extern const uint16_t OfficeShares[3][24];

// The share of the full rate in clock hour `hour` of a day of the week
// (0 Monday to 6 Sunday).
uint32_t RateShare(Profile profile, unsigned weekday, unsigned hour);

// The time of the next arrival after `nowMs`, for a gap of `fullRateMs`
// drawn at the full rate.
int64_t ArrivalAfter(Profile profile, int64_t nowMs, uint64_t fullRateMs);

// How the rates grow: by `percentPerWeek` a week from `startMs`,
// exponentially and without steps, on top of the profile's shares.
struct RateGrowth {
  int64_t startMs = 0;
  double percentPerWeek = 0;

  // e^(k t) with k the growth per millisecond and t the time since start.
  double FactorAt(int64_t ms) const;
  double PerMs() const;
};

// The same under a growth: the gap is spent at the share times the growth
// factor, integrated exactly within each clock hour.
int64_t ArrivalAfter(Profile profile, int64_t nowMs, uint64_t fullRateMs, const RateGrowth& growth);

}  // namespace loggen
