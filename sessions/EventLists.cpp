#include "EventLists.h"

#include <chrono>
#include <cstdlib>
#include <new>

EventListHead EventList[SessionTypeCount];
SessionCounts CountData[SessionTypeCount];

namespace {

static_assert(sizeof(EventRecord) == 24, "an event costs 24 bytes in the store");

size_t storeLimit = EventStoreLimit;

// The records: one array, allocated once for as many records as the limit
// could ever allow. Pages that are never used are never touched, so only the
// records in use take memory. Slot 0 stands for NoEvent.
EventRecord* records = nullptr;
uint32_t capacity = 0;
uint32_t allocated = 0;  // slots of the array, capacity or more under a lowered limit
uint32_t highWater = 1;        // slots [1, highWater) have been handed out
EventPtr freeRecords = NoEvent;  // released records, linked through `next`

// Per kind, an open-addressing table of the newest start of every session
// number that has not ended; older such starts of the number hang behind it on
// olderStart. A start that ends leaves the table, so that only the sessions
// in progress take room in it.
// An entry holds the record's place in its low bits and a tag of its
// number's hash in the high bits, so that a search rarely has to look at a
// record that is not the one it wants. 0 is an empty entry.
constexpr unsigned kPlaceBits = 20;
constexpr uint32_t kPlaceMask = (uint32_t{1} << kPlaceBits) - 1;
static_assert(EventStoreLimit / sizeof(EventRecord) < kPlaceMask, "every place fits an entry");

using IndexEntry = uint32_t;
constexpr IndexEntry kEmpty = 0;

constexpr IndexEntry EntryFor(EventPtr p, uint32_t hash) { return (hash & ~kPlaceMask) | p; }
constexpr EventPtr PlaceOf(IndexEntry entry) { return entry & kPlaceMask; }

struct StartIndex {
  IndexEntry* slots = nullptr;
  uint32_t size = 0;  // a power of two, or 0 before the first start
  uint32_t used = 0;
};
StartIndex startIndex[SessionTypeCount];
bool indexOpen = true;

// Where MatchingStart last found a start: the removal of that start, which
// usually follows, needs no second search. Any change to a table forgets it.
struct FoundSlot {
  bool valid = false;
  SessionType st = SessionType::ignore;
  uint32_t sessnum = 0;
  uint32_t slot = 0;
};
FoundSlot lastFound;

// Session numbers come from the log; a seed keeps a crafted log from
// piling its numbers into one run of the table. Tests fix it, so that a
// collision seen once can be made again.
uint32_t hashSeed = static_cast<uint32_t>(
    static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) *
    2654435761u);

uint32_t Hash(uint32_t key) {
  key ^= hashSeed;
  key ^= key >> 16;
  key *= 0x85ebca6bu;
  key ^= key >> 13;
  key *= 0xc2b2ae35u;
  key ^= key >> 16;
  return key;
}

size_t IndexBytes() {
  size_t bytes = 0;
  for (const StartIndex& ix : startIndex) bytes += size_t{ix.size} * sizeof(IndexEntry);
  return bytes;
}

uint32_t SlotsFor(size_t limit) {
  const size_t slots = limit / sizeof(EventRecord) + 1;
  return static_cast<uint32_t>(slots < kPlaceMask ? slots : kPlaceMask);
}

void EnsureStore() {
  if (records != nullptr) return;
  capacity = SlotsFor(storeLimit);
  records = static_cast<EventRecord*>(calloc(capacity, sizeof(EventRecord)));
  capacity = records == nullptr ? 0 : capacity;
  allocated = capacity;
}

void FreeIndex() {
  lastFound.valid = false;
  for (StartIndex& ix : startIndex) {
    delete[] ix.slots;
    ix = StartIndex{};
  }
}

// The slot that holds `sessnum`, or the empty slot where it would go.
uint32_t FindSlot(const StartIndex& ix, uint32_t sessnum) {
  const uint32_t mask = ix.size - 1;
  const uint32_t hash = Hash(sessnum);
  const uint32_t tag = hash & ~kPlaceMask;
  uint32_t i = hash & mask;
  for (IndexEntry entry = ix.slots[i]; entry != kEmpty; entry = ix.slots[i]) {
    if ((entry & ~kPlaceMask) == tag && records[PlaceOf(entry)].sessnum == sessnum) break;
    i = (i + 1) & mask;
  }
  return i;
}

