// Places the program cannot write to, or read from: a CSV directory on a
// full file system, a CSV "directory" that is a regular file, a directory
// name too long for the command text, and a log that is a directory. Each
// run says what went wrong, ends with status 0 and loses no file.
// (The same full disk, simulated in-process, is in CsvExportTest.)
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

const std::string kBanner = kBannerText;

const std::string kOneSessionLog =
    "2024-01-01 10:00:00 S000001  New client from 192.0.2.1\n"
    "2024-01-01 10:00:30 S000001  End of session\n";

// The report of kOneSessionLog: one SMTP session of 30 s over a span of
// 30 s; rate 1/30 in exponent form, service time 30.5, traffic level
// 30.5/30 = 1.0166667 and 3 x sqrt(1.0166667) + 1.0166667 + 2 = 6.04 users.
std::string OneSessionReport() {
  return CrLf({"Samples taken over 30 seconds", "", "SESSION STATISTICS", "", "", "MSA (no data)", "",
               "POP (no data)", "",
               "SMTP 1 samples  Arrival rate 3.3333E-2/sec  Mean service time  30.500 sec",
               "    Mean traffic level   1.017       Recommended max users: 6", "",
               "MAIL OUT (no data)", ""});
}

// The console text of a run of kOneSessionLog whose SMTP file gives `line`.
std::string OneSessionOutput(const std::string& line) {
  return CrLf({kBanner, "Creating CSV files", "Event list M is empty", "Event list P is empty", line,
               "Event list O is empty"}) +
         OneSessionReport();
}

struct Mount {
  std::string at;
  bool mounted = false;
  Mount(const std::string& dir, const char* options) : at(dir) {
    mkdir(at.c_str(), 0700);
    mounted = mount("tmpfs", at.c_str(), "tmpfs", 0, options) == 0;
  }
  ~Mount() {
    if (mounted) umount(at.c_str());
  }
};

// 3000 SMTP sessions of 0 s, one a second from 10:00:00: a CSV file of
// some 200 KB, more than a file system of 64 KB can hold.
std::string ThreeThousandSmtpSessions() {
  std::string log;
  char line[80];
  for (unsigned i = 0; i < 3000; ++i) {
    for (const char* message : {"New client from 192.0.2.1", "End of session"}) {
      snprintf(line, sizeof line, "2024-01-01 10:%02u:%02u S%06u  %s\n", i / 60, i % 60, i + 1,
               message);
      log += line;
    }
  }
  return log;
}

}  // namespace

// 3000 SMTP sessions of 0 s, one a second, make a CSV file of some 200 KB
// that a file system of 64 KB cannot hold. The previous file is the backup,
// whole.
TEST(FailingDisk, FullFileSystemForTheCsvFiles) {
  ScratchDir dir;
  Mount full(dir / "full", "size=64k");
  if (!full.mounted) GTEST_SKIP() << "cannot mount a small tmpfs here: " << strerror(errno);
  WriteFile(dir / "full/LOGS.CSV", "old smtp\r\n");
  const std::string log = ThreeThousandSmtpSessions();
  WriteFile(dir / "many.log", log);
  RunResult run = RunMaxusers({dir / "many.log", dir / "full"});
  EXPECT_EQ(run.status, 1);
  // Span 2999 s; rate 3000/2999 = 1.0003334, shown as 1.000; service time
  // 0 + 0.5; traffic level 0.5 x 1.0003334 = 0.5001667, whose fixed form
  // 0.50017 keeps as many digits as its exponent form; 3 x sqrt(0.5001667)
  // + 0.5001667 + 2 = 4.62 users.
  EXPECT_EQ(run.out,
            CrLf({kBanner, "Creating CSV files", "Event list M is empty", "Event list P is empty",
                  "Cannot write CSV file " + dir.path + "/full/LOGS.CSV", "Event list O is empty",
                  "Samples taken over 2999 seconds", "", "SESSION STATISTICS", "", "",
                  "MSA (no data)", "", "POP (no data)", "",
                  "SMTP 3000 samples  Arrival rate   1.000/sec  Mean service time 0.50000 sec",
                  "    Mean traffic level 0.50017       Recommended max users: 4", "",
                  "MAIL OUT (no data)", ""}));
  EXPECT_EQ(ReadFile(dir / "full/LOGS.BAK"), "old smtp\r\n");
}

