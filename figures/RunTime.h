// RunTime: when this run made its figures, for the page's date and the
// last-run metric. SOURCE_DATE_EPOCH, when set, stands for the clock, so
// that whole outputs can be reproduced.
#pragma once

#include <cstdint>
#include <string>

// Seconds since 1970-01-01 00:00:00 UTC. False with the message when
// SOURCE_DATE_EPOCH is set but is not a plain decimal number of seconds.
bool CurrentRunTime(uint64_t& seconds, std::string& error);
