// TimeFormat: the log's own clock as text. Times are seconds since
// 1970-01-01 00:00:00 as the log wrote them, with no time zone: they are
// shown as UTC so that the TZ of the machine running the chart changes
// nothing.
#pragma once

#include <cstdint>
#include <string>

// "YYYY-MM-DD HH:MM:SS".
std::string DateTime(uint64_t seconds);

// "YYYY-MM-DD".
std::string Date(uint64_t seconds);

// "HH:MM", or "HH:MM:SS" when `withSeconds`.
std::string ClockTime(uint64_t seconds, bool withSeconds);

// A length of time for people: "45 s", "12 min", "3 h 20 min", "2 d 4 h".
std::string Duration(uint64_t seconds);
