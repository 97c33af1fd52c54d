// Random: the one seeded source of every choice loggen makes. It uses only
// integer arithmetic, so a seed gives the same numbers on every machine and
// the same command always writes the same log.
#pragma once

#include <bit>
#include <cstdint>

namespace loggen {

// xoshiro256**, seeded through splitmix64.
struct Rng {
  explicit Rng(uint64_t seed) {
    for (uint64_t& word : state) word = SplitMix64(seed);
  }

  uint64_t Next() {
    const uint64_t result = std::rotl(state[1] * 5, 7) * 9;
    const uint64_t t = state[1] << 17;
    state[2] ^= state[0];
    state[3] ^= state[1];
    state[1] ^= state[2];
    state[0] ^= state[3];
    state[2] ^= t;
    state[3] = std::rotl(state[3], 45);
    return result;
  }

  // Uniform in [0, n) for n <= 2^32, by multiply and shift: no division.
  uint32_t Below(uint64_t n) { return static_cast<uint32_t>(((Next() >> 32) * n) >> 32); }

  // Uniform in [lo, hi].
  uint64_t Range(uint64_t lo, uint64_t hi) {
    const uint64_t span = hi - lo + 1;
    if (span <= 0xFFFFFFFFULL) return lo + Below(span);
    return lo + Next() % span;
  }

  // True with probability perMillion / 1,000,000.
  bool Chance(uint32_t perMillion) { return Below(1000000) < perMillion; }

  // An exponentially distributed gap in milliseconds with mean `meanMs`.
  uint64_t ExponentialMs(uint64_t meanMs) { return (meanMs * ExponentialQ16()) >> 16; }

  // An exponentially distributed value of mean 1 in Q16 fixed point.
  // -ln(U) comes from the bit length of U and a straight-line approximation
  // of log2 of its mantissa: good enough for arrival gaps, and exact integers.
  uint64_t ExponentialQ16() {
    const uint64_t u = Next() | 1;
    const int lz = std::countl_zero(u);
    if (lz >= 47) return 33ULL << 16;
    const uint64_t mantissa = (u << (lz + 1)) >> 48;  // the 16 bits after the leading one
    const uint64_t log2Q16 = (static_cast<uint64_t>(lz + 1) << 16) - mantissa;
    return (log2Q16 * 45426) >> 16;  // times ln 2
  }

  // The mean of ExponentialMs(meanMs) in microseconds: the straight line
  // under ExponentialQ16 gives gaps of mean 1.5 ln 2 instead of 1.
  static uint64_t MeanOfExponentialUs(uint64_t meanMs) { return meanMs * 1000 * 68139 / 65536; }

  // An exponentially distributed gap in milliseconds with mean `meanUs`
  // microseconds, rounded to the nearest, from ExactExponentialQ16: for
  // arrivals that must be a Poisson process.
  uint64_t ExactExponentialMs(uint64_t meanUs) { return (((meanUs * ExactExponentialQ16()) >> 16) + 500) / 1000; }

  // -ln(U) of mean 1 in Q16, with log2 of the mantissa taken bit by bit
  // (square, and halve once past 2) instead of on a straight line: the
  // straight line makes the gaps about 4% longer than their mean and not
  // quite exponential.
  uint64_t ExactExponentialQ16() {
    const uint64_t u = Next() | 1;
    const int lz = std::countl_zero(u);
    // The mantissa 1.f in Q30; bits below the word are zero.
    uint64_t m = (1ULL << 30) | (lz >= 63 ? 0 : ((u << (lz + 1)) >> 34));
    uint64_t fraction = 0;  // log2(1.f) in Q20
    for (int bit = 19; bit >= 0; --bit) {
      m = (m * m) >> 30;
      if (m >= (2ULL << 30)) {
        m >>= 1;
        fraction |= 1ULL << bit;
      }
    }
    const uint64_t log2Q20 = (static_cast<uint64_t>(lz + 1) << 20) - fraction;
    return (log2Q20 * 45426 + (1u << 19)) >> 20;  // times ln 2, in Q16
  }

  static uint64_t SplitMix64(uint64_t& seed) {
    uint64_t z = (seed += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  uint64_t state[4] = {};
};

}  // namespace loggen
