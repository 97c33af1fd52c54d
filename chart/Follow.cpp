#include "Follow.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "FileOps.h"
#include "FollowedLog.h"
#include "HistoryStore.h"
#include "LiveOutput.h"
#include "LiveServer.h"
#include "OutputFile.h"
#include "RunTime.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bytes read between two looks at the signals and the clock, so that a log
// that grows fast neither delays an end nor starves the figures.
constexpr size_t kReadBudget = 16 << 20;
// New lines are in the figures within this long.
constexpr std::chrono::milliseconds kFiguresEvery{500};
// While the log is quiet, the figures' time moves this often.
constexpr std::chrono::seconds kQuietFiguresEvery{15};
// How long an end waits for the server's workers.
constexpr std::chrono::milliseconds kEndPatience{300};

int Failure(const std::string& message) {
  std::fprintf(stderr, "maxusers-chart: %s\n", message.c_str());
  return 1;
}

bool WriteMetricsFile(const std::string& name, const std::string& metrics, std::string& error) {
  OutputSet outputs;
  return outputs.Add(name, metrics, error) && outputs.Write("", error);
}

}  // namespace

int RunFollow(const FollowOptions& options) {
  // The signals are taken by a descriptor: they are blocked before any
  // thread starts, so that every thread inherits the mask.
  sigset_t taken;
  sigemptyset(&taken);
  sigaddset(&taken, SIGTERM);
  sigaddset(&taken, SIGINT);
  sigaddset(&taken, SIGHUP);
  if (pthread_sigmask(SIG_BLOCK, &taken, nullptr) != 0) return Failure("cannot block the signals");
  const int signals = signalfd(-1, &taken, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals < 0) return Failure(std::string("signalfd: ") + std::strerror(errno));
  signal(SIGPIPE, SIG_IGN);  // a client that goes away is no end of the run

  // The address is taken first, so that a fault there is told before a
  // month of logs is read.
  LiveServer server;
  std::string error;
  if (options.listen && !server.Bind(options.host, options.port, error)) return Failure(error);

  StartFileOps();
  LiveSessions live(options.settings);
  const LineReceiver line = [&live](std::string_view text) { live.Line(text); };
  LiveFigures figures;
  std::string followed;
  std::vector<std::string> warnings;
  // An end asked for while a month of logs is read comes within a second,
  // not after the reading; a hang-up then is for a path not yet followed.
  bool ended = false;
  const auto stopped = [&]() {
    struct signalfd_siginfo info;
    while (!ended && read(signals, &info, sizeof info) == sizeof info) ended = info.ssi_signo != SIGHUP;
    return ended;
  };
  const bool older =
      ReadOlderLogs(options.logs, line, stopped, followed, figures.file.files, warnings, error);
  for (const std::string& warning : warnings) std::fprintf(stderr, "maxusers-chart: %s\n", warning.c_str());
  if (ended) return 0;
  if (!older) return Failure(error);
  FollowedLog log;
  if (!log.Open(followed, error)) return Failure(error);
  while (!stopped() && log.Read(line, kReadBudget)) {
  }
  if (ended) return 0;

  auto makeFigures = [&]() -> bool {
    figures.file.rotations = log.Rotations();
    figures.file.truncations = log.Truncations();
    figures.file.unreadBytes = log.UnreadBytes();
    figures.file.lagSeconds = log.LagSeconds(Clock::now());
    if (live.Changed() && !live.Figures(figures, error)) return false;
    return CurrentRunTime(figures.runTime, error);
  };
  if (!makeFigures()) return Failure(error);

  uint64_t storedThrough = 0;  // the newest settled day stored
  std::string storeError;      // the last failure told, told once
  auto storeSettled = [&]() {
    if (options.historyFile.empty()) return;
    const std::vector<StoredDay> rows = StoredDaysOf(figures, storedThrough);
    if (rows.empty()) return;
    std::string failed;
    if (!StoreDays(options.historyFile, options.historyWait, rows, failed)) {
      if (failed != storeError) std::fprintf(stderr, "maxusers-chart: %s\n", failed.c_str());
      storeError = failed;
      return;
    }
    storeError.clear();
    storedThrough = rows.back().start;
  };
  storeSettled();

  auto publish = [&] {
    if (options.listen) {
      server.Publish(ServedPages{FormatLiveMetrics(figures), FormatLivePage(figures), FormatLiveJson(figures)});
    }
  };
  if (options.listen) {
    publish();
    server.Start();
    std::fprintf(stderr, "maxusers-chart: listening on %s\n", server.BoundAddress().c_str());
    std::fflush(stderr);
  }
  const auto every = std::chrono::seconds(options.everySeconds);
  Clock::time_point nextWrite = Clock::now();
  Clock::time_point lastFigures = Clock::now();
  int status = 0;
  bool more = false;  // the budget ran out with bytes still unread
  std::string writeError;  // the last failure of the metrics file told, told once
  for (;;) {
    if (!options.metricsFile.empty() && Clock::now() >= nextWrite) {
      if (!WriteMetricsFile(options.metricsFile, FormatLiveMetrics(figures), error)) {
        // The next write may succeed (a full disk freed): told, not fatal,
        // and not again at every write while it stays the same.
        if (error != writeError) std::fprintf(stderr, "maxusers-chart: %s\n", error.c_str());
        writeError = error;
      } else {
        writeError.clear();
      }
      nextWrite = Clock::now() + every;
    }
    struct pollfd watched[2] = {{signals, POLLIN, 0}, {log.WatchDescriptor(), POLLIN, 0}};
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(FollowedLog::kPollEvery);
    if (!options.metricsFile.empty()) {
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(nextWrite - Clock::now()));
    }
    const int timeout = more ? 0 : static_cast<int>(std::max<int64_t>(0, wait.count()));
    poll(watched, watched[1].fd >= 0 ? 2 : 1, timeout);
    bool stop = false;
    struct signalfd_siginfo info;
    while (read(signals, &info, sizeof info) == sizeof info) {
      if (info.ssi_signo == SIGHUP) log.Reopen(line);
      else stop = true;
    }
    if (stop) break;
    log.TakeWatchEvents();
    more = log.Read(line, kReadBudget) && log.UnreadBytes() > 0;
    if (const std::string failed = log.TakeError(); !failed.empty()) {
      std::fprintf(stderr, "maxusers-chart: %s\n", failed.c_str());
    }
    // While the log is quiet nothing is made again, but for the time of
    // the figures now and then.
    const FollowedFile before = figures.file;
    const bool due = live.Changed() || log.Rotations() != before.rotations ||
                     log.Truncations() != before.truncations || log.UnreadBytes() != before.unreadBytes ||
                     before.lagSeconds > 0 || Clock::now() - lastFigures >= kQuietFiguresEvery;
    if (due && Clock::now() - lastFigures >= kFiguresEvery) {
      if (!makeFigures()) {
        status = Failure(error);
        break;
      }
      storeSettled();
      publish();
      lastFigures = Clock::now();
    }
  }
  const bool served = !options.listen || server.Stop(kEndPatience);
  // A day settled since the last figures is stored before the end, not
  // left to the next run.
  if (status == 0 && !options.historyFile.empty() && makeFigures()) storeSettled();
  if (status == 0 && !options.metricsFile.empty() && makeFigures() &&
      !WriteMetricsFile(options.metricsFile, FormatLiveMetrics(figures), error)) {
    status = Failure(error);
  }
  close(signals);
  // A worker still waiting on an idle client holds nothing of ours that
  // needs an end: the run ends now rather than after its keep-alive time.
  if (!served) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
