// The CSV files: their bytes, the backups, and what happens to the previous
// files when a file cannot be created or written.
#include "CsvExport.h"

#include <fcntl.h>
#include <sched.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Console.h"
#include "EventLists.h"
#include "FileOps.h"
#include "ReferenceModel.h"
#include "RunSettings.h"
#include "Scan.h"
#include "TestSupport.h"

namespace {

const std::string kBanner = std::string(kBannerText) + "\r\n";
const std::string kHeader = "time,session #,duration,start/end,in progress\r\n";

const std::string kNoDataReport = kNoDataReportText;

// csv-single.log: smtp session 42 from 09:00:00 (1551776400) for 30 s, and
// an msa session whose label has no digits (number 0) that starts and ends
// at 09:10:00 (1551777000). Span 600 s: msa 1/600 = 1.6667E-3, 1/mu 0.5;
// smtp 1/mu 30.5, mean 30.5/600 = 5.0833E-2.
const std::string kSingleMsaCsv = "Message submission\r\n" + kHeader +
                                  "1551777000,0,0,+1,=E2+D3\r\n"
                                  "1551777000,0,,-1,=E3+D4\r\n";
const std::string kSingleSmtpCsv = "SMTP\r\n" + kHeader +
                                   "1551776400,42,30,+1,=E2+D3\r\n"
                                   "1551776430,42,,-1,=E3+D4\r\n";
const std::string kSingleReport =
    "Samples taken over 600 seconds\r\n"
    "\r\n"
    "SESSION STATISTICS\r\n"
    "\r\n"
    "\r\n"
    "MSA 1 samples  Arrival rate 1.6667E-3/sec  Mean service time 0.50000 sec\r\n"
    "    Mean traffic level 8.3333E-4       Recommended max users: 2\r\n"
    "\r\n"
    "POP (no data)\r\n"
    "\r\n"
    "SMTP 1 samples  Arrival rate 1.6667E-3/sec  Mean service time  30.500 sec\r\n"
    "    Mean traffic level 5.0833E-2       Recommended max users: 2\r\n"
    "\r\n"
    "MAIL OUT (no data)\r\n"
    "\r\n";

// Every entry of a directory with its bytes ("<dir>" for a directory).
std::map<std::string, std::string> Contents(const std::string& dir) {
  std::map<std::string, std::string> all;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    all[name] = entry.is_directory() ? "<dir>" : ReadFile(entry.path().string());
  }
  return all;
}

std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2) {
    lines.push_back(text.substr(from, end - from));
  }
  EXPECT_EQ(from, text.size()) << "text after the last CR LF";
  return lines;
}

// A log of `sessions` msa sessions one after the other, each lasting 1 s:
// session i (numbered i + 1) starts at 09:00:00 + 2i.
std::string SequentialMsaLog(unsigned sessions) {
  std::string log;
  char line[80];
  for (unsigned i = 0; i < sessions; ++i) {
    for (unsigned half = 0; half < 2; ++half) {
      unsigned t = 2 * i + half;
      std::snprintf(line, sizeof line, "2019-03-05 %02u:%02u:%02u M%06u  %s\n", 9 + t / 3600,
                    t / 60 % 60, t % 60, i + 1, half == 0 ? "New client" : "End of session");
      log += line;
    }
  }
  return log;
}

}  // namespace

TEST(CsvFiles, OneSessionGivesFourLines) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "out");
  RunResult run = RunMaxusers({FixturePath("csv-single.log"), dir / "out/"}, dir.path);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kBanner +
                         "Creating CSV files\r\n"
                         "Event list P is empty\r\n"
                         "Event list O is empty\r\n" +
                         kSingleReport);
  const std::map<std::string, std::string> expected = {{"LOGM.CSV", kSingleMsaCsv},
                                                       {"LOGS.CSV", kSingleSmtpCsv}};
  EXPECT_EQ(Contents(dir / "out"), expected);
}

