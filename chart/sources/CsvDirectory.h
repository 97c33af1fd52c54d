// CsvDirectory: a CSV directory read once. Finds which of the four files
// are there and reads them in segments on all the CPUs the program may use,
// every fault found before anything is written, into what the figures take:
// each kind's starts and ends counted per second (as from logs), its number
// of starts, the window common to all kinds and the days that hold starts,
// known once every file is read. A start whose duration exceeds the longest
// session is no session: it is counted apart and takes no part in the window
// or any figure. Files more than 5 minutes older than the newest one give a
// warning: they may come from an earlier run. A file that is not regular is
// an error found by its type, before it is opened; a file's name that is a
// symbolic link to nothing gets a warning.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Days.h"
#include "Kinds.h"
#include "LevelRun.h"
#include "SecondCounts.h"

struct KindInput {
  bool present = false;  // a missing file is a kind without sessions
  std::string path;
  std::string_view title;  // the file's first line
  uint64_t starts = 0;        // of the sessions kept
  uint64_t longestSession = 0;
  uint64_t excludedLong = 0;  // starts with a duration above longestSession
  SecondCounts seconds;       // the sessions kept, by their start and end seconds
};

struct CsvDirectory {
  std::array<KindInput, KindCount> kinds;
  bool haveWindow = false;  // false when no kind has a start
  Window window;
  std::vector<uint64_t> days;  // the listed days (Days.h)
  std::vector<std::string> warnings;  // whole lines, without the line end
};

// Reads the directory `dir`. False with the message in `error` (without the
// program's name) when it is missing, holds none of the four files, or a
// file cannot be read or is not in the format.
bool ReadCsvDirectory(const std::string& dir, CsvDirectory& out, std::string& error,
                      const std::array<uint64_t, KindCount>& longestSession = kDefaultLongestSessions);

// Segments of this many bytes in place of the usual 1 MiB, for tests; 0
// puts the usual size back.
void SetCsvSegmentBytesForTesting(uint64_t bytes);

// Calls `hook` before each segment is read, on the thread that reads it,
// for tests that change a file while it is read; an empty one calls nothing.
void SetCsvSegmentHookForTesting(std::function<void()> hook);

// The files of `dir` that no output may replace, whether they exist or
// not: each kind's CSV file and its backup (which the next run of maxusers
// would move over an output, or which keeps the previous run).
std::vector<std::string> CsvDirectoryFileNames(const std::string& dir);

// `dir` joined with a file name.
std::string PathInDirectory(const std::string& dir, std::string_view file);
