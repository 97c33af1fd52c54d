// Scan: the one pass over the log that pairs every session end with its
// start and fills the event lists and counters, and the removal of the
// sessions that never ended, which follows it.
#pragma once

#include <cstdint>
#include <string_view>

#include "EventLists.h"
#include "LogLine.h"

inline constexpr std::string_view CannotOpenLogMessage = "Cannot open log file ";
// Around the number of the line whose event could not be kept, not even in
// the temporary file.
inline constexpr std::string_view TemporarySpaceMessage =
    "Temporary space exhausted: analysis stopped at line ";
inline constexpr std::string_view TemporarySpaceMessageEnd = " of the log";

// Reads the log named by LogFile to its end. Prints the failure line when it
// cannot be opened, and the temporary-space line when an event can be kept
// neither in the event store nor in the temporary file (the pass then ends at
// that line). Events beyond the store's memory limit go to the temporary
// file, and are paired before this returns.
void CollectData();

// Handles one line as the reader delivered it. False when an event of the
// line cannot be kept; nothing of the line is counted then.
bool HandleLine(std::string_view line);

// What a line means to the pass, when it starts or ends a session.
struct SessionEvent {
  SessionType st;
  EventType type;
  uint32_t time;
  uint32_t sessnum;
};

// False when the line neither starts nor ends a session of an analysed kind.
bool EventOfLine(std::string_view line, SessionEvent& event);

// The event applied to the lists and counters in memory (an end pairs with
// the newest listed start of its number). False when it does not fit in the
// event store; nothing is changed then.
bool ApplyEvent(const SessionEvent& event);

// Whether a session that starts and ends at these times can be measured:
// both times are real and the end is not before the start.
inline bool Measurable(uint32_t startTime, uint32_t endTime) {
  return startTime != NoTime && endTime != NoTime && endTime >= startTime;
}

// Counts a measurable session in its kind's counters.
void CountSession(SessionCounts& counts, uint32_t startTime, uint32_t endTime);

// An event of the pass kept in the store or, beyond its limit, in the
// temporary file, where its pairing waits for the end of the pass. Events
// must come in log order. False when it cannot be kept (the temporary space
// is exhausted); nothing is changed then.
bool KeepEvent(const SessionEvent& event);

// Removes from every list each start whose session never ended.
void RemoveNeverEndedSessions();
