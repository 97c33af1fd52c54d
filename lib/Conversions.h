// Conversions: unsigned numbers as decimal text.
// CardinalToString writes a number right-justified into a fixed field of a
// caller's buffer, padded with blanks; WriteDecimal writes its plain digits.
// Neither writes a terminator.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Fills buffer[0 .. fieldsize-1] with `number` right-justified and padded on
// the left with blanks. A number with more digits than the field keeps its
// last fieldsize-1 digits behind a leading "*". fieldsize 0 changes nothing.
void CardinalToString(uint32_t number, char* buffer, uint32_t fieldsize);

// The same operation under its second name.
void LongCardToString(uint32_t number, char* buffer, uint32_t fieldsize);

// The most digits WriteDecimal writes (those of 2^64 - 1).
inline constexpr size_t MaxDecimalDigits = 20;

// Writes `value` as plain decimal digits (no blanks, sign, separator or
// leading zeros) from `at`, and returns the end of what it wrote. Every
// unsigned number the program writes goes through here.
inline char* WriteDecimal(char* at, uint64_t value) {
  return std::to_chars(at, at + MaxDecimalDigits, value).ptr;
}

// Parses an unsigned decimal number without sign, blanks or leading zeros
// (0 itself is "0"), at most `max`. False for anything else.
bool ParsePlainDecimal(std::string_view text, uint64_t max, uint64_t& value);