// Two overlapping pop sessions: 12 from 1551789296 for 5 s, 13 from two
// seconds later for 1 s; the events in log order.
TEST(CsvFiles, OverlappingSessionsInLogOrder) {
  ScratchDir dir;
  RunResult run = RunMaxusers({FixturePath("csv-pop-example.log"), dir.path}, dir.path);
  EXPECT_EQ(run.status, 0);
  const std::string expected =
      "POP\r\n"
      "time,session #,duration,start/end,in progress\r\n"
      "1551789296,12,5,+1,=E2+D3\r\n"
      "1551789298,13,1,+1,=E3+D4\r\n"
      "1551789299,13,,-1,=E4+D5\r\n"
      "1551789301,12,,-1,=E5+D6\r\n";
  EXPECT_EQ(ReadFile(dir / "LOGP.CSV"), expected);
  EXPECT_FALSE(FileExists(dir / "LOGM.CSV"));
  // The reference model, which the fuzz target holds every CSV file against,
  // writes the same bytes.
  ModelRun model = ModelPass(ModelLines(ReadFile(FixturePath("csv-pop-example.log"))), true);
  ModelRemoveNeverEnded(model);
  EXPECT_EQ(ModelCsvFile(SessionType::pop, model[SessionType::pop]), expected);
}

// 500 sessions give 1000 event lines, numbered 3 to 1002: the formulas must
// stay right where the line numbers gain a digit.
TEST(CsvFiles, LineNumbersAcrossDigitCarries) {
  ScratchDir dir;
  WriteFile(dir / "seq.log", SequentialMsaLog(500));
  RunResult run = RunMaxusers({"seq.log", "."}, dir.path);
  EXPECT_EQ(run.status, 0);
  const std::vector<std::string> lines = SplitCrLf(ReadFile(dir / "LOGM.CSV"));
  ASSERT_EQ(lines.size(), 1002u);
  EXPECT_EQ(lines[0], "Message submission");
  // lines[k] is line k + 1 of the file.
  EXPECT_EQ(lines[8], "1551776406,4,1,+1,=E8+D9");
  EXPECT_EQ(lines[9], "1551776407,4,,-1,=E9+D10");
  EXPECT_EQ(lines[98], "1551776496,49,1,+1,=E98+D99");
  EXPECT_EQ(lines[99], "1551776497,49,,-1,=E99+D100");
  EXPECT_EQ(lines[998], "1551777396,499,1,+1,=E998+D999");
  EXPECT_EQ(lines[999], "1551777397,499,,-1,=E999+D1000");
  EXPECT_EQ(lines[1001], "1551777399,500,,-1,=E1001+D1002");
  for (size_t k = 2; k < lines.size(); ++k) {
    const std::string formula = ",=E" + std::to_string(k) + "+D" + std::to_string(k + 1);
    ASSERT_TRUE(lines[k].ends_with(formula)) << "line " << k + 1 << ": " << lines[k];
  }
}

TEST(CsvFiles, PreviousFileBecomesTheBackup) {
  ScratchDir dir;
  WriteFile(dir / "LOGS.CSV", "old smtp\r\n");
  WriteFile(dir / "LOGS.BAK", "older smtp\r\n");
  // pop has no sessions in this log: its files are left alone.
  WriteFile(dir / "LOGP.CSV", "old pop\r\n");
  WriteFile(dir / "LOGP.BAK", "older pop\r\n");
  RunResult run = RunMaxusers({FixturePath("csv-single.log"), dir.path});
  EXPECT_EQ(run.status, 0);
  const std::map<std::string, std::string> expected = {
      {"LOGM.CSV", kSingleMsaCsv},  {"LOGS.CSV", kSingleSmtpCsv},
      {"LOGS.BAK", "old smtp\r\n"}, {"LOGP.CSV", "old pop\r\n"},
      {"LOGP.BAK", "older pop\r\n"}};
  EXPECT_EQ(Contents(dir.path), expected);
  // A second run keeps one generation: the first run's file is the backup.
  WriteFile(dir / "seq.log", SequentialMsaLog(1));
  run = RunMaxusers({dir / "seq.log", dir.path});
  EXPECT_EQ(ReadFile(dir / "LOGM.BAK"), kSingleMsaCsv);
  EXPECT_EQ(ReadFile(dir / "LOGM.CSV"), "Message submission\r\n" + kHeader +
                                            "1551776400,1,1,+1,=E2+D3\r\n"
                                            "1551776401,1,,-1,=E3+D4\r\n");
  EXPECT_EQ(ReadFile(dir / "LOGS.CSV"), kSingleSmtpCsv);
}

