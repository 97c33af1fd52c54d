// SpillRuns: sorted runs of spilled events, on disk or in memory, and the
// pieces of an external merge sort over them: a reader that takes a run back
// a chunk at a time, a writer that puts one down, and a merge of many runs
// into one sorted stream. A run read back gives its disk space up for reuse.
// A failed read or write of the file is noted once (SpillRunsFailed) and
// ends the run concerned, never the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "SpillFile.h"
#include "SpillRecord.h"

struct SpillRun {
  std::vector<SpillSegment> segments;  // where it lies on disk, in order
  const SpilledEvent* memory = nullptr;  // or where it lies in memory
  uint64_t count = 0;
};

// Puts `count` records down as a new run on disk. False when writing fails.
bool WriteRun(const SpilledEvent* records, size_t count, SpillRun& run);

// True once a read or write of the temporary file has failed.
bool SpillRunsFailed();
void NoteSpillRunsFailure();
void ClearSpillRunsFailure();

// Takes a run back from its first record. A disk run is read through
// `buffer` and its space is released as it goes.
class RunReader {
 public:
  void Open(SpillRun* run, SpilledEvent* buffer, uint32_t capacity);
  // The next record, or null at the end.
  const SpilledEvent* Peek() const { return next_ < end_ ? next_ : nullptr; }
  void Pop() {
    if (++next_ == end_) Refill();
  }

 private:
  void Refill();
  SpillRun* run_ = nullptr;
  SpilledEvent* buffer_ = nullptr;
  uint32_t capacity_ = 0;
  const SpilledEvent* next_ = nullptr;
  const SpilledEvent* end_ = nullptr;
  size_t segment_ = 0;  // the disk segment read next, and how far into it
  uint32_t offset_ = 0;
};

// Builds a run record by record through a buffer of `capacity` records.
class RunWriter {
 public:
  void Open(SpillRun* run, SpilledEvent* buffer, uint32_t capacity);
  void Add(const SpilledEvent& record) {
    buffer_[used_++] = record;
    if (used_ == capacity_) Flush();
  }
  void Flush();

 private:
  SpillRun* run_ = nullptr;
  SpilledEvent* buffer_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t used_ = 0;
};

// The records of several runs, each sorted in `order`, as one sorted stream.
class RunMerge {
 public:
  // `buffer` holds `chunk` records for each run on disk.
  void Open(const std::vector<SpillRun*>& runs, SpillOrder order, SpilledEvent* buffer,
            uint32_t chunk);
  const SpilledEvent* Peek() const { return heap_.empty() ? nullptr : readers_[heap_[0]].Peek(); }
  void Pop();
  void Close();

 private:
  bool Before(size_t a, size_t b) const {
    const SpilledEvent& x = *readers_[heap_[a]].Peek();
    const SpilledEvent& y = *readers_[heap_[b]].Peek();
    return order_ == SpillOrder::number ? NumberOrder(x, y) : ListOrder(x, y);
  }
  void SiftDown(size_t i);
  SpillOrder order_ = SpillOrder::list;
  std::vector<RunReader> readers_;
  std::vector<uint32_t> heap_;  // readers that still have records, by their next record
};
