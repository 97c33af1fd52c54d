// RawText: writing a record's text straight into the output buffer. Each
// function writes from `p` and returns the end of what it wrote; none writes
// a terminator or checks room: the buffer keeps room for the longest record.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "Conversions.h"

namespace loggen {

inline char* Put(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

inline char* PutDecimal(char* p, uint64_t value) { return WriteDecimal(p, value); }

// Exactly `width` digits, with leading zeros; higher digits are dropped.
inline char* PutPadded(char* p, uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return p + width;
}

// Two digits of a value below 100.
inline void PutTwoDigits(char* p, unsigned value) {
  p[0] = static_cast<char>('0' + value / 10);
  p[1] = static_cast<char>('0' + value % 10);
}

}  // namespace loggen
