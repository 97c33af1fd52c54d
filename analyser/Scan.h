// Scan: the one pass over the log that pairs every session end with its
// start and fills the event lists and counters, and the removal of the
// sessions that never ended, which follows it.
#pragma once

#include <cstdint>
#include <string_view>

inline constexpr std::string_view CannotOpenLogMessage = "Cannot open log file ";
// Around the number of the line whose event no longer fits in the store.
inline constexpr std::string_view MemoryLimitMessage = "Memory limit reached: analysis stopped at line ";
inline constexpr std::string_view MemoryLimitMessageEnd = " of the log";

// Reads the log named by LogFile to its end. Prints the failure line when it
// cannot be opened, and the memory-limit line when the events no longer fit
// (the pass then ends at that line).
void CollectData();

// Handles one line as the reader delivered it. False when an event of the
// line does not fit in the event store; nothing of the line is counted then.
bool HandleLine(std::string_view line);

// Removes from every list each start whose session never ended.
void RemoveNeverEndedSessions();
