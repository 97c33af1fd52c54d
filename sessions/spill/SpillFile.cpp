#include "SpillFile.h"

#include "FileOps.h"

namespace {

ChannelId file = NoChannel;
uint32_t extentRecords = 0;
uint64_t reserved = 0;  // extents [0, reserved) have their disk space
uint64_t handedOut = 0;  // extents [0, handedOut) have been used at least once
// Records written into each extent and not yet read back for good.
std::vector<uint32_t> live;
std::vector<uint32_t> freeExtents;

uint64_t spaceLimit = UINT64_MAX;

uint64_t ExtentBytes() { return uint64_t{extentRecords} * sizeof(SpilledEvent); }
uint64_t OffsetOf(uint32_t extent, uint32_t record) {
  return uint64_t{extent} * ExtentBytes() + uint64_t{record} * sizeof(SpilledEvent);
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
  file = OpenUnnamedFile(directory.empty() ? "." : directory);
  if (file == NoChannel) return false;
  extentRecords = records;
  return true;
}

void CloseSpillFile() {
  if (file != NoChannel) CloseFile(file);
  file = NoChannel;
  reserved = 0;
  handedOut = 0;
  FreeCharged(live);
  FreeCharged(freeExtents);
}

uint32_t SpillExtentRecords() { return extentRecords; }

bool ReserveSpillExtents(uint64_t extents) {
  if (file == NoChannel) return false;
  if (extents <= reserved) return true;
  const uint64_t end = extents * ExtentBytes();
  if (end > spaceLimit) return false;
  const uint64_t from = reserved * ExtentBytes();
  if (!ReserveFileSpace(file, from, end - from)) return false;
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
    if (!WriteFileAt(file, OffsetOf(last.extent, at), records, size_t{take} * sizeof(SpilledEvent))) {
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
  if (file == NoChannel) return false;
  return ReadFileAt(file, OffsetOf(segment.extent, segment.first + offset), out,
                    size_t{count} * sizeof(SpilledEvent));
}

void ReleaseSpilledEvents(uint32_t extent, uint32_t count) {
  live[extent] -= count;
  if (live[extent] == 0) PushCharged(freeExtents, extent);
}

void LimitTemporarySpaceForTesting(uint64_t bytes) { spaceLimit = bytes; }
void RemoveTemporarySpaceLimitForTesting() { spaceLimit = UINT64_MAX; }
