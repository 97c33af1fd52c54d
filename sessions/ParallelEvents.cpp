#include "ParallelEvents.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "LogLine.h"
#include "ParallelScan.h"
#include "SegmentQueue.h"
#include "SegmentReader.h"
#include "SessionKinds.h"
#include "SpillSort.h"

namespace {

// Small segments keep what waits for the calling thread small: a segment of
// a log made only of session lines holds about 8,000 events (128 KB).
constexpr uint64_t kSegmentBytes = uint64_t{256} << 10;
// With the calling thread, as many as the report-only pass runs.
constexpr unsigned kMostReaders = 7;

uint64_t segmentBytesForTesting = 0;
unsigned readersForTesting = 0;

constexpr LineHeads kWanted{MessageColumn, session_texts::AllHeads, std::size(session_texts::AllHeads)};

// The events of one segment, in file order, with what the calling thread
// needs to number their lines and to know where the log ends.
struct SegmentEvents {
  std::vector<SessionEvent> events;
  std::vector<uint32_t> lines;  // of each event, in the segment, from 1
  uint64_t lineCount = 0;       // lines of the log that begin in the segment
  uint64_t endOfFileLine = 0;   // the line beginning with EndOfFileMark that ends the log, or 0
  bool endsLog = false;         // that line, or the file's end, came in the segment
  uint64_t endOffset = 0;       // where the next segment's lines begin
};

// Reads the lines of the file that begin in [from, to) and keeps their
// events. Gives up early when `abandon` is set: its result is not wanted.
void ReadSegmentEvents(SegmentReader& reader, const SegmentFile& file, uint64_t from, uint64_t to,
                       bool fromStartsLine, const std::atomic<bool>& abandon, SegmentEvents& r) {
  r.events.clear();
  r.lines.clear();
  r.endOfFileLine = 0;
  OpenSegment(reader, file, from, to, fromStartsLine);
  LineBatch batch;
  for (;;) {
    NextSegmentLines(reader, kWanted, batch);
    for (size_t i = 0; i < batch.count; ++i) {
      const std::string_view line = batch.lines[i];
      if (!line.empty() && line[0] == EndOfFileMark) {
        // The segment's end, or a line of the file that ends the log.
        if (!SegmentAtEnd(reader)) r.endOfFileLine = batch.numbers[i];
        r.endsLog = r.endOfFileLine != 0 || SegmentMetFileEnd(reader);
        r.lineCount = batch.numbers[i] - 1;
        r.endOffset = SegmentEndOffset(reader);
        return;
      }
      SessionEvent e;
      if (!EventOfLine(line, e)) continue;
      r.events.push_back(e);
      r.lines.push_back(static_cast<uint32_t>(batch.numbers[i]));
    }
    if (abandon.load(std::memory_order_relaxed)) return;
  }
}

// A reading thread: its reader serves segment after segment.
void ReadSegments(SegmentQueue<SegmentEvents>& q) {
  SegmentReader reader;
  ReadQueuedSegments(q, [&](size_t, uint64_t from, uint64_t to, bool fromStartsLine, SegmentEvents& r) {
    ReadSegmentEvents(reader, q.file, from, to, fromStartsLine, q.abandon, r);
  });
}

// The calling thread's side: the events kept in order, the lines counted,
// and where the log ended or the feed stopped.
struct Keeper {
  const SegmentFile& file;
  KeepSessionEvent keep;
  uint64_t linesBefore = 0;  // lines of the segments kept before
  uint64_t tail = 0;         // the furthest end of a segment's lines
  bool ended = false;
  bool stopped = false;
  uint64_t stopLine = 0;
  uint64_t leaveAt = 0;  // after the line that ended the log or stopped the feed
  bool leaveAtLine = false;

