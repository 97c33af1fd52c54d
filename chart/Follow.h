// Follow: a run of maxusers-chart --follow. The logs given are read as a
// batch run reads them, then the newest is followed as it grows; its figures
// are served over HTTP (--listen) and written for the textfile collector
// every --every seconds (--metrics), until SIGTERM or SIGINT, which end the
// run with status 0. SIGHUP makes it look at the followed path again. With
// a history, each whole day is stored there once it is settled; a store that
// fails is told and tried again with the next figures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "LiveSessions.h"

struct FollowOptions {
  std::vector<std::string> logs;
  bool listen = false;
  std::string host;  // with listen
  int port = 0;
  std::string metricsFile;  // empty: none
  uint64_t everySeconds = 15;
  std::string historyFile;  // empty: none; else each whole day is stored as it is settled
  uint64_t historyWait = 10;
  LiveSettings settings;
};

// The exit status of the run; a failure is told on standard error.
int RunFollow(const FollowOptions& options);
