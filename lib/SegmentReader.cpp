#include "SegmentReader.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "Channel.h"
#include "SystemCalls.h"

namespace fileops {

namespace {

constexpr size_t kPastStopRead = 4096;

// One pread; 0 at the end of the file or on an error.
size_t ReadAt(int fd, char* into, size_t amount, uint64_t offset) {
  for (;;) {
    ssize_t got = System.pread(fd, into, amount, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return 0;
  }
}

}  // namespace

size_t ReadSegmentBytes(Channel& c, char* into, size_t amount) {
  while (!c.sourceDone && amount > 0) {
    size_t want = amount;
    if (c.skipping) {
      // The segment's lines begin after the first LF: the line before it
      // belongs to the segment before. A line begins in the segment only
      // after a LF that lies before stopAt - 1.
      if (c.offset + 1 >= c.stopAt) {
        c.sourceDone = true;
        c.noLineStart = true;
        return 0;
      }
      if (c.stopAt - 1 - c.offset < want) want = static_cast<size_t>(c.stopAt - 1 - c.offset);
    } else if (c.offset < c.stopAt) {
      if (c.stopAt - c.offset < want) want = static_cast<size_t>(c.stopAt - c.offset);
    } else {
      // Past the stop only the end of one line is wanted, usually near.
      const size_t near = kPastStopRead << (c.pastStopReads < 5 ? c.pastStopReads++ : 5);
      if (near < want) want = near;
    }
    size_t got = ReadAt(c.fd, into, want, c.offset);
    if (got == 0) {
      c.metFileEnd = true;
      c.sourceDone = true;
      if (c.skipping) c.noLineStart = true;
      return 0;
    }
    size_t first = 0;
    if (c.skipping) {
      auto* lf = static_cast<char*>(memchr(into, '\n', got));
      if (lf == nullptr) {
        c.offset += got;
        continue;
      }
      first = static_cast<size_t>(lf - into) + 1;
      c.offset += first;
      c.skipping = false;
    } else if (c.offset >= c.stopAt) {
      // Past the stop: only the rest of the line that straddles it.
      auto* lf = static_cast<char*>(memchr(into, '\n', got));
      if (lf != nullptr) {
        got = static_cast<size_t>(lf - into) + 1;
        c.sourceDone = true;
      }
    }
    const size_t kept = got - first;
    if (kept == 0) continue;
    if (first > 0) memmove(into, into + first, kept);
    c.offset += kept;
    c.lastByte = into[kept - 1];
    // A segment whose bytes end in a LF at the stop has its last line whole.
    if (c.offset == c.stopAt && c.lastByte == '\n') c.sourceDone = true;
    return kept;
  }
  return 0;
}

}  // namespace fileops

using namespace fileops;

bool SegmentFileOf(ChannelId cid, SegmentFile& file) {
  Channel* c = Lookup(cid);
  if (c == nullptr) return false;
  struct stat status;
  if (System.fstat(c->fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  // A descriptor handed over open (standard input) may stand anywhere.
  const off_t start = System.lseek(c->fd, 0, SEEK_CUR);
  if (start < 0) return false;
  unsigned char magic[2];
  if (ReadAt(c->fd, reinterpret_cast<char*>(magic), 2, static_cast<uint64_t>(start)) == 2 &&
      magic[0] == 0x1f && magic[1] == 0x8b) {
    return false;
  }
  file.fd = c->fd;
  file.start = static_cast<uint64_t>(start);
  file.size = static_cast<uint64_t>(status.st_size);
  return true;
}

uint64_t OffsetAfterLine(const SegmentFile& file, uint64_t from, bool fromStartsLine, uint64_t line) {
  char block[64 * 1024];
  // Without a known line start, the segment's first line begins after the
  // first LF from the byte before `from` on, as in the segment's own reading.
  uint64_t lineEnds = fromStartsLine || from == 0 ? line : line + 1;
  uint64_t offset = fromStartsLine || from == 0 ? from : from - 1;
  for (;;) {
    const size_t got = ReadAt(file.fd, block, sizeof block, offset);
    if (got == 0) return offset;
    for (const char* at = block; lineEnds > 0;) {
      const void* lf = memchr(at, '\n', static_cast<size_t>(block + got - at));
      if (lf == nullptr) break;
      at = static_cast<const char*>(lf) + 1;
      if (--lineEnds == 0) return offset + static_cast<uint64_t>(at - block);
    }
    if (lineEnds == 0) return offset;
    offset += got;
  }
}

void LeaveSegmentFileAt(const SegmentFile& file, uint64_t offset) {
  System.lseek(file.fd, static_cast<off_t>(offset), SEEK_SET);
}

SegmentReader::SegmentReader() = default;
SegmentReader::~SegmentReader() = default;

void OpenSegment(SegmentReader& reader, const SegmentFile& file, uint64_t from, uint64_t to,
                 bool fromStartsLine) {
  // The read buffer is kept from segment to segment.
  ChannelBuffer storage;
  if (reader.channel) storage = std::move(reader.channel->storage);
  reader.channel = std::make_unique<Channel>();
  Channel& c = *reader.channel;
  if (storage) {
    c.storage = std::move(storage);
    c.buffer = c.storage.get() + kReadFront;
  }
  c.fd = file.fd;
  c.owned = false;
  c.sniffed = true;  // the file was looked at for the gzip magic as a whole
  c.positioned = true;
  c.skipping = from > 0 && !fromStartsLine;
  c.offset = c.skipping ? from - 1 : from;
  c.stopAt = to;
  if (from >= to) {
    c.sourceDone = true;
    c.noLineStart = true;
  }
}

void NextSegmentLines(SegmentReader& reader, const LineHeads& wanted, LineBatch& batch) {
  NextLinesOf(*reader.channel, wanted, batch);
}

bool SegmentAtEnd(const SegmentReader& reader) { return reader.channel->endDelivered; }

bool SegmentMetFileEnd(const SegmentReader& reader) { return reader.channel->metFileEnd; }

uint64_t SegmentEndOffset(const SegmentReader& reader) {
  return reader.channel->noLineStart ? 0 : reader.channel->offset;
}

void LeaveFileAfterLine(ChannelId cid, uint64_t line) {
  Channel* c = Lookup(cid);
  if (c == nullptr || c->sharedStart < 0 || c->compressed || c->endDelivered) return;
  // The reader ahead moves the descriptor while it runs: it stops first.
  c->ahead.reset();
  c->pos = c->end = 0;
  c->exhausted = true;
  const SegmentFile file{c->fd, static_cast<uint64_t>(c->sharedStart), 0};
  LeaveSegmentFileAt(file, OffsetAfterLine(file, file.start, true, line));
}
