// The command line of the binary: every fault is status 2 with a message on
// standard error and nothing on standard output; --help and --version.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ChartTestSupport.h"

namespace {

// Each case is run by itself and must fail in the same way: status 2, nothing on standard output,
// the expected message at the start of standard error, and the pointer to --help somewhere in it.
TEST(ChartCommandLine, FaultsEndWithStatus2) {
  ScratchDir dir;
  // One well-formed session, from second 100 to 110, makes the directory a valid operand, so the
  // cases that pass it fail for their options or for the way operands are combined.
  WriteCsv(dir.path, kSmtp, {"100,1,10,+1", "110,1,,-1"});
  struct FaultCase {
    std::vector<std::string> args;
    std::string message;  // the start of standard error
  };
  // The messages are beginnings, cut short where the rest is not pinned down; a bare
  // "maxusers-chart: " checks only who speaks. Numbers are tried at zero and at large values such
  // as 1000001, 4294967296 (2 to the power 32), 521 and 86401, and in forms other than plain
  // digits: "0x10", "3600.0", "060" and " 5" with its space. In the case of --limit followed
  // directly by the directory, the path stands where the option's value belongs. The names a.log,
  // h.db and m.prom belong to no file made by this test.
  const FaultCase cases[] = {
      {{}, "maxusers-chart: LOG is required\n"},
      {{dir.path, dir.path}, "maxusers-chart: " + dir.path + ": a CSV directory must be the only operand\n"},
      {{"-", dir.path}, "maxusers-chart: '-' (standard input) must be the only operand\n"},
      {{"--frobnicate", dir.path}, "maxusers-chart: The following argument was not expected: --frobnicate"},
      {{"--limit", "smtp=0", dir.path}, "maxusers-chart: --limit smtp=0: expected KIND=N"},
      {{"--limit", "smtp=1000001", dir.path}, "maxusers-chart: --limit smtp=1000001: expected KIND=N"},
      {{"--limit", "imap=5", dir.path}, "maxusers-chart: --limit imap=5: expected KIND=N"},
      {{"--limit", "smtp= 5", dir.path}, "maxusers-chart: --limit smtp= 5: expected KIND=N"},
      {{"--limit", dir.path}, "maxusers-chart: "},
      {{"--busy-period", "0", dir.path}, "maxusers-chart: --busy-period 0: expected a whole number"},
      {{"--busy-period", "4294967296", dir.path}, "maxusers-chart: --busy-period 4294967296: expected"},
      {{"--busy-period", "0x10", dir.path}, "maxusers-chart: --busy-period 0x10: expected"},
      {{"--busy-period", "-5", dir.path}, "maxusers-chart: "},
      {{"--busy-period", "3600.0", dir.path}, "maxusers-chart: --busy-period 3600.0: expected"},
      {{"--longest-session", "0", dir.path}, "maxusers-chart: --longest-session 0: expected [KIND=]S"},
      {{"--longest-session", "4294967296", dir.path}, "maxusers-chart: --longest-session 4294967296: expected"},
      {{"--longest-session", "imap=60", dir.path}, "maxusers-chart: --longest-session imap=60: expected"},
      {{"--longest-session", "smtpout=", dir.path}, "maxusers-chart: --longest-session smtpout=: expected"},
      {{"--longest-session", "pop=060", dir.path}, "maxusers-chart: --longest-session pop=060: expected"},
      {{"--html", "", dir.path}, "maxusers-chart: --html needs a file name"},
      {{"--metrics", "", dir.path}, "maxusers-chart: --metrics needs a file name"},
      {{"--json=yes", dir.path}, "maxusers-chart: "},
      {{"--history", "h.db", dir.path}, "maxusers-chart: --history stores the days of logs, not of a CSV directory"},
      {{"--history", "h.db"}, "maxusers-chart: LOG is required\n"},
      {{"--trend", "a.log"}, "maxusers-chart: --trend needs --history FILE\n"},
      {{"--history", "", "a.log"}, "maxusers-chart: --history needs a file name\n"},
      {{"--history", "-", "--trend"}, "maxusers-chart: --history needs a file, not standard input or output\n"},
      {{"--history", "h.db", "--weeks", "4", "a.log"}, "maxusers-chart: --weeks needs --trend\n"},
      {{"--history", "h.db", "--trend", "--weeks", "0"}, "maxusers-chart: --weeks 0: expected a whole number of weeks"},
      {{"--history", "h.db", "--trend", "--weeks", "521"}, "maxusers-chart: --weeks 521: expected"},
      {{"--history-wait", "5", "a.log"}, "maxusers-chart: --history-wait needs --history FILE\n"},
      {{"--history", "h.db", "--history-wait", "1.5", "a.log"}, "maxusers-chart: --history-wait 1.5: expected"},
      {{"--history", "h.db", "--history-wait", "86401", "a.log"}, "maxusers-chart: --history-wait 86401: expected"},
      {{"--history", "a.log", "a.log"}, "maxusers-chart: "},
      {{"--history", "h.db", "--html", "h.db", "a.log"}, "maxusers-chart: "},
      {{"--history", "h.db", "--trend", "--follow", "--metrics", "m.prom", "a.log"},
       "maxusers-chart: --trend cannot go with --follow"},
  };
  for (const FaultCase& c : cases) {
    // Brackets keep the argument boundaries visible in a failure: an empty argument shows as []
    // and "smtp= 5" as one piece, [smtp= 5].
    std::string shown;
    for (const std::string& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    const RunResult run = RunChart(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // Searching backwards from position 0 can match only at the very start, so the result is 0 for
    // a message that begins as expected and npos for any other.
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    EXPECT_NE(run.err.find("Try 'maxusers-chart --help'"), std::string::npos);
  }
}

// The operand comes first and the options after it, written both as two arguments and with an
// equals sign. The busy period is given as 5 and then 7, so 7 must hold; the limit is 3 for all
// kinds and then 4 for smtp, so smtp must end with 4.
TEST(ChartCommandLine, LastValuesWinAndOptionsGoAnywhere) {
  ScratchDir dir;
  WriteCsv(dir.path, kSmtp, {"100,1,10,+1", "110,1,,-1"});
  const RunResult run = RunChart({dir.path, "--limit", "all=3", "--busy-period", "5",
                                  "--limit=smtp=4", "--json", "--busy-period=7"});
  // The run has to succeed before its output is parsed, since parse throws on text that is not
  // JSON.
  ASSERT_EQ(run.status, 0) << run.err;
  // This looks at the raw text, so it also fixes the spelling of the key and the single space
  // after the colon, which a parsed comparison would not notice.
  EXPECT_NE(run.out.find("\"busy_period_seconds\": 7"), std::string::npos) << run.out;
  // Position 2 in the kinds array is that of kSmtp in KindIndex; a change in the order of kinds
  // would make this read another kind's figures.
  const nlohmann::json smtp = nlohmann::json::parse(run.out)["kinds"][2];
  EXPECT_EQ(smtp["limit"], 4);
  // The limit that won must also appear in the second erlang_b entry, not just in the field that
  // echoes it.
  EXPECT_EQ(smtp["erlang_b"][1]["max_users"], 4);
}

// Both requests must succeed without any operand, although a run with no arguments at all is a
// fault.
TEST(ChartCommandLine, HelpAndVersion) {
  const RunResult help = RunChart({"--help"});
  EXPECT_EQ(help.status, 0);
  // LOG is optional only for the trend of a history alone.
  EXPECT_EQ(help.out.rfind("Usage: maxusers-chart [OPTIONS] [LOG...]\n", 0), 0u) << help.out;
  // These words are looked for anywhere in the help text, so its layout may change freely, but an
  // option dropped from it fails here by name.
  for (const char* option : {"--limit", "--busy-period", "--longest-session", "--json", "--html", "--metrics",
                             "--history", "--trend", "--weeks", "--history-wait", "submission", "mail-out",
                             "maxusers-chart(1)"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(help.err, "");

  const RunResult version = RunChart({"--version"});
  EXPECT_EQ(version.status, 0);
  // The whole output is compared, so nothing may precede or follow the version line.
  // MAXUSERS_VERSION_TEXT has to be a string literal, because it is joined to its neighbours at
  // compile time.
  EXPECT_EQ(version.out, "maxusers-chart " MAXUSERS_VERSION_TEXT "\n");
}

}  // namespace
