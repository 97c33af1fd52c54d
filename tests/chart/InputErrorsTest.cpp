// Directories and files that cannot be used: the message names the file and
// line, the status is 1, and nothing is written, neither on standard output
// nor in the output files (an old metrics file stays as it was). A file that
// is not regular is refused without waiting on it; a link to nothing is
// warned about.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ChartTestSupport.h"
#include "Kinds.h"

namespace {

std::string Raw(int kind, const std::string& eventLines) {
  return std::string(Kinds[kind].title) + "\r\n" + std::string(CsvHeaderLine) + "\r\n" + eventLines;
}

// One unusable input. The expected standard error is put together from the scratch directory,
// `where` and `what`, and compared as a whole.
struct ErrorCase {
  const char* name;
  // Fills a fresh, empty directory before the program runs; doing nothing is a case of its own.
  std::function<void(const std::string& dir)> make;
  std::string where;  // appended to the directory: "" or "/LOGS.CSV:4"
  const char* what;
};

const ErrorCase kCases[] = {
    {"a broken number", [](const std::string& d) { WriteCsv(d, kSmtp, {"100,1,10,+1", "1x0,2,5,+1"}); },
     "/LOGS.CSV:4", "the time field \"1x0\" is not a plain decimal number"},
    {"a time that overflows", [](const std::string& d) { WriteCsv(d, kSmtp, {"4294967296,1,5,+1"}); },
     "/LOGS.CSV:3", "the time field \"4294967296\" is larger than 4294967295"},
    {"a session number that overflows",
     [](const std::string& d) { WriteCsv(d, kPop, {"5,99999999999999999999999,5,+1"}); }, "/LOGP.CSV:3",
     "the session # field \"99999999999999999999999\" is larger than 4294967295"},
    {"a session that ends past 32 bits",
     [](const std::string& d) { WriteCsv(d, kSmtp, {"4294967290,1,6,+1"}); }, "/LOGS.CSV:3",
     "the session ends after 4294967295 (time plus duration)"},
    {"a leading zero", [](const std::string& d) { WriteCsv(d, kMsa, {"05,1,3,+1"}); }, "/LOGM.CSV:3",
     "the time field \"05\" is not a plain decimal number"},
    {"a start without a duration", [](const std::string& d) { WriteCsv(d, kSmtp, {"5,1,,+1"}); },
     "/LOGS.CSV:3", "a start line (+1) without a duration"},
    {"an end with a duration", [](const std::string& d) { WriteCsv(d, kSmtp, {"5,1,3,-1"}); },
     "/LOGS.CSV:3", "an end line (-1) with a duration"},
    {"neither +1 nor -1", [](const std::string& d) { WriteCsv(d, kSmtp, {"5,1,3,+2"}); },
     "/LOGS.CSV:3", "the start/end field \"+2\" is neither +1 nor -1"},
    {"too few fields", [](const std::string& d) { WriteFile(d + "/LOGS.CSV", Raw(kSmtp, "5,1,3,+1\r\n")); },
     "/LOGS.CSV:3", "not an event line: expected time,session #,duration,+1 or -1,in progress"},
    {"an empty line", [](const std::string& d) {
       WriteFile(d + "/LOGS.CSV", Raw(kSmtp, "5,1,3,+1,x\r\n\r\n8,1,,-1,x\r\n"));
     }, "/LOGS.CSV:4", "not an event line: expected time,session #,duration,+1 or -1,in progress"},
    {"another kind's title", [](const std::string& d) { WriteFile(d + "/LOGS.CSV", Raw(kPop, "")); },
     "/LOGS.CSV:1", "the first line is not the title \"SMTP\""},
    {"an empty file", [](const std::string& d) { WriteFile(d + "/LOGO.CSV", ""); }, "/LOGO.CSV:1",
     "the first line is not the title \"MAIL OUT\""},
    {"no header", [](const std::string& d) { WriteFile(d + "/LOGO.CSV", "MAIL OUT\r\n"); },
     "/LOGO.CSV:2",
     "the second line is not the header \"time,session #,duration,start/end,in progress\""},
    {"a good file and a bad one", [](const std::string& d) {
       WriteCsv(d, kMsa, {"100,1,10,+1", "110,1,,-1"});
       WriteCsv(d, kSmtpout, {"100,1,10,+1", "110,1,-1"});
     }, "/LOGO.CSV:4", "not an event line: expected time,session #,duration,+1 or -1,in progress"},
    // The kinds are read side by side: the first kind's error is the one
    // told, whichever is met first.
    {"two bad files", [](const std::string& d) {
       std::vector<std::string> many;
       for (int i = 0; i < 20000; ++i) many.push_back(std::to_string(100 + i) + ",1,10,+1");
       many.push_back("x,1,10,+1");
       WriteCsv(d, kPop, many);
       WriteCsv(d, kSmtpout, {"100,1,10,+1", "110,1,-1"});
     }, "/LOGP.CSV:20003", "the time field \"x\" is not a plain decimal number"},
    {"a file that is a directory", [](const std::string& d) {
       WriteCsv(d, kSmtp, {"100,1,10,+1", "110,1,,-1"});
       mkdir((d + "/LOGP.CSV").c_str(), 0755);
     }, "/LOGP.CSV", "Is a directory"},
};

// Expects that the caller has put "old\n" into chart.prom in `out` before the run and nothing else
// there; otherwise the content check or the count below fails.
void ExpectNothingWritten(const RunResult& run, const ScratchDir& out) {
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(FileExists(out / "page.html"));
  EXPECT_EQ(ReadFile(out / "chart.prom"), "old\n");
  // Counting the entries catches leftovers under any name, which checks of known names would miss.
  // The one allowed is chart.prom.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(out.path)) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u) << "a temporary file was left behind";
}

TEST(InputErrors, MessageStatusAndNothingWritten) {
  for (const ErrorCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // The outputs get a directory of their own, so that they neither turn up among the logs nor
    // upset the count of files.
    ScratchDir dir, out;
    c.make(dir.path);
    WriteFile(out / "chart.prom", "old\n");
    // Both outputs are asked for, so a page or metrics file written before the error was found
    // would show.
    const RunResult run =
        RunChart({"--html", out / "page.html", "--metrics", out / "chart.prom", dir.path});
    // Equality, not a search: a second message, such as the other file's in the case of two bad
    // files, fails the test.
    EXPECT_EQ(run.err, "maxusers-chart: " + dir.path + c.where + ": " + c.what + "\n");
    ExpectNothingWritten(run, out);
  }
}

// A folder without CSV files is most often a folder of logs: the message
// gives the command that reads them, the folder as the user typed it
// (without a trailing slash) and quoted where a shell needs it.
TEST(InputErrors, AFolderWithoutCsvFilesNamesTheCommandForItsLogs) {
  struct Case {
    const char* folder;    // made in the scratch directory, which is the run's
    const char* operand;   // as typed
    const char* command;   // the command the message gives
  };
  const Case cases[] = {
      {"mon", "mon", "maxusers-chart mon/Tovrin.log*"},
      {"mon", "mon//", "maxusers-chart mon/Tovrin.log*"},
      {"mail logs", "mail logs/", "maxusers-chart 'mail logs'/Tovrin.log*"},
      {"it's", "it's", "maxusers-chart 'it'\\''s'/Tovrin.log*"},
      {"-old", "-old", "maxusers-chart ./-old/Tovrin.log*"},
      {"a*b", "./a*b", "maxusers-chart './a*b'/Tovrin.log*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operand);
    ScratchDir dir, out;
    ASSERT_EQ(mkdir((dir / c.folder).c_str(), 0755), 0);
    WriteFile(out / "chart.prom", "old\n");
    const RunResult run = RunProgram("/bin/sh", {"-c", std::string("cd \"$1\" && exec \"$2\" --metrics \"$3\" -- \"$4\""),
                                                 "sh", dir.path, MAXUSERS_CHART_BINARY, out / "chart.prom", c.operand});
    EXPECT_EQ(run.err, std::string("maxusers-chart: ") + c.operand +
                           ": none of LOGM.CSV, LOGP.CSV, LOGS.CSV and LOGO.CSV is there; to read logs, "
                           "name them: " + c.command + "\n");
    ExpectNothingWritten(run, out);
  }
}

// A missing operand is named; a file that is no directory is a log, here
// one without sessions.
TEST(InputErrors, DirectoryMissingOrAFile) {
  ScratchDir dir, out;
  WriteFile(out / "chart.prom", "old\n");
  const std::string missing = dir / "nothing";
  const RunResult run = RunChart({"--metrics", out / "chart.prom", missing});
  EXPECT_EQ(run.err, "maxusers-chart: " + missing + ": No such file or directory\n");
  ExpectNothingWritten(run, out);

  // The content has neither title nor header. Named as the operand itself it still passes with
  // status 0, whereas LOGS.CSV inside a directory must begin with its title.
  WriteFile(dir / "file", "x");
  const RunResult file = RunChart({dir / "file"});
  EXPECT_EQ(file.status, 0) << file.err;
  EXPECT_NE(file.out.find("No sessions in the logs."), std::string::npos) << file.out;
}

// A FIFO would hold the open, and a device such as /dev/zero would be read
// for ever: both are refused by their type, at once.
TEST(InputErrors, AFileThatIsNotRegularIsRefusedWithoutWaiting) {
  struct Case {
    const char* name;
    // Gets the full path of the log to create, not the directory as in ErrorCase.
    std::function<void(const std::string& file)> make;
    const char* what;
  };
  // An ASSERT in these lambdas only leaves the lambda; the test goes on and then fails on the
  // message. The second case expects the type of the link's target, not of the link.
  const Case cases[] = {
      {"a FIFO", [](const std::string& f) { ASSERT_EQ(mkfifo(f.c_str(), 0644), 0); }, "a FIFO"},
      {"a link to a device", [](const std::string& f) { ASSERT_EQ(symlink("/dev/zero", f.c_str()), 0); },
       "a character device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir, out;
    // A good log beside the odd file, so the refusal can't come from a directory without logs.
    WriteCsv(dir.path, kMsa, {"100,1,10,+1", "110,1,,-1"});
    c.make(dir / "LOGS.CSV");
    WriteFile(out / "chart.prom", "old\n");
    const auto started = std::chrono::steady_clock::now();
    // If the program did hang, timeout ends it after 5 seconds and the test fails instead of
    // blocking the suite. Otherwise timeout passes on the program's own status, which the check
    // for 1 relies on.
    const RunResult run = RunProgram("/usr/bin/timeout", {"5", MAXUSERS_CHART_BINARY, "--metrics",
                                                          out / "chart.prom", dir.path});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(run.err, "maxusers-chart: " + (dir / "LOGS.CSV") + ": " + c.what + ", not a regular file\n");
    ExpectNothingWritten(run, out);
  }
}

TEST(InputErrors, ALinkToNothingIsWarnedAbout) {
  ScratchDir dir;
  WriteCsv(dir.path, kSmtp, {"100,1,10,+1", "110,1,,-1"});
  ASSERT_EQ(symlink("gone/LOGP.CSV", (dir / "LOGP.CSV").c_str()), 0);
  const RunResult run = RunChart({"--json", dir.path});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "maxusers-chart: warning: " + (dir / "LOGP.CSV") +
                         " is a symbolic link to nothing; read as a kind without sessions\n");
  EXPECT_NE(run.out.find("\"sessions\": 1"), std::string::npos) << run.out;

  // The warning comes with the error when nothing else is there.
  ScratchDir lone;
  ASSERT_EQ(symlink("gone", (lone / "LOGS.CSV").c_str()), 0);
  const RunResult none = RunChart({lone.path});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "maxusers-chart: warning: " + (lone / "LOGS.CSV") +
                          " is a symbolic link to nothing; read as a kind without sessions\n"
                          "maxusers-chart: " + lone.path +
                          ": none of LOGM.CSV, LOGP.CSV, LOGS.CSV and LOGO.CSV is there; to read logs, "
                          "name them: maxusers-chart " + lone.path + "/Tovrin.log*\n");
}

}  // namespace
