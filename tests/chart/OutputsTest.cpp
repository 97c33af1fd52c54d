// What the binary writes: the JSON contract, the text verdicts, the metrics
// file as promtool sees it, and output files that cannot be written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ChartTestSupport.h"

namespace {

using Json = nlohmann::ordered_json;

// Two hours, each with one session of a full hour; POP and MAIL OUT absent.
void TwoBusyHours(const std::string& dir) {
  // Each +1 row carries the session's length in its third column, here the same as the distance to
  // its -1 row: 4600 - 1000 = 3600 and 11800 - 8200 = 3600.
  WriteCsv(dir, kSmtp, {"1000,1,3600,+1", "4600,1,,-1", "8200,2,3600,+1", "11800,2,,-1"});
  // Session 5 starts and ends at 2000, so this kind has a file and a session but no time in
  // progress, unlike POP, which has no file.
  WriteCsv(dir, kMsa, {"2000,5,0,+1", "2000,5,,-1"});
}

// Pins the layout that readers of the JSON rely on: the order of members, and a null for a whole
// object where there is nothing to measure, rather than an object full of nulls or zeros.
TEST(Outputs, JsonMembersInOrderWithNullsAsWholes) {
  ScratchDir dir;
  TwoBusyHours(dir.path);
  const RunResult run = RunChart({"--json", "--limit", "smtp=2", dir.path});
  ASSERT_EQ(run.status, 0) << run.err;
  // ordered_json keeps members in the order of the text and compares objects in that order too, so
  // the comparisons with parsed literals below also fail when members are merely rearranged.
  const Json root = Json::parse(run.out);
  std::vector<std::string> keys;
  for (const auto& item : root.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"longest_session_seconds", "source", "window",
                                            "busy_period_seconds", "kinds"}));
  EXPECT_EQ(root["longest_session_seconds"],
            Json::parse(R"({"msa": 86400, "pop": 86400, "smtp": 86400, "smtpout": 3600})"));
  EXPECT_EQ(root["source"]["mode"], "csv");
  EXPECT_TRUE(root["source"]["gaps"].is_null());
  // Only the files that exist are listed, in the order of the kinds: msa before smtp.
  EXPECT_EQ(root["source"]["files"], Json::array({dir / "LOGM.CSV", dir / "LOGS.CSV"}));
  // One window serves all kinds, from the earliest event to the latest: 11800 - 1000 = 10800
  // seconds.
  EXPECT_EQ(root["window"], Json::parse(R"({"start": 1000, "end": 11800, "seconds": 10800})"));
  EXPECT_EQ(root["busy_period_seconds"], 3600);
  ASSERT_EQ(root["kinds"].size(), 4u);
  // The order of the kinds is fixed, absent ones included, so the indices used from here on are
  // stable: 0 is msa, 1 pop, 2 smtp.
  const char* names[] = {"msa", "pop", "smtp", "smtpout"};
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(root["kinds"][k]["kind"], names[k]);

  // A kind without a file keeps its place and its expected file name; its counts are 0 and every
  // measured member is null.
  const Json& pop = root["kinds"][1];
  EXPECT_EQ(pop, Json::parse(R"({"kind": "pop", "file": "LOGP.CSV", "sessions": 0,
      "excluded_long_sessions": 0, "limit": null,
      "mean_in_progress": null, "peak": null, "percentiles": null, "busy_hour": null,
      "recommendation_basis": null, "verdict": null, "erlang_b": null, "what_if": null, "hour_of_day": null, "days": null,
      "high_load": null, "time_consistent_busy_hour": null, "ended_by": null, "refusals": null})"));

  const Json& smtp = root["kinds"][2];
  keys.clear();
  for (const auto& item : smtp.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "file", "sessions", "excluded_long_sessions",
                                            "limit", "mean_in_progress", "peak", "percentiles",
                                            "busy_hour", "recommendation_basis", "verdict",
                                            "erlang_b", "what_if",
                                            "hour_of_day", "days", "high_load",
                                            "time_consistent_busy_hour", "ended_by", "refusals"}));
  // Reals read back to the very double that was computed.
  EXPECT_EQ(smtp["mean_in_progress"].get<double>(), 7200.0 / 10800.0);
  // Hour 2 is 7200 to 10800 and lies wholly in the window; the second session covers it from 8200
  // on, 2600 of its 3600 seconds.
  EXPECT_EQ(smtp["hour_of_day"][2].get<double>(), 2600.0 / 3600.0);
  // The level of 1 is reached twice, for 3600 seconds each time: first_at is the first occasion,
  // seconds the sum of both.
  EXPECT_EQ(smtp["peak"], Json::parse(R"({"sessions": 1, "first_at": 1000, "seconds": 7200})"));
  // Both sessions fill an hour with 1 Erlang, and the tie goes to the earlier one, which starts at
  // 1000. At 1 Erlang, Erlang B blocks 1 call in 326 with 5 places and 1 in 1957 with 6.
  EXPECT_EQ(smtp["busy_hour"], Json::parse(R"({"start": 1000, "end": 4600, "traffic": 1.0,
      "carried_traffic": 1.0, "arrivals": 1, "recommended_max_users": 6, "recommended_by": "traffic"})"));
  EXPECT_EQ(smtp["recommendation_basis"], "busy_hour");
  EXPECT_EQ(smtp["limit"], 2);
  EXPECT_EQ(smtp["verdict"]["limit"], 2);
  EXPECT_EQ(smtp["verdict"]["basis"], "given");
  EXPECT_EQ(smtp["verdict"]["state"], "raise");
  // rfind with position 0 can match only at the start, so this is a prefix test; the reasons
  // inside the parentheses are left open.
  EXPECT_EQ(smtp["verdict"]["text"].get<std::string>().rfind("limit 2 is too low: raise it to 6 (", 0), 0u);
  ASSERT_EQ(smtp["erlang_b"].size(), 2u);
  EXPECT_EQ(smtp["erlang_b"][0]["basis"], "recommended");
  EXPECT_EQ(smtp["erlang_b"][1]["max_users"], 2);
  // Erlang B for 1 Erlang and 2 places: (1/2) / (1 + 1 + 1/2) = 0.2. The comparison is exact, so
  // the figure must come through the JSON without any rounding.
  EXPECT_EQ(smtp["erlang_b"][1]["blocking"].get<double>(), 0.2);
  EXPECT_EQ(smtp["erlang_b"][1]["basis"], "limit");
  // What if: 1 .. 6 + 2, apart from the entries.
  ASSERT_EQ(smtp["what_if"].size(), 8u);
  // One place at 1 Erlang: 1 / (1 + 1) = 0.5.
  EXPECT_EQ(smtp["what_if"][0], Json::parse(R"({"max_users": 1, "blocking": 0.5})"));
  EXPECT_EQ(smtp["what_if"][7]["max_users"], 8);
  // One day, 1970-01-01, part of the 3-hour window: no high load, no
  // time-consistent busy hour.
  EXPECT_EQ(smtp["days"], Json::parse(R"([{"date": "1970-01-01", "start": 0, "sessions": 2,
      "peak": {"sessions": 1, "first_at": 1000}, "busy_hour": {"start": 1000, "end": 4600,
      "traffic": 1.0, "carried_traffic": 1.0, "arrivals": 1}, "refused": null}])"));
  EXPECT_TRUE(smtp["high_load"].is_null());
  EXPECT_TRUE(smtp["time_consistent_busy_hour"].is_null());
  EXPECT_TRUE(smtp["ended_by"].is_null());
  EXPECT_TRUE(smtp["refusals"].is_null());
  ASSERT_EQ(smtp["hour_of_day"].size(), 24u);
  // The window ends at 11800, before hour 4 begins at 14400: an hour never observed is null, which
  // differs from an hour observed with nobody in it.
  EXPECT_TRUE(smtp["hour_of_day"][4].is_null());

  // A kind whose sessions all last 0 seconds: in progress never, measured all the same.
  EXPECT_EQ(root["kinds"][0]["peak"], Json::parse(R"({"sessions": 0, "first_at": 1000, "seconds": 10800})"));
}

