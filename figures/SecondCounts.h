// SecondCounts: a kind's sessions as counts per second: how many start and
// how many end (at start + duration) in each second. Sessions arrive in any
// order (the pass pairs them on threads, or from its temporary file after
// the pass), and the counts are walked in time order afterwards.
//
// SecondPairs holds the two counts of each second: only the stretches of
// seconds that hold a count have memory, pages of 4096 seconds with two
// 8-bit counters a second, the rare count beyond 8 bits carried in a table.
// Memory grows with the seconds that hold a count, never with the counts
// themselves or with the gap between two stray timestamps.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "SessionWalk.h"

class SecondPairs {
 public:
  SecondPairs() = default;
  SecondPairs(const SecondPairs&) = delete;
  SecondPairs& operator=(const SecondPairs&) = delete;
  SecondPairs(SecondPairs&& other) noexcept { *this = std::move(other); }
  // Takes over the counts of `other`, which is left empty.
  SecondPairs& operator=(SecondPairs&& other) noexcept;
  ~SecondPairs() { Clear(); }

  // Counts one more at `second` in the first (0) or the second (1) count.
  void Add(uint32_t second, unsigned which);
  // Adds every count of `other`, as if each had been added here; from one
  // that is given up, the pages this one lacks are taken over as they are.
  void AddAll(const SecondPairs& other);
  void AddAll(SecondPairs&& other);
  // Takes away every count of `other`, which this one must hold (each of
  // its counts at most the one here).
  void SubtractAll(const SecondPairs& other);
  void Clear();

  // The seconds whose counts are not both 0, in ascending order. The counts
  // must not change while a cursor is open. The first cursor after a change
  // puts the pages in order: it must be open before cursors on other threads
  // are, since two that order at once would spoil the order.
  class Cursor {
   public:
    static constexpr uint64_t kEnd = UINT64_MAX;
    explicit Cursor(const SecondPairs& pairs);
    // From the first second at or after `from` that holds a count.
    Cursor(const SecondPairs& pairs, uint64_t from);
    uint64_t At() const { return at_; }  // kEnd after the last
    uint64_t First() const;
    uint64_t Second() const;
    void Next();

   private:
    void Seek();
    const SecondPairs& pairs_;
    const bool carried_;
    size_t pageIndex_ = 0;
    uint32_t offset_ = 0;
    uint64_t at_ = kEnd;
    // Without carried counts: the block of eight seconds that holds `at_`,
    // and the lanes of it still to come after `at_`.
    uint32_t block_ = 0;
    unsigned lanesAfter_ = 0;
  };

 private:
  static constexpr unsigned kPageBits = 12;
  static constexpr uint32_t kPageSeconds = uint32_t{1} << kPageBits;
  // Per second its first count in the low 8 bits and its second in the high
  // 8, so that a second without either is one word of 0.
  struct Page {
    uint16_t counts[kPageSeconds];
  };
  static constexpr unsigned kCounterMask = 0xFF;
  Page& PageOf(uint32_t second);
  uint64_t Count(uint64_t second, unsigned which, const Page& page) const;
  void Order() const;

  // The pages by number, behind a directory of 1024 tables of 1024 pages
  // each, made as pages are. The directory owns the tables it points to;
  // `made_` lists their numbers, so that clearing, ordering and taking over
  // cost what the tables in use hold, not a walk of all 1024 entries.
  static constexpr unsigned kTableBits = 10;
  using PageTable = std::array<std::unique_ptr<Page>, size_t{1} << kTableBits>;
  std::array<PageTable*, size_t{1} << (32 - kPageBits - kTableBits)> tables_{};
  mutable std::vector<uint32_t> made_;  // put in order by Order()
  // Per second, the multiples of 256 that its 8-bit counters passed on.
  std::unordered_map<uint64_t, uint64_t> carried_[2];
  // The pages in ascending order of their numbers, for cursors.
  struct OrderedPage {
    uint32_t number;
    const Page* page;
  };
  mutable std::vector<OrderedPage> order_;
  mutable bool ordered_ = true;
};

class SecondCounts {
 public:
  void AddSession(uint32_t start, uint32_t duration);
  // The sessions of `other` too, as if each had been added here.
  void AddAll(const SecondCounts& other) { pairs_.AddAll(other.pairs_); }
  void AddAll(SecondCounts&& other) { pairs_.AddAll(std::move(other.pairs_)); }
  // The sessions of `other` taken away again: each must be one added here.
  void SubtractAll(const SecondCounts& other) { pairs_.SubtractAll(other.pairs_); }
  void Clear() { pairs_.Clear(); }

  // A walk through the counts from the first second that holds one. The
  // counts must not change while a walk is open.
  std::unique_ptr<SessionWalk> Walk() const;
  // A walk from `from` on, with `level` sessions in progress before it:
  // what a reading of a few spans takes so as not to walk the seconds
  // between them.
  std::unique_ptr<SessionWalk> WalkFrom(uint64_t from, uint64_t level) const;

 private:
  SecondPairs pairs_;  // starts, ends
};
