#include "Report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "EventLists.h"
#include "SessionKinds.h"
#include "TestSupport.h"

// The expected texts below were worked out by hand and checked with a small
// separate calculation that rounds every stored figure to single precision
// (Python struct.pack('f', x)) and formats the fields from the exact binary
// value of each float. They were not taken from the program's output.

namespace {

// Counters as the scanning pass leaves them for a kind whose ended sessions
// started no earlier than `first` and ended no later than `last`.
void SetKind(SessionType st, uint32_t first, uint32_t last, uint64_t count,
             uint64_t intervalsum) {
  CountData[Index(st)] = SessionCounts{first, last, count, intervalsum};
}

std::string Report() {
  std::string out;
  AppendReport(out);
  return out;
}

// The report of a run in which no kind has a figure to show.
const std::string kNoDataReport = kNoDataReportText;

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearGlobalData(); }
  void TearDown() override { ResetEventListsForTesting(); }
};

}  // namespace

// One hour; pop: 240 sessions of 7.5 s on average, smtp: 1500 of 18 s.
// pop: lambda 240/3600 = 0.0666667 is shown as 6.6667E-2 (the fixed form
// 0.06667 shows only four digits), 1/mu = 8.0, mean 0.5333334,
// 0.5333334 + 3 * 0.7302968 + 2 = 4.72 gives 4.
// smtp: lambda 0.4166667, 1/mu 18.5, mean 7.708333, 7.708 + 8.329 + 2 = 18.04
// gives 18.
TEST_F(ReportTest, HourOfPopAndSmtpByteForByte) {
  SetKind(SessionType::pop, 1000000, 1003000, 240, 1800);
  SetKind(SessionType::smtp, 1000100, 1003600, 1500, 27000);
  EXPECT_EQ(Report(),
            "Samples taken over 3600 seconds\r\n"
            "\r\n"
            "SESSION STATISTICS\r\n"
            "\r\n"
            "\r\n"
            "MSA (no data)\r\n"
            "\r\n"
            "POP 240 samples  Arrival rate 6.6667E-2/sec  Mean service time   8.000 sec\r\n"
            "    Mean traffic level 0.53333       Recommended max users: 4\r\n"
            "\r\n"
            "SMTP 1500 samples  Arrival rate 0.41667/sec  Mean service time  18.500 sec\r\n"
            "    Mean traffic level   7.708       Recommended max users: 18\r\n"
            "\r\n"
            "MAIL OUT (no data)\r\n"
            "\r\n");
}

// No session ended: the starting values (first 4294967295, last 0) span
// nothing, and the report says 0 seconds. A log that could not be opened
// leaves every counter 0 instead, first times included; the report is the
// same.
TEST_F(ReportTest, NothingEndedShowsZeroSecondsAndNoData) {
  EXPECT_EQ(Report(), kNoDataReport);
  ResetEventListsForTesting();
  EXPECT_EQ(CountData[Index(SessionType::msa)].firsttime, 0u);
  EXPECT_EQ(Report(), kNoDataReport);
}

// One smtp session that started and ended in the same second: the span is
// 0, taken as 1 second for the rates. lambda = 1/1 = 1.0 (shown 1.00000, as
// 1 is not above 1), 1/mu = 0/1 + 0.5, mean 0.5, 0.5 + 3 * 0.7071 + 2 = 4.62
// gives 4.
TEST_F(ReportTest, SessionsWithinOneSecondAreTakenOverOneSecond) {
  SetKind(SessionType::smtp, 1551789296, 1551789296, 1, 0);
  EXPECT_EQ(Report(),
            "Samples taken over 0 seconds\r\n"
            "\r\n"
            "SESSION STATISTICS\r\n"
            "\r\n"
            "\r\n"
            "MSA (no data)\r\n"
            "\r\n"
            "POP (no data)\r\n"
            "\r\n"
            "SMTP 1 samples  Arrival rate 1.00000/sec  Mean service time 0.50000 sec\r\n"
            "    Mean traffic level 0.50000       Recommended max users: 4\r\n"
            "\r\n"
            "MAIL OUT (no data)\r\n"
            "\r\n");
}

