#include "LogLine.h"

#include <cstring>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsLeapYear(uint64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr uint32_t kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151,
                                           181, 212, 243, 273, 304, 334};

// Days from the start of the calendar to the date, counting the date itself.
uint64_t DayNumber(uint64_t year, uint32_t month, uint32_t day) {
  uint64_t y = year - 1;
  uint64_t days = 365 * y + y / 4 - y / 100 + y / 400;
  days += kDaysBeforeMonth[month - 1];
  if (month > 2 && IsLeapYear(year)) days += 1;
  return days + day;
}

uint32_t DaysInMonth(uint64_t year, uint32_t month) {
  static constexpr uint32_t kLength[12] = {31, 28, 31, 30, 31, 30,
                                           31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeapYear(year)) return 29;
  return kLength[month - 1];
}

}  // namespace

std::string_view LineText(std::string_view line) {
  const void* nul = memchr(line.data(), 0, line.size());
  if (nul == nullptr) return line;
  return line.substr(0, static_cast<size_t>(static_cast<const char*>(nul) - line.data()));
}

LineFields CutLine(std::string_view text) {
  LineFields fields;
  fields.timestamp = text.substr(0, TimestampWidth);
  fields.label = text.size() > LabelColumn ? text.substr(LabelColumn, LabelWidth)
                                           : std::string_view();
  fields.content = text.size() > MessageColumn ? text.substr(MessageColumn)
                                               : std::string_view();
  return fields;
}

uint32_t GetCard(std::string_view stamp, uint32_t& k, bool& overflow) {
  uint64_t result = 0;
  while (k < stamp.size() && IsDigit(stamp[k])) {
    result = result * 10 + static_cast<uint64_t>(stamp[k] - '0');
    if (result > UINT32_MAX) {
      overflow = true;
      result %= 10000000000ull;  // keep the sum bounded; the value is void anyway
    }
    ++k;
  }
  return static_cast<uint32_t>(result);
}

uint32_t GetCard(std::string_view stamp, uint32_t& k) {
  bool overflow = false;
  return GetCard(stamp, k, overflow);
}

uint32_t DateTimeToSecs(const DateTime& when) {
  if (when.year == 0 || when.month < 1 || when.month > 12 || when.day < 1 ||
      when.day > DaysInMonth(when.year, when.month)) {
    return NoTime;
  }
  // Not later than 1970-01-01 00:00:00, compared field by field.
  if (when.year < 1970) return NoTime;
  if (when.year == 1970 && when.month == 1 && when.day == 1 && when.hour == 0 &&
      when.minute == 0 && when.second == 0) {
    return NoTime;
  }
  uint64_t days = DayNumber(when.year, when.month, when.day) - DayNumber(1970, 1, 1);
  uint64_t seconds = days * 86400 + uint64_t{when.hour} * 3600 +
                     uint64_t{when.minute} * 60 + when.second;
  return static_cast<uint32_t>(seconds);  // modulo 2^32: 2106-02-07 06:28:16 wraps to 0
}

namespace {

// The server writes "YYYY-MM-DD HH:MM:SS": four digits, then five pairs, each
// after one non-digit. For that shape the six numbers are exactly those
// digits.
bool HasServerShape(std::string_view stamp) {
  if (stamp.size() != TimestampWidth) return false;
  // Bit i set: stamp[i] is a separator, not a digit.
  constexpr uint32_t kSeparators = 1u << 4 | 1u << 7 | 1u << 10 | 1u << 13 | 1u << 16;
  uint32_t nonDigits = 0;
#pragma GCC unroll 19
  for (size_t i = 0; i < TimestampWidth; ++i) {
    nonDigits |= static_cast<uint32_t>(static_cast<unsigned char>(stamp[i] - '0') > 9) << i;
  }
  return nonDigits == kSeparators;
}

uint32_t TwoDigits(const char* p) { return static_cast<uint32_t>((p[0] - '0') * 10 + (p[1] - '0')); }

// Lines of one minute share "YYYY-MM-DD HH:MM", so the seconds up to that
// minute are kept for the next stamp.
struct MinuteCache {
  char text[16] = {};  // all NUL: matches no stamp of the server's shape
  uint32_t seconds = 0;
  bool real = false;
};

// One per thread: threads that read different parts of a log meet different
// minutes.
thread_local MinuteCache minuteCache;

bool SameMinute(const char* p) {
  uint64_t a[2], b[2];
  memcpy(a, p, sizeof a);
  memcpy(b, minuteCache.text, sizeof b);
  return ((a[0] ^ b[0]) | (a[1] ^ b[1])) == 0;
}

// Keeps the minute of a stamp of the server's shape, and the seconds from
// 1970 to it when it is a real time.
void RememberMinute(const char* p) {
  MinuteCache& cache = minuteCache;
  DateTime minute{};
  minute.year = TwoDigits(p) * 100 + TwoDigits(p + 2);
  minute.month = TwoDigits(p + 5);
  minute.day = TwoDigits(p + 8);
  minute.hour = TwoDigits(p + 11);
  minute.minute = TwoDigits(p + 14);
  // 1970-01-01 00:00 itself is no real time, but its seconds count.
  cache.real = minute.year >= 1970 && minute.month >= 1 && minute.month <= 12 &&
               minute.day >= 1 && minute.day <= DaysInMonth(minute.year, minute.month) &&
               minute.hour <= 23 && minute.minute <= 59;
  cache.seconds = cache.real ? static_cast<uint32_t>(
                                   (DayNumber(minute.year, minute.month, minute.day) -
                                    DayNumber(1970, 1, 1)) * 86400 +
                                   minute.hour * 3600 + minute.minute * 60)
                             : 0;
  memcpy(cache.text, p, sizeof cache.text);
}

// The time of a stamp of the server's shape whose minute is the kept one.
uint32_t TimeInKeptMinute(const char* p) {
  const uint32_t second = TwoDigits(p + 17);
  if (!minuteCache.real || second > 59) return NoTime;
  return minuteCache.seconds + second;  // modulo 2^32
}

}  // namespace

uint32_t TimeStampToSecs(std::string_view stamp) {
  // The minute in the cache had the server's shape; then only the seconds
  // are left to check.
  if (stamp.size() == TimestampWidth && SameMinute(stamp.data()) && !IsDigit(stamp[16]) &&
      IsDigit(stamp[17]) && IsDigit(stamp[18])) {
    return TimeInKeptMinute(stamp.data());
  }
  if (HasServerShape(stamp)) {
    RememberMinute(stamp.data());
    return TimeInKeptMinute(stamp.data());
  }
  DateTime when{};
  bool overflow = false;
  uint32_t k = 0;
  // Each number is ended by exactly one character, whatever it is.
  when.year = GetCard(stamp, k, overflow);
  ++k;
  when.month = GetCard(stamp, k, overflow);
  ++k;
  when.day = GetCard(stamp, k, overflow);
  ++k;
  when.hour = GetCard(stamp, k, overflow);
  ++k;
  when.minute = GetCard(stamp, k, overflow);
  ++k;
  when.second = GetCard(stamp, k, overflow);
  if (overflow || when.month < 1 || when.month > 12 || when.day < 1 || when.day > 31 ||
      when.hour > 23 || when.minute > 59 || when.second > 59) {
    return NoTime;
  }
  return DateTimeToSecs(when);
}

uint32_t GetNum(std::string_view label) {
  uint32_t k = 0;
  while (k < label.size() && !IsDigit(label[k])) ++k;
  if (k == label.size()) return 0;
  return GetCard(label, k);
}