// Tells two cases apart: no events at all, where the window itself is null, and events that all
// fall on one second, where the window is known but 0 seconds long.
TEST(Outputs, JsonWithoutAWindow) {
  ScratchDir none, instant;
  WriteCsv(none.path, kSmtp, {});
  WriteCsv(instant.path, kSmtp, {"500,1,0,+1", "500,1,,-1"});
  // A run that printed no JSON would make the parse throw, which fails the test without a separate
  // look at the status.
  const Json empty = Json::parse(RunChart({"--json", none.path}).out);
  EXPECT_EQ(empty["window"], Json::parse(R"({"start": null, "end": null, "seconds": null})"));
  EXPECT_TRUE(empty["busy_period_seconds"].is_null());
  EXPECT_EQ(empty["kinds"][2]["sessions"], 0);

  const Json zero = Json::parse(RunChart({"--json", instant.path}).out);
  EXPECT_EQ(zero["window"], Json::parse(R"({"start": 500, "end": 500, "seconds": 0})"));
  EXPECT_EQ(zero["busy_period_seconds"], 0);
  EXPECT_EQ(zero["kinds"][2]["sessions"], 1);
  // The session is counted, but over 0 seconds there is no share of time to work out, so the
  // measured members are null as for a kind without data.
  EXPECT_TRUE(zero["kinds"][2]["peak"].is_null());
  EXPECT_TRUE(zero["kinds"][2]["hour_of_day"].is_null());
}

