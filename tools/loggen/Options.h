// Options: what one run of loggen writes, as the command line gives it.
// The parser refuses a wrong command line with a message instead of guessing.
#pragma once

#include <cstdint>
#include <string>

#include "Session.h"

namespace loggen {

// How the arrival rates follow the log's clock: the same all day, or an
// office's day and week (ArrivalProfile.h).
enum class Profile : uint8_t { Flat, Office };

struct Options {
  uint64_t seed = 1;
  bool bySize = false;     // stop at `size` bytes
  uint64_t size = 0;
  bool byTime = false;     // stop before `until`; else after `lines` records
  int64_t until = 0;       // seconds since 1970, the first second not simulated
  uint64_t lines = 10000;
  int64_t start = 0;       // seconds since 1970 of the first line
  Profile profile = Profile::Flat;
  // The most sessions of a kind the server admits at once; 0 for no limit
  // (always so for deliveries, which the server starts itself).
  uint32_t limit[KindCount] = {};
  bool rotateDaily = false;  // one file per day of the log's clock, under `out`
  uint64_t rateMilli = 5000;  // lines per second of log time, times 1000
  // How much the arrival rates grow in a week of the log's clock from
  // `start`, in percent; they grow exponentially, smoothly over time.
  double growthPercent = 0;
  bool uniqueNumbers = false;
  bool hostile = false;
  bool eofByte = false;
  bool lf = false;
  bool stats = false;
  bool unmatchedEnds = false;
  std::string out;         // empty: standard output

  bool Limited(Kind kind) const { return limit[kind] != 0; }
  // Arrivals are drawn as an exact Poisson process when something is to be
  // measured against it; the plain flat log keeps its faster draws and so
  // its bytes.
  bool ExactArrivals() const {
    return profile == Profile::Office || Limited(Submission) || Limited(Pop) || Limited(Smtp) ||
           growthPercent != 0;
  }
};

// The largest --growth taken, in percent a week.
inline constexpr double MaxGrowthPercent = 100;

// The largest --limit taken; the simulation's pool of open sessions is far
// smaller, so a limit this high never refuses anyone.
inline constexpr uint32_t MaxLimit = 1000000;

// The unmatched-ends log numbers its ends above its sessions, all within six
// digits, so its line count has a bound.
inline constexpr uint64_t MaxUnmatchedEndsLines = 99999899;

// What the command line asks for. With `error` set nothing is to be written;
// `withUsage` says the usage text should follow the message.
struct CommandLine {
  Options options;
  bool help = false;
  std::string error;
  bool withUsage = false;
};

CommandLine ParseCommandLine(int argc, char** argv);

// The text of --help.
extern const char* const UsageText;

}  // namespace loggen
