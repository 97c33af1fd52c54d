// CsvInput: reads one kind's CSV file (title line, header line, then one
// line per start or end event) and hands out its events in file order.
// Memory is one read buffer, whatever the length of a line or file. Every
// fault is returned as a message "FILE:LINE: what is wrong" (or "FILE: ..."
// when the file cannot be read at all), never thrown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Conversions.h"

// One event line: a start (`A,B,C,+1,E`) with its duration, or an end
// (`A,B,,-1,E`). The session number (B) is checked but not kept.
struct CsvEvent {
  bool start = false;
  uint32_t time = 0;
  uint32_t duration = 0;  // 0 for an end
};

enum class CsvRead { event, end, error };

class CsvReader {
 public:
  CsvReader() = default;
  ~CsvReader();
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // Opens `path`, which must be a regular file and begin with the line
  // `title` and the header line. False with the message in `error` when it
  // cannot be opened or read, is not a regular file (found without waiting
  // on a FIFO) or its first two lines are not those.
  bool Open(const std::string& path, std::string_view title, std::string& error);

  // The next event, or the end of the file, or a fault (message in `error`).
  CsvRead Next(CsvEvent& event, std::string& error);

  const std::string& path() const { return path_; }

 private:
  // The next line without its line end (LF, or CR LF); a line longer than
  // the buffer is cut to the buffer's size. False at the end of the file or
  // on a read error (then readErrno_ is set).
  bool NextLine(std::string_view& line);
  // A well-formed event line that lies whole in the buffer, its fields read
  // and its line end found in one scan; false, with nothing taken, for any
  // other line (NextLine and the full parse then judge it).
  bool NextWellFormed(CsvEvent& event);
  bool Fill();
  std::string Where() const;

  int fd_ = -1;
  std::string path_;
  std::vector<char> buffer_;
  size_t begin_ = 0, end_ = 0;
  bool eof_ = false;
  bool skipping_ = false;  // inside a line longer than the buffer
  int readErrno_ = 0;
  uint64_t lineNumber_ = 0;
};

// Why a file of type `mode` (st_mode) cannot be read as a CSV file, or empty
// for a regular file. A FIFO or a device might never end, or wait for ever.
std::string NotARegularFile(unsigned mode);
