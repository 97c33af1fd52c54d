// A generated month of an office server whose limits turn clients away,
// rotated daily, read as an administrator would: one Max Users number per
// kind in every output, the limits seen equal to the limits set (on the
// month and on a week of it), MAIL OUT's mean in progress as the
// generator's own figures give it, and a warning naming a day whose file is
// left out.
#include <gtest/gtest.h>

#include <dirent.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "ChartTestSupport.h"

namespace {

using Json = nlohmann::json;

// The rotated files of `dir` whose names `keep` accepts.
std::vector<std::string> Files(const std::string& dir, const std::function<bool(const std::string&)>& keep) {
  std::vector<std::string> files;
  DIR* listing = opendir(dir.c_str());
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.rfind("Tovrin.log", 0) == 0 && keep(name)) files.push_back(dir + "/" + name);
  }
  closedir(listing);
  return files;
}

// The number after `head` in the generator's summary.
double StatAfter(const std::string& stats, const std::string& head) {
  const size_t at = stats.find(head);
  EXPECT_NE(at, std::string::npos) << head;
  return at == std::string::npos ? 0 : std::stod(stats.substr(at + head.size()));
}

// The sample of a metric family with this kind label.
std::string Metric(const std::string& metrics, const std::string& name, const char* kind) {
  const std::string head = name + "{kind=\"" + kind + "\"} ";
  const size_t at = metrics.find("\n" + head);
  if (at == std::string::npos) return "";
  const size_t from = at + 1 + head.size();
  return metrics.substr(from, metrics.find('\n', from) - from);
}

const char* const kKinds[] = {"msa", "pop", "smtp", "smtpout"};
const uint64_t kLimits[] = {20, 40, 60};

void OneMaxUsersPerKindInEveryOutputAndTheLimitsSeen(const ScratchDir& month, const std::string& stats) {
  const std::vector<std::string> files = Files(month.path, [](const std::string&) { return true; });
  ASSERT_EQ(files.size(), 30u);
  std::vector<std::string> args = {"--json", "--metrics", month.path + "/month.prom", "--html",
                                   month.path + "/month.html"};
  args.insert(args.end(), files.begin(), files.end());
  const RunResult json = RunChart(args);
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.err, "");
  const RunResult text = RunChart(files);
  ASSERT_EQ(text.status, 0);
  const Json root = Json::parse(json.out);
  const std::string metrics = ReadFile(month.path + "/month.prom");
  const std::string page = ReadFile(month.path + "/month.html");
  EXPECT_EQ(root["source"]["gaps"], Json::array());
  // The text's blocks, in the order of the kinds.
  const std::regex maxUsers("  Max Users:   (\\d+) recommended, from the high load of the 5 busiest whole days");
  std::vector<uint64_t> fromText;
  for (std::sregex_iterator m(text.out.begin(), text.out.end(), maxUsers), end; m != end; ++m) {
    fromText.push_back(std::stoull((*m)[1]));
  }
  ASSERT_EQ(fromText.size(), 4u) << text.out;
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(kKinds[k]);
    const Json& kind = root["kinds"][k];
    const uint64_t r = kind["busy_hour"]["recommended_max_users"].get<uint64_t>();
    EXPECT_EQ(kind["recommendation_basis"], "high_load");
    EXPECT_EQ(kind["high_load"]["recommended_max_users"], r);
    EXPECT_EQ(kind["erlang_b"][0]["basis"], "recommended");
    EXPECT_EQ(kind["erlang_b"][0]["max_users"], r);
    EXPECT_EQ(kind["what_if"][5]["max_users"], r);
    EXPECT_EQ(fromText[k], r);
    EXPECT_EQ(Metric(metrics, "maxusers_recommended_max_users", kKinds[k]), std::to_string(r));
    EXPECT_EQ(Metric(metrics, "maxusers_busy_hour_recommended_max_users", kKinds[k]), std::to_string(r));
    EXPECT_EQ(Metric(metrics, "maxusers_high_load_recommended_max_users", kKinds[k]), std::to_string(r));
    EXPECT_EQ(Metric(metrics, "maxusers_recommended_from_high_load", kKinds[k]), "1");
    EXPECT_NE(page.find(std::to_string(r) + " Max Users"), std::string::npos);
    if (k < 3) {
      // The verdict on the limit seen raises it to the same number.
      EXPECT_EQ(kind["refusals"]["limit_seen"], kLimits[k]);
      EXPECT_EQ(kind["verdict"]["basis"], "seen");
      EXPECT_NE(kind["verdict"]["text"].get<std::string>().find("raise it to " + std::to_string(r) + " ("),
                std::string::npos);
      EXPECT_EQ(Metric(metrics, "maxusers_demand_holding_seconds", kKinds[k]),
                kind["refusals"]["holding_seconds"].dump());
    }
  }
  // MAIL OUT: deliveries over an hour are no sessions, so a stray end line
  // meeting a delivery left open does not lift the mean in progress.
  // Send_ starts ("sessions started: ..., Send_ N") times their mean
  // holding time ("mean holding time: ..., Send_ H s") over the window.
  const double starts = StatAfter(stats, ", Send_ ");
  const double holding = StatAfter(stats, " s, Send_ ");
  const double expected = starts * holding / root["window"]["seconds"].get<double>();
  const double mean = root["kinds"][3]["mean_in_progress"].get<double>();
  EXPECT_NEAR(mean, expected, 0.05 * expected);
  printf("recommended: msa %s, pop %s, smtp %s, smtpout %s; MAIL OUT mean in progress %.3f, from the generator %.3f\n",
         root["kinds"][0]["busy_hour"]["recommended_max_users"].dump().c_str(),
         root["kinds"][1]["busy_hour"]["recommended_max_users"].dump().c_str(),
         root["kinds"][2]["busy_hour"]["recommended_max_users"].dump().c_str(),
         root["kinds"][3]["busy_hour"]["recommended_max_users"].dump().c_str(), mean, expected);
}

