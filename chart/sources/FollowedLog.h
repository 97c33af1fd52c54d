// FollowedLog: the logs given to --follow. The older ones of a rotated set
// are read whole, in the order of their first session lines, as a batch run
// reads them; the newest (a plain file) is then
// followed as the server appends to it. Only complete lines are handed on:
// a line waits for its line end. The path is watched (inotify where the
// system has it, and a look every 250 ms in any case) for the two ways a
// log is rotated:
// - the path names a new file (renamed away, or deleted and made again):
//   the old file is read to its end and kept open until it has been quiet
//   for 5 seconds, and the new one is read from its start; a folder or a
//   FIFO at the path is no new file: it is told once, and the old file is
//   read on until a file comes;
// - the file falls below what was read, or the bytes just before where it
//   was read are no longer those read (truncated in place, and maybe
//   written again past that point before the look): it is read again from
//   its start.
// Nothing is lost or handed on twice. Memory: a read buffer and the partial
// last line of each open file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using LineReceiver = std::function<void(std::string_view)>;

// Reads the logs of `operands` but the one to follow, in the order of their
// first session lines, each line to `line`, and gives the one to follow:
// the newest (a log without a session line counts as the newest). A
// compressed log that is damaged or cut off gives a line in `warnings`: its
// complete lines count, as in a batch run. False with the message when a
// log is not a regular file (a FIFO would be drained by the look at its
// start), cannot be opened or read, two operands are the same file, a log's
// first session lies more than 60 s before the last session of the log
// before it (the same period twice), or the one to follow is compressed.
// `stopped` is asked now and then; when it says so, this returns false with
// no message.
bool ReadOlderLogs(const std::vector<std::string>& operands, const LineReceiver& line,
                   const std::function<bool()>& stopped, std::string& followed,
                   std::vector<std::string>& readInOrder, std::vector<std::string>& warnings,
                   std::string& error);

class FollowedLog {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a renamed log is kept open after its last growth.
  static constexpr std::chrono::seconds kDrainQuiet{5};
  // The longest wait between two looks at the path and the file.
  static constexpr std::chrono::milliseconds kPollEvery{250};

  FollowedLog() = default;
  ~FollowedLog();
  FollowedLog(const FollowedLog&) = delete;
  FollowedLog& operator=(const FollowedLog&) = delete;

  // Opens `path` to follow it from its start. False with the message.
  bool Open(const std::string& path, std::string& error);

  // Reads what the files hold now, at most about `budget` bytes, and gives
  // each complete line to `line`; looks at the path for a new file and at
  // the file for a truncation. True when bytes were read.
  bool Read(const LineReceiver& line, size_t budget);

  // SIGHUP: the path is looked at again now, and a new file there is
  // taken as after a rotation.
  void Reopen(const LineReceiver& line);

  // A descriptor that becomes readable when the path's folder changes, or
  // -1 without inotify; TakeWatchEvents empties it.
  int WatchDescriptor() const { return watch_; }
  void TakeWatchEvents();

  uint64_t Rotations() const { return rotations_; }
  uint64_t Truncations() const { return truncations_; }
  // Bytes in the files beyond what was read, at the last Read.
  uint64_t UnreadBytes() const { return unread_; }
  // Seconds since unread bytes were first seen, 0 when all was read.
  double LagSeconds(Clock::time_point now) const;
  // An error met while following (a read failing, something other than a
  // file at the path), once; empty if none.
  std::string TakeError();

 private:
  struct File {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t offset = 0;   // bytes read
    std::string partial;   // a line not yet ended
    std::string tail;      // the last bytes read, at most kTailBytes
    Clock::time_point grew;  // when it last gave bytes
  };
  // A truncation that the file's new lines outgrow before the next look
  // shows in the bytes before `offset`, which are no longer those read.
  static constexpr size_t kTailBytes = 64;
  static bool StillThere(const File& file);
  bool OpenFile(File& file, std::string& error);
  // Reads the file's new bytes, at most `budget`; true when some came.
  bool ReadFile(File& file, const LineReceiver& line, size_t& budget);
  void Close(File& file, const LineReceiver& line);
  void LookAtPath(const LineReceiver& line);
  void Deliver(std::string_view raw, const LineReceiver& line);
  // Keeps `error` for TakeError unless it is the one told last.
  void Tell(const std::string& error);

  std::string path_;
  File current_;
  std::optional<File> draining_;
  int watch_ = -1;
  uint64_t rotations_ = 0;
  uint64_t truncations_ = 0;
  uint64_t unread_ = 0;
  std::optional<Clock::time_point> unreadSince_;
  std::vector<char> buffer_;
  std::string error_;
  std::string told_;
};
