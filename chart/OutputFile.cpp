/*
 * Replaces a file in two phases, so that a caller can stage several files before any target
 * changes. StageFile fills the temporary file and notes its name in the StagedFile; CommitFile or
 * DiscardFile then ends it. A temporary name that is not empty means that a file still waits on
 * disk.
 */
#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// write may take just a part, so the rest is offered again. On failure errno is left set for the
// caller's message.
bool WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t put = write(fd, content.data(), content.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    content.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

std::string CannotWrite(const std::string& target, int number) {
  return "cannot write " + target + ": " + std::strerror(number);
}

}  // namespace

bool StageFile(const std::string& target, std::string_view content, StagedFile& staged,
               std::string& error) {
  staged = StagedFile{target, {}};
  // A directory is refused here, since otherwise the fault would show only at the rename.
  struct stat status;
  if (stat(target.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    error = CannotWrite(target, EISDIR);
    return false;
  }
  // The temporary file must share the target's directory because rename cannot cross file systems.
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // ".NAME.XXXXXX": hidden, and ends in random letters, never in ".prom".
  std::string pattern = dir + "." + base + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    error = CannotWrite(target, errno);
    return false;
  }
  const std::string temporary = name.data();
  // mkstemp creates the file with mode 0600, hence fchmod. The sync comes before any rename, so
  // the new name does not point to unwritten data after a crash.
  const bool written = fchmod(fd, 0644) == 0 && WriteAll(fd, content) && fsync(fd) == 0;
  // Saved because close and unlink may change errno.
  const int writeErrno = errno;
  const bool closed = close(fd) == 0;
  if (!written || !closed) {
    error = CannotWrite(target, written ? errno : writeErrno);
    unlink(temporary.c_str());
    return false;
  }
  staged.temporary = temporary;
  return true;
}

bool CommitFile(StagedFile& staged, std::string& error) {
  if (rename(staged.temporary.c_str(), staged.target.c_str()) != 0) {
    error = CannotWrite(staged.target, errno);
    DiscardFile(staged);
    return false;
  }
  staged.temporary.clear();
  return true;
}

void DiscardFile(StagedFile& staged) {
  if (!staged.temporary.empty()) unlink(staged.temporary.c_str());
  staged.temporary.clear();
}

bool WriteStandardOutput(std::string_view content, std::string& error) {
  if (!WriteAll(STDOUT_FILENO, content)) {
    error = std::string("standard output: ") + std::strerror(errno);
    return false;
  }
  return true;
}
