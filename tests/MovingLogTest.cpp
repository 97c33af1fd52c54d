// A log that changes while the program reads it: the mail server appends to
// it, or log rotation truncates it. The program reads the log as standard
// input, opened on a real file that the test shares with it, so the test
// sees how far the program has read; the program is stopped in the middle of
// its reading, the file is changed, and the program goes on.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

// One ended SMTP session per block: a start line and, in the same second, its
// end line. Session i starts at 2024-01-01 00:00:00 + i seconds.
struct SessionLog {
  std::string text;
  std::vector<size_t> endTextEnds;  // offset just after each "End of session"
};

SessionLog MakeSessions(unsigned first, unsigned count) {
  SessionLog log;
  log.text.reserve(size_t{count} * 100);
  char line[128];
  for (unsigned i = first; i < first + count; ++i) {
    const unsigned h = i / 3600, m = i / 60 % 60, s = i % 60;
    snprintf(line, sizeof line, "2024-01-%02u %02u:%02u:%02u S%06u  New client from 192.0.2.1\n",
             1 + h / 24, h % 24, m, s, i);
    log.text += line;
    snprintf(line, sizeof line, "2024-01-%02u %02u:%02u:%02u S%06u  End of session", 1 + h / 24,
             h % 24, m, s, i);
    log.text += line;
    log.endTextEnds.push_back(log.text.size());
    log.text += "\n";
  }
  return log;
}

struct StoppedRun {
  pid_t pid = -1;
  int out = -1;         // the program's standard output
  off_t stoppedAt = 0;  // how many bytes of the log it had read when stopped
};

// Starts the program on `logPath` as standard input, on one CPU so that it
// reads on one thread, and stops it once it has read some of the log but not
// all of it. False when the program read the whole log before it could be
// stopped.
bool StartAndStopMidway(const std::string& logPath, off_t size, StoppedRun& run) {
  int log = open(logPath.c_str(), O_RDONLY);
  int out[2];
  if (log < 0 || pipe(out) != 0) return false;
  run.pid = fork();
  if (run.pid == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    if (sched_getaffinity(0, sizeof one, &one) == 0) {
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &one)) continue;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
        break;
      }
    }
    dup2(log, 0);
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    close(log);
    execl(MAXUSERS_BINARY, MAXUSERS_BINARY, "-", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  run.out = out[0];
  // The program reads through the same open file, so its reading moves
  // the position of `log` as well.
  int status = 0;
  while (lseek(log, 0, SEEK_CUR) == 0) {
    if (waitpid(run.pid, &status, WNOHANG) != 0) {
      close(log);
      return false;  // it ended without reading anything
    }
  }
  kill(run.pid, SIGSTOP);
  waitpid(run.pid, &status, WUNTRACED);
  run.stoppedAt = lseek(log, 0, SEEK_CUR);
  close(log);
  return WIFSTOPPED(status) && run.stoppedAt < size;
}

// How many bytes the process has read so far, by its own account; -1 when
// it cannot be seen.
long long BytesReadBy(pid_t pid) {
  const std::string io = ReadFile("/proc/" + std::to_string(pid) + "/io");
  const size_t at = io.find("rchar: ");
  return at == std::string::npos ? -1 : std::stoll(io.substr(at + 7));
}

