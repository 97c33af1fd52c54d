#include "EventSpill.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "SpillFile.h"
#include "SpillReplay.h"
#include "SpillRuns.h"
#include "SpillSort.h"

namespace {

// How the store's limit is shared out, in records of 20 bytes. During the
// pass: the buffer of events and the indices its replay needs (24 bytes an
// event). After it, at once: that buffer (its last stretch), the buffer of
// final records, a chunk for every run merged and one for the run written,
// and the window of one number's open starts with its scratch space. The
// rest pays for the tables of runs and extents.
struct Sizes {
  uint32_t stretch;  // events of the pass buffered before they go to disk
  uint32_t finals;   // final records buffered before they go to disk
  uint32_t chunk;    // records read from a disk run at a time
  uint32_t fanIn;    // runs merged at once
  uint32_t window;   // open starts of one number held in memory
  uint32_t extent;   // records of an extent of the file
};

uint32_t Clamp(uint64_t value, uint32_t low, uint32_t high) {
  return static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(value, low), high));
}

Sizes SizesFor(size_t limit) {
  const uint64_t records = limit / sizeof(SpilledEvent);
  Sizes s;
  s.stretch = Clamp(records * 40 / 100, 8, UINT32_MAX / 2);
  s.finals = Clamp(records / 5, 4, UINT32_MAX / 2);
  s.chunk = Clamp(records / 64, 2, 32 * 1024 / sizeof(SpilledEvent));
  s.fanIn = Clamp(records / 4 / s.chunk, 2, 1024);
  s.window = Clamp(records / 50, 4, UINT32_MAX / 4);
  s.extent = Clamp(records / 64, 4, 8192);
  return s;
}

enum class Stage { off, reading, finished };
Stage stage = Stage::off;
Sizes sizes;

// During the pass: events in log order, the next sequence number, and what
// has gone to disk.
SpillArray<SpilledEvent> stretch;
SpillArray<uint32_t> replayStack;
uint32_t buffered = 0;
uint64_t nextSeq = 0;
uint64_t flushes = 0;
uint64_t recordsOnDisk = 0;  // written during the pass
uint64_t recordsCovered = 0;  // the reserve holds all that derives from these
bool lastStretchReplayed = false;
ReplayedBuffer lastStretch;

// Runs of records still open to later events, in log order of the stretches
// they come from; runs of final records in any order.
std::vector<SpillRun> openRuns;
std::vector<SpillRun> finalRuns;
SpillRun lastOpen;    // in memory: what the last stretch left open
SpillRun lastFinals;  // in memory: the last stretch's final records
SpillRun finalsInMemory;

uint64_t listLength[SessionTypeCount];

SpillArray<SpilledEvent> finalsBuffer;
uint32_t finalsUsed = 0;
SpillArray<SpilledEvent> chunks;  // fanIn + 1 chunks
SpillArray<SpilledEvent> window;  // 2 x window
RunMerge listMerge;

void CountListed(const SpilledEvent* records, size_t count) {
  for (size_t i = 0; i < count; ++i) ++listLength[Index(KindOf(records[i]))];
}

// Disk space for everything that can come of `covered` records of the pass.
// Every record read back gives rise to at most one record written, so the
// records on disk never outnumber them. Each run starts at the start of an
// extent of its own, so it leaves at most one extent partly filled, and each
// run being read at most one more partly read. The runs: two per stretch
// written, those of the final records after the pass (one per finals
// buffer), one number's open starts and the run a merge writes; the readers:
// one per run merged, and one for the open starts.
bool Cover(uint64_t covered, uint64_t stretchesWritten) {
  const uint64_t runs = 2 * (stretchesWritten + 1) + (covered + sizes.finals - 1) / sizes.finals + 2;
  const uint64_t readers = sizes.fanIn + 1;
  const uint64_t extents = (covered + sizes.extent - 1) / sizes.extent + runs + readers;
  if (!ReserveSpillExtents(extents)) return false;
  recordsCovered = covered;
  return true;
}

void WriteConverted(const EventRecord& record, SessionType st, uint64_t place, void* out) {
  const SpilledEvent e =
      MakeSpilledEvent(st, place, TypeOf(record), record.time, record.sessnum, record.duration);
  memcpy(out, &e, sizeof e);
}

// Sorts the buffered stretch by number and replays it; the records it keeps
// open and its final records go to disk. False when writing fails: the
// stretch then stays in memory, replayed, as the last one.
bool WriteStretch() {
  SortInNumberOrder(stretch.data(), stretch.data() + buffered);
  lastStretch = ReplayBuffer(stretch.data(), buffered, replayStack.data());
  lastStretchReplayed = true;
  SpillRun open, finals;
  if (!WriteRun(stretch.data(), lastStretch.kept, open) ||
      !WriteRun(stretch.data() + lastStretch.kept, lastStretch.finals, finals)) {
    FreeCharged(open.segments);
    FreeCharged(finals.segments);
    return false;
  }
  CountListed(stretch.data() + lastStretch.kept, lastStretch.finals);
  PushCharged(openRuns, std::move(open));
  PushCharged(finalRuns, std::move(finals));
  recordsOnDisk += lastStretch.kept + lastStretch.finals;
  ++flushes;
  buffered = 0;
  lastStretchReplayed = false;
  return true;
}