  // Keeps the events of the segment that began at `from`.
  void Keep(const SegmentEvents& r, uint64_t from, bool fromStartsLine) {
    for (size_t i = 0; i < r.events.size(); ++i) {
      if (keep(r.events[i])) continue;
      stopped = true;
      stopLine = linesBefore + r.lines[i];
      LeaveAfter(from, fromStartsLine, r.lines[i]);
      return;
    }
    linesBefore += r.lineCount;
    // No segment after the log's end counts: after a line that begins with
    // EndOfFileMark, and after a read that met the end of a file that was
    // cut while it was read.
    ended = r.endsLog;
    tail = std::max(tail, r.endOffset);
    if (r.endOfFileLine != 0) LeaveAfter(from, fromStartsLine, r.endOfFileLine);
  }
  void LeaveAfter(uint64_t from, bool fromStartsLine, uint64_t line) {
    leaveAtLine = true;
    leaveAt = OffsetAfterLine(file, from, fromStartsLine, line);
  }
};

}  // namespace

EventFeed FeedEventsInParallel(ChannelId cid, KeepSessionEvent keep, uint64_t& stopLine) {
  SegmentFile file;
  if (!SegmentFileOf(cid, file) || file.start >= file.size) return EventFeed::notForThreads;
  const uint64_t segmentBytes = segmentBytesForTesting != 0 ? segmentBytesForTesting : kSegmentBytes;
  const uint64_t segments = (file.size - file.start + segmentBytes - 1) / segmentBytes;
  // The calling thread keeps the events: the readers are the other CPUs.
  const unsigned cpus = UsableCpus();
  unsigned readers = readersForTesting != 0 ? readersForTesting : std::min(cpus - 1, kMostReaders);
  if (readersForTesting == 0 && cpus < 2) return EventFeed::notForThreads;
  if (segments < 2 || readers < 1) return EventFeed::notForThreads;
  if (segments < readers) readers = static_cast<unsigned>(segments);

  SegmentQueue<SegmentEvents> q;
  q.file = file;
  q.segmentBytes = segmentBytes;
  q.segments = static_cast<size_t>(segments);
  q.window = size_t{readers} + 2;
  // The calling thread, which keeps every event, is the slower side: the
  // readers sleep until half the window is free.
  q.wakeForRoom = (q.window + 1) / 2;
  q.results.resize(q.segments);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < readers; ++i) {
    try {
      threads.emplace_back(ReadSegments, std::ref(q));
    } catch (const std::system_error&) {
      break;  // fewer threads, or none: then the one-thread pass
    }
  }
  if (threads.empty()) return EventFeed::notForThreads;

  Keeper keeper{file, keep};
  keeper.tail = file.start;
  // A sort of the spill while events are kept takes the reading threads
  // that wait for room meanwhile, rather than threads of its own.
  const SortHelpers helpers{[&q](const std::function<void()>& work) { LendIdle(q, work); },
                            [&q] { ReclaimLent(q); }};
  SetSortHelpers(&helpers);
  for (size_t k = 0; !keeper.ended && !keeper.stopped && k < q.segments; ++k) {
    std::unique_ptr<SegmentEvents> r = TakeSegmentResult(q, k);
    keeper.Keep(*r, q.From(k), k == 0);
    // Its buffers serve a later segment.
    std::lock_guard<std::mutex> lock(q.mutex);
    q.spare.push_back(std::move(r));
  }
  SetSortHelpers(nullptr);
  AbandonSegments(q);
  for (std::thread& t : threads) t.join();

  // What was appended since the size was taken is read here, segment by
  // segment, to the end that the reading meets.
  if (!keeper.ended && !keeper.stopped) {
    SegmentReader reader;
    SegmentEvents r;
    const std::atomic<bool> never{false};
    while (!keeper.ended && !keeper.stopped) {
      const uint64_t from = keeper.tail;
      ReadSegmentEvents(reader, file, from, from + segmentBytes, true, never, r);
      keeper.Keep(r, from, true);
    }
  }
  LeaveSegmentFileAt(file, keeper.leaveAtLine ? keeper.leaveAt : keeper.tail);
  stopLine = keeper.stopLine;
  return keeper.stopped ? EventFeed::stopped : EventFeed::logEnded;
}

void SetParallelEventsForTesting(uint64_t segmentBytes, unsigned threads) {
  segmentBytesForTesting = segmentBytes;
  readersForTesting = threads;
}
