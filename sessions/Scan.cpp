#include "Scan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "EventLists.h"
#include "EventSpill.h"
#include "FileOps.h"
#include "LogLine.h"
#include "LowLevel.h"
#include "ParallelEvents.h"
#include "ParallelScan.h"
#include "SessionKinds.h"

void NoteSessionLine(ScannedLog& log, uint32_t time) {
  if (time == NoTime) return;
  if (log.first == NoTime) log.first = time;
  log.last = time;
  // Lines come mostly in time order: the day of the line before, as a rule.
  const uint32_t day = time / 86400;
  if (!log.days.empty() && log.days.back() == day) return;
  const auto at = std::lower_bound(log.days.begin(), log.days.end(), day);
  if (at == log.days.end() || *at != day) log.days.insert(at, day);
}

void AddSessionDays(ScannedLog& into, const ScannedLog& from) {
  for (uint32_t day : from.days) {
    if (!into.days.empty() && into.days.back() == day) continue;
    const auto at = std::lower_bound(into.days.begin(), into.days.end(), day);
    if (at == into.days.end() || *at != day) into.days.insert(at, day);
  }
}

namespace {

// The reader passes over the lines whose message has no text's head.
constexpr LineHeads kWanted{MessageColumn, session_texts::AllHeads,
                            std::size(session_texts::AllHeads)};

// Whether the first MessageColumn characters of a line hold a NUL. The line
// has at least MessageColumn + 4 characters.
bool HasNul(const char* text) {
  static_assert(MessageColumn > 16 && MessageColumn <= 32, "two overlapping 16-byte looks");
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i front = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  const __m128i back = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + MessageColumn - 16));
  return (_mm_movemask_epi8(_mm_cmpeq_epi8(front, zero)) |
          _mm_movemask_epi8(_mm_cmpeq_epi8(back, zero))) != 0;
#else
  return memchr(text, 0, MessageColumn) != nullptr;
#endif
}

// An end of session `sessnum` of kind `st`, at `time`: the newest start of
// that number that has not ended gets its duration and the kind's counters
// grow. With CSV output the start stays listed, followed by its end record,
// but no later end finds it again: a second end line of one session leaves
// no trace, in both modes alike. False, with nothing changed, when the end
// record does not fit. The pairing goes to the pass's receiver.
bool PairEnd(SessionType st, uint32_t time, uint32_t sessnum, uint8_t endText) {
  EventPtr q = MatchingStart(st, sessnum);
  if (q == NoEvent) return true;  // an end without a start leaves no trace
  const uint32_t startTime = Event(q).time;
  // A session whose times are not real, or whose end lies before its start
  // (a clock set back), cannot be measured: it is not counted, and its start
  // goes, so that the next end does not find it either.
  if (!Measurable(startTime, time)) {
    DeleteEvent(st, q);
    return true;
  }
  // The end record is stored first: if it does not fit, nothing of this line
  // may be counted.
  if (KeepPairedEvents && !PutEvent(time, EventType::end, sessnum, st)) return false;
  CountSession(CountData[Index(st)], startTime, time);
  if (PairingReceiver != nullptr) {
    PairingReceiver->Paired(PairedSession{st, endText, sessnum, startTime, time - startTime});
  }
  if (KeepPairedEvents) {
    EndStart(st, q, time - startTime);
  } else {
    DeleteEvent(st, q);
  }
  return true;
}

// The log whose events the threads' feed hands out, for KeepNotedEvent.
ScannedLog* notedLog = nullptr;

// KeepEvent, with the time of a session line with a real time noted in the
// log being read.
bool KeepNotedEvent(const SessionEvent& event) {
  NoteSessionLine(*notedLog, event.time);
  return KeepEvent(event);
}

// Reads one log on this thread to its end, to its end-of-file line, to
// damage of its compressed data, or to the line whose event cannot be kept;
// with the number of the line where it stopped. `times` gets its first and
// last session lines with a real time.
PassStop ScanOneLog(ChannelId cid, uint64_t& stopLine, ScannedLog& times) {
  LineBatch batch;
  for (;;) {
    NextLinesWithHeads(cid, kWanted, batch);
    for (size_t i = 0; i < batch.count; ++i) {
      std::string_view line = batch.lines[i];
      // A line that begins with the end-of-file character ends the log; so
      // does damage, in place of the line that could not be read whole.
      if (!line.empty() && line[0] == EndOfFileMark) {
        if (!InputDamaged(cid)) {
          LeaveFileAfterLine(cid, batch.numbers[i]);
          return PassStop::endOfLogs;
        }
        stopLine = batch.numbers[i];
        return PassStop::compressedLogDamaged;
      }
      if (!HandleLine(line, times)) {
        stopLine = batch.numbers[i];
        return PassStop::temporarySpaceExhausted;
      }
    }
  }
}

}  // namespace

bool KeepPairedEvents = false;
PairingSink* PairingReceiver = nullptr;
std::string TemporaryDirectory = "/tmp";

void CountSession(SessionCounts& counts, uint32_t startTime, uint32_t endTime) {
  counts.count += 1;
  counts.intervalsum += endTime - startTime;
  if (startTime < counts.firsttime) counts.firsttime = startTime;
  if (endTime > counts.lasttime) counts.lasttime = endTime;
}

