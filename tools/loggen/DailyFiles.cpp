/*
 * Writes a log as one temporary file per day, compresses the older days on worker threads while
 * the log goes on, and renames the whole set at the end. StartDay flushes and closes the current
 * day's file and points the caller's OutputBuffer at the next one, so records reach the files only
 * through that buffer. Days must come in rising order, because a day's place in `days` plus
 * `firstDay` is its date. Finish does the renaming, and the destructor unlinks whatever still has
 * a temporary path.
 */
#include "DailyFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace loggen {

namespace {

// Compressions running at once: one a core beside the generator's, so that
// a week's five busy days take about the time of one, but never more than
// eight.
size_t MostCompressing() {
  // hardware_concurrency may return 0 when the count is unknown, which is treated like one core. 4
  // cores give 3, and 16 give 8.
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<size_t>(cores > 1 ? cores - 1 : 1, 1, 8);
}
// gzip's own default, which a rotation uses unless told otherwise.
constexpr int kGzipLevel = 6;
constexpr size_t kGzipChunk = 1 << 20;

// write may take only part of the bytes, so the rest is offered again, and a call interrupted by a
// signal is repeated. On false, errno still tells the caller why. With n = 0 it does nothing and
// succeeds, as when deflate has kept its output back.
bool WriteAll(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    const ssize_t written = ::write(fd, p, n);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += written;
    n -= static_cast<size_t>(written);
  }
  return true;
}

