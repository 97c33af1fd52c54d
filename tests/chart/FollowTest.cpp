// maxusers-chart --follow, run for real on a free port of the loopback
// address: a log appended at a controlled pace, rotated by rename and
// truncated in place, and its served figures compared with a batch run of
// the chart on the same lines. Every wait is for a counter or a figure to
// reach a value, never a fixed time taken as proof.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <cstring>
#include <ctime>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "ChartTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// How long a wait for the follower may take before the test fails: long,
// for a loaded machine; a passing run waits only as long as it needs.
constexpr auto kPatience = std::chrono::seconds(60);

// The chart following in the background, its standard error in a pipe.
class Follower {
 public:
  explicit Follower(const std::vector<std::string>& args) {
    int err[2];
    if (pipe(err) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      // It ends with the test binary, however that ends.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(err[1], STDERR_FILENO);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      close(err[0]);
      std::vector<char*> argv{const_cast<char*>(MAXUSERS_CHART_BINARY)};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(MAXUSERS_CHART_BINARY, argv.data());
      _exit(127);
    }
    close(err[1]);
    err_ = err[0];
  }

  ~Follower() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (err_ >= 0) close(err_);
  }

  // Reads standard error up to "listening on ADDR:PORT"; false when the
  // program ends first (its words are then in Stderr()).
  bool WaitUntilListening() {
    const std::string mark = "listening on ";
    char chunk[4096];
    for (;;) {
      const size_t at = stderr_.find(mark);
      const size_t end = at == std::string::npos ? at : stderr_.find('\n', at);
      if (end != std::string::npos) {
        const std::string address = stderr_.substr(at + mark.size(), end - at - mark.size());
        const size_t colon = address.rfind(':');
        host_ = address.substr(0, colon);
        if (!host_.empty() && host_.front() == '[') host_ = host_.substr(1, host_.size() - 2);
        port_ = std::stoi(address.substr(colon + 1));
        return true;
      }
      const ssize_t got = read(err_, chunk, sizeof chunk);
      if (got <= 0) return false;
      stderr_.append(chunk, static_cast<size_t>(got));
    }
  }

  // Sends `signal` and, with `wait`, waits for the end: the exit status,
  // and how long it took.
  int Signal(int signal, double& seconds, bool wait = true) {
    const auto sent = Clock::now();
    kill(pid_, signal);
    if (!wait) return 0;
    int status = 0;
    waitpid(pid_, &status, 0);
    seconds = std::chrono::duration<double>(Clock::now() - sent).count();
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  httplib::Result Get(const std::string& path) const {
    httplib::Client client(host_, port_);
    client.set_connection_timeout(10);
    client.set_read_timeout(10);
    return client.Get(path.c_str());
  }

  // The samples of /metrics by name and labels; empty when it fails.
  std::map<std::string, double> Metrics() const {
    std::map<std::string, double> samples;
    const httplib::Result got = Get("/metrics");
    if (!got || got->status != 200) return samples;
    std::istringstream lines(got->body);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == '#') continue;
      const size_t blank = line.rfind(' ');
      samples[line.substr(0, blank)] = std::stod(line.substr(blank + 1));
    }
    return samples;
  }

  Json JsonFigures() const {
    const httplib::Result got = Get("/json");
    return got && got->status == 200 ? Json::parse(got->body) : Json();
  }

  // Waits until the metrics satisfy `done`; false after kPatience.
  bool WaitFor(const std::function<bool(std::map<std::string, double>&)>& done) const {
    const auto until = Clock::now() + kPatience;
    while (Clock::now() < until) {
      std::map<std::string, double> samples = Metrics();
      if (!samples.empty() && done(samples)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  int Port() const { return port_; }
  const std::string& Stderr() const { return stderr_; }
  // After the end: all it wrote on standard error.
  const std::string& StderrToTheEnd() {
    char chunk[4096];
    for (ssize_t got; (got = read(err_, chunk, sizeof chunk)) > 0;) stderr_.append(chunk, static_cast<size_t>(got));
    return stderr_;
  }

 private:
  pid_t pid_ = -1;
  int err_ = -1;
  std::string stderr_;
  std::string host_;
  int port_ = 0;
};

// A connection to the loopback address at `port` that sends nothing: its
// descriptor, or -1.
int ConnectSilently(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// Sends a request head whose header lines never end, in all up to `most`
// bytes: the bytes the server took before it cut the connection.
size_t HeaderLinesWithoutEnd(int port, size_t most) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return most;
  // Small buffers on this side, so that what the system holds for the
  // connection is far below what the server is asked to take.
  const int buffer = 64 * 1024;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  const timeval patience{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  size_t sent = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::string head = "GET /metrics HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 64; ++i) head += "X-Filler: " + std::string(1000, 'b') + "\r\n";
    while (sent < most) {
      const ssize_t put = send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      if (put <= 0) break;
      sent += static_cast<size_t>(put);
      head = head.substr(head.find("X-Filler"));  // the request line once
    }
  }
  close(fd);
  return sent;
}

// A run of the chart that must end by itself: were it to follow, a time
// limit ends it (status 124, or 137 when it did not heed SIGTERM) rather
// than the test waiting for ever.
RunResult RunBounded(const std::vector<std::string>& args) {
  std::vector<std::string> limited = {"-k", "5", "30", MAXUSERS_CHART_BINARY};
  limited.insert(limited.end(), args.begin(), args.end());
  return RunProgram("/usr/bin/timeout", limited);
}

void Append(const std::string& path, std::string_view bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  while (!bytes.empty()) {
    const ssize_t put = write(fd, bytes.data(), bytes.size());
    ASSERT_GT(put, 0);
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  close(fd);
}

// The lines of a log, each with its line end, grouped by the date that
// opens it.
std::map<std::string, std::vector<std::string>> LinesByDate(const std::string& text) {
  std::map<std::string, std::vector<std::string>> days;
  for (size_t at = 0; at < text.size();) {
    const size_t lf = text.find('\n', at);
    const size_t end = lf == std::string::npos ? text.size() : lf + 1;
    days[text.substr(at, 10)].push_back(text.substr(at, end - at));
    at = end;
  }
  return days;
}

std::string Joined(const std::vector<std::string>& lines, size_t from, size_t to) {
  std::string text;
  for (size_t i = from; i < to && i < lines.size(); ++i) text += lines[i];
  return text;
}

// The seconds of the log's clock at a line ("YYYY-MM-DD HH:MM:SS ...").
uint64_t SecondsOf(const std::string& line) {
  std::tm tm{};
  strptime(line.substr(0, 19).c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  return static_cast<uint64_t>(timegm(&tm));
}

// Appends `text` in pieces of about `pieceBytes`, a pause between them.
void AppendAtPace(const std::string& path, const std::string& text, size_t pieceBytes) {
  for (size_t at = 0; at < text.size();) {
    size_t end = std::min(text.size(), at + pieceBytes);
    Append(path, std::string_view(text).substr(at, end - at));
    at = end;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Everything appended so far has been read: the log's clock stands at the
// time of the last session line appended and no byte is unread.
bool CaughtUp(std::map<std::string, double>& m, uint64_t lastTime) {
  return m["maxusers_log_last_line_timestamp_seconds"] == static_cast<double>(lastTime) &&
         m["maxusers_log_unread_bytes"] == 0;
}

// The time of the last session line of `lines` (a start or an end).
uint64_t LastSessionTime(const std::vector<std::string>& lines) {
  for (size_t i = lines.size(); i-- > 0;) {
    const std::string& line = lines[i];
    if (line.find("New client") != std::string::npos || line.find("Attempting to") != std::string::npos ||
        line.find("End of session") != std::string::npos || line.find("User limit") != std::string::npos ||
        line.find("Delivered") != std::string::npos || line.find("Failed") != std::string::npos) {
      return SecondsOf(line);
    }
  }
  return 0;
}

TEST(FollowTest, RotationsAndATruncationGiveTheBatchRunsFigures) {
  ScratchDir dir;
  // Four days of an office server whose SMTP limit turns clients away.
  const RunResult made =
      RunProgram(LOGGEN_BINARY, {"--profile", "office", "--rate", "2", "--limit", "smtp=6", "--lf",
                                 "--start", "2024-03-04 00:00:00", "--until", "2024-03-08 00:00:00",
                                 "--out", dir / "whole.log"});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string whole = ReadFile(dir / "whole.log");
  std::map<std::string, std::vector<std::string>> days = LinesByDate(whole);
  ASSERT_EQ(days.size(), 4u);
  const std::vector<std::string>& day1 = days["2024-03-04"];
  const std::vector<std::string>& day2 = days["2024-03-05"];
  const std::vector<std::string>& day3 = days["2024-03-06"];
  const std::vector<std::string>& day4 = days["2024-03-07"];
  const std::vector<std::string> settings = {"--longest-session", "7200", "--limit", "smtp=6"};

  // The rotated set at the start: yesterday's log and today's so far.
  const std::string log = dir / "Tovrin.log";
  WriteFile(dir / "Tovrin.log.1", Joined(day1, 0, day1.size()));
  WriteFile(log, Joined(day2, 0, day2.size() / 2));
  std::vector<std::string> args = {"--follow", "--listen", "127.0.0.1:0", dir / "Tovrin.log.1", log};
  args.insert(args.end(), settings.begin(), settings.end());
  Follower follower(args);
  ASSERT_TRUE(follower.WaitUntilListening()) << follower.Stderr();

  // The rest of the day, then a rotation by rename: the old file keeps
  // the last lines written to it after the rename.
  AppendAtPace(log, Joined(day2, day2.size() / 2, day2.size() - 50), 16384);
  ASSERT_EQ(rename(log.c_str(), (dir / "Tovrin.log.0").c_str()), 0);
  Append(dir / "Tovrin.log.0", Joined(day2, day2.size() - 50, day2.size()));
  AppendAtPace(log, Joined(day3, 0, day3.size() / 2), 16384);
  ASSERT_TRUE(follower.WaitFor([&](auto& m) {
    return m["maxusers_log_rotations_total"] == 1 && CaughtUp(m, LastSessionTime(std::vector(day3.begin(), day3.begin() + day3.size() / 2)));
  })) << follower.Stderr();

  // A truncation in place, once all of it was read (what a copy-and-
  // truncate rotation does), then lines from the start of the file again.
  ASSERT_EQ(truncate(log.c_str(), 0), 0);
  AppendAtPace(log, Joined(day3, day3.size() / 2, day3.size()), 16384);
  ASSERT_TRUE(follower.WaitFor([&](auto& m) {
    return m["maxusers_log_truncations_total"] == 1 && CaughtUp(m, LastSessionTime(day3));
  }));

  // A second rename, and the last day in the new file.
  ASSERT_EQ(rename(log.c_str(), (dir / "Tovrin.log.0").c_str()), 0);
  AppendAtPace(log, Joined(day4, 0, day4.size()), 16384);
  ASSERT_TRUE(follower.WaitFor([&](auto& m) {
    return m["maxusers_log_rotations_total"] == 2 && CaughtUp(m, LastSessionTime(day4));
  }));

  // The batch run on the same lines.
  std::vector<std::string> batchArgs = {"--json", dir / "whole.log"};
  batchArgs.insert(batchArgs.end(), settings.begin(), settings.end());
  const RunResult batchRun = RunChart(batchArgs);
  ASSERT_EQ(batchRun.status, 0) << batchRun.err;
  const Json batch = Json::parse(batchRun.out);
  const Json live = follower.JsonFigures();
  ASSERT_FALSE(live.is_null());

  // Days 1 to 3 are settled (their sessions are let go): the log's clock
  // passed each one's end by more than the longest session.
  ASSERT_EQ(live["days"].size(), 4u);
  for (size_t d = 0; d < 4; ++d) EXPECT_EQ(live["days"][d]["settled"], d < 3) << d;
  for (size_t k = 0; k < 4; ++k) {
    const Json& b = batch["kinds"][k];
    const Json& l = live["kinds"][k];
    const std::string name = b["kind"];
    SCOPED_TRACE(name);
    EXPECT_EQ(l["sessions_total"], b["sessions"]);
    EXPECT_EQ(l["excluded_long_total"].get<uint64_t>(), 0u);
    if (!b["refusals"].is_null()) {
      EXPECT_EQ(l["refused_total"], b["refusals"]["sessions"]);
    }
    ASSERT_EQ(b["days"].size(), 4u);
    for (size_t d = 0; d < 4; ++d) {
      const Json& bd = b["days"][d];
      const Json& ld = live["days"][d]["kinds"][name];
      SCOPED_TRACE(bd["date"]);
      EXPECT_EQ(live["days"][d]["date"], bd["date"]);
      EXPECT_EQ(ld["sessions"], bd["sessions"]);
      EXPECT_EQ(ld["refused"], bd["refused"]);
      EXPECT_EQ(ld["peak"], bd["peak"]["sessions"]);
      EXPECT_EQ(ld["peak_first_at"], bd["peak"]["first_at"]);
      // Where no client was refused the demand is what was carried, and
      // the busy hour is the batch run's. Where one was, each refused client
      // counts for the mean admitted session of the sessions kept when the
      // day was figured: a day keeps its own, the batch run's is the whole
      // period's.
      if (b["refusals"].is_null() || b["refusals"]["sessions"] == 0) {
        EXPECT_EQ(ld["busy_hour"]["start"], bd["busy_hour"]["start"]);
        EXPECT_EQ(ld["busy_hour"]["traffic"], bd["busy_hour"]["traffic"]);
        EXPECT_EQ(ld["busy_hour"]["carried_traffic"], bd["busy_hour"]["carried_traffic"]);
      } else {
        EXPECT_GT(ld["busy_hour"]["traffic"].get<double>(), ld["busy_hour"]["carried_traffic"].get<double>());
      }
    }
    // Today is the batch run's last day; the peak over the days kept is
    // the batch run's peak.
    EXPECT_EQ(l["today"]["sessions"], b["days"][3]["sessions"]);
    EXPECT_EQ(l["today"]["peak"], b["days"][3]["peak"]["sessions"]);
    EXPECT_EQ(l["days_kept"]["peak"], b["peak"]["sessions"]);
    // The time-consistent busy hour, found to the minute on the four whole
    // days: never above the batch run's, found to the second, and close to
    // it (where the demand is what was carried).
    const Json& lc = l["days_kept"]["time_consistent_busy_hour"];
    const Json& bc = b["time_consistent_busy_hour"];
    ASSERT_FALSE(lc.is_null());
    EXPECT_EQ(lc["whole_days"], bc["whole_days"]);
    EXPECT_EQ(lc["offset"].get<uint64_t>() % 60, 0u);
    if (b["refusals"].is_null() || b["refusals"]["sessions"] == 0) {
      EXPECT_LE(lc["traffic"].get<double>(), bc["traffic"].get<double>() + 1e-9);
      EXPECT_GE(lc["traffic"].get<double>(), 0.99 * bc["traffic"].get<double>());
      EXPECT_LE(std::abs(lc["offset"].get<double>() - bc["offset"].get<double>()), 300.0);
    }
  }
  // The limit seen is that of the day not settled: a batch run on its
  // lines (the sessions that run into it from the day before change
  // nothing here); so is the mean admitted session.
  WriteFile(dir / "day4.log", Joined(day4, 0, day4.size()));
  batchArgs[1] = dir / "day4.log";
  const RunResult lastDay = RunChart(batchArgs);
  ASSERT_EQ(lastDay.status, 0) << lastDay.err;
  const Json lastDayFigures = Json::parse(lastDay.out)["kinds"][2];
  EXPECT_EQ(live["kinds"][2]["days_kept"]["limit_seen"], lastDayFigures["refusals"]["limit_seen"]);
  EXPECT_EQ(live["kinds"][2]["days_kept"]["holding_seconds"], lastDayFigures["refusals"]["holding_seconds"]);

  // Every family a settled day, refusals and a limit bring is in the format
  // Prometheus reads.
  if (OnPath("promtool")) {
    const httplib::Result metrics = follower.Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_NE(metrics->body.find("maxusers_time_consistent_busy_hour_traffic_erlangs{"), std::string::npos);
    WriteFile(dir / "metrics.prom", metrics->body);
    const RunResult check = RunProgram("/bin/sh", {"-c", "promtool check metrics < " + dir / "metrics.prom"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
  }

  double seconds = 0;
  EXPECT_EQ(follower.Signal(SIGTERM, seconds), 0);
  EXPECT_LT(seconds, 1.0);
}

// The log appended at 5 MB/s while ten clients scrape and one holds a
// connection open without sending a byte: every scrape is answered and the
// follower keeps up.
TEST(FollowTest, KeepsUpAtFiveMegabytesASecondWhileScraped) {
  ScratchDir dir;
  const RunResult made = RunProgram(LOGGEN_BINARY, {"--size", "10M", "--rate", "2000", "--lf", "--out",
                                                    dir / "whole.log"});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string whole = ReadFile(dir / "whole.log");
  const std::string log = dir / "Tovrin.log";
  WriteFile(log, "");
  Follower follower({"--follow", "--listen", "127.0.0.1:0", log});
  ASSERT_TRUE(follower.WaitUntilListening()) << follower.Stderr();

  // A client that connects and sends nothing, for the whole test.
  const int silent = ConnectSilently(follower.Port());
  ASSERT_GE(silent, 0);

  std::atomic<bool> appending{true};
  std::atomic<uint64_t> answered{0}, failed{0};
  std::atomic<double> worstLag{0};
  std::vector<std::thread> scrapers;
  for (int i = 0; i < 10; ++i) {
    scrapers.emplace_back([&] {
      while (appending) {
        const httplib::Result got = follower.Get("/metrics");
        if (!got || got->status != 200) {
          ++failed;
          continue;
        }
        ++answered;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const size_t at = got->body.find("\nmaxusers_log_lag_seconds ");
        if (at == std::string::npos) continue;
        const double lag = std::stod(got->body.substr(at + 26));
        for (double seen = worstLag; lag > seen && !worstLag.compare_exchange_weak(seen, lag);) {
        }
      }
    });
  }
  // 50 KiB every 10 ms, each piece at its own time of the schedule.
  const size_t piece = 5 * 1024 * 1024 / 100;
  const auto began = Clock::now();
  for (size_t at = 0, i = 0; at < whole.size(); at += piece, ++i) {
    std::this_thread::sleep_until(began + std::chrono::milliseconds(10 * i));
    Append(log, std::string_view(whole).substr(at, piece));
  }
  const auto appended = Clock::now();
  const uint64_t last = LastSessionTime(LinesByDate(whole).rbegin()->second);
  ASSERT_TRUE(follower.WaitFor([&](auto& m) { return CaughtUp(m, last); }));
  const double behind = std::chrono::duration<double>(Clock::now() - appended).count();
  appending = false;
  for (std::thread& scraper : scrapers) scraper.join();
  close(silent);

  RecordProperty("scrapes", std::to_string(answered.load()));
  RecordProperty("worst_lag_seconds", std::to_string(worstLag.load()));
  RecordProperty("caught_up_after_seconds", std::to_string(behind));
  EXPECT_EQ(failed, 0u);
  EXPECT_GE(answered, 10u);
  EXPECT_LE(worstLag.load(), 5.0);
  EXPECT_LE(behind, 5.0);
  // Nothing lost on the way: the batch run's sessions.
  const RunResult batch = RunChart({"--json", dir / "whole.log"});
  ASSERT_EQ(batch.status, 0) << batch.err;
  const Json figures = follower.JsonFigures();
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(figures["kinds"][k]["sessions_total"], Json::parse(batch.out)["kinds"][k]["sessions"]) << k;
  }
}

// A hostile log (CRs and NULs in lines, lines over 512 bytes, lone CRs,
// bad dates, the clock set back an hour) appended in pieces of an odd size,
// so that lines are cut anywhere: the batch run's sessions.
TEST(FollowTest, AHostileLogCutAnywhereCountsAsABatchRun) {
  ScratchDir dir;
  const RunResult made = RunProgram(LOGGEN_BINARY, {"--hostile", "--lines", "30000", "--out", dir / "whole.log"});
  ASSERT_EQ(made.status, 0) << made.err;
  const RunResult batch = RunChart({"--json", dir / "whole.log"});
  ASSERT_EQ(batch.status, 0) << batch.err;
  const Json expected = Json::parse(batch.out)["kinds"];
  const std::string log = dir / "Tovrin.log";
  WriteFile(log, "");
  Follower follower({"--follow", "--listen", "127.0.0.1:0", log});
  ASSERT_TRUE(follower.WaitUntilListening()) << follower.Stderr();
  const std::string whole = ReadFile(dir / "whole.log");
  for (size_t at = 0; at < whole.size(); at += 997) Append(log, std::string_view(whole).substr(at, 997));
  EXPECT_TRUE(follower.WaitFor([&](auto& m) {
    for (size_t k = 0; k < 4; ++k) {
      const std::string kind = expected[k]["kind"];
      if (m["maxusers_sessions_total{kind=\"" + kind + "\"}"] != expected[k]["sessions"].get<double>()) return false;
    }
    return m["maxusers_log_unread_bytes"] == 0;
  })) << follower.JsonFigures().dump();
}

// A few sessions, on the clock of LogLineAt.
std::string FewSessions() {
  return LogLineAt(10, "S000001", "New client from 192.0.2.1") +
         LogLineAt(12, "S000002", "New client from 192.0.2.2") +
         LogLineAt(20, "S000001", "End of session") +
         LogLineAt(25, "S000003", "New client from 192.0.2.3") +
         LogLineAt(25, "S000003", "> 421 User limit") +
         LogLineAt(30, "P000001", "New client from 192.0.2.4");
}

TEST(FollowTest, ServesThreePathsForGetAndHeadOnly) {
  ScratchDir dir;
  const std::string log = dir / "Tovrin.log";
  WriteFile(log, FewSessions());
  Follower follower({"--follow", "--listen", "127.0.0.1:0", log});
  ASSERT_TRUE(follower.WaitUntilListening()) << follower.Stderr();
  EXPECT_NE(follower.Stderr().find("listening on 127.0.0.1:"), std::string::npos);

  const httplib::Result metrics = follower.Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->status, 200);
  EXPECT_EQ(metrics->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  const std::map<std::string, double> m = follower.Metrics();
  EXPECT_EQ(m.at("maxusers_sessions_total{kind=\"smtp\"}"), 2);
  EXPECT_EQ(m.at("maxusers_refused_sessions_total{kind=\"smtp\"}"), 1);
  EXPECT_EQ(m.at("maxusers_sessions_in_progress{kind=\"smtp\"}"), 1);  // S000002
  EXPECT_EQ(m.at("maxusers_sessions_in_progress{kind=\"pop\"}"), 1);
  EXPECT_EQ(m.count("maxusers_refused_sessions_total{kind=\"smtpout\"}"), 0u);
  EXPECT_EQ(m.at("maxusers_log_last_line_timestamp_seconds"), 1551744000 + 30);

  const httplib::Result page = follower.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<meta http-equiv=\"refresh\" content=\"60\"/>"), std::string::npos);
  const Json json = follower.JsonFigures();
  EXPECT_EQ(json["kinds"][2]["today"]["sessions"], 2);

  httplib::Client client("127.0.0.1", follower.Port());
  const httplib::Result head = client.Head("/metrics");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
  struct Case {
    const char* method;
    const char* path;
    int status;
  };
  const Case kCases[] = {
      {"GET", "/metricsx", 404}, {"GET", "/json/", 404}, {"HEAD", "/nothing", 404},
      {"POST", "/metrics", 405}, {"PUT", "/", 405},      {"DELETE", "/json", 405},
  };
  for (const Case& c : kCases) {
    httplib::Request request;
    request.method = c.method;
    request.path = c.path;
    const httplib::Result got = client.send(request);
    ASSERT_TRUE(got) << c.method << " " << c.path;
    EXPECT_EQ(got->status, c.status) << c.method << " " << c.path;
    if (c.status == 405) {
      EXPECT_EQ(got->get_header_value("Allow"), "GET, HEAD");
    }
  }
  // A request line over 8 KiB is refused by the library.
  const httplib::Result longLine = client.Get(("/" + std::string(9000, 'a')).c_str());
  ASSERT_TRUE(longLine);
  EXPECT_EQ(longLine->status, 414);

  // Header lines of 1 KiB without end: the connection is cut off long
  // before the process has grown by what the client sent.
  const size_t most = 64 << 20;
  EXPECT_LT(HeaderLinesWithoutEnd(follower.Port(), most), most / 8);
  const httplib::Result after = follower.Get("/metrics");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);

  // A second follower cannot take the same port (and half the scrapes).
  const RunResult second =
      RunBounded({"--follow", "--listen", "127.0.0.1:" + std::to_string(follower.Port()), log});
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("cannot listen on 127.0.0.1:" + std::to_string(follower.Port()) +
                            ": Address already in use"),
            std::string::npos)
      << second.err;

  // The metrics are in the format Prometheus reads.
  if (OnPath("promtool")) {
    WriteFile(dir / "metrics.prom", metrics->body);
    const RunResult check = RunProgram("/bin/sh", {"-c", "promtool check metrics < " + dir / "metrics.prom"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
  }
}

TEST(FollowTest, SignalsEndTheRunWithStatusZeroAndHangUpGoesOn) {
  for (int signal : {SIGTERM, SIGINT}) {
    ScratchDir dir;
    const std::string log = dir / "Tovrin.log";
    WriteFile(log, FewSessions());
    Follower follower({"--follow", "--listen", "127.0.0.1:0", log});
    ASSERT_TRUE(follower.WaitUntilListening()) << follower.Stderr();
    // A client that sends nothing does not hold the end back.
    const int silent = ConnectSilently(follower.Port());
    ASSERT_GE(silent, 0);
    // After a hang-up the run goes on, and sees a file made anew at the path.
    double seconds = 0;
    ASSERT_EQ(rename(log.c_str(), (dir / "Tovrin.log.1").c_str()), 0);
    WriteFile(log, LogLineAt(40, "P000001", "End of session"));
    follower.Signal(SIGHUP, seconds, /*wait=*/false);
    ASSERT_TRUE(follower.WaitFor([](auto& m) {
      return m["maxusers_sessions_total{kind=\"pop\"}"] == 1 && m["maxusers_log_rotations_total"] == 1;
    }));
    EXPECT_EQ(follower.Signal(signal, seconds), 0) << strsignal(signal);
    EXPECT_LT(seconds, 1.0) << strsignal(signal);
    close(silent);
  }
}

// The metrics file for the textfile collector, without a server: it is
// written whole every --every seconds, and at the end.
TEST(FollowTest, WritesTheMetricsFileWholeEverySoOften) {
  ScratchDir dir;
  const std::string log = dir / "Tovrin.log";
  const std::string prom = dir / "textfile/maxusers.prom";
  ASSERT_EQ(mkdir((dir / "textfile").c_str(), 0755), 0);
  // A line without its line end waits for it.
  WriteFile(log, FewSessions() + LogLineAt(50, "S000002", "End of session").substr(0, 40));
  Follower follower({"--follow", "--metrics", prom, "--every", "1", log});
  auto total = [&](const std::string& kind) {
    const std::string text = FileExists(prom) ? ReadFile(prom) : "";
    const std::string name = "\nmaxusers_sessions_total{kind=\"" + kind + "\"} ";
    const size_t at = text.find(name);
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + name.size()));
  };
  auto waitFor = [&](const std::string& kind, int value) {
    for (const auto until = Clock::now() + kPatience; Clock::now() < until;) {
      if (total(kind) == value) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  ASSERT_TRUE(waitFor("smtp", 2));
  Append(log, LogLineAt(50, "S000002", "End of session").substr(40));
  ASSERT_TRUE(waitFor("smtp", 3));
  double seconds = 0;
  EXPECT_EQ(follower.Signal(SIGTERM, seconds), 0);
  // Only the file itself: no staged copy is left beside it.
  EXPECT_EQ(Names(dir / "textfile"), std::vector<std::string>{"maxusers.prom"});
}

// A metrics file that cannot be written is told once, not at every write,
// and the end, which writes it too, fails with status 1.
TEST(FollowTest, AMetricsFileThatCannotBeWrittenIsToldOnce) {
  ScratchDir dir;
  const std::string log = dir / "Tovrin.log";
  const std::string prom = dir / "missing/maxusers.prom";
  WriteFile(log, FewSessions());
  Follower follower({"--follow", "--listen", "127.0.0.1:0", "--metrics", prom, "--every", "1", log});
  ASSERT_TRUE(follower.WaitUntilListening()) << follower.Stderr();
  // Three seconds on the follower's own clock, so that writes were tried
  // at least twice: each new line makes it take its figures again.
  const double began = follower.Metrics()["maxusers_chart_last_run_timestamp_seconds"];
  unsigned second = 100;
  ASSERT_TRUE(follower.WaitFor([&](auto& m) {
    Append(log, LogLineAt(second++, "P000009", "New client from 192.0.2.9"));
    return m["maxusers_chart_last_run_timestamp_seconds"] >= began + 3;
  }));
  double seconds = 0;
  EXPECT_EQ(follower.Signal(SIGTERM, seconds), 1);
  const std::string told = "maxusers-chart: cannot write " + prom + ": No such file or directory\n";
  const std::string& said = follower.StderrToTheEnd();
  size_t times = 0;
  for (size_t at = said.find(told); at != std::string::npos; at = said.find(told, at + 1)) ++times;
  EXPECT_EQ(times, 2u) << said;  // once while running, once at the end
}

// The older logs of the set are read as a batch run reads them: a damaged
// compressed one is told, its complete lines count.
TEST(FollowTest, ADamagedOlderLogIsToldAndItsCompleteLinesCount) {
  ScratchDir dir;
  const std::string log = dir / "Tovrin.log";
  WriteFile(log, "");
  const std::string damaged = FixturePath("damaged-far-into-member.log.gz");
  Follower follower({"--follow", "--listen", "127.0.0.1:0", damaged, log});
  ASSERT_TRUE(follower.WaitUntilListening()) << follower.Stderr();
  EXPECT_NE(follower.Stderr().find("warning: " + damaged + ": compressed log damaged or cut off at line "),
            std::string::npos)
      << follower.Stderr();
  const RunResult batch = RunChart({"--json", damaged, log});
  ASSERT_EQ(batch.status, 0) << batch.err;
  const Json figures = follower.JsonFigures();
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(figures["kinds"][k]["sessions_total"], Json::parse(batch.out)["kinds"][k]["sessions"]) << k;
  }
}

// Two logs of the same period would count it twice: an error, as in a batch
// run, whether the copy is among the older logs or is the one to follow.
TEST(FollowTest, LogsOfTheSamePeriodAreAnError) {
  ScratchDir dir;
  const std::string period = FewSessions() + LogLineAt(300, "S000002", "End of session");
  WriteFile(dir / "Tovrin.log.1", period);
  WriteFile(dir / "copy.log", period);
  WriteFile(dir / "Tovrin.log", LogLineAt(3600, "S000010", "New client from 192.0.2.10"));
  for (const std::vector<std::string>& logs :
       {std::vector<std::string>{dir / "Tovrin.log.1", dir / "copy.log", dir / "Tovrin.log"},
        std::vector<std::string>{dir / "Tovrin.log.1", dir / "copy.log"}}) {
    std::vector<std::string> args = {"--follow", "--listen", "127.0.0.1:0"};
    args.insert(args.end(), logs.begin(), logs.end());
    const RunResult run = RunBounded(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(": the logs overlap (the same period twice, or a copy)"), std::string::npos) << run.err;
  }
}

// Only a file can be followed: the open of a FIFO would wait for a writer
// with the signals blocked, so that nothing but SIGKILL could end the run.
TEST(FollowTest, AFifoAsTheLogIsAnError) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  const RunResult run = RunBounded({"--follow", "--listen", "127.0.0.1:0", dir / "fifo"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(dir / "fifo" + ": not a regular file; --follow reads and follows files"), std::string::npos)
      << run.err;
}

TEST(FollowTest, UsageErrors) {
  ScratchDir dir;
  const std::string log = dir / "Tovrin.log";
  WriteFile(log, FewSessions());
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case kCases[] = {
      {{"--follow", "--listen", "0", dir.path}, "not a CSV directory"},
      {{"--follow", "--listen", "0", "-"}, "'-' (standard input) cannot be followed"},
      {{"--follow", "--listen", "0", "--json", log}, "--json cannot go with it"},
      {{"--follow", "--listen", "0", "--html", dir / "p.html", log}, "--html cannot go with it"},
      {{"--follow", log}, "--follow needs --listen ADDR:PORT or --metrics FILE"},
      {{"--listen", "127.0.0.1:0", log}, "--listen needs --follow"},
      {{"--every", "5", "--metrics", dir / "m.prom", log}, "--every needs --follow"},
      {{"--follow", "--listen", "127.0.0.1:99999", log}, "PORT from 0 to 65535"},
      {{"--follow", "--listen", "[::1]9469", log}, "expected [ADDRESS]:PORT"},
      {{"--follow", "--listen", "127.0.0.1:", log}, "PORT from 0 to 65535"},
      {{"--follow", "--metrics", dir / "m.prom", "--every", "0", log}, "--every 0: expected"},
      {{"--follow", "--metrics", dir / "m.prom", "--days", "x", log}, "--days x: expected"},
  };
  for (const Case& c : kCases) {
    const RunResult run = RunBounded(c.args);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

}  // namespace
