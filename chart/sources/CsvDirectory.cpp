#include "CsvDirectory.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

#include "CsvInput.h"
#include "ParallelScan.h"
#include "SystemCalls.h"

namespace {

constexpr int64_t kStaleNanoseconds = 300'000'000'000;  // 5 minutes

int64_t Nanoseconds(const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

std::string Age(int64_t nanoseconds) {
  const int64_t minutes = nanoseconds / 60'000'000'000;
  if (minutes < 120) return std::to_string(minutes) + " minutes";
  const int64_t hours = minutes / 60;
  if (hours < 48) return std::to_string(hours) + " hours";
  return std::to_string(hours / 24) + " days";
}

// `text` as one word for a POSIX shell: as it is when it holds only
// characters no shell treats specially, else in single quotes.
std::string ForTheShell(const std::string& text) {
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || (c != '\0' && std::strchr("/._-+,:@%=", c) != nullptr);
  });
  if (plain) return text;
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The command that reads the logs of `dir` instead, for a user who named a
// folder of logs: the glob stays outside the quotes so that the shell
// expands it, and a name that begins with a dash is not taken for an option.
std::string LogsCommand(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.front() == '-') dir = "./" + dir;
  return "maxusers-chart " + ForTheShell(dir) + (dir == "/" ? "" : "/") + "Tovrin.log*";
}

// What a kind's segments give, added up: by one thread for a segment, then
// into the kind's share of the directory.
struct KindShare {
  uint64_t starts = 0;
  uint64_t excludedLong = 0;
  bool anyStart = false;
  Window window;
  DayCollector days;
  SecondCounts seconds;

  // Adds `other`, which is given up: its pages of counts that this share
  // lacks are taken over, not copied.
  void AddAll(KindShare&& other) {
    starts += other.starts;
    excludedLong += other.excludedLong;
    if (other.anyStart && (!anyStart || other.window.start < window.start)) window.start = other.window.start;
    anyStart = anyStart || other.anyStart;
    window.end = std::max(window.end, other.window.end);
    days.AddAll(other.days);
    seconds.AddAll(std::move(other.seconds));
  }
};

// Takes a segment's starts into a share. Starts come mostly in time order,
// so the day of the last one and the earliest start of that day are kept
// here and given to the day collector only when the day changes.
class ShareSink final : public CsvStartSink {
 public:
  ShareSink(KindShare& share, uint64_t longestSession) : share_(share), longestSession_(longestSession) {}

  void Take(std::span<const CsvStart> starts) override {
    for (const CsvStart& start : starts) {
      if (start.duration > longestSession_) {
        ++share_.excludedLong;
        continue;
      }
      ++share_.starts;
      share_.seconds.AddSession(start.time, start.duration);
      const uint64_t end = uint64_t{start.time} + start.duration;
      if (!share_.anyStart || start.time < share_.window.start) share_.window.start = start.time;
      share_.anyStart = true;
      share_.window.end = std::max(share_.window.end, end);
      const uint64_t day = start.time - start.time % kSecondsPerDay;
      if (day != day_) {
        Flush();
        day_ = day;
        earliest_ = start.time;
      }
      earliest_ = std::min<uint64_t>(earliest_, start.time);
    }
  }

  // Gives the day collector the day still held here.
  void Flush() {
    if (day_ != kNoDay) share_.days.Add(earliest_);
    day_ = kNoDay;
  }

 private:
  static constexpr uint64_t kNoDay = UINT64_MAX;
  KindShare& share_;
  uint64_t longestSession_;
  uint64_t day_ = kNoDay;
  uint64_t earliest_ = 0;
};

constexpr uint64_t kSegmentBytes = uint64_t{1} << 20;
uint64_t segmentBytesForTesting = 0;
std::function<void()> segmentHookForTesting;

struct Segment {
  int kind;
  uint64_t from, to;
};

// Reads every segment of the open files, the calling thread and up to one
// thread per usable CPU taking the next one in turn. A segment that lies
// after one that went wrong (in the order of the kinds, then of the file) is
// not needed and passed over: only the first fault is told.
void ReadSegments(const std::array<CsvFile, KindCount>& files, const std::array<KindInput, KindCount>& kinds,
                  const std::vector<Segment>& segments, std::vector<CsvSegmentRead>& reads,
                  std::array<KindShare, KindCount>& shares) {
  std::atomic<size_t> next{0};
  std::atomic<size_t> firstWrong{SIZE_MAX};
  std::array<std::mutex, KindCount> locks;
  auto work = [&] {
    std::vector<char> buffer;
    for (;;) {
      const size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= segments.size()) return;
      if (i > firstWrong.load(std::memory_order_relaxed)) continue;
      const Segment& segment = segments[i];
      if (segmentHookForTesting) segmentHookForTesting();
      KindShare share;
      ShareSink sink(share, kinds[segment.kind].longestSession);
      reads[i] = files[segment.kind].ReadSegment(segment.from, segment.to, buffer, sink);
      sink.Flush();
      const CsvSegmentRead& read = reads[i];
      if (read.faulty || read.readErrno != 0 || read.cut) {
        size_t wrong = firstWrong.load(std::memory_order_relaxed);
        while (i < wrong && !firstWrong.compare_exchange_weak(wrong, i, std::memory_order_relaxed)) {
        }
      }
      const std::lock_guard<std::mutex> hold(locks[segment.kind]);
      shares[segment.kind].AddAll(std::move(share));
    }
  };
  const size_t threads = std::min<size_t>(UsableCpus(), segments.size());
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: fewer take the segments
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace

void SetCsvSegmentBytesForTesting(uint64_t bytes) { segmentBytesForTesting = bytes; }

void SetCsvSegmentHookForTesting(std::function<void()> hook) { segmentHookForTesting = std::move(hook); }