// A log's name is bytes: one named in Latin-1 is still read, and the JSON
// names it with U+FFFD for the byte that begins no UTF-8 character.
TEST(Outputs, JsonOfALogWhoseNameIsNotUtf8) {
  ScratchDir dir;
  // The hex escape ends at the dot, which is no hex digit; followed directly by a letter from a to
  // f it would swallow that letter.
  const std::string log = dir / "caf\xE9.log";
  WriteFile(log, ReadFile(std::string(MAXUSERS_SOURCE_DIR) + "/examples/sample.log"));
  const RunResult run = RunChart({"--json", log});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json json = Json::parse(run.out);
  // EF BF BD is U+FFFD in UTF-8. Just the one byte is replaced: the dot after it survives.
  EXPECT_EQ(json["source"]["files"][0], dir / "caf\xEF\xBF\xBD.log");
  // The same log under a plain name gives the same kinds, so the odd name affects nothing but how
  // the file is listed.
  const Json plain = Json::parse(RunChart({"--json", std::string(MAXUSERS_SOURCE_DIR) + "/examples/sample.log"}).out);
  EXPECT_EQ(json["kinds"], plain["kinds"]);
}

TEST(Outputs, TextVerdictsAndTheLogsOwnClock) {
  ScratchDir traffic, burst;
  // Peak 3 from 1704067200 (2024-01-01 00:00:00); one busy hour of about 1
  // Erlang, which asks for 6.
  WriteCsv(traffic.path, kSmtp, {"1704067200,1,10,+1", "1704067200,2,10,+1", "1704067200,3,3600,+1",
                                 "1704067210,1,,-1", "1704067210,2,,-1", "1704070800,3,,-1"});
  // 20 sessions of 10 seconds at once beside one of an hour: 1.056 Erlangs
  // ask for 6, the peak of 21 decides.
  std::vector<std::string> events = {"1704067200,99,3600,+1"};
  // These sessions have no -1 rows: the length in the third column is enough to end them. They
  // start 800 seconds into the hour-long session, so all 21 overlap, and the traffic is (3600 + 20
  // * 10) / 3600 = 1.056.
  for (int i = 0; i < 20; ++i) events.push_back("1704068000," + std::to_string(i) + ",10,+1");
  WriteCsv(burst.path, kSmtp, events);
  struct Case {
    // Points into traffic or burst, which outlive the table.
    const std::string* dir;
    const char* limit;
    const char* seen;     // in the output, or nothing
    const char* notSeen;  // not in the output, or nothing
  };
  // The limits sit around the deciding figures. With a peak of 3, limit 4 is too low for the
  // traffic yet was never reached, so the remark about the peak must be missing; limit 3 was
  // reached and must bring it. For the burst, 20 and 21 lie on either side of the recommendation.
  // The 1.006 Erlangs are (10 + 10 + 3600) / 3600.
  const Case cases[] = {
      {&traffic.path, "smtp=2", "  Verdict:     limit 2 is too low: raise it to 6 (", nullptr},
      {&traffic.path, "smtp=4", "  Verdict:     limit 4 is too low: raise it to 6 (", "the peak reached"},
      {&traffic.path, "smtp=3", "; the peak reached the limit, so the log shows only what", nullptr},
      {&traffic.path, "smtp=50", "  Verdict:     limit 50 is enough: it reaches the recommended 6 (",
       "the peak reached"},
      {&traffic.path, nullptr, "Busy hour:   2024-01-01 00:00:00 to 2024-01-01 01:00:00: 1.006 Erlangs, 3 arrivals",
       "Verdict:"},
      {&burst.path, "smtp=20", "limit 20 is too low: raise it to 21 (", "below"},
      {&burst.path, "smtp=21", "limit 21 is enough: it reaches the recommended 21", "raise"},
      {&burst.path, nullptr, "  Max Users:   21 recommended, the observed peak (the busy hour alone gives fewer: 1.056 Erlangs)", nullptr},
  };
  // Tokyo is nine hours ahead of UTC: a run that used the local zone would print the busy hour as
  // starting at 09:00:00 instead of 00:00:00.
  setenv("TZ", "Asia/Tokyo", 1);  // changes nothing: the clock is the log's
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit ? c.limit : "no limit");
    std::vector<std::string> args = {*c.dir};
    if (c.limit) args = {"--limit", c.limit, *c.dir};
    const RunResult run = RunChart(args);
    ASSERT_EQ(run.status, 0) << run.err;
    if (c.seen) {
      EXPECT_NE(run.out.find(c.seen), std::string::npos) << run.out;
    }
    if (c.notSeen) {
      EXPECT_EQ(run.out.find(c.notSeen), std::string::npos) << run.out;
    }
    EXPECT_EQ(run.out.find('\r'), std::string::npos);
  }
  unsetenv("TZ");
}

