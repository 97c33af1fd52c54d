/*
 * Converts between dates and day counts by arithmetic alone, with a month table used only to
 * validate input. ParseTimestamp checks the text and then builds on DaysFromCivil;
 * TimestampText::Update goes the other way through FloorDiv and CivilFromDays, rewriting only the
 * parts of its text that changed.
 */
#include "Calendar.h"

#include <algorithm>

#include "RawText.h"

namespace loggen {

// The day-count algorithms count in 400-year eras of 146097 days from
// 0000-03-01, so that the leap day is the last day of a year.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  // January and February count as months 10 and 11 of the year before.
  year -= month <= 2;
  // Division truncates towards zero, so negative years are shifted first: year -1 gives -400 /
  // 400, era -1.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // (153 * m + 2) / 5 is the number of days before month m counted from March: April, m = 1, gives
  // 31.
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 1970-01-01 has era 4 and day 135080 of it: 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  // The divisions take out leap days so that 365 divides evenly. The last term matters on the
  // era's final day: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  year = static_cast<int64_t>(yearOfEra) + era * 400;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  year += month <= 2;
}

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  // Steps down when the truncated quotient was rounded up: -1 / 86400 is 0 with a remainder, so
  // the result is -1.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

bool ParseTimestamp(std::string_view text, int64_t& seconds) {
  // The length is tested first, which keeps every index below in bounds. `seconds` is written only
  // on success.
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':') {
    return false;
  }
  auto field = [&](size_t at, size_t length, unsigned& value) {
    value = 0;
    for (size_t i = at; i < at + length; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
  };
  unsigned year, month, day, hour, minute, second;
  if (!field(0, 4, year) || !field(5, 2, month) || !field(8, 2, day) || !field(11, 2, hour) ||
      !field(14, 2, minute) || !field(17, 2, second)) {
    return false;
  }
  // Year 9998 at most, so that a long log still has four-digit years.
  if (year < 1 || year > 9998 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 ||
      second > 59) {
    return false;
  }
  static constexpr unsigned kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kMonthDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
  seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

void TimestampText::Update(int64_t seconds) {
  const int64_t today = FloorDiv(seconds, 86400);
  const auto secondOfDay = static_cast<unsigned>(seconds - today * 86400);
  // `day` starts at INT64_MIN, so the first call writes the date and the separators, which later
  // calls on the same day leave in place.
  if (today != day) {
    int64_t year;
    unsigned month, dayOfMonth;
    CivilFromDays(today, year, month, dayOfMonth);
    PutPadded(text, static_cast<uint64_t>(std::clamp<int64_t>(year, 0, 9999)), 4);
    text[4] = '-';
    PutTwoDigits(text + 5, month);
    text[7] = '-';
    PutTwoDigits(text + 8, dayOfMonth);
    text[10] = ' ';
    text[13] = ':';
    text[16] = ':';
    day = today;
  }
  PutTwoDigits(text + 11, secondOfDay / 3600);
  PutTwoDigits(text + 14, secondOfDay / 60 % 60);
  PutTwoDigits(text + 17, secondOfDay % 60);
  second = seconds;
}

}  // namespace loggen