TEST(CsvFiles, UnopenableLogChangesNoFile) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "csv");
  WriteFile(dir / "csv/LOGM.CSV", "old msa\r\n");
  WriteFile(dir / "csv/LOGS.CSV", "old smtp\r\n");
  WriteFile(dir / "csv/LOGS.BAK", "older smtp\r\n");
  const auto before = Contents(dir / "csv");
  RunResult run = RunMaxusers({"absent.log", "csv"}, dir.path);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kBanner +
                         "Cannot open log file absent.log\r\n"
                         "Creating CSV files\r\n"
                         "Event list M is empty\r\n"
                         "Event list P is empty\r\n"
                         "Event list S is empty\r\n"
                         "Event list O is empty\r\n" +
                         kNoDataReport);
  EXPECT_EQ(Contents(dir / "csv"), before);
}

// Files that cannot be made are reported by name; the run goes on with the
// next kind and the report, and no earlier file is lost.
TEST(CsvFiles, DirectoryThatDoesNotExist) {
  ScratchDir dir;
  RunResult run = RunMaxusers({FixturePath("csv-single.log"), dir / "nowhere"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kBanner + "Creating CSV files\r\n" + "Cannot create CSV file " + dir.path +
                         "/nowhere/LOGM.CSV\r\n"
                         "Event list P is empty\r\n" +
                         "Cannot create CSV file " + dir.path +
                         "/nowhere/LOGS.CSV\r\n"
                         "Event list O is empty\r\n" +
                         kSingleReport);
  EXPECT_FALSE(FileExists(dir / "nowhere"));
}

// The old file cannot be moved aside, so the new one cannot be created; the
// old one stays as it was. The other kind is written as usual.
TEST(CsvFiles, BackupNameTakenByADirectory) {
  ScratchDir dir;
  WriteFile(dir / "LOGS.CSV", "old smtp\r\n");
  std::filesystem::create_directory(dir / "LOGS.BAK");
  WriteFile(dir / "LOGS.BAK/kept", "kept\r\n");
  RunResult run = RunMaxusers({FixturePath("csv-single.log"), dir.path + "/"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kBanner +
                         "Creating CSV files\r\n"
                         "Event list P is empty\r\n" +
                         "Cannot create CSV file " + dir.path +
                         "/LOGS.CSV\r\n"
                         "Event list O is empty\r\n" +
                         kSingleReport);
  const std::map<std::string, std::string> expected = {
      {"LOGM.CSV", kSingleMsaCsv}, {"LOGS.CSV", "old smtp\r\n"}, {"LOGS.BAK", "<dir>"}};
  EXPECT_EQ(Contents(dir.path), expected);
  EXPECT_EQ(ReadFile(dir / "LOGS.BAK/kept"), "kept\r\n");
}

namespace {

struct PlainRun {
  std::string out;
  int status = -1;
};

// Runs `program` with `args` in `cwd` as the unprivileged user 65534 when
// this process is root (root passes every permission check), else as
// ourselves. Standard error goes with standard output.
PlainRun RunUnprivileged(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd) {
  int out[2];
  if (pipe(out) != 0) return {};
  pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
                           setuid(65534) != 0)) {
      _exit(125);
    }
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<std::string> copies(args);
    std::string name = program;
    std::vector<char*> argv{name.data()};
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  PlainRun run;
  char buffer[4096];
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    run.out.append(buffer, static_cast<size_t>(got));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace

TEST(CsvFiles, DirectoryNotWritable) {
  ScratchDir dir;
  // Everything the unprivileged run needs lies in a directory it may enter.
  chmod(dir.path.c_str(), 0755);
  const std::string program = dir / "maxusers";
  std::filesystem::copy_file(MAXUSERS_BINARY, program);
  chmod(program.c_str(), 0755);
  WriteFile(dir / "single.log", ReadFile(FixturePath("csv-single.log")));
  chmod((dir / "single.log").c_str(), 0644);
  PlainRun probe = RunUnprivileged(program, {"--version"}, dir.path);
  if (probe.status != 0) {
    GTEST_SKIP() << "cannot run the program as an unprivileged user here (status "
                 << probe.status << ")";
  }

  const std::string csv = dir / "csv";
  std::filesystem::create_directory(csv);
  WriteFile(csv + "/LOGM.CSV", "old msa\r\n");
  WriteFile(csv + "/LOGS.CSV", "old smtp\r\n");
  WriteFile(csv + "/LOGS.BAK", "older smtp\r\n");
  for (const char* name : {"LOGM.CSV", "LOGS.CSV", "LOGS.BAK"}) {
    chmod((csv + "/" + name).c_str(), 0644);
  }
  chmod(csv.c_str(), 0555);
  const auto before = Contents(csv);

  PlainRun run = RunUnprivileged(program, {"single.log", "csv"}, dir.path);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kBanner +
                         "Creating CSV files\r\n"
                         "Cannot create CSV file csv/LOGM.CSV\r\n"
                         "Event list P is empty\r\n"
                         "Cannot create CSV file csv/LOGS.CSV\r\n"
                         "Event list O is empty\r\n" +
                         kSingleReport);
  EXPECT_EQ(Contents(csv), before);
}

namespace {

// The export called in-process, so that writes can be made to fail partway.
class CsvExportInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeCSV = true;
    KeepPairedEvents = true;
  }

  // Fills the lists from the lines of `log` as the scanning pass does.
  static void Scan(const std::string& log) {
    ClearGlobalData();
    size_t from = 0;
    for (size_t end; (end = log.find('\n', from)) != std::string::npos; from = end + 1) {
      ASSERT_TRUE(HandleLine(std::string_view(log).substr(from, end - from)));
    }
    RemoveNeverEndedSessions();
  }

  // The console text of writing the smtp file with at most `limit` bytes
  // allowed to reach any file.
  static std::string WriteSmtpLimitedTo(uint64_t limit) {
    ::testing::internal::CaptureStdout();
    LimitWritableBytesForTesting(limit);
    WriteToCSV(SessionType::smtp);
    // The console is a file too: let its line through.
    RemoveWriteLimitForTesting();
    ConsoleFlush();
    return ::testing::internal::GetCapturedStdout();
  }

  FreshRunSettings fresh;
};

}  // namespace

