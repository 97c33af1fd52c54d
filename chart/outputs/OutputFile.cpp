#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "FileOps.h"
#include "OutputNames.h"
#include "SystemCalls.h"

namespace {

// The staged file's name for the instant before its rename (or, where the
// file system has no unnamed files, while it is written): short, so that
// any name the target may have works, hidden, and never ending in ".prom",
// so that a collector that reads *.prom never sees it.
constexpr std::string_view kHiddenStem = ".maxusers-chart.";
constexpr std::string_view kRandomPart = "XXXXXX";

bool WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t put = System.write(fd, content.data(), content.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    content.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

std::string CannotWrite(const std::string& name, const std::string& why) {
  return "cannot write " + name + ": " + why;
}

std::string CannotWrite(const std::string& name, int number) {
  return CannotWrite(name, std::strerror(number));
}

// The directory part of `path` with its "/", or "" for the current one.
std::string DirectoryPart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Six letters or digits, new at each call; a clash with a name that exists
// is met by trying again.
std::string RandomPart() {
  static uint64_t state = 0;
  if (state == 0) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    state = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 20) ^
            (static_cast<uint64_t>(getpid()) << 40) ^ 0x9e3779b97f4a7c15u;
  }
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string part(kRandomPart.size(), 'x');
  for (char& c : part) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    c = kLetters[state % 62];
  }
  return part;
}

// How a file system (or a kernel) that cannot make unnamed files refuses
// them: a kernel without O_TMPFILE sees only its O_DIRECTORY part.
bool RefusesUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

std::string ProcPathOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A file without a name in `directory` that can be linked in through /proc
// later; -1 with errno set when none can be made.
int OpenUnnamed(const std::string& directory) {
  const int fd = System.open(directory.empty() ? "." : directory.c_str(),
                             O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat status;
  if (System.stat(ProcPathOf(fd).c_str(), &status) == 0) return fd;
  System.close(fd);
  errno = EOPNOTSUPP;
  return -1;
}

// The owner and mode of the file the output replaces, or 0644 for a new
// one. Where the owner cannot be kept, neither are set-user-ID and
// set-group-ID: they would stand for someone else.
bool TakeOwnerAndMode(int fd, const ResolvedName& replaced) {
  if (!replaced.exists) return System.fchmod(fd, 0644) == 0;
  mode_t mode = replaced.status.st_mode & 07777;
  if (System.fchown(fd, replaced.status.st_uid, replaced.status.st_gid) != 0) {
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  }
  return System.fchmod(fd, mode) == 0;
}

// Opens an existing file that is not regular to be written as it stands.
// A FIFO is opened without waiting for a reader; writes then wait as usual.
int OpenInPlace(const std::string& name, const struct stat& expected, std::string& error) {
  if (S_ISSOCK(expected.st_mode)) {
    error = CannotWrite(name, "a socket, which cannot be opened as a file");
    return -1;
  }
  int fd = System.open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd >= 0 && fd <= STDERR_FILENO) {
    // A standard stream that was closed: the output must not pass for it.
    const int above = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    System.close(fd);
    fd = above;
  }
  if (fd < 0) {
    error = errno == ENXIO && S_ISFIFO(expected.st_mode)
                ? CannotWrite(name, "no process has the FIFO open for reading")
                : CannotWrite(name, errno);
    return -1;
  }
  struct stat opened;
  const int flags = fcntl(fd, F_GETFL);
  if (System.fstat(fd, &opened) != 0 || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = CannotWrite(name, errno);
  } else if (opened.st_dev != expected.st_dev || opened.st_ino != expected.st_ino) {
    error = CannotWrite(name, "it was replaced while it was opened");
  } else {
    return fd;
  }
  System.close(fd);
  return -1;
}

}  // namespace

OutputSet::~OutputSet() {
  for (Output& output : outputs_) {
    if (!output.hidden.empty()) System.unlink(output.hidden.c_str());
    if (output.staged >= 0) System.close(output.staged);
    if (output.way == Way::inPlace && output.fd != STDOUT_FILENO && output.fd >= 0) {
      System.close(output.fd);
    }
  }
}

