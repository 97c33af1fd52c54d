#include "Run.h"

#include "CommandLine.h"
#include "Console.h"
#include "CsvExport.h"
#include "Report.h"
#include "Scan.h"

#ifndef MAXUSERS_VERSION
#define MAXUSERS_VERSION "unknown"
#endif

void DoTheCalcs() {
  ConsoleLine(Banner);
  // The banner shows at once, however long the log takes.
  ConsoleFlush();
  CollectData();
  RemoveNeverEndedSessions();
  if (MakeCSV) WriteAllCSVFiles();
  WriteReport();
  ConsoleFlush();
}

void WriteUsage() {
  static constexpr const char* kUsage[] = {
      "Usage: maxusers [LOGFILE [CSVDIR]]",
      "",
      "Reads the mail server's log LOGFILE (default Tovrin.log; - for standard",
      "input; gzip-compressed logs are read as they are), pairs the end of every",
      "session with its start and prints, per kind of session, the sessions",
      "ended, their arrival rate, mean service time, mean traffic level and a",
      "recommended 'Max Users' value.",
      "",
      "With CSVDIR, also writes LOGM.CSV, LOGP.CSV, LOGS.CSV and LOGO.CSV there",
      "(the previous ones become LOGM.BAK and so on), one line per session start",
      "and end with a running count of the sessions in progress.",
      "",
      "The first blank ends the log file name: all that follows is the CSV",
      "directory.",
      "",
      "  --help     print this text",
      "  --version  print the program's name and version",
  };
  for (const char* line : kUsage) ConsoleLine(line);
  ConsoleFlush();
}

void WriteVersion() {
  ConsoleWrite("maxusers ");
  ConsoleLine(MAXUSERS_VERSION);
  ConsoleFlush();
}
