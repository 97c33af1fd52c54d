// A generated week of an office's server, Monday 00:00 to Monday 00:00,
// through both programs: seven whole days, the weekend the quietest, the
// high load the mean of the five working days, and the busy hour that
// recurs every day at the profile's busiest hour.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "ChartTestSupport.h"

namespace {

TEST(OfficeWeek, TheWeekendIsQuietestAndTheBusyHourOfEveryDayIsTheBusiestHourOfTheProfile) {
  ScratchDir dir;
  const std::string log = dir / "office.log";
  const RunResult generated =
      RunProgram(LOGGEN_BINARY, {"--profile", "office", "--unique-numbers", "--rate", "8", "--start",
                                 "2024-01-01 00:00:00", "--until", "2024-01-08 00:00:00", "--out", log});
  ASSERT_EQ(generated.status, 0) << generated.err;
  const std::string csv = dir / "csv";
  ASSERT_EQ(RunProgram("/bin/mkdir", {csv}).status, 0);
  ASSERT_EQ(RunMaxusers({log, csv}).status, 0);
  const RunResult run = RunChart({"--json", csv});
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json json = nlohmann::json::parse(run.out);

  for (const auto& kind : json["kinds"]) {
    SCOPED_TRACE(kind["kind"].get<std::string>());
    const auto& days = kind["days"];
    ASSERT_EQ(days.size(), 7u);
    EXPECT_EQ(days[0]["date"], "2024-01-01");  // a Monday
    EXPECT_EQ(days[6]["date"], "2024-01-07");
    std::vector<double> traffic;
    for (const auto& day : days) traffic.push_back(day["busy_hour"]["traffic"].get<double>());
    // Saturday and Sunday below every working day.
    const double weekend = std::max(traffic[5], traffic[6]);
    EXPECT_LT(weekend, *std::min_element(traffic.begin(), traffic.begin() + 5));
    // The high load averages the five busiest whole days: the working days.
    double working = 0;
    for (int d = 0; d < 5; ++d) working += traffic[static_cast<size_t>(d)];
    const std::vector<double> sorted = [&] {
      std::vector<double> s = traffic;
      std::sort(s.begin(), s.end(), std::greater<>());
      return s;
    }();
    double busiest = 0;
    for (int d = 0; d < 5; ++d) busiest += sorted[static_cast<size_t>(d)];
    EXPECT_EQ(kind["high_load"]["days"], 5);
    EXPECT_DOUBLE_EQ(kind["high_load"]["traffic"].get<double>(), busiest / 5);
    EXPECT_NEAR(busiest, working, 1e-9);
    // Every day's busy hour stays inside its day.
    for (const auto& day : days) {
      EXPECT_GE(day["busy_hour"]["start"].get<uint64_t>(), day["start"].get<uint64_t>());
      EXPECT_LE(day["busy_hour"]["end"].get<uint64_t>(), day["start"].get<uint64_t>() + 86400);
    }
    // The busy hour of every day starts within the profile's busiest hour,
    // 10:00 to 11:00 on working days, or less than half an hour before it,
    // so that it lies mostly in that hour; the traffic of the sessions that
    // last hours lags their arrivals, so it may begin late in that hour.
    const auto& clock = kind["time_consistent_busy_hour"];
    ASSERT_TRUE(clock.is_object());
    EXPECT_EQ(clock["whole_days"], 7);
    const uint64_t offset = clock["offset"];
    EXPECT_GE(offset, 9u * 3600 + 1800);
    EXPECT_LT(offset, 11u * 3600);
    double mean = 0;
    for (double t : traffic) mean += t / 7;
    EXPECT_LE(clock["traffic"].get<double>(), mean + 1e-9);
  }
}

}  // namespace
