// SessionWalk: one kind's sessions as a walk through time, event time by
// event time, with the number of sessions in progress after each step. Every
// figure is taken from such walks, of the sessions of a CSV directory or of
// the logs counted per second (SecondCounts).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "LevelRun.h"
#include "Window.h"

class SessionWalk {
 public:
  static constexpr uint64_t kNever = UINT64_MAX;

  virtual ~SessionWalk() = default;

  // The time of the next start or end, kNever when none is left.
  virtual uint64_t NextEventTime() const = 0;

  // Takes every start and end at NextEventTime(). False (with the message)
  // when the source turns out to have changed since it was first read.
  virtual bool Step(std::string& error) = 0;

  // Sessions in progress from the last step's time until the next event.
  virtual uint64_t Level() const = 0;

  // Starts taken so far, sessions of 0 seconds included.
  virtual uint64_t Starts() const = 0;

  // Takes the rest, checking that the source has not changed.
  virtual bool Finish(std::string& error) = 0;

  // What WalkRuns does (below), from the walk's start. A walk may do it in
  // one loop of its own, without a call for each step.
  virtual bool TakeRuns(Window window, const std::function<void(const LevelRun&)>& take,
                        std::string& error);
};

// Walks `walk` through `window` (whose length is not 0) and hands `take`
// its runs in time order, end to end from the window's start to its end,
// then a run of no length for sessions of 0 seconds that start at the end.
bool WalkRuns(SessionWalk& walk, Window window, const std::function<void(const LevelRun&)>& take,
              std::string& error);
