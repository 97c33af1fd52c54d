#include "FollowedLog.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <numeric>

#include "FileOps.h"
#include "LogLine.h"
#include "Scan.h"
#include "SessionKinds.h"
#include "TimeFormat.h"

namespace {

constexpr size_t kReadChunk = 1 << 20;

// A log may begin this long before the last session of the one before it,
// as in a batch run: the same second can end one log and begin the next.
constexpr uint32_t kOverlapSlack = 60;

std::string SystemError(const std::string& path) { return path + ": " + std::strerror(errno); }

// The lines a session line can be: the reader passes over the others.
constexpr LineHeads kSessionHeads{MessageColumn, session_texts::AllHeads,
                                  std::size(session_texts::AllHeads)};

// A whole log read through the shared line reader (plain or gzip).
// Also false, without a message, as soon as `stopped` says so (it is asked
// between batches of lines).
bool ReadWholeLog(const std::string& path, const LineReceiver& line, const std::function<bool()>& stopped,
                  std::vector<std::string>& warnings, std::string& error) {
  const ChannelId cid = OpenOldFile(path, false, false);
  if (cid == NoChannel) {
    error = SystemError(path);
    return false;
  }
  LineBatch batch;
  for (;;) {
    if (stopped()) {
      CloseFile(cid);
      return false;
    }
    NextLinesWithHeads(cid, kSessionHeads, batch);
    for (size_t i = 0; i < batch.count; ++i) {
      const std::string_view text = batch.lines[i];
      // The end-of-file line ends the log, as in a batch run; damage of a
      // compressed log ends it too, after its complete lines.
      if (!text.empty() && text[0] == EndOfFileMark) {
        if (InputDamaged(cid)) {
          warnings.push_back("warning: " + path + ": compressed log damaged or cut off at line " +
                             std::to_string(batch.numbers[i]) + "; the complete lines before it are counted");
        }
        CloseFile(cid);
        return true;
      }
      line(text);
    }
  }
}

bool IsCompressed(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char head[2] = {0, 0};
  const ssize_t got = read(fd, head, 2);
  close(fd);
  return got == 2 && head[0] == 0x1f && head[1] == 0x8b;
}

}  // namespace

bool ReadOlderLogs(const std::vector<std::string>& operands, const LineReceiver& line,
                   const std::function<bool()>& stopped, std::string& followed,
                   std::vector<std::string>& readInOrder, std::vector<std::string>& warnings,
                   std::string& error) {
  const size_t n = operands.size();
  std::vector<struct stat> identities(n);
  std::vector<uint32_t> firstTimes(n, NoTime);
  for (size_t i = 0; i < n; ++i) {
    if (stat(operands[i].c_str(), &identities[i]) != 0) {
      error = SystemError(operands[i]);
      return false;
    }
    // A FIFO would be drained by the look for its first session, and its
    // open waits for a writer with the signals blocked: files only.
    if (!S_ISREG(identities[i].st_mode)) {
      error = operands[i] + ": not a regular file; --follow reads and follows files";
      return false;
    }
    for (size_t j = 0; j < i; ++j) {
      if (identities[j].st_dev == identities[i].st_dev && identities[j].st_ino == identities[i].st_ino) {
        error = operands[j] + " and " + operands[i] + " are the same file";
        return false;
      }
    }
    const ChannelId cid = OpenOldFile(operands[i], false, false);
    if (cid == NoChannel) {
      error = SystemError(operands[i]);
      return false;
    }
    firstTimes[i] = FirstSessionTime(cid);
    CloseFile(cid);
  }
  // In the order of the first session lines; a log without one (a log just
  // rotated, still empty) is the newest.
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  auto key = [&](size_t i) { return firstTimes[i] == NoTime ? UINT64_MAX : uint64_t{firstTimes[i]}; };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
  const size_t newest = order.back();
  followed = operands[newest];
  if (IsCompressed(followed)) {
    error = followed + ": the newest log is compressed; only a plain log can be followed";
    return false;
  }
  order.pop_back();
  // The time of the last session line of the logs read, for the check that
  // the next one does not go back over them.
  uint32_t lastBefore = NoTime;
  size_t before = 0;
  auto overlaps = [&](size_t i) {
    if (lastBefore == NoTime || firstTimes[i] == NoTime ||
        uint64_t{firstTimes[i]} + kOverlapSlack >= lastBefore) {
      return false;
    }
    error = operands[i] + ": its first session, at " + DateTime(firstTimes[i]) + ", lies before the last one of " +
            operands[before] + ", at " + DateTime(lastBefore) +
            ": the logs overlap (the same period twice, or a copy)";
    return true;
  };
  for (size_t i : order) {
    if (overlaps(i)) return false;
    uint32_t last = NoTime;
    const LineReceiver noted = [&](std::string_view text) {
      SessionEvent event;
      if (EventOfLine(text, event) && event.time != NoTime) last = event.time;
      line(text);
    };
    if (!ReadWholeLog(operands[i], noted, stopped, warnings, error)) return false;
    readInOrder.push_back(operands[i]);
    if (last != NoTime) {
      lastBefore = last;
      before = i;
    }
  }
  if (overlaps(newest)) return false;
  readInOrder.push_back(followed);
  return true;
}

