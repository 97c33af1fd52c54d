// StartOrder: splits a kind's starts, taken in file order, into a forward
// run that never goes back in time (read again from the file when the
// figures are made) and the few that do go back (a clock set back, a stray
// timestamp), which are kept in memory, sorted by time. A start joins the
// run only when no start among the next few goes earlier, so a single stray
// timestamp far in the future costs one kept start, not all that follow it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

struct KeptStart {
  uint32_t time;
  uint32_t duration;
};

class StartOrderSplit {
 public:
  // The next start of the file; its ordinal is the number of starts added
  // before it.
  void Add(uint32_t time, uint32_t duration);
  // Decides the starts still waiting and sorts the kept ones. Call once,
  // after the last Add.
  void Finish();

  // Ordinals of the kept starts, ascending.
  std::vector<uint64_t> keptOrdinals;
  // The kept starts, sorted by time once Finish has run.
  std::vector<KeptStart> kept;

 private:
  struct Waiting {
    KeptStart start;
    uint64_t ordinal;
    uint32_t earlierFollowers;  // starts added after it that are earlier
  };
  struct Latest {
    uint32_t time;
    uint64_t ordinal;
  };
  void Decide(const Waiting& waiting);

  // How many following starts a start is compared with before it is decided.
  static constexpr size_t kLookahead = 64;
  std::deque<Waiting> waiting_;
  // The waiting starts that no later-added start matches or passes in time,
  // latest time first: the front is the latest of all that wait.
  std::deque<Latest> latest_;
  uint64_t added_ = 0;
  bool runStarted_ = false;
  uint32_t runLast_ = 0;
};
