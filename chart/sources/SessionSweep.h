// SessionSweep: one kind's sessions as a walk through time, event time by
// event time, with the number of sessions in progress after each step.
// The starts come from the file's forward run, read again as a stream, and
// from the kept starts that went back in time, merged in time order; the
// ends wait in a min-heap. Memory: the sessions in progress, whatever the
// length of the file or of the window. Starts longer than the kind's
// longest session are passed over, as the first reading did.
#pragma once

#include <cstdint>
#include <functional>
#include <queue>
#include <string>
#include <vector>

#include "CsvDirectory.h"
#include "CsvInput.h"
#include "LevelRun.h"
#include "SessionWalk.h"

class SessionSweep final : public SessionWalk {
 public:

  // Starts the walk before the first event of `kind`, whose starts all lie
  // in `window` when the file is as it was when the directory was read.
  bool Open(const KindInput& kind, Window window, std::string& error);

  // The time of the next start or end, kNever when none is left.
  uint64_t NextEventTime() const override;

  // Takes every start and end at NextEventTime(). False (with the message)
  // when the file turns out to have changed since it was first read.
  bool Step(std::string& error) override;

  // Sessions in progress from the last step's time until the next event.
  uint64_t Level() const override { return level_; }

  // Starts taken so far, sessions of 0 seconds included.
  uint64_t Starts() const override { return starts_; }

  // Reads the rest of the file, checking that it has not changed.
  bool Finish(std::string& error) override;

 private:
  bool PullForward(std::string& error);
  void Take(const KeptStart& start);
  bool Changed(std::string& error) const;

  const KindInput* kind_ = nullptr;
  Window window_;
  CsvReader reader_;
  bool fileOpen_ = false;
  uint64_t ordinal_ = 0;      // starts read from the file so far
  size_t keptOrdinal_ = 0;    // next entry of kind_->keptOrdinals
  size_t keptNext_ = 0;       // next entry of kind_->kept
  bool haveForward_ = false;  // forward_ holds the next start of the run
  KeptStart forward_{};
  uint64_t lastForward_ = 0;
  std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<>> ends_;
  uint64_t level_ = 0;
  uint64_t starts_ = 0;
};

// A walk over the sessions of `kind` in `window`, read again from its CSV
// file; null with the message when the file cannot be read.
std::unique_ptr<SessionWalk> OpenCsvWalk(const KindInput& kind, Window window, std::string& error);
