#include "SpillSort.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace {

// Below this many records a radix step costs more than it saves.
constexpr ptrdiff_t kSmallRun = 48;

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
    size_t count[256] = {};
    for (const SpilledEvent* p = first; p < last; ++p) ++count[(order.Key(*p) >> shift) & 0xFF];
    // All in one bucket: the next byte, with nothing moved.
    if (count[(order.Key(*first) >> shift) & 0xFF] == static_cast<size_t>(n)) {
      shift -= 8;
      continue;
    }
    size_t next[256], end[256];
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
    size_t from = 0;
    for (unsigned d = 0; d < 256; ++d) {
      if (count[d] > 1) RadixSort(first + from, first + end[d], shift - 8, order);
      from = end[d];
    }
    return;
  }
}

// Starts at the highest byte in which the keys differ: a buffer's keys
// usually share their high bytes (one kind, or sequence numbers close
// together), which would otherwise cost a counting pass each.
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
  RadixSort(first, last, shift, order);
}

}  // namespace

void SortInListOrder(SpilledEvent* first, SpilledEvent* last) { Sort(first, last, ByList{}); }

void SortInNumberOrder(SpilledEvent* first, SpilledEvent* last) { Sort(first, last, ByNumber{}); }
