#include "Conversions.h"

void CardinalToString(uint32_t number, char* buffer, uint32_t fieldsize) {
  if (fieldsize == 0) return;
  if (number < 10) {
    for (uint32_t i = 0; i + 1 < fieldsize; ++i) buffer[i] = ' ';
    buffer[fieldsize - 1] = static_cast<char>('0' + number);
    return;
  }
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