// A full disk while the new file is written: the message names the file, the
// previous file has become the backup with its bytes, and nothing of the new
// file is left. The same where the file system makes no unnamed files.
TEST_F(CsvExportInProcess, WriteFailureKeepsThePreviousFile) {
  const std::string log = ReadFile(FixturePath("csv-single.log"));
  // 6 + 47 + 28 + 26 bytes: the whole file fits in 107.
  ASSERT_EQ(kSingleSmtpCsv.size(), 107u);
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "hidden stand-in" : "unnamed file");
    RefuseUnnamedFilesForTesting(refuse);
    for (uint64_t limit : {0, 1, 6, 60, 106}) {
      SCOPED_TRACE("limit " + std::to_string(limit));
      ScratchDir dir;
      CSVdir = dir.path + "/";
      WriteFile(dir / "LOGS.CSV", "old smtp\r\n");
      Scan(log);
      EXPECT_EQ(WriteSmtpLimitedTo(limit), "Cannot write CSV file " + dir.path + "/LOGS.CSV\r\n");
      EXPECT_EQ(ReadFile(dir / "LOGS.BAK"), "old smtp\r\n");
      EXPECT_EQ(Names(dir.path), std::vector<std::string>{"LOGS.BAK"});
    }
    ScratchDir dir;
    CSVdir = dir.path + "/";
    WriteFile(dir / "LOGS.CSV", "old smtp\r\n");
    Scan(log);
    EXPECT_EQ(WriteSmtpLimitedTo(107), "");
    EXPECT_EQ(ReadFile(dir / "LOGS.CSV"), kSingleSmtpCsv);
    EXPECT_EQ(ReadFile(dir / "LOGS.BAK"), "old smtp\r\n");
    EXPECT_EQ(Names(dir.path), (std::vector<std::string>{"LOGS.BAK", "LOGS.CSV"}));
  }
}

