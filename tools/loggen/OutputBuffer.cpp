/*
 * Drains the buffer to its descriptor, carrying on after short or interrupted writes.
 */
#include "OutputBuffer.h"

#include <unistd.h>

#include <cerrno>

namespace loggen {

OutputBuffer::OutputBuffer(int fd) : fd(fd), buffer(new char[FlushAt + MaxRecord + 64]) {}

bool OutputBuffer::Flush() {
  const char* p = buffer.get();
  size_t left = failed ? 0 : pos;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = true;
      error = errno;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Counted even after a failure, so Total() never steps back and the next record has room.
  flushed += pos;
  pos = 0;
  return !failed;
}

}  // namespace loggen
