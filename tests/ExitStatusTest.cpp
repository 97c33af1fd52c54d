// The exit status as a script sees it: each command line is run by the shell
// as a user types it. A run that printed a failure line ends with 1, every
// other run with 0, a kind without sessions included.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"

namespace {

const std::string kSession =
    "2024-01-01 10:00:00 S000001  New client from 192.0.2.7\r\n"
    "2024-01-01 10:00:30 S000001  End of session\r\n";

// `text` as one gzip member.
std::string Gzip(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(ExitStatus, OnePerFailureAsTheShellRunsIt) {
  ScratchDir dir;
  WriteFile(dir / "day.log", kSession);
  WriteFile(dir / "quiet.log", "2024-01-01 10:00:00 Setup    Server started\r\n");
  const std::string gz = Gzip(kSession + kSession);
  WriteFile(dir / "day.log.gz", gz);
  WriteFile(dir / "cut.log.gz", gz.substr(0, gz.size() - 4));
  std::filesystem::create_directories(dir / "stats");
  const std::string longName(520, 'a');
  const struct Case {
    const char* what;
    std::string arguments;  // as typed after the program's name
    int status;
    const char* printed;    // a line the run must print
  } cases[] = {
      {"a log read whole", "day.log", 0, "SMTP 1 samples"},
      {"with CSV files", "day.log stats", 0, "Creating CSV files"},
      {"no session at all", "quiet.log stats", 0, "Event list S is empty"},
      {"a compressed log", "day.log.gz", 0, "SMTP 2 samples"},
      {"standard input", "- < day.log", 0, "SMTP 1 samples"},
      {"--help", "--help", 0, "Usage: maxusers"},
      {"--version", "--version", 0, "maxusers "},
      {"a log that cannot be opened", "absent.log", 1, "Cannot open log file absent.log"},
      {"the default log, missing", "", 1, "Cannot open log file Tovrin.log"},
      {"standard input closed", "- <&-", 1, "Cannot open log file -"},
      {"a CSV directory that does not exist", "day.log nowhere", 1, "Cannot create CSV file"},
      {"a second log name, taken for the CSV directory", "day.log day.log", 1,
       "Cannot create CSV file day.log/LOGS.CSV"},
      {"a command line too long", "day.log " + longName, 1, "Command line too long"},
      {"a cut compressed log", "cut.log.gz", 1, "Compressed log damaged"},
      {"a cut compressed log on standard input", "- < cut.log.gz", 1, "Compressed log damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string command =
        "cd '" + dir.path + "' && exec '" + MAXUSERS_BINARY + "' " + c.arguments;
    const RunResult run = RunProgram("/bin/sh", {"-c", command});
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_NE(run.out.find(c.printed), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
