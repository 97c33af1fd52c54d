// The demand behind a full server, on small hand logs: each refused session
// counts from its start for h seconds (the mean admitted session, half up),
// clipped at the window's end; the busy hours on the demand with the carried
// traffic beside them; the limit seen as the k-th largest at refusal; the
// longest session per kind; the days without a session line.
#include <gtest/gtest.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ChartTestSupport.h"

namespace {

using Json = nlohmann::ordered_json;

const std::string kLimit = "> 421 User limit reached, try again later";
constexpr uint64_t kBase = 1551744000;  // 2019-03-05 00:00:00, the day of LogLineAt

// A line at `at` seconds after 1970 on the log's clock.
std::string LineAt(uint64_t at, const std::string& label, const std::string& message) {
  const time_t t = static_cast<time_t>(at);
  struct tm parts;
  gmtime_r(&t, &parts);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &parts);
  std::string padded = label;
  padded.resize(7, ' ');
  return stamp + padded + "  " + message + "\r\n";
}

// SMTP session `n` from `start` (seconds after kBase) for `duration`, ended by `end`.
std::string Smtp(unsigned n, uint64_t start, uint64_t duration, const std::string& end = "End of session") {
  char label[8];
  snprintf(label, sizeof label, "S%06u", n % 1000000);
  return LineAt(kBase + start, label, "New client from 192.0.2.1") + LineAt(kBase + start + duration, label, end);
}

Json ChartOf(const ScratchDir& dir, const std::string& log, std::vector<std::string> options = {}) {
  WriteFile(dir / "test.log", log);
  options.insert(options.end(), {"--json", dir / "test.log"});
  const RunResult run = RunChart(options);
  EXPECT_EQ(run.status, 0) << run.err;
  return run.status == 0 ? Json::parse(run.out) : Json();
}

