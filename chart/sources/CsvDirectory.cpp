#include "CsvDirectory.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "CsvInput.h"
#include "KindThreads.h"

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

// Reads one file through: its starts, its share of the window.
bool ScanKind(KindInput& kind, bool& anyStart, Window& window, DayCollector& days,
              std::string& error) {
  CsvReader reader;
  if (!reader.Open(kind.path, kind.title, error)) return false;
  StartOrderSplit split;
  CsvEvent event;
  for (;;) {
    const CsvRead read = reader.Next(event, error);
    if (read == CsvRead::error) return false;
    if (read == CsvRead::end) break;
    if (!event.start) continue;
    if (event.duration > kind.longestSession) {
      ++kind.excludedLong;
      continue;
    }
    ++kind.starts;
    split.Add(event.time, event.duration);
    days.Add(event.time);
    if (!anyStart || event.time < window.start) window.start = event.time;
    anyStart = true;
    window.end = std::max(window.end, uint64_t{event.time} + event.duration);
  }
  split.Finish();
  kind.keptOrdinals = std::move(split.keptOrdinals);
  kind.kept = std::move(split.kept);
  return true;
}

}  // namespace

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
  if (stat(dir.c_str(), &status) != 0) {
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
    if (stat(kind.path.c_str(), &status) != 0) {
      const int number = errno;
      struct stat link;
      if (number == ENOENT && lstat(kind.path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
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
  // Each kind's file is read on its own, into its share of the window and
  // its days; the shares are put together in the order of the kinds, and the
  // first error in that order is the one told.
  struct Share {
    bool anyStart = false;
    Window window;
    DayCollector days;
    bool read = false;
    std::string error;
  };
  std::array<Share, KindCount> shares;
  ForEachKindAtOnce(
      KindCount, [&](int k) { return out.kinds[k].present; },
      [&](int k) {
        Share& share = shares[k];
        share.read = ScanKind(out.kinds[k], share.anyStart, share.window, share.days, share.error);
      });
  bool anyStart = false;
  Window window;
  DayCollector days;
  for (int k = 0; k < KindCount; ++k) {
    if (!out.kinds[k].present) continue;
    const Share& share = shares[k];
    if (!share.read) {
      error = share.error;
      return false;
    }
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
