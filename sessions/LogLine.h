// LogLine: the fixed columns of a log line and the numbers they give.
// Columns 0-18 hold the timestamp, 20-26 the session label, and the message
// text starts at column 29. A timestamp becomes seconds since 1970 taken
// from the clock time as written; a label gives its session number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr size_t TimestampColumn = 0;
inline constexpr size_t TimestampWidth = 19;
inline constexpr size_t LabelColumn = 20;
inline constexpr size_t LabelWidth = 7;
inline constexpr size_t MessageColumn = 29;

// The time of a line whose timestamp names no real time.
inline constexpr uint32_t NoTime = 0;

struct DateTime {
  uint32_t year;
  uint32_t month;   // 1 to 12
  uint32_t day;     // 1 to 31
  uint32_t hour;    // 0 to 23
  uint32_t minute;  // 0 to 59
  uint32_t second;  // 0 to 59
  uint32_t fractions;  // hundredths; always 0 in a log
  int32_t zone;        // minutes from UTC; always 0 in a log
  bool SummerTimeFlag; // always false in a log
};

// The three fields of a line, each cut at the end of the line.
struct LineFields {
  std::string_view timestamp;  // at most 19 characters
  std::string_view label;      // at most 7 characters
  std::string_view content;    // the message text, empty for a line of 29 or fewer
};

// The text of a line as its fixed-capacity buffers hold it: it ends at its
// first NUL character.
std::string_view LineText(std::string_view line);

// Cuts a line's text (see LineText) into its fields.
LineFields CutLine(std::string_view text);

// Reads the decimal number that starts at position k (nothing is skipped
// before it) and moves k past its digits; 0 with k unchanged when there is no
// digit at k. `overflow` is set when the digits do not fit in 32 bits.
uint32_t GetCard(std::string_view stamp, uint32_t& k, bool& overflow);
uint32_t GetCard(std::string_view stamp, uint32_t& k);

// Seconds since 1970-01-01 00:00:00 of the record, modulo 2^32; NoTime for a
// date that does not exist or a time not after 1970-01-01 00:00:00.
uint32_t DateTimeToSecs(const DateTime& when);

// The time of a timestamp: six numbers, each ended by one character of any
// kind. NoTime when a field is out of its range, a number overflows, or the
// date is not real.
uint32_t TimeStampToSecs(std::string_view stamp);

// The session number of a label: its first run of digits, 0 when it has none.
uint32_t GetNum(std::string_view label);
