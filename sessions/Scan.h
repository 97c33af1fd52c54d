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
#include <vector>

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
// Or, without a channel, a log file named by the caller, which the pass
// opens when its turn comes and closes when it is read, so that of many logs
// only one at a time holds its buffers and reader.
struct LogToScan {
  ChannelId channel = NoChannel;
  // Standard input: a pipe is read as it comes, on one thread; a regular
  // file is read like a named log from where its descriptor stands, and the
  // descriptor is left where the one-thread pass would leave it.
  bool standardInput = false;
  std::string path;  // with no channel: the file to open
};

// A session as the pass pairs it: its kind, number, start, duration, and
// which of its kind's end texts (EndTexts) ended it.
struct PairedSession {
  SessionType st;
  uint8_t endText;
  uint32_t sessnum;
  uint32_t start;
  uint32_t duration;
};

// Receives every pairing of a pass as it is made: on the calling thread, in
// log order while the events are in memory, in session-number order for
// those paired from the temporary file after the pass. Unmeasurable
// pairings are not passed on.
class PairingSink {
 public:
  virtual void Paired(const PairedSession& session) = 0;
  // Every pairing passed on so far is void: the pass reads the first log
  // again (when its threads find they cannot give the exact result).
  virtual void Restart() = 0;

 protected:
  ~PairingSink() = default;
};

// Where the pass hands its pairings; none when null. Set by ScanLogs for
// its pass, and null again when it returns.
extern PairingSink* PairingReceiver;

// Of one log as the pass read it: the times of its first and last session
// lines with a real time (a start or end line of an analysed kind), NoTime
// when it has none; the calendar days (time div 86400) that hold such a
// line, ascending; and, for a compressed log that is damaged or cut off,
// the line before which its complete lines end (0 when it is whole).
struct ScannedLog {
  uint32_t first = 0;
  uint32_t last = 0;
  std::vector<uint32_t> days;
  uint64_t damagedBefore = 0;
};

// A session line at `time` noted in `log`: its first with a real time, if
// none was, its last, and its day.
void NoteSessionLine(ScannedLog& log, uint32_t time);

// The days of `from` added to those of `into`.
void AddSessionDays(ScannedLog& into, const ScannedLog& from);

enum class PassStop : uint8_t {
  endOfLogs,                // every log read to its end or to its end-of-file line
  temporarySpaceExhausted,  // an event could be kept neither in the store nor on disk
  compressedLogDamaged,     // a compressed log is damaged or cut off before `line`
  logNotOpened,             // a log named by its path could not be opened
};

struct PassOutcome {
  PassStop stop = PassStop::endOfLogs;
  size_t log = 0;     // with a stop: the index of the log in which it came
  uint64_t line = 0;  // with a stop: the 1-based number of its line in that log
  // The temporary file could not be read back (an I/O error after its space
  // was reserved): the counters and lists lack some of its events.
  bool temporaryFileUnreadable = false;
  int openError = 0;  // with logNotOpened: the errno of the open
  std::vector<ScannedLog> logs;  // per log, in the order given
};

// Reads the logs in turn, as one log: the store is not cleared between them,
// so a session that starts in one and ends in the next is one session. The
// store and counters are cleared first. Events beyond the store's memory
// limit go to a temporary file in `temporaryDirectory` and are paired before
// this returns. Each pairing goes to `sink` when there is one. The channels
// given stay open; the logs given by name are closed again.
PassOutcome ScanLogs(std::span<const LogToScan> logs, bool keepPairedEvents,
                     const std::string& temporaryDirectory, PairingSink* sink = nullptr);

// Reads the log open at `cid` up to its first session line with a real time
// (as the pass would see it) and gives that time; NoTime when the log has
// none before its end or its end-of-file line. The channel is left where
// the reading stopped.
uint32_t FirstSessionTime(ChannelId cid);

// Handles one line as the reader delivered it. False when an event of the
// line cannot be kept; nothing of the line is counted then.
bool HandleLine(std::string_view line);
// As HandleLine; the time of a session line with a real time is noted in
// `log` as its first (if none was) and its last.
bool HandleLine(std::string_view line, ScannedLog& log);

// What a line means to the pass, when it starts or ends a session.
struct SessionEvent {
  SessionType st;
  EventType type;
  uint8_t endText;  // of an end: its index among EndTexts(st)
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
