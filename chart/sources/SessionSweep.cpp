/*
 * Merges three sources into one walk through time: the forward run, streamed from the CSV file one
 * start ahead, the kept starts in memory and a heap of ends. NextEventTime picks the earliest of
 * them, Step consumes everything at that time, and Finish steps until nothing is left. Open must
 * come first, and the KindInput must outlive the sweep, which holds only its address.
 */
#include "SessionSweep.h"

#include <algorithm>


bool SessionSweep::Changed(std::string& error) const {
  error = kind_->path + ": changed while it was read";
  return false;
}

bool SessionSweep::Open(const KindInput& kind, Window window, std::string& error) {
  kind_ = &kind;
  window_ = window;
  if (!kind.present) return true;
  if (!reader_.Open(kind.path, kind.title, error)) return false;
  fileOpen_ = true;
  return PullForward(error);
}

bool SessionSweep::PullForward(std::string& error) {
  haveForward_ = false;
  CsvEvent event;
  while (fileOpen_) {
    const CsvRead read = reader_.Next(event, error);
    if (read == CsvRead::error) return false;
    if (read == CsvRead::end) {
      fileOpen_ = false;
      // Both counts must match the first reading, so a file that lost or gained starts is caught
      // here even when each start looked valid.
      if (ordinal_ != kind_->starts || keptOrdinal_ != kind_->keptOrdinals.size()) {
        return Changed(error);
      }
      return true;
    }
    if (!event.start || event.duration > kind_->longestSession) continue;
    const uint64_t ordinal = ordinal_++;
    // With kept ordinals 2 and 5, those starts are skipped here and come from kept instead, so
    // none counts twice.
    if (keptOrdinal_ < kind_->keptOrdinals.size() &&
        kind_->keptOrdinals[keptOrdinal_] == ordinal) {
      ++keptOrdinal_;
      continue;
    }
    // The run goes forward and stays inside the window, as it did when the
    // directory was read; anything else means the file was rewritten.
    const uint64_t end = uint64_t{event.time} + event.duration;
    if (event.time < lastForward_ || event.time < window_.start || end > window_.end) {
      return Changed(error);
    }
    lastForward_ = event.time;
    forward_ = {event.time, event.duration};
    haveForward_ = true;
    return true;
  }
  return true;
}

uint64_t SessionSweep::NextEventTime() const {
  uint64_t next = kNever;
  if (haveForward_) next = forward_.time;
  if (keptNext_ < kind_->kept.size()) next = std::min<uint64_t>(next, kind_->kept[keptNext_].time);
  if (!ends_.empty()) next = std::min<uint64_t>(next, ends_.top());
  return next;
}

void SessionSweep::Take(const KeptStart& start) {
  ++starts_;
  // A session of 0 seconds is an arrival but never in progress.
  if (start.duration == 0) return;
  ++level_;
  ends_.push(start.time + start.duration);
}

bool SessionSweep::Step(std::string& error) {
  const uint64_t now = NextEventTime();
  if (now == kNever) return true;
  // Ends go before starts: a session ending at 100 and one starting at 100 are not in progress
  // together.
  while (!ends_.empty() && ends_.top() == now) {
    ends_.pop();
    --level_;
  }
  while (keptNext_ < kind_->kept.size() && kind_->kept[keptNext_].time == now) {
    Take(kind_->kept[keptNext_++]);
  }
  // Each take pulls the next start, so several in the same second all fall into this step.
  while (haveForward_ && forward_.time == now) {
    Take(forward_);
    if (!PullForward(error)) return false;
  }
  return true;
}

bool SessionSweep::Finish(std::string& error) {
  while (NextEventTime() != kNever) {
    if (!Step(error)) return false;
  }
  return true;
}

std::unique_ptr<SessionWalk> OpenCsvWalk(const KindInput& kind, Window window, std::string& error) {
  auto sweep = std::make_unique<SessionSweep>();
  if (!sweep->Open(kind, window, error)) return nullptr;
  return sweep;
}
