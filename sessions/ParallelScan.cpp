#include "ParallelScan.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "EventLists.h"
#include "LogLine.h"
#include "Scan.h"
#include "SegmentQueue.h"
#include "SegmentReader.h"
#include "SessionKinds.h"

namespace {

// Large enough that taking a segment costs nothing beside reading it, small
// enough that a thread's pairing table stays small and the threads finish
// close together.
constexpr uint64_t kSegmentBytes = uint64_t{2} << 20;
// At most this many threads, so that a run leaves the rest of a large
// machine to the mail server.
constexpr unsigned kMostThreads = 8;

uint64_t segmentBytesForTesting = 0;
unsigned threadsForTesting = 0;
unsigned usableCpusLimit = 0;

constexpr LineHeads kWanted{MessageColumn, session_texts::AllHeads, std::size(session_texts::AllHeads)};

// An event that a segment could not settle by itself, with its line's
// number in the segment.
struct OpenEvent {
  uint32_t line;
  SessionEvent event;
};

// What the calling thread needs of one segment.
struct SegmentResult {
  std::vector<SessionEvent> unsettled;  // in file order
  std::vector<PairedSession> paired;    // for the pass's receiver, when it has one
  ScannedLog times;                     // of its session lines with a real time
  SessionCounts counts[SessionTypeCount];
  size_t peakOpen = 0;  // the most starts of the segment open at once
  size_t peakOpenOfKind[SessionTypeCount] = {};
  bool endsLog = false;   // a line beginning with EndOfFileMark, or the file's end, came in it
  uint64_t endOfFileLine = 0;  // the number of the line beginning with EndOfFileMark that ended the log
  bool tooLarge = false;  // its open starts alone could pass the store's limit
  uint64_t endOffset = 0;  // where the next segment's lines begin

  SegmentResult() {
    for (SessionCounts& c : counts) c = SessionCounts{0xFFFFFFFFu, 0, 0, 0};
  }
};

// The pairing inside one segment: its starts in file order, and per kind and
// number the newest of them still open, in an open-addressing table (older
// open starts of the number hang behind it). Kept by a thread from segment
// to segment so that its memory is reused.
struct SegmentPairing {
  struct Start {
    uint32_t line;
    uint32_t time;
    uint32_t sessnum;
    int32_t older;  // the next older open start of the number, or -1
    SessionType st;
    bool open;
  };
  std::vector<Start> starts;
  std::vector<OpenEvent> ends;  // ends that found no start in the segment
  std::vector<uint64_t> keys;   // kind << 32 | number; 0 is a free place
  std::vector<int32_t> newest;  // the newest open start of the key, or -1
  size_t used = 0;
  size_t open = 0;
  size_t openOfKind[SessionTypeCount] = {};
  // Copies of what every start and end line needs from the process's
  // globals, taken once per thread: a global that shares a cache line with
  // the store's counters, which the calling thread writes for every event,
  // would cost each line a miss.
  uint64_t hashSeed = 0;
  bool keepsPaired = false;  // the pass has a receiver for paired sessions
};

// Session numbers come from the log: a seed keeps a crafted log from piling
// them into one run of the table.
const uint64_t kHashSeed =
    static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15ull;

uint64_t KeyOf(SessionType st, uint32_t sessnum) { return uint64_t{Index(st)} << 32 | sessnum; }

size_t HashOf(uint64_t key, uint64_t seed) {
  key ^= seed;
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdull;
  key ^= key >> 33;
  return static_cast<size_t>(key);
}

void ClearPairing(SegmentPairing& p) {
  p.starts.clear();
  p.ends.clear();
  if (p.keys.empty()) {
    p.keys.assign(1024, 0);
    p.newest.assign(1024, -1);
  } else {
    std::fill(p.keys.begin(), p.keys.end(), 0);
  }
  p.used = 0;
  p.open = 0;
  for (size_t& n : p.openOfKind) n = 0;
  p.hashSeed = kHashSeed;
  p.keepsPaired = PairingReceiver != nullptr;
}

// The place of `key` in the table, or the free place where it would go.
size_t PlaceOf(const SegmentPairing& p, uint64_t key) {
  const size_t mask = p.keys.size() - 1;
  size_t i = HashOf(key, p.hashSeed) & mask;
  while (p.keys[i] != 0 && p.keys[i] != key) i = (i + 1) & mask;
  return i;
}

void GrowTable(SegmentPairing& p) {
  std::vector<uint64_t> keys(p.keys.size() * 2, 0);
  std::vector<int32_t> newest(p.keys.size() * 2, -1);
  keys.swap(p.keys);
  newest.swap(p.newest);
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == 0) continue;
    const size_t j = PlaceOf(p, keys[i]);
    p.keys[j] = keys[i];
    p.newest[j] = newest[i];
  }
}

