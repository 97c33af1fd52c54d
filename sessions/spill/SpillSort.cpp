#include "SpillSort.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "ParallelScan.h"

namespace {

// Below this many records a radix step costs more than it saves.
constexpr ptrdiff_t kSmallRun = 48;
// Below this many records a sort stays on the calling thread; the spill's
// buffers hold hundreds of thousands.
constexpr ptrdiff_t kRunForThreads = 32 * 1024;
// At most this many threads share a sort (with the calling one).
constexpr unsigned kMostSortThreads = 8;
unsigned sortThreadsForTesting = 0;
const SortHelpers* sortHelpers = nullptr;

struct ByList {
  bool operator()(const SpilledEvent& a, const SpilledEvent& b) const { return ListOrder(a, b); }
  // The whole order: the place.
  uint64_t Key(const SpilledEvent& e) const { return PlaceOf(e); }
};
struct ByNumber {
  bool operator()(const SpilledEvent& a, const SpilledEvent& b) const { return NumberOrder(a, b); }
  // The order before log order: the kind above the session number.
  uint64_t Key(const SpilledEvent& e) const {
    return uint64_t{static_cast<uint32_t>(KindOf(e))} << 32 | e.sessnum;
  }
};

template <typename Order>
void InsertionSort(SpilledEvent* first, SpilledEvent* last, Order less) {
  for (SpilledEvent* i = first + (first != last); i < last; ++i) {
    const SpilledEvent e = *i;
    SpilledEvent* j = i;
    for (; j > first && less(e, j[-1]); --j) *j = j[-1];
    *j = e;
  }
}

// Puts the records in buckets by the key's byte at `shift` (American flag
// sort: each record is swapped straight into its bucket) and sets end[d] to
// the end of bucket d. False, with nothing moved, when all share one byte.
template <typename Order>
bool Partition(SpilledEvent* first, SpilledEvent* last, int shift, Order order, size_t (&end)[256]) {
  size_t count[256] = {};
  for (const SpilledEvent* p = first; p < last; ++p) ++count[(order.Key(*p) >> shift) & 0xFF];
  if (count[(order.Key(*first) >> shift) & 0xFF] == static_cast<size_t>(last - first)) return false;
  size_t next[256];
  size_t at = 0;
  for (unsigned d = 0; d < 256; ++d) {
    next[d] = at;
    at += count[d];
    end[d] = at;
  }
  for (unsigned d = 0; d < 256; ++d) {
    while (next[d] < end[d]) {
      SpilledEvent e = first[next[d]];
      unsigned to = (order.Key(e) >> shift) & 0xFF;
      while (to != d) {
        std::swap(e, first[next[to]++]);
        to = (order.Key(e) >> shift) & 0xFF;
      }
      first[next[d]++] = e;
    }
  }
  return true;
}

// Sorts records whose keys agree above bit `shift` + 8 by the key's byte at
// `shift` and the bytes below it (American flag sort: each record is swapped
// straight into its bucket); records of one key are then put in the whole
// order, which decides what the key leaves open.
template <typename Order>
void RadixSort(SpilledEvent* first, SpilledEvent* last, int shift, Order order) {
  for (;;) {
    const ptrdiff_t n = last - first;
    if (n <= kSmallRun) {
      InsertionSort(first, last, order);
      return;
    }
    if (shift < 0) {
      // One key: the place decides, which is a key of its own.
      if constexpr (std::is_same_v<Order, ByNumber>) {
        RadixSort(first, last, 56, ByList{});
      } else {
        std::sort(first, last, order);
      }
      return;
    }
    size_t end[256];
    if (!Partition(first, last, shift, order, end)) {
      shift -= 8;
      continue;
    }
    size_t from = 0;
    for (unsigned d = 0; d < 256; ++d) {
      if (end[d] - from > 1) RadixSort(first + from, first + end[d], shift - 8, order);
      from = end[d];
    }
    return;
  }
}

// The buckets of a sort shared by threads: a thread takes a bucket, splits
// it by its next byte while it is large, and hands the parts to any thread:
// each large one alone, the small ones in groups of neighbours, each group
// about as large as one share should be. The buckets never overlap, and the
// order is total, so the records end exactly where one thread puts them.
template <typename Order>
class SharedSort {
 public:
  SharedSort(Order order, ptrdiff_t share) : order_(order), share_(share) {}

  // Records whose keys agree above bit `shift` + 8, to be sorted.
  void Add(SpilledEvent* first, SpilledEvent* last, int shift) { Push({first, last, shift, false}); }

  // Takes tasks until every one is done.
  void Work() {
    for (;;) {
      Task task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (tasks_.empty() && unfinished_ != 0) {
          ++idle_;
          ready_.wait(lock, [&] { return !tasks_.empty() || unfinished_ == 0; });
          --idle_;
        }
        if (tasks_.empty()) return;
        task = tasks_.back();
        tasks_.pop_back();
      }
      Run(task);
      std::lock_guard<std::mutex> lock(mutex_);
      if (--unfinished_ == 0) ready_.notify_all();
    }
  }