// Compresses what `from` holds into `to` as one gzip member; the message of
// what failed, or empty.
std::string Gzip(int from, int to) {
  z_stream z{};
  // 15 is the largest window, and the 16 added to it asks zlib for a gzip header and trailer
  // instead of its own.
  if (deflateInit2(&z, kGzipLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return "cannot start gzip compression";
  }
  std::unique_ptr<unsigned char[]> in(new unsigned char[kGzipChunk]);
  std::unique_ptr<unsigned char[]> out(new unsigned char[kGzipChunk]);
  std::string problem;
  int flush = Z_NO_FLUSH;
  while (problem.empty() && flush != Z_FINISH) {
    const ssize_t n = ::read(from, in.get(), kGzipChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      problem = std::string("read failed: ") + std::strerror(errno);
      break;
    }
    // End of file is the only thing that ends the stream. An empty day therefore still gets one
    // pass with Z_FINISH and becomes a valid gzip file.
    flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = in.get();
    z.avail_in = static_cast<uInt>(n);
    // A full output buffer may mean that deflate has more to give, so it is called again until it
    // leaves room. Only then is the input used up and `in` free for the next read.
    do {
      z.next_out = out.get();
      z.avail_out = static_cast<uInt>(kGzipChunk);
      deflate(&z, flush);
      if (!WriteAll(to, out.get(), kGzipChunk - z.avail_out)) {
        problem = std::string("write failed: ") + std::strerror(errno);
        break;
      }
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return problem;
}

}  // namespace

// A path that is not empty names a temporary file the destructor must remove. The worker keeps a
// reference to its Day, so `days` holds pointers: the vector may grow without moving the Day
// itself.
struct DailyFiles::Day {
  std::string plainPath;  // the day's lines, until compressed or renamed
  std::string gzipPath;   // the compressed day, once it is two days back
  std::thread worker;
  std::string problem;    // of the compression
};

DailyFiles::DailyFiles(std::string base) : base(std::move(base)) {
  // The umask can only be read by setting it, hence the second call to put it back. With a umask
  // of 027 the mode becomes 0640.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  mode = 0644 & ~mask;
}

DailyFiles::~DailyFiles() {
  WaitForCompression(0);
  if (currentFd >= 0) ::close(currentFd);
  for (const auto& day : days) {
    if (!day->plainPath.empty()) ::unlink(day->plainPath.c_str());
    if (!day->gzipPath.empty()) ::unlink(day->gzipPath.c_str());
  }
}

int DailyFiles::MakeTemporary(std::string& path) {
  std::string pattern = base + ".loggen-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  // mkstemp makes the file readable by its owner alone, so the usual mode has to be set by hand.
  if (fd < 0 || ::fchmod(fd, mode) != 0) {
    error = "cannot create a file beside " + base + ": " + std::strerror(errno);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(pattern.c_str());
    }
    return -1;
  }
  path = std::move(pattern);
  return fd;
}

void DailyFiles::StartDay(int64_t day, OutputBuffer& out) {
  if (out.failed) return;
  if (days.empty()) {
    firstDay = day;
  } else if (!CloseCurrent(out)) {
    return;
  }
  // Makes at least one file, so `day` must lie past the last day made. With day 10 open, a call
  // for day 13 makes 11 and 12 as empty files, then 13, and hands days 10 and 11 over for
  // compression.
  for (;;) {
    auto next = std::make_unique<Day>();
    currentFd = MakeTemporary(next->plainPath);
    if (currentFd < 0) {
      out.failed = true;
      out.error = errno;
      return;
    }
    out.fd = currentFd;
    days.push_back(std::move(next));
    while (compressing + 2 < days.size()) CompressInBackground(*days[compressing++]);
    if (firstDay + static_cast<int64_t>(days.size()) > day) return;
    if (!CloseCurrent(out)) return;  // a day without lines
  }
}

bool DailyFiles::CloseCurrent(OutputBuffer& out) {
  out.Flush();
  // close can report a write error that came late. An earlier failure of `out` is kept, being the
  // first cause.
  if (currentFd >= 0 && ::close(currentFd) != 0 && !out.failed) {
    out.failed = true;
    out.error = errno;
  }
  currentFd = -1;
  out.fd = -1;
  return !out.failed;
}

void DailyFiles::CompressInBackground(Day& day) {
  static const size_t most = MostCompressing();
  WaitForCompression(most - 1);
  const int to = MakeTemporary(day.gzipPath);
  if (to < 0) {
    day.problem = error;
    return;
  }
  auto compress = [&day, to] {
    const int from = ::open(day.plainPath.c_str(), O_RDONLY);
    if (from < 0) {
      day.problem = std::string("cannot reopen a day's file: ") + std::strerror(errno);
    } else {
      day.problem = Gzip(from, to);
      ::close(from);
    }
    if (::close(to) != 0 && day.problem.empty()) day.problem = std::string("close failed: ") + std::strerror(errno);
    // The plain file goes only after its compressed copy is complete and closed. After a failure
    // its path stays set, and the destructor removes it.
    if (day.problem.empty()) {
      ::unlink(day.plainPath.c_str());
      day.plainPath.clear();
    }
  };
  try {
    day.worker = std::thread(compress);
  } catch (const std::system_error&) {
    compress();  // no thread to be had: compress here, only slower
  }
}

void DailyFiles::WaitForCompression(size_t running) {
  while (joined < compressing && compressing - joined > running) {
    Day& day = *days[joined++];
    if (day.worker.joinable()) day.worker.join();
  }
}

bool DailyFiles::Finish(int64_t lastDay, OutputBuffer& out) {
  if (days.empty() || firstDay + static_cast<int64_t>(days.size()) <= lastDay) StartDay(lastDay, out);
  CloseCurrent(out);
  WaitForCompression(0);
  if (error.empty()) {
    for (const auto& day : days) {
      if (!day->problem.empty()) {
        error = "cannot compress a day of the log: " + day->problem;
        break;
      }
    }
  }
  // Nothing has been renamed up to here, so a failure in writing or compressing leaves an older
  // set of files as it was.
  if (out.failed || !error.empty()) return false;
  // The newest day is BASE, the one before BASE.1, then BASE.2.gz onwards.
  for (size_t i = 0; i < days.size(); ++i) {
    Day& day = *days[i];
    // Of four days, i = 0 has back = 3 and becomes BASE.3.gz, while i = 3 has back = 0 and becomes
    // BASE.
    const size_t back = days.size() - 1 - i;
    std::string name = base;
    if (back > 0) name += "." + std::to_string(back) + (back >= 2 ? ".gz" : "");
    std::string& from = back >= 2 ? day.gzipPath : day.plainPath;
    if (::rename(from.c_str(), name.c_str()) != 0) {
      error = "cannot rename a day's file to " + name + ": " + std::strerror(errno);
      return false;
    }
    // The file now belongs to the finished log. Clearing its path keeps the destructor from
    // unlinking that name.
    from.clear();
  }
  return true;
}

}  // namespace loggen