void OpenStart(SegmentPairing& p, SegmentResult& r, const SessionEvent& e, uint32_t line) {
  if ((p.used + 1) * 2 > p.keys.size()) GrowTable(p);
  const uint64_t key = KeyOf(e.st, e.sessnum);
  const size_t i = PlaceOf(p, key);
  if (p.keys[i] == 0) {
    p.keys[i] = key;
    p.newest[i] = -1;
    ++p.used;
  }
  p.starts.push_back(SegmentPairing::Start{line, e.time, e.sessnum, p.newest[i], e.st, true});
  p.newest[i] = static_cast<int32_t>(p.starts.size() - 1);
  r.peakOpen = std::max(r.peakOpen, ++p.open);
  size_t& ofKind = p.openOfKind[Index(e.st)];
  r.peakOpenOfKind[Index(e.st)] = std::max(r.peakOpenOfKind[Index(e.st)], ++ofKind);
}

// An end pairs with the newest open start of its number in the segment, as
// in the one-thread pass; without one it is left for the store.
void CloseEnd(SegmentPairing& p, SegmentResult& r, const SessionEvent& e, uint32_t line) {
  const size_t i = PlaceOf(p, KeyOf(e.st, e.sessnum));
  if (p.keys[i] == 0 || p.newest[i] < 0) {
    p.ends.push_back(OpenEvent{line, e});
    return;
  }
  SegmentPairing::Start& start = p.starts[static_cast<size_t>(p.newest[i])];
  p.newest[i] = start.older;
  start.open = false;
  --p.open;
  --p.openOfKind[Index(e.st)];
  // A session that cannot be measured is dropped all the same.
  if (!Measurable(start.time, e.time)) return;
  CountSession(r.counts[Index(e.st)], start.time, e.time);
  if (p.keepsPaired) {
    r.paired.push_back(PairedSession{e.st, e.endText, e.sessnum, start.time, e.time - start.time});
  }
}

// The segment's open starts and its unpaired ends, merged in file order.
void CollectUnsettled(const SegmentPairing& p, SegmentResult& r) {
  r.unsettled.reserve(p.open + p.ends.size());
  auto end = p.ends.begin();
  for (const SegmentPairing::Start& start : p.starts) {
    if (!start.open) continue;
    for (; end != p.ends.end() && end->line < start.line; ++end) r.unsettled.push_back(end->event);
    r.unsettled.push_back(SessionEvent{start.st, EventType::start, NoEndText, start.time, start.sessnum});
  }
  for (; end != p.ends.end(); ++end) r.unsettled.push_back(end->event);
}

