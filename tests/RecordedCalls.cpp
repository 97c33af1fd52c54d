/*
 * Takes the POSIX call table and swaps some entries for lambdas that add a short text to one
 * shared list before making the real call, so a call that fails is listed too. The list and the
 * failure switches are process-wide and last from one test to the next unless reset.
 */
#include "RecordedCalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

int FailingFileSync = 0;
int FailingDirectorySync = 0;
bool RefusingUnnamedFiles = false;

namespace {

void Note(const std::string& what) {
  std::vector<std::string>& calls = RecordedCalls();
  // Only the last note is compared: write, write, fsync, write on one file leaves three notes.
  if (calls.empty() || calls.back() != what) calls.push_back(what);
}

std::string KindOf(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return "?";
  return S_ISDIR(status.st_mode) ? "directory" : S_ISREG(status.st_mode) ? "file" : "other";
}

std::string Shown(const char* path) {
  std::string name(path);
  // Without a slash, rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
  name = name.substr(name.rfind('/') + 1);
  const bool hidden = name.size() > 1 && name[0] == '.' &&
                      std::count(name.begin(), name.end(), '.') > 1;
  return hidden ? "hidden" : name;
}

}  // namespace

std::vector<std::string>& RecordedCalls() {
  static std::vector<std::string> calls;
  return calls;
}

SystemCalls RecordingSystemCalls() {
  SystemCalls calls = PosixSystemCalls();
  calls.open = [](const char* path, int flags, mode_t mode) {
    // O_TMPFILE includes the O_DIRECTORY bit, so the whole mask is compared; a nonzero test would
    // also refuse plain directory opens.
    if (RefusingUnnamedFiles && (flags & O_TMPFILE) == O_TMPFILE) {
      errno = EOPNOTSUPP;
      return -1;
    }
    return ::open(path, flags, mode);
  };
  calls.write = [](int fd, const void* from, size_t amount) {
    if (fd > STDERR_FILENO) Note("write " + KindOf(fd));
    return ::write(fd, from, amount);
  };
  calls.fsync = [](int fd) {
    const std::string kind = KindOf(fd);
    Note("fsync " + kind);
    // Kinds "other" and "?" get 0 and go on to the real fsync.
    const int failure = kind == "file" ? FailingFileSync : kind == "directory" ? FailingDirectorySync : 0;
    if (failure != 0) {
      errno = failure;
      return -1;
    }
    return ::fsync(fd);
  };
  calls.unlink = [](const char* path) {
    Note("unlink " + Shown(path));
    return ::unlink(path);
  };
  calls.renameat2 = [](int olddir, const char* oldpath, int newdir, const char* newpath,
                       unsigned flags) {
    Note("rename " + Shown(oldpath) + " " + Shown(newpath));
    return ::renameat2(olddir, oldpath, newdir, newpath, flags);
  };
  calls.linkat = [](int olddir, const char* oldpath, int newdir, const char* newpath, int flags) {
    Note("link " + Shown(newpath));
    return ::linkat(olddir, oldpath, newdir, newpath, flags);
  };
  return calls;
}
