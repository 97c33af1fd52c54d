// CsvDirectory: the first look at a CSV directory. Finds which of the four
// files are there, reads each once through (so that every fault is found
// before anything is written), and keeps what the figures need beforehand:
// the window common to all kinds, each kind's number of starts, the
// starts that go back in time and the days that hold starts. A start whose
// duration exceeds the longest session is no session: it is counted apart
// and takes no part in the window or any figure. Files more than 5 minutes
// older than the newest one give a warning: they may come from an earlier
// run. A file that is not regular is an error found by its type, before it
// is opened; a file's name that is a symbolic link to nothing gets a
// warning.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Days.h"
#include "Kinds.h"
#include "LevelRun.h"
#include "StartOrder.h"

struct KindInput {
  bool present = false;  // a missing file is a kind without sessions
  std::string path;
  std::string_view title;  // the file's first line
  uint64_t starts = 0;        // of the sessions kept
  uint64_t longestSession = 0;
  uint64_t excludedLong = 0;  // starts with a duration above longestSession
  // The starts that go back in time: their ordinals among the file's starts
  // (ascending) and the starts themselves (sorted by time).
  std::vector<uint64_t> keptOrdinals;
  std::vector<KeptStart> kept;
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

// The files of `dir` that no output may replace, whether they exist or
// not: each kind's CSV file and its backup (which the next run of maxusers
// would move over an output, or which keeps the previous run).
std::vector<std::string> CsvDirectoryFileNames(const std::string& dir);

// `dir` joined with a file name.
std::string PathInDirectory(const std::string& dir, std::string_view file);
