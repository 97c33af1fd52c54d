#include "SpillReplay.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Scan.h"
#include "SpillSort.h"

namespace {

// One event of a number, replayed on the starts of that number that have not
// ended. Those starts form a stack, the newest on top: an end takes the top,
// which leaves the stack either way. With CSV output a paired start and its
// end are final; without, both go, their pairing counted. So a stack only
// ever holds open starts, and an end that finds it empty has its start, if
// any, among the events before the replayed ones.
template <typename History>
void ReplayEvent(History& h, SpilledEvent& event) {
  if (IsStart(event)) {
    h.Push(event);
    return;
  }
  if (h.Empty()) {
    h.Unresolved(event);
    return;
  }
  SpilledEvent& start = h.Top();
  if (!Measurable(start.time, event.time)) {
    // The start goes uncounted, so that the next end does not find it either.
    h.PopDropped();
    h.Dropped(event);
    return;
  }
  start.duration = event.time - start.time;
  CountSession(CountData[Index(KindOf(event))], start.time, event.time);
  if (PairingReceiver != nullptr) {
    PairingReceiver->Paired(PairedSession{KindOf(event), static_cast<uint8_t>(event.duration),
                                          event.sessnum, start.time, start.duration});
  }
  if (KeepPairedEvents) {
    h.PopFinal();
    h.Final(event);
  } else {
    h.PopDropped();
    h.Dropped(event);
  }
}

// The stack of a buffer replayed in place: indices of its records.
class InPlaceHistory {
 public:
  InPlaceHistory(SpilledEvent* records, uint32_t* stack) : records_(records), stack_(stack) {}
  void At(size_t i) { i_ = i; }
  bool Empty() const { return depth_ == 0; }
  SpilledEvent& Top() { return records_[stack_[depth_ - 1]]; }
  void Push(SpilledEvent&) { stack_[depth_++] = static_cast<uint32_t>(i_); }
  void PopDropped() { SetMark(records_[stack_[--depth_]], Mark::drop); }
  void PopFinal() { SetMark(records_[stack_[--depth_]], Mark::final); }
  void Unresolved(SpilledEvent& e) { SetMark(e, Mark::keep); }
  void Dropped(SpilledEvent& e) { SetMark(e, Mark::drop); }
  void Final(SpilledEvent& e) { SetMark(e, Mark::final); }
  // The number ends here, but its later events are still to come.
  void KeepAll() {
    for (size_t k = 0; k < depth_; ++k) SetMark(records_[stack_[k]], Mark::keep);
    depth_ = 0;
  }

 private:
  SpilledEvent* records_;
  uint32_t* stack_;
  size_t depth_ = 0;
  size_t i_ = 0;
};

// Moves the records with `mark` to the front of [from, to), keeping their
// order, clears their mark and returns where they end.
size_t MoveToFront(SpilledEvent* records, size_t from, size_t to, Mark mark) {
  size_t w = from;
  for (size_t i = from; i < to; ++i) {
    if (MarkOf(records[i]) != mark) continue;
    SetMark(records[i], Mark::none);
    if (i != w) std::swap(records[w], records[i]);
    ++w;
  }
  return w;
}

}  // namespace

ReplayedBuffer ReplayBuffer(SpilledEvent* records, size_t count, uint32_t* stack) {
  InPlaceHistory history(records, stack);
  for (size_t first = 0; first < count;) {
    size_t end = first;
    for (; end < count && SameNumber(records[end], records[first]); ++end) {
      history.At(end);
      ReplayEvent(history, records[end]);
    }
    history.KeepAll();
    first = end;
  }
  ReplayedBuffer out;
  out.kept = MoveToFront(records, 0, count, Mark::keep);
  const size_t finalsEnd = MoveToFront(records, out.kept, count, Mark::final);
  out.finals = finalsEnd - out.kept;
  SortInListOrder(records + out.kept, records + finalsEnd);
  return out;
}

