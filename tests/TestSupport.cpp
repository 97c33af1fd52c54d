/*
 * Support code for the tests: it makes and clears scratch directories, reads and writes whole
 * files, builds log and console text, and captures what a program or a function prints. The
 * runners share one pattern: pipes are made, a child is forked and puts its pipe ends on the
 * standard descriptors, and the parent closes its copies of those ends, reads to end of file, then
 * reaps the child. A setup step that fails throws std::runtime_error, while a child that cannot
 * start its program reports that through its exit status.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Console.h"

ScratchDir::ScratchDir() {
  const char* base = getenv("TMPDIR");
  // An unset and an empty TMPDIR both fall back to /tmp. mkdtemp replaces the six X characters in
  // place, so the pattern is copied to a writable buffer with its own terminating null.
  std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/maxusers-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = buffer.data();
}

ScratchDir::~ScratchDir() {
  // Errors go to this variable because the throwing forms of the filesystem calls must not let an
  // exception out of a destructor.
  std::error_code ignored;
  // Tests may leave read-only directories behind; open them up first.
  for (auto it = std::filesystem::recursive_directory_iterator(path, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // The iterator enters a directory only on the next increment, so opening it here comes just in
    // time for its contents to be visited.
    if (it->is_directory(ignored)) chmod(it->path().c_str(), 0700);
  }
  // The iterator yields what is below the root but not the root itself, which needs write
  // permission too before its entries can be removed.
  chmod(path.c_str(), 0700);
  std::filesystem::remove_all(path, ignored);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this one check covers opening as
  // well as writing.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream all;
  // For an empty file this insertion sets the fail bit of `all`, yet str() still returns the empty
  // string that is wanted.
  all << in.rdbuf();
  return all.str();
}

// stat follows links, so a directory counts as existing and a link to a missing target does not.
bool FileExists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no specified order; sorting lets tests compare the result with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string FixturePath(const std::string& name) {
  return std::string(MAXUSERS_FIXTURES) + "/" + name;
}

RunResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                     const std::string& cwd, const std::string& input) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The originals must go once they are duplicated: a child that kept in[1] open would never see
    // the end of its own standard input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    // The directory changes before execv, so a relative program path is looked up from `cwd`.
    // Status 126 means that the directory could not be entered, 127 that the program could not be
    // run.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    std::string program = path;
    argv.push_back(program.data());
    std::vector<std::string> copies(args);
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A child that exits without reading its input would otherwise kill the test process at the next
  // write; now that write fails with EPIPE. The setting stays for the whole process and is
  // inherited through execv, which is why RunWritingTo restores the default in its child.
  signal(SIGPIPE, SIG_IGN);
  RunResult result;
  size_t written = 0;
  bool inOpen = true;
  if (input.empty()) {
    close(in[1]);
    inOpen = false;
  } else {
    // With a blocking descriptor, a large input could stall the parent in write while the child is
    // stalled on a full output pipe that nobody drains.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
  }
  bool outOpen = true, errOpen = true;
  char buffer[65536];
  // Input and both outputs are served in turn until the two outputs end. Input still unsent by
  // then is dropped and its pipe closed after the loop.
  while (outOpen || errOpen) {
    pollfd fds[3];
    int n = 0;
    if (outOpen) fds[n++] = {out[0], POLLIN, 0};
    if (errOpen) fds[n++] = {err[0], POLLIN, 0};
    if (inOpen) fds[n++] = {in[1], POLLOUT, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in[1]) {
        ssize_t put = write(in[1], input.data() + written, input.size() - written);
        if (put > 0) written += static_cast<size_t>(put);
        // Any error but a full pipe, such as EPIPE, counts the input as fully sent, so the pipe is
        // closed below and no longer polled.
        if (put < 0 && errno != EAGAIN) written = input.size();
        if (written == input.size()) {
          close(in[1]);
          inOpen = false;
        }
        continue;
      }
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      std::string& into = fds[i].fd == out[0] ? result.out : result.err;
      if (got > 0) {
        into.append(buffer, static_cast<size_t>(got));
      } else {
        if (fds[i].fd == out[0]) outOpen = false; else errOpen = false;
      }
    }
  }
  if (inOpen) close(in[1]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by SIGKILL, signal 9, gives 137, as a shell would report it.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

RunResult RunWritingTo(int out, const std::string& path, const std::vector<std::string>& args) {
  int err[2];
  if (pipe(err) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // As a shell starts a program: SIGPIPE ends it unless it says otherwise.
    signal(SIGPIPE, SIG_DFL);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out, 1);
    dup2(err[1], 2);
    close(err[0]);
    close(err[1]);
    std::string program = path;
    std::vector<std::string> copies = args;
    std::vector<char*> argv = {program.data()};
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // While the parent held this end open, the read below would never report end of file. Only one
  // pipe is read here, so a plain blocking loop is enough.
  close(err[1]);
  RunResult result;
  char buffer[4096];
  for (ssize_t got; (got = read(err[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    result.err.append(buffer, static_cast<size_t>(got));
  }
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

RunResult RunMaxusers(const std::vector<std::string>& args, const std::string& cwd,
                      const std::string& input) {
  return RunProgram(MAXUSERS_BINARY, args, cwd, input);
}

// Second 3661 gives 01:01:01. The label is brought to exactly 7 characters, so "MSA" gains four
// spaces and a longer label is cut, and two more spaces precede the message.
std::string LogLineAt(unsigned second, const std::string& label, const std::string& message) {
  char stamp[32];
  snprintf(stamp, sizeof stamp, "2019-03-05 %02u:%02u:%02u ", second / 3600, second / 60 % 60, second % 60);
  std::string padded = label;
  padded.resize(7, ' ');
  return stamp + padded + "  " + message + "\r\n";
}

std::string CrLf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string PrintedBy(const ScratchDir& dir, const std::function<void()>& body) {
  const std::string path = dir / "stdout.txt";
  // Text buffered before the call must leave for the real standard output now, or it would end up
  // in the file.
  fflush(stdout);
  int saved = dup(1);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 1);
  close(fd);
  body();
  // Both flushes have to come before descriptor 1 is put back; text still buffered would otherwise
  // miss the file and reach the real output.
  ConsoleFlush();
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  return ReadFile(path);
}
