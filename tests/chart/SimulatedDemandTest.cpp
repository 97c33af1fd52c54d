// The demand behind a full server against the truth: a week of an office
// server's clients simulated here (Poisson arrivals whose rate follows the
// hour of the day, exponential or lognormal holding times), once through a
// server with a limit, which writes the log the chart reads, and once with
// no limit, whose figures this file computes second by second. The chart's
// busy hour and high load, taken on its demand, must come near the
// unlimited server's; on the carried traffic alone they fall far below.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "ChartTestSupport.h"

namespace {

using Json = nlohmann::json;

constexpr uint64_t kMonday = 1704067200;  // 2024-01-01 00:00:00, a Monday
constexpr uint64_t kDay = 86400, kHour = 3600, kDays = 7;

// Per mille of the busiest hour's arrival rate, by clock hour.
constexpr int kWeekday[24] = {30, 25, 20, 20, 25, 40, 100, 300, 550, 800, 1000, 700,
                              450, 500, 500, 450, 380, 300, 220, 160, 120, 90, 60, 40};
constexpr int kWeekend[24] = {30, 25, 20, 20, 20, 25, 35, 60, 100, 150, 190, 200,
                              190, 170, 160, 150, 140, 120, 100, 90, 80, 70, 50, 40};

struct Client {
  uint64_t start;     // second of the log's clock
  uint64_t duration;  // as it would hold a place with no limit
  bool refused = false;
};

// Arrivals of a week as a Poisson process whose rate is `peakPerSecond`
// times the hour's share: exponential gaps drawn at the peak rate, spent
// hour by hour at each hour's share.
std::vector<Client> Arrivals(std::mt19937_64& random, double peakPerSecond,
                             const std::function<uint64_t()>& holding) {
  std::exponential_distribution<double> gap(peakPerSecond);
  std::vector<Client> clients;
  double t = 0;  // seconds since kMonday
  double budget = gap(random);
  while (t < kDays * kDay) {
    const uint64_t hour = static_cast<uint64_t>(t) / kHour;
    const int day = static_cast<int>(hour / 24), clock = static_cast<int>(hour % 24);
    const double share = (day < 5 ? kWeekday[clock] : kWeekend[clock]) / 1000.0;
    const double left = static_cast<double>((hour + 1) * kHour) - t;
    if (budget <= left * share) {
      t += budget / share;
      budget = gap(random);
      clients.push_back({kMonday + static_cast<uint64_t>(t), holding()});
    } else {
      budget -= left * share;
      t = static_cast<double>((hour + 1) * kHour);
    }
  }
  return clients;
}

// A server that admits a client while fewer than `limit` are in progress,
// and refuses it at once otherwise (refused clients do not retry).
void ApplyLimit(std::vector<Client>& clients, uint64_t limit) {
  std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<>> ends;
  for (Client& c : clients) {
    while (!ends.empty() && ends.top() <= c.start) ends.pop();
    if (ends.size() >= limit) {
      c.refused = true;
    } else {
      ends.push(c.start + c.duration);
    }
  }
}

std::string Line(uint64_t at, unsigned number, const char* message) {
  const time_t t = static_cast<time_t>(at);
  struct tm parts;
  gmtime_r(&t, &parts);
  char line[96];
  strftime(line, sizeof line, "%Y-%m-%d %H:%M:%S ", &parts);
  std::string text = line;
  snprintf(line, sizeof line, "S%06u  %s\r\n", number, message);
  return text + line;
}

// The log of the limited server, its lines in time order.
std::string LogOf(const std::vector<Client>& clients) {
  struct Event {
    uint64_t at;
    int order;  // a start before the end of the same second
    unsigned number;
    const char* message;
  };
  std::vector<Event> events;
  for (size_t i = 0; i < clients.size(); ++i) {
    const Client& c = clients[i];
    const auto n = static_cast<unsigned>(i + 1);
    events.push_back({c.start, 0, n, "New client from 192.0.2.1"});
    if (c.refused) {
      events.push_back({c.start, 1, n, "> 421 User limit reached, try again later"});
    } else {
      events.push_back({c.start + c.duration, 1, n, "End of session"});
    }
  }
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    return a.at != b.at ? a.at < b.at : a.order < b.order;
  });
  std::string log;
  for (const Event& e : events) log += Line(e.at, e.number, e.message);
  return log;
}

// The unlimited server's figures, second by second: every client holds its
// place for its own duration.
struct Truth {
  double busyTraffic = 0;
  double highLoad = 0;  // the mean of the 5 busiest days' busy hours
};