TEST(Outputs, MetricsFileForTheTextfileCollector) {
  ScratchDir dir, out;
  TwoBusyHours(dir.path);
  const std::string prom = out / "maxusers.prom";
  // An older file stands at the name, so the run has to replace it and not only create one.
  WriteFile(prom, "old\n");
  const RunResult run = RunChart({"--metrics", prom, "--limit", "all=2", dir.path});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string metrics = ReadFile(prom);
  EXPECT_NE(metrics.find("# TYPE maxusers_peak_sessions gauge\n"), std::string::npos);
  EXPECT_NE(metrics.find("maxusers_peak_sessions{kind=\"smtp\"} 1\n"), std::string::npos);
  // Same sum as in the JSON: 1 Erlang against 2 places gives 0.2.
  EXPECT_NE(metrics.find("maxusers_busy_hour_blocking_ratio{kind=\"smtp\",basis=\"limit\"} 0.2\n"),
            std::string::npos);
  EXPECT_NE(metrics.find("maxusers_blocking_max_users{kind=\"smtp\",basis=\"limit\"} 2\n"),
            std::string::npos);
  EXPECT_NE(metrics.find("maxusers_sessions{kind=\"pop\"} 0\n"), std::string::npos);
  // A figure that does not exist has no sample at all; a 0 would read as a measured peak of
  // nobody. The session count of 0 is real and stays.
  EXPECT_EQ(metrics.find("maxusers_peak_sessions{kind=\"pop\"}"), std::string::npos);
  EXPECT_EQ(metrics.find('\r'), std::string::npos);
  struct stat status;
  ASSERT_EQ(stat(prom.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  // One entry means that nothing staged on the way was left behind in the directory the collector
  // reads.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path),
                          std::filesystem::directory_iterator()), 1);

  // Skipping returns from the test, so it comes last: everything above is checked on machines
  // without promtool too.
  if (!OnPath("promtool")) GTEST_SKIP() << "promtool is not installed";
  const RunResult check = RunProgram("/bin/sh", {"-c", "promtool check metrics < '" + prom + "'"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  // Any printed remark fails the test, even beside an exit status of 0.
  EXPECT_EQ(check.out + check.err, "") << "promtool has remarks";
}

TEST(Outputs, EachDaysPeakAndTheLastDayInTheJsonAndTheMetrics) {
  // Two days whose every figure differs, and on each the peak comes after
  // the start of the busy hour: day 1, an hour from 10:00 and 600 s from
  // 10:16:40 (peak 2, 4200 session-seconds); day 2, an hour from 12:00 and
  // two of 1000 s from 12:13:20 and 12:15:00 (peak 3, 5600).
  constexpr uint64_t d1 = 1704067200, d2 = d1 + 86400;
  ScratchDir dir, out;
  // Only the hour from 10:00 holds all of day 1's 3600 + 600 seconds, and only the hour from 12:00
  // all of day 2's 3600 + 2 * 1000, so neither busy hour has a rival that could tie with it.
  WriteCsv(dir.path, kSmtp,
           {std::to_string(d1 + 36000) + ",1,3600,+1", std::to_string(d1 + 37000) + ",2,600,+1",
            std::to_string(d1 + 37600) + ",2,,-1", std::to_string(d1 + 39600) + ",1,,-1",
            std::to_string(d2 + 43200) + ",3,3600,+1", std::to_string(d2 + 44000) + ",4,1000,+1",
            std::to_string(d2 + 44100) + ",5,1000,+1", std::to_string(d2 + 45000) + ",4,,-1",
            std::to_string(d2 + 45100) + ",5,,-1", std::to_string(d2 + 46800) + ",3,,-1"});
  const RunResult json = RunChart({"--json", dir.path});
  ASSERT_EQ(json.status, 0) << json.err;
  // The indexing yields a reference into the temporary document; taking days by value copies it
  // out before that document is gone.
  const Json days = Json::parse(json.out)["kinds"][2]["days"];
  ASSERT_EQ(days.size(), 2u) << days;
  struct Day {
    uint64_t start, sessions, peak, peakAt, busyStart;
    double traffic;
  };
  const Day expected[] = {{d1, 2, 2, d1 + 37000, d1 + 36000, 4200.0 / 3600},
                          {d2, 3, 3, d2 + 44100, d2 + 43200, 5600.0 / 3600}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("day " + std::to_string(i + 1));
    const Day& e = expected[i];
    EXPECT_EQ(days[i]["start"], e.start);
    EXPECT_EQ(days[i]["sessions"], e.sessions);
    // A list of name and value pairs becomes a JSON object. A day's peak has no seconds member,
    // unlike the peak of the whole kind.
    EXPECT_EQ(days[i]["peak"], Json({{"sessions", e.peak}, {"first_at", e.peakAt}}));
    EXPECT_EQ(days[i]["busy_hour"]["start"], e.busyStart);
    EXPECT_DOUBLE_EQ(days[i]["busy_hour"]["traffic"].get<double>(), e.traffic);
  }

  const std::string prom = out / "maxusers.prom";
  const RunResult run = RunChart({"--metrics", prom, dir.path});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string metrics = ReadFile(prom);
  // Gives the text between the series and the end of its line, or "none". The newline in front
  // ties the match to the start of a line, so a longer name with the same ending cannot match; a
  // sample on the very first line would not be found.
  const auto value = [&metrics](const std::string& name) {
    const std::string series = name + "{kind=\"smtp\"} ";
    const size_t at = metrics.find("\n" + series);
    if (at == std::string::npos) return std::string("none");
    const size_t from = at + 1 + series.size();
    return metrics.substr(from, metrics.find('\n', from) - from);
  };
  const Day& last = expected[1];
  // Compared as text, so the timestamp must be written out in full as 1704153600, not in exponent
  // form.
  EXPECT_EQ(value("maxusers_last_day_start_timestamp_seconds"), std::to_string(last.start));
  EXPECT_EQ(value("maxusers_last_day_sessions"), std::to_string(last.sessions));
  EXPECT_EQ(value("maxusers_last_day_peak_sessions"), std::to_string(last.peak));
  EXPECT_EQ(value("maxusers_last_day_busy_hour_start_timestamp_seconds"), std::to_string(last.busyStart));
  const std::string traffic = value("maxusers_last_day_busy_hour_traffic_erlangs");
  // std::stod would throw on "none"; stopping here shows the whole metrics text instead.
  ASSERT_NE(traffic, "none") << metrics;
  EXPECT_DOUBLE_EQ(std::stod(traffic), last.traffic);
}

// The series of a metrics file: each sample line without its value.
std::vector<std::string> Series(const std::string& metrics) {
  std::vector<std::string> series;
  std::istringstream lines(metrics);
  std::string line;
  while (std::getline(lines, line)) {
    // Cuts at the last space, so maxusers_sessions{kind="pop"} 0 becomes
    // maxusers_sessions{kind="pop"}. This relies on the value being the last field of the line.
    // The order of the file is kept.
    if (!line.empty() && line[0] != '#') series.push_back(line.substr(0, line.rfind(' ')));
  }
  return series;
}

TEST(Outputs, MetricsKeepTheirSeriesWhenTheFiguresChange) {
  // Two runs a day apart, each over two whole days with a limit: the
  // second day busier, so every figure and the recommendation change.
  ScratchDir first, second, out;
  // Writes two days, whatever the name says. Both directories cover the same dates, so the number
  // of sessions is all that differs between them.
  auto week = [](const std::string& dir, int sessions) {
    std::vector<std::string> events;
    for (int day = 0; day < 2; ++day) {
      const uint64_t d = 1704067200 + 86400 * static_cast<uint64_t>(day);
      // A session of 86400 seconds from midnight makes each day whole. Number 1 can be used again
      // on the second day because the first use ends as that day begins.
      events.push_back(std::to_string(d) + ",1,86400,+1");
      for (int i = 0; i < sessions; ++i) {
        // One session a minute from 10:00, half an hour each, numbered from 2 to stay clear of the
        // long one. Four of them all overlap; of forty, up to 30 are in progress at once.
        events.push_back(std::to_string(d + 36000 + 60 * static_cast<uint64_t>(i)) + "," +
                         std::to_string(i + 2) + ",1800,+1");
      }
    }
    WriteCsv(dir, kSmtp, events);
  };
  week(first.path, 4);
  week(second.path, 40);
  const std::string prom = out / "maxusers.prom";
  std::vector<std::string> files;
  for (const std::string* dir : {&first.path, &second.path}) {
    const RunResult run = RunChart({"--metrics", prom, "--limit", "smtp=10", *dir});
    ASSERT_EQ(run.status, 0) << run.err;
    // Both runs write to the same name, so the text is kept before the next run replaces it.
    files.push_back(ReadFile(prom));
  }
  // Gives an empty string when the series is missing. If it were missing from both files, the two
  // would be equal and the next check would fail.
  const auto recommended = [](const std::string& metrics) {
    const std::string name = "maxusers_busy_hour_recommended_max_users{kind=\"smtp\"} ";
    const size_t at = metrics.find(name);
    return at == std::string::npos ? std::string() : metrics.substr(at + name.size(), metrics.find('\n', at) - at - name.size());
  };
  // Makes sure the figures did change; otherwise equal series would prove nothing.
  EXPECT_NE(recommended(files[0]), recommended(files[1]));
  EXPECT_EQ(Series(files[0]), Series(files[1]));
  // The space at the end of each name makes it match a whole series and not the beginning of a
  // longer one. Looking in one file is enough, since both were just found to have the same series.
  for (const char* name : {"maxusers_chart_last_run_timestamp_seconds ", "maxusers_window_end_timestamp_seconds ",
                           "maxusers_high_load_traffic_erlangs{kind=\"smtp\"} ",
                           "maxusers_last_day_busy_hour_traffic_erlangs{kind=\"smtp\"} ",
                           "maxusers_verdict_raise{kind=\"smtp\"} ",
                           "maxusers_verdict_limit_max_users{kind=\"smtp\",basis=\"given\"} 10\n"}) {
    EXPECT_NE(files[1].find(name), std::string::npos) << name;
  }
  // No label holds a figure: every label is a kind, a basis or an hour.
  for (const std::string& series : Series(files[1])) {
    const size_t brace = series.find('{');
    if (brace == std::string::npos) continue;
    // Drops the brace at either end: for a{b="c"} the size is 8 and the brace at 1, which leaves
    // the 5 characters b="c". Splitting at commas relies on no label value containing one.
    std::istringstream labels(series.substr(brace + 1, series.size() - brace - 2));
    std::string label;
    while (std::getline(labels, label, ',')) {
      const std::string key = label.substr(0, label.find('='));
      EXPECT_TRUE(key == "kind" || key == "basis" || key == "hour") << series;
    }
  }

  if (!OnPath("promtool")) GTEST_SKIP() << "promtool is not installed";
  // The name now holds only the second run's text, so each saved text is written back before
  // promtool reads it.
  for (const std::string& metrics : files) {
    WriteFile(prom, metrics);
    const RunResult check = RunProgram("/bin/sh", {"-c", "promtool check metrics < '" + prom + "'"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out + check.err, "") << "promtool has remarks";
  }
}

TEST(Outputs, SourceDateEpochStandsForTheClock) {
  ScratchDir dir, out;
  TwoBusyHours(dir.path);
  const std::string page = out / "page.html", prom = out / "maxusers.prom";
  setenv("SOURCE_DATE_EPOCH", "1766620800", 1);  // 2025-12-25 00:00:00
  const RunResult run = RunChart({"--html", page, "--metrics", prom, dir.path});
  // Made without metrics: the page must come out the same, byte for byte, whatever else the run
  // writes.
  const RunResult again = RunChart({"--html", out / "again.html", dir.path});
  setenv("SOURCE_DATE_EPOCH", "yesterday", 1);
  const RunResult wrong = RunChart({dir.path});
  // Cleared before the first ASSERT, which would return from the test and leave the variable set
  // for the tests after it.
  unsetenv("SOURCE_DATE_EPOCH");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(ReadFile(prom).find("\nmaxusers_chart_last_run_timestamp_seconds 1766620800\n"), std::string::npos);
  EXPECT_NE(ReadFile(page).find("page made 2025-12-25 00:00:00 UTC"), std::string::npos);
  EXPECT_EQ(ReadFile(page), ReadFile(out / "again.html"));
  // A value that is no number gives status 1 and no hint about --help, unlike a number that is too
  // large, which counts as a usage error with status 2.
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err, "maxusers-chart: SOURCE_DATE_EPOCH yesterday: expected a whole number of seconds\n");
}

// The page shows a date of four digits: a run may stand for no time past
// 9999-12-31 23:59:59, and one that would is refused as the command line
// is, before anything is read.
TEST(Outputs, SourceDateEpochPastYear9999IsAUsageError) {
  ScratchDir dir, out;
  TwoBusyHours(dir.path);
  // The first two rows are the last second of year 9999 and the one after it. The last has 26
  // digits, more than 64 bits can hold, and must still be reported as too late, not as something
  // other than a number.
  const struct Case {
    const char* epoch;
    int status;
  } cases[] = {
      {"253402300799", 0},  // 9999-12-31 23:59:59
      {"253402300800", 2},
      {"971890963200", 2},
      {"99999999999999999999999999", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.epoch);
    setenv("SOURCE_DATE_EPOCH", c.epoch, 1);
    const RunResult run = RunChart({"--html", out / "page.html", dir.path});
    unsetenv("SOURCE_DATE_EPOCH");
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status == 0) {
      EXPECT_NE(ReadFile(out / "page.html").find("page made 9999-12-31 23:59:59 UTC"), std::string::npos);
      // Removed so that the later rows, which expect no page, do not find this one.
      std::filesystem::remove(out / "page.html");
      continue;
    }
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "maxusers-chart: SOURCE_DATE_EPOCH " + std::string(c.epoch) +
                           ": past 9999-12-31 23:59:59 UTC\nTry 'maxusers-chart --help' for more information.\n");
    EXPECT_FALSE(FileExists(out / "page.html"));
  }
}

