// SegmentReader: the lines of one stretch of a regular log file, so that
// several threads can read one log at once. A segment is read with pread
// (never mapped: a file truncated under the reader ends its data instead of
// raising a signal) and delivers exactly the lines a reader of the whole
// file would deliver whose first byte lies in [from, to): the line that
// straddles `from` belongs to the segment before, the one that straddles
// `to` is read to its end. The segments of 0, S, 2S, ... together give every
// line of the file once, in order.
#pragma once

#include <cstdint>
#include <memory>

#include "FileOps.h"

namespace fileops {
struct Channel;
}

// A log that can be read in segments: an uncompressed regular file.
struct SegmentFile {
  int fd = -1;
  uint64_t start = 0;  // where the channel's descriptor stood: the log's first byte
  uint64_t size = 0;   // when it was looked at
};

// True when the channel's file is a regular file whose bytes from where its
// descriptor stands do not begin with the gzip magic. Reads nothing through
// the channel itself and leaves the descriptor where it stands.
bool SegmentFileOf(ChannelId cid, SegmentFile& file);

// The offset just past the LF of line `line` (from 1) of the segment that
// begins at `from` and is read as OpenSegment reads it, or the end of the
// file when that line has no LF.
uint64_t OffsetAfterLine(const SegmentFile& file, uint64_t from, bool fromStartsLine, uint64_t line);

// Moves the file's descriptor to `offset`, where a reader of the whole log
// on one thread would have left it.
void LeaveSegmentFileAt(const SegmentFile& file, uint64_t offset);

struct SegmentReader {
  SegmentReader();
  ~SegmentReader();
  std::unique_ptr<fileops::Channel> channel;
};

// Starts reading the lines of `file` that begin in [from, to). When
// `fromStartsLine`, `from` is known to be the start of a line (the end of
// the segment before), and no partial line is passed over there.
void OpenSegment(SegmentReader& reader, const SegmentFile& file, uint64_t from, uint64_t to,
                 bool fromStartsLine);

// As NextLinesWithHeads, on the segment; the numbers count from 1 in it.
// After its last line comes the end-of-file line.
void NextSegmentLines(SegmentReader& reader, const LineHeads& wanted, LineBatch& batch);

// Whether the last line handed out was the end-of-file line of the segment
// (and not a line of the file that begins with EndOfFileMark).
bool SegmentAtEnd(const SegmentReader& reader);

// Whether the segment's reading met the end of the file (or a failed read):
// no line of the file begins after its last one, or the file was cut.
bool SegmentMetFileEnd(const SegmentReader& reader);

// The offset just past the last byte of the segment's lines, once it is at
// its end: where the lines of the next segment begin. 0 when no line begins
// in the segment.
uint64_t SegmentEndOffset(const SegmentReader& reader);

namespace fileops {
// The segment's source: the next bytes of its lines into `into`, at most
// `amount`; 0 when there are no more.
size_t ReadSegmentBytes(Channel& c, char* into, size_t amount);
}  // namespace fileops