FollowedLog::~FollowedLog() {
  if (current_.fd >= 0) close(current_.fd);
  if (draining_ && draining_->fd >= 0) close(draining_->fd);
  if (watch_ >= 0) close(watch_);
}

bool FollowedLog::OpenFile(File& file, std::string& error) {
  // Without waiting: a FIFO put at the path would hold the open until a
  // writer came, and the signals with it. Reads of a file do not wait anyway.
  const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) {
    error = SystemError(path_);
    if (fd >= 0) close(fd);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    error = path_ + ": not a regular file; the file read before it is followed until one comes";
    close(fd);
    return false;
  }
  file = File{};
  file.fd = fd;
  file.device = status.st_dev;
  file.inode = status.st_ino;
  file.grew = Clock::now();
  return true;
}

bool FollowedLog::Open(const std::string& path, std::string& error) {
  path_ = path;
  buffer_.resize(kReadChunk);
  if (!OpenFile(current_, error)) return false;
  // The folder is watched, not the file: a rename or a new file at the
  // path is an event of the folder.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_ >= 0 &&
      inotify_add_watch(watch_, folder.c_str(),
                        IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB |
                            IN_CLOSE_WRITE) < 0) {
    close(watch_);
    watch_ = -1;  // the polls alone see what happens
  }
  return true;
}

void FollowedLog::TakeWatchEvents() {
  if (watch_ < 0) return;
  alignas(struct inotify_event) char events[4096];
  while (read(watch_, events, sizeof events) > 0) {
  }
}

void FollowedLog::Deliver(std::string_view raw, const LineReceiver& line) {
  // As the shared reader delivers a line: every CR dropped, at most
  // LineCapacity characters kept.
  if (raw.size() <= LineCapacity && raw.find('\r') == std::string_view::npos) {
    line(raw);
    return;
  }
  std::string kept;
  for (char c : raw) {
    if (kept.size() == LineCapacity) break;
    if (c != '\r') kept += c;
  }
  line(kept);
}

bool FollowedLog::StillThere(const File& file) {
  std::string now(file.tail.size(), '\0');
  const ssize_t got = pread(file.fd, now.data(), now.size(), static_cast<off_t>(file.offset - file.tail.size()));
  return got == static_cast<ssize_t>(now.size()) && now == file.tail;
}

