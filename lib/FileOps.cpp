// The channel table and the operations on whole files: open, close, exists,
// delete, move. Reading lines is in LineReader.cpp, writing in FileWriter.cpp.
#include "FileOps.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <vector>

#include "Channel.h"
#include "SystemCalls.h"

bool LongSupport = false;

namespace fileops {

namespace {

// Buffers of closed channels, for the next channels to take. A few of each
// size are enough: a run has at most a log and a CSV file open at a time.
struct SpareBuffer {
  size_t size;
  char* buffer;
};
constexpr size_t kMostSpareBuffers = 8;
std::mutex spareLock;
SpareBuffer spares[kMostSpareBuffers];
size_t spareCount = 0;

// After the spare buffers, so that channels still open at exit give their
// buffers back before the spares go.
std::vector<std::unique_ptr<Channel>> channels;

// Standard input was closed when the program started (it is /dev/null now).
bool standardInputClosedAtStart = false;

// Raises the soft limit on open files by 32; false when it cannot be raised.
bool IncreaseFileHandles() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= limit.rlim_max) return false;
  rlim_t wanted = limit.rlim_cur + 32;
  limit.rlim_cur = wanted < limit.rlim_max ? wanted : limit.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Copies a regular file to a name that must not exist yet. A copy that fails
// half-way is removed again.
bool CopyFile(const std::string& from, const std::string& to) {
  int in = OpenRetrying(from.c_str(), O_RDONLY, 0);
  if (in < 0) return false;
  struct stat status;
  if (System.fstat(in, &status) != 0 || !S_ISREG(status.st_mode)) {
    System.close(in);
    return false;
  }
  int out = OpenRetrying(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                         status.st_mode & 0777);
  if (out < 0) {
    System.close(in);
    return false;
  }
  ChannelBuffer block = TakeBuffer(kWriteBufferSize);
  bool ok = true;
  for (;;) {
    ssize_t got = System.read(in, block.get(), kWriteBufferSize);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    if (!WriteAll(out, block.get(), static_cast<size_t>(got))) {
      ok = false;
      break;
    }
  }
  // The copy's bytes are on the disk before the original goes.
  if (ok && System.fsync(out) != 0) ok = false;
  if (System.close(out) != 0) ok = false;
  System.close(in);
  if (!ok) System.unlink(to.c_str());
  return ok;
}

}  // namespace

ChannelId Register(int fd, bool owned) {
  if (static_cast<size_t>(fd) >= channels.size()) channels.resize(fd + 1);
  channels[fd] = std::make_unique<Channel>();
  channels[fd]->fd = fd;
  channels[fd]->owned = owned;
  return static_cast<ChannelId>(fd);
}

ChannelBuffer TakeBuffer(size_t size) {
  {
    std::lock_guard<std::mutex> hold(spareLock);
    for (size_t i = 0; i < spareCount; ++i) {
      if (spares[i].size != size) continue;
      char* buffer = spares[i].buffer;
      spares[i] = spares[--spareCount];
      return ChannelBuffer(buffer, GiveBackBuffer{size});
    }
  }
  return ChannelBuffer(new char[size](), GiveBackBuffer{size});
}

void GiveBackBuffer::operator()(char* buffer) const {
  {
    std::lock_guard<std::mutex> hold(spareLock);
    if (spareCount < kMostSpareBuffers) {
      spares[spareCount++] = SpareBuffer{size, buffer};
      return;
    }
  }
  delete[] buffer;
}

Channel* Lookup(ChannelId cid) {
  if (cid == NoChannel || cid >= channels.size()) return nullptr;
  return channels[cid].get();
}

int OpenRetrying(const char* name, int flags, mode_t mode) {
  for (;;) {
    int fd = System.open(name, flags | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    if (errno == EMFILE && IncreaseFileHandles()) continue;
    return -1;
  }
}

}  // namespace fileops

using namespace fileops;

void StartFileOps() {
  // 64-bit file offsets: every open takes files of any size.
  LongSupport = sizeof(off_t) >= 8;
  // A closed standard descriptor would go to the next file opened, and text
  // meant for standard output (or error) could end up in that file. So each
  // one that is closed is held by /dev/null; if even that fails, the run
  // goes on as it can.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    struct stat status;
    if (System.fstat(fd, &status) == 0 || errno != EBADF) continue;
    if (fd == STDIN_FILENO) standardInputClosedAtStart = true;
    int null = System.open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    if (null >= 0 && null != fd) {
      System.dup2(null, fd);
      System.close(null);
    }
  }
}

