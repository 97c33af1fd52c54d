#include "CollectData.h"

#include <sys/stat.h>

#include <cstdlib>

#include "CommandLine.h"
#include "Console.h"
#include "Conversions.h"
#include "EventSpill.h"
#include "FileOps.h"
#include "Scan.h"
#include "SystemCalls.h"

namespace {

FileIdentity logIdentity;

void ReportStopLine(std::string_view message, uint64_t lineNumber, std::string_view end) {
  char digits[MaxDecimalDigits];
  ConsoleWrite(message);
  ConsoleWrite(std::string_view(digits, static_cast<size_t>(WriteDecimal(digits, lineNumber) - digits)));
  ConsoleLine(end);
}

}  // namespace

std::string SpillDirectory() {
  if (MakeCSV) return CSVdir;
  const char* tmpdir = getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

FileIdentity LogFileIdentity() { return logIdentity; }

void ForgetLogFileIdentity() { logIdentity = FileIdentity{}; }

bool CollectData() {
  DiscardSpill();
  const bool standardInput = LogFile == "-";
  ChannelId cid = standardInput ? OpenStandardInput() : OpenOldFile(LogFile, false, false);
  logIdentity = IdentityOf(cid);
  if (cid == NoChannel) {
    ConsoleWrite(CannotOpenLogMessage);
    ConsoleLine(LogFile);
    return false;
  }
  const LogToScan log{cid, standardInput, {}};
  PassOutcome outcome = ScanLogs({&log, 1}, MakeCSV, SpillDirectory());
  CloseFile(cid);
  // The faster decoder can read a damaged member a few lines further than
  // zlib's before it finds the damage, and those lines were counted: a
  // damaged log file is read again from the start with zlib's alone, so that
  // the line of the message and the figures are zlib's whichever decoder
  // the build has. Standard input cannot be read again.
  struct stat status;
  if (outcome.stop == PassStop::compressedLogDamaged && !standardInput && FasterDecoderInUse() &&
      System.stat(LogFile.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
    InflateWithZlibAlone(true);
    cid = OpenOldFile(LogFile, false, false);
    if (cid != NoChannel) {
      const LogToScan again{cid, false, {}};
      outcome = ScanLogs({&again, 1}, MakeCSV, SpillDirectory());
      CloseFile(cid);
    }
    InflateWithZlibAlone(false);
  }
  switch (outcome.stop) {
    case PassStop::endOfLogs: break;
    case PassStop::temporarySpaceExhausted:
      ReportStopLine(TemporarySpaceMessage, outcome.line, TemporarySpaceMessageEnd);
      break;
    case PassStop::compressedLogDamaged:
      ReportStopLine(CompressedDamageMessage, outcome.line, CompressedDamageMessageEnd);
      break;
    case PassStop::logNotOpened: break;  // the log is given opened, above
  }
  if (outcome.temporaryFileUnreadable) ConsoleLine(TemporaryFileUnreadableMessage);
  return outcome.stop == PassStop::endOfLogs && !outcome.temporaryFileUnreadable;
}
