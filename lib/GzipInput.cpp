#include "GzipInput.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "SystemCalls.h"

namespace fileops {

size_t ReadSome(int fd, void* into, size_t amount) {
  for (;;) {
    ssize_t got = System.read(fd, into, amount);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return 0;
  }
}

void StartInflating(Channel& c) {
  c.inflater = std::make_unique<z_stream>();
  *c.inflater = z_stream{};
  // 16 + 15: gzip wrapper, largest window.
  if (inflateInit2(c.inflater.get(), 16 + MAX_WBITS) != Z_OK) {
    c.inflater.reset();
    c.exhausted = true;
    return;
  }
  // The first fill may have read far more than one compressed block.
  const size_t already = c.end - c.pos;
  c.compressed = std::make_unique<unsigned char[]>(
      already > kCompressedBufferSize ? already : kCompressedBufferSize);
  memcpy(c.compressed.get(), c.buffer + c.pos, already);
  c.inflater->next_in = c.compressed.get();
  c.inflater->avail_in = static_cast<uInt>(already);
  c.pos = c.end = 0;
}

void FillInflated(Channel& c) {
  z_stream& z = *c.inflater;
  const size_t room = kReadBufferSize - c.end;
  z.next_out = reinterpret_cast<unsigned char*>(c.buffer + c.end);
  z.avail_out = static_cast<uInt>(room);
  while (z.avail_out == room) {
    if (z.avail_in == 0 && !c.compressedExhausted) {
      size_t got = ReadSome(c.fd, c.compressed.get(), kCompressedBufferSize);
      if (got == 0) c.compressedExhausted = true;
      z.next_in = c.compressed.get();
      z.avail_in = static_cast<uInt>(got);
    }
    if (z.avail_in == 0 && c.compressedExhausted) {
      c.exhausted = true;
      break;
    }
    int status = inflate(&z, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      // Members of a concatenated file follow one another.
      if (inflateReset(&z) != Z_OK) {
        c.exhausted = true;
        break;
      }
    } else if (status != Z_OK) {
      c.exhausted = true;
      break;
    }
  }
  c.end += room - z.avail_out;
}

}  // namespace fileops