 private:
  // A bucket, or with `grouped` neighbouring buckets that a split by the
  // byte at `shift` + 8 left in order, each still to be sorted by the
  // bytes from `shift` down.
  struct Task {
    SpilledEvent* first;
    SpilledEvent* last;
    int shift;
    bool grouped;
  };

  void Push(Task task) {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(task);
    ++unfinished_;
    if (idle_ > 0) ready_.notify_one();
  }

  void Run(Task task) {
    if (task.grouped) {
      // The buckets are the runs of records that agree above bit `shift` + 8.
      const int above = task.shift + 8;
      for (SpilledEvent* from = task.first; from < task.last;) {
        const uint64_t head = order_.Key(*from) >> above;
        SpilledEvent* to = from + 1;
        while (to < task.last && order_.Key(*to) >> above == head) ++to;
        if (to - from > 1) RadixSort(from, to, task.shift, order_);
        from = to;
      }
      return;
    }
    size_t end[256];
    for (;;) {
      if (task.last - task.first <= share_ || task.shift < 0) {
        RadixSort(task.first, task.last, task.shift, order_);
        return;
      }
      if (Partition(task.first, task.last, task.shift, order_, end)) break;
      task.shift -= 8;
    }
    // The parts, split by the byte at `shift`, each sorted from shift - 8.
    const int next = task.shift - 8;
    SpilledEvent* group = task.first;
    size_t from = 0;
    for (unsigned d = 0; d < 256; ++d) {
      SpilledEvent* const bucket = task.first + from;
      SpilledEvent* const bucketEnd = task.first + end[d];
      from = end[d];
      if (bucketEnd - bucket <= share_) {
        if (bucketEnd - group >= share_) {
          Push({group, bucketEnd, next, true});
          group = bucketEnd;
        }
        continue;
      }
      if (bucket > group) Push({group, bucket, next, true});
      Push({bucket, bucketEnd, next, false});
      group = bucketEnd;
    }
    if (task.first + end[255] > group) Push({group, task.first + end[255], next, true});
  }

  Order order_;
  ptrdiff_t share_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Task> tasks_;
  size_t unfinished_ = 0;
  unsigned idle_ = 0;
};

// The threads a sort starts, itself among them: one CPU is left for a
// thread that may read ahead of the pass.
unsigned SortThreads() {
  if (sortThreadsForTesting != 0) return sortThreadsForTesting;
  const unsigned cpus = UsableCpus();
  return std::min(cpus > 1 ? cpus - 1 : 1, kMostSortThreads);
}

// Starts at the highest byte in which the keys differ: a buffer's keys
// usually share their high bytes (one kind, or sequence numbers close
// together), which would otherwise cost a counting pass each. A large
// buffer is shared by threads where the process may use more CPUs.
template <typename Order>
void Sort(SpilledEvent* first, SpilledEvent* last, Order order) {
  if (last - first <= kSmallRun) {
    InsertionSort(first, last, order);
    return;
  }
  const uint64_t key0 = order.Key(*first);
  uint64_t differ = 0;
  for (const SpilledEvent* p = first; p < last; ++p) differ |= order.Key(*p) ^ key0;
  const int shift = differ == 0 ? -8 : (63 - __builtin_clzll(differ)) / 8 * 8;
  const ptrdiff_t shareFrom = sortThreadsForTesting != 0 ? 4 * kSmallRun : kRunForThreads;
  const bool lent = sortHelpers != nullptr && sortThreadsForTesting != 1;
  const unsigned threads = last - first < shareFrom ? 1 : lent ? kMostSortThreads : SortThreads();
  if (threads < 2) {
    RadixSort(first, last, shift, order);
    return;
  }
  SharedSort<Order> shared(order, std::max<ptrdiff_t>(kSmallRun, (last - first) / (4 * threads)));
  shared.Add(first, last, shift);
  if (lent) {
    const std::function<void()> work = [&shared] { shared.Work(); };
    sortHelpers->lend(work);
    shared.Work();
    sortHelpers->reclaim();
    return;
  }
  std::vector<std::thread> helpers;
  for (unsigned i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back([&shared] { shared.Work(); });
    } catch (const std::system_error&) {
      break;  // fewer helpers; this thread sorts all the same
    }
  }
  shared.Work();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace

void SortInListOrder(SpilledEvent* first, SpilledEvent* last) { Sort(first, last, ByList{}); }

void SortInNumberOrder(SpilledEvent* first, SpilledEvent* last) { Sort(first, last, ByNumber{}); }

void SetSortHelpers(const SortHelpers* helpers) { sortHelpers = helpers; }

void SetSortThreadsForTesting(unsigned threads) { sortThreadsForTesting = threads; }