ChannelId OpenOldFile(const std::string& name, bool WillWrite, bool binary) {
  (void)binary;
  int fd = OpenRetrying(name.c_str(), WillWrite ? O_RDWR : O_RDONLY, 0);
  if (fd < 0) return NoChannel;
  struct stat status;
  if (System.fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    System.close(fd);
    return NoChannel;
  }
  const ChannelId cid = Register(fd, true);
  Lookup(cid)->readsAhead = !S_ISREG(status.st_mode);
  return cid;
}

ChannelId OpenNewFile(const std::string& name, bool binary) {
  (void)binary;
  // O_EXCL: never replace an existing file, and never follow a link there.
  int fd = OpenRetrying(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (fd < 0) return NoChannel;
  return Register(fd, true);
}

ChannelId OpenStandardInput() {
  // Standard input may be closed, or be a directory: no log can come from it.
  if (standardInputClosedAtStart) return NoChannel;
  struct stat status;
  if (System.fstat(STDIN_FILENO, &status) != 0 || S_ISDIR(status.st_mode)) return NoChannel;
  const ChannelId cid = Register(STDIN_FILENO, true);
  Lookup(cid)->readsAhead = true;
  // Others may read the descriptor after the program: see LeaveFileAfterLine.
  const off_t start = S_ISREG(status.st_mode) ? System.lseek(STDIN_FILENO, 0, SEEK_CUR) : -1;
  if (start >= 0) Lookup(cid)->sharedStart = start;
  return cid;
}

ChannelId StandardOutput() {
  Channel* c = Lookup(STDOUT_FILENO);
  if (c != nullptr) return STDOUT_FILENO;
  return Register(STDOUT_FILENO, false);
}

ChannelId StandardError() {
  Channel* c = Lookup(STDERR_FILENO);
  if (c != nullptr) return STDERR_FILENO;
  return Register(STDERR_FILENO, false);
}

bool CloseFile(ChannelId cid) {
  Channel* c = Lookup(cid);
  if (c == nullptr) return false;
  c->ahead.reset();  // its thread reads the descriptor
  Flush(*c);
  bool ok = !c->failed;
  if (c->owned && System.close(c->fd) != 0 && errno != EINTR) ok = false;
  // A file that was to be named and never was leaves nothing behind.
  if (!c->hiddenName.empty()) System.unlink(c->hiddenName.c_str());
  channels[cid].reset();
  return ok;
}

namespace {

FileIdentity IdentityFrom(const struct stat& status) {
  return FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
                      true};
}

}  // namespace

FileIdentity IdentityOf(ChannelId cid) {
  Channel* c = Lookup(cid);
  struct stat status;
  if (c == nullptr || System.fstat(c->fd, &status) != 0) return {};
  return IdentityFrom(status);
}

FileIdentity IdentityOfName(const std::string& name) {
  struct stat status;
  if (System.lstat(name.c_str(), &status) != 0) return {};
  return IdentityFrom(status);
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

bool SyncFileNamed(const std::string& name) {
  // Never waits: a FIFO or a terminal under the name is opened without
  // blocking, and is not synced.
  const int fd = OpenRetrying(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) return true;
  struct stat status;
  const bool synced =
      System.fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || System.fsync(fd) == 0;
  System.close(fd);
  return synced;
}

void SyncDirectoryOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  const int fd = OpenRetrying(directory.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return;
  System.fsync(fd);
  System.close(fd);
}

bool Exists(const std::string& name) {
  std::string path = name.substr(0, strnlen(name.c_str(), name.size()));
  if (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  struct stat status;
  return System.stat(path.c_str(), &status) == 0;
}

void DeleteFile(const std::string& name) { System.unlink(name.c_str()); }

bool MoveFile(const std::string& oldname, const std::string& newname) {
  if (System.renameat2(AT_FDCWD, oldname.c_str(), AT_FDCWD, newname.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EINVAL || errno == ENOSYS) {
    // A file system without the no-replace rename: a hard link never
    // replaces either.
    if (System.link(oldname.c_str(), newname.c_str()) != 0) {
      if (errno != EXDEV) return false;
    } else {
      if (System.unlink(oldname.c_str()) == 0) return true;
      System.unlink(newname.c_str());
      return false;
    }
  } else if (errno != EXDEV) {
    return false;
  }
  if (!CopyFile(oldname, newname)) return false;
  return System.unlink(oldname.c_str()) == 0;
}
