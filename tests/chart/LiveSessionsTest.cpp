// LiveSessions on lines given one at a time: the days it settles, and lines
// that come late, far ahead or with the clock set back, counted as a batch
// run of the chart counts the same lines.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ctime>

#include "ChartTestSupport.h"
#include "LiveSessions.h"

namespace {

// A log line at `second` seconds after 2024-03-04 00:00:00 (any number of
// days), without its line end.
std::string At(uint64_t second, const std::string& label, const std::string& message) {
  const time_t t = static_cast<time_t>(1709510400 + second);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &tm);
  std::string padded = label;
  padded.resize(7, ' ');
  return stamp + padded + "  " + message;
}

std::vector<std::string> Session(uint64_t start, uint64_t seconds, const std::string& label,
                                 const std::string& end = "End of session") {
  return {At(start, label, "New client from 192.0.2.1"), At(start + seconds, label, end)};
}

constexpr uint64_t kDay = 86400;

struct Case {
  const char* name;
  std::vector<std::vector<std::string>> pieces;  // lines, in log order
  size_t settledDays;
  uint64_t smtpInProgress;  // started, not ended, neither too old nor too far ahead
};

LiveSettings Settings() {
  LiveSettings settings;
  settings.figures.longestSession.fill(3600);
  return settings;
}