// A file far larger than the write buffer, cut off in the middle: one
// message, however many writes fail after the first.
TEST_F(CsvExportInProcess, WriteFailureInALargeFile) {
  std::string log;
  char line[80];
  for (unsigned i = 0; i < 4000; ++i) {
    unsigned t = 2 * i;
    std::snprintf(line, sizeof line, "2019-03-05 %02u:%02u:%02u S%06u  New client\n",
                  9 + t / 3600, t / 60 % 60, t % 60, i);
    log += line;
    std::snprintf(line, sizeof line, "2019-03-05 %02u:%02u:%02u S%06u  End of session\n",
                  9 + (t + 1) / 3600, (t + 1) / 60 % 60, (t + 1) % 60, i);
    log += line;
  }
  ScratchDir dir;
  CSVdir = dir.path + "/";
  WriteFile(dir / "LOGS.CSV", "old smtp\r\n");
  Scan(log);
  EXPECT_EQ(WriteSmtpLimitedTo(100000), "Cannot write CSV file " + dir.path + "/LOGS.CSV\r\n");
  EXPECT_EQ(ReadFile(dir / "LOGS.BAK"), "old smtp\r\n");
  // Nothing of the partial file is left, under any name.
  EXPECT_EQ(Names(dir.path), std::vector<std::string>{"LOGS.BAK"});
}

// The four files written side by side, their lines formatted a chunk at a
// time on threads or on this thread, are byte for byte the files written one
// after the other. Lists of many chunks each, of different lengths, so that
// the files end in different rounds; one kind with no list.
TEST_F(CsvExportInProcess, FilesWrittenSideBySideAreThoseWrittenInTurn) {
  std::string log;
  char line[96];
  const char kinds[] = {'M', 'P', 'S'};
  for (unsigned i = 0; i < 60000; ++i) {
    const char kind = kinds[i % 3];
    if (kind == 'P' && i > 30000) continue;  // a shorter list
    const unsigned t = i / 2;
    std::snprintf(line, sizeof line, "2019-03-05 %02u:%02u:%02u %c%06u  New client\n", 9 + t / 3600,
                  t / 60 % 60, t % 60, kind, i);
    log += line;
    std::snprintf(line, sizeof line, "2019-03-05 %02u:%02u:%02u %c%06u  End of session\n",
                  9 + (t + 7) / 3600, (t + 7) / 60 % 60, (t + 7) % 60, kind, i);
    log += line;
  }
  MakeCSV = true;
  KeepPairedEvents = true;
  Scan(log);
  ScratchDir inTurn;
  CSVdir = inTurn.path + "/";
  ::testing::internal::CaptureStdout();
  for (SessionType st : AnalysedSessionTypes) WriteToCSV(st);
  ConsoleFlush();
  const std::string console = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(console, "Event list O is empty\r\n");
  ASSERT_GT(ReadFile(inTurn / "LOGP.CSV").size(), size_t{3} << 17);  // several chunks of 128 KiB
  for (unsigned cpus : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(cpus) + " CPUs");
    cpu_set_t saved, wanted;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    CPU_ZERO(&wanted);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < static_cast<int>(cpus); ++cpu) {
      if (CPU_ISSET(cpu, &saved)) {
        CPU_SET(cpu, &wanted);
        ++taken;
      }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof wanted, &wanted), 0);
    ScratchDir sideBySide;
    CSVdir = sideBySide.path + "/";
    ::testing::internal::CaptureStdout();
    WriteAllCSVFiles();
    ConsoleFlush();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Creating CSV files\r\n" + console);
    sched_setaffinity(0, sizeof saved, &saved);
    EXPECT_EQ(Names(sideBySide.path), (std::vector<std::string>{"LOGM.CSV", "LOGP.CSV", "LOGS.CSV"}));
    for (const char* name : {"LOGM.CSV", "LOGP.CSV", "LOGS.CSV"}) {
      EXPECT_TRUE(ReadFile(sideBySide / name) == ReadFile(inTurn / name)) << name;
    }
  }
}