// Reads the lines of the file that begin in [from, to) and pairs them.
// Gives up early when `abandon` is set: its result is not wanted then.
void ScanSegment(SegmentReader& reader, SegmentPairing& p, const SegmentFile& file, uint64_t from,
                 uint64_t to, bool fromStartsLine, const std::atomic<bool>& abandon, SegmentResult& r) {
  ClearPairing(p);
  OpenSegment(reader, file, from, to, fromStartsLine);
  const size_t mostOpen = EventStoreLimitInForce() / sizeof(EventRecord);
  LineBatch batch;
  for (;;) {
    NextSegmentLines(reader, kWanted, batch);
    for (size_t i = 0; i < batch.count; ++i) {
      const std::string_view line = batch.lines[i];
      const uint32_t number = static_cast<uint32_t>(batch.numbers[i]);
      if (!line.empty() && line[0] == EndOfFileMark) {
        // The segment's end, or a line of the file that ends the log.
        if (!SegmentAtEnd(reader)) r.endOfFileLine = batch.numbers[i];
        r.endsLog = r.endOfFileLine != 0 || SegmentMetFileEnd(reader);
        r.endOffset = SegmentEndOffset(reader);
        CollectUnsettled(p, r);
        return;
      }
      SessionEvent e;
      if (!EventOfLine(line, e)) continue;
      NoteSessionLine(r.times, e.time);
      if (e.type == EventType::start) {
        OpenStart(p, r, e, number);
        if (p.open > mostOpen) {
          r.tooLarge = true;
          return;
        }
      } else {
        CloseEnd(p, r, e, number);
      }
    }
    if (abandon.load(std::memory_order_relaxed)) return;
  }
}

// The largest the store's index can grow for a kind with `starts` listed.
size_t IndexBytesBound(size_t starts) {
  if (starts == 0) return 0;
  size_t slots = 16;
  while (slots < 2 * (starts + 1)) slots *= 2;
  return slots * sizeof(uint32_t);
}

// The calling thread's side: the store is fed segment by segment, and it
// keeps a bound of what the one-thread pass could have held at any moment.
struct StoreFeed {
  size_t listed[SessionTypeCount] = {};  // starts now in the store
  size_t peakTotal = 0;                  // bounds of the one-thread pass's
  size_t peakOfKind[SessionTypeCount] = {};
};

// Applies a segment. False when the one-thread pass could have reached the
// store's limit within it, which the threads cannot reproduce exactly.
bool ApplySegment(StoreFeed& feed, const SegmentResult& r, ScannedLog& log) {
  if (r.tooLarge) return false;
  // At any line of the segment, the one-thread pass holds at most what was
  // listed at its start plus what the segment itself had open.
  size_t total = 0;
  for (size_t n : feed.listed) total += n;
  feed.peakTotal = std::max(feed.peakTotal, total + r.peakOpen);
  size_t index = 0, largest = 0;
  for (size_t st = 0; st < SessionTypeCount; ++st) {
    feed.peakOfKind[st] = std::max(feed.peakOfKind[st], feed.listed[st] + r.peakOpenOfKind[st]);
    const size_t bytes = IndexBytesBound(feed.peakOfKind[st]);
    index += bytes;
    largest = std::max(largest, bytes);
  }
  // Records (slot 0 is none, one more is asked for), the index, and one
  // table while it doubles.
  if ((feed.peakTotal + 2) * sizeof(EventRecord) + index + largest > EventStoreLimitInForce()) return false;

  for (const SessionEvent& e : r.unsettled) {
    size_t& listed = feed.listed[Index(e.st)];
    if (e.type == EventType::start) {
      if (!ApplyEvent(e)) return false;
      ++listed;
    } else {
      // Found or not, a start of the number is gone afterwards.
      if (MatchingStart(e.st, e.sessnum) != NoEvent) --listed;
      if (!ApplyEvent(e)) return false;
    }
  }
  for (SessionType st : AllSessionTypes) {
    const SessionCounts& add = r.counts[Index(st)];
    SessionCounts& counts = CountData[Index(st)];
    counts.count += add.count;
    counts.intervalsum += add.intervalsum;
    counts.firsttime = std::min(counts.firsttime, add.firsttime);
    counts.lasttime = std::max(counts.lasttime, add.lasttime);
  }
  if (PairingReceiver != nullptr) {
    for (const PairedSession& session : r.paired) PairingReceiver->Paired(session);
  }
  if (log.first == NoTime) log.first = r.times.first;
  if (r.times.last != NoTime) log.last = r.times.last;
  AddSessionDays(log, r.times);
  return true;
}

// A reading thread: its reader and pairing table serve segment after segment.
void ReadSegments(SegmentQueue<SegmentResult>& q) {
  SegmentReader reader;
  SegmentPairing pairing;
  ReadQueuedSegments(q, [&](size_t, uint64_t from, uint64_t to, bool fromStartsLine, SegmentResult& r) {
    ScanSegment(reader, pairing, q.file, from, to, fromStartsLine, q.abandon, r);
  });
}

}  // namespace