// ---------------------------------------------------------------------------

// The stack of the streamed replay, for ReplayEvent.
class StreamHistory {
 public:
  explicit StreamHistory(NumberReplay& replay) : r_(replay) {}
  bool Empty() const { return r_.Empty(); }
  SpilledEvent& Top() { return r_.Top(); }
  void Push(SpilledEvent& e) { r_.Push(e); }
  void PopDropped() { r_.Pop(); }
  void PopFinal() {
    r_.finals_->Final(r_.Top());
    r_.Pop();
  }
  void Unresolved(SpilledEvent& e) {
    if (r_.kept_ != nullptr) r_.kept_->Add(e);
  }
  void Dropped(SpilledEvent&) {}
  void Final(SpilledEvent& e) { r_.finals_->Final(e); }

 private:
  NumberReplay& r_;
};

void NumberReplay::Open(SpilledEvent* window, uint32_t capacity, RunWriter* kept,
                        FinalSink* finals) {
  window_ = window;
  capacity_ = capacity;
  inWindow_ = 0;
  FreeCharged(onDisk_.segments);
  onDisk_ = SpillRun{};
  kept_ = kept;
  finals_ = finals;
  inNumber_ = false;
}

void NumberReplay::Push(const SpilledEvent& record) {
  if (inWindow_ == capacity_) {
    // The older half goes to disk, after the older starts already there.
    const uint32_t out = capacity_ / 2;
    WriteRun(window_, out, onDisk_);
    memmove(window_, window_ + out, size_t{capacity_ - out} * sizeof(SpilledEvent));
    inWindow_ = capacity_ - out;
  }
  window_[inWindow_++] = record;
}

void NumberReplay::Pop() {
  if (--inWindow_ > 0 || onDisk_.count == 0) return;
  // The window is empty: the newest starts on disk come back into it.
  uint32_t want = capacity_ / 2;
  if (want > onDisk_.count) want = static_cast<uint32_t>(onDisk_.count);
  uint32_t got = 0;
  while (got < want) {
    SpillSegment& last = onDisk_.segments.back();
    const uint32_t take = last.count < want - got ? last.count : want - got;
    if (!ReadSpilledEvents(last, last.count - take, take, window_ + (want - got - take))) {
      NoteSpillRunsFailure();
    }
    ReleaseSpilledEvents(last.extent, take);
    last.count -= take;
    if (last.count == 0) onDisk_.segments.pop_back();
    got += take;
  }
  onDisk_.count -= want;
  inWindow_ = want;
}

void NumberReplay::Drain(bool keep) {
  if (onDisk_.count > 0) {
    if (keep) {
      RunReader reader;
      reader.Open(&onDisk_, window_ + capacity_, capacity_);
      for (const SpilledEvent* e = reader.Peek(); e != nullptr; e = reader.Peek()) {
        kept_->Add(*e);
        reader.Pop();
      }
    } else {
      // Starts that never ended have no place in any list: their space is
      // given up unread.
      for (const SpillSegment& segment : onDisk_.segments) {
        ReleaseSpilledEvents(segment.extent, segment.count);
      }
    }
    onDisk_.segments.clear();
    onDisk_.count = 0;
  }
  if (keep) {
    for (uint32_t k = 0; k < inWindow_; ++k) kept_->Add(window_[k]);
  }
  inWindow_ = 0;
}

void NumberReplay::Add(const SpilledEvent& record) {
  if (inNumber_ && !SameNumber(record, current_)) {
    // The number's stream has ended: with a later stretch to come its open
    // starts are kept for it; without, they never ended.
    Drain(kept_ != nullptr);
  }
  inNumber_ = true;
  current_ = record;
  StreamHistory history(*this);
  SpilledEvent event = record;
  ReplayEvent(history, event);
}

void NumberReplay::Finish() {
  if (inNumber_) Drain(kept_ != nullptr);
  inNumber_ = false;
}
