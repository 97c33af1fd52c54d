// Scan: the one pass over the logs that pairs every session end with its
// start and fills the event lists and counters, and the removal of the
// sessions that never ended, which follows it. The pass prints nothing: how
// it ended is its result, and each program says it in its own words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "EventLists.h"
#include "FileOps.h"
#include "LogLine.h"

// Whether a paired start stays listed, followed by its end record, for the
// CSV files. Set by ScanLogs for its pass; read by the pairing rules.
extern bool KeepPairedEvents;
// Where the temporary file goes when the events outgrow the store. Set by
// ScanLogs for its pass.
extern std::string TemporaryDirectory;

// A log opened by the caller, to be read from where its channel stands.
struct LogToScan {
  ChannelId channel = NoChannel;
  // Standard input: a pipe is read as it comes, on one thread; a regular
  // file is read like a named log from where its descriptor stands, and the
  // descriptor is left where the one-thread pass would leave it.
  bool standardInput = false;
};

enum class PassStop : uint8_t {
  endOfLogs,                // every log read to its end or to its end-of-file line
  temporarySpaceExhausted,  // an event could be kept neither in the store nor on disk
  compressedLogDamaged,     // a compressed log is damaged or cut off before `line`
};

struct PassOutcome {
  PassStop stop = PassStop::endOfLogs;
  size_t log = 0;     // with a stop: the index of the log in which it came
  uint64_t line = 0;  // with a stop: the 1-based number of its line in that log
  // The temporary file could not be read back (an I/O error after its space
  // was reserved): the counters and lists lack some of its events.
  bool temporaryFileUnreadable = false;
};

// Reads the logs in turn, as one log: the store is not cleared between them,
// so a session that starts in one and ends in the next is one session. The
// store and counters are cleared first. Events beyond the store's memory
// limit go to a temporary file in `temporaryDirectory` and are paired before
// this returns. The channels stay open.
PassOutcome ScanLogs(std::span<const LogToScan> logs, bool keepPairedEvents,
                     const std::string& temporaryDirectory);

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
// the newest start of its number that has not ended). False when it does not
// fit in the event store; nothing is changed then.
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
