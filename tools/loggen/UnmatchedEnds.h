// UnmatchedEnds: a log made to defeat a pairing search that walks the list.
// S = lines / 100 SMTP sessions start, then come end lines whose numbers no
// start carries, then the ends of the S sessions. A walk from the tail for
// each unknown number visits every listed record, so its cost grows with the
// square of the log, while every one of the S sessions pairs.
#pragma once

#include "Options.h"
#include "OutputBuffer.h"
#include "Summary.h"

namespace loggen {

// Writes the log of `options.lines` lines, line i at second i / rate after
// the start, and flushes it.
LogSummary WriteUnmatchedEnds(const Options& options, OutputBuffer& out);

}  // namespace loggen
