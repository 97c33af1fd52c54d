/*
 * Cuts a walk into runs of constant level, clipped to the window. Each run is handed over before
 * the step that ends it, so Level() still holds for it.
 */
#include "SessionWalk.h"

#include <algorithm>

bool WalkRuns(SessionWalk& walk, Window window, const std::function<void(const LevelRun&)>& take,
              std::string& error) {
  return walk.TakeRuns(window, take, error);
}

bool SessionWalk::TakeRuns(Window window, const std::function<void(const LevelRun&)>& take,
                           std::string& error) {
  SessionWalk& walk = *this;
  uint64_t at = window.start;
  uint64_t starts = 0;  // taken at `at`
  for (;;) {
    const uint64_t next = std::min(walk.NextEventTime(), window.end);
    // Events at the window's start make no run; their starts count in the first one.
    if (next > at) {
      take({at, next, walk.Level(), starts});
      starts = 0;
      at = next;
    }
    if (at >= window.end) break;
    const uint64_t before = walk.Starts();
    if (!walk.Step(error)) return false;
    starts += walk.Starts() - before;
  }
  // Sessions of 0 seconds that start when the window ends.
  if (walk.NextEventTime() == window.end) {
    // The loop broke off before stepping here, so these events are still untaken.
    const uint64_t before = walk.Starts();
    if (!walk.Step(error)) return false;
    if (walk.Starts() > before) take({window.end, window.end, walk.Level(), walk.Starts() - before});
  }
  return walk.Finish(error);
}
