// Files without a name: an unnamed file (O_TMPFILE) in the directory, linked
// to its name through /proc/self/fd when it is whole. That link needs no
// privilege, where a link of the descriptor itself (AT_EMPTY_PATH) does.
// File systems that refuse unnamed files get a hidden file made by mkstemp
// instead, which is moved to its name without ever replacing one.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <string>
#include <vector>

#include "Channel.h"
#include "FileOps.h"
#include "SystemCalls.h"

namespace fileops {

namespace {

bool refuseUnnamedFiles = false;

// The directory part of `name` with its last "/", or "." when it has none.
std::string DirectoryOf(const std::string& name) {
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string(".") : name.substr(0, slash + 1);
}

std::string LastPartOf(const std::string& name) {
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string ProcPathOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// An unnamed file in `directory`; -1 with errno set when none can be made.
// `linkable` files may be given a name later, the others never.
int OpenUnnamed(const std::string& directory, bool linkable, mode_t mode) {
  if (refuseUnnamedFiles) {
    errno = EOPNOTSUPP;
    return -1;
  }
  int flags = O_TMPFILE | O_RDWR | (linkable ? 0 : O_EXCL);
  return OpenRetrying(directory.c_str(), flags, mode);
}

// How a file system (or a kernel) that cannot make unnamed files refuses
// them: a kernel without O_TMPFILE sees only its O_DIRECTORY part.
bool RefusesUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

// The umask, read without changing it where the system tells it.
mode_t CurrentUmask() {
  int fd = System.open("/proc/self/status", O_RDONLY | O_CLOEXEC, 0);
  if (fd >= 0) {
    // The line comes early in the file: "Umask:\t0022".
    char text[4096];
    ssize_t got = System.read(fd, text, sizeof text - 1);
    System.close(fd);
    text[got > 0 ? got : 0] = 0;
    unsigned mask = 0;
    const char* line = strstr(text, "\nUmask:");
    if (line != nullptr && sscanf(line + 1, "Umask: %o", &mask) == 1) {
      return static_cast<mode_t>(mask);
    }
  }
  mode_t mask = umask(022);
  umask(mask);
  return mask;
}

// A hidden file made by mkstemp from `pattern` (ending in XXXXXX), with the
// given mode; the name actually made replaces the pattern. -1 on failure.
int OpenHidden(std::string& pattern, mode_t mode) {
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  int fd;
  do {
    fd = System.mkostemp(buffer.data(), O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  if (System.fchmod(fd, mode) != 0) {
    System.unlink(buffer.data());
    System.close(fd);
    return -1;
  }
  pattern = buffer.data();
  return fd;
}

}  // namespace

}  // namespace fileops

using namespace fileops;

ChannelId OpenUnnamedFile(const std::string& directory) {
  int fd = OpenUnnamed(directory, false, 0600);
  if (fd >= 0) return Register(fd, true);
  if (!RefusesUnnamedFiles(errno)) return NoChannel;
  std::string hidden = directory;
  if (!hidden.empty() && hidden.back() != '/') hidden += '/';
  hidden += ".scratch.XXXXXX";
  fd = OpenHidden(hidden, 0600);
  if (fd < 0) return NoChannel;
  System.unlink(hidden.c_str());
  return Register(fd, true);
}

bool ReadFileAt(ChannelId cid, uint64_t offset, void* into, size_t amount) {
  Channel* channel = Lookup(cid);
  if (channel == nullptr) return false;
  char* bytes = static_cast<char*>(into);
  while (amount > 0) {
    ssize_t got = System.pread(channel->fd, bytes, amount, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    amount -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

bool WriteFileAt(ChannelId cid, uint64_t offset, const void* from, size_t amount) {
  Channel* channel = Lookup(cid);
  if (channel == nullptr) return false;
  const char* bytes = static_cast<const char*>(from);
  while (amount > 0) {
    ssize_t put = System.pwrite(channel->fd, bytes, amount, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    amount -= static_cast<size_t>(put);
    offset += static_cast<uint64_t>(put);
  }
  return true;
}

bool ReserveFileSpace(ChannelId cid, uint64_t offset, uint64_t amount) {
  Channel* channel = Lookup(cid);
  if (channel == nullptr) return false;
  int error;
  while ((error = System.posix_fallocate(channel->fd, static_cast<off_t>(offset),
                                         static_cast<off_t>(amount))) == EINTR) {
  }
  return error == 0;
}

ChannelId OpenNewFileUnnamed(const std::string& name) {
  const std::string directory = DirectoryOf(name);
  int fd = OpenUnnamed(directory, true, 0666);
  if (fd >= 0) {
    // The name is given through /proc; without it the hidden file serves.
    struct stat status;
    if (System.stat(ProcPathOf(fd).c_str(), &status) == 0) {
      ChannelId cid = Register(fd, true);
      Lookup(cid)->laterName = name;
      return cid;
    }
    System.close(fd);
  } else if (!RefusesUnnamedFiles(errno)) {
    return NoChannel;
  }
  std::string hidden = directory;
  if (hidden.back() != '/') hidden += '/';
  hidden += "." + LastPartOf(name) + ".XXXXXX";
  fd = OpenHidden(hidden, 0666 & ~CurrentUmask());
  if (fd < 0) return NoChannel;
  ChannelId cid = Register(fd, true);
  Lookup(cid)->laterName = name;
  Lookup(cid)->hiddenName = hidden;
  return cid;
}

bool NameNewFile(ChannelId cid) {
  Channel* c = Lookup(cid);
  if (c == nullptr || c->laterName.empty()) return false;
  // Every byte is in the file before it has a name, so that a process killed
  // after the naming leaves a whole file.
  Flush(*c);
  if (c->failed) return false;
  // And on the disk before the name is: after a power loss the name stands
  // for the whole file or for none. A disk that cannot keep the bytes has
  // failed the write.
  if (System.fsync(c->fd) != 0) {
    c->failed = true;
    c->failure = errno;
    return false;
  }
  bool named;
  if (c->hiddenName.empty()) {
    named = System.linkat(AT_FDCWD, ProcPathOf(c->fd).c_str(), AT_FDCWD, c->laterName.c_str(),
                   AT_SYMLINK_FOLLOW) == 0;
  } else {
    named = MoveFile(c->hiddenName, c->laterName);
    if (named) c->hiddenName.clear();
  }
  if (!named) return false;
  SyncDirectoryOf(c->laterName);
  c->laterName.clear();
  return true;
}

void RefuseUnnamedFilesForTesting(bool refuse) { refuseUnnamedFiles = refuse; }
