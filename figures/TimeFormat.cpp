/*
 * Splits a count of seconds into date and clock by whole days of 86400 seconds, consulting no time
 * zone, and formats the parts. Duration works on the plain count instead and cuts off whatever its
 * units cannot show.
 */
#include "TimeFormat.h"

#include <fmt/format.h>

#include <chrono>

namespace {

struct Civil {
  int year;
  unsigned month, day, hour, minute, second;
};

Civil CivilOf(uint64_t seconds) {
  using namespace std::chrono;
  // 90000 s is day 1, 1970-01-02, with 3600 s left: 01:00:00.
  const sys_days day{days{static_cast<int64_t>(seconds / 86400)}};
  const year_month_day date{day};
  const uint64_t rest = seconds % 86400;
  return {static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
          static_cast<unsigned>(date.day()), static_cast<unsigned>(rest / 3600),
          static_cast<unsigned>(rest / 60 % 60), static_cast<unsigned>(rest % 60)};
}

}  // namespace

std::string DateTime(uint64_t seconds) {
  const Civil c = CivilOf(seconds);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour,
                     c.minute, c.second);
}

std::string Date(uint64_t seconds) {
  const Civil c = CivilOf(seconds);
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

std::string ClockTime(uint64_t seconds, bool withSeconds) {
  const Civil c = CivilOf(seconds);
  if (withSeconds) return fmt::format("{:02}:{:02}:{:02}", c.hour, c.minute, c.second);
  return fmt::format("{:02}:{:02}", c.hour, c.minute);
}

std::string Duration(uint64_t seconds) {
  // A unit takes over only from two of it on: 119 gives "119 s", 120 gives "2 min", and 7199 still
  // "119 min".
  if (seconds < 120) return fmt::format("{} s", seconds);
  if (seconds < 7200) return fmt::format("{} min", seconds / 60);
  if (seconds < 172800) {
    const uint64_t minutes = seconds / 60 % 60;
    if (minutes == 0) return fmt::format("{} h", seconds / 3600);
    return fmt::format("{} h {} min", seconds / 3600, minutes);
  }
  // 183600 s is 51 h, so 2 d and 51 % 24 = 3 h.
  const uint64_t hours = seconds / 3600 % 24;
  if (hours == 0) return fmt::format("{} d", seconds / 86400);
  return fmt::format("{} d {} h", seconds / 86400, hours);
}
