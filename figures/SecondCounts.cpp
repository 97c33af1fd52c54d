#include "SecondCounts.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

uint64_t Carried(const std::unordered_map<uint64_t, uint64_t>& carried, uint64_t second) {
  if (carried.empty()) return 0;
  const auto found = carried.find(second);
  return found == carried.end() ? 0 : found->second;
}

// Of the eight seconds whose words start at `counts`, those whose word is
// not 0: two bits each, second k at bits 2k and 2k + 1.
unsigned BusyLanes(const uint16_t* counts) {
#if defined(__SSE2__)
  const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts));
  const __m128i idle = _mm_cmpeq_epi16(words, _mm_setzero_si128());
  return ~static_cast<unsigned>(_mm_movemask_epi8(idle)) & 0xFFFF;
#else
  unsigned lanes = 0;
  for (unsigned k = 0; k < 8; ++k) lanes |= (counts[k] != 0 ? 3u : 0u) << (2 * k);
  return lanes;
#endif
}

}  // namespace

SecondPairs::Page& SecondPairs::PageOf(uint32_t second) {
  PageTable*& table = tables_[second >> (kPageBits + kTableBits)];
  if (table == nullptr) {
    table = new PageTable();
    made_.push_back(second >> (kPageBits + kTableBits));
  }
  std::unique_ptr<Page>& page = (*table)[(second >> kPageBits) & ((1u << kTableBits) - 1)];
  if (page == nullptr) {
    page = std::make_unique<Page>();
    std::memset(page.get(), 0, sizeof(Page));
    ordered_ = false;
  }
  return *page;
}

void SecondPairs::Add(uint32_t second, unsigned which) {
  uint16_t& counts = PageOf(second).counts[second & (kPageSeconds - 1)];
  const unsigned shift = 8 * which;
  if ((counts >> shift & kCounterMask) == kCounterMask) {
    counts = static_cast<uint16_t>(counts & ~(kCounterMask << shift));
    carried_[which][second] += kCounterMask + 1;
    return;
  }
  counts = static_cast<uint16_t>(counts + (1u << shift));
}

void SecondPairs::AddAll(const SecondPairs& other) {
  other.Order();
  // Each 8-bit counter on its own: what passes 255 is carried.
  auto addWord = [this](uint16_t& into, unsigned add, uint64_t second) {
    unsigned sum = 0;
    for (unsigned which = 0; which < 2; ++which) {
      const unsigned shift = 8 * which;
      unsigned counter = (into >> shift & kCounterMask) + (add >> shift & kCounterMask);
      if (counter > kCounterMask) {
        counter -= kCounterMask + 1;
        carried_[which][second] += kCounterMask + 1;
      }
      sum |= counter << shift;
    }
    into = static_cast<uint16_t>(sum);
  };
  for (const OrderedPage& from : other.order_) {
    const uint32_t base = from.number << kPageBits;
    uint16_t* const into = PageOf(base).counts;
    const uint16_t* const add = from.page->counts;
    // Eight seconds at a time: a block with nothing to add is passed over,
    // and one in which no counter passes 255 is added in one step.
    for (uint32_t block = 0; block < kPageSeconds; block += 8) {
#if defined(__SSE2__)
      const __m128i adding = _mm_loadu_si128(reinterpret_cast<const __m128i*>(add + block));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(adding, _mm_setzero_si128())) == 0xFFFF) continue;
      const __m128i having = _mm_loadu_si128(reinterpret_cast<const __m128i*>(into + block));
      const __m128i sum = _mm_add_epi8(having, adding);
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(sum, _mm_adds_epu8(having, adding))) == 0xFFFF) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(into + block), sum);
        continue;
      }
#endif
      for (uint32_t i = block; i < block + 8; ++i) {
        if (add[i] != 0) addWord(into[i], add[i], base + i);
      }
    }
  }
  for (unsigned which = 0; which < 2; ++which) {
    for (const auto& [second, carried] : other.carried_[which]) carried_[which][second] += carried;
  }
}

void SecondPairs::AddAll(SecondPairs&& other) {
  // Where this one has no table or no page, the other's is taken over whole;
  // the pages both have are added as from a copy.
  for (const uint32_t t : other.made_) {
    PageTable*& from = other.tables_[t];
    if (from == nullptr) continue;
    PageTable*& into = tables_[t];
    if (into == nullptr) {
      into = from;
      from = nullptr;
      made_.push_back(t);
      ordered_ = false;
      continue;
    }
    for (size_t p = 0; p < from->size(); ++p) {
      if ((*from)[p] != nullptr && (*into)[p] == nullptr) {
        (*into)[p] = std::move((*from)[p]);
        ordered_ = false;
      }
    }
  }
  other.ordered_ = false;
  AddAll(static_cast<const SecondPairs&>(other));
  other.Clear();
}

