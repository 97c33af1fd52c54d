// CsvInput: one kind's CSV file (title line, header line, then one line per
// start or end event), read in segments that may be taken on different
// threads: each segment gives the starts of the lines that begin in it, in
// file order, and how many lines begin in it, so that a fault is told at its
// line of the file whichever segment meets it. Every fault is a value, a
// message "FILE:LINE: what is wrong" (or "FILE: ..." when the file cannot be
// read at all), never thrown. The file is read as it was when opened: one
// that changes while it is read is an error of its own.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Conversions.h"

// A start line's session (`A,B,C,+1,E`: at A, for C seconds). End lines
// (`A,B,,-1,E`) and the session number B are checked but not kept.
struct CsvStart {
  uint32_t time = 0;
  uint32_t duration = 0;
};

// Takes a segment's starts, a batch at a time, in file order.
class CsvStartSink {
 public:
  virtual void Take(std::span<const CsvStart> starts) = 0;

 protected:
  ~CsvStartSink() = default;
};

// What reading one segment found.
struct CsvSegmentRead {
  uint64_t lines = 0;   // lines that begin in the segment, up to a faulty one
  bool faulty = false;  // the last of them is not an event line
  std::string why;      // what is wrong with it, without file and line
  int readErrno = 0;    // a read of the file failed
  bool cut = false;     // the file ended before the size it had when opened
};

class CsvFile {
 public:
  CsvFile() = default;
  ~CsvFile();
  CsvFile(const CsvFile&) = delete;
  CsvFile& operator=(const CsvFile&) = delete;

  // Opens `path`, which must be a regular file and begin with the line
  // `title` and the header line. False with the message in `error` when it
  // cannot be opened or read, is not a regular file (found without waiting
  // on a FIFO) or its first two lines are not those.
  bool Open(const std::string& path, std::string_view title, std::string& error);

  // The event lines lie in [EventsStart(), Size()).
  uint64_t EventsStart() const { return eventsStart_; }
  uint64_t Size() const { return size_; }

  // Reads the lines whose first byte lies in [from, to), a stretch of the
  // event lines, into `sink`, up to the first fault. A line is read to its
  // line end even past `to`; a line of 64 KiB or more is judged by its first
  // 64 KiB. `buffer` is the caller's, kept from segment to segment; it holds
  // at most 192 KiB, whatever the segment's size. Safe to call from several
  // threads at once.
  CsvSegmentRead ReadSegment(uint64_t from, uint64_t to, std::vector<char>& buffer,
                             CsvStartSink& sink) const;

  // False, with "FILE: changed while it was read", when the file's size or
  // its times of last change (of its bytes, of its inode) are no longer what
  // they were when it was opened.
  bool Unchanged(std::string& error) const;

  // "FILE:LINE: " for a line of the file (the title is line 1).
  std::string Where(uint64_t line) const;
  const std::string& path() const { return path_; }

 private:
  // The line at `at` as it is judged, its end and the offset after it.
  bool LineAt(uint64_t at, std::string& line, uint64_t& next, std::string& error) const;
  // ReadSegment for a piece of a segment, into `out`.
  void ReadPiece(uint64_t from, uint64_t to, std::vector<char>& buffer, CsvStartSink& sink,
                 CsvSegmentRead& out) const;

  int fd_ = -1;
  std::string path_;
  uint64_t size_ = 0;
  uint64_t eventsStart_ = 0;
  // When it was opened: the times of the last change of its bytes and of
  // its inode.
  struct timespec modified_ = {}, changed_ = {};
};

// Whether well-formed lines with 64 bytes of the file ahead are read by
// their commas, digits and line ends found 64 bytes at a time (the usual
// way, where the processor has the instructions) or byte by byte like the
// last lines of a file, for tests that compare the two.
void UseWideCsvLinesForTesting(bool wide);

// "FILE: changed while it was read".
std::string ChangedWhileRead(const std::string& path);

// Why a file of type `mode` (st_mode) cannot be read as a CSV file, or empty
// for a regular file. A FIFO or a device might never end, or wait for ever.
std::string NotARegularFile(unsigned mode);