// pop only in the first hour, smtp only in the last hour of a ten-hour span:
// both rates are per 36000 seconds (over its own hour pop would show
// 2.6944E-2). pop: 97/36000 = 2.6944E-3, 1/mu = 1234/97 + 0.5 = 13.2216,
// mean 0.035625, 0.0356 + 3 * 0.1887 + 2 = 2.60 gives 2.
// smtp sessions all lasted 0 seconds: 1/mu is 0.5. 250/36000 = 6.9444E-3,
// mean 3.4722E-3, 2.18 gives 2.
TEST_F(ReportTest, KindsAtOppositeEndsShareTheSpan) {
  const uint32_t start = 1551772800;  // 2019-03-05 08:00:00
  SetKind(SessionType::pop, start, start + 3600, 97, 1234);
  SetKind(SessionType::smtp, start + 32400, start + 36000, 250, 0);
  EXPECT_EQ(Report(),
            "Samples taken over 36000 seconds\r\n"
            "\r\n"
            "SESSION STATISTICS\r\n"
            "\r\n"
            "\r\n"
            "MSA (no data)\r\n"
            "\r\n"
            "POP 97 samples  Arrival rate 2.6944E-3/sec  Mean service time  13.222 sec\r\n"
            "    Mean traffic level 3.5625E-2       Recommended max users: 2\r\n"
            "\r\n"
            "SMTP 250 samples  Arrival rate 6.9444E-3/sec  Mean service time 0.50000 sec\r\n"
            "    Mean traffic level 3.4722E-3       Recommended max users: 2\r\n"
            "\r\n"
            "MAIL OUT (no data)\r\n"
            "\r\n");
}

// The span runs from the earliest start of any kind to the latest end of
// any kind, and only the kinds with samples show figures; smtpout alone has
// a block of its own here. 2 sessions over 7200 s: 2.7778E-4; 1/mu 20.5;
// mean 5.6944E-3.
TEST_F(ReportTest, SpanIsTakenOverEveryKind) {
  SetKind(SessionType::msa, 1000000, 1000010, 1, 10);
  SetKind(SessionType::smtpout, 1003000, 1007200, 2, 40);
  EXPECT_EQ(Report(),
            "Samples taken over 7200 seconds\r\n"
            "\r\n"
            "SESSION STATISTICS\r\n"
            "\r\n"
            "\r\n"
            "MSA 1 samples  Arrival rate 1.3889E-4/sec  Mean service time  10.500 sec\r\n"
            "    Mean traffic level 1.4583E-3       Recommended max users: 2\r\n"
            "\r\n"
            "POP (no data)\r\n"
            "\r\n"
            "SMTP (no data)\r\n"
            "\r\n"
            "MAIL OUT 2 samples  Arrival rate 2.7778E-4/sec  Mean service time  20.500 sec\r\n"
            "    Mean traffic level 5.6944E-3       Recommended max users: 2\r\n"
            "\r\n");
}

// A traffic level beyond anything 32 bits can recommend: one "session" whose
// durations add up to 2^33 seconds within a span of 0 (taken as 1 s) gives
// a mean of 8589934592; the recommendation stops at 4294967295.
TEST_F(ReportTest, RecommendationBeyond32BitsIsCapped) {
  SetKind(SessionType::msa, 5000, 5000, 1, uint64_t{1} << 33);
  EXPECT_EQ(Report(),
            "Samples taken over 0 seconds\r\n"
            "\r\n"
            "SESSION STATISTICS\r\n"
            "\r\n"
            "\r\n"
            "MSA 1 samples  Arrival rate 1.00000/sec  Mean service time 8.59E+9 sec\r\n"
            "    Mean traffic level 8.59E+9       Recommended max users: 4294967295\r\n"
            "\r\n"
            "POP (no data)\r\n"
            "\r\n"
            "SMTP (no data)\r\n"
            "\r\n"
            "MAIL OUT (no data)\r\n"
            "\r\n");
}

// mean + 3 * sqrt(mean) + 2, cut to a whole number. Near 2^32 floats are
// 256 apart: 4294770688 gives 4294967293.49..., the next float 4294770944
// gives 4294967549.5, which no longer fits.
TEST(RecommendedMaxUsers, WholeNumbersAndTheEdges) {
  struct Case {
    float mean;
    uint32_t users;
  };
  const Case cases[] = {
      {0.0f, 2},
      {1.0f, 6},                 // 1 + 3 + 2
      {4.0f, 12},                // 4 + 6 + 2
      {0.5333334f, 4},           // 4.72
      {100.0f, 132},             // 100 + 30 + 2
      {4294770688.0f, 4294967293u},
      {4294770944.0f, 4294967295u},
      {1e30f, 4294967295u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecommendedMaxUsers(c.mean), c.users) << "mean " << c.mean;
  }
}

TEST(WriteCard, PlainDigits) {
  std::string out;
  WriteCard(out, 0);
  out += '|';
  WriteCard(out, 7);
  out += '|';
  WriteCard(out, 4294967295u);
  EXPECT_EQ(out, "0|7|4294967295");
}
