#include "ArrivalProfile.h"

#include <cmath>

#include "Calendar.h"

namespace loggen {

const uint16_t OfficeShares[3][24] = {
    {40, 30, 25, 25, 30, 50, 120, 300, 520, 720, 1000, 680, 440, 520, 540, 500, 420, 320, 230, 170, 140, 110, 75, 50},
    {30, 25, 20, 20, 20, 25, 40, 70, 120, 180, 220, 240, 220, 200, 190, 180, 160, 140, 120, 100, 90, 80, 60,
     40},
    {30, 25, 20, 20, 20, 20, 30, 50, 80, 120, 150, 170, 170, 160, 150, 140, 130, 120, 110, 100, 90, 80, 60,
     40},
};

uint32_t RateShare(Profile profile, unsigned weekday, unsigned hour) {
  if (profile == Profile::Flat) return FullShare;
  const unsigned row = weekday < 5 ? 0 : weekday - 4;
  return OfficeShares[row][hour];
}

int64_t ArrivalAfter(Profile profile, int64_t nowMs, uint64_t fullRateMs) {
  if (profile == Profile::Flat) return nowMs + static_cast<int64_t>(fullRateMs);
  // The gap in units of one millisecond at a share of one per mille: an
  // hour at share s uses up s of them each millisecond. Whole units keep
  // the hours' pieces from drifting. No share is 0, so the loop ends.
  uint64_t units = fullRateMs * FullShare;
  int64_t t = nowMs;
  for (;;) {
    const int64_t second = FloorDiv(t, 1000);
    const int64_t hourOfEpoch = FloorDiv(second, 3600);
    const int64_t nextHourMs = (hourOfEpoch + 1) * 3600000;
    const ClockHour clock = ClockHourOf(hourOfEpoch);
    const uint32_t share = RateShare(profile, clock.weekday, clock.hour);
    const uint64_t inThisHour = static_cast<uint64_t>(nextHourMs - t) * share;
    if (units <= inThisHour) return t + static_cast<int64_t>((units + share / 2) / share);
    units -= inThisHour;
    t = nextHourMs;
  }
}

double RateGrowth::PerMs() const { return std::log1p(percentPerWeek / 100.0) / (7.0 * 86400000.0); }

double RateGrowth::FactorAt(int64_t ms) const {
  return std::exp(PerMs() * static_cast<double>(ms - startMs));
}

int64_t ArrivalAfter(Profile profile, int64_t nowMs, uint64_t fullRateMs, const RateGrowth& growth) {
  // With the rate r(u) = share(u) e^(k (u - start)), the arrival comes when
  // the integral of r from now reaches the gap drawn at the full rate. Over
  // a piece [t, t2) of one clock hour that integral is
  // share e^(k (t - start)) expm1(k (t2 - t)) / k, and it is inverted in
  // the hour where it is reached.
  const double k = growth.PerMs();
  double left = static_cast<double>(fullRateMs) * FullShare;  // ms at a share of one per mille
  double t = static_cast<double>(nowMs);
  for (;;) {
    const int64_t second = FloorDiv(static_cast<int64_t>(std::floor(t)), 1000);
    const int64_t hourOfEpoch = FloorDiv(second, 3600);
    const double nextHourMs = static_cast<double>((hourOfEpoch + 1) * 3600000);
    const ClockHour clock = ClockHourOf(hourOfEpoch);
    const double rate = RateShare(profile, clock.weekday, clock.hour) *
                        std::exp(k * (t - static_cast<double>(growth.startMs)));
    const double inThisHour = rate * std::expm1(k * (nextHourMs - t)) / k;
    if (left <= inThisHour) return static_cast<int64_t>(std::llround(t + std::log1p(left * k / rate) / k));
    left -= inThisHour;
    t = nextHourMs;
  }
}

}  // namespace loggen
