#include "BusyHour.h"

#include <algorithm>

#include "SessionSweep.h"

bool FindBusyHour(const KindInput& kind, Window window, uint64_t seconds,
                  BusyHourFigures& busy, std::string& error) {
  // `lead` walks at a + S and has taken every event before a + S; `trail`
  // walks at a and has taken every event before a.
  SessionSweep lead, trail;
  if (!lead.Open(kind, window, error) || !trail.Open(kind, window, error)) return false;

  uint64_t a = window.start;
  const uint64_t lastStart = window.end - seconds;
  uint64_t inside = 0;  // session-seconds of [a, a + S)
  uint64_t at = a;
  while (lead.NextEventTime() < a + seconds) {
    const uint64_t next = lead.NextEventTime();
    inside += lead.Level() * (next - at);
    at = next;
    if (!lead.Step(error)) return false;
  }
  inside += lead.Level() * (a + seconds - at);

  busy = {a, inside, lead.Starts() - trail.Starts()};
  for (;;) {
    if (inside > busy.sessionSeconds) busy = {a, inside, lead.Starts() - trail.Starts()};
    if (a == lastStart) break;
    if (trail.NextEventTime() == a && !trail.Step(error)) return false;
    if (lead.NextEventTime() == a + seconds && !lead.Step(error)) return false;
    // Both levels hold until the next event at either edge; in between the
    // session-seconds change linearly, so only these points can be best.
    const uint64_t leadNext = lead.NextEventTime();
    const uint64_t next = std::min({trail.NextEventTime(),
                                    leadNext == SessionSweep::kNever ? leadNext : leadNext - seconds,
                                    lastStart});
    const uint64_t gained = lead.Level() * (next - a);
    const uint64_t lost = trail.Level() * (next - a);
    inside = inside + gained - lost;
    a = next;
  }
  return lead.Finish(error);
}
