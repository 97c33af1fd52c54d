#include "OutputFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "OutputNames.h"

namespace {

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

std::string CannotWrite(const std::string& name, const std::string& why) {
  return "cannot write " + name + ": " + why;
}

std::string CannotWrite(const std::string& name, int number) {
  return CannotWrite(name, std::strerror(number));
}

// Writes `content` to a new temporary file beside `target`; its name, or
// empty with errno set.
std::string Stage(const std::string& target, std::string_view content) {
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // ".NAME.XXXXXX": hidden, and ends in random letters, never in ".prom".
  std::string name = dir + "." + base + ".XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) return {};
  bool written = fchmod(fd, 0644) == 0 && WriteAll(fd, content) && fsync(fd) == 0;
  int number = errno;
  if (close(fd) != 0 && written) {
    written = false;
    number = errno;
  }
  if (written) return name;
  unlink(name.c_str());
  errno = number;
  return {};
}

// Opens an existing file that is not regular to be written as it stands.
// A FIFO is opened without waiting for a reader; writes then wait as usual.
int OpenInPlace(const std::string& name, const struct stat& expected, std::string& error) {
  if (S_ISSOCK(expected.st_mode)) {
    error = CannotWrite(name, "a socket, which cannot be opened as a file");
    return -1;
  }
  int fd = open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0 && fd <= STDERR_FILENO) {
    // A standard stream that was closed: the output must not pass for it.
    const int above = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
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
  if (fstat(fd, &opened) != 0 || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = CannotWrite(name, errno);
  } else if (opened.st_dev != expected.st_dev || opened.st_ino != expected.st_ino) {
    error = CannotWrite(name, "it was replaced while it was opened");
  } else {
    return fd;
  }
  close(fd);
  return -1;
}

}  // namespace

OutputSet::~OutputSet() {
  for (Output& output : outputs_) {
    if (!output.temporary.empty()) unlink(output.temporary.c_str());
    if (output.way == Way::inPlace && output.fd != STDOUT_FILENO && output.fd >= 0) close(output.fd);
  }
}

bool OutputSet::Add(const std::string& name, std::string content, std::string& error) {
  const ResolvedName resolved = ResolveName(name, STDOUT_FILENO);
  Output output;
  output.name = name;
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
    output.temporary = Stage(output.target, content);
    if (output.temporary.empty()) {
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
  // A reader that goes away is this output's error, not the end of the run.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  bool ok = true;
  for (Output& output : outputs_) {
    if (output.way != Way::inPlace) continue;
    ok = WriteAll(output.fd, output.content);
    int number = errno;
    if (output.fd != STDOUT_FILENO) {
      if (close(output.fd) != 0 && ok) {
        ok = false;
        number = errno;
      }
      output.fd = -1;
    }
    if (!ok) {
      error = CannotWrite(output.name, number);
      break;
    }
  }
  sigaction(SIGPIPE, &previous, nullptr);
  if (!ok) return false;
  for (Output& output : outputs_) {
    if (output.way != Way::renamed) continue;
    if (rename(output.temporary.c_str(), output.target.c_str()) != 0) {
      error = CannotWrite(output.name, errno);
      return false;
    }
    output.temporary.clear();
  }
  return true;
}
