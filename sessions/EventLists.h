// EventLists: per session kind, the starts and ends seen in the log, in log
// order, and the counters from which the report is made.
// Records live in one store of compact records linked by 32-bit indices; an
// index per kind finds the newest start of a session number that has not
// ended at once, and holds no other start. The
// store and its index are charged against one memory limit: PutEvent says
// when an event no longer fits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "SessionKinds.h"

enum class EventType : uint8_t { start, end };

// A record's place in the store; NoEvent is none.
using EventPtr = uint32_t;
inline constexpr EventPtr NoEvent = 0;

// The duration of a start whose session has not ended (yet).
inline constexpr uint32_t NotEnded = 0xFFFFFFFFu;

struct EventRecord {
  EventPtr previous;  // the record before this one in its list, or NoEvent
  EventPtr next;      // the record after this one in its list, or NoEvent
  uint32_t time;      // of the log line, in seconds since 1970
  uint32_t duration;  // of a start: NotEnded until its end is seen
  uint32_t sessnum;
  uint32_t type : 1;  // an EventType
  // Of a start: the next older start of the same number in the list, or
  // NoEvent; the chain behind the index.
  uint32_t olderStart : 31;
};

struct EventListHead {
  EventPtr head;
  EventPtr tail;
};

struct SessionCounts {
  uint32_t firsttime;    // earliest start of an ended session
  uint32_t lasttime;     // latest end of an ended session
  uint64_t count;        // sessions ended
  uint64_t intervalsum;  // their durations added, in seconds
};

extern EventListHead EventList[SessionTypeCount];
extern SessionCounts CountData[SessionTypeCount];

// The limit on what the event store holds: records and the index.
inline constexpr size_t EventStoreLimit = 12000000;

// The record behind a pointer that is not NoEvent.
EventRecord& Event(EventPtr p);
inline EventType TypeOf(const EventRecord& record) {
  return static_cast<EventType>(record.type);
}

// Empties every list and sets every kind's counters to their starting values
// (firsttime all bits set, the rest 0).
void ClearGlobalData();

// Appends an event at the tail of the list of `sesstype`, with duration
// NotEnded. False, with nothing changed, when it does not fit in the limit.
// Records never move: pointers stay valid until their record is deleted.
bool PutEvent(uint32_t time, EventType type, uint32_t sessnum, SessionType sesstype);

// The most recently appended start of `sessnum` in the list of `sesstype`
// whose duration is still NotEnded, or NoEvent. A start that has ended is
// never found again.
EventPtr MatchingStart(SessionType sesstype, uint32_t sessnum);

// Gives start `p`, which has not ended, its duration: it stays in the list
// of `st` but leaves the index, so that no later end finds it.
void EndStart(SessionType st, EventPtr p, uint32_t duration);

// Removes `p` from the list of `st` and sets it to NoEvent.
void DeleteEvent(SessionType st, EventPtr& p);

// Drops the index: from now on MatchingStart walks the list. Removing many
// starts of one number is then cheap.
void CloseStartIndex();

// Bytes the store holds now, records and index together.
size_t EventStoreBytes();

// For the spill, when the store is full: each listed record is passed to
// `convert` with its kind and its place in the lists (0, 1, ... over the
// lists of the kinds in turn, each from head to tail), in the order in which
// the records lie in the store. `convert` writes its own form of the record,
// of `size` bytes (at most sizeof(EventRecord)), at the next place of a
// packed array that grows over the store's memory from its start and never
// overtakes a record not yet passed. Afterwards the lists are empty and the
// index is gone, the counters are untouched, and the memory, cut down to the
// array where it can be, belongs to the caller (free releases it).
struct HandedOverStore {
  void* memory;
  size_t bytes;  // of the memory the caller holds
  size_t count;  // of records in the array
};
using ConvertRecord = void (*)(const EventRecord& record, SessionType st, uint64_t place,
                               void* out);
HandedOverStore HandOverEventStore(size_t size, ConvertRecord convert);

// The limit in force: EventStoreLimit, or the one a test set.
size_t EventStoreLimitInForce();

// For tests: the lists and counters as before the first ClearGlobalData
// (all counters 0), and a lower memory limit for the store.
void ResetEventListsForTesting();
void SetEventStoreLimitForTesting(size_t bytes);
// For tests: the store's array made now, for the limit in force, where it is
// otherwise made at the first event. A caller that must hold as many
// allocations after a run as before it (the spill takes the array over and
// frees it) has it made again at the end of the run.
void ReserveEventStoreForTesting();

// For tests: a fixed seed of the index's hash (the lists are cleared), and
// the hash itself, so that a test can pick numbers that collide.
void SetHashSeedForTesting(uint32_t seed);
uint32_t SessionNumberHashForTesting(uint32_t sessnum);