class FinalsToRuns final : public FinalSink {
 public:
  void Final(const SpilledEvent& record) override {
    ++listLength[Index(KindOf(record))];
    finalsBuffer[finalsUsed++] = record;
    if (finalsUsed == finalsBuffer.size()) Flush(false);
  }
  // Sorts what is buffered into log order: onto disk, or at the end into the
  // run that stays in memory.
  void Flush(bool last) {
    SortInListOrder(finalsBuffer.data(), finalsBuffer.data() + finalsUsed);
    if (last) {
      finalsInMemory = SpillRun{};
      finalsInMemory.memory = finalsBuffer.data();
      finalsInMemory.count = finalsUsed;
      return;
    }
    SpillRun run;
    WriteRun(finalsBuffer.data(), finalsUsed, run);
    PushCharged(finalRuns, std::move(run));
    finalsUsed = 0;
  }
};

std::vector<SpillRun*> Pointers(std::vector<SpillRun>& runs, size_t from, size_t to) {
  std::vector<SpillRun*> pointers;
  for (size_t i = from; i < to; ++i) pointers.push_back(&runs[i]);
  return pointers;
}

// Replays the runs of records left open, merged by number: in passes over
// groups of consecutive runs while they are too many to merge at once, then
// over all of them and the last stretch (in memory, so it needs no chunk),
// which settles every number.
void ReplayOpenRuns(FinalsToRuns& finals) {
  NumberReplay replay;
  RunWriter writer;
  SpilledEvent* writerChunk = chunks.data() + size_t{sizes.fanIn} * sizes.chunk;
  while (openRuns.size() > sizes.fanIn) {
    std::vector<SpillRun> merged;
    for (size_t from = 0; from < openRuns.size(); from += sizes.fanIn) {
      const size_t to = std::min(openRuns.size(), from + sizes.fanIn);
      SpillRun out;
      RunMerge merge;
      merge.Open(Pointers(openRuns, from, to), SpillOrder::number, chunks.data(), sizes.chunk);
      writer.Open(&out, writerChunk, sizes.chunk);
      replay.Open(window.data(), sizes.window, &writer, &finals);
      for (const SpilledEvent* e = merge.Peek(); e != nullptr; e = merge.Peek()) {
        replay.Add(*e);
        merge.Pop();
      }
      replay.Finish();
      writer.Flush();
      merge.Close();
      PushCharged(merged, std::move(out));
    }
    for (SpillRun& run : openRuns) FreeCharged(run.segments);
    FreeCharged(openRuns);
    openRuns = std::move(merged);
  }
  std::vector<SpillRun*> all = Pointers(openRuns, 0, openRuns.size());
  all.push_back(&lastOpen);
  RunMerge merge;
  merge.Open(all, SpillOrder::number, chunks.data(), sizes.chunk);
  replay.Open(window.data(), sizes.window, nullptr, &finals);
  for (const SpilledEvent* e = merge.Peek(); e != nullptr; e = merge.Peek()) {
    replay.Add(*e);
    merge.Pop();
  }
  replay.Finish();
  merge.Close();
  for (SpillRun& run : openRuns) FreeCharged(run.segments);
  FreeCharged(openRuns);
}

// Merges runs of final records until they are few enough to be merged at
// once while the CSV files are written (runs in memory need no chunk).
void MergeFinalRuns() {
  RunWriter writer;
  SpilledEvent* writerChunk = chunks.data() + size_t{sizes.fanIn} * sizes.chunk;
  while (finalRuns.size() > sizes.fanIn) {
    const size_t take = std::min(finalRuns.size(), size_t{sizes.fanIn});
    SpillRun out;
    RunMerge merge;
    merge.Open(Pointers(finalRuns, 0, take), SpillOrder::list, chunks.data(), sizes.chunk);
    writer.Open(&out, writerChunk, sizes.chunk);
    for (const SpilledEvent* e = merge.Peek(); e != nullptr; e = merge.Peek()) {
      writer.Add(*e);
      merge.Pop();
    }
    writer.Flush();
    merge.Close();
    for (size_t i = 0; i < take; ++i) FreeCharged(finalRuns[i].segments);
    finalRuns.erase(finalRuns.begin(), finalRuns.begin() + static_cast<std::ptrdiff_t>(take));
    PushCharged(finalRuns, std::move(out));
  }
}

}  // namespace

bool Spilling() { return stage != Stage::off; }