bool Grow(StartIndex& ix, uint32_t size) {
  lastFound.valid = false;
  auto* slots = new (std::nothrow) IndexEntry[size]();
  if (slots == nullptr) return false;
  StartIndex grown{slots, size, ix.used};
  for (uint32_t i = 0; i < ix.size; ++i) {
    if (ix.slots[i] != kEmpty) {
      grown.slots[FindSlot(grown, records[PlaceOf(ix.slots[i])].sessnum)] = ix.slots[i];
    }
  }
  delete[] ix.slots;
  ix = grown;
  return true;
}

// Empties slot i and moves up the entries behind it that would no longer be
// found across the gap.
void RemoveSlot(StartIndex& ix, uint32_t i) {
  lastFound.valid = false;
  const uint32_t mask = ix.size - 1;
  for (uint32_t j = (i + 1) & mask; ix.slots[j] != kEmpty; j = (j + 1) & mask) {
    uint32_t home = Hash(records[PlaceOf(ix.slots[j])].sessnum) & mask;
    bool staysPut = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (!staysPut) {
      ix.slots[i] = ix.slots[j];
      i = j;
    }
  }
  ix.slots[i] = kEmpty;
  --ix.used;
}

// Makes room in the index for one more session number, within the limit.
// A table that cannot double any more is filled further instead.
bool RoomForNumber(StartIndex& ix, size_t charge) {
  if (size_t{ix.used + 1} * 2 <= ix.size) return true;
  uint32_t size = ix.size == 0 ? 16 : ix.size * 2;
  if (charge + size_t{size} * sizeof(IndexEntry) <= storeLimit && Grow(ix, size)) return true;
  return ix.size != 0 && uint64_t{ix.used + 1} * 10 <= uint64_t{ix.size} * 9;
}

// Puts start p at slot i, found for its number, ahead of any older start.
void IndexStartAt(StartIndex& ix, uint32_t i, EventPtr p) {
  lastFound.valid = false;
  if (ix.slots[i] == kEmpty) ++ix.used;
  records[p].olderStart = PlaceOf(ix.slots[i]);
  ix.slots[i] = EntryFor(p, Hash(records[p].sessnum));
}

void UnindexStart(SessionType st, EventPtr p) {
  StartIndex& ix = startIndex[Index(st)];
  const bool found = lastFound.valid && lastFound.st == st && lastFound.sessnum == records[p].sessnum;
  uint32_t i = found ? lastFound.slot : FindSlot(ix, records[p].sessnum);
  EventPtr newest = PlaceOf(ix.slots[i]);
  if (newest == p) {
    if (records[p].olderStart != NoEvent) {
      ix.slots[i] = EntryFor(records[p].olderStart, ix.slots[i]);
    } else {
      RemoveSlot(ix, i);
    }
    return;
  }
  // Ends take the newest start, and the removal after the pass closes the
  // index first, so no start leaves from inside a chain; this walk is for
  // completeness.
  EventPtr r = newest;
  while (r != NoEvent && records[r].olderStart != p) r = records[r].olderStart;
  if (r != NoEvent) records[r].olderStart = records[p].olderStart;
}

}  // namespace

EventRecord& Event(EventPtr p) { return records[p]; }

void ClearGlobalData() {
  for (size_t st = 0; st < SessionTypeCount; ++st) {
    EventList[st] = EventListHead{NoEvent, NoEvent};
    CountData[st] = SessionCounts{0xFFFFFFFFu, 0, 0, 0};
  }
  highWater = 1;
  freeRecords = NoEvent;
  FreeIndex();
  indexOpen = true;
}

size_t EventStoreBytes() { return size_t{highWater} * sizeof(EventRecord) + IndexBytes(); }

size_t EventStoreLimitInForce() { return storeLimit; }
HandedOverStore HandOverEventStore(size_t size, ConvertRecord convert) {
  FreeIndex();
  // Each listed record notes its place in `previous` and its kind in
  // `olderStart` (no longer needed without the index); a released record is
  // marked by a place no listed record can have.
  constexpr EventPtr kReleased = 0xFFFFFFFFu;
  uint32_t place = 0;
  for (size_t st = 0; st < SessionTypeCount; ++st) {
    for (EventPtr p = EventList[st].head; p != NoEvent; p = records[p].next) {
      records[p].previous = place++;
      records[p].olderStart = static_cast<uint32_t>(st);
    }
  }
  for (EventPtr p = freeRecords; p != NoEvent; p = records[p].next) records[p].previous = kReleased;
  char* out = reinterpret_cast<char*>(records);
  size_t count = 0;
  for (EventPtr p = 1; p < highWater; ++p) {
    const EventRecord record = records[p];
    if (record.previous == kReleased) continue;
    convert(record, static_cast<SessionType>(record.olderStart), record.previous, out + count * size);
    ++count;
  }
  // The packed array is smaller than the records were: the rest of the
  // memory goes back (a smaller block is cut in place, never copied).
  HandedOverStore store{records, size_t{highWater} * sizeof(EventRecord), count};
  if (void* packed = realloc(records, count == 0 ? size : count * size); packed != nullptr) {
    store.memory = packed;
    store.bytes = count == 0 ? size : count * size;
  }
  records = nullptr;
  allocated = 0;
  capacity = 0;
  highWater = 1;
  freeRecords = NoEvent;
  for (EventListHead& list : EventList) list = EventListHead{NoEvent, NoEvent};
  return store;
}