void SecondPairs::SubtractAll(const SecondPairs& other) {
  other.Order();
  // Each 8-bit counter on its own: one that would go below 0 borrows 256
  // from the carried table, which holds them since the total here is at
  // least the one taken away.
  auto subtractWord = [this](uint16_t& from, unsigned take, uint64_t second) {
    unsigned difference = 0;
    for (unsigned which = 0; which < 2; ++which) {
      const unsigned shift = 8 * which;
      unsigned counter = from >> shift & kCounterMask;
      const unsigned taken = take >> shift & kCounterMask;
      if (counter < taken) {
        counter += kCounterMask + 1;
        const auto borrowed = carried_[which].find(second);
        if ((borrowed->second -= kCounterMask + 1) == 0) carried_[which].erase(borrowed);
      }
      difference |= (counter - taken) << shift;
    }
    from = static_cast<uint16_t>(difference);
  };
  for (const OrderedPage& taken : other.order_) {
    const uint32_t base = taken.number << kPageBits;
    uint16_t* const from = PageOf(base).counts;
    const uint16_t* const take = taken.page->counts;
    // Eight seconds at a time, as in AddAll: one in which no counter goes
    // below 0 is taken away in one step.
    for (uint32_t block = 0; block < kPageSeconds; block += 8) {
#if defined(__SSE2__)
      const __m128i taking = _mm_loadu_si128(reinterpret_cast<const __m128i*>(take + block));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(taking, _mm_setzero_si128())) == 0xFFFF) continue;
      const __m128i having = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + block));
      const __m128i difference = _mm_sub_epi8(having, taking);
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(difference, _mm_subs_epu8(having, taking))) == 0xFFFF) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(from + block), difference);
        continue;
      }
#endif
      for (uint32_t i = block; i < block + 8; ++i) {
        if (take[i] != 0) subtractWord(from[i], take[i], base + i);
      }
    }
  }
  for (unsigned which = 0; which < 2; ++which) {
    for (const auto& [second, carried] : other.carried_[which]) {
      const auto at = carried_[which].find(second);
      if ((at->second -= carried) == 0) carried_[which].erase(at);
    }
  }
}

SecondPairs& SecondPairs::operator=(SecondPairs&& other) noexcept {
  if (this == &other) return *this;
  Clear();
  tables_ = other.tables_;
  other.tables_.fill(nullptr);
  made_.swap(other.made_);
  carried_[0].swap(other.carried_[0]);
  carried_[1].swap(other.carried_[1]);
  order_.swap(other.order_);
  ordered_ = other.ordered_;
  other.Clear();
  return *this;
}

void SecondPairs::Clear() {
  for (const uint32_t t : made_) {
    delete tables_[t];
    tables_[t] = nullptr;
  }
  made_.clear();
  carried_[0].clear();
  carried_[1].clear();
  order_.clear();
  ordered_ = true;
}

uint64_t SecondPairs::Count(uint64_t second, unsigned which, const Page& page) const {
  const uint64_t counter = page.counts[second & (kPageSeconds - 1)] >> (8 * which) & kCounterMask;
  return counter + Carried(carried_[which], second);
}

void SecondPairs::Order() const {
  if (ordered_) return;
  order_.clear();
  // The tables in order, and their pages in order: ascending numbers.
  std::sort(made_.begin(), made_.end());
  for (const uint32_t t : made_) {
    if (tables_[t] == nullptr) continue;
    for (size_t p = 0; p < tables_[t]->size(); ++p) {
      const Page* page = (*tables_[t])[p].get();
      if (page != nullptr) order_.push_back({static_cast<uint32_t>(t << kTableBits | p), page});
    }
  }
  ordered_ = true;
}

// The cursor goes page by page in ascending order, and within a page eight
// seconds at a time, to the next second with a count. A counter that wrapped
// to 0 has its count in the carried table, which is empty but for bursts of
// 256 in one second: then every second is looked at.
SecondPairs::Cursor::Cursor(const SecondPairs& pairs)
    : pairs_(pairs), carried_(!pairs.carried_[0].empty() || !pairs.carried_[1].empty()) {
  pairs.Order();
  Seek();
}

SecondPairs::Cursor::Cursor(const SecondPairs& pairs, uint64_t from)
    : pairs_(pairs), carried_(!pairs.carried_[0].empty() || !pairs.carried_[1].empty()) {
  pairs.Order();
  const uint64_t number = from >> kPageBits;
  const std::vector<OrderedPage>& order = pairs.order_;
  pageIndex_ = static_cast<size_t>(
      std::lower_bound(order.begin(), order.end(), number,
                       [](const OrderedPage& page, uint64_t n) { return page.number < n; }) -
      order.begin());
  if (pageIndex_ < order.size() && order[pageIndex_].number == number) {
    offset_ = static_cast<uint32_t>(from & (kPageSeconds - 1));
  }
  Seek();
}

uint64_t SecondPairs::Cursor::First() const {
  return pairs_.Count(at_, 0, *pairs_.order_[pageIndex_].page);
}

uint64_t SecondPairs::Cursor::Second() const {
  return pairs_.Count(at_, 1, *pairs_.order_[pageIndex_].page);
}

