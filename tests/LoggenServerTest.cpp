// The log generator as a model of a server, checked against what such a
// server must show: a user limit that refuses the share Erlang-B predicts,
// an office week whose busiest hour and quiet weekend are those of its
// profile, rotated files that are the log cut at midnight, and refusals that
// the analyser sees as sessions of no length.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "LogLine.h"
#include "TestSupport.h"

namespace {

RunResult RunLoggen(const std::vector<std::string>& args) { return RunProgram(LOGGEN_BINARY, args); }

// Erlang's loss formula by its recursion: B(A, 0) = 1,
// B(A, n) = A B(A, n-1) / (n + A B(A, n-1)).
double ErlangB(double traffic, unsigned servers) {
  double loss = 1.0;
  for (unsigned n = 1; n <= servers; ++n) loss = traffic * loss / (n + traffic * loss);
  return loss;
}

// One line of a generated log, split at its fixed columns. Its time is read
// only when asked for: most lines are not.
struct Line {
  std::string_view stamp;
  std::string_view label;    // seven characters
  std::string_view message;  // without the line end
  uint32_t Second() const { return TimeStampToSecs(stamp); }
};

// Calls `use(line)` for every line of `log`.
template <typename Use>
void ForEachLine(std::string_view log, Use use) {
  while (!log.empty()) {
    size_t end = log.find('\n');
    if (end == std::string_view::npos) end = log.size();
    std::string_view text = log.substr(0, end);
    log.remove_prefix(std::min(end + 1, log.size()));
    if (text.ends_with('\r')) text.remove_suffix(1);
    if (text.size() < 29) continue;
    use(Line{text.substr(0, 19), text.substr(20, 7), text.substr(29)});
  }
}

// The kind of a session label: 0 to 3 for M, P, S and Send_, -1 for the
// labels of no session.
int KindOf(std::string_view label) {
  if (label.starts_with("Send_")) return 3;
  const char* const letters = "MPS";
  const char* at = std::strchr(letters, label[0]);
  if (label[0] == '\0' || at == nullptr) return -1;
  for (char c : label.substr(1)) {
    if (c < '0' || c > '9') return -1;
  }
  return static_cast<int>(at - letters);
}

bool IsStart(std::string_view message) {
  return message.starts_with("New client") || message.starts_with("Attempting to");
}

bool IsUserLimitEnd(std::string_view message) {
  return message.starts_with("> 421 User limit") || message.starts_with("> -ERR User limit");
}

// The fields of the row of clock hour `hour` in the traffic table of
// loggen's summary: the hour, then offered and carried of M, P, S, Send_.
std::vector<std::string> TrafficRow(const std::string& summary, unsigned hour) {
  char head[8];
  std::snprintf(head, sizeof head, "\n%02u:00", hour);
  const size_t at = summary.find(head);
  EXPECT_NE(at, std::string::npos) << summary;
  std::istringstream row(summary.substr(at + 1, summary.find('\n', at + 1) - at - 1));
  std::vector<std::string> fields;
  for (std::string field; row >> field;) fields.push_back(field);
  EXPECT_EQ(fields.size(), 9u) << row.str();
  return fields;
}

double Offered(const std::string& summary, unsigned hour, int kind) {
  return std::stod(TrafficRow(summary, hour).at(1 + 2 * kind));
}

// The refusals of kind "S" or "P" in the summary's line of refusals.
unsigned long long RefusedOf(const std::string& summary, const char* kindName) {
  const size_t line = summary.find("refused at the user limit:");
  const std::string text = summary.substr(line, summary.find('\n', line) - line);
  const std::string field = std::string(" ") + kindName + " ";
  const size_t at = text.find(field);
  unsigned long long refused = 0;
  if (line == std::string::npos || at == std::string::npos ||
      std::sscanf(text.c_str() + at + field.size(), "%llu of", &refused) != 1) {
    ADD_FAILURE() << "no refusals of " << kindName << " in: " << text;
  }
  return refused;
}

// A flat server with an SMTP limit of N loses the share B(A, N) of its SMTP
// clients, A being the traffic it is offered. Refusals come in runs while
// long sessions hold the places, so the error is taken from the spread of
// the shares of 12-hour batches after a warm-up of 6 hours, not from a
// binomial count.
TEST(LoggenServer, ErlangBHoldsForTheUserLimit) {
  struct Case {
    const char* rate;
    unsigned limit;
    double lowest, highest;  // where B(A, N) is meant to lie
  };
  const Case cases[] = {
      {"0.5", 8, 0.005, 0.02},  // about 1% refused
      {"0.5", 5, 0.07, 0.15},   // about 10%
  };
  constexpr uint32_t kWarmUp = 6 * 3600, kBatch = 12 * 3600;
  constexpr unsigned kBatches = 40;
  const uint32_t start = TimeStampToSecs("2024-01-01 00:00:00");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("rate ") + c.rate + ", limit " + std::to_string(c.limit));
    ScratchDir dir;
    // 486 hours: the warm-up and the batches.
    const RunResult run = RunLoggen({"--rate", c.rate, "--limit", "smtp=" + std::to_string(c.limit), "--start",
                                     "2024-01-01 00:00:00", "--until", "2024-01-21 06:00:00", "--stats", "--out",
                                     dir / "log"});
    ASSERT_EQ(run.status, 0) << run.err;
    const double offered = Offered(run.err, 0, 2);
    EXPECT_EQ(Offered(run.err, 13, 2), offered) << "a flat profile offers the same traffic all day";
    const double predicted = ErlangB(offered, c.limit);
    EXPECT_GT(predicted, c.lowest);
    EXPECT_LT(predicted, c.highest);