TEST(Demand, RefusedClientsCountForTheMeanAdmittedSession) {
  struct Case {
    const char* what;
    std::string log;
    const char* busyPeriod;
    Json holding;           // h, or null
    uint64_t busyStart;     // after kBase
    double traffic;         // the busy hour's demand
    double carried;         // the carried traffic of the same seconds
    Json offered;           // refusals.offered_traffic
    uint64_t arrivals, refusedInBusyHour;
  };
  const Case cases[] = {
      // Admitted [0,100), [500,600), [1000,1100): h = 100. The refusal at 500
      // doubles that hour, the one at 800 adds an hour of its own; carried
      // alone, the earliest hour of 1 Erlang would win.
      {"a refusal inside and one outside the busy hour",
       Smtp(1, 0, 100) + Smtp(2, 500, 100) + Smtp(3, 1000, 100) + Smtp(4, 500, 0, kLimit) +
           Smtp(5, 800, 0, kLimit),
       "100", 100, 500, 2.0, 1.0, 2.0, 2, 1},
      // Two admitted of 100 s and a refusal from 50 lasting 3 s: it counts
      // for [50, 150), clipped at the window's end, 100, in place of its own
      // [50, 53).
      {"a refusal lasting 3 s", Smtp(1, 0, 100) + Smtp(2, 0, 100) + Smtp(3, 50, 3, kLimit), "100", 100, 0,
       2.5, 2.03, 2.5, 3, 1},
      // 10 and 11 s: a mean of 10.5, h = 11 (half up); the refusal at 0
      // counts for [0, 11).
      {"h rounds half up", Smtp(1, 0, 10) + Smtp(2, 0, 11) + Smtp(3, 0, 0, kLimit), "11", 11, 0, 32.0 / 11,
       21.0 / 11, 32.0 / 11, 3, 1},
      // 10, 10 and 11 s: 10.33, h = 10.
      {"h rounds down below a half", Smtp(1, 0, 10) + Smtp(2, 0, 10) + Smtp(3, 0, 11) + Smtp(4, 0, 0, kLimit),
       "11", 10, 0, 41.0 / 11, 31.0 / 11, 41.0 / 11, 4, 1},
      // 0, 0 and 1 s: h = (2 + 3) div 6 = 0, so the refusal keeps its own
      // 0 s and the demand is what was carried.
      {"h = 0", Smtp(1, 0, 0) + Smtp(2, 0, 0) + Smtp(3, 0, 1) + Smtp(4, 0, 0, kLimit), "1", 0, 0, 1.0, 1.0,
       1.0, 4, 1},
      // Only refused SMTP sessions, beside a POP session for a window: no
      // mean to count them for, so the demand is the sessions as logged.
      {"refusals and no admitted session",
       Smtp(1, 0, 0, kLimit) + Smtp(2, 10, 2, kLimit) + LineAt(kBase, "P000001", "New client") +
           LineAt(kBase + 20, "P000001", "End of session"),
       "20", nullptr, 0, 0.1, 0.1, nullptr, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const Json smtp = ChartOf(dir, c.log, {"--busy-period", c.busyPeriod})["kinds"][2];
    const Json& busy = smtp["busy_hour"];
    EXPECT_EQ(smtp["refusals"]["holding_seconds"], c.holding);
    EXPECT_EQ(busy["start"], kBase + c.busyStart);
    EXPECT_DOUBLE_EQ(busy["traffic"].get<double>(), c.traffic);
    EXPECT_DOUBLE_EQ(busy["carried_traffic"].get<double>(), c.carried);
    if (c.offered.is_null()) {
      EXPECT_TRUE(smtp["refusals"]["offered_traffic"].is_null());
    } else {
      EXPECT_DOUBLE_EQ(smtp["refusals"]["offered_traffic"].get<double>(), c.offered.get<double>());
    }
    EXPECT_EQ(busy["arrivals"], c.arrivals);
    EXPECT_EQ(smtp["refusals"]["busy_hour"], c.refusedInBusyHour);
    // One recommendation, on the busy hour's demand (no whole days here).
    EXPECT_EQ(smtp["recommendation_basis"], "busy_hour");
    EXPECT_EQ(smtp["erlang_b"][0]["max_users"], busy["recommended_max_users"]);
  }
}

TEST(Demand, TheTextSaysHowTheDemandWasMade) {
  struct Case {
    std::string log;
    const char* line;
  };
  const Case cases[] = {
      {Smtp(1, 0, 100) + Smtp(2, 500, 100) + Smtp(3, 500, 0, kLimit) + Smtp(4, 800, 0, kLimit),
       "  Demand:      each of the 2 refused clients counted for 100 s, the mean admitted session\n"},
      {Smtp(1, 0, 0) + Smtp(2, 0, 0) + Smtp(3, 0, 1) + Smtp(4, 0, 0, kLimit),
       "  Demand:      the mean admitted session is under half a second: the refused clients count as logged\n"},
      {Smtp(1, 0, 0, kLimit) + LineAt(kBase, "P000001", "New client") + LineAt(kBase + 20, "P000001", "End"),
       "  Demand:      no session was admitted, so there is no mean to count the refused clients for: they\n"
       "               count as logged\n"},
      // A kind with refusals shows what was carried beside the demand, also
      // where the two are the same.
      {Smtp(1, 0, 0) + Smtp(2, 0, 0) + Smtp(3, 0, 1) + Smtp(4, 0, 0, kLimit),
       "  Carried:     1.000 Erlangs in the same seconds, as the log's sessions held them\n"},
      {Smtp(1, 0, 0) + Smtp(2, 86400, 0) + Smtp(3, 86400, 1) + Smtp(4, 86400, 0, kLimit),
       "    date              sessions  peak  busy hour              demand  carried  refused\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFile(dir / "test.log", c.log);
    const RunResult run = RunChart({dir / "test.log"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
  }
  // A verdict on a limit the peak reached: the refused clients are in the
  // demand, not missing from it.
  ScratchDir dir;
  WriteFile(dir / "test.log", cases[0].log);
  const RunResult run = RunChart({"--limit", "smtp=1", dir / "test.log"});
  EXPECT_NE(run.out.find("the peak reached the limit, and the clients it refused are counted in the demand"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("the demand was higher"), std::string::npos) << run.out;
}

// `count` refused SMTP sessions at `at`, numbered from `first`.
std::string Refusals(unsigned first, unsigned count, uint64_t at) {
  std::string log;
  for (unsigned i = 0; i < count; ++i) log += Smtp(first + i, at, 0, kLimit);
  return log;
}

TEST(Demand, TheLimitSeenIsTheKthLargestAtRefusal) {
  // Four sessions in progress over [0, 5000), three over [5000, 10000),
  // five over [100, 200): a refusal sees 4, 3 or 5 others.
  const std::string background =
      Smtp(1, 0, 10000) + Smtp(2, 0, 10000) + Smtp(3, 0, 10000) + Smtp(4, 0, 5000) + Smtp(5, 100, 100);
  struct Case {
    const char* what;
    std::string refusals;
    uint64_t limitSeen, p90;
  };
  const Case cases[] = {
      {"one refusal: k = 1", Refusals(100, 1, 1000), 4, 4},
      {"two at two levels: the lower", Refusals(100, 1, 1000) + Refusals(200, 1, 6000), 3, 4},
      {"200 with one overcount: the second largest", Refusals(1000, 199, 1000) + Refusals(2000, 1, 150), 4, 4},
      {"201 with two overcounts: the third largest", Refusals(1000, 199, 1000) + Refusals(2000, 2, 150), 4, 4},
      {"200 with two overcounts: they decide", Refusals(1000, 198, 1000) + Refusals(2000, 2, 150), 5, 4},
      // 95 of 100 refusals miss a session of the log: the p90 would say 3.
      {"most refusals undercount", Refusals(1000, 95, 6000) + Refusals(2000, 5, 1000), 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const Json r = ChartOf(dir, background + c.refusals)["kinds"][2]["refusals"];
    EXPECT_EQ(r["limit_seen"], c.limitSeen);
    EXPECT_EQ(r["in_progress_at_refusal"]["p90"], c.p90);
  }
}

TEST(Demand, TheLongestSessionPerKindInBothModes) {
  // Deliveries of 3600 and 3601 s, and an SMTP session of 3601 s.
  const std::string log = LineAt(kBase, "Send_01", "Attempting to send message") +
                          LineAt(kBase + 3600, "Send_01", "Delivered to host") +
                          LineAt(kBase + 1, "Send_02", "Attempting to send message") +
                          LineAt(kBase + 3602, "Send_02", "Delivered to host") + Smtp(1, 0, 3601);
  struct Case {
    std::vector<std::string> options;
    uint64_t deliveries, excludedDeliveries, smtpExcluded;
    Json longest;
  };
  const Case cases[] = {
      {{}, 1, 1, 0, {{"msa", 86400}, {"pop", 86400}, {"smtp", 86400}, {"smtpout", 3600}}},
      {{"--longest-session", "smtpout=3601"}, 2, 0, 0,
       {{"msa", 86400}, {"pop", 86400}, {"smtp", 86400}, {"smtpout", 3601}}},
      // A bare value is all=; a kind's own value beats it wherever it stands.
      {{"--longest-session", "smtpout=4000", "--longest-session", "3600"}, 2, 0, 1,
       {{"msa", 3600}, {"pop", 3600}, {"smtp", 3600}, {"smtpout", 4000}}},
      {{"--longest-session", "mail-out=100", "--longest-session", "smtpout=3600"}, 1, 1, 0,
       {{"msa", 86400}, {"pop", 86400}, {"smtp", 86400}, {"smtpout", 3600}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "defaults" : c.options.back());
    ScratchDir dir, csv;
    WriteFile(dir / "test.log", log);
    ASSERT_EQ(RunMaxusers({dir / "test.log", csv.path}).status, 0);
    for (const std::string& input : {dir / "test.log", csv.path}) {
      std::vector<std::string> args = c.options;
      args.insert(args.end(), {"--json", input});
      const RunResult run = RunChart(args);
      ASSERT_EQ(run.status, 0) << run.err;
      const Json json = Json::parse(run.out);
      EXPECT_EQ(json["longest_session_seconds"], c.longest) << input;
      EXPECT_EQ(json["kinds"][3]["sessions"], c.deliveries) << input;
      EXPECT_EQ(json["kinds"][3]["excluded_long_sessions"], c.excludedDeliveries) << input;
      EXPECT_EQ(json["kinds"][2]["excluded_long_sessions"], c.smtpExcluded) << input;
    }
  }
}

TEST(Demand, DaysWithoutASessionLine) {
  // Session lines on days 0 and 2 of a.log and on day 5 of b.log: day 1 is
  // missing inside a.log, days 3 and 4 between the two.
  ScratchDir dir;
  const uint64_t day = 86400;
  WriteFile(dir / "a.log", Smtp(1, 3600, 60) + Smtp(2, 2 * day + 3600, 60));
  WriteFile(dir / "b.log", Smtp(3, 5 * day + 3600, 60));
  WriteFile(dir / "c.log", Smtp(4, 5 * day + 7200, 60));
  const RunResult run = RunChart({"--json", dir / "b.log", dir / "a.log"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "maxusers-chart: warning: no session line from 2019-03-06 to 2019-03-06, inside " +
                         (dir / "a.log") + "\n" +
                         "maxusers-chart: warning: no session line from 2019-03-08 to 2019-03-09, between " +
                         (dir / "a.log") + " and " + (dir / "b.log") + "\n");
  EXPECT_EQ(Json::parse(run.out)["source"]["gaps"],
            Json::parse(R"([{"from": "2019-03-06", "to": "2019-03-06"}, {"from": "2019-03-08", "to": "2019-03-09"}])"));
  const RunResult text = RunChart({dir / "a.log", dir / "b.log"});
  EXPECT_NE(text.out.find("  no session line on 2019-03-06\n  no session line from 2019-03-08 to 2019-03-09\n"),
            std::string::npos)
      << text.out;
  const RunResult metrics = RunChart({"--metrics", "-", dir / "a.log", dir / "b.log"});
  EXPECT_NE(metrics.out.find("\nmaxusers_log_gap_days 3\n"), std::string::npos) << metrics.out;
  // Days that follow one another: no gap, no warning.
  const RunResult none = RunChart({"--json", dir / "b.log", dir / "c.log"});
  EXPECT_EQ(none.err, "");
  EXPECT_EQ(Json::parse(none.out)["source"]["gaps"], Json::array());
  // A plain log of some MiB, read on threads segment by segment, and the
  // same from a pipe on one thread: the two middle days of four taken out.
  const RunResult made = RunProgram(LOGGEN_BINARY, {"--profile", "office", "--rate", "2", "--start",
                                                    "2024-03-04 00:00:00", "--until", "2024-03-08 00:00:00"});
  ASSERT_EQ(made.status, 0);
  std::string cut;
  for (size_t at = 0; at < made.out.size();) {
    const size_t end = made.out.find('\n', at) + 1;
    const std::string_view line(made.out.data() + at, end - at);
    if (line.rfind("2024-03-05", 0) != 0 && line.rfind("2024-03-06", 0) != 0) cut += line;
    at = end;
  }
  ASSERT_GT(cut.size(), 4u << 20);
  WriteFile(dir / "cut.log", cut);
  const std::string warning = "maxusers-chart: warning: no session line from 2024-03-05 to 2024-03-06, inside ";
  EXPECT_EQ(RunChart({"--json", dir / "cut.log"}).err, warning + (dir / "cut.log") + "\n");
  EXPECT_EQ(RunProgram(MAXUSERS_CHART_BINARY, {"--json", "-"}, "", cut).err, warning + "-\n");
  // A start line dated 2100 that never ends: one run of 29,500 days, one line.
  WriteFile(dir / "stray.log", Smtp(5, 3600, 60) + LineAt(4102444800, "S000009", "New client from 192.0.2.9"));
  const RunResult stray = RunChart({"--json", dir / "stray.log"});
  EXPECT_EQ(stray.status, 0);
  EXPECT_EQ(stray.err, "maxusers-chart: warning: no session line from 2019-03-06 to 2099-12-31, inside " +
                           (dir / "stray.log") + "\n");
}

TEST(Demand, ARotatedSetInShuffledOrderCountsADemandOverMidnightOnBothDays) {
  // Day 1 ends with a refusal at 23:59:00 beside an admitted session of
  // 120 s over midnight, cut by the rotation; day 2 has one more of 120 s
  // from 00:00:30. h = 120, so the refusal's demand runs to 00:01:00.
  ScratchDir dir;
  const uint64_t day = 86400;
  const std::string over = Smtp(1, day - 60, 120);
  const size_t split = over.find("\r\n") + 2;
  WriteFile(dir / "Tovrin.log.1", over.substr(0, split) + Smtp(2, day - 60, 0, kLimit));
  WriteFile(dir / "Tovrin.log", over.substr(split) + Smtp(3, day + 30, 120));
  struct DayCase {
    double traffic, carried;
  };
  // The last minute of day 1; the first of day 2.
  const DayCase days[] = {{2.0, 1.0}, {2.5, 1.5}};
  for (const std::vector<std::string>& order :
       {std::vector<std::string>{dir / "Tovrin.log", dir / "Tovrin.log.1"},
        std::vector<std::string>{dir / "Tovrin.log.1", dir / "Tovrin.log"}}) {
    std::vector<std::string> args = {"--json", "--busy-period", "60"};
    args.insert(args.end(), order.begin(), order.end());
    const RunResult run = RunChart(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const Json json = Json::parse(run.out);
    EXPECT_EQ(json["source"]["files"], Json({dir / "Tovrin.log.1", dir / "Tovrin.log"}));
    EXPECT_EQ(json["source"]["gaps"], Json::array());
    const Json& smtp = json["kinds"][2];
    EXPECT_EQ(smtp["refusals"]["holding_seconds"], 120);
    ASSERT_EQ(smtp["days"].size(), 2u);
    for (size_t d = 0; d < 2; ++d) {
      EXPECT_DOUBLE_EQ(smtp["days"][d]["busy_hour"]["traffic"].get<double>(), days[d].traffic) << d;
      EXPECT_DOUBLE_EQ(smtp["days"][d]["busy_hour"]["carried_traffic"].get<double>(), days[d].carried) << d;
    }
  }
}

}  // namespace