bool PutEvent(uint32_t time, EventType type, uint32_t sessnum, SessionType sesstype) {
  EnsureStore();
  size_t charge = EventStoreBytes();
  if (freeRecords == NoEvent) {
    charge += sizeof(EventRecord);
    if (highWater >= capacity || charge > storeLimit) return false;
  }
  const bool indexed = type == EventType::start && indexOpen;
  StartIndex& ix = startIndex[Index(sesstype)];
  uint32_t slot = 0;
  if (indexed) {
    bool known = false;
    if (ix.size != 0) {
      slot = FindSlot(ix, sessnum);
      known = ix.slots[slot] != kEmpty;
    }
    if (!known) {
      const uint32_t size = ix.size;
      if (!RoomForNumber(ix, charge)) return false;
      if (ix.size != size) slot = FindSlot(ix, sessnum);
    }
  }

  EventPtr p = freeRecords;
  if (p != NoEvent) {
    freeRecords = records[p].next;
  } else {
    p = highWater++;
  }
  EventRecord& record = records[p];
  EventListHead& list = EventList[Index(sesstype)];
  record.time = time;
  record.type = static_cast<uint32_t>(type);
  record.sessnum = sessnum;
  record.duration = NotEnded;
  record.olderStart = NoEvent;
  record.previous = list.tail;
  record.next = NoEvent;
  if (list.tail != NoEvent) {
    records[list.tail].next = p;
  } else {
    list.head = p;
  }
  list.tail = p;
  if (indexed) IndexStartAt(ix, slot, p);
  return true;
}

EventPtr MatchingStart(SessionType sesstype, uint32_t sessnum) {
  if (indexOpen) {
    const StartIndex& ix = startIndex[Index(sesstype)];
    if (ix.size == 0) return NoEvent;
    const uint32_t slot = FindSlot(ix, sessnum);
    lastFound = FoundSlot{true, sesstype, sessnum, slot};
    return PlaceOf(ix.slots[slot]);
  }
  for (EventPtr p = EventList[Index(sesstype)].tail; p != NoEvent; p = records[p].previous) {
    const EventRecord& r = records[p];
    if (r.sessnum == sessnum && TypeOf(r) == EventType::start && r.duration == NotEnded) return p;
  }
  return NoEvent;
}

void EndStart(SessionType st, EventPtr p, uint32_t duration) {
  if (indexOpen) UnindexStart(st, p);
  records[p].olderStart = NoEvent;
  records[p].duration = duration;
}

void DeleteEvent(SessionType st, EventPtr& p) {
  EventRecord& record = records[p];
  EventListHead& list = EventList[Index(st)];
  if (record.previous != NoEvent) {
    records[record.previous].next = record.next;
  } else {
    list.head = record.next;
  }
  if (record.next != NoEvent) {
    records[record.next].previous = record.previous;
  } else {
    list.tail = record.previous;
  }
  // A start that has ended is in no chain any more.
  if (TypeOf(record) == EventType::start && record.duration == NotEnded && indexOpen) {
    UnindexStart(st, p);
  }
  record.next = freeRecords;
  freeRecords = p;
  p = NoEvent;
}

void CloseStartIndex() {
  FreeIndex();
  indexOpen = false;
}

void ResetEventListsForTesting() {
  ClearGlobalData();
  for (SessionCounts& counts : CountData) counts = SessionCounts{0, 0, 0, 0};
}

void SetEventStoreLimitForTesting(size_t bytes) {
  storeLimit = bytes;
  // An array large enough stays: a caller that switches between limits (the
  // fuzz target does, for every input) allocates it once.
  if (records != nullptr && SlotsFor(bytes) <= allocated) {
    capacity = SlotsFor(bytes);
  } else {
    free(records);
    records = nullptr;
    capacity = allocated = 0;
  }
  ClearGlobalData();
}

void ReserveEventStoreForTesting() { EnsureStore(); }

void SetHashSeedForTesting(uint32_t seed) {
  hashSeed = seed;
  ClearGlobalData();
}

uint32_t SessionNumberHashForTesting(uint32_t sessnum) { return Hash(sessnum); }
