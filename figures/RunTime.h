// RunTime: when this run made its figures, for the page's date and the
// last-run metric. SOURCE_DATE_EPOCH, when set, stands for the clock, so
// that whole outputs can be reproduced; it may stand for no time whose date
// has more than four digits.
#pragma once

#include <cstdint>
#include <string>

// 9999-12-31 23:59:59 UTC, the last second a run may stand for.
inline constexpr uint64_t LatestRunTime = 253402300799;

// Seconds since 1970-01-01 00:00:00 UTC. False with the message when
// SOURCE_DATE_EPOCH is set but is not a plain decimal number of seconds, or
// is past LatestRunTime.
bool CurrentRunTime(uint64_t& seconds, std::string& error);

// False with the message when SOURCE_DATE_EPOCH is a plain decimal number
// past LatestRunTime; true when it is not set, within range, or not a number
// at all (CurrentRunTime tells of that).
bool RunTimeWithinRange(std::string& error);
