// DailyFiles: the log of --rotate daily, cut at each midnight of its clock
// into the files that a daily rotation with delayed compression leaves:
// BASE holds the last day, BASE.1 the day before, BASE.2.gz, BASE.3.gz and
// so on the days before that, each a gzip file of one member. Every day from
// the first to the last has its file, empty when no line fell on it.
//
// Each day is written to a temporary file beside BASE. Once a day is two
// days back it is compressed on a thread of its own while the log goes on.
// Only when the whole log is written are the files renamed to their names,
// replacing files of those names; nothing else in the directory is touched.
// A run that fails leaves no temporary file behind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OutputBuffer.h"

namespace loggen {

struct DailyFiles {
  explicit DailyFiles(std::string base);
  ~DailyFiles();
  DailyFiles(const DailyFiles&) = delete;
  DailyFiles& operator=(const DailyFiles&) = delete;

  // Sends what `out` holds to the current day's file and points `out` at
  // the file of `day`, making the days in between as empty files. A file
  // that cannot be made fails `out` as a failed write does.
  void StartDay(int64_t day, OutputBuffer& out);

  // After the last record: makes the days up to `lastDay`, waits for their
  // compression and gives every file its name. False, with `error`, when
  // anything failed; then no file of the set has been touched unless a
  // rename failed part way.
  bool Finish(int64_t lastDay, OutputBuffer& out);

  std::string error;

  struct Day;  // one day's file on its way to its name

 private:
  // A new empty file beside `base`, its name in `path`; -1 with `error`.
  int MakeTemporary(std::string& path);
  void CompressInBackground(Day& day);
  // Joins the oldest compressions until at most `running` are left.
  void WaitForCompression(size_t running);
  // Sends `out` to the current day's file and closes it.
  bool CloseCurrent(OutputBuffer& out);

  std::string base;
  unsigned mode;           // of the files, as the umask leaves 0644
  int64_t firstDay = 0;
  std::vector<std::unique_ptr<Day>> days;  // from the first day on
  int currentFd = -1;      // the file of the last day in `days`
  size_t compressing = 0;  // the days before this one have been handed to a thread
  size_t joined = 0;       // and those before this one are done
};

}  // namespace loggen
