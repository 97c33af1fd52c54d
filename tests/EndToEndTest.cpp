// Whole runs of the program on small hand-written logs, checked against
// every byte it prints. The figures were worked out by hand from the log
// lines (durations, span) and checked with a separate single-precision
// calculation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

const std::string kBanner = std::string(kBannerText) + "\r\n";

const std::string kNoDataReport = kNoDataReportText;

// e2e-all-kinds.log: msa one session of 5 s, pop one of 120 s, smtp two
// (30 s, and 60 s ended by "Client rejected"), smtpout two (20 s, 1200 s
// ended by "Failed"); from 08:00:00 to 09:00:00. Passed over: the Setup
// lines at 07:00, the "*P00001" line, a short line, the smtp start that never
// ends and the pop end at 09:30 that has no start, so none of them moves
// the span.
// smtpout: 1/mu = 1220/2 + 0.5 = 610.5, lambda 2/3600 = 5.5556E-4,
// mean 0.33917, 0.339 + 3 * 0.582 + 2 = 4.09 gives 4.
const std::string kAllKindsReport =
    "Samples taken over 3600 seconds\r\n"
    "\r\n"
    "SESSION STATISTICS\r\n"
    "\r\n"
    "\r\n"
    "MSA 1 samples  Arrival rate 2.7778E-4/sec  Mean service time   5.500 sec\r\n"
    "    Mean traffic level 1.5278E-3       Recommended max users: 2\r\n"
    "\r\n"
    "POP 1 samples  Arrival rate 2.7778E-4/sec  Mean service time 120.500 sec\r\n"
    "    Mean traffic level 3.3472E-2       Recommended max users: 2\r\n"
    "\r\n"
    "SMTP 2 samples  Arrival rate 5.5556E-4/sec  Mean service time  45.500 sec\r\n"
    "    Mean traffic level 2.5278E-2       Recommended max users: 2\r\n"
    "\r\n"
    "MAIL OUT 2 samples  Arrival rate 5.5556E-4/sec  Mean service time 610.500 sec\r\n"
    "    Mean traffic level 0.33917       Recommended max users: 4\r\n"
    "\r\n";

std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void ExpectRun(const std::vector<std::string>& args, const std::string& cwd,
               const std::string& expected, int status = 0) {
  RunResult run = RunMaxusers(args, cwd);
  EXPECT_EQ(run.status, status);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, expected);
}

}  // namespace

TEST(EndToEnd, MissingLog) {
  ScratchDir dir;
  ExpectRun({"absent.log"}, dir.path,
            kBanner + "Cannot open log file absent.log\r\n" + kNoDataReport, 1);
}

TEST(EndToEnd, EmptyLog) {
  ExpectRun({FixturePath("e2e-empty.log")}, "", kBanner + kNoDataReport);
}

// Three pop sessions of 10, 40 (ended by "-ERR Access denied") and 60 s
// within one hour: 1/mu = 110/3 + 0.5 = 37.167, lambda 3/3600 = 8.3333E-4.
TEST(EndToEnd, OneKindOnly) {
  ExpectRun({FixturePath("e2e-one-kind.log")}, "",
            kBanner +
                "Samples taken over 3600 seconds\r\n"
                "\r\n"
                "SESSION STATISTICS\r\n"
                "\r\n"
                "\r\n"
                "MSA (no data)\r\n"
                "\r\n"
                "POP 3 samples  Arrival rate 8.3333E-4/sec  Mean service time  37.167 sec\r\n"
                "    Mean traffic level 3.0972E-2       Recommended max users: 2\r\n"
                "\r\n"
                "SMTP (no data)\r\n"
                "\r\n"
                "MAIL OUT (no data)\r\n"
                "\r\n");
}

// The fixture has LF line ends; the same lines with CR LF must give the
// same report.
TEST(EndToEnd, AllKindsWithEitherLineEnd) {
  const std::string lf = ReadFile(FixturePath("e2e-all-kinds.log"));
  ASSERT_EQ(lf.find('\r'), std::string::npos);
  ScratchDir dir;
  WriteFile(dir / "crlf.log", WithCrLf(lf));
  ExpectRun({FixturePath("e2e-all-kinds.log")}, "", kBanner + kAllKindsReport);
  ExpectRun({dir / "crlf.log"}, "", kBanner + kAllKindsReport);
}

// pop in the first hour (30 s and 60 s), smtp in the last (0 s and 60 s) of
// a ten-hour log: both rates are 2/36000 = 5.5556E-5.
TEST(EndToEnd, KindsAtOppositeEndsOfTheLog) {
  ExpectRun({FixturePath("e2e-opposite-ends.log")}, "",
            kBanner +
                "Samples taken over 36000 seconds\r\n"
                "\r\n"
                "SESSION STATISTICS\r\n"
                "\r\n"
                "\r\n"
                "MSA (no data)\r\n"
                "\r\n"
                "POP 2 samples  Arrival rate 5.5556E-5/sec  Mean service time  45.500 sec\r\n"
                "    Mean traffic level 2.5278E-3       Recommended max users: 2\r\n"
                "\r\n"
                "SMTP 2 samples  Arrival rate 5.5556E-5/sec  Mean service time  30.500 sec\r\n"
                "    Mean traffic level 1.6944E-3       Recommended max users: 2\r\n"
                "\r\n"
                "MAIL OUT (no data)\r\n"
                "\r\n");
}
