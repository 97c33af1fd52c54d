// SpanSums: the session-seconds that a kind's runs hold over given spans of
// time, such as the carried traffic over the seconds of a busy hour found
// on the demand. The spans are apart and in time order, so each run meets
// only the spans it overlaps and a cursor passes over the ones behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "LevelRun.h"
#include "SessionWalk.h"
#include "Window.h"

class SpanSums {
 public:
  // Spans [from, to), in time order and apart.
  explicit SpanSums(std::vector<std::pair<uint64_t, uint64_t>> spans);
  void Add(const LevelRun& run);
  // The session-seconds of span i.
  uint64_t Sum(size_t i) const { return sums_[i]; }

 private:
  std::vector<std::pair<uint64_t, uint64_t>> spans_;
  std::vector<uint64_t> sums_;
  size_t cursor_ = 0;  // the first span not behind the runs
};

// The sessions in progress just before every `every` seconds of a window
// (its start excluded), taken from a walk's runs, so that a later reading of
// a few spans can start a walk at the mark before each instead of walking
// the whole window again. Of the marks that fall in one run only the first
// is kept: a walk from it meets no event until the run ends, so the later
// ones would save it nothing, and a window that spans years between two
// sessions holds a handful of marks, not one per `every` seconds.
class LevelMarks {
 public:
  LevelMarks(Window window, uint64_t every);
  void Add(const LevelRun& run);
  // The latest kept mark at or before `second`, with the level before it;
  // the window's start with level 0 when none is.
  std::pair<uint64_t, uint64_t> Before(uint64_t second) const;

 private:
  Window window_;
  uint64_t every_;
  uint64_t next_;  // the next mark to come, past those of the runs taken
  std::vector<std::pair<uint64_t, uint64_t>> marks_;  // (second, level before it), ascending
};

// The session-seconds of each span [from, to) (clipped to the window), each
// read by a walk from the mark before it: `openFrom` where there is a mark
// and it can start there, else `open` from the window's start. False with
// the message when a walk cannot be opened or read.
bool SumSpans(const std::vector<std::pair<uint64_t, uint64_t>>& spans, Window window, const LevelMarks& marks,
              const std::function<std::unique_ptr<SessionWalk>(Window, std::string&)>& open,
              const std::function<std::unique_ptr<SessionWalk>(uint64_t, uint64_t)>& openFrom,
              std::vector<uint64_t>& sums, std::string& error);