namespace {

// Writes `content` to a new staged file beside `target`, with the owner and
// mode of `replaced`, and syncs it. False with errno set; nothing is left.
bool Stage(const std::string& target, const ResolvedName& replaced, std::string_view content,
           int& staged, std::string& hidden) {
  const std::string directory = DirectoryPart(target);
  int fd = OpenUnnamed(directory);
  if (fd < 0) {
    if (!RefusesUnnamedFiles(errno)) return false;
    std::string pattern = directory + std::string(kHiddenStem) + std::string(kRandomPart);
    do {
      fd = System.mkostemp(pattern.data(), O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    hidden = pattern;
  }
  // The bytes are on the disk before any name leads to them.
  if (TakeOwnerAndMode(fd, replaced) && WriteAll(fd, content) && System.fsync(fd) == 0) {
    staged = fd;
    return true;
  }
  const int number = errno;
  if (!hidden.empty()) System.unlink(hidden.c_str());
  hidden.clear();
  System.close(fd);
  errno = number;
  return false;
}

// Renames the staged file over its target; an unnamed one is linked under a
// hidden name just before, so that a kill leaves at most that one name, and
// only for that instant. The directory is synced after. False with errno.
bool PutInPlace(int staged, std::string& hidden, const std::string& target) {
  if (hidden.empty()) {
    const std::string proc = ProcPathOf(staged);
    const std::string directory = DirectoryPart(target);
    for (int attempt = 0;; ++attempt) {
      std::string name = directory + std::string(kHiddenStem) + RandomPart();
      if (System.linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        hidden = std::move(name);
        break;
      }
      if (errno != EEXIST || attempt == 100) return false;
    }
  }
  if (System.renameat2(AT_FDCWD, hidden.c_str(), AT_FDCWD, target.c_str(), 0) != 0) return false;
  hidden.clear();
  SyncDirectoryOf(target);
  return true;
}

}  // namespace

bool OutputSet::Add(const std::string& name, std::string content, std::string& error) {
  const ResolvedName resolved = ResolveName(name, STDOUT_FILENO);
  Output output;
  output.name = name;
  if (resolved.tooManyLinks) {
    // Our own words, like the other reasons an output is refused before any
    // file is touched.
    error = CannotWrite(name, "too many levels of symbolic links");
    return false;
  }
  if (resolved.standardStream) {
    for (const Output& other : outputs_) {
      if (other.way == Way::standardOutput) {
        error = CannotWrite(name, "standard output is taken by another output");
        return false;
      }
    }
    output.way = Way::standardOutput;
    output.content = std::move(content);
  } else if (resolved.exists && S_ISDIR(resolved.status.st_mode)) {
    error = CannotWrite(name, EISDIR);
    return false;
  } else if (resolved.exists && SameFile(resolved, ResolveName("-", STDOUT_FILENO))) {
    output.way = Way::inPlace;
    output.fd = STDOUT_FILENO;
    output.content = std::move(content);
  } else if (resolved.exists && !S_ISREG(resolved.status.st_mode)) {
    output.way = Way::inPlace;
    output.fd = OpenInPlace(name, resolved.status, error);
    if (output.fd < 0) return false;
    output.content = std::move(content);
  } else {
    output.target = resolved.final;
    if (!Stage(output.target, resolved, content, output.staged, output.hidden)) {
      error = CannotWrite(name, errno);
      return false;
    }
  }
  outputs_.push_back(std::move(output));
  return true;
}

bool OutputSet::Write(std::string_view text, std::string& error) {
  for (const Output& output : outputs_) {
    if (output.way == Way::standardOutput) text = output.content;
  }
  if (!WriteAll(STDOUT_FILENO, text)) {
    error = std::string("standard output: ") + std::strerror(errno);
    return false;
  }
  for (Output& output : outputs_) {
    if (output.way != Way::inPlace) continue;
    bool ok = WriteAll(output.fd, output.content);
    int number = errno;
    if (output.fd != STDOUT_FILENO) {
      if (System.close(output.fd) != 0 && ok) {
        ok = false;
        number = errno;
      }
      output.fd = -1;
    }
    if (!ok) {
      error = CannotWrite(output.name, number);
      return false;
    }
  }
  for (Output& output : outputs_) {
    if (output.way != Way::renamed) continue;
    if (!PutInPlace(output.staged, output.hidden, output.target)) {
      error = CannotWrite(output.name, errno);
      return false;
    }
    System.close(output.staged);
    output.staged = -1;
  }
  return true;
}
