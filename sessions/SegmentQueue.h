// SegmentQueue: the segments of a plain log file shared out to reading
// threads, and their results taken back in file order by the calling
// thread. A thread runs at most `window` segments ahead of the one taken
// last, so that results wait in memory only briefly; the results taken back
// can be handed in again, so that their memory is used again. A thread that
// waits for room is woken once `wakeForRoom` segments are free, and it wakes
// the next one, so that the calling thread need not wake them one by one. While
// they wait, the calling thread can lend them work of its own (LendIdle).
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "SegmentReader.h"

template <typename Result>
struct SegmentQueue {
  SegmentFile file;  // its size when the segments were cut
  uint64_t segmentBytes = 0;
  size_t segments = 0;
  size_t window = 0;
  // The room, in segments, for which a thread that waits for it is woken:
  // 1 wakes one per segment taken back; more lets them sleep on while the
  // calling thread is the slower side.
  size_t wakeForRoom = 1;
  std::mutex mutex;
  std::condition_variable resultReady;
  std::condition_variable roomReady;
  size_t next = 0;     // the next segment to take
  size_t applied = 0;  // segments taken back by the calling thread
  size_t waitingForRoom = 0;  // reading threads asleep until there is room
  bool roomWakePending = false;  // one of them is being woken
  // Work lent by the calling thread to those that wait, and how many of
  // them are in it.
  const std::function<void()>* lentWork = nullptr;
  size_t inLentWork = 0;
  std::condition_variable lentWorkDone;
  std::vector<std::unique_ptr<Result>> results;
  std::vector<std::unique_ptr<Result>> spare;
  std::atomic<bool> abandon{false};

  uint64_t From(size_t k) const { return file.start + k * segmentBytes; }
  uint64_t To(size_t k) const { return k + 1 == segments ? file.size : From(k) + segmentBytes; }
};

// A reading thread's loop: takes segments until there are none or the
// queue is abandoned, and reads segment k with
// read(k, from, to, fromStartsLine, result) into a result of its own.
template <typename Result, typename Read>
void ReadQueuedSegments(SegmentQueue<Result>& q, Read read) {
  for (;;) {
    size_t k;
    std::unique_ptr<Result> result;
    bool wakeAnother = false;
    {
      std::unique_lock<std::mutex> lock(q.mutex);
      const auto mayGo = [&] { return q.abandon || q.next >= q.segments || q.next < q.applied + q.window; };
      if (!mayGo()) {
        ++q.waitingForRoom;
        // Any wake-up ends the one that was pending, room or not, so that
        // the next one can be given.
        do {
          q.roomReady.wait(lock);
          q.roomWakePending = false;
          if (q.lentWork != nullptr) {
            // Not waiting while it works: a wake-up given meanwhile must go
            // to a thread that waits.
            const std::function<void()>* work = q.lentWork;
            ++q.inLentWork;
            --q.waitingForRoom;
            lock.unlock();
            (*work)();
            lock.lock();
            ++q.waitingForRoom;
            if (--q.inLentWork == 0) q.lentWorkDone.notify_all();
          }
        } while (!mayGo());
        --q.waitingForRoom;
      }
      if (q.abandon || q.next >= q.segments) return;
      k = q.next++;
      wakeAnother = q.waitingForRoom > 0 && !q.roomWakePending && q.next < q.applied + q.window;
      if (wakeAnother) q.roomWakePending = true;
      if (!q.spare.empty()) {
        result = std::move(q.spare.back());
        q.spare.pop_back();
      }
    }
    if (wakeAnother) q.roomReady.notify_one();
    if (!result) result = std::make_unique<Result>();
    read(k, q.From(k), q.To(k), k == 0, *result);
    {
      std::lock_guard<std::mutex> lock(q.mutex);
      q.results[k] = std::move(result);
    }
    q.resultReady.notify_one();  // only the calling thread waits for results
  }
}

// The calling thread's side: the result of segment k, once it is there.
template <typename Result>
std::unique_ptr<Result> TakeSegmentResult(SegmentQueue<Result>& q, size_t k) {
  std::unique_ptr<Result> r;
  bool wake = false;
  {
    std::unique_lock<std::mutex> lock(q.mutex);
    q.resultReady.wait(lock, [&] { return q.results[k] != nullptr; });
    r = std::move(q.results[k]);
    q.applied = k + 1;
    // Room enough: a sleeping thread is woken, and wakes the others while
    // room is left. With every thread asleep the window is full, so the
    // room grows to wakeForRoom (at most the window) before the result
    // awaited next.
    const size_t room = q.applied + q.window - std::min(q.next, q.applied + q.window);
    wake = q.waitingForRoom > 0 && !q.roomWakePending && room >= q.wakeForRoom;
    if (wake) q.roomWakePending = true;
  }
  if (wake) q.roomReady.notify_one();
  return r;
}

// The calling thread's side: hands `work` to the reading threads that wait
// for room now; ReclaimLent returns once each has returned from it. Work
// that returns early when there is nothing left to do may be run by any
// number of them, even none.
template <typename Result>
void LendIdle(SegmentQueue<Result>& q, const std::function<void()>& work) {
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    if (q.waitingForRoom == 0) return;
    q.lentWork = &work;
  }
  q.roomReady.notify_all();
}

template <typename Result>
void ReclaimLent(SegmentQueue<Result>& q) {
  std::unique_lock<std::mutex> lock(q.mutex);
  q.lentWork = nullptr;
  q.lentWorkDone.wait(lock, [&] { return q.inLentWork == 0; });
}

// Stops the reading threads at their next segment (or batch of lines).
template <typename Result>
void AbandonSegments(SegmentQueue<Result>& q) {
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    q.abandon = true;
  }
  q.roomReady.notify_all();
}