// Starts the program on the log by its name, or on standard input opened on
// it, so that its threads read it, and stops it once it has read at least a
// quarter of the log but not all of it. False when it read the whole log
// before it could be stopped.
bool StartOnThreadsAndStopMidway(const std::string& logPath, off_t size, StoppedRun& run,
                                 bool standardInput, bool withCsv = false) {
  // With CSV output the threads read the lines and the program keeps the
  // sessions in log order; the files go beside the log.
  const std::string csvDir = logPath + ".csv";
  if (withCsv && mkdir(csvDir.c_str(), 0755) != 0 && errno != EEXIST) return false;
  int out[2];
  if (pipe(out) != 0) return false;
  run.pid = fork();
  if (run.pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    if (standardInput) {
      const int log = open(logPath.c_str(), O_RDONLY);
      dup2(log, 0);
      close(log);
    }
    execl(MAXUSERS_BINARY, MAXUSERS_BINARY, standardInput ? "-" : logPath.c_str(),
          withCsv ? csvDir.c_str() : static_cast<char*>(nullptr), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  run.out = out[0];
  int status = 0;
  while (BytesReadBy(run.pid) < size / 4) {
    if (waitpid(run.pid, &status, WNOHANG) != 0) return false;
  }
  kill(run.pid, SIGSTOP);
  waitpid(run.pid, &status, WUNTRACED);
  run.stoppedAt = static_cast<off_t>(BytesReadBy(run.pid));
  return WIFSTOPPED(status) && run.stoppedAt < size;
}
bool StartByNameAndStopMidway(const std::string& logPath, off_t size, StoppedRun& run) {
  return StartOnThreadsAndStopMidway(logPath, size, run, false);
}
bool StartOnStandardInputAndStopMidway(const std::string& logPath, off_t size, StoppedRun& run) {
  return StartOnThreadsAndStopMidway(logPath, size, run, true);
}
bool StartWithCsvAndStopMidway(const std::string& logPath, off_t size, StoppedRun& run) {
  return StartOnThreadsAndStopMidway(logPath, size, run, false, true);
}

RunResult Finish(StoppedRun& run) {
  kill(run.pid, SIGCONT);
  RunResult result;
  char buffer[65536];
  ssize_t got;
  while ((got = read(run.out, buffer, sizeof buffer)) > 0) result.out.append(buffer, got);
  close(run.out);
  int status = 0;
  waitpid(run.pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // A run with CSV output says so before its report, with the kinds that
  // have no list (all but SMTP here): the report is what is looked at.
  const size_t csv = result.out.find("Creating CSV files\r\n");
  const size_t report = result.out.find("Samples taken over ");
  if (csv != std::string::npos && report != std::string::npos) result.out.erase(csv, report - csv);
  return result;
}

// The head of the report and its SMTP line, for `count` sessions of 0
// seconds, one a second; rate, service time and traffic level are not
// looked at here.
void ExpectCompleteReport(const std::string& out, unsigned count) {
  const std::string head = CrLf({"Program to calculate recommended 'Max Users' values",
                                 "Samples taken over " + std::to_string(count - 1) + " seconds", "",
                                 "SESSION STATISTICS", "", "", "MSA (no data)", "", "POP (no data)",
                                 ""});
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_NE(out.find("\r\nSMTP " + std::to_string(count) + " samples  Arrival rate "),
            std::string::npos)
      << out;
  const std::string tail = "\r\n\r\nMAIL OUT (no data)\r\n\r\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

// Large enough that the program is caught reading it (about 60 MB).
constexpr unsigned kSessions = 600000;

using StartAndStop = bool (*)(const std::string& logPath, off_t size, StoppedRun& run);

// Lines appended while the program reads are read too: it had not met the
// end of the file yet. The run then ends at the end it meets.
void ExpectAppendedLinesRead(StartAndStop start) {
  ScratchDir dir;
  const std::string path = dir / "growing.log";
  const SessionLog before = MakeSessions(0, kSessions);
  WriteFile(path, before.text);
  StoppedRun run;
  ASSERT_TRUE(start(path, static_cast<off_t>(before.text.size()), run))
      << "the program read the whole log before it could be stopped";
  const SessionLog added = MakeSessions(kSessions, 1000);
  {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, added.text.data(), added.text.size()),
              static_cast<ssize_t>(added.text.size()));
    close(fd);
  }
  RunResult result = Finish(run);
  EXPECT_EQ(result.status, 0);
  ExpectCompleteReport(result.out, kSessions + 1000);
}

// Log rotation truncates the log under the reader, which is stopped midway;
// `result` is what the program printed when it went on.
void TruncateWhileRead(StartAndStop start, const SessionLog& log, StoppedRun& run, RunResult& result) {
  ScratchDir dir;
  const std::string path = dir / "rotated.log";
  WriteFile(path, log.text);
  ASSERT_TRUE(start(path, static_cast<off_t>(log.text.size()), run))
      << "the program read the whole log before it could be stopped";
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  result = Finish(run);
  EXPECT_EQ(result.status, 0);
}

// Truncated under the threads: the race promises only that the report is
// the one a single thread gives for some prefix of the log that ends at a
// line end and lies within what was read before the cut. The SMTP count n
// of the report leaves two such prefixes: the first n sessions, and those
// with the next start line (which moves the time span by a second).
void ExpectTruncatedRunOfSessions(StartAndStop start) {
  const SessionLog log = MakeSessions(0, kSessions);
  StoppedRun run;
  RunResult result;
  TruncateWhileRead(start, log, run, result);
  if (::testing::Test::HasFatalFailure()) return;
  const std::string marker = "\r\nSMTP ";
  const size_t at = result.out.find(marker);
  ASSERT_NE(at, std::string::npos) << result.out;
  const std::string smtp = result.out.substr(at + marker.size());
  const size_t sessions = smtp.rfind("(no data)", 0) == 0 ? 0 : std::stoul(smtp);
  ASSERT_LT(sessions, size_t{kSessions});
  // The bytes of the first `sessions` sessions, and of the next start line.
  const size_t whole = sessions == 0 ? 0 : log.endTextEnds[sessions - 1] + 1;
  const size_t withStart = log.text.find('\n', whole) + 1;
  EXPECT_LE(whole, static_cast<size_t>(run.stoppedAt));
  std::vector<std::string> oneThread;
  for (size_t bytes : {whole, withStart}) {
    // A pipe is read on one thread.
    const RunResult prefix = RunMaxusers({"-"}, "", log.text.substr(0, bytes));
    ASSERT_EQ(prefix.status, 0);
    oneThread.push_back(prefix.out);
  }
  EXPECT_TRUE(result.out == oneThread[0] || result.out == oneThread[1])
      << result.out << "\nis neither the report of the first " << sessions << " sessions:\n"
      << oneThread[0] << "\nnor that of them and the next start:\n" << oneThread[1];
}

}  // namespace

TEST(MovingLog, AppendedWhileReadIsReadToTheEnd) { ExpectAppendedLinesRead(StartAndStopMidway); }

// The pass ends at the cut, with the lines read so far, and the report is
// complete. Every session whose end text lies wholly in what was read
// counts; a line cut at that point is a last line without its line end.
TEST(MovingLog, TruncatedWhileReadEndsCleanly) {
  const SessionLog log = MakeSessions(0, kSessions);
  StoppedRun run;
  RunResult result;
  TruncateWhileRead(StartAndStopMidway, log, run, result);
  if (HasFatalFailure()) return;
  unsigned counted = 0;
  for (size_t end : log.endTextEnds) counted += end <= static_cast<size_t>(run.stoppedAt);
  ASSERT_GT(counted, 1u);
  ExpectCompleteReport(result.out, counted);
}

// The same with the log named on the command line: several threads read it
// in segments, with pread.
TEST(MovingLog, AppendedWhileReadByThreadsIsReadToTheEnd) {
  ExpectAppendedLinesRead(StartByNameAndStopMidway);
}

// Standard input opened on a regular file is read by the threads as well,
// and so is a log with CSV output.
TEST(MovingLog, AppendedWhileReadByThreadsOnStandardInputIsReadToTheEnd) {
  ExpectAppendedLinesRead(StartOnStandardInputAndStopMidway);
}
TEST(MovingLog, AppendedWhileReadByThreadsWithCsvOutputIsReadToTheEnd) {
  ExpectAppendedLinesRead(StartWithCsvAndStopMidway);
}

// On a named log, on standard input, and with CSV output.
TEST(MovingLog, TruncatedWhileReadByThreadsEndsCleanly) {
  for (StartAndStop start : {StartByNameAndStopMidway, StartOnStandardInputAndStopMidway,
                             StartWithCsvAndStopMidway}) {
    SCOPED_TRACE(start == StartByNameAndStopMidway           ? "named log"
                 : start == StartOnStandardInputAndStopMidway ? "standard input"
                                                              : "with CSV output");
    ExpectTruncatedRunOfSessions(start);
  }
}