bool StartSpill(const std::string& directory) {
  DiscardSpill();
  sizes = SizesFor(EventStoreLimitInForce());
  uint64_t listed = 0;
  for (SessionType st : AllSessionTypes) {
    for (EventPtr p = EventList[Index(st)].head; p != NoEvent; p = Event(p).next) ++listed;
  }
  if (!OpenSpillFile(directory, sizes.extent)) return false;
  if (!Cover(listed, 0)) {
    CloseSpillFile();
    return false;
  }
  stage = Stage::reading;
  ClearSpillRunsFailure();
  const HandedOverStore store = HandOverEventStore(sizeof(SpilledEvent), WriteConverted);
  nextSeq = listed;
  {
    // The lists so far: their ends and their paired starts are final; only
    // the starts that have not ended may still be found by later ends.
    SpillArray<SpilledEvent> state;
    state.Adopt(static_cast<SpilledEvent*>(store.memory), store.count, store.bytes);
    SpilledEvent* const first = state.data();
    SpilledEvent* const last = first + store.count;
    SpilledEvent* const settled = std::partition(first, last, IsOpenStart);
    SortInNumberOrder(first, settled);
    SortInListOrder(settled, last);
    SpillRun open, finals;
    WriteRun(first, static_cast<size_t>(settled - first), open);
    WriteRun(settled, static_cast<size_t>(last - settled), finals);
    CountListed(settled, static_cast<size_t>(last - settled));
    PushCharged(openRuns, std::move(open));
    PushCharged(finalRuns, std::move(finals));
    recordsOnDisk = store.count;
  }
  // A failed allocation leaves no stretch: no more events can be kept.
  if (!stretch.Allocate(sizes.stretch) || !replayStack.Allocate(sizes.stretch)) {
    stretch.Free();
    replayStack.Free();
  }
  return !SpillRunsFailed();
}

bool SpillEvent(SessionType st, EventType type, uint32_t time, uint32_t sessnum,
                uint8_t endText) {
  if (stretch.data() == nullptr || lastStretchReplayed) return false;
  if (buffered == sizes.stretch) {
    // The stretch goes to disk now: the reserve must then also cover the
    // two runs it makes.
    if (!Cover(recordsCovered, flushes + 1) || !WriteStretch()) return false;
  }
  const uint64_t covered = recordsOnDisk + buffered + 1;
  if (covered > recordsCovered && !Cover(covered + sizes.extent, flushes) &&
      !Cover(covered, flushes)) {
    return false;
  }
  const uint32_t duration = type == EventType::end ? endText : NotEnded;
  stretch[buffered++] = MakeSpilledEvent(st, nextSeq++, type, time, sessnum, duration);
  return true;
}

void FinishSpill() {
  if (stage != Stage::reading) return;
  stage = Stage::finished;
  if (!lastStretchReplayed) {
    SortInNumberOrder(stretch.data(), stretch.data() + buffered);
    lastStretch = ReplayBuffer(stretch.data(), buffered, replayStack.data());
  }
  replayStack.Free();
  lastOpen = SpillRun{};
  lastOpen.memory = stretch.data();
  lastOpen.count = lastStretch.kept;
  lastFinals = SpillRun{};
  lastFinals.memory = stretch.data() + lastStretch.kept;
  lastFinals.count = lastStretch.finals;
  CountListed(lastFinals.memory, lastFinals.count);

  finalsBuffer.Allocate(sizes.finals);
  chunks.Allocate(size_t{sizes.fanIn + 1} * sizes.chunk);
  window.Allocate(size_t{2} * sizes.window);
  if (finalsBuffer.data() == nullptr || chunks.data() == nullptr || window.data() == nullptr) {
    NoteSpillRunsFailure();
    return;
  }
  FinalsToRuns finals;
  ReplayOpenRuns(finals);
  finals.Flush(true);
  window.Free();

  MergeFinalRuns();
  std::vector<SpillRun*> all = Pointers(finalRuns, 0, finalRuns.size());
  all.push_back(&lastFinals);
  all.push_back(&finalsInMemory);
  listMerge.Open(all, SpillOrder::list, chunks.data(), sizes.chunk);
}

uint64_t SpilledListLength(SessionType st) { return listLength[Index(st)]; }

bool NextSpilledEvent(SessionType st, SpilledEvent& event) {
  for (const SpilledEvent* e = listMerge.Peek(); e != nullptr; e = listMerge.Peek()) {
    if (KindOf(*e) > st) return false;
    const bool wanted = KindOf(*e) == st;
    if (wanted) event = *e;
    listMerge.Pop();
    if (wanted) return true;
  }
  return false;
}

bool SpillFailed() { return SpillRunsFailed(); }

void DiscardSpill() {
  listMerge.Close();
  stretch.Free();
  replayStack.Free();
  finalsBuffer.Free();
  chunks.Free();
  window.Free();
  for (SpillRun& run : openRuns) FreeCharged(run.segments);
  for (SpillRun& run : finalRuns) FreeCharged(run.segments);
  FreeCharged(openRuns);
  FreeCharged(finalRuns);
  lastOpen = lastFinals = finalsInMemory = SpillRun{};
  CloseSpillFile();
  ClearSpillRunsFailure();
  for (uint64_t& length : listLength) length = 0;
  buffered = 0;
  nextSeq = 0;
  flushes = 0;
  recordsOnDisk = 0;
  recordsCovered = 0;
  finalsUsed = 0;
  lastStretchReplayed = false;
  lastStretch = ReplayedBuffer{};
  stage = Stage::off;
}

uint64_t SpillReservedBytes() {
  return ReservedSpillExtents() * SpillExtentRecords() * sizeof(SpilledEvent);
}
