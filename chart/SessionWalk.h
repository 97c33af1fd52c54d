// SessionWalk: one kind's sessions as a walk through time, event time by
// event time, with the number of sessions in progress after each step. Every
// figure is taken from such walks, whether the sessions come from a CSV file
// (SessionSweep) or were paired from the logs (SecondCounts).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct KindInput;
struct Window;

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
};

// A walk over the sessions of `kind` in `window`, from its CSV file or from
// the seconds counted while the logs were read; null with the message when
// the file cannot be read.
std::unique_ptr<SessionWalk> OpenSessionWalk(const KindInput& kind, Window window,
                                             std::string& error);
