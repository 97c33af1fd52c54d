// EventSpill: the events of a log whose lists outgrow the event store. When
// an event no longer fits, the store's lists move to a temporary file and
// every later event of the pass follows them there. After the pass the
// events are sorted by kind and session number, each number's events are
// replayed through the pairing rules, and what stays listed is sorted back
// into log order for the CSV export. Counters and lists come out as an
// unlimited store would give them, while the spill's heap stays within the
// store's limit; what does not fit in memory waits on disk.
#pragma once

#include <cstdint>
#include <string>

#include "EventLists.h"
#include "SessionKinds.h"
#include "SpillRecord.h"

// Moves the store's lists into a new temporary file in `directory`; from
// then on every event of the pass goes to SpillEvent. False when the file
// cannot be made or its space cannot be reserved: the store is unchanged.
bool StartSpill(const std::string& directory);

// True from StartSpill until DiscardSpill.
bool Spilling();

// Keeps an event of the pass in the spill, to be paired after the pass; an
// end keeps the index of the text that ended it (see SpilledEvent). False
// when the temporary space for it cannot be reserved: it is not kept.
bool SpillEvent(SessionType st, EventType type, uint32_t time, uint32_t sessnum,
                uint8_t endText);

// After the pass: pairs every spilled end with its start and counts it in
// CountData, drops the starts that never ended, and readies the lists for
// reading in log order.
void FinishSpill();

// After FinishSpill: the number of events listed for kind `st`, and the
// next of them in log order (false after the last). The kinds are read in
// the order of SessionType; what is left unread of a kind is passed over.
uint64_t SpilledListLength(SessionType st);
bool NextSpilledEvent(SessionType st, SpilledEvent& event);

// True when a read or write of the temporary file failed after its space
// was reserved (an I/O error): the spilled counters and lists are then
// incomplete.
bool SpillFailed();

// Closes the temporary file and frees everything the spill holds.
void DiscardSpill();

// For tests: bytes of disk the temporary file has reserved so far.
uint64_t SpillReservedBytes();
