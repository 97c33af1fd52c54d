#include "LogInput.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "EventSpill.h"
#include "FileOps.h"
#include "LogGaps.h"
#include "SystemCalls.h"
#include "TimeFormat.h"

namespace {

// A log may begin this long before the last session of the one before it:
// the same second can stand at the end of one log and the start of the
// next, and a rotation takes a moment.
constexpr uint32_t kOverlapSlack = 60;

bool IsStandardInput(const std::string& operand) { return operand == "-"; }

// A pipe, a terminal or a socket: read once, as it comes.
bool IsStream(const struct stat& status) {
  return S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode) || S_ISSOCK(status.st_mode);
}

std::string SystemError(const std::string& path) { return path + ": " + std::strerror(errno); }

ChannelId OpenLog(const std::string& operand) {
  return IsStandardInput(operand) ? OpenStandardInput() : OpenOldFile(operand, false, false);
}

void CloseAll(std::vector<LogToScan>& logs) {
  for (LogToScan& log : logs) {
    if (log.channel != NoChannel) CloseFile(log.channel);
    log.channel = NoChannel;
  }
}

}  // namespace

std::string ChartTemporaryDirectory() {
  const char* tmpdir = getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

bool ClassifyOperands(const std::vector<std::string>& operands, OperandMode& mode,
                      std::string& error) {
  mode = OperandMode::logs;
  if (operands.size() == 1) {
    struct stat status;
    if (!IsStandardInput(operands[0]) && System.stat(operands[0].c_str(), &status) == 0 &&
        S_ISDIR(status.st_mode)) {
      mode = OperandMode::csvDirectory;
    }
    return true;
  }
  for (const std::string& operand : operands) {
    struct stat status;
    if (IsStandardInput(operand)) {
      error = "'-' (standard input) must be the only operand";
      return false;
    }
    if (System.stat(operand.c_str(), &status) != 0) continue;  // named when it is opened
    if (S_ISDIR(status.st_mode)) {
      error = operand + ": a CSV directory must be the only operand";
      return false;
    }
    if (IsStream(status)) {
      error = operand + ": a pipe is read as it comes and must be the only operand";
      return false;
    }
  }
  return true;
}

bool ReadLogs(const std::vector<std::string>& operands, LogSessions& sessions, LogRead& read,
              std::string& error) {
  const size_t n = operands.size();
  // Two names of one file: the same sessions would count twice.
  std::vector<struct stat> identities(n);
  for (size_t i = 0; i < n; ++i) {
    if (IsStandardInput(operands[i])) continue;
    if (System.stat(operands[i].c_str(), &identities[i]) != 0) {
      error = SystemError(operands[i]);
      return false;
    }
    for (size_t j = 0; j < i; ++j) {
      if (!IsStandardInput(operands[j]) && identities[j].st_dev == identities[i].st_dev &&
          identities[j].st_ino == identities[i].st_ino) {
        error = operands[j] + " and " + operands[i] + " are the same file";
        return false;
      }
    }
  }

  // The order of reading: by the first session line with a real time. A
  // single operand is not looked at beforehand, so that a pipe or standard
  // input is read once.
  std::vector<uint32_t> firstTimes(n, NoTime);
  if (n > 1) {
    for (size_t i = 0; i < n; ++i) {
      const ChannelId cid = OpenLog(operands[i]);
      if (cid == NoChannel) {
        error = SystemError(operands[i]);
        return false;
      }
      firstTimes[i] = FirstSessionTime(cid);
      CloseFile(cid);
    }
  }
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return firstTimes[a] < firstTimes[b]; });

  // Files are opened by the pass when their turn comes, so that of a month
  // of logs only one holds its read-ahead and decoder at a time.
  std::vector<LogToScan> logs;
  for (size_t i : order) {
    LogToScan log;
    if (IsStandardInput(operands[i])) {
      log.channel = OpenStandardInput();
      log.standardInput = true;
      if (log.channel == NoChannel) {
        error = SystemError(operands[i]);
        return false;
      }
    } else {
      log.path = operands[i];
    }
    logs.push_back(std::move(log));
    read.files.push_back(operands[i]);
  }
  const PassOutcome outcome = ScanLogs(logs, false, ChartTemporaryDirectory(), &sessions);
  CloseAll(logs);
  if (outcome.stop == PassStop::logNotOpened) {
    errno = outcome.openError;
    error = SystemError(read.files[outcome.log]);
    DiscardSpill();
    return false;
  }
  DiscardSpill();
  if (outcome.stop == PassStop::temporarySpaceExhausted) {
    error = "temporary space exhausted in " + ChartTemporaryDirectory() + ": " +
            read.files[outcome.log] + ":" + std::to_string(outcome.line) +
            ": an event could be kept neither in memory nor in the temporary file";
    return false;
  }
  if (outcome.temporaryFileUnreadable) {
    error = "the temporary file in " + ChartTemporaryDirectory() + " could not be read back";
    return false;
  }
  read.periods = outcome.logs;
  // A damaged compressed log: its complete lines count, the next is read.
  for (size_t i = 0; i < read.periods.size(); ++i) {
    if (read.periods[i].damagedBefore == 0) continue;
    read.warnings.push_back("warning: " + read.files[i] + ": compressed log damaged or cut off at line " +
                            std::to_string(read.periods[i].damagedBefore) +
                            "; the complete lines before it are counted");
  }
  // Overlapping periods: the log before ends well after this one begins.
  uint32_t lastBefore = NoTime;
  size_t before = 0;
  for (size_t i = 0; i < read.periods.size(); ++i) {
    const ScannedLog& times = read.periods[i];
    if (times.first == NoTime) continue;
    if (lastBefore != NoTime && uint64_t{times.first} + kOverlapSlack < lastBefore) {
      error = read.files[i] + ": its first session, at " + DateTime(times.first) +
              ", lies before the last one of " + read.files[before] + ", at " +
              DateTime(lastBefore) + ": the logs overlap (the same period twice, or a copy)";
      return false;
    }
    lastBefore = times.last;
    before = i;
  }
  // A day without a session line between the first and the last: a log
  // of the set left out, or a line far from the others in time.
  for (const LogGapOf& gap : FindLogGaps(read.periods)) {
    read.gaps.push_back(gap.days);
    read.warnings.push_back("warning: " + GapWarningText(gap, read.files));
  }
  return true;
}
