/*
 * Formats unsigned numbers into fixed-width fields by recursion on the leading digits, and parses
 * decimal text strictly, digit by digit.
 */
#include "Conversions.h"

void CardinalToString(uint32_t number, char* buffer, uint32_t fieldsize) {
  if (fieldsize == 0) return;
  if (number < 10) {
    for (uint32_t i = 0; i + 1 < fieldsize; ++i) buffer[i] = ' ';
    buffer[fieldsize - 1] = static_cast<char>('0' + number);
    return;
  }
  // 1234 in a field of 3 recurses down to 12 in a field of 1, giving "*34".
  if (fieldsize == 1) {
    buffer[0] = '*';  // the number does not fit: mark the overflow
    return;
  }
  // One digit per level, from the right-hand end: at most ten levels deep.
  CardinalToString(number / 10, buffer, fieldsize - 1);
  buffer[fieldsize - 1] = static_cast<char>('0' + number % 10);
}

void LongCardToString(uint32_t number, char* buffer, uint32_t fieldsize) {
  CardinalToString(number, buffer, fieldsize);
}

bool ParsePlainDecimal(std::string_view text, uint64_t max, uint64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  if (text.size() > 1 && text[0] == '0') return false;
  uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, which would wrap: after 1844674407370955161 a final 5 still fits,
    // a 6 is refused.
    if (number > (UINT64_MAX - digit) / 10) return false;
    number = number * 10 + digit;
  }
  if (number > max) return false;
  // Assigned only on success, so refused text leaves the caller's value unchanged.
  value = number;
  return true;
}
