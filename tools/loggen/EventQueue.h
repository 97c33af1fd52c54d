// EventQueue: the simulation's agenda, a binary min-heap of what happens
// next. An insertion counter below the time breaks ties between events of
// the same millisecond, so the log does not depend on how the heap orders
// equal keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace loggen {

struct Event {
  uint64_t key;   // milliseconds since the first line, then an insertion counter
  uint32_t slot;  // who acts: a session's slot or one of the simulation's sources
};

struct EventQueue {
  static constexpr int SequenceBits = 20;

  explicit EventQueue(int64_t baseMs) : baseMs(baseMs) {}

  // Keys count from the first line, so that they fit whatever the start.
  void Schedule(int64_t atMs, uint32_t slot) {
    const uint64_t key = (static_cast<uint64_t>(atMs - baseMs) << SequenceBits) |
                         (sequence++ & ((1u << SequenceBits) - 1));
    heap.push_back({key, slot});
    size_t i = heap.size() - 1;
    while (i > 0) {
      const size_t parent = (i - 1) / 2;
      if (heap[parent].key <= key) break;
      heap[i] = heap[parent];
      i = parent;
    }
    heap[i] = {key, slot};
  }

  // The earliest event, taken out; the queue must not be empty.
  Event Pop() {
    const Event top = heap.front();
    const Event last = heap.back();
    heap.pop_back();
    const size_t n = heap.size();
    if (n > 0) {
      size_t i = 0;
      for (;;) {
        size_t child = 2 * i + 1;
        if (child >= n) break;
        if (child + 1 < n && heap[child + 1].key < heap[child].key) ++child;
        if (heap[child].key >= last.key) break;
        heap[i] = heap[child];
        i = child;
      }
      heap[i] = last;
    }
    return top;
  }

  // The time of an event taken out.
  int64_t TimeOf(const Event& event) const { return baseMs + static_cast<int64_t>(event.key >> SequenceBits); }

  int64_t baseMs;
  uint64_t sequence = 0;
  std::vector<Event> heap;
};

}  // namespace loggen