unsigned UsableCpus() {
  // A limit of one needs no count: there is always one.
  if (usableCpusLimit == 1) return 1;
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
  const auto usable = static_cast<unsigned>(CPU_COUNT(&cpus));
  return usableCpusLimit != 0 && usableCpusLimit < usable ? usableCpusLimit : usable;
}

void LimitUsableCpusForTesting(unsigned cpus) { usableCpusLimit = cpus; }

bool CollectDataInParallel(ChannelId cid, ScannedLog& log) {
  SegmentFile file;
  if (!SegmentFileOf(cid, file) || file.start >= file.size) return false;
  const uint64_t segmentBytes = segmentBytesForTesting != 0 ? segmentBytesForTesting : kSegmentBytes;
  const uint64_t segments = (file.size - file.start + segmentBytes - 1) / segmentBytes;
  unsigned threads = threadsForTesting != 0 ? threadsForTesting : std::min(UsableCpus(), kMostThreads);
  if (segments < threads) threads = static_cast<unsigned>(segments);
  if (threads < 2) return false;

  SegmentQueue<SegmentResult> q;
  q.file = file;
  q.segmentBytes = segmentBytes;
  q.segments = static_cast<size_t>(segments);
  q.window = 2 * size_t{threads};
  q.results.resize(q.segments);
  std::vector<std::thread> readers;
  for (unsigned i = 0; i < threads; ++i) {
    try {
      readers.emplace_back(ReadSegments, std::ref(q));
    } catch (const std::system_error&) {
      break;  // fewer threads, or none: then the one-thread pass
    }
  }

  StoreFeed feed;
  bool exact = !readers.empty();
  bool ended = false;
  uint64_t tail = file.start;
  // Where the log ended at an end-of-file line: its segment and number.
  uint64_t endOfFileLine = 0;
  uint64_t lineSegment = 0;
  bool lineSegmentStartsLine = true;
  for (size_t k = 0; exact && !ended && k < q.segments; ++k) {
    const std::unique_ptr<SegmentResult> r = TakeSegmentResult(q, k);
    exact = ApplySegment(feed, *r, log);
    // No segment after the log's end counts: after a line that begins with
    // EndOfFileMark, and after a read that met the end of a file that was
    // cut while it was read.
    ended = r->endsLog;
    tail = std::max(tail, r->endOffset);
    if (r->endOfFileLine != 0) {
      endOfFileLine = r->endOfFileLine;
      lineSegment = q.From(k);
      lineSegmentStartsLine = k == 0;
    }
  }
  AbandonSegments(q);
  for (std::thread& t : readers) t.join();

  // What was appended since the size was taken is read here, segment by
  // segment, to the end that the reading meets.
  if (exact && !ended) {
    SegmentReader reader;
    SegmentPairing pairing;
    const std::atomic<bool> never{false};
    while (exact && !ended) {
      SegmentResult r;
      ScanSegment(reader, pairing, file, tail, tail + segmentBytes, true, never, r);
      exact = ApplySegment(feed, r, log);
      ended = r.endsLog;
      if (r.endOfFileLine != 0) {
        endOfFileLine = r.endOfFileLine;
        lineSegment = tail;
        lineSegmentStartsLine = true;
      }
      tail = std::max(tail, r.endOffset);
    }
  }
  if (!exact) {
    ClearGlobalData();
    log = ScannedLog{};
    return false;
  }
  // The descriptor is left where the one-thread pass leaves it: after the
  // end-of-file line, or at the end of the file that the reading met.
  LeaveSegmentFileAt(file, endOfFileLine != 0
                               ? OffsetAfterLine(file, lineSegment, lineSegmentStartsLine, endOfFileLine)
                               : tail);
  return true;
}

void SetParallelScanForTesting(uint64_t segmentBytes, unsigned threads) {
  segmentBytesForTesting = segmentBytes;
  threadsForTesting = threads;
}
