// Refusals and how sessions ended, on small hand logs: the others in
// progress at each refusal (sessions with s <= t < s + d, itself excluded),
// the lower median and the p90 of them, the busy hour's own rule for
// arrivals at its edges, the offered traffic, and the verdict from the limit
// seen.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ChartTestSupport.h"

namespace {

using Json = nlohmann::ordered_json;

// A session of SMTP number `n` from `start` for `duration` seconds, ended by `end`.
std::string Smtp(unsigned n, unsigned start, unsigned duration, const std::string& end = "End of session") {
  char label[8];
  snprintf(label, sizeof label, "S%06u", n);
  return LogLineAt(start, label, "New client from 192.0.2.1") + LogLineAt(start + duration, label, end);
}
const std::string kLimit = "> 421 User limit reached, try again later";

Json Chart(const ScratchDir& dir, const std::string& log, const std::vector<std::string>& options = {}) {
  WriteFile(dir / "test.log", log);
  std::vector<std::string> args = options;
  args.insert(args.end(), {"--json", dir / "test.log"});
  const RunResult run = RunChart(args);
  EXPECT_EQ(run.status, 0) << run.err;
  return run.status == 0 ? Json::parse(run.out) : Json();
}

// Four sessions in progress from 0, 0, 10 and 20 to 100; the lines of a
// log need not come in time order for the chart.
const std::string kBackground = Smtp(1, 0, 100) + Smtp(2, 0, 100) + Smtp(3, 10, 90) + Smtp(4, 20, 80);

TEST(Refusals, OthersInProgressAtEachRefusal) {
  struct Case {
    const char* what;
    std::string log;
    Json inProgress;  // min, median, p90, max
  };
  const Case cases[] = {
      {"at 2, 3, 4, 4: the lower median is the second",
       kBackground + Smtp(10, 5, 0, kLimit) + Smtp(11, 15, 0, kLimit) + Smtp(12, 25, 0, kLimit) +
           Smtp(13, 26, 0, kLimit),
       {{"min", 2}, {"median", 3}, {"p90", 4}, {"max", 4}}},
      {"a refusal that lasts a second is not among the others",
       kBackground + Smtp(10, 30, 1, kLimit), {{"min", 4}, {"median", 4}, {"p90", 4}, {"max", 4}}},
      {"a session that starts in the refusal's second is in progress; one that ends there is not",
       kBackground + Smtp(20, 40, 30) + Smtp(21, 20, 20) + Smtp(10, 40, 0, kLimit),
       {{"min", 5}, {"median", 5}, {"p90", 5}, {"max", 5}}},
      {"ten refusals: the p90 is the ninth, above one overcount",
       [] {
         std::string log = kBackground + Smtp(30, 50, 10);  // five in progress over [50, 60)
         for (unsigned i = 0; i < 9; ++i) log += Smtp(40 + i, 21 + i, 0, kLimit);  // four each
         return log + Smtp(50, 55, 0, kLimit);
       }(),
       {{"min", 4}, {"median", 4}, {"p90", 4}, {"max", 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const Json smtp = Chart(dir, c.log)["kinds"][2];
    EXPECT_EQ(smtp["refusals"]["in_progress_at_refusal"], c.inProgress);
    EXPECT_EQ(smtp["refusals"]["limit_seen"], c.inProgress["p90"]);
  }
}

TEST(Refusals, TheBusyHoursEdgesAndTheOfferedTraffic) {
  // A busy period of 10 seconds: one session over [100, 110), refusals at
  // 99, 100, 109 and 110. Its arrivals are those with a <= t < a + S.
  ScratchDir dir;
  const std::string log = Smtp(1, 100, 10) + Smtp(2, 99, 0, kLimit) + Smtp(3, 100, 0, kLimit) +
                          Smtp(4, 109, 0, kLimit) + Smtp(5, 110, 0, kLimit);
  const Json smtp = Chart(dir, log, {"--busy-period", "10"})["kinds"][2];
  EXPECT_EQ(smtp["busy_hour"]["start"], 1551744000 + 100);
  EXPECT_EQ(smtp["busy_hour"]["arrivals"], 3);
  const Json& r = smtp["refusals"];
  EXPECT_EQ(r["sessions"], 4);
  EXPECT_EQ(r["busy_hour"], 2);
  EXPECT_EQ(r["refused_share"].get<double>(), 2.0 / 3.0);
  // The carried traffic is 1 Erlang; a third of the demand got through.
  EXPECT_DOUBLE_EQ(r["offered_traffic"].get<double>(), 3.0);
  EXPECT_EQ(smtp["busy_hour"]["recommended_max_users"], 10);  // 3 + 3 sqrt(3) + 2
  const Json& seen = smtp["erlang_b"].back();
  EXPECT_EQ(seen["basis"], "seen_limit");
  EXPECT_EQ(seen["max_users"], r["limit_seen"]);
}

TEST(Refusals, EndedByAndTheKindsWithoutRefusals) {
  ScratchDir dir;
  const std::string log = Smtp(1, 0, 5) + Smtp(2, 1, 0, "> 421 Temporary failure, try again later") +
                          Smtp(3, 2, 0, kLimit) + LogLineAt(3, "P000004", "New client") +
                          LogLineAt(4, "P000004", "> -ERR User limit") +
                          LogLineAt(5, "Send_01", "Attempting to deliver") + LogLineAt(9, "Send_01", "Delivered");
  const Json json = Chart(dir, log);
  const Json& smtp = json["kinds"][2];
  ASSERT_EQ(smtp["ended_by"].size(), 7u);
  EXPECT_EQ(smtp["ended_by"][0], (Json{{"text", "End of session"}, {"sessions", 1}}));
  EXPECT_EQ(smtp["ended_by"][2], (Json{{"text", "> 421 User limit"}, {"sessions", 1}}));
  EXPECT_EQ(smtp["ended_by"][3], (Json{{"text", "> 421 Temporar"}, {"sessions", 1}}));
  EXPECT_EQ(json["kinds"][1]["refusals"]["sessions"], 1);
  EXPECT_EQ(json["kinds"][1]["ended_by"][2], (Json{{"text", "> -ERR User limit"}, {"sessions", 1}}));
  EXPECT_TRUE(json["kinds"][3]["refusals"].is_null());
  EXPECT_EQ(json["kinds"][3]["ended_by"], (Json{{{"text", "Delivered"}, {"sessions", 1}},
                                                {{"text", "Failed"}, {"sessions", 0}}}));
  // No refusal in msa: its figures are there, all zero or null.
  EXPECT_EQ(json["kinds"][0]["refusals"], (Json{{"sessions", 0}, {"busy_hour", 0},
      {"refused_share", nullptr}, {"in_progress_at_refusal", nullptr}, {"limit_seen", nullptr},
      {"holding_seconds", nullptr}, {"offered_traffic", nullptr}}));
}

TEST(Refusals, TheVerdictUsesTheLimitSeenAndEveryOutputShowsThem) {
  ScratchDir dir;
  std::string log = kBackground;
  for (unsigned i = 0; i < 10; ++i) log += Smtp(40 + i, 30 + i, 0, kLimit);
  WriteFile(dir / "test.log", log);
  const RunResult text = RunChart({"--html", dir / "page.html", "--metrics", dir / "chart.prom", dir / "test.log"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("  Refused:     10 sessions, 10 in the busy hour (71.43% of its arrivals)\n"),
            std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  Verdict:     limit seen in the log: 4, from 10 refusals at 4 sessions in "),
            std::string::npos) << text.out;
  const Json verdict = Json::parse(RunChart({"--json", dir / "test.log"}).out)["kinds"][2]["verdict"];
  EXPECT_EQ(verdict["basis"], "seen");
  EXPECT_EQ(verdict["limit"], 4);
  EXPECT_EQ(verdict["state"], "raise");
  EXPECT_EQ(verdict["text"].get<std::string>().rfind(
                "limit seen in the log: 4, from 10 refusals at 4 sessions in progress; 71.43% of clients "
                "turned away in the busy hour, Erlang-B predicts ", 0), 0u) << verdict;
  // With a limit given, the verdict is on it.
  const RunResult given = RunChart({"--limit", "smtp=50", dir / "test.log"});
  EXPECT_NE(given.out.find("  Verdict:     limit 50 is enough"), std::string::npos) << given.out;
  const std::string metrics = ReadFile(dir / "chart.prom");
  EXPECT_NE(metrics.find("maxusers_refused_sessions{kind=\"smtp\"} 10\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("maxusers_busy_hour_refused_ratio{kind=\"smtp\"} 0.7142857142857143\n"),
            std::string::npos) << metrics;
  const std::string page = ReadFile(dir / "page.html");
  EXPECT_NE(page.find("class=\"refusal\""), std::string::npos);
  EXPECT_NE(page.find("<td>&gt; 421 User limit</td><td>10</td>"), std::string::npos);
}

// The generator's traffic truth (--stats) for a flat day with a limit on
// SMTP: the refused clients it counts, and the offered traffic of its model.
struct GeneratorTruth {
  uint64_t refused = 0, arrivals = 0;
  double offered = 0;  // of SMTP, in Erlangs
};

GeneratorTruth GeneratedDay(const std::string& log, unsigned limit, unsigned seed) {
  const RunResult made = RunProgram(LOGGEN_BINARY, {"--seed", std::to_string(seed), "--rate", "10",
                                                    "--limit", "smtp=" + std::to_string(limit),
                                                    "--start", "2024-03-04 00:00:00", "--until",
                                                    "2024-03-06 00:00:00", "--stats", "--out", log});
  EXPECT_EQ(made.status, 0) << made.err;
  GeneratorTruth truth;
  const size_t refused = made.err.find("refused at the user limit: S ");
  EXPECT_NE(refused, std::string::npos) << made.err;
  if (refused == std::string::npos) return truth;
  sscanf(made.err.c_str() + refused, "refused at the user limit: S %lu of %lu", &truth.refused,
         &truth.arrivals);
  // The table by clock hour: M, P, S and Send_ offered and carried; a flat
  // day offers the same every hour.
  const size_t noon = made.err.find("\n12:00");
  double m, mc, p, pc;
  EXPECT_EQ(sscanf(made.err.c_str() + noon + 1, "12:00 %lf %lf %lf %lf %lf", &m, &mc, &p, &pc, &truth.offered), 5);
  return truth;
}

TEST(Refusals, AgainstTheGeneratorsLimitAndTraffic) {
  for (const unsigned limit : {30u, 56u, 60u}) {
    SCOPED_TRACE(limit);
    ScratchDir dir;
    const GeneratorTruth truth = GeneratedDay(dir / "day.log", limit, limit);
    // The busy period as long as the two days: the estimate of the offered
    // traffic from the carried traffic and the refused share, taken over the
    // whole period, with no busy hour chosen for its high traffic.
    const RunResult run = RunChart({"--json", "--busy-period", "172800", dir / "day.log"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json smtp = Json::parse(run.out)["kinds"][2];
    const Json& r = smtp["refusals"];
    EXPECT_EQ(r["limit_seen"], limit);
    EXPECT_EQ(r["sessions"], truth.refused);
    EXPECT_NEAR(r["refused_share"].get<double>(), static_cast<double>(truth.refused) / truth.arrivals, 0.005);
    // Measured 5-6% below the model's offered traffic at shares of 5-12%
    // (sessions that never log an end carry traffic the log does not show);
    // at the share of a half that 30 gives, the estimate means little.
    if (limit != 30) {
      EXPECT_NEAR(r["offered_traffic"].get<double>() / truth.offered, 1.0, 0.08);
    }
    // The verdict is on the limit seen.
    const RunResult text = RunChart({dir / "day.log"});
    EXPECT_NE(text.out.find("Verdict:     limit seen in the log: " + std::to_string(limit) + ", from "),
              std::string::npos) << text.out;
  }
}

}  // namespace
