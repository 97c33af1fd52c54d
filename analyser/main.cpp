// maxusers: recommends "Max Users" settings for a mail server from its log.
#include <signal.h>

#include "CommandLine.h"
#include "Console.h"
#include "FileOps.h"
#include "Run.h"

int main(int argc, char** argv) {
  // A reader that goes away (a closed pipe) must not end the run: the write
  // fails instead, the CSV files are finished, and the failure is told.
  signal(SIGPIPE, SIG_IGN);
  StartFileOps();
  int status = RunSucceeded;
  switch (GetParams(argc, argv)) {
    case RunRequest::showHelp: WriteUsage(); break;
    case RunRequest::showVersion: WriteVersion(); break;
    case RunRequest::analyse: status = DoTheCalcs(); break;
    case RunRequest::commandTooLong: status = RefuseCommandLine(); break;
  }
  // A report that could not be written is a failed run, whatever else went
  // well: a script must not take an empty report for a good one.
  if (!ConsoleFinish()) status = RunFailed;
  return status;
}