namespace {

// The export of `log`'s files into `dir`, in a child process that is killed
// (SIGKILL) the moment any file would grow beyond `killAt` bytes. Returns
// whether the child died of that signal.
bool ExportKilledAt(const std::string& log, const std::string& dir, rlim_t killAt) {
  ConsoleFlush();
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) _exit(2);
    CSVdir = dir + "/";
    MakeCSV = true;
    KeepPairedEvents = true;
    ClearGlobalData();
    size_t from = 0;
    for (size_t end; (end = log.find('\n', from)) != std::string::npos; from = end + 1) {
      HandleLine(std::string_view(log).substr(from, end - from));
    }
    RemoveNeverEndedSessions();
    // The kernel signals the write that would pass the size limit; the
    // handler turns that into a kill that no code of the program survives.
    signal(SIGXFSZ, [](int) { raise(SIGKILL); });
    struct rlimit limit = {killAt, killAt};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    WriteAllCSVFiles();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

class KilledExport : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { RefuseUnnamedFilesForTesting(GetParam()); }
  void TearDown() override { RefuseUnnamedFilesForTesting(false); }
};

}  // namespace

// Killed twice in a row while the SMTP file is written: every kind still has
// its last whole file, as .CSV or .BAK, and no partial file stands under a
// CSV name. The kinds' files are written side by side, so the kill may come
// before or after the small msa file is named: either its export is whole
// (the new file named, the one before it the backup) or it left the files as
// they stood, or it made the backup and named nothing. (Where unnamed files
// are refused, the hidden files of the killed runs stay behind, under names
// no run ever uses.)
TEST_P(KilledExport, TwiceDuringTheExport) {
  ScratchDir dir;
  WriteFile(dir / "LOGM.CSV", "old msa\r\n");
  WriteFile(dir / "LOGS.CSV", "old smtp\r\n");
  WriteFile(dir / "LOGO.CSV", "old out\r\n");
  // The msa file (118 bytes) is small; the SMTP file of 4000 sessions is far
  // larger than the 20000 bytes at which the kill comes.
  std::string log = ReadFile(FixturePath("csv-single.log"));
  char line[80];
  for (unsigned i = 0; i < 4000; ++i) {
    unsigned t = 1000 + 2 * i;
    std::snprintf(line, sizeof line, "2019-03-05 %02u:%02u:%02u S%06u  New client\n",
                  9 + t / 3600, t / 60 % 60, t % 60, 100 + i);
    log += line;
    std::snprintf(line, sizeof line, "2019-03-05 %02u:%02u:%02u S%06u  End of session\n",
                  9 + (t + 1) / 3600, (t + 1) / 60 % 60, (t + 1) % 60, 100 + i);
    log += line;
  }
  // What stands under the msa names before each run (absent: no entry).
  std::map<std::string, std::string> msaBefore = {{"LOGM.CSV", "old msa\r\n"}};
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ASSERT_TRUE(ExportKilledAt(log, dir.path, 20000));
    std::map<std::string, std::string> files = Contents(dir.path);
    size_t hidden = 0;
    for (auto it = files.begin(); it != files.end();) {
      bool standIn = it->first.starts_with(".LOGS.CSV.") && it->first.size() == 16;
      hidden += standIn;
      it = standIn ? files.erase(it) : std::next(it);
    }
    EXPECT_EQ(hidden, GetParam() ? static_cast<size_t>(run) : 0u);
    // The kinds the kill cannot reach: SMTP's old file made the backup and
    // no partial file named; MAIL OUT's file as it stood (no sessions).
    EXPECT_EQ(files["LOGS.BAK"], "old smtp\r\n");
    EXPECT_EQ(files.count("LOGS.CSV"), 0u) << files["LOGS.CSV"].size() << " bytes";
    EXPECT_EQ(files["LOGO.CSV"], "old out\r\n");
    std::map<std::string, std::string> msa;
    for (const char* name : {"LOGM.CSV", "LOGM.BAK"}) {
      if (files.count(name) != 0) msa[name] = files[name];
    }
    // The backup step: a CSV file becomes the backup, the older one goes.
    std::map<std::string, std::string> backedUp = msaBefore;
    if (msaBefore.count("LOGM.CSV") != 0) {
      backedUp = {{"LOGM.BAK", msaBefore["LOGM.CSV"]}};
    }
    std::map<std::string, std::string> exported = backedUp;
    exported["LOGM.CSV"] = kSingleMsaCsv;
    EXPECT_TRUE(msa == exported || msa == msaBefore || msa == backedUp)
        << "LOGM.CSV: " << (msa.count("LOGM.CSV") ? msa["LOGM.CSV"].size() : 0) << " bytes, "
        << "LOGM.BAK: " << (msa.count("LOGM.BAK") ? msa["LOGM.BAK"].size() : 0) << " bytes";
    EXPECT_EQ(files.size(), 2 + msa.size());
    msaBefore = msa;
  }
}

