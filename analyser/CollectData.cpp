#include "CollectData.h"

#include <cstdlib>

#include "CommandLine.h"
#include "Console.h"
#include "Conversions.h"
#include "EventSpill.h"
#include "FileOps.h"
#include "Scan.h"

namespace {

void ReportTemporarySpace(uint64_t lineNumber) {
  char digits[MaxDecimalDigits];
  ConsoleWrite(TemporarySpaceMessage);
  ConsoleWrite(std::string_view(digits, static_cast<size_t>(WriteDecimal(digits, lineNumber) - digits)));
  ConsoleLine(TemporarySpaceMessageEnd);
}

}  // namespace

std::string SpillDirectory() {
  if (MakeCSV) return CSVdir;
  const char* tmpdir = getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

void CollectData() {
  DiscardSpill();
  const bool standardInput = LogFile == "-";
  ChannelId cid = standardInput ? OpenStandardInput() : OpenOldFile(LogFile, false, false);
  if (cid == NoChannel) {
    ConsoleWrite(CannotOpenLogMessage);
    ConsoleLine(LogFile);
    return;
  }
  const LogToScan log{cid, standardInput};
  const PassOutcome outcome = ScanLogs({&log, 1}, MakeCSV, SpillDirectory());
  CloseFile(cid);
  if (outcome.stop == PassStop::temporarySpaceExhausted) ReportTemporarySpace(outcome.line);
}
