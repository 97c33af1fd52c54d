// Channel: what the file layer keeps for one open file, shared by its parts
// (opening and closing, the line reader, the buffered writer). Not for use
// outside lib/: callers see only the ChannelId of FileOps.h.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FileOps.h"
#include "ReadAhead.h"

namespace fileops {

inline constexpr size_t kReadBufferSize = ReadAheadBytes;
// The line finder looks at 64 bytes at a time and may look past the data,
// and at the byte before a line.
inline constexpr size_t kReadSlack = 64;
inline constexpr size_t kReadFront = 16;
inline constexpr size_t kWriteBufferSize = 64 * 1024;

// A channel's read-ahead or write buffer. A buffer given back when its
// channel closes waits for the next channel that needs one of its size, so
// that a run (or a fuzz target running thousands of times) that opens many
// files allocates, and faults in, each kind of buffer about once. A buffer
// handed out anew is zeroed; a reused one keeps what it last held.
struct GiveBackBuffer {
  size_t size = 0;
  void operator()(char* buffer) const;
};
using ChannelBuffer = std::unique_ptr<char[], GiveBackBuffer>;
ChannelBuffer TakeBuffer(size_t size);

// What a channel needs beyond its handle: the read-ahead that makes line
// reading fast, the write buffer, and the reader of a compressed log or a
// pipe.
struct Channel {
  int fd = -1;
  bool owned = true;  // closed by CloseFile (not so for stdout)

  // Reading. Bytes buffer[pos, end) are read but not yet delivered.
  ChannelBuffer storage;
  char* buffer = nullptr;  // inside storage, after a blank front
  size_t pos = 0;
  size_t end = 0;
  bool sniffed = false;    // the first bytes were looked at for the gzip magic
  bool exhausted = false;  // the source has met its end (or an error)
  bool inLongLine = false; // a line longer than the buffer is being gathered
  char line[LineCapacity];
  size_t lineLength = 0;
  uint64_t linesTaken = 0;  // lines handed out or passed over so far
  bool endDelivered = false;  // the end-of-file line has been handed out
  bool damaged = false;       // the compressed data ended at damage
  bool endAtDamage = false;   // the end-of-file line stands for that damage

  // A segment of a regular file (SegmentReader), read with pread from
  // `offset` on: only the lines that begin before `stopAt` are its own.
  bool positioned = false;
  bool skipping = false;      // the bytes up to the first line start are not its own
  bool sourceDone = false;    // its last line is complete: nothing more to read
  bool metFileEnd = false;    // a read found the end of the file (or failed)
  bool noLineStart = false;   // no line begins in the segment
  unsigned pastStopReads = 0;
  uint64_t offset = 0;        // of the next byte to read
  uint64_t stopAt = 0;
  char lastByte = '\n';       // the last byte handed to the buffer

  // A compressed log, standard input and a pipe are read (and inflated)
  // ahead by a thread of their own; a plain file is read here.
  bool readsAhead = false;  // a plain one too: standard input, a pipe
  bool compressed = false;  // the bytes began with the gzip magic
  // Standard input on a regular file: where its descriptor stood when the
  // channel was opened, the first byte of the log; -1 for other inputs.
  int64_t sharedStart = -1;
  ReadAheadPtr ahead;

  // Writing.
  ChannelBuffer out;
  size_t outLength = 0;
  bool failed = false;
  int failure = 0;  // the system's error number of the write that failed

  // A file written before it has a name (OpenNewFileUnnamed): the name it is
  // to get, and, where the file system could not make a file without a name,
  // the hidden name it has meanwhile (removed at close unless it was named).
  std::string laterName;
  std::string hiddenName;
};

// Enters a descriptor in the channel table; `owned` descriptors are closed
// by CloseFile.
ChannelId Register(int fd, bool owned);

// The line reader on the channel itself: NextLine and NextLinesWithHeads
// without the look-up of the id.
std::string_view NextLineOf(Channel& c);
void NextLinesOf(Channel& c, const LineHeads& wanted, LineBatch& batch);

// The open channel of that id, or nullptr.
Channel* Lookup(ChannelId cid);

// Sends the channel's buffered output to the system; a failure marks the
// channel failed and drops the bytes.
void Flush(Channel& c);

// Writes data[0, amount) to the channel's descriptor unless a write has
// failed already; a failure marks the channel failed with its error number.
void WriteThrough(Channel& c, const char* data, size_t amount);

// Writes all of data[0, amount) to the descriptor, retrying short writes;
// false on a failure. Honours the write-failure test seam.
bool WriteAll(int fd, const char* data, size_t amount);

// open() with close-on-exec, retried on EINTR and, after raising the limit,
// on too many open files; -1 on failure.
int OpenRetrying(const char* name, int flags, mode_t mode);

}  // namespace fileops
