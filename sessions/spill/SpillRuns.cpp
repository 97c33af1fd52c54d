/*
 * Moves sorted records between memory and the temporary file and merges many sorted runs into one
 * stream. Writers and readers work through buffers their callers hand in, and the merge keeps a
 * binary heap of reader indices with the smallest next record at the root. One failure flag is
 * shared by all of them: once it is set, writes are refused and disk reads end early until it is
 * cleared.
 */
#include "SpillRuns.h"

#include <utility>

namespace {

bool failed = false;

}  // namespace

bool SpillRunsFailed() { return failed; }
void NoteSpillRunsFailure() { failed = true; }
void ClearSpillRunsFailure() { failed = false; }

bool WriteRun(const SpilledEvent* records, size_t count, SpillRun& run) {
  run.count += count;
  if (failed || !AppendSpilledEvents(records, count, run.segments)) {
    failed = true;
    return false;
  }
  return true;
}

void RunReader::Open(SpillRun* run, SpilledEvent* buffer, uint32_t capacity) {
  run_ = run;
  buffer_ = buffer;
  capacity_ = capacity;
  segment_ = 0;
  offset_ = 0;
  if (run->memory != nullptr) {
    next_ = run->memory;
    end_ = run->memory + run->count;
    return;
  }
  next_ = end_ = buffer;
  Refill();
}

void RunReader::Refill() {
  next_ = end_ = buffer_;
  // A run in memory gets here only after its last record, and the equal pointers then make Peek
  // return null.
  if (run_->memory != nullptr || failed) return;
  // A chunk is taken from one segment at a time; the records of a segment
  // that has been read to its end are released at once, so that its extent
  // can take new records while the rest of this run is still being read.
  uint32_t taken = 0;
  while (taken < capacity_ && segment_ < run_->segments.size()) {
    const SpillSegment& segment = run_->segments[segment_];
    const uint32_t left = segment.count - offset_;
    // With a capacity of 100 and segments of 70 and 50 records, the first call takes 70 and 30,
    // the next one the remaining 20.
    const uint32_t take = left < capacity_ - taken ? left : capacity_ - taken;
    if (!ReadSpilledEvents(segment, offset_, take, buffer_ + taken)) {
      failed = true;
      return;
    }
    ReleaseSpilledEvents(segment.extent, take);
    taken += take;
    offset_ += take;
    if (offset_ == segment.count) {
      ++segment_;
      offset_ = 0;
    }
  }
  end_ = buffer_ + taken;
}

void RunWriter::Open(SpillRun* run, SpilledEvent* buffer, uint32_t capacity) {
  run_ = run;
  buffer_ = buffer;
  capacity_ = capacity;
  used_ = 0;
}

// Must be called after the last Add, or a partly filled buffer does not reach the run.
void RunWriter::Flush() {
  if (used_ > 0) WriteRun(buffer_, used_, *run_);
  used_ = 0;
}

void RunMerge::Open(const std::vector<SpillRun*>& runs, SpillOrder order, SpilledEvent* buffer,
                    uint32_t chunk) {
  Close();
  order_ = order;
  readers_.resize(runs.size());
  ChargeSpillBytes(readers_.capacity() * sizeof(RunReader));
  // Reserved in full so that the pushes below cannot grow it: Close releases by capacity, which
  // must equal what is charged here.
  heap_.reserve(runs.size());
  ChargeSpillBytes(heap_.capacity() * sizeof(uint32_t));
  for (size_t i = 0; i < runs.size(); ++i) {
    SpilledEvent* own = nullptr;
    if (runs[i]->memory == nullptr && runs[i]->count > 0) {
      own = buffer;
      buffer += chunk;
    }
    readers_[i].Open(runs[i], own, chunk);
    if (readers_[i].Peek() != nullptr) heap_.push_back(static_cast<uint32_t>(i));
  }
  for (size_t i = heap_.size() / 2; i-- > 0;) SiftDown(i);
}

void RunMerge::SiftDown(size_t i) {
  const size_t n = heap_.size();
  for (;;) {
    size_t least = i;
    const size_t left = 2 * i + 1, right = left + 1;
    if (left < n && Before(left, least)) least = left;
    if (right < n && Before(right, least)) least = right;
    if (least == i) return;
    std::swap(heap_[i], heap_[least]);
    i = least;
  }
}

// Needs a merge that still has records. Whatever Peek returned must be used or copied first, since
// a refill overwrites the reader's buffer.
void RunMerge::Pop() {
  RunReader& top = readers_[heap_[0]];
  top.Pop();
  if (top.Peek() == nullptr) {
    heap_[0] = heap_.back();
    heap_.pop_back();
  }
  if (!heap_.empty()) SiftDown(0);
}

void RunMerge::Close() {
  ReleaseSpillBytes(readers_.capacity() * sizeof(RunReader));
  ReleaseSpillBytes(heap_.capacity() * sizeof(uint32_t));
  // Swapping frees the storage, which clear() would not, and leaves no capacity for a second Close
  // to release again.
  std::vector<RunReader>().swap(readers_);
  std::vector<uint32_t>().swap(heap_);
}
