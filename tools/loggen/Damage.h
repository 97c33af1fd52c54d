// Damage: the faults of --hostile, made to a record already built: CR, NUL
// and byte 26 inside it, bad dates, cut and over-long lines, odd line ends,
// and records of random bytes. Every fault is one a real log shows after a
// crash, a disk error or a careless edit.
#pragma once

#include <cstddef>
#include <string>

#include "Random.h"

namespace loggen {

// Text that over-long lines are filled with.
inline constexpr size_t DamagePatternSize = 64 << 10;
std::string DamagePattern(Rng& rng);

// Damages the record [record, end) in place and returns its new end. Sets
// oddEnd when the record is to get the wrong line end instead.
char* Damage(Rng& rng, const std::string& pattern, char* record, char* end, bool& oddEnd);

// Writes a record of junk without its line end: nothing (an empty line) or
// up to 300 random bytes. Returns its end.
char* Junk(Rng& rng, char* p);

}  // namespace loggen