void SecondPairs::Cursor::Next() {
  if (at_ == kEnd) return;
  if (!carried_ && lanesAfter_ != 0) {
    // The next second with a count in the same block: no look at memory.
    const uint64_t base = uint64_t{pairs_.order_[pageIndex_].number} << kPageBits;
    const unsigned lane = static_cast<unsigned>(__builtin_ctz(lanesAfter_)) / 2;
    lanesAfter_ &= ~(3u << (2 * lane));
    at_ = base + block_ + lane;
    return;
  }
  offset_ = static_cast<uint32_t>(at_ & (kPageSeconds - 1)) + 1;
  Seek();
}

void SecondPairs::Cursor::Seek() {
  const std::vector<OrderedPage>& order = pairs_.order_;
  while (pageIndex_ < order.size()) {
    const Page& page = *order[pageIndex_].page;
    const uint64_t base = uint64_t{order[pageIndex_].number} << kPageBits;
    if (carried_) {
      for (uint32_t i = offset_; i < kPageSeconds; ++i) {
        if (page.counts[i] != 0 || Carried(pairs_.carried_[0], base + i) != 0 ||
            Carried(pairs_.carried_[1], base + i) != 0) {
          at_ = base + i;
          return;
        }
      }
    } else {
      uint32_t block = offset_ & ~7u;
      unsigned lanes =
          offset_ < kPageSeconds ? BusyLanes(page.counts + block) & (0xFFFFu << (2 * (offset_ & 7))) : 0;
      for (;;) {
        if (lanes != 0) {
          const unsigned lane = static_cast<unsigned>(__builtin_ctz(lanes)) / 2;
          at_ = base + block + lane;
          block_ = block;
          lanesAfter_ = lanes & ~(3u << (2 * lane));
          return;
        }
        block += 8;
        if (block >= kPageSeconds) break;
        lanes = BusyLanes(page.counts + block);
      }
    }
    ++pageIndex_;
    offset_ = 0;
  }
  at_ = kEnd;
}

void SecondCounts::AddSession(uint32_t start, uint32_t duration) {
  // The end is a real time of the log, so it fits in 32 bits.
  pairs_.Add(start, 0);
  pairs_.Add(start + duration, 1);
}

namespace {

// The walk of a kind's starts and ends, second by second.
class SecondWalk final : public SessionWalk {
 public:
  explicit SecondWalk(const SecondPairs& pairs) : cursor_(pairs) {}
  SecondWalk(const SecondPairs& pairs, uint64_t from, uint64_t level) : cursor_(pairs, from), level_(level) {}

  uint64_t NextEventTime() const override {
    return cursor_.At() == SecondPairs::Cursor::kEnd ? kNever : cursor_.At();
  }

  bool Step(std::string&) override {
    if (cursor_.At() == SecondPairs::Cursor::kEnd) return true;
    const uint64_t starts = cursor_.First();
    // Every session that ends here started earlier or in this second, so
    // the level never goes below 0 once the starts of the second are in.
    level_ = level_ + starts - cursor_.Second();
    starts_ += starts;
    cursor_.Next();
    return true;
  }

  uint64_t Level() const override { return level_; }
  uint64_t Starts() const override { return starts_; }

  bool Finish(std::string& error) override {
    while (cursor_.At() != SecondPairs::Cursor::kEnd) Step(error);
    return true;
  }

  // The runs as the steps above make them, in one loop over the cursor:
  // the walk of a long period has a step for most of its seconds.
  bool TakeRuns(Window window, const std::function<void(const LevelRun&)>& take,
                std::string& error) override {
    SecondPairs::Cursor& cursor = cursor_;
    uint64_t at = window.start;
    uint64_t starts = 0;  // taken at `at`
    for (;;) {
      const uint64_t next = std::min(cursor.At(), window.end);
      if (next > at) {
        take({at, next, level_, starts});
        starts = 0;
        at = next;
      }
      if (at >= window.end) break;
      // Here the cursor is at a second with a count, at or before `at`.
      const uint64_t first = cursor.First();
      level_ = level_ + first - cursor.Second();
      starts_ += first;
      starts += first;
      cursor.Next();
    }
    // Sessions of 0 seconds that start when the window ends.
    if (cursor.At() == window.end) {
      const uint64_t first = cursor.First();
      level_ = level_ + first - cursor.Second();
      starts_ += first;
      cursor.Next();
      if (first > 0) take({window.end, window.end, level_, first});
    }
    return Finish(error);
  }

 private:
  SecondPairs::Cursor cursor_;
  uint64_t level_ = 0;
  uint64_t starts_ = 0;
};

}  // namespace

std::unique_ptr<SessionWalk> SecondCounts::Walk() const { return std::make_unique<SecondWalk>(pairs_); }

std::unique_ptr<SessionWalk> SecondCounts::WalkFrom(uint64_t from, uint64_t level) const {
  return std::make_unique<SecondWalk>(pairs_, from, level);
}
