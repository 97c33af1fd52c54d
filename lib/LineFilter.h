// LineFilter: the fast path of the line reader. It finds line ends 64 bytes
// at a time and hands out in place only the lines a caller wants (a known
// four-character head at a column), numbering the ones it passes over.
// Internal to lib/.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Channel.h"

namespace fileops {

// The heads a caller looks for, ready for comparing four at a time.
struct HeadSet {
  size_t column = 0;
  bool all = true;  // no filter: every line is wanted
#if defined(__SSE2__)
  __m128i heads[3];
#else
  uint32_t heads[12];
#endif
};

HeadSet HeadSetOf(const LineHeads& wanted);

// Hands out in place, into batch, the complete lines that follow in the
// buffer and that `set` wants. It stops before a line that holds a CR other
// than one just before its LF, and before a line that runs past the buffered
// bytes: the general reader (NextLine) takes those.
void TakeLines(Channel& c, const HeadSet& set, LineBatch& batch);

}  // namespace fileops
