#include "SpillFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

int fd = -1;
uint32_t extentRecords = 0;
uint64_t reserved = 0;  // extents [0, reserved) have their disk space
uint64_t handedOut = 0;  // extents [0, handedOut) have been used at least once
// Records written into each extent and not yet read back for good.
std::vector<uint32_t> live;
std::vector<uint32_t> freeExtents;

uint64_t spaceLimit = UINT64_MAX;
bool refuseUnnamed = false;

uint64_t ExtentBytes() { return uint64_t{extentRecords} * sizeof(SpilledEvent); }
off_t OffsetOf(uint32_t extent, uint32_t record) {
  return static_cast<off_t>(uint64_t{extent} * ExtentBytes() + uint64_t{record} * sizeof(SpilledEvent));
}

bool WriteAt(const void* data, size_t size, off_t at) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t put = pwrite(fd, bytes, size, at);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<size_t>(put);
    at += put;
  }
  return true;
}

bool ReadAt(void* data, size_t size, off_t at) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    ssize_t got = pread(fd, bytes, size, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
    at += got;
  }
  return true;
}

// An extent for a run's next records: one used before and free again, else
// one of the reserve, else one reserved now.
bool TakeExtent(uint32_t& extent) {
  if (!freeExtents.empty()) {
    extent = freeExtents.back();
    freeExtents.pop_back();
    return true;
  }
  if (handedOut >= reserved && !ReserveSpillExtents(handedOut + 1)) return false;
  extent = static_cast<uint32_t>(handedOut++);
  PushCharged(live, uint32_t{0});
  return true;
}

}  // namespace

bool OpenSpillFile(const std::string& directory, uint32_t records) {
  CloseSpillFile();
  const std::string dir = directory.empty() ? "." : directory;
  fd = refuseUnnamed ? -1 : open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // File systems without unnamed files: a name of our own, gone at once.
    std::string pattern = dir;
    if (pattern.back() != '/') pattern += '/';
    pattern += ".maxusers-spill-XXXXXX";
    fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0 && unlink(pattern.c_str()) != 0) {
      close(fd);
      unlink(pattern.c_str());
      fd = -1;
    }
  }
  if (fd < 0) return false;
  extentRecords = records;
  return true;
}

void CloseSpillFile() {
  if (fd >= 0) close(fd);
  fd = -1;
  reserved = 0;
  handedOut = 0;
  FreeCharged(live);
  FreeCharged(freeExtents);
}

uint32_t SpillExtentRecords() { return extentRecords; }

bool ReserveSpillExtents(uint64_t extents) {
  if (fd < 0) return false;
  if (extents <= reserved) return true;
  const uint64_t end = extents * ExtentBytes();
  if (end > spaceLimit) return false;
  const off_t from = static_cast<off_t>(reserved * ExtentBytes());
  if (posix_fallocate(fd, from, static_cast<off_t>(end) - from) != 0) return false;
  reserved = extents;
  return true;
}

uint64_t ReservedSpillExtents() { return reserved; }

bool AppendSpilledEvents(const SpilledEvent* records, size_t count,
                         std::vector<SpillSegment>& into) {
  while (count > 0) {
    // Each run has extents of its own: the room after its last records is
    // its own, and an extent goes back to the pool as soon as the one run in
    // it has been read.
    if (into.empty() || into.back().first + into.back().count == extentRecords) {
      uint32_t extent = 0;
      if (!TakeExtent(extent)) return false;
      PushCharged(into, SpillSegment{extent, 0, 0});
    }
    SpillSegment& last = into.back();
    const uint32_t at = last.first + last.count;
    const uint32_t room = extentRecords - at;
    const uint32_t take = count < room ? static_cast<uint32_t>(count) : room;
    if (!WriteAt(records, size_t{take} * sizeof(SpilledEvent), OffsetOf(last.extent, at))) {
      return false;
    }
    last.count += take;
    live[last.extent] += take;
    records += take;
    count -= take;
  }
  return true;
}

bool ReadSpilledEvents(const SpillSegment& segment, uint32_t offset, uint32_t count,
                       SpilledEvent* out) {
  if (fd < 0) return false;
  return ReadAt(out, size_t{count} * sizeof(SpilledEvent),
                OffsetOf(segment.extent, segment.first + offset));
}

void ReleaseSpilledEvents(uint32_t extent, uint32_t count) {
  live[extent] -= count;
  if (live[extent] == 0) PushCharged(freeExtents, extent);
}

void RefuseUnnamedFilesForTesting(bool refuse) { refuseUnnamed = refuse; }

void LimitTemporarySpaceForTesting(uint64_t bytes) { spaceLimit = bytes; }
void RemoveTemporarySpaceLimitForTesting() { spaceLimit = UINT64_MAX; }