bool FollowedLog::ReadFile(File& file, const LineReceiver& line, size_t& budget) {
  struct stat status;
  if (fstat(file.fd, &status) == 0 && file.offset > 0 &&
      (static_cast<uint64_t>(status.st_size) < file.offset || !StillThere(file))) {
    // Truncated in place (and maybe written again past where it was read):
    // what it holds now is new, from its start.
    ++truncations_;
    file.offset = 0;
    file.partial.clear();
    file.tail.clear();
  }
  bool got = false;
  while (budget > 0) {
    const ssize_t n = pread(file.fd, buffer_.data(), std::min(buffer_.size(), budget),
                            static_cast<off_t>(file.offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Tell(SystemError(path_));
      break;
    }
    if (n == 0) break;
    got = true;
    file.grew = Clock::now();
    file.offset += static_cast<uint64_t>(n);
    // The last bytes read, to tell a file written again from one grown.
    const size_t keep = std::min<size_t>(kTailBytes, static_cast<size_t>(n));
    file.tail.append(buffer_.data() + n - keep, keep);
    if (file.tail.size() > kTailBytes) file.tail.erase(0, file.tail.size() - kTailBytes);
    budget -= std::min(budget, static_cast<size_t>(n));
    std::string_view bytes(buffer_.data(), static_cast<size_t>(n));
    for (size_t lf; (lf = bytes.find('\n')) != std::string_view::npos;) {
      if (file.partial.empty()) {
        Deliver(bytes.substr(0, lf), line);
      } else {
        file.partial.append(bytes.substr(0, lf));
        Deliver(file.partial, line);
        file.partial.clear();
      }
      bytes.remove_prefix(lf + 1);
    }
    // A line without its end waits for it; past the capacity only its
    // length matters, and a little more, for the CRs that are dropped.
    if (file.partial.size() < 2 * LineCapacity) {
      file.partial.append(bytes.substr(0, 2 * LineCapacity - file.partial.size()));
    }
  }
  return got;
}

void FollowedLog::Close(File& file, const LineReceiver& line) {
  // The last line of a file no longer written ends with the file, as the
  // batch reader takes it.
  if (!file.partial.empty()) Deliver(file.partial, line);
  file.partial.clear();
  if (file.fd >= 0) close(file.fd);
  file.fd = -1;
}

void FollowedLog::LookAtPath(const LineReceiver& line) {
  struct stat status;
  if (stat(path_.c_str(), &status) != 0) return;  // gone: the old file is read until one comes
  if (status.st_dev == current_.device && status.st_ino == current_.inode) return;
  File next;
  std::string error;
  if (!OpenFile(next, error)) {
    Tell(error);  // tried again at the next look
    return;
  }
  told_.clear();
  ++rotations_;
  if (draining_) {
    // A second rotation within the quiet time: the first renamed file's
    // last lines are read before it is let go.
    size_t all = SIZE_MAX;
    ReadFile(*draining_, line, all);
    Close(*draining_, line);
  }
  draining_ = std::move(current_);
  current_ = std::move(next);
}

bool FollowedLog::Read(const LineReceiver& line, size_t budget) {
  bool got = false;
  // The renamed file first: its lines came before those of the new one.
  if (draining_) {
    got |= ReadFile(*draining_, line, budget);
    if (Clock::now() - draining_->grew >= kDrainQuiet) {
      Close(*draining_, line);
      draining_.reset();
    }
  }
  got |= ReadFile(current_, line, budget);
  if (budget > 0) {
    // At the end of the file: has the path moved on to a new one?
    const ino_t before = current_.inode;
    LookAtPath(line);
    if (current_.inode != before) got |= ReadFile(current_, line, budget);
  }
  unread_ = 0;
  for (const File* file : {&current_, draining_ ? &*draining_ : nullptr}) {
    struct stat status;
    if (file == nullptr || fstat(file->fd, &status) != 0) continue;
    if (static_cast<uint64_t>(status.st_size) > file->offset) unread_ += status.st_size - file->offset;
  }
  if (unread_ == 0) unreadSince_.reset();
  else if (!unreadSince_) unreadSince_ = Clock::now();
  return got;
}

void FollowedLog::Reopen(const LineReceiver& line) {
  size_t budget = SIZE_MAX;
  ReadFile(current_, line, budget);
  LookAtPath(line);
}

double FollowedLog::LagSeconds(Clock::time_point now) const {
  if (!unreadSince_) return 0;
  return std::chrono::duration<double>(now - *unreadSince_).count();
}

void FollowedLog::Tell(const std::string& error) {
  // The same fault met at every look is told once, not four times a second.
  if (error == told_) return;
  told_ = error;
  error_ = error;
}

std::string FollowedLog::TakeError() {
  std::string error;
  error.swap(error_);
  return error;
}
