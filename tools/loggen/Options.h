// Options: what one run of loggen writes, as the command line gives it.
// The parser refuses a wrong command line with a message instead of guessing.
#pragma once

#include <cstdint>
#include <string>

namespace loggen {

struct Options {
  uint64_t seed = 1;
  bool bySize = false;     // stop at `size` bytes, else after `lines` records
  uint64_t size = 0;
  uint64_t lines = 10000;
  int64_t start = 0;       // seconds since 1970 of the first line
  uint64_t rateMilli = 5000;  // lines per second of log time, times 1000
  bool uniqueNumbers = false;
  bool hostile = false;
  bool eofByte = false;
  bool lf = false;
  bool stats = false;
  bool unmatchedEnds = false;
  std::string out;         // empty: standard output
};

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
