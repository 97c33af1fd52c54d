#include "Run.h"

#include "CommandLine.h"
#include "Console.h"
#include "CsvExport.h"
#include "EventSpill.h"
#include "Report.h"
#include "CollectData.h"
#include "Scan.h"

#ifndef MAXUSERS_VERSION
#define MAXUSERS_VERSION "unknown"
#endif

int DoTheCalcs() {
  ConsoleLine(Banner);
  // The banner shows at once, however long the log takes.
  ConsoleFlush();
  bool succeeded = CollectData();
  RemoveNeverEndedSessions();
  if (MakeCSV) succeeded = WriteAllCSVFiles() && succeeded;
  // The temporary file, if the events needed one, has served its purpose.
  DiscardSpill();
  WriteReport();
  ConsoleFlush();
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
      "input; gzip-compressed logs are read as they are), pairs the end of every",
      "session with its start and prints, per kind of session, the sessions",
      "ended, their arrival rate, mean service time, mean traffic level and a",
      "recommended 'Max Users' value. A compressed log and standard input are",
      "read by a second thread (taskset(1) limits the CPUs it may use).",
      "",
      "With CSVDIR (an existing directory), also writes LOGM.CSV, LOGP.CSV,",
      "LOGS.CSV and LOGO.CSV there (the previous ones become LOGM.BAK and so on),",
      "one line per session start and end with a running count of the sessions",
      "in progress. A CSV file is named only once it is whole: after a failed",
      "write (\"Cannot write CSV file\") or a killed run no partial file stands",
      "under its name, and the previous file is still the .BAK.",
      "",
      "Sessions beyond what 12,000,000 bytes of memory hold wait in a temporary",
      "file without a name (in CSVDIR, else in $TMPDIR or /tmp), about 60 bytes",
      "a session with CSVDIR; the figures are those of unlimited memory. A full",
      "disk there stops the analysis: \"Temporary space exhausted: analysis",
      "stopped at line N of the log\".",
      "",
      "Without CSVDIR, a plain LOGFILE of more than 2 MiB is read by several",
      "threads (at most 8, and no more than the CPUs it may use: taskset(1)",
      "limits them); the report is exactly that of one thread.",
      "",
      "The arguments are joined with single blanks (leading blanks and tabs",
      "skipped). The first blank ends the log file name, so the name cannot",
      "contain one; all that follows it is the CSV directory. A command line",
      "longer than 512 characters is not cut: the program says \"Command line",
      "too long: at most 512 characters\" and reads and writes nothing.",
      "",
      "  --help     print this text (only as the whole command line)",
      "  --version  print the program's name and version (likewise)",
      "",
      "The report's figures and every message are explained in maxusers(1).",
  };
  for (const char* line : kUsage) ConsoleLine(line);
  ConsoleFlush();
}

void WriteVersion() {
  ConsoleWrite("maxusers ");
  ConsoleLine(MAXUSERS_VERSION);
  ConsoleFlush();
}
