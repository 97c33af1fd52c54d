// SpillFile: the temporary file that holds the events beyond the memory
// limit. It has no name from the start (or loses it at once), so it vanishes
// with the process however the process ends. Its space is handed out in
// extents of records. Disk space is reserved before records need it, so that
// a full disk shows while the log is being read and never afterwards; an
// extent whose records have all been read back for good is used again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "SpillRecord.h"

// A stretch of records inside one extent.
struct SpillSegment {
  uint32_t extent;
  uint32_t first;  // record index inside the extent
  uint32_t count;
};

// Opens an empty scratch file in `directory` (OpenUnnamedFile: no name, or
// a name removed at once). False when none can be made there.
bool OpenSpillFile(const std::string& directory, uint32_t extentRecords);
// Closes the file; its space goes back to the system.
void CloseSpillFile();

uint32_t SpillExtentRecords();

// Makes sure that `extents` extents have their disk space. False, with no
// more reserved, when the space is not there.
bool ReserveSpillExtents(uint64_t extents);
uint64_t ReservedSpillExtents();

// Writes records after the last ones of the run whose segments are `into`,
// in the room left in its last extent and then in extents of its own (reused
// or from the reserve), and appends where they went. False when a write fails
// or no reserved space is left (the reserve rules make that an I/O error).
bool AppendSpilledEvents(const SpilledEvent* records, size_t count,
                         std::vector<SpillSegment>& into);

// Reads `count` records of `segment`, from `offset` records into it.
bool ReadSpilledEvents(const SpillSegment& segment, uint32_t offset, uint32_t count,
                       SpilledEvent* out);

// `count` records of `extent` have been read back for good: an extent left
// with none is used again.
void ReleaseSpilledEvents(uint32_t extent, uint32_t count);

// Test seam: reserving fails with "no space left" beyond this many bytes of
// file, as on a full disk.
void LimitTemporarySpaceForTesting(uint64_t bytes);
void RemoveTemporarySpaceLimitForTesting();
