// LivePairing: the session lines of a log paired as they come, one line at a
// time in log order, by the pass's rules: an end pairs with the newest start
// of its number that has not ended, an end without one leaves no trace, and a
// pairing whose times cannot be measured is dropped with its start. Memory
// stays bounded on a log that never stops: a start older than the longest
// session by the log's clock can only pair into a pairing that is no
// session, so it is dropped.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Scan.h"
#include "SessionKinds.h"

class LivePairing {
 public:
  // The longest session of each analysed kind, in the order of
  // AnalysedSessionTypes.
  explicit LivePairing(const std::array<uint64_t, 4>& longestSession) : longestSession_(longestSession) {}

  // Applies one event. True with `paired` filled when an end paired with a
  // start into a measurable session.
  bool Apply(const SessionEvent& event, PairedSession& paired);

  // Drops the open starts of every kind that began more than the kind's
  // longest session before `clock`, and those without a real time.
  void DropStale(uint64_t clock);

  // Open starts of the kind no older than the longest session before
  // `clock`, nor further ahead of it.
  uint64_t InProgress(SessionType st, uint64_t clock) const;
  // Open starts kept, of every kind.
  uint64_t OpenStarts() const { return open_; }

 private:
  uint64_t Oldest(SessionType st, uint64_t clock) const;

  std::array<uint64_t, 4> longestSession_;
  // Per kind and session number, the times of its starts that have not
  // ended, oldest first.
  std::array<std::unordered_map<uint32_t, std::vector<uint32_t>>, SessionTypeCount> starts_;
  uint64_t open_ = 0;
};
