/*
 * Checks how command line arguments become run settings. A table of argument lists goes through
 * Parse, which plants stale CSV settings, calls GetParams, copies the request and the global
 * settings into one value and resets the globals, so that the cases do not depend on each other. A
 * second test calls CommandText directly to pin down how the arguments are joined before they are
 * interpreted.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RunSettings.h"

namespace {

struct Settings {
  RunRequest request;
  std::string logFile;
  bool makeCsv;
  std::string csvDir;
  // Defaulted, so that a field added later takes part in the comparison without further work.
  bool operator==(const Settings&) const = default;
};

// Stands in the same namespace as Settings, where argument-dependent lookup finds it; without it a
// failed EXPECT_EQ would show raw bytes instead of the fields.
std::ostream& operator<<(std::ostream& out, const Settings& s) {
  return out << "{request " << static_cast<int>(s.request) << ", LogFile \"" << s.logFile
             << "\", MakeCSV " << s.makeCsv << ", CSVdir \"" << s.csvDir << "\"}";
}

Settings Parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"maxusers"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  // Settings of an earlier run must not leak into this one.
  CSVdir = "stale/";
  MakeCSV = true;
  // The count includes the program name but not the closing null pointer, as for main.
  const RunRequest request = GetParams(static_cast<int>(args.size() + 1), argv.data());
  // The globals are copied before the reset below wipes them.
  const Settings settings{request, LogFile, MakeCSV, CSVdir};
  ResetRunSettings();
  return settings;
}

constexpr RunRequest kAnalyse = RunRequest::analyse;
constexpr RunRequest kTooLong = RunRequest::commandTooLong;

}  // namespace

TEST(GetParams, CommandLines) {
  // Lengths chosen around the limit of 512 bytes, where the blank between two arguments counts
  // too: 505 + 1 + 6 for "abcdef" is exactly 512 and passes, while 505 + 1 + 10 is 516 and is
  // refused. Likewise 510 + 1 + 1 passes with a trailing blank and 511 + 1 + 1 does not.
  const std::string n505(505, 'n'), n510(510, 'n'), n511(511, 'n'), n512(512, 'n'),
      n600(600, 'n');
  // 256 two-byte characters: 512 bytes.
  std::string e256;
  for (int i = 0; i < 256; ++i) e256 += "\xc3\xa9";
  struct Case {
    std::vector<std::string> args;
    Settings settings;
  };
  // The joined text is split at its first blank, not at argument borders: the single argument "my
  // log.txt" gives the log "my" and the directory "log.txt/", while "my" and "stats" after a log
  // name become one directory. The directory ends in a slash in each case: one trailing backslash
  // is replaced, an existing slash is kept, and otherwise one is added.
  const std::vector<Case> cases = {
      {{}, {kAnalyse, "Tovrin.log", false, ""}},
      {{"day1.log"}, {kAnalyse, "day1.log", false, ""}},
      {{"day1.log", "D:\\stats"}, {kAnalyse, "day1.log", true, "D:\\stats/"}},
      {{"day1.log", "D:\\stats\\"}, {kAnalyse, "day1.log", true, "D:\\stats/"}},
      {{"day1.log", "D:/stats/"}, {kAnalyse, "day1.log", true, "D:/stats/"}},
      {{"day1.log", "D:\\stats\\\\"}, {kAnalyse, "day1.log", true, "D:\\stats\\/"}},
      {{"day1.log", "/srv/stats//"}, {kAnalyse, "day1.log", true, "/srv/stats//"}},
      {{"day1.log", "stats"}, {kAnalyse, "day1.log", true, "stats/"}},
      {{"day1.log", "/"}, {kAnalyse, "day1.log", true, "/"}},
      {{"day1.log", "\\"}, {kAnalyse, "day1.log", true, "/"}},
      {{"day1.log", "C:"}, {kAnalyse, "day1.log", true, "C:/"}},
      {{"day1.log", "my", "stats"}, {kAnalyse, "day1.log", true, "my stats/"}},
      {{"my log.txt"}, {kAnalyse, "my", true, "log.txt/"}},
      {{"day1.log", "  out  "}, {kAnalyse, "day1.log", true, "out  /"}},
      // Empty arguments do not count, wherever they stand.
      {{"day1.log", ""}, {kAnalyse, "day1.log", false, ""}},
      {{"day1.log", "out", ""}, {kAnalyse, "day1.log", true, "out/"}},
      {{"", "day1.log", "", "out"}, {kAnalyse, "day1.log", true, "out/"}},
      {{""}, {kAnalyse, "Tovrin.log", false, ""}},
      {{"day1.log", "   "}, {kAnalyse, "day1.log", false, ""}},
      {{"  day1.log"}, {kAnalyse, "day1.log", false, ""}},
      {{" \t "}, {kAnalyse, "Tovrin.log", false, ""}},
      // A tab separates nothing; only leading ones are skipped.
      {{"day1.log\tout"}, {kAnalyse, "day1.log\tout", false, ""}},
      {{"\tday1.log"}, {kAnalyse, "day1.log", false, ""}},
      {{"day1.log", "\tout"}, {kAnalyse, "day1.log", true, "\tout/"}},
      {{"-"}, {kAnalyse, "-", false, ""}},
      {{"-", "out"}, {kAnalyse, "-", true, "out/"}},
      // The requests only as the whole command text.
      {{"--help"}, {RunRequest::showHelp, "", false, ""}},
      {{"--version"}, {RunRequest::showVersion, "", false, ""}},
      {{"--help", ""}, {RunRequest::showHelp, "", false, ""}},
      {{"--help", "out"}, {kAnalyse, "--help", true, "out/"}},
      {{"day1.log", "--version"}, {kAnalyse, "day1.log", true, "--version/"}},
      {{"./--help"}, {kAnalyse, "./--help", false, ""}},
      {{"--HELP"}, {kAnalyse, "--HELP", false, ""}},
      {{"-h"}, {kAnalyse, "-h", false, ""}},
      // A command text of more than 512 bytes is refused, not cut. The bytes
      // are counted after empty arguments are dropped and leading blanks and
      // tabs skipped; trailing blanks count.
      {{n600}, {kTooLong, "", false, ""}},
      {{n512, "out"}, {kTooLong, "", false, ""}},
      {{n511, "out"}, {kTooLong, "", false, ""}},
      {{n505, "abcdefghij"}, {kTooLong, "", false, ""}},
      {{n505, "abcdef"}, {kAnalyse, n505, true, "abcdef/"}},
      {{n505, "abcdef", ""}, {kAnalyse, n505, true, "abcdef/"}},
      {{"   " + n512}, {kAnalyse, n512, false, ""}},
      {{"\t", " ", n512}, {kAnalyse, n512, false, ""}},
      {{n510, " "}, {kAnalyse, n510, false, ""}},
      {{n511, " "}, {kTooLong, "", false, ""}},
      {{e256}, {kAnalyse, e256, false, ""}},
      {{e256 + "x"}, {kTooLong, "", false, ""}},
      {std::vector<std::string>(10000, "a"), {kTooLong, "", false, ""}},
      {{"--help", n600}, {kTooLong, "", false, ""}},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Cut to 20 characters an argument, so that the long cases stay readable in a failure message.
    for (const std::string& a : c.args) shown += "[" + a.substr(0, 20) + "]";
    Settings got = Parse(c.args);
    Settings expected = c.settings;
    // A request leaves the log name alone: only the CSV settings are known.
    if (expected.request != kAnalyse) expected.logFile = got.logFile;
    EXPECT_EQ(got, expected) << shown;
  }
}

TEST(CommandText, JoinsAndSkipsWithoutCutting) {
  // The leading tab and blank go and the empty argument adds no separator, but the tab inside
  // "b\tc" stays. The argument " " keeps its own blank between two separators, which makes the
  // three blanks before "d".
  const char* argv[] = {"ignored program name", "\t a", "", "b\tc", " ", "d", nullptr};
  EXPECT_EQ(CommandText(6, argv), "a b\tc   d");
  // Longer than the 512 bytes GetParams accepts: the joining itself applies no limit, so the
  // caller can see that a text is too long.
  std::string longer(700, 'x');
  const char* one[] = {"p", longer.c_str(), nullptr};
  EXPECT_EQ(CommandText(2, one), longer);
  // A count of 1 covers the program name alone, so the argument behind it must not be read.
  EXPECT_EQ(CommandText(1, one), "");
}