    unsigned long long arrivals[kBatches] = {}, refused[kBatches] = {};
    ForEachLine(ReadFile(dir / "log"), [&](const Line& line) {
      const bool arrival = IsStart(line.message), refusal = IsUserLimitEnd(line.message);
      if (KindOf(line.label) != 2 || !(arrival || refusal) || line.Second() < start + kWarmUp) return;
      const uint32_t batch = (line.Second() - start - kWarmUp) / kBatch;
      ASSERT_LT(batch, kBatches);
      ++(arrival ? arrivals : refused)[batch];
    });
    double sum = 0, squares = 0;
    for (unsigned b = 0; b < kBatches; ++b) {
      ASSERT_GT(arrivals[b], 0u);
      const double share = static_cast<double>(refused[b]) / static_cast<double>(arrivals[b]);
      sum += share;
      squares += share * share;
    }
    const double mean = sum / kBatches;
    const double standardError = std::sqrt((squares - sum * mean) / (kBatches - 1) / kBatches);
    EXPECT_GT(standardError, 0);
    EXPECT_NEAR(mean, predicted, 3 * standardError) << "offered " << offered << " erlangs";
  }
}

// Over an office week, more clients arrive in the profile's busiest weekday
// hour than in any other clock hour, each weekday hour has its share of the
// weekdays' arrivals, and each weekend day has fewer arrivals than any
// weekday.
TEST(LoggenServer, AnOfficeWeekFollowsItsProfile) {
  ScratchDir dir;
  const RunResult run = RunLoggen({"--profile", "office", "--rate", "2", "--start", "2024-01-01 00:00:00", "--until",
                                   "2024-01-08 00:00:00", "--stats", "--out", dir / "log"});
  ASSERT_EQ(run.status, 0) << run.err;
  const uint32_t monday = TimeStampToSecs("2024-01-01 00:00:00");
  unsigned long long byHour[24] = {}, byWeekdayHour[24] = {}, byDay[7] = {};
  ForEachLine(ReadFile(dir / "log"), [&](const Line& line) {
    if (KindOf(line.label) < 0 || !IsStart(line.message)) return;
    const uint32_t second = line.Second();
    const uint32_t day = (second - monday) / 86400, hour = (second - monday) / 3600 % 24;
    ASSERT_LT(day, 7u);
    ++byDay[day];
    ++byHour[hour];
    if (day < 5) ++byWeekdayHour[hour];
  });

  // The profile's shares, as the offered SMTP traffic shows them.
  double offered[24], offeredSum = 0;
  unsigned busiestOffered = 0, busiestArrivals = 0;
  for (unsigned hour = 0; hour < 24; ++hour) {
    offered[hour] = Offered(run.err, hour, 2);
    offeredSum += offered[hour];
    if (offered[hour] > offered[busiestOffered]) busiestOffered = hour;
    if (byHour[hour] > byHour[busiestArrivals]) busiestArrivals = hour;
  }
  EXPECT_EQ(busiestOffered, 10u) << "the busiest hour of tools/README.md's table";
  EXPECT_EQ(busiestArrivals, busiestOffered);
  unsigned long long weekdayArrivals = 0;
  for (unsigned long long n : byWeekdayHour) weekdayArrivals += n;
  for (unsigned hour = 0; hour < 24; ++hour) {
    SCOPED_TRACE("hour " + std::to_string(hour));
    const double expected = static_cast<double>(weekdayArrivals) * offered[hour] / offeredSum;
    EXPECT_NEAR(static_cast<double>(byWeekdayHour[hour]), expected, 4 * std::sqrt(expected));
  }
  for (unsigned weekend = 5; weekend < 7; ++weekend) {
    for (unsigned weekday = 0; weekday < 5; ++weekday) {
      EXPECT_LT(byDay[weekend], byDay[weekday]) << "day " << weekend << " against day " << weekday;
    }
  }
}

// The bytes a gzip file of exactly one member inflates to.
std::string GunzipOneMember(const std::string& compressed) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  std::string plain;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  int status = Z_OK;
  char buffer[1 << 16];
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    plain.append(buffer, sizeof buffer - z.avail_out);
  }
  EXPECT_EQ(status, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the first member";
  inflateEnd(&z);
  return plain;
}

// The name of the file `back` days before the last of a rotated set.
std::string RotatedName(size_t back) {
  if (back == 0) return "mail.log";
  return "mail.log." + std::to_string(back) + (back >= 2 ? ".gz" : "");
}

