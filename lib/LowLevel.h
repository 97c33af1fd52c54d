// LowLevel: small helpers below every other module.
// EVAL states in the code that a result is not needed, so that dropping it
// reads as a decision and not as an oversight.
#pragma once

#include <cstdint>

template <typename T>
inline void EVAL(const T&) {}

// Four characters read as one number, the first in the lowest byte, so that
// a head of four characters is compared in one step.
constexpr uint32_t FourCharacters(const char* p) {
  return static_cast<uint32_t>(static_cast<unsigned char>(p[0])) |
         static_cast<uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(p[2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(p[3])) << 24;
}