Truth UnlimitedFigures(const std::vector<Client>& clients) {
  uint64_t last = kMonday + kDays * kDay;
  for (const Client& c : clients) last = std::max(last, c.start + c.duration);
  std::vector<int64_t> level(last - kMonday + 1, 0);
  for (const Client& c : clients) {
    level[c.start - kMonday] += 1;
    level[c.start + c.duration - kMonday] -= 1;
  }
  for (size_t s = 1; s < level.size(); ++s) level[s] += level[s - 1];
  // The most session-seconds in [a, a + 3600), a from `from` to `to` - 3600.
  auto busiest = [&](uint64_t from, uint64_t to) {
    int64_t inside = 0, best = 0;
    for (uint64_t s = from; s < from + kHour; ++s) inside += level[s];
    best = inside;
    for (uint64_t a = from + 1; a + kHour <= to; ++a) {
      inside += level[a + kHour - 1] - level[a - 1];
      best = std::max(best, inside);
    }
    return static_cast<double>(best) / kHour;
  };
  Truth truth;
  truth.busyTraffic = busiest(0, level.size());
  std::vector<double> days;
  for (uint64_t d = 0; d < kDays; ++d) days.push_back(busiest(d * kDay, (d + 1) * kDay));
  std::sort(days.begin(), days.end(), std::greater<>());
  for (size_t i = 0; i < 5; ++i) truth.highLoad += days[i] / 5;
  return truth;
}

TEST(SimulatedDemand, TheChartsHighLoadAndBusyHourComeNearTheUnlimitedServers) {
  struct Case {
    const char* what;
    uint64_t seed;
    bool lognormal;
    uint64_t limit;
  };
  // 40 Erlangs offered at 10:00 on a weekday (mean holding 300 s).
  const Case cases[] = {
      {"exponential, limit 42", 11, false, 42},
      {"exponential, limit 30", 12, false, 30},
      {"lognormal, limit 38", 13, true, 38},
      {"lognormal, limit 32", 14, true, 32},
  };
  const double mean = 300, peakRate = 40.0 / mean;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::mt19937_64 random(c.seed);
    std::exponential_distribution<double> exponential(1 / mean);
    // sigma 1.2: a heavy tail, some sessions of hours.
    const double sigma = 1.2;
    std::lognormal_distribution<double> lognormal(std::log(mean) - sigma * sigma / 2, sigma);
    const std::function<uint64_t()> holding = [&] {
      const double d = c.lognormal ? lognormal(random) : exponential(random);
      return std::min<uint64_t>(static_cast<uint64_t>(std::llround(d)), 6 * kHour);
    };
    std::vector<Client> clients = Arrivals(random, peakRate, holding);
    const Truth truth = UnlimitedFigures(clients);
    ApplyLimit(clients, c.limit);

    ScratchDir dir;
    WriteFile(dir / "Tovrin.log", LogOf(clients));
    const RunResult run = RunChart({"--json", dir / "Tovrin.log"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json smtp = Json::parse(run.out)["kinds"][2];
    // The limit refuses 10-40% of the busy hour's clients.
    const double share = smtp["refusals"]["refused_share"].get<double>();
    EXPECT_GE(share, 0.10);
    EXPECT_LE(share, 0.40);
    const double busy = smtp["busy_hour"]["traffic"].get<double>();
    const double high = smtp["high_load"]["traffic"].get<double>();
    EXPECT_EQ(smtp["high_load"]["days"], 5);
    EXPECT_EQ(smtp["recommendation_basis"], "high_load");
    EXPECT_GE(busy, 0.95 * truth.busyTraffic) << truth.busyTraffic;
    EXPECT_LE(busy, 1.15 * truth.busyTraffic) << truth.busyTraffic;
    EXPECT_GE(high, 0.95 * truth.highLoad) << truth.highLoad;
    EXPECT_LE(high, 1.15 * truth.highLoad) << truth.highLoad;
    // What the log carried is held down by the limit: far below the truth.
    EXPECT_LT(smtp["high_load"]["carried_traffic"].get<double>(), 0.95 * truth.highLoad);
    // The weekdays' busy hours lie in the morning, 09:00 to 12:00.
    int morning = 0;
    for (size_t d = 0; d < 5; ++d) {
      const uint64_t start = smtp["days"][d]["busy_hour"]["start"].get<uint64_t>() % kDay;
      const uint64_t end = smtp["days"][d]["busy_hour"]["end"].get<uint64_t>() % kDay;
      if (start >= 9 * kHour && end <= 12 * kHour) ++morning;
    }
    EXPECT_GE(morning, 4);
    printf("%s: refused %.1f%% in the busy hour; busy hour %.3f (unlimited %.3f, %+.1f%%), "
           "high load %.3f (unlimited %.3f, %+.1f%%), carried high load %.3f; %d of 5 weekday busy hours "
           "in the morning\n",
           c.what, 100 * share, busy, truth.busyTraffic, 100 * (busy / truth.busyTraffic - 1), high,
           truth.highLoad, 100 * (high / truth.highLoad - 1), smtp["high_load"]["carried_traffic"].get<double>(),
           morning);
  }
}

}  // namespace
