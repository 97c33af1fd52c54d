// Follow: a run of maxusers-chart --follow. The logs given are read as a
// batch run reads them, then the newest is followed as it grows; its figures
// are served over HTTP (--listen) and written for the textfile collector
// every --every seconds (--metrics), until SIGTERM or SIGINT, which end the
// run with status 0. SIGHUP makes it look at the followed path again.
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
  LiveSettings settings;
};

// The exit status of the run; a failure is told on standard error.
int RunFollow(const FollowOptions& options);
