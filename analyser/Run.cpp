/*
 * Carries out the request that main chose from the command line: an analysis, a refusal, the help
 * text or the version. The analysis is a fixed chain over shared event lists and counters: fill
 * them from the log, drop unfinished sessions, write the CSV files if wanted, discard the
 * temporary file, print the report. A failed step does not stop the later ones; it only turns the
 * returned status into a failure.
 */
#include "Run.h"

#include "CommandLine.h"
#include "Console.h"
#include "CsvExport.h"
#include "EventSpill.h"
#include "Report.h"
#include "CollectData.h"
#include "Scan.h"

#ifndef MAXUSERS_VERSION
// Used when the build does not define the macro, so --version still has a text to print.
#define MAXUSERS_VERSION "unknown"
#endif

int DoTheCalcs() {
  ConsoleLine(Banner);
  // The banner shows at once, however long the log takes.
  ConsoleFlush();
  bool succeeded = CollectData();
  // Must follow the whole pass: until the log ends, a listed start may still meet its end.
  RemoveNeverEndedSessions();
  // The call stands left of && so that the CSV files are attempted even after a failed pass; with
  // the operands swapped, an earlier false would skip them.
  if (MakeCSV) succeeded = WriteAllCSVFiles() && succeeded;
  // The temporary file, if the events needed one, has served its purpose.
  DiscardSpill();
  WriteReport();
  ConsoleFlush();
  // Covers the pass and the CSV files only; main turns a failed console write into RunFailed
  // afterwards.
  return succeeded ? RunSucceeded : RunFailed;
}

int RefuseCommandLine() {
  ConsoleLine(Banner);
  ConsoleLine(CommandTooLongMessage);
  ConsoleFlush();
  return RunFailed;
}

void WriteUsage() {
  static constexpr const char* kUsage[] = {
      "Usage: maxusers [LOGFILE [CSVDIR]]",
      "       maxusers --help | --version",
      "",
      "Reads the mail server's log LOGFILE (default Tovrin.log; - reads standard",
      "input; gzip-compressed logs are read as they are) and prints, per kind of",
      "session (MSA, POP, SMTP, MAIL OUT), the sessions ended, their arrival",
      "rate, mean service time, mean traffic level and a recommended 'Max Users'",
      "value.",
      "",
      "With CSVDIR, a directory that must exist, it also writes LOGM.CSV,",
      "LOGP.CSV, LOGS.CSV and LOGO.CSV there, one line per session start and",
      "end with a running count of the sessions in progress; the previous files",
      "become LOGM.BAK and so on. A log kept under one of these names is never",
      "moved or deleted: its kind is skipped.",
      "",
      "The arguments are joined with single blanks: the first blank ends the log",
      "file name, and all that follows is the CSV directory, so maxusers a.log",
      "b.log writes into b.log/. One log per run: for rotated logs, pipe them in",
      "oldest first (zcat -f old.gz newer.log | maxusers -).",
      "",
      "Exit status: 0 when the run did what was asked, 1 after any message that",
      "says it did not (a log that cannot be opened or is damaged, a CSV file",
      "not written, temporary space exhausted, a command line too long), and",
      "when standard output cannot be written (then said on standard error).",
      "",
      "  --help     print this text (only as the whole command line)",
      "  --version  print the program's name and version (likewise)",
      "",
      "Every figure and message is explained in maxusers(1). maxusers-chart(1)",
      "reads the logs themselves (a rotated set in one run) or these CSV files,",
      "and shows the busy hour, the clients the limit turned away and a verdict.",
  };
  for (const char* line : kUsage) ConsoleLine(line);
  ConsoleFlush();
}

void WriteVersion() {
  ConsoleWrite("maxusers ");
  ConsoleLine(MAXUSERS_VERSION);
  ConsoleFlush();
}