// Put together oldest first, the rotated files are the log; each holds the
// lines of one calendar day, the day after the one before it, or none. Files
// of those names are replaced and nothing else is touched.
TEST(LoggenServer, RotatedFilesAreTheLogCutAtMidnight) {
  struct Case {
    std::vector<std::string> args;
    size_t days;
  };
  const Case cases[] = {
      {{"--profile", "office", "--rate", "1", "--start", "2024-02-27 13:00:00", "--until", "2024-03-02 06:00:00"}, 5},
      {{"--seed", "4", "--lines", "20000"}, 2},  // from 23:50 on 31 December
      // The last second simulated is a day of its own, without a line.
      {{"--rate", "0.01", "--start", "2024-01-01 00:00:00", "--until", "2024-01-03 00:00:01"}, 3},
      {{"--lines", "0"}, 1},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& arg : c.args) trace += arg + " ";
    SCOPED_TRACE(trace);
    ScratchDir dir;
    WriteFile(dir / "mail.log.2.gz", "an older set");
    WriteFile(dir / "mail.log.9.gz", "older still");
    WriteFile(dir / "other", "not ours");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--rotate", "daily", "--out", dir / "mail.log"});
    const RunResult rotated = RunLoggen(args);
    ASSERT_EQ(rotated.status, 0) << rotated.err;
    const RunResult whole = RunLoggen(c.args);
    ASSERT_EQ(whole.status, 0);

    std::set<std::string> expectedNames = {"mail.log.2.gz", "mail.log.9.gz", "other"};
    for (size_t back = 0; back < c.days; ++back) expectedNames.insert(RotatedName(back));
    EXPECT_EQ(Names(dir.path), std::vector<std::string>(expectedNames.begin(), expectedNames.end()));
    EXPECT_EQ(ReadFile(dir / "mail.log.9.gz"), "older still");
    EXPECT_EQ(ReadFile(dir / "other"), "not ours");
    if (c.days <= 2) {
      EXPECT_EQ(ReadFile(dir / "mail.log.2.gz"), "an older set");
    }

    std::string joined;
    uint32_t day = 0;  // of the file before, 0 before the first
    for (size_t back = c.days; back-- > 0;) {
      SCOPED_TRACE(RotatedName(back));
      const std::string bytes = ReadFile(dir / RotatedName(back));
      const std::string lines = back >= 2 ? GunzipOneMember(bytes) : bytes;
      if (day != 0) ++day;
      ForEachLine(lines, [&](const Line& line) {
        if (day == 0) day = line.Second() / 86400;
        EXPECT_EQ(line.Second() / 86400, day);
      });
      joined += lines;
    }
    EXPECT_EQ(joined.size(), whole.out.size());
    EXPECT_TRUE(joined == whole.out);
    if (c.args[0] == "--rate") {
      EXPECT_EQ(ReadFile(dir / "mail.log"), "");
    }
  }
}

// A refused client's start and end share their second, so maxusers takes
// it for a session of 0 seconds; the log holds one user-limit end for each
// refusal that loggen reports.
TEST(LoggenServer, RefusedClientsAreSessionsOfNoTimeToMaxusers) {
  ScratchDir dir;
  const RunResult run = RunLoggen({"--unique-numbers", "--limit", "smtp=6", "--limit", "pop=4", "--rate", "1",
                                   "--until", "2024-01-02 12:00:00", "--stats", "--out", dir / "log"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::set<unsigned long> refusedNumbers[2];  // POP, SMTP: the numbers of refused sessions
  unsigned long long userLimitEnds[2] = {};
  ForEachLine(ReadFile(dir / "log"), [&](const Line& line) {
    const int kind = KindOf(line.label);
    if ((kind == 1 || kind == 2) && IsUserLimitEnd(line.message)) {
      ++userLimitEnds[kind - 1];
      refusedNumbers[kind - 1].insert(std::stoul(std::string(line.label.substr(1))));
    }
  });
  EXPECT_EQ(userLimitEnds[0], RefusedOf(run.err, "P"));
  EXPECT_EQ(userLimitEnds[1], RefusedOf(run.err, "S"));
  EXPECT_GT(userLimitEnds[0], 20u);
  EXPECT_GT(userLimitEnds[1], 20u);

  const RunResult analysed = RunMaxusers({dir / "log", dir.path});
  ASSERT_EQ(analysed.status, 0) << analysed.out;
  const char* const files[2] = {"LOGP.CSV", "LOGS.CSV"};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(files[k]);
    // Rows of a start: time, number, duration, +1, in progress.
    std::istringstream rows(ReadFile(dir / files[k]));
    size_t seen = 0;
    for (std::string row; std::getline(rows, row);) {
      unsigned long time = 0, number = 0, duration = 0;
      if (std::sscanf(row.c_str(), "%lu,%lu,%lu,+1,", &time, &number, &duration) != 3) continue;
      if (!refusedNumbers[k].contains(number)) continue;
      EXPECT_EQ(duration, 0u) << row;
      ++seen;
    }
    EXPECT_EQ(seen, refusedNumbers[k].size());
  }
}

}  // namespace
