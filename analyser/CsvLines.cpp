/*
 * Turns an event list into CSV text through a ring of chunks shared by a producer thread and the
 * caller. Open or OpenSpilled sets the starting event, Produce fills free slots, and Next hands
 * them out in the same order. Without a thread, Next fills the first chunk itself. The two
 * counters, read and changed under the mutex while the thread runs, tell whose turn a slot is.
 */
#include "CsvLines.h"

#include <system_error>

#include "Conversions.h"
#include "EventSpill.h"

char* FormatCsvLine(char* at, uint32_t time, uint32_t sessnum, EventType type, uint32_t duration,
                    uint32_t lineno) {
  at = WriteDecimal(at, time);
  *at++ = ',';
  at = WriteDecimal(at, sessnum);
  *at++ = ',';
  // An end leaves its duration empty, so that -1 still lands in column D, where the formula looks
  // for it.
  if (type == EventType::end) {
    *at++ = ',';
    *at++ = '-';
    *at++ = '1';
  } else {
    at = WriteDecimal(at, duration);
    *at++ = ',';
    *at++ = '+';
    *at++ = '1';
  }
  // The running count: this line's +1 or -1 added to the line above.
  *at++ = ',';
  *at++ = '=';
  *at++ = 'E';
  // For lineno 4 the field reads =E3+D4.
  at = WriteDecimal(at, lineno - 1);
  *at++ = '+';
  *at++ = 'D';
  at = WriteDecimal(at, lineno);
  *at++ = '\r';
  *at++ = '\n';
  return at;
}

size_t CsvLineSource::Fill(char* chunk) {
  char* at = chunk;
  // The last place a line may start: CsvLineBytes are still free there, so no line is cut or
  // overruns the chunk.
  char* const full = chunk + kChunkBytes - CsvLineBytes;
  if (spilled_) {
    while (hasPending_ && at <= full) {
      const SpilledEvent& e = pending_;
      at = FormatCsvLine(at, e.time, e.sessnum, TypeOf(e), e.duration, lineno_++);
      hasPending_ = NextSpilledEvent(kind_, pending_);
    }
    return static_cast<size_t>(at - chunk);
  }
  while (next_ != NoEvent && at <= full) {
    const EventRecord& event = Event(next_);
    at = FormatCsvLine(at, event.time, event.sessnum, TypeOf(event), event.duration, lineno_++);
    next_ = event.next;
  }
  return static_cast<size_t>(at - chunk);
}

bool CsvLineSource::Exhausted() const { return spilled_ ? !hasPending_ : next_ == NoEvent; }

void CsvLineSource::Open(SessionType st, uint32_t firstLine, bool onThread) {
  Close();
  spilled_ = false;
  next_ = EventList[Index(st)].head;
  Start(firstLine, onThread);
}

void CsvLineSource::OpenSpilled(SessionType st, uint32_t firstLine, bool onThread) {
  Close();
  spilled_ = true;
  kind_ = st;
  // Read here, before the thread starts: from then on it alone reads.
  hasPending_ = NextSpilledEvent(st, pending_);
  Start(firstLine, onThread);
}

void CsvLineSource::Start(uint32_t firstLine, bool onThread) {
  lineno_ = firstLine;
  produced_ = consumed_ = 0;
  holding_ = stop_ = false;
  // Formatted on the caller's thread, the lines take turns in one chunk;
  // the others of the ring are only for a thread.
  if (!ring_[0]) ring_[0].reset(new char[kChunkBytes]);
  if (!onThread) return;
  for (auto& chunk : ring_) {
    if (!chunk) chunk.reset(new char[kChunkBytes]);
  }
  try {
    thread_ = std::thread(&CsvLineSource::Produce, this);
  } catch (const std::system_error&) {
    // Formatted on the caller's thread instead.
  }
}

void CsvLineSource::Produce() {
  for (;;) {
    size_t slot;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // With produced_ 3 and consumed_ 0 the ring is full; once consumed_ is 1, slot 3 % 3 = 0 can
      // be filled again.
      changed_.wait(lock, [&] { return stop_ || produced_ - consumed_ < kRing; });
      if (stop_) return;
      slot = produced_ % kRing;
    }
    // Formatted outside the lock: the slot is not yet counted in produced_, so Next cannot hand it
    // out half filled.
    const size_t size = Fill(ring_[slot].get());
    const bool last = Exhausted();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sizes_[slot] = size;
      lasts_[slot] = last;
      ++produced_;
    }
    changed_.notify_all();
    if (last) return;
  }
}

CsvChunk CsvLineSource::Next() {
  if (!thread_.joinable()) {
    const size_t size = Fill(ring_[0].get());
    return CsvChunk{ring_[0].get(), size, Exhausted()};
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // The chunk handed out last is given back only now, which keeps the producer from overwriting it
  // while the caller still uses it.
  if (holding_) {
    ++consumed_;
    holding_ = false;
    changed_.notify_all();
  }
  changed_.wait(lock, [&] { return produced_ > consumed_; });
  const size_t slot = consumed_ % kRing;
  holding_ = true;
  return CsvChunk{ring_[slot].get(), sizes_[slot], lasts_[slot]};
}

void CsvLineSource::Close() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Wakes a producer waiting for a free slot; without it the join could wait forever when the
    // caller stops before the last chunk.
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}
