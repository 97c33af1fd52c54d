// The trend of a year of history: a history of 52 ISO weeks of every kind
// is made in a scratch directory, then `maxusers-chart --history FILE
// --trend --weeks 52` is timed as a whole run (median of 9, each output
// formatted), and so is the reading back and working out in this process.
// The target is 100 ms for the run.
//   build-bench/bench/bench_trend build-bench/maxusers-chart
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "HistoryStore.h"

namespace {

// Midnight UTC on a Monday, so the 364 days made below fill exactly 52 ISO weeks; a midweek start
// would touch 53.
constexpr uint64_t kMonday = 1767571200;  // 2026-01-05
constexpr double kTargetMs = 100;
constexpr int kRuns = 9;

// Sorts its own copy, so the caller's order is kept. Needs at least one value; for nine it takes
// index 4, the fifth smallest.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One run of the binary with its output sent to /dev/null; its status.
int RunQuietly(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    // Done in the child before execv, because the new program inherits the redirected descriptor;
    // standard error stays visible. The child leaves by _exit so that it neither runs the parent's
    // exit handlers nor flushes its copied buffers.
    if (!freopen("/dev/null", "w", stdout)) _exit(126);
    std::vector<char*> argv;
    // The pointers borrow the text of `args`, which outlives them here; execv needs the null
    // pointer at the end.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code, so 128 stands in and the caller's test for zero
  // fails.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace

// Returns 2 for a wrong argument count and 1 when a step fails, but 0 even when the target is
// missed: the verdict is only printed.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_trend MAXUSERS_CHART\n");
    return 2;
  }
  char scratch[] = "/tmp/maxusers-bench-trend.XXXXXX";
  if (mkdtemp(scratch) == nullptr) return 1;
  const std::string history = std::string(scratch) + "/history.db";
  std::vector<StoredDay> days;
  for (uint64_t d = 0; d < 52 * 7; ++d) {
    for (int k = 0; k < KindCount; ++k) {
      StoredDay day;
      day.start = kMonday + d * 86400;
      day.kind = k;
      day.coveredSeconds = 86400;
      day.sessions = 1000;
      day.busyPeriod = 3600;
      // Grows by 2% a week, with a three-day ripple of 1, 1.1 and 1.2. For kind 0 on day 7 this
      // gives 10 * 1.02 * 1.1 = 11.22.
      day.demand = day.carried = (10.0 + k) * std::pow(1.02, static_cast<double>(d) / 7) * (1 + 0.1 * (d % 3));
      day.limitGiven = 60;
      days.push_back(day);
    }
  }
  std::string error;
  if (!StoreDays(history, 10, days, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::vector<double> inProcess, wholeRun, wholeRunAllOutputs;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<StoredDay> loaded;
    if (!LoadDays(history, 10, loaded, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    const HistoryTrend trend = TrendOfStoredDays(loaded, 52, {});
    inProcess.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    // Checked after the clock is read, so it costs no measured time; it keeps an incomplete trend
    // from passing as a fast one.
    if (!trend.kinds[0] || trend.kinds[0]->weeks.size() != 52) return 1;
  }
  const std::string page = std::string(scratch) + "/trend.html", metrics = std::string(scratch) + "/trend.prom";
  for (int i = 0; i < kRuns; ++i) {
    // The interval spans fork, program start, the work and the wait for exit, unlike the
    // in-process figure.
    auto start = std::chrono::steady_clock::now();
    if (RunQuietly({argv[1], "--history", history, "--trend", "--weeks", "52"}) != 0) return 1;
    wholeRun.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    start = std::chrono::steady_clock::now();
    if (RunQuietly({argv[1], "--history", history, "--trend", "--weeks", "52", "--json", "--html", page,
                    "--metrics", metrics}) != 0) {
      return 1;
    }
    wholeRunAllOutputs.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::system(("rm -rf " + std::string(scratch)).c_str());
  const double run = Median(wholeRun), all = Median(wholeRunAllOutputs);
  std::printf("trend: 52 weeks x 4 kinds (%zu days stored): read back and worked out %.2f ms in process\n",
              days.size(), Median(inProcess));
  // The slower of the two whole-run medians decides: 80 ms and 120 ms would print NOT MET. The
  // in-process median is not judged.
  std::printf("trend: maxusers-chart --history --trend --weeks 52: %.1f ms (text), %.1f ms (JSON, page and "
              "metrics); target %.0f ms: %s\n",
              run, all, kTargetMs, std::max(run, all) <= kTargetMs ? "met" : "NOT MET");
  return 0;
}
