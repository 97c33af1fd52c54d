// OutputBuffer: the bytes of the log on their way to a file descriptor.
// Records are built in place at data() + pos and sent in writes of about
// 1 MiB. A failed write is kept as a value: the buffer drops its bytes from
// then on and the generator stops at its next record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace loggen {

struct OutputBuffer {
  static constexpr size_t FlushAt = 1 << 20;
  // Room for the longest record any generator builds, past FlushAt.
  static constexpr size_t MaxRecord = 128 << 10;

  explicit OutputBuffer(int fd);

  char* data() { return buffer.get(); }

  // Bytes of the log so far, written or still buffered.
  uint64_t Total() const { return flushed + pos; }

  void MaybeFlush() {
    if (pos >= FlushAt) Flush();
  }

  // Writes out everything buffered; false once a write has failed.
  bool Flush();

  int fd;
  std::unique_ptr<char[]> buffer;
  size_t pos = 0;
  uint64_t flushed = 0;
  bool failed = false;
  int error = 0;  // errno of the failed write
};

}  // namespace loggen
