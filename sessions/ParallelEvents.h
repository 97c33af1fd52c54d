// ParallelEvents: the session events of a plain log file, found by several
// threads and handed to the calling thread in log order. The threads read
// segments of the file and test their lines; the calling thread alone keeps
// the events (in the store, beyond it in the temporary file), exactly as the
// one-thread pass keeps them, so that the store, the spill and the line at
// which a pass stops are the one-thread pass's own. The threads' buffers are
// theirs: the store's limit does not see them, and together they hold at
// most a few MB.
#pragma once

#include <cstdint>

#include "FileOps.h"
#include "Scan.h"

enum class EventFeed : uint8_t {
  notForThreads,  // nothing read: the caller runs the one-thread pass
  logEnded,       // every event of the log was kept
  stopped,        // an event could not be kept: the pass stops at its line
};

// Hands each session event of the log open at `cid`, read from where its
// descriptor stands, to `keep` in log order. A false from `keep` stops the
// feed and sets `stopLine` to the event's line (from 1, in the log). After
// logEnded or stopped the descriptor is left after the line that ended the
// log (or the one at which it stopped), or at the end of the file met.
// notForThreads when the log is not an uncompressed regular file of two
// segments or more, or when fewer than two CPUs may be used.
using KeepSessionEvent = bool (*)(const SessionEvent& event);
EventFeed FeedEventsInParallel(ChannelId cid, KeepSessionEvent keep, uint64_t& stopLine);

// For tests: segments of `segmentBytes` and `threads` reading threads,
// whatever the file's size and the CPUs; 0 and 0 restore the program's own
// choice.
void SetParallelEventsForTesting(uint64_t segmentBytes, unsigned threads);
