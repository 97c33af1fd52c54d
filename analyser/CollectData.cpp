#include "CollectData.h"

#include <cstdlib>

#include "CommandLine.h"
#include "Console.h"
#include "Conversions.h"
#include "EventSpill.h"
#include "FileOps.h"
#include "Scan.h"

namespace {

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

bool CollectData() {
  DiscardSpill();
  const bool standardInput = LogFile == "-";
  ChannelId cid = standardInput ? OpenStandardInput() : OpenOldFile(LogFile, false, false);
  if (cid == NoChannel) {
    ConsoleWrite(CannotOpenLogMessage);
    ConsoleLine(LogFile);
    return false;
  }
  const LogToScan log{cid, standardInput};
  const PassOutcome outcome = ScanLogs({&log, 1}, MakeCSV, SpillDirectory());
  CloseFile(cid);
  switch (outcome.stop) {
    case PassStop::endOfLogs: break;
    case PassStop::temporarySpaceExhausted:
      ReportStopLine(TemporarySpaceMessage, outcome.line, TemporarySpaceMessageEnd);
      break;
    case PassStop::compressedLogDamaged:
      ReportStopLine(CompressedDamageMessage, outcome.line, CompressedDamageMessageEnd);
      break;
  }
  if (outcome.temporaryFileUnreadable) ConsoleLine(TemporaryFileUnreadableMessage);
  return outcome.stop == PassStop::endOfLogs && !outcome.temporaryFileUnreadable;
}