// Either output failing leaves both old files as they were: the first is
// only staged until the second is ready too.
TEST(Outputs, AnOutputFileThatCannotBeWritten) {
  ScratchDir dir, out;
  TwoBusyHours(dir.path);
  const std::string page = out / "page.html", prom = out / "maxusers.prom";
  std::filesystem::create_directory(out / "taken-by-a-directory");
  struct Case {
    std::string html, metrics, failing, why;
  };
  // The first two rows fail on the page, the last two on the metrics after the page could already
  // be staged. The missing directory must not be created either.
  const Case cases[] = {
      {out / "missing/page.html", prom, out / "missing/page.html", "No such file or directory"},
      {out / "taken-by-a-directory", prom, out / "taken-by-a-directory", "Is a directory"},
      {page, out / "taken-by-a-directory", out / "taken-by-a-directory", "Is a directory"},
      {page, out / "missing/m.prom", out / "missing/m.prom", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html + " " + c.metrics);
    WriteFile(page, "old page\n");
    WriteFile(prom, "old\n");
    const RunResult run = RunChart({"--html", c.html, "--metrics", c.metrics, dir.path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "maxusers-chart: cannot write " + c.failing + ": " + c.why + "\n");
    // Standard output would work here, yet the text is held back: every output file has to be
    // ready before anything is printed.
    EXPECT_EQ(run.out, "");
    const std::string pageNow = ReadFile(page), promNow = ReadFile(prom);
    // Compared inside EXPECT_TRUE so that a failure reports a size instead of printing a whole
    // page.
    EXPECT_TRUE(pageNow == "old page\n") << "page.html was replaced by " << pageNow.size() << " bytes";
    EXPECT_TRUE(promNow == "old\n") << "maxusers.prom was replaced by " << promNow.size() << " bytes";
    // No staged file remains beside the old ones, also when the page was staged before the metrics
    // failed.
    EXPECT_EQ(Names(out.path),
              (std::vector<std::string>{"maxusers.prom", "page.html", "taken-by-a-directory"}));
  }
}

// Standard output is written before any file is replaced: when it fails,
// every output file stays as it was.
TEST(Outputs, StandardOutputThatCannotBeWritten) {
  // Every write to /dev/full fails with "No space left on device", which stands in for a full
  // disk.
  if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ScratchDir dir, out;
  TwoBusyHours(dir.path);
  WriteFile(out / "x.html", "old page\n");
  WriteFile(out / "x.prom", "old\n");
  const auto before = Checksums(out.path);
  // The redirection needs a shell. Both files could be written, so only the failure of standard
  // output can keep them from being replaced.
  const RunResult run = RunProgram(
      "/bin/sh", {"-c", std::string("'") + MAXUSERS_CHART_BINARY + "' --html '" + (out / "x.html") +
                            "' --metrics '" + (out / "x.prom") + "' '" + dir.path + "' > /dev/full"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "maxusers-chart: standard output: No space left on device\n");
  EXPECT_EQ(Checksums(out.path), before);
}

}  // namespace
