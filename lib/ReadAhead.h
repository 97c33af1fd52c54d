// ReadAhead: the rest of an input read ahead of the line reader by a thread
// of its own, into a small ring of buffers, and inflated on the way when it
// is compressed: inflating a gzip log, or waiting on a pipe, then runs beside
// the scan instead of between its lines. Where the process may use only one
// CPU, or no thread can be started, the same work is done on the caller's
// thread when it asks for bytes. Either way the bytes and their order are
// those of the input. Internal to lib/.
#pragma once

#include <cstddef>
#include <memory>

#include "GzipInput.h"

namespace fileops {

// One read from the system, retried on EINTR; 0 at the end of the data or on
// an error.
size_t ReadSome(int fd, void* into, size_t amount);

struct ReadAhead;
struct ReadAheadDeleter {
  // Stops the reader thread (also one that waits on an empty pipe) and waits
  // for it to end. The descriptor stays open.
  void operator()(ReadAhead* ahead) const;
};
using ReadAheadPtr = std::unique_ptr<ReadAhead, ReadAheadDeleter>;

// Starts reading `fd` ahead from where it stands. With an inflater, the
// bytes read are compressed and TakeBytes gives their inflated text. Null
// when the memory for it cannot be had.
ReadAheadPtr StartReadAhead(int fd, InflaterPtr inflater);

// Copies the next bytes, at least one and at most `room` (> 0), to `into`;
// 0 only at the end of the data, after a read error or damaged compressed
// data included.
size_t TakeBytes(ReadAhead& ahead, char* into, size_t room);

// After TakeBytes has returned 0: whether the data ended at damage of its
// compressed form (cut off included) rather than at its true end.
bool DataDamaged(ReadAhead& ahead);

// Whether reading ahead runs on a thread: by default when the process may
// use two CPUs or more. Tests force either way.
enum class ReaderThread { automatic, always, never };
void UseReaderThread(ReaderThread choice);

}  // namespace fileops
