#include "ReadAhead.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "SystemCalls.h"

namespace fileops {

namespace {

// Three buffers of 512 KiB: the reader can run ahead of a scan that stalls
// now and then, and a scan that waits is woken (a system call, some
// microseconds) only once per 512 KiB.
constexpr size_t kSlotCount = 3;
constexpr size_t kSlotSize = 512 * 1024;

ReaderThread readerThreadChoice = ReaderThread::automatic;

bool MayUseTwoCpus() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  // A machine too large for the fixed set surely has a second CPU.
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return true;
  return CPU_COUNT(&cpus) >= 2;
}

}  // namespace

size_t ReadSome(int fd, void* into, size_t amount) {
  for (;;) {
    ssize_t got = System.read(fd, into, amount);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return 0;
  }
}

void UseReaderThread(ReaderThread choice) { readerThreadChoice = choice; }

struct ReadAhead {
  // The source. `wakeup` (an eventfd, no file: outside the table of system
  // calls) lets the owner stop a reader that waits on a pipe; a regular file
  // never keeps a read waiting.
  int fd = -1;
  bool waitable = false;  // a pipe, a terminal: a read may wait for the writer
  int wakeup = -1;
  InflaterPtr inflater;
  bool finished = false;  // the source has given its last byte
  bool damaged = false;   // with `finished`: the compressed data ended at damage
  // Where the compressed bytes begin in a regular file, and how much of the
  // text of a member inflated again is still to be dropped (it came out
  // before).
  off_t origin = -1;
  uint64_t dropping = 0;
  // The start of the text of the member ISA-L's decoder is inflating, as
  // zlib's makes it from the file (see AgreedWithZlib).
  struct ZlibStart {
    uint64_t member = UINT64_MAX;  // where the member begins, or none yet
    std::unique_ptr<char[]> text;
    size_t length = 0;
    bool complete = false;  // `length` is all the text zlib gets of the member
  } zlibStart;

  bool onThread = false;
  pthread_t worker{};

  // The ring. Slot i % kSlotCount holds the i-th buffer of the data; slots
  // [emptied, filled) are the consumer's, the others the reader's. The
  // counters and `done` change under `lock`; a slot's bytes and length are
  // written before its slot is counted as filled.
  std::unique_ptr<char[]> slots;
  size_t lengths[kSlotCount] = {};
  std::mutex lock;
  std::condition_variable changed;
  uint64_t filled = 0;
  uint64_t emptied = 0;
  bool done = false;      // no slot will be filled any more
  bool stopping = false;  // the owner wants the reader to end
  size_t takenFromSlot = 0;  // the consumer's position in slot `emptied`
};