TEST(FailingDisk, CsvDirectoryThatIsARegularFile) {
  ScratchDir dir;
  WriteFile(dir / "one.log", kOneSessionLog);
  WriteFile(dir / "stats", "a file, not a directory\n");
  RunResult run = RunMaxusers({dir / "one.log", dir / "stats"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, OneSessionOutput("Cannot create CSV file " + dir.path + "/stats/LOGS.CSV"));
  EXPECT_EQ(ReadFile(dir / "stats"), "a file, not a directory\n");
  EXPECT_EQ(Names(dir.path), (std::vector<std::string>{"one.log", "stats"}));
}

// Command texts around 512 characters, run in a directory whose subtree P
// (504 characters) holds a log and an SMTP file and backup. Cutting a longer
// text at 512 characters would name P in place of its subdirectory, moving
// P's file and deleting its backup, or P/log.txt in place of P/log.txt.1;
// such a text is refused instead, and nothing is read or written. A text of
// exactly 512 characters is taken as it is.
TEST(FailingDisk, CommandTextBeyond512Characters) {
  const std::string p = std::string(250, 'p') + "/" + std::string(253, 'q');
  ASSERT_EQ(p.size(), 504u);
  const std::string refused = CrLf({kBanner, "Command line too long: at most 512 characters"});
  std::vector<std::string> manyArguments = {"log.txt", p};
  manyArguments.resize(10000, "x");
  struct Case {
    const char* label;
    std::vector<std::string> args;
    bool refused;
  };
  const Case cases[] = {
      {"513, the directory's child", {"log.txt", p + "/child"}, true},
      {"513, a trailing slash", {"log.txt", p + "/"}, true},
      {"10,000 arguments", manyArguments, true},
      {"514, a log inside P", {p + "/log.txt.1"}, true},
      {"512, a log inside P", {p + "/log.txt"}, false},
      {"512, P as the directory", {"log.txt", p}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    WriteFile(dir / "log.txt", kOneSessionLog);
    ASSERT_TRUE(std::filesystem::create_directories(dir / (p + "/child")));
    WriteFile(dir / (p + "/log.txt"), kOneSessionLog);
    WriteFile(dir / (p + "/LOGS.CSV"), "good smtp\r\n");
    WriteFile(dir / (p + "/LOGS.BAK"), "older smtp\r\n");
    RunResult run = RunMaxusers(c.args, dir.path);
    EXPECT_EQ(run.status, c.refused ? 1 : 0);
    EXPECT_TRUE(Names(dir / (p + "/child")).empty());
    if (c.refused) {
      EXPECT_EQ(run.out, refused);
      EXPECT_EQ(ReadFile(dir / (p + "/LOGS.CSV")), "good smtp\r\n");
      EXPECT_EQ(ReadFile(dir / (p + "/LOGS.BAK")), "older smtp\r\n");
    } else if (c.args.size() == 1) {
      EXPECT_EQ(run.out, CrLf({kBanner}) + OneSessionReport());
    } else {
      EXPECT_EQ(run.out, CrLf({kBanner, "Creating CSV files", "Event list M is empty",
                               "Event list P is empty", "Event list O is empty"}) +
                             OneSessionReport());
      EXPECT_EQ(ReadFile(dir / (p + "/LOGS.BAK")), "good smtp\r\n");
    }
    EXPECT_EQ(Names(dir / p), (std::vector<std::string>{"LOGS.BAK", "LOGS.CSV", "child",
                                                        "log.txt"}));
    EXPECT_EQ(Names(dir.path), (std::vector<std::string>{"log.txt", std::string(250, 'p')}));
  }
}

TEST(FailingDisk, LogThatIsADirectory) {
  ScratchDir dir;
  mkdir((dir / "logs").c_str(), 0700);
  mkdir((dir / "csv").c_str(), 0700);
  WriteFile(dir / "csv/LOGS.CSV", "old smtp\r\n");
  WriteFile(dir / "csv/LOGS.BAK", "older smtp\r\n");
  RunResult run = RunMaxusers({dir / "logs", dir / "csv"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            CrLf({kBanner, "Cannot open log file " + dir.path + "/logs", "Creating CSV files",
                  "Event list M is empty", "Event list P is empty", "Event list S is empty",
                  "Event list O is empty", "Samples taken over 0 seconds", "", "SESSION STATISTICS",
                  "", "", "MSA (no data)", "", "POP (no data)", "", "SMTP (no data)", "",
                  "MAIL OUT (no data)", ""}));
  EXPECT_EQ(ReadFile(dir / "csv/LOGS.CSV"), "old smtp\r\n");
  EXPECT_EQ(ReadFile(dir / "csv/LOGS.BAK"), "older smtp\r\n");
  EXPECT_EQ(Names(dir / "csv"), (std::vector<std::string>{"LOGS.BAK", "LOGS.CSV"}));
}

// The disk is full twice in a row while the SMTP file is written: the last
// whole file of each kind is still there afterwards, as .CSV or .BAK, and no
// partial file stands under any CSV name for a later run to keep as backup.
TEST(FailingDisk, FullFileSystemTwiceInARow) {
  ScratchDir dir;
  Mount full(dir / "full", "size=64k");
  if (!full.mounted) GTEST_SKIP() << "cannot mount a small tmpfs here: " << strerror(errno);
  WriteFile(dir / "full/LOGM.CSV", "old msa\r\n");
  WriteFile(dir / "full/LOGS.CSV", "old smtp\r\n");
  WriteFile(dir / "full/LOGO.CSV", "old out\r\n");
  // One msa session of 5 s, whose file fits, and 3000 SMTP sessions, whose
  // file of some 200 KB does not.
  std::string log =
      "2024-01-01 10:00:00 M000007  New client from 192.0.2.7\n"
      "2024-01-01 10:00:05 M000007  End of session\n";
  log += ThreeThousandSmtpSessions();
  WriteFile(dir / "many.log", log);
  const std::string msaCsv =
      "Message submission\r\ntime,session #,duration,start/end,in progress\r\n"
      "1704103200,7,5,+1,=E2+D3\r\n"
      "1704103205,7,,-1,=E3+D4\r\n";
  const std::string csvLines =
      CrLf({kBanner, "Creating CSV files", "Event list P is empty",
            "Cannot write CSV file " + dir.path + "/full/LOGS.CSV", "Event list O is empty"});
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    RunResult result = RunMaxusers({dir / "many.log", dir / "full"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out.substr(0, csvLines.size()), csvLines);
    EXPECT_EQ(Names(dir / "full"),
              (std::vector<std::string>{"LOGM.BAK", "LOGM.CSV", "LOGO.CSV", "LOGS.BAK"}));
    EXPECT_EQ(ReadFile(dir / "full/LOGM.CSV"), msaCsv);
    EXPECT_EQ(ReadFile(dir / "full/LOGM.BAK"), run == 1 ? "old msa\r\n" : msaCsv);
    // (A partial file in its place would be some 60 KB: shown by its size.)
    const std::string smtpBackup = ReadFile(dir / "full/LOGS.BAK");
    EXPECT_TRUE(smtpBackup == "old smtp\r\n") << smtpBackup.size() << " bytes";
    EXPECT_EQ(ReadFile(dir / "full/LOGO.CSV"), "old out\r\n");
  }
}
