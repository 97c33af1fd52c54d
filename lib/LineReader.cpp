// The line reader: lines of a channel delivered exactly as a reader of one
// byte at a time would deliver them (every CR dropped, LF ends a line, at
// most LineCapacity characters kept), taken from a large read-ahead buffer.
// A file that begins with the gzip magic is inflated on the way in.
#include <sys/stat.h>

#include <cstring>

#include "Channel.h"
#include "FileOps.h"
#include "GzipInput.h"
#include "LineFilter.h"
#include "ReadAhead.h"
#include "SegmentReader.h"
#include "SystemCalls.h"

namespace fileops {

namespace {

constexpr char kEndOfFileLine[2] = {EndOfFileMark, 0};

// Looks at the first bytes for the gzip magic, and starts the reading ahead
// of a compressed log, standard input or a pipe.
void Sniff(Channel& c) {
  // The gzip magic needs two bytes; a pipe may hand them over one by one.
  while (c.end < 2 && !c.exhausted) {
    size_t got = ReadSome(c.fd, c.buffer + c.end, kReadBufferSize - c.end);
    if (got == 0) c.exhausted = true;
    c.end += got;
  }
  c.sniffed = true;
  const bool compressed = c.end >= 2 && static_cast<unsigned char>(c.buffer[0]) == 0x1f &&
                          static_cast<unsigned char>(c.buffer[1]) == 0x8b;
  c.compressed = compressed;
  if (!compressed && (!c.readsAhead || c.exhausted)) return;
  InflaterPtr inflater;
  if (compressed) {
    // The bytes read so far are the inflater's first input; the end of the
    // compressed bytes is not yet the end of the data.
    struct stat status;
    const bool regularFile = System.fstat(c.fd, &status) == 0 && S_ISREG(status.st_mode);
    inflater = StartInflating(c.buffer, c.end, c.exhausted, regularFile);
    c.pos = c.end = 0;
    c.exhausted = !inflater;
    if (!inflater) return;
  }
  c.ahead = StartReadAhead(c.fd, std::move(inflater));
  // A plain input whose reader cannot be had is read here instead.
  if (!c.ahead && compressed) c.exhausted = true;
}

// Reads more bytes after buffer[end]; sets `exhausted` when none come.
void Fill(Channel& c) {
  if (!c.buffer) {
    c.storage = TakeBuffer(kReadFront + kReadBufferSize + kReadSlack);
    c.buffer = c.storage.get() + kReadFront;
  }
  if (!c.sniffed) {
    Sniff(c);
    if (c.end > 0 || !c.ahead) return;
  }
  if (c.exhausted) return;
  const size_t room = kReadBufferSize - c.end;
  size_t got;
  if (c.ahead) {
    got = TakeBytes(*c.ahead, c.buffer + c.end, room);
  } else if (c.positioned) {
    got = ReadSegmentBytes(c, c.buffer + c.end, room);
  } else {
    got = ReadSome(c.fd, c.buffer + c.end, room);
  }
  if (got == 0) {
    c.exhausted = true;
    c.damaged = c.ahead && DataDamaged(*c.ahead);
  }
  c.end += got;
}

// Keeps the characters of a line that count, into c.line: CRs are dropped
// and at most LineCapacity characters are kept. The stretches between CRs
// are found with memchr and copied whole, not byte by byte: the lines that
// come here are the long ones and those that hold CRs.
void GatherLine(Channel& c, const char* from, size_t amount) {
  const char* const end = from + amount;
  while (from < end && c.lineLength < LineCapacity) {
    const size_t room = LineCapacity - c.lineLength;
    const size_t look = static_cast<size_t>(end - from) < room ? static_cast<size_t>(end - from) : room;
    const auto* cr = static_cast<const char*>(memchr(from, '\r', look));
    const size_t kept = cr != nullptr ? static_cast<size_t>(cr - from) : look;
    memcpy(c.line + c.lineLength, from, kept);
    c.lineLength += kept;
    from += kept + (cr != nullptr ? 1 : 0);
  }
}

// The delivered form of a complete line found in the buffer. The common
// line has at most a CR just before its LF and is handed out in place.
std::string_view Deliver(Channel& c, const char* from, size_t amount) {
  size_t length = amount;
  if (length > 0 && from[length - 1] == '\r') --length;
  if (memchr(from, '\r', length) == nullptr) {
    return std::string_view(from, length < LineCapacity ? length : LineCapacity);
  }
  c.lineLength = 0;
  GatherLine(c, from, length);
  return std::string_view(c.line, c.lineLength);
}

}  // namespace

std::string_view NextLineOf(Channel& c) {
  ++c.linesTaken;
  for (;;) {
    char* from = c.buffer + c.pos;
    size_t available = c.end - c.pos;
    if (available > 0) {
      auto* lf = static_cast<char*>(memchr(from, '\n', available));
      if (lf != nullptr) {
        size_t amount = static_cast<size_t>(lf - from);
        c.pos += amount + 1;
        if (!c.inLongLine) return Deliver(c, from, amount);
        GatherLine(c, from, amount);
        c.inLongLine = false;
        return std::string_view(c.line, c.lineLength);
      }
    }
    if (c.exhausted && c.sniffed && c.damaged) {
      // The compressed data is damaged here: a partial last line is not
      // the log's, and this line stands for the first one not read whole.
      c.inLongLine = false;
      c.pos = c.end;
      c.endDelivered = true;
      c.endAtDamage = true;
      return std::string_view(kEndOfFileLine, 1);
    }
    if (c.exhausted && c.sniffed) {
      // A last line without LF; only CRs, or nothing at all, is the end.
      if (!c.inLongLine) c.lineLength = 0;
      c.inLongLine = false;
      GatherLine(c, from, available);
      c.pos = c.end;
      if (c.lineLength == 0) {
        c.endDelivered = true;
        return std::string_view(kEndOfFileLine, 1);
      }
      return std::string_view(c.line, c.lineLength);
    }
    if (c.buffer && (c.inLongLine || (c.pos == 0 && c.end == kReadBufferSize))) {
      // The line is longer than the buffer: keep what counts of it, drop
      // the rest as it streams past.
      if (!c.inLongLine) c.lineLength = 0;
      c.inLongLine = true;
      GatherLine(c, from, available);
      c.pos = c.end = 0;
    } else if (c.buffer && available > 0) {
      memmove(c.buffer, from, available);
      c.pos = 0;
      c.end = available;
    } else {
      c.pos = c.end = 0;
    }
    Fill(c);
  }
}

void NextLinesOf(Channel& c, const LineHeads& wanted, LineBatch& batch) {
  const HeadSet set = HeadSetOf(wanted);
  batch.count = 0;
  // Passing over lines may take several rounds of the buffer.
  while (c.buffer && !c.inLongLine) {
    const size_t before = c.pos;
    TakeLines(c, set, batch);
    if (batch.count > 0) return;
    if (c.pos == before) break;  // the next line is for the general reader
  }
  batch.lines[0] = NextLineOf(c);
  batch.numbers[0] = c.linesTaken;
  batch.count = 1;
}

}  // namespace fileops