TEST(LiveSessions, CountsAsABatchRunOfTheSameLines) {
  const Case kCases[] = {
      {"one day, not settled",
       {Session(100, 50, "S000001"), {At(120, "S000005", "New client from 192.0.2.5")},
        Session(200, 10, "P000001")},
       0, 1},
      // Day 1 is settled once an end passes its end by the longest session.
      {"settled by a later end",
       {Session(100, 50, "S000001"), Session(kDay + 3601, 10, "S000002")}, 1, 0},
      {"an end exactly at the bound settles nothing",
       {Session(100, 50, "S000001"), Session(kDay + 3590, 10, "S000002")}, 0, 0},
      // A session of day 1 that comes after day 1 was settled still counts.
      {"late line of a settled day",
       {Session(100, 50, "S000001"), Session(2 * kDay, 10, "S000002"), Session(500, 60, "S000003")}, 1, 0},
      // A start far ahead pairs with nothing and settles nothing; an end far
      // ahead makes a pairing longer than any session.
      {"stray times far ahead",
       {Session(100, 50, "S000001"), {At(400 * kDay, "S000009", "New client from 192.0.2.9")},
        {At(300, "S000002", "New client from 192.0.2.2"), At(200 * kDay, "S000002", "End of session")},
        Session(1000, 5, "S000003")},
       0, 0},
      // The clock set back an hour: an end before its start is not measured.
      {"clock set back",
       {Session(7200, 100, "M000001"), {At(7300, "M000002", "New client from 192.0.2.2")},
        {At(3700, "M000002", "End of session")}, Session(3800, 30, "M000003")},
       0, 0},
      {"refusals on a day settled and on one not",
       {Session(100, 0, "S000001", "> 421 User limit"), Session(200, 40, "S000002"),
        Session(2 * kDay, 0, "P000001", "> -ERR User limit"), Session(2 * kDay + 5, 9, "P000002")},
       1, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    LiveSessions live(Settings());
    std::string text;
    for (const auto& piece : c.pieces) {
      for (const std::string& line : piece) {
        live.Line(line);
        text += line + "\n";
      }
    }
    LiveFigures figures;
    std::string error;
    ASSERT_TRUE(live.Figures(figures, error)) << error;
    EXPECT_EQ(figures.settledDays, c.settledDays);
    EXPECT_EQ(live.SettledDays(), c.settledDays);
    EXPECT_EQ(figures.kinds[2].inProgress, c.smtpInProgress);

    WriteFile(dir / "day.log", text);
    const RunResult batch = RunChart({"--json", "--longest-session", "3600", dir / "day.log"});
    ASSERT_EQ(batch.status, 0) << batch.err;
    const nlohmann::json kinds = nlohmann::json::parse(batch.out)["kinds"];
    for (int k = 0; k < KindCount; ++k) {
      SCOPED_TRACE(Kinds[k].name);
      EXPECT_EQ(figures.kinds[k].sessionsTotal, kinds[k]["sessions"].get<uint64_t>());
      const uint64_t refused = kinds[k]["refusals"].is_null() ? 0 : kinds[k]["refusals"]["sessions"].get<uint64_t>();
      EXPECT_EQ(figures.kinds[k].refusedTotal, refused);
      // Each day's sessions and refusals, settled or not, are the batch run's.
      const nlohmann::json& days = kinds[k]["days"];
      if (days.empty()) continue;  // a kind without sessions lists no day
      ASSERT_EQ(figures.days.size(), days.size());
      for (size_t d = 0; d < days.size(); ++d) {
        EXPECT_EQ(figures.days[d].kinds[k].sessions, days[d]["sessions"].get<uint64_t>()) << d;
        if (!days[d]["refused"].is_null()) {
          EXPECT_EQ(figures.days[d].kinds[k].refused.value_or(99), days[d]["refused"].get<uint64_t>()) << d;
        }
      }
    }
  }
}

TEST(LiveSessions, KeepsOnlyTheSessionsOfDaysNotSettledAndTheLastDays) {
  LiveSettings settings = Settings();
  settings.daysKept = 2;
  LiveSessions live(settings);
  // One session a day for five days, one more running over the last
  // midnight, and one on the sixth day.
  for (uint64_t day = 0; day < 5; ++day) {
    for (const std::string& line : Session(day * kDay + 1000, 60, "S00000" + std::to_string(day))) live.Line(line);
  }
  for (const std::string& line : Session(5 * kDay - 100, 200, "S000010")) live.Line(line);
  for (const std::string& line : Session(5 * kDay + 4000, 10, "S000011")) live.Line(line);
  // Days 1 to 5 are settled; of them the last two are kept. Of the sessions
  // only the one of day 6 and the one that ran into it stay.
  EXPECT_EQ(live.SettledDays(), 2u);
  EXPECT_EQ(live.KeptSessions(), 2u);
  LiveFigures figures;
  std::string error;
  ASSERT_TRUE(live.Figures(figures, error)) << error;
  ASSERT_EQ(figures.days.size(), 3u);
  EXPECT_EQ(figures.days[0].start, 1709510400 + 3 * kDay);
  EXPECT_EQ(figures.days[1].kinds[2].sessions, 2u);  // day 5: its own and the one over midnight
  EXPECT_EQ(figures.days[1].kinds[2].peak, 1u);
  EXPECT_EQ(figures.days[2].kinds[2].sessions, 1u);
  EXPECT_EQ(figures.kinds[2].sessionsTotal, 7u);
}

TEST(LiveSessions, AKindSeenOnSettledDaysOnlyIsMeasuredByThem) {
  LiveSessions live(Settings());
  // POP on the first day only; SMTP goes on and settles it.
  for (const std::string& line : Session(1000, 600, "P000001")) live.Line(line);
  for (const std::string& line : Session(1200, 600, "P000002")) live.Line(line);
  for (const std::string& line : Session(kDay + 7200, 10, "S000001")) live.Line(line);
  LiveFigures figures;
  std::string error;
  ASSERT_TRUE(live.Figures(figures, error)) << error;
  ASSERT_EQ(figures.settledDays, 1u);
  const KindFigures& pop = figures.kinds[1].overDays;
  ASSERT_TRUE(pop.measured);
  EXPECT_EQ(pop.peak, 2u);
  EXPECT_EQ(pop.peakFirstAt, 1709510400u + 1200);
  EXPECT_GE(pop.recommended, 2u);
  EXPECT_FALSE(figures.kinds[1].today.has_value());  // no POP session on the day not settled
}

}  // namespace