INSTANTIATE_TEST_SUITE_P(BothWays, KilledExport, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "HiddenStandIn" : "Unnamed");
});

// Standard output, error or input closed when the program starts: the CSV
// files are byte for byte those of a normal run, and nothing else appears in
// the directory; where standard output is open, it shows what it always does.
TEST(CsvFiles, ClosedStandardDescriptorsChangeNoFile) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "normal");
  const std::string log = FixturePath("e2e-all-kinds.log");
  RunResult normal = RunMaxusers({log, "normal"}, dir.path);
  ASSERT_EQ(normal.status, 0);
  const auto expected = Contents(dir / "normal");
  ASSERT_EQ(expected.size(), 4u);
  struct Case {
    const char* redirection;
    bool outputClosed;
  };
  const Case cases[] = {{">&-", true}, {"2>&-", false}, {"<&-", false}, {"<&- >&- 2>&-", true}};
  int n = 0;
  for (const auto& [redirection, outputClosed] : cases) {
    SCOPED_TRACE(redirection);
    const std::string out = "closed" + std::to_string(n++);
    std::filesystem::create_directory(dir / out);
    const std::string command = "cd '" + dir.path + "' && exec '" + MAXUSERS_BINARY + "' '" +
                                log + "' " + out + " " + redirection;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string got;
    char buffer[4096];
    for (size_t k; (k = fread(buffer, 1, sizeof buffer, pipe)) > 0;) got.append(buffer, k);
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(got, outputClosed ? "" : normal.out);
    EXPECT_EQ(Contents(dir / out), expected);
  }
}