namespace {

// What ReadWhenReady returns when the source has nothing yet and may not be
// waited for.
constexpr size_t kWouldWait = SIZE_MAX;

// Reads from the source, 0 at its end or when the owner asks to stop. A pipe
// that has nothing yet is waited for only when `mayWait`; otherwise the
// result is kWouldWait.
size_t ReadWhenReady(ReadAhead& a, void* into, size_t amount, bool mayWait) {
  if (a.waitable && (a.wakeup >= 0 || !mayWait)) {
    pollfd ready[2] = {{a.fd, POLLIN, 0}, {a.wakeup, POLLIN, 0}};
    const nfds_t watched = a.wakeup >= 0 ? 2 : 1;
    int count;
    while ((count = poll(ready, watched, mayWait ? -1 : 0)) < 0) {
      if (errno != EINTR) return 0;
    }
    if (watched == 2 && ready[1].revents != 0) return 0;
    if (count == 0) return kWouldWait;
  }
  return ReadSome(a.fd, into, amount);
}

// The member that begins `memberStart` bytes into the compressed data goes
// again, from its start in the file, through zlib's decoder, and the first
// `keep` bytes of its text, which came out before, are dropped. False when
// the file cannot be read from there.
bool InflateAgainWithZlib(ReadAhead& a, uint64_t memberStart, uint64_t keep) {
  const off_t at = a.origin + static_cast<off_t>(memberStart);
  if (System.lseek(a.fd, at, SEEK_SET) != at) return false;
  InflaterPtr again = StartInflating(nullptr, 0, false, false);
  if (!again) return false;
  a.inflater = std::move(again);
  a.dropping = keep;
  return true;
}

// How much of the start of a member's text is held against zlib's: ISA-L's
// decoder reads on through some damage there that zlib's refuses.
constexpr size_t kCheckedText = 64 * 1024;

// Fills a.zlibStart with the first kCheckedText bytes of the text zlib
// makes of the member that begins `memberStart` bytes into the compressed
// data, read with pread, which leaves the reader's place in the file alone.
void InflateStartWithZlib(ReadAhead& a, uint64_t memberStart) {
  ReadAhead::ZlibStart& z = a.zlibStart;
  z.member = memberStart;
  z.length = 0;
  z.complete = true;
  if (!z.text) z.text.reset(new (std::nothrow) char[kCheckedText]);
  if (!z.text) return;
  off_t at = a.origin + static_cast<off_t>(memberStart);
  const auto next = [&a, &at](unsigned char* into, size_t amount) -> size_t {
    ssize_t got;
    while ((got = System.pread(a.fd, into, amount, at)) < 0 && errno == EINTR) {
    }
    if (got <= 0) return 0;
    at += got;
    return static_cast<size_t>(got);
  };
  z.length = ZlibTextOfMember(next, z.text.get(), kCheckedText, z.complete);
}

// How many of the `amount` bytes of text at `from`, which ISA-L's decoder
// made of the member at `memberStart` from its byte `offset` on, zlib's
// makes too.
size_t AgreedWithZlib(ReadAhead& a, uint64_t memberStart, uint64_t offset, const char* from,
                      size_t amount) {
  if (offset >= kCheckedText) return amount;
  if (a.zlibStart.member != memberStart) InflateStartWithZlib(a, memberStart);
  const ReadAhead::ZlibStart& z = a.zlibStart;
  const size_t checked = offset < z.length ? z.length - offset : 0;
  const size_t compared = amount < checked ? amount : checked;
  const size_t same = static_cast<size_t>(
      std::mismatch(from, from + compared, z.text.get() + offset).first - from);
  if (same < compared) return same;
  // Past zlib's text of the whole member, ISA-L's is not zlib's.
  return amount > compared && z.complete ? compared : amount;
}

// Puts the next bytes of the data into into[0, room): the whole room unless
// the data ends first or a pipe has no more yet (what there is is handed
// over rather than waited on), or, with `oneRead` on a plain source, what
// one read gives.
size_t Produce(ReadAhead& a, char* into, size_t room, bool oneRead) {
  size_t total = 0;
  while (total < room && !a.finished) {
    if (!a.inflater) {
      const size_t got = ReadWhenReady(a, into + total, room - total, total == 0);
      if (got == kWouldWait) break;
      if (got == 0) a.finished = true;
      total += got;
      if (oneRead) break;
      continue;
    }
    // Text to be dropped is inflated into the room, and not counted.
    const size_t want = a.dropping > 0 && a.dropping < room - total ? a.dropping : room - total;
    Inflated step = Inflate(*a.inflater, into + total, want);
    if (a.dropping > 0) {
      a.dropping -= step.produced;
      step.produced = 0;
    }
    uint64_t memberStart = 0, produced = 0;
    const bool isal = a.origin >= 0 && IsalMemberPlace(*a.inflater, memberStart, produced);
    if (isal && step.produced > 0) {
      // The start of a member's text is held against zlib's before it is
      // handed over; where they part, zlib's goes on.
      const uint64_t offset = produced - step.produced;
      const size_t agreed = AgreedWithZlib(a, memberStart, offset, into + total, step.produced);
      total += agreed;
      if (agreed < step.produced) {
        if (InflateAgainWithZlib(a, memberStart, offset + agreed)) continue;
        a.finished = a.damaged = true;
        break;
      }
    } else {
      total += step.produced;
    }
    if (step.ended) {
      // After damage ISA-L's decoder may stop a few bytes short of zlib's:
      // the member goes again through zlib's, which takes it as far as it
      // can.
      if (step.damaged && isal && InflateAgainWithZlib(a, memberStart, produced)) continue;
      a.finished = true;
      a.damaged = step.damaged;
    } else if (step.needsInput) {
      size_t capacity = 0;
      unsigned char* space = InputSpace(*a.inflater, capacity);
      const size_t got = ReadWhenReady(a, space, capacity, total == 0);
      if (got == kWouldWait) break;
      InputArrived(*a.inflater, got);
    }
  }
  return total;
}

void* RunReader(void* argument) {
  ReadAhead& a = *static_cast<ReadAhead*>(argument);
  for (;;) {
    uint64_t slot;
    {
      std::unique_lock<std::mutex> held(a.lock);
      a.changed.wait(held, [&] { return a.stopping || a.filled - a.emptied < kSlotCount; });
      if (a.stopping) break;
      slot = a.filled;
    }
    const size_t index = slot % kSlotCount;
    const size_t length = Produce(a, a.slots.get() + index * kSlotSize, kSlotSize, false);
    {
      std::lock_guard<std::mutex> held(a.lock);
      a.lengths[index] = length;
      if (length > 0) ++a.filled;
      a.done = a.finished;
    }
    a.changed.notify_all();
    if (a.finished) break;
  }
  return nullptr;
}

}  // namespace

