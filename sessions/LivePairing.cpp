#include "LivePairing.h"

bool LivePairing::Apply(const SessionEvent& event, PairedSession& paired) {
  auto& byNumber = starts_[Index(event.st)];
  if (event.type == EventType::start) {
    byNumber[event.sessnum].push_back(event.time);
    ++open_;
    return false;
  }
  const auto found = byNumber.find(event.sessnum);
  if (found == byNumber.end()) return false;
  const uint32_t start = found->second.back();
  found->second.pop_back();
  --open_;
  if (found->second.empty()) byNumber.erase(found);
  if (!Measurable(start, event.time)) return false;
  paired = PairedSession{event.st, event.endText, event.sessnum, start, event.time - start};
  return true;
}

uint64_t LivePairing::Oldest(SessionType st, uint64_t clock) const {
  if (st == SessionType::ignore) return 0;
  const uint64_t longest = longestSession_[Index(st) - 1];
  return clock > longest ? clock - longest : 0;
}

void LivePairing::DropStale(uint64_t clock) {
  for (SessionType st : AnalysedSessionTypes) {
    auto& byNumber = starts_[Index(st)];
    const uint64_t oldest = Oldest(st, clock);
    for (auto it = byNumber.begin(); it != byNumber.end();) {
      std::vector<uint32_t>& times = it->second;
      // Oldest first: the stale ones lead, unless a clock set back put an
      // older time after a newer one; those stay until they lead.
      size_t keep = 0;
      while (keep < times.size() && (times[keep] == NoTime || times[keep] < oldest)) ++keep;
      open_ -= keep;
      times.erase(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(keep));
      if (times.empty()) it = byNumber.erase(it); else ++it;
    }
  }
}

uint64_t LivePairing::InProgress(SessionType st, uint64_t clock) const {
  const uint64_t oldest = Oldest(st, clock);
  // A start more than the longest session ahead of every end is a stray
  // time, not a session in progress.
  const uint64_t newest = clock + (clock - oldest);
  uint64_t count = 0;
  for (const auto& [number, times] : starts_[Index(st)]) {
    for (uint32_t time : times) count += time != NoTime && time >= oldest && time <= newest;
  }
  return count;
}
