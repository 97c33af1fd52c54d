// Buffered writing to channels, and the test seam that makes writes fail as
// on a full disk. Every write of a channel goes through one 64 KiB buffer;
// a failure is remembered and reported by CloseFile, never printed.
#include <errno.h>
#include <unistd.h>

#include "Channel.h"
#include "Conversions.h"
#include "FileOps.h"
#include "SystemCalls.h"

namespace fileops {

namespace {

// Bytes that may still reach files before writes fail with "no space left";
// only tests lower it.
uint64_t writableBytes = UINT64_MAX;

}  // namespace

bool WriteAll(int fd, const char* data, size_t amount) {
  while (amount > 0) {
    size_t allowed = amount;
    if (writableBytes < allowed) allowed = static_cast<size_t>(writableBytes);
    if (allowed == 0) {
      errno = ENOSPC;
      return false;
    }
    ssize_t put = System.write(fd, data, allowed);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (writableBytes != UINT64_MAX) writableBytes -= static_cast<uint64_t>(put);
    data += put;
    amount -= static_cast<size_t>(put);
  }
  return true;
}

void WriteThrough(Channel& c, const char* data, size_t amount) {
  if (c.failed || WriteAll(c.fd, data, amount)) return;
  c.failed = true;
  c.failure = errno;
}

void Flush(Channel& c) {
  if (c.outLength == 0) return;
  WriteThrough(c, c.out.get(), c.outLength);
  c.outLength = 0;
}

}  // namespace fileops

using namespace fileops;

void FlushFile(ChannelId cid) {
  Channel* c = Lookup(cid);
  if (c != nullptr) Flush(*c);
}

bool WriteFailed(ChannelId cid) {
  Channel* c = Lookup(cid);
  return c != nullptr && c->failed;
}

int WriteFailure(ChannelId cid) {
  Channel* c = Lookup(cid);
  return c != nullptr && c->failed ? c->failure : 0;
}

void WriteRaw(ChannelId cid, const void* data, uint32_t amount) {
  Channel* c = Lookup(cid);
  if (c == nullptr || amount == 0) return;
  if (!c->out) c->out = TakeBuffer(kWriteBufferSize);
  const char* from = static_cast<const char*>(data);
  if (c->outLength + amount > kWriteBufferSize) {
    Flush(*c);
    if (amount >= kWriteBufferSize) {
      WriteThrough(*c, from, amount);
      return;
    }
  }
  memcpy(c->out.get() + c->outLength, from, amount);
  c->outLength += amount;
}

void WriteRawV(ChannelId cid, const void* data, uint32_t amount) {
  WriteRaw(cid, data, amount);
}

void FWriteChar(ChannelId cid, char character) { WriteRaw(cid, &character, 1); }

void FWriteString(ChannelId cid, std::string_view string) {
  WriteRaw(cid, string.data(), static_cast<uint32_t>(string.size()));
}

void FWriteLn(ChannelId cid) {
  static const char kLineEnd[2] = {'\r', '\n'};
  WriteRawV(cid, kLineEnd, 2);
}

void FWriteLJCard(ChannelId cid, uint32_t value) {
  char digits[MaxDecimalDigits];
  WriteRaw(cid, digits, static_cast<uint32_t>(WriteDecimal(digits, value) - digits));
}

void LimitWritableBytesForTesting(uint64_t bytes) { writableBytes = bytes; }
void RemoveWriteLimitForTesting() { writableBytes = UINT64_MAX; }