void ReadAheadDeleter::operator()(ReadAhead* a) const {
  if (a->onThread) {
    {
      std::lock_guard<std::mutex> held(a->lock);
      a->stopping = true;
    }
    a->changed.notify_all();
    if (a->wakeup >= 0) {
      const uint64_t one = 1;
      while (write(a->wakeup, &one, sizeof one) < 0 && errno == EINTR) {
      }
    }
    pthread_join(a->worker, nullptr);
  }
  if (a->wakeup >= 0) close(a->wakeup);
  delete a;
}

ReadAheadPtr StartReadAhead(int fd, InflaterPtr inflater) {
  ReadAheadPtr a(new (std::nothrow) ReadAhead);
  if (!a) return nullptr;
  a->fd = fd;
  a->inflater = std::move(inflater);
  const bool wanted = readerThreadChoice == ReaderThread::always ||
                      (readerThreadChoice == ReaderThread::automatic && MayUseTwoCpus());
  struct stat status;
  a->waitable = !(System.fstat(fd, &status) == 0 && S_ISREG(status.st_mode));
  if (!a->waitable && a->inflater) {
    const off_t now = System.lseek(fd, 0, SEEK_CUR);
    const auto taken = static_cast<off_t>(CompressedBytesTaken(*a->inflater));
    if (now >= taken) a->origin = now - taken;
  }
  if (!wanted) return a;
  a->slots.reset(new (std::nothrow) char[kSlotCount * kSlotSize]);
  if (a->waitable) a->wakeup = eventfd(0, EFD_CLOEXEC);
  if (!a->slots || (a->waitable && a->wakeup < 0) ||
      pthread_create(&a->worker, nullptr, RunReader, a.get()) != 0) {
    // Without a thread the same work is done on the caller's one.
    a->slots.reset();
    if (a->wakeup >= 0) close(a->wakeup);
    a->wakeup = -1;
    return a;
  }
  a->onThread = true;
  return a;
}

bool DataDamaged(ReadAhead& a) {
  if (!a.onThread) return a.damaged;
  std::lock_guard<std::mutex> held(a.lock);
  return a.done && a.damaged;
}

size_t TakeBytes(ReadAhead& a, char* into, size_t room) {
  if (!a.onThread) return Produce(a, into, room, true);
  const size_t index = a.emptied % kSlotCount;
  {
    std::unique_lock<std::mutex> held(a.lock);
    a.changed.wait(held, [&] { return a.filled > a.emptied || a.done; });
    if (a.filled == a.emptied) return 0;
  }
  const size_t left = a.lengths[index] - a.takenFromSlot;
  const size_t amount = room < left ? room : left;
  memcpy(into, a.slots.get() + index * kSlotSize + a.takenFromSlot, amount);
  a.takenFromSlot += amount;
  if (a.takenFromSlot == a.lengths[index]) {
    a.takenFromSlot = 0;
    {
      std::lock_guard<std::mutex> held(a.lock);
      ++a.emptied;
    }
    a.changed.notify_all();
  }
  return amount;
}

}  // namespace fileops