void TheLimitsSeenOnAWeekAndOnSingleDays(const ScratchDir& month) {
  // The files of 2026-11-02 to 2026-11-08: Tovrin.log.22.gz to .28.gz.
  const std::vector<std::string> week = Files(month.path, [](const std::string& name) {
    std::smatch m;
    if (!std::regex_match(name, m, std::regex("Tovrin\\.log\\.(\\d+)\\.gz"))) return false;
    const int n = std::stoi(m[1]);
    return n >= 22 && n <= 28;
  });
  ASSERT_EQ(week.size(), 7u);
  std::vector<std::string> args = {"--json"};
  args.insert(args.end(), week.begin(), week.end());
  const RunResult run = RunChart(args);
  ASSERT_EQ(run.status, 0) << run.err;
  const Json root = Json::parse(run.out);
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(root["kinds"][k]["refusals"]["limit_seen"], kLimits[k]) << kKinds[k];
  // A single day may see one or two below the limit: sessions that never
  // log an end hold places too.
  for (const std::string& day : week) {
    const Json one = Json::parse(RunChart({"--json", day}).out);
    for (size_t k = 0; k < 3; ++k) {
      const Json& seen = one["kinds"][k]["refusals"]["limit_seen"];
      if (seen.is_null()) continue;  // no refusal that day
      EXPECT_LE(seen.get<uint64_t>(), kLimits[k]) << day << " " << kKinds[k];
      EXPECT_GE(seen.get<uint64_t>() + 2, kLimits[k]) << day << " " << kKinds[k];
    }
  }
}

void ADailyFileLeftOutIsNamed(const ScratchDir& month) {
  // Tovrin.log.2.gz holds 2026-11-28.
  const std::vector<std::string> files =
      Files(month.path, [](const std::string& name) { return name != "Tovrin.log.2.gz"; });
  ASSERT_EQ(files.size(), 29u);
  std::vector<std::string> args = {"--json"};
  args.insert(args.end(), files.begin(), files.end());
  const RunResult run = RunChart(args);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "maxusers-chart: warning: no session line from 2026-11-28 to 2026-11-28, between " +
                         month.path + "/Tovrin.log.3.gz and " + month.path + "/Tovrin.log.1\n");
  EXPECT_EQ(Json::parse(run.out)["source"]["gaps"], Json::parse(R"([{"from": "2026-11-28", "to": "2026-11-28"}])"));
}

// The month is generated once (about a second) for all three.
TEST(GeneratedMonth, WhatTheAdministratorOfAFullServerReads) {
  ScratchDir month;
  const RunResult made = RunProgram(
      LOGGEN_BINARY, {"--profile", "office", "--rate", "12", "--limit", "smtp=60", "--limit", "pop=40", "--limit",
                      "msa=20", "--start", "2026-11-01 00:00:00", "--until", "2026-12-01 00:00:00", "--rotate",
                      "daily", "--out", month / "Tovrin.log", "--stats"});
  ASSERT_EQ(made.status, 0) << made.err;
  {
    SCOPED_TRACE("the month");
    OneMaxUsersPerKindInEveryOutputAndTheLimitsSeen(month, made.err);
  }
  {
    SCOPED_TRACE("a week and its days");
    TheLimitsSeenOnAWeekAndOnSingleDays(month);
  }
  {
    SCOPED_TRACE("a day left out");
    ADailyFileLeftOutIsNamed(month);
  }
}

}  // namespace
