// LineFilter: the fast path of the line reader. It collects the line ends of
// a stretch of the buffer first and then tests the heads of all those lines
// in one vector pass, handing out in place only the lines a caller wants (a
// known four-character head at a column) and numbering the ones it passes
// over. The widest vector instructions the processor has are chosen when the
// program starts. Internal to lib/.
#pragma once

#include <cstdint>

#include "Channel.h"

namespace fileops {

// The heads a caller looks for.
struct HeadSet {
  size_t column = 0;
  bool all = true;  // no filter: every line is wanted
  uint32_t heads[12] = {};  // unused places repeat the first head
};

HeadSet HeadSetOf(const LineHeads& wanted);

// Hands out in place, into batch, the complete lines that follow in the
// buffer and that `set` wants. It stops before a line that holds a CR other
// than one just before its LF, before a line that begins with EndOfFileMark,
// and before a line that runs past the buffered bytes: the general reader
// (NextLine) takes those.
void TakeLines(Channel& c, const HeadSet& set, LineBatch& batch);

// The ways of finding lines, from the plainest to the widest vectors. Every
// one gives exactly the same lines.
enum class LineFinder { portable, sse2, avx2, avx512 };
inline constexpr LineFinder AllLineFinders[] = {LineFinder::portable, LineFinder::sse2,
                                                LineFinder::avx2, LineFinder::avx512};

// Whether this processor (and this build) can run the finder.
bool LineFinderAvailable(LineFinder finder);
// The finder in use: the widest available, unless a test chose another.
LineFinder CurrentLineFinder();
// For tests: use `finder` from now on (it must be available).
void UseLineFinderForTesting(LineFinder finder);

}  // namespace fileops
