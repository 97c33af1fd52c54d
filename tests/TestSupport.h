// TestSupport: scratch directories, whole-file reads and writes, and runs of
// the real program binary with its output captured.
#pragma once

#include <functional>
#include <string>
#include <vector>

// A new empty directory under $TMPDIR (or /tmp), removed with its contents
// when the object goes.
struct ScratchDir {
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string path;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// The names in a directory, sorted.
std::vector<std::string> Names(const std::string& dir);

// Path of a file in tests/fixtures.
std::string FixturePath(const std::string& name);

struct RunResult {
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
  int status = -1;  // exit status, or 128 + signal number
};

// Runs the program at `path` with `args` in directory `cwd` (the current one
// when empty), feeding `input` on standard input.
RunResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                     const std::string& cwd = "", const std::string& input = "");

// Runs the program at `path` with `args`, its standard output on the
// descriptor `out` (a full device, a file, a pipe without a reader) and its
// standard input on /dev/null and SIGPIPE as a shell leaves it; `out` of the
// result stays empty.
RunResult RunWritingTo(int out, const std::string& path, const std::vector<std::string>& args);

// RunProgram of the maxusers binary.
RunResult RunMaxusers(const std::vector<std::string>& args, const std::string& cwd = "",
                      const std::string& input = "");

// The first line of every run, without its line end.
inline constexpr const char* kBannerText = "Program to calculate recommended 'Max Users' values";

// The report of a run in which no session was completed, or whose log could
// not be opened.
inline constexpr const char* kNoDataReportText =
    "Samples taken over 0 seconds\r\n"
    "\r\n"
    "SESSION STATISTICS\r\n"
    "\r\n"
    "\r\n"
    "MSA (no data)\r\n"
    "\r\n"
    "POP (no data)\r\n"
    "\r\n"
    "SMTP (no data)\r\n"
    "\r\n"
    "MAIL OUT (no data)\r\n"
    "\r\n";

// A log line of session `label` at `second` seconds after 2019-03-05
// 00:00:00 (seconds up to a day), ended by CR LF.
std::string LogLineAt(unsigned second, const std::string& label, const std::string& message);

// The program's console text for lines given without line ends: each gets
// CR LF.
std::string CrLf(const std::vector<std::string>& lines);

// Runs `body` in this process with standard output going to a file in `dir`
// and returns what it printed to the console.
std::string PrintedBy(const ScratchDir& dir, const std::function<void()>& body);
