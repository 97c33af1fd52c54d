/*
 * Turns an event list into CSV text through a small ring of fixed-size buffers. With a thread,
 * Produce fills the slots and Next hands them out in order, two counters under the mutex telling
 * each side when to wait; without one, Next formats into the first buffer itself. Open comes
 * before Next, and Close joins the thread.
 */
#include "CsvLines.h"

#include <system_error>

#include "Conversions.h"

char* FormatCsvLine(char* at, uint32_t time, uint32_t sessnum, EventType type, uint32_t duration,
                    uint32_t lineno) {
  at = WriteDecimal(at, time);
  *at++ = ',';
  at = WriteDecimal(at, sessnum);
  *at++ = ',';
  // An end leaves its duration field empty, so that the -1 still falls in column D.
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
  // Room for a longest line is required before each one, so no line is split between chunks.
  while (next_ != NoEvent && static_cast<size_t>(at - chunk) + CsvLineBytes <= kChunkBytes) {
    const EventRecord& event = Event(next_);
    at = FormatCsvLine(at, event.time, event.sessnum, TypeOf(event), event.duration, lineno_++);
    next_ = event.next;
  }
  return static_cast<size_t>(at - chunk);
}

void CsvLineSource::Open(SessionType st, uint32_t firstLine, bool onThread) {
  Close();
  next_ = EventList[Index(st)].head;
  lineno_ = firstLine;
  produced_ = consumed_ = 0;
  holding_ = stop_ = false;
  for (auto& chunk : ring_) {
    if (!chunk) chunk.reset(new char[kChunkBytes]);
  }
  if (!onThread) return;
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
      changed_.wait(lock, [&] { return stop_ || produced_ - consumed_ < kRing; });
      if (stop_) return;
      slot = produced_ % kRing;
    }
    // Filled without the lock: Next cannot reach this slot until produced_ counts it.
    const size_t size = Fill(ring_[slot].get());
    const bool last = next_ == NoEvent;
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
    return CsvChunk{ring_[0].get(), size, next_ == NoEvent};
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // The previous slot is given back only now, because the caller was still reading it.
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
    // Set under the lock, or Produce could miss the wake-up between its test and its wait.
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}
