// Calendar: days and seconds since 1970 to and from the log's civil time
// "YYYY-MM-DD HH:MM:SS", in the proleptic Gregorian calendar and UTC (the
// log has no time zone).
#pragma once

#include <cstdint>
#include <string_view>

namespace loggen {

// Days since 1970-01-01 of a date; month 1-12, day 1-31.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);

// The date of a day counted from 1970-01-01.
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day);

// a / b rounded towards minus infinity: times before 1970 stay in their day.
int64_t FloorDiv(int64_t a, int64_t b);

// The day of the week of a day counted from 1970-01-01 (a Thursday):
// 0 for Monday to 6 for Sunday.
inline unsigned Weekday(int64_t days) {
  const int64_t dayOfWeekFromThursday = days - 7 * FloorDiv(days, 7);
  return static_cast<unsigned>(dayOfWeekFromThursday + 3) % 7;
}

// The day of the week and the hour of the day of an hour counted from 1970.
struct ClockHour {
  unsigned weekday;  // 0 Monday to 6 Sunday
  unsigned hour;     // 0 to 23
};
inline ClockHour ClockHourOf(int64_t hourOfEpoch) {
  const int64_t day = FloorDiv(hourOfEpoch, 24);
  return {Weekday(day), static_cast<unsigned>(hourOfEpoch - 24 * day)};
}

// Seconds since 1970 of "YYYY-MM-DD HH:MM:SS", a real date and time in the
// years 1 to 9998; false for anything else.
bool ParseTimestamp(std::string_view text, int64_t& seconds);

// The timestamp text of a second, kept between calls: a log writes many
// lines in one second and many seconds in one day, so the date is worked out
// once a day and the time once a second.
struct TimestampText {
  // The 19 characters of `seconds`; a year outside 0-9999 shows as 0000 or 9999.
  const char* Of(int64_t seconds) {
    if (seconds != second) Update(seconds);
    return text;
  }
  void Update(int64_t seconds);

  char text[19] = {};
  int64_t second = INT64_MIN;
  int64_t day = INT64_MIN;
};

}  // namespace loggen
