// Logs that no mail server should write: binary noise, NUL bytes, a line of
// 100 MB, CR as the only line end, end-of-file characters, timestamps out of
// range and a clock set back. Each is made at test time and analysed by the
// real program; each has its exact expected output.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

const std::string kBanner = kBannerText;

// The report of a run in which no session ended.
std::string NothingReport() {
  return CrLf({"Samples taken over 0 seconds", "", "SESSION STATISTICS", "", "", "MSA (no data)",
               "", "POP (no data)", "", "SMTP (no data)", "", "MAIL OUT (no data)", ""});
}

// The report of a log whose only counted session is one of kind `label`
// lasting 30 seconds. Worked by hand: span 30 s; rate 1/30 = 0.0333333,
// whose fixed form 0.03333 keeps 4 digits and exponent form 3.3333E-2 five,
// so the exponent form shows; service time 30 + 0.5; traffic level
// 30.5 x 0.0333333 = 1.0166667, shown as 1.017; max users
// 3 x sqrt(1.0166667) + 1.0166667 + 2 = 6.04, so 6.
std::string OneSessionOf30Seconds(const std::string& label) {
  std::vector<std::string> lines = {"Samples taken over 30 seconds", "", "SESSION STATISTICS", "", ""};
  for (const std::string kind : {"MSA ", "POP ", "SMTP ", "MAIL OUT "}) {
    if (kind == label) {
      lines.push_back(kind + "1 samples  Arrival rate 3.3333E-2/sec  Mean service time  30.500 sec");
      lines.push_back("    Mean traffic level   1.017       Recommended max users: 6");
    } else {
      lines.push_back(kind + "(no data)");
    }
    lines.push_back("");
  }
  return CrLf(lines);
}

std::string Analyse(const std::string& log, const std::vector<std::string>& extraArgs = {},
                    RunResult* result = nullptr) {
  ScratchDir dir;
  WriteFile(dir / "hostile.log", log);
  std::vector<std::string> args = {dir / "hostile.log"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  RunResult run = RunMaxusers(args);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  if (result != nullptr) *result = run;
  return run.out;
}

}  // namespace