bool EventOfLine(std::string_view line, SessionEvent& event) {
  // A message shorter than four characters opens and closes nothing, and
  // neither does one whose head is no text's head: most lines end here,
  // without their timestamp or label being converted.
  if (line.size() < MessageColumn + 4) return false;
  const char* text = line.data();
  if (!session_texts::MayOpenOrClose(FourCharacters(text + MessageColumn))) return false;
  const SessionType st = LabelKind(std::string_view(text + LabelColumn, LabelWidth));
  if (st == SessionType::ignore) return false;
  const std::string_view message(text + MessageColumn, line.size() - MessageColumn);
  const bool starts = IsStartLine(st, message);
  const uint8_t endText = starts ? NoEndText : EndTextOf(st, message);
  if (!starts && endText == NoEndText) return false;
  // A NUL ends the line's text; before the message column it leaves the
  // message empty.
  if (HasNul(text)) return false;
  event.st = st;
  event.type = starts ? EventType::start : EventType::end;
  event.endText = endText;
  event.time = TimeStampToSecs(std::string_view(text + TimestampColumn, TimestampWidth));
  event.sessnum = GetNum(std::string_view(text + LabelColumn, LabelWidth));
  return true;
}

bool ApplyEvent(const SessionEvent& e) {
  if (e.type == EventType::start) return PutEvent(e.time, EventType::start, e.sessnum, e.st);
  return PairEnd(e.st, e.time, e.sessnum, e.endText);
}

bool KeepEvent(const SessionEvent& e) {
  if (Spilling()) return SpillEvent(e.st, e.type, e.time, e.sessnum, e.endText);
  if (ApplyEvent(e)) return true;
  // The store is full: its lists move to the temporary file, and the event
  // that did not fit follows them.
  return StartSpill(TemporaryDirectory) && SpillEvent(e.st, e.type, e.time, e.sessnum, e.endText);
}

uint32_t FirstSessionTime(ChannelId cid) {
  LineBatch batch;
  for (;;) {
    NextLinesWithHeads(cid, kWanted, batch);
    for (size_t i = 0; i < batch.count; ++i) {
      const std::string_view line = batch.lines[i];
      if (!line.empty() && line[0] == EndOfFileMark) return NoTime;
      SessionEvent event;
      if (EventOfLine(line, event) && event.time != NoTime) return event.time;
    }
  }
}

bool HandleLine(std::string_view line) {
  SessionEvent event;
  return !EventOfLine(line, event) || KeepEvent(event);
}

bool HandleLine(std::string_view line, ScannedLog& log) {
  SessionEvent event;
  if (!EventOfLine(line, event)) return true;
  NoteSessionLine(log, event.time);
  return KeepEvent(event);
}

PassOutcome ScanLogs(std::span<const LogToScan> logs, bool keepPairedEvents,
                     const std::string& temporaryDirectory, PairingSink* sink) {
  DiscardSpill();
  ClearGlobalData();
  KeepPairedEvents = keepPairedEvents;
  TemporaryDirectory = temporaryDirectory;
  PairingReceiver = sink;
  PassOutcome outcome;
  outcome.logs.resize(logs.size());
  for (size_t i = 0; i < logs.size(); ++i) {
    const LogToScan& log = logs[i];
    const bool named = log.channel == NoChannel;
    const ChannelId cid = named ? OpenOldFile(log.path, false, false) : log.channel;
    if (cid == NoChannel) {
      outcome.stop = PassStop::logNotOpened;
      outcome.log = i;
      outcome.openError = errno;
      break;
    }
    uint64_t stopLine = 0;
    PassStop stop = PassStop::endOfLogs;
    // Without kept lists the first log, when it is a plain file (named, or
    // standard input redirected from one), may be read by several threads
    // that pair within segments; whenever they could not give exactly this
    // pass's result (also whenever the store could fill up, so that its
    // events would go to the temporary file), they leave the log unread and
    // the lists cleared, the receiver starts over, and the log is read as
    // below.
    bool read = false;
    if (i == 0 && !keepPairedEvents) {
      read = CollectDataInParallel(cid, outcome.logs[0]);
      if (!read && sink != nullptr) sink->Restart();
    }
    // With kept lists, and for every log after the first (which meets a
    // store that is not empty), the lines of a plain log may be tested by
    // several threads while this one keeps their events in log order,
    // exactly as the one-thread pass would.
    EventFeed feed = EventFeed::notForThreads;
    if (!read && (keepPairedEvents || i > 0)) {
      notedLog = &outcome.logs[i];
      feed = FeedEventsInParallel(cid, KeepNotedEvent, stopLine);
      if (feed == EventFeed::stopped) stop = PassStop::temporarySpaceExhausted;
    }
    if (!read && feed == EventFeed::notForThreads) stop = ScanOneLog(cid, stopLine, outcome.logs[i]);
    if (named) CloseFile(cid);
    if (stop == PassStop::compressedLogDamaged) {
      // Damage ends that log only: its complete lines count, and the next
      // log is read. The outcome names the first damaged log.
      outcome.logs[i].damagedBefore = stopLine;
      if (outcome.stop == PassStop::endOfLogs) {
        outcome.stop = stop;
        outcome.log = i;
        outcome.line = stopLine;
      }
    } else if (stop != PassStop::endOfLogs) {
      outcome.stop = stop;
      outcome.log = i;
      outcome.line = stopLine;
      break;
    }
  }
  // The spilled ends are paired only now, when every event is known.
  FinishSpill();
  outcome.temporaryFileUnreadable = SpillFailed();
  // The receiver is the caller's: no later pass hands it anything.
  PairingReceiver = nullptr;
  return outcome;
}

void RemoveNeverEndedSessions() {
  CloseStartIndex();
  for (SessionType st : AllSessionTypes) {
    EventPtr p = EventList[Index(st)].head;
    while (p != NoEvent) {
      EventPtr following = Event(p).next;
      if (TypeOf(Event(p)) == EventType::start && Event(p).duration == NotEnded) {
        DeleteEvent(st, p);
      }
      p = following;
    }
  }
}
