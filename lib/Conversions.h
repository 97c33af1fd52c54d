// Conversions: unsigned numbers as decimal text.
// A number is written right-justified into a fixed field of a caller's
// buffer, padded with blanks; nothing beyond the field is touched and no
// terminator is written.
#pragma once

#include <cstdint>

// Fills buffer[0 .. fieldsize-1] with `number` right-justified and padded on
// the left with blanks. A number with more digits than the field keeps its
// last fieldsize-1 digits behind a leading "*". fieldsize 0 changes nothing.
void CardinalToString(uint32_t number, char* buffer, uint32_t fieldsize);

// The same operation under its second name.
void LongCardToString(uint32_t number, char* buffer, uint32_t fieldsize);