using namespace fileops;

namespace {

void TakeWantedLines(ChannelId cid, const LineHeads& wanted, LineBatch& batch) {
  Channel* c = Lookup(cid);
  if (c != nullptr) {
    NextLinesOf(*c, wanted, batch);
    return;
  }
  batch.lines[0] = std::string_view(kEndOfFileLine, 1);
  batch.numbers[0] = 1;
  batch.count = 1;
}

}  // namespace

std::string_view NextLine(ChannelId cid) {
  Channel* c = Lookup(cid);
  if (c == nullptr) return std::string_view(kEndOfFileLine, 1);
  return NextLineOf(*c);
}

void NextLines(ChannelId cid, LineBatch& batch) {
  TakeWantedLines(cid, LineHeads{0, nullptr, 0}, batch);
}

void NextLinesWithHeads(ChannelId cid, const LineHeads& wanted, LineBatch& batch) {
  TakeWantedLines(cid, wanted, batch);
}

bool InputDamaged(ChannelId cid) {
  Channel* c = Lookup(cid);
  return c != nullptr && c->endAtDamage;
}

void ReadLine(ChannelId cid, char (&data)[LineCapacity]) {
  std::string_view line = NextLine(cid);
  memcpy(data, line.data(), line.size());
  if (line.size() < LineCapacity) data[line.size()] = 0;
}