TEST(HostileLog, DamagedInputGivesItsExactReport) {
  std::mt19937 random(20240101);
  std::string noise(4 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(random() & 0xFF);
  noise[0] = 'x';  // not the gzip magic: this is plain noise
  // Without these texts no line can open a session, whatever else it holds.
  ASSERT_EQ(noise.find("New client"), std::string::npos);
  ASSERT_EQ(noise.find("Attempting to"), std::string::npos);

  const std::string start = "2024-01-01 10:00:00 S000001  New client from 192.0.2.1\n";
  const std::string end = "2024-01-01 10:00:30 S000001  End of session\n";

  struct Case {
    const char* name;
    std::string log;
    std::string report;
  };
  const std::vector<Case> cases = {
      {"binary noise", noise, NothingReport()},
      {"only NUL bytes", std::string(1 << 20, '\0'), NothingReport()},
      // A megabyte of NULs is one line with no text; the session around it counts.
      {"NUL line inside a session", start + std::string(1 << 20, '\0') + "\n" + end,
       OneSessionOf30Seconds("SMTP ")},
      // CR never ends a line: the whole file is one start line (the end's
      // text is only the tail of its message), so nothing ends.
      {"CR as the only line end",
       "2024-01-01 10:00:00 S000001  New client from 192.0.2.1\r"
       "2024-01-01 10:00:30 S000001  End of session\r"
       "2024-01-01 10:01:00 P000002  New client from 192.0.2.2\r"
       "2024-01-01 10:01:30 P000002  End of session\r",
       NothingReport()},
      // The first line begins with byte 26: the pass ends before the session.
      {"end-of-file characters", std::string(4096, '\x1a') + "\n" + start + end, NothingReport()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Analyse(c.log), CrLf({kBanner}) + c.report);
  }
}

// A line of 100 MB is cut at 512 characters, and only its head counts: it is
// itself the end of session 2. Its tail repeats, every 64 bytes, an end of
// session 1 at a later time; a reader that split the long line anywhere would
// let such a piece pair with session 1 and the figures would change.
TEST(HostileLog, HundredMegabyteLineIsOneLine) {
  auto block = [](const std::string& text) { return text + std::string(64 - text.size(), ' '); };
  std::string log = "2024-01-01 10:00:00 S000001  New client from 192.0.2.1\n"
                    "2024-01-01 10:00:05 S000002  New client from 192.0.2.2\n";
  log += block("2024-01-01 10:00:20 S000002  End of session");
  const std::string decoy = block("2024-01-01 10:00:40 S000001  End of session");
  log.reserve(log.size() + (100u << 20) + 200);
  while (log.size() < (100u << 20)) log += decoy;
  log += "\n2024-01-01 10:00:30 S000001  End of session\n";

  // Two sessions of 15 and 30 seconds over a span of 30: rate 2/30 =
  // 0.0666667 (6.6667E-2, as 0.06667 keeps only 4 digits); service time
  // 45/2 + 0.5 = 23; traffic level 23 x 0.0666667 = 1.5333334, shown as
  // 1.533; max users 3 x sqrt(1.5333334) + 1.5333334 + 2 = 7.25, so 7.
  EXPECT_EQ(Analyse(log),
            CrLf({kBanner, "Samples taken over 30 seconds", "", "SESSION STATISTICS", "", "",
                  "MSA (no data)", "", "POP (no data)", "",
                  "SMTP 2 samples  Arrival rate 6.6667E-2/sec  Mean service time  23.000 sec",
                  "    Mean traffic level   1.533       Recommended max users: 7", "",
                  "MAIL OUT (no data)", ""}));
}

// A session whose start or end has a timestamp that cannot be converted has
// no real time and is not counted; nor is any other session paired with it.
// One good session of 30 seconds (kind MSA) is the only one that counts.
TEST(HostileLog, SessionsWithTimestampsOutOfRangeAreNotCounted) {
  const std::vector<std::string> badStamps = {
      "2024-13-01 10:00:00",  // month above 12
      "2024-00-01 10:00:00",  // month 0
      "2024-01-32 10:00:00",  // day above 31
      "2024-01-00 10:00:00",  // day 0
      "2024-01-01 24:00:00",  // hour above 23
      "2024-01-01 10:60:00",  // minute above 59
      "2024-01-01 10:00:60",  // a leap second
      // Numbers past 32 bits; cut to 32 bits they would be 2024 and 1.
      "4294969320-01-01 10",
      "2024-4294967297-01",
      "2023-02-29 10:00:00",  // no such day
      "0000-01-01 10:00:00",  // year 0
      "24-01-01 10:00:00",    // two-digit year: before 1970
  };
  std::string log = "2024-01-01 09:00:00 M000001  New client from 192.0.2.1\n";
  unsigned number = 100;
  for (const std::string& bad : badStamps) {
    // The stamp fills columns 0-18, then the label at 20 and the message at 29.
    auto line = [](std::string stamp, unsigned n, const std::string& message) {
      stamp.resize(19, ' ');
      const std::string digits = std::to_string(n);
      return stamp + " S" + std::string(6 - digits.size(), '0') + digits + "  " + message + "\n";
    };
    // A bad start with a good end, then a good start with a bad end.
    log += line(bad, number, "New client from 192.0.2.9");
    log += line("2024-01-01 10:00:10", number, "End of session");
    ++number;
    log += line("2024-01-01 10:00:20", number, "New client from 192.0.2.9");
    log += line(bad, number, "End of session");
    ++number;
  }
  log += "2024-01-01 09:00:30 M000001  End of session\n";
  EXPECT_EQ(Analyse(log), CrLf({kBanner}) + OneSessionOf30Seconds("MSA "));
}

// The clock set back (the end of summer time) during a session: its end lies
// before its start, it cannot be measured and is not counted, and its start
// is gone, so a later end finds nothing. A session already measured keeps
// its figures when a later end of its number comes "earlier". With CSV
// output the file shows the one session that counts.
TEST(HostileLog, ClockSetBackMidSession) {
  const std::string log =
      "2024-10-27 02:59:50 S000007  New client from 192.0.2.7\n"
      "2024-10-27 02:00:10 S000007  End of session\n"
      "2024-10-27 02:00:20 S000007  End of session\n"
      "2024-10-27 02:00:30 S000008  New client from 192.0.2.8\n"
      "2024-10-27 02:01:00 S000008  End of session\n"
      "2024-10-27 01:30:00 S000008  End of session\n";
  EXPECT_EQ(Analyse(log), CrLf({kBanner}) + OneSessionOf30Seconds("SMTP "));

  ScratchDir dir;
  WriteFile(dir / "clock.log", log);
  RunResult run = RunMaxusers({dir / "clock.log", dir.path});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, CrLf({kBanner, "Creating CSV files", "Event list M is empty",
                           "Event list P is empty", "Event list O is empty"}) +
                         OneSessionOf30Seconds("SMTP "));
  // 2024-10-27 is day 300 of its year: 1704067200 + 300 x 86400 + 2 h 30 s.
  EXPECT_EQ(ReadFile(dir / "LOGS.CSV"),
            CrLf({"SMTP", "time,session #,duration,start/end,in progress",
                  "1729994430,8,30,+1,=E2+D3", "1729994460,8,,-1,=E3+D4"}));
}
