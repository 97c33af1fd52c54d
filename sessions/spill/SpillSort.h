// SpillSort: a buffer of spilled records sorted in one of the spill's two
// orders. Both orders are total (no two records share a place), so every
// sort gives the same sequence. The pairing order's key, kind and session
// number, is short: it is sorted by an in-place radix sort, whose time does
// not grow with the logarithm of the buffer's size as a comparison sort's
// does, and which needs no memory beyond a few tables on the stack. The
// log order is sorted the same way by place. A large buffer is sorted by
// several threads at once where the process may use more CPUs: each sorts
// buckets of its own, so the result is the same.
#pragma once

#include <functional>

#include "SpillRecord.h"

// Sorts [first, last) in ListOrder: kind, then log order.
void SortInListOrder(SpilledEvent* first, SpilledEvent* last);

// Sorts [first, last) in NumberOrder: kind, session number, then log order.
void SortInNumberOrder(SpilledEvent* first, SpilledEvent* last);

// Threads of the process that may help with a large sort while they would
// otherwise wait, so that a sort adds no threads of its own: `lend` hands
// `work` to those that are idle now and returns at once; `reclaim` returns
// once each of them has returned from it. While none are set, a sort starts
// threads of its own, leaving a CPU for a thread that reads ahead.
struct SortHelpers {
  std::function<void(const std::function<void()>& work)> lend;
  std::function<void()> reclaim;
};
void SetSortHelpers(const SortHelpers* helpers);

// For tests: the threads that share a large sort (0: as many as the process
// may use, at most 8; 1: the calling thread alone). Any other number also
// shares buffers of a few hundred records, so that a tiny store's spill
// sorts on threads too.
void SetSortThreadsForTesting(unsigned threads);