std::string PathInDirectory(const std::string& dir, std::string_view file) {
  if (!dir.empty() && dir.back() == '/') return dir + std::string(file);
  return dir + "/" + std::string(file);
}

std::vector<std::string> CsvDirectoryFileNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const KindNames& kind : Kinds) {
    names.push_back(PathInDirectory(dir, kind.file));
    names.push_back(PathInDirectory(dir, kind.backup));
  }
  return names;
}

bool ReadCsvDirectory(const std::string& dir, CsvDirectory& out, std::string& error,
                      const std::array<uint64_t, KindCount>& longestSession) {
  struct stat status;
  if (System.stat(dir.c_str(), &status) != 0) {
    error = dir + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(status.st_mode)) {
    error = dir + ": " + std::strerror(ENOTDIR);
    return false;
  }
  std::array<int64_t, KindCount> modified{};
  bool anyFile = false;
  for (int k = 0; k < KindCount; ++k) {
    KindInput& kind = out.kinds[k];
    kind.path = PathInDirectory(dir, Kinds[k].file);
    kind.title = Kinds[k].title;
    kind.longestSession = longestSession[k];
    if (System.stat(kind.path.c_str(), &status) != 0) {
      const int number = errno;
      struct stat link;
      if (number == ENOENT && System.lstat(kind.path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        out.warnings.push_back("warning: " + kind.path +
                               " is a symbolic link to nothing; read as a kind without sessions");
      }
      if (number == ENOENT) continue;
      error = kind.path + ": " + std::strerror(number);
      return false;
    }
    // By its type first, so that a FIFO or a device is never opened.
    if (const std::string why = NotARegularFile(status.st_mode); !why.empty()) {
      error = kind.path + ": " + why;
      return false;
    }
    kind.present = true;
    anyFile = true;
    modified[k] = Nanoseconds(status.st_mtim);
  }
  if (!anyFile) {
    error = dir + ": none of LOGM.CSV, LOGP.CSV, LOGS.CSV and LOGO.CSV is there; to read logs, name them: " +
            LogsCommand(dir);
    return false;
  }
  // Each file is opened, and its event lines cut into segments, in the
  // order of the kinds; a file that cannot be opened stops the reading
  // there, and its error is told unless an earlier kind has one.
  std::array<CsvFile, KindCount> files;
  std::array<std::string, KindCount> errors;
  std::vector<Segment> segments;
  std::array<size_t, KindCount + 1> firstSegment{};
  bool stopped = false;
  const uint64_t segmentBytes = segmentBytesForTesting != 0 ? segmentBytesForTesting : kSegmentBytes;
  for (int k = 0; k < KindCount; ++k) {
    firstSegment[k] = segments.size();
    KindInput& kind = out.kinds[k];
    if (!kind.present || stopped) continue;
    if (!files[k].Open(kind.path, kind.title, errors[k])) {
      stopped = true;
      continue;
    }
    for (uint64_t at = files[k].EventsStart(); at < files[k].Size(); at += segmentBytes) {
      segments.push_back({k, at, std::min(files[k].Size(), at + segmentBytes)});
    }
  }
  firstSegment[KindCount] = segments.size();
  std::vector<CsvSegmentRead> reads(segments.size());
  std::array<KindShare, KindCount> shares;
  ReadSegments(files, out.kinds, segments, reads, shares);

  // The first error in the order of the kinds is the one told; within a
  // file, one that changed while it was read is told before a fault, which
  // the change may have made.
  for (int k = 0; k < KindCount; ++k) {
    if (!out.kinds[k].present) continue;
    if (!errors[k].empty()) {
      error = errors[k];
      return false;
    }
    const CsvFile& file = files[k];
    bool cut = false;
    for (size_t i = firstSegment[k]; i < firstSegment[k + 1]; ++i) cut = cut || reads[i].cut;
    if (cut) {
      error = ChangedWhileRead(file.path());
      return false;
    }
    if (!file.Unchanged(error)) return false;
    uint64_t line = 2;  // the title and the header
    for (size_t i = firstSegment[k]; i < firstSegment[k + 1]; ++i) {
      const CsvSegmentRead& read = reads[i];
      line += read.lines;
      if (read.readErrno != 0) {
        error = file.path() + ": " + std::strerror(read.readErrno);
        return false;
      }
      if (read.faulty) {
        error = file.Where(line) + read.why;
        return false;
      }
    }
  }
  bool anyStart = false;
  Window window;
  DayCollector days;
  for (int k = 0; k < KindCount; ++k) {
    KindInput& kind = out.kinds[k];
    KindShare& share = shares[k];
    kind.starts = share.starts;
    kind.excludedLong = share.excludedLong;
    kind.seconds = std::move(share.seconds);
    if (share.anyStart && (!anyStart || share.window.start < window.start)) window.start = share.window.start;
    anyStart = anyStart || share.anyStart;
    window.end = std::max(window.end, share.window.end);
    days.AddAll(share.days);
  }
  out.haveWindow = anyStart;
  if (anyStart) {
    out.window = window;
    out.days = days.Listed(window);
  }

  int newest = -1;
  for (int k = 0; k < KindCount; ++k) {
    if (out.kinds[k].present && (newest < 0 || modified[k] > modified[newest])) newest = k;
  }
  for (int k = 0; k < KindCount; ++k) {
    if (!out.kinds[k].present) continue;
    const int64_t older = modified[newest] - modified[k];
    if (older > kStaleNanoseconds) {
      out.warnings.push_back("warning: " + out.kinds[k].path + " is " + Age(older) +
                             " older than " + out.kinds[newest].path +
                             "; it may come from an earlier run (used all the same)");
    }
  }
  return true;
}
