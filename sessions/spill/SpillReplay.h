// SpillReplay: the pairing rules applied to spilled events, one session
// number at a time. The pairing of an end depends only on the earlier events
// of its own kind and number, so each number's events, taken in log order,
// can be replayed apart from all others, and a stretch of them can be
// replayed before the events before it are known: what it cannot settle is
// kept for later. What a replay keeps of a number is always, in log order,
// the ends that found no start of their own stretch, then the starts that may
// still be found.
//
// Each event comes out as one of
// - kept: a later replay still needs it (only while events before it are
//   missing, or events after it may still come);
// - final: its place in its kind's list and its duration are settled (with
//   CSV output, a paired start and its end);
// - dropped: it has no place in any list (a start that never ended, a start
//   removed by an end that cannot be measured, an end that was not paired
//   or, without CSV output, a pairing already counted).
// Every pairing is counted in CountData as it is made.
#pragma once

#include <cstddef>
#include <cstdint>

#include "SpillRecord.h"
#include "SpillRuns.h"

// Replays a buffer sorted in NumberOrder, in place, as a stretch after which
// more events follow, and orders it: kept records first, in NumberOrder, then
// the final records (sorted in ListOrder), then the dropped ones. `stack`
// has room for `count` indices.
struct ReplayedBuffer {
  size_t kept = 0;
  size_t finals = 0;
};
ReplayedBuffer ReplayBuffer(SpilledEvent* records, size_t count, uint32_t* stack);

// Receives the final records of a replay.
class FinalSink {
 public:
  virtual void Final(const SpilledEvent& record) = 0;

 protected:
  ~FinalSink() = default;
};

// Replays a stream of records in NumberOrder. With `kept` the stream is a
// stretch after which more events follow, and what it keeps is written there;
// without, the stream is the whole log: starts left open never ended and go.
// The starts still open for one number live in `window` (room for 2 x
// `capacity` records, `capacity` at least 4) and, when they are more, in the
// temporary file.
class NumberReplay {
 public:
  NumberReplay() = default;
  NumberReplay(const NumberReplay&) = delete;
  NumberReplay& operator=(const NumberReplay&) = delete;
  ~NumberReplay() { FreeCharged(onDisk_.segments); }
  void Open(SpilledEvent* window, uint32_t capacity, RunWriter* kept, FinalSink* finals);
  void Add(const SpilledEvent& record);
  // Ends the stream: settles the last number.
  void Finish();

 private:
  friend class StreamHistory;
  // The open starts of the current number, oldest first: the newest ones in
  // the window, older ones on disk once the window has overflowed.
  bool Empty() const { return inWindow_ == 0 && onDisk_.count == 0; }
  SpilledEvent& Top() { return window_[inWindow_ - 1]; }
  void Push(const SpilledEvent& record);
  void Pop();
  // Empties the stack oldest first: into `kept_` when `keep`, else its
  // starts never ended and are dropped.
  void Drain(bool keep);

  SpilledEvent* window_ = nullptr;
  uint32_t capacity_ = 0;  // of the window; as much again follows as scratch
  uint32_t inWindow_ = 0;
  SpillRun onDisk_;
  RunWriter* kept_ = nullptr;
  FinalSink* finals_ = nullptr;
  bool inNumber_ = false;
  SpilledEvent current_{};  // the last record of the number being replayed
};
