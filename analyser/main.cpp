// maxusers: recommends "Max Users" settings for a mail server from its log.
#include <signal.h>

#include "CommandLine.h"
#include "FileOps.h"
#include "Run.h"

int main(int argc, char** argv) {
  // A reader that goes away (a closed pipe) must not end the run.
  signal(SIGPIPE, SIG_IGN);
  StartFileOps();
  switch (GetParams(argc, argv)) {
    case RunRequest::showHelp: WriteUsage(); break;
    case RunRequest::showVersion: WriteVersion(); break;
    case RunRequest::analyse: return DoTheCalcs();
    case RunRequest::commandTooLong: return RefuseCommandLine();
  }
  return RunSucceeded;
}
