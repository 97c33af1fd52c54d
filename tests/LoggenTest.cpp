// The log generator, run as a binary: the same command writes the same bytes,
// its logs give maxusers the sample counts it says they hold, and bad options
// are refused with a message and status 2. The benchmark
// caches the logs that loggen writes, so the bytes of each command below are
// pinned by their length and CRC-32; any change to the generator that moves
// one byte fails here.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

RunResult RunLoggen(const std::vector<std::string>& args) { return RunProgram(LOGGEN_BINARY, args); }

uint32_t Crc32(const std::string& bytes) {
  // With Z_NULL for the data, zlib returns the starting value of a running CRC; each later call
  // takes the result so far and extends it.
  uLong crc = crc32(0L, Z_NULL, 0);
  const auto* data = reinterpret_cast<const Bytef*>(bytes.data());
  for (size_t at = 0; at < bytes.size();) {
    // At most 2^30 bytes a turn, so the cast to uInt cannot lose bits. The largest pinned log,
    // 20971538 bytes, takes a single turn.
    const uInt n = static_cast<uInt>(std::min<size_t>(bytes.size() - at, 1u << 30));
    crc = crc32(crc, data + at, n);
    at += n;
  }
  return static_cast<uint32_t>(crc);
}

// One command line and what it must write to standard output. An argument with a space in it, such
// as a --start time, is one element of `args`. The length is kept beside the CRC so that a failure
// also tells whether the log grew, shrank or only changed in place.
struct PinnedLog {
  std::vector<std::string> args;
  size_t bytes;
  uint32_t crc;
};

// Between them these use every option that shapes the log.
const PinnedLog kPinnedLogs[] = {
    {{}, 533572, 0x4b921f04},
    {{"--seed", "7", "--lines", "3000"}, 162738, 0xa90087da},
    {{"--size", "1M"}, 1048635, 0xf2ec0a1d},
    {{"--seed", "3", "--lf", "--size", "300K"}, 307254, 0x90b72b99},
    {{"--seed", "5", "--hostile", "--lines", "20000"}, 1140297, 0xc5f72b5c},
    {{"--seed", "9", "--hostile", "--lf", "--lines", "5000"}, 267774, 0x88fb4cd4},
    {{"--seed", "2", "--hostile", "--size", "8M"}, 8388642, 0x2a49ec73},
    {{"--unique-numbers", "--size", "2M"}, 2097187, 0x1acb3501},
    {{"--eof-byte", "--lines", "5000"}, 268468, 0xdfc0f444},
    {{"--seed", "4", "--hostile", "--eof-byte", "--size", "100K"}, 102416, 0xf8121432},
    {{"--start=2024-02-28 23:59:30", "--rate", "0.5", "--lines", "2000"}, 107950, 0x3f2a7955},
    {{"--seed", "11", "--rate", "120.25", "--lines", "20000"}, 1085277, 0x1a235b00},
    {{"--lines", "0"}, 0, 0x00000000},
    {{"--seed", "1", "--size", "20M"}, 20971538, 0xdb909118},
    {{"--seed", "6", "--lines", "1"}, 51, 0x0ba476bf},
    // A server with an office's day, user limits, a log given by its end time.
    {{"--profile", "office", "--limit", "smtp=5", "--lines", "20000"}, 1071747, 0x005d1f12},
    {{"--seed", "2", "--limit", "pop=3", "--limit", "msa=2", "--lf", "--until", "2024-01-01 02:00:00"}, 1697239, 0x595b0386},
    {{"--seed", "8", "--profile", "office", "--rate", "40", "--start", "2024-01-06 09:30:00", "--until",
      "2024-01-06 10:30:00"},
     1534775, 0xa9955255},
    // The benchmark's hostile logs, in small.
    {{"--unmatched-ends", "--lines", "1000", "--start", "2024-01-01 00:00:00", "--rate", "200"}, 45110, 0xf576d485},
    {{"--unmatched-ends", "--lines", "250", "--start", "2024-01-01 00:00:00", "--rate", "200"}, 11272, 0xabe5f205},
    {{"--unmatched-ends", "--lines", "300", "--lf", "--rate", "0.5", "--start", "2024-12-31 23:59:00"}, 13233, 0xad566165},
};

// For failure traces only: arguments are parted by single spaces and not quoted, so a time such as
// "2024-01-01 00:00:00" can't be told from two arguments. No arguments give an empty string.
std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

TEST(Loggen, EachCommandWritesItsPinnedBytes) {
  for (const PinnedLog& pin : kPinnedLogs) {
    SCOPED_TRACE(Joined(pin.args));
    const RunResult run = RunLoggen(pin.args);
    // A failed ASSERT leaves the test, so the pins after this one are not tried; a wrong length or
    // CRC below is only noted and the loop goes on.
    ASSERT_EQ(run.status, 0) << run.err;
    // No pinned command asks for --stats, so a successful run has nothing to say on standard
    // error.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.size(), pin.bytes);
    // The CRC found is printed in hex, the notation of the table, since the macro itself shows
    // decimal values. Leading zeros are dropped: 0x005d1f12 would appear as 5d1f12.
    EXPECT_EQ(Crc32(run.out), pin.crc) << std::hex << Crc32(run.out);
  }
}

TEST(Loggen, SameCommandSameBytesOnStandardOutputAndInAFile) {
  const std::vector<std::string> args = {"--seed", "5", "--hostile", "--eof-byte", "--lines", "3000"};
  const RunResult first = RunLoggen(args);
  const RunResult second = RunLoggen(args);
  ASSERT_EQ(first.status, 0);
  // Without this, two runs that both wrote nothing would pass as equal.
  EXPECT_FALSE(first.out.empty());
  EXPECT_EQ(first.out, second.out);

  ScratchDir dir;
  std::vector<std::string> toFile = args;
  toFile.insert(toFile.end(), {"--out", dir / "log"});
  const RunResult filed = RunLoggen(toFile);
  ASSERT_EQ(filed.status, 0);
  // With --out the log goes to the file alone; the comparison below then shows that the way out
  // doesn't alter a byte.
  EXPECT_EQ(filed.out, "");
  EXPECT_EQ(ReadFile(dir / "log"), first.out);
}

using Counts = std::array<unsigned long long, 4>;  // M, P, S, Send_

// The "sessions paired" line of loggen's summary.
Counts PairedOf(const std::string& summary) {
  Counts counts{};
  // The position is tested before it is used: adding npos to the pointer in the scan would point
  // outside the string.
  const size_t at = summary.find("sessions paired: ");
  if (at == std::string::npos ||
      std::sscanf(summary.c_str() + at, "sessions paired: M %llu, P %llu, S %llu, Send_ %llu", &counts[0],
                  &counts[1], &counts[2], &counts[3]) != 4) {
    // ADD_FAILURE, not an ASSERT, as a fatal assertion can't be used in a function that returns a
    // value. The test is marked failed, but the caller still gets the counts, zero wherever
    // nothing was read.
    ADD_FAILURE() << "no sessions paired in: " << summary;
  }
  return counts;
}

// The samples of each kind in a maxusers report; 0 for "(no data)".
Counts SamplesOf(const std::string& report) {
  // In the order of Counts, so that the index of a head is also the index of its count: "SMTP " at
  // 2 belongs to S, "MAIL OUT " at 3 to Send_.
  const char* const heads[] = {"MSA ", "POP ", "SMTP ", "MAIL OUT "};
  Counts counts{};
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    for (size_t kind = 0; kind < 4; ++kind) {
      // The scan starts just behind the head. If no number follows, sscanf stores nothing and the
      // count stays at its initial 0, which is how "(no data)" becomes 0; its return value is
      // therefore not needed.
      if (line.starts_with(heads[kind])) std::sscanf(line.c_str() + std::strlen(heads[kind]), "%llu samples", &counts[kind]);
    }
  }
  return counts;
}

// Without damage the log holds exactly the pairs loggen counts: every
// session's end, numbers reused while open, sessions that never end, ends
// without a start that meet a start of their label left open, and nothing
// behind the end-of-file byte.
TEST(Loggen, ItsLogsGiveTheSampleCountsItReports) {
  const std::vector<std::string> commands[] = {
      {"--lines", "20000"},
      {"--seed", "3", "--lf", "--size", "2M"},
      {"--seed", "4", "--unique-numbers", "--size", "3M"},
      {"--seed", "8", "--eof-byte", "--lines", "20000"},
      {"--seed", "9", "--rate", "0.2", "--lines", "30000"},  // long sessions, many open at once
      {"--seed", "2", "--rate", "300", "--lines", "100000", "--start", "2024-02-29 23:59:00"},
      {"--unmatched-ends", "--lines", "3000"},
      {"--seed", "5", "--profile", "office", "--limit", "smtp=40", "--limit", "msa=8", "--rate", "20", "--start",
       "2024-03-04 06:00:00", "--until", "2024-03-05 02:00:00"},
      {"--seed", "6", "--limit", "pop=3", "--rate", "2", "--eof-byte", "--lines", "30000"},
  };
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(Joined(command));
    ScratchDir dir;
    std::vector<std::string> args = command;
    // --out keeps the log in a file that maxusers can be given by name, and --stats puts the
    // summary on standard error, where PairedOf looks for it.
    args.insert(args.end(), {"--stats", "--out", dir / "log"});
    const RunResult generated = RunLoggen(args);
    ASSERT_EQ(generated.status, 0) << generated.err;
    const Counts paired = PairedOf(generated.err);
    const RunResult analysed = RunMaxusers({dir / "log"});
    ASSERT_EQ(analysed.status, 0);
    EXPECT_EQ(SamplesOf(analysed.out), paired) << analysed.out;
    // Only the first argument is looked at, so a command with --unmatched-ends has to begin with
    // it; placed later, the option would go unnoticed and all four kinds would be required.
    const bool onlySmtp = command[0] == "--unmatched-ends";
    for (size_t kind = 0; kind < 4; ++kind) {
      // Equal counts prove little if both are 0, so every kind must have pairs, except in the
      // --unmatched-ends log, where only SMTP, kind 2, is held to that.
      if (!onlySmtp || kind == 2) {
        EXPECT_GT(paired[kind], 0u) << "kind " << kind;
      }
    }
  }
}

// The sessions started of each kind, from the summary.
unsigned long long StartedOf(const std::string& summary) {
  Counts counts{};
  const size_t at = summary.find("sessions started: ");
  if (at == std::string::npos ||
      std::sscanf(summary.c_str() + at, "sessions started: M %llu, P %llu, S %llu, Send_ %llu", &counts[0],
                  &counts[1], &counts[2], &counts[3]) != 4) {
    ADD_FAILURE() << "no sessions started in: " << summary;
  }
  return counts[0] + counts[1] + counts[2] + counts[3];
}

// Under --growth G the rate at time t (weeks) is r (1 + G)^t, so a week's
// arrivals are in the ratio 1 + G to the week's before, and the summary
// tells the factor reached at the end. --growth 0 is the log without it.
TEST(Loggen, GrowthMakesEachWeekBusierByItsPercent) {
  struct Case {
    const char* growth;
    double ratio;         // second week's arrivals over the first's
    const char* factor;   // at the end of the second week
  };
  const Case cases[] = {{"100", 2.0, "4.000000"}, {"5", 1.05, "1.102500"}, {"12.5", 1.125, "1.265625"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.growth);
    const std::vector<std::string> base = {"--rate", "1", "--growth", c.growth, "--start", "2026-01-05 00:00:00",
                                           "--stats", "--out", "/dev/null", "--until"};
    std::vector<std::string> oneWeek = base, twoWeeks = base;
    oneWeek.push_back("2026-01-12 00:00:00");
    twoWeeks.push_back("2026-01-19 00:00:00");
    const RunResult first = RunLoggen(oneWeek);
    const RunResult both = RunLoggen(twoWeeks);
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(both.status, 0) << both.err;
    const double week1 = static_cast<double>(StartedOf(first.err));
    const double week2 = static_cast<double>(StartedOf(both.err)) - week1;
    // About 38,000 arrivals in the first week: a Poisson count within 2%.
    EXPECT_NEAR(week2 / week1, c.ratio, 0.02 * c.ratio);
    EXPECT_NE(both.err.find(std::string("arrival rate factor at the end: ") + c.factor), std::string::npos)
        << both.err;
  }
  const std::vector<std::string> plain = {"--profile", "office", "--limit", "smtp=5", "--lines", "20000"};
  std::vector<std::string> zero = plain;
  zero.insert(zero.end(), {"--growth", "0"});
  const RunResult without = RunLoggen(plain), with = RunLoggen(zero);
  ASSERT_EQ(with.status, 0) << with.err;
  EXPECT_EQ(with.out, without.out);
}

TEST(Loggen, BadOptionsAreRefusedWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    const char* firstLine;
  };
  const Case cases[] = {
      {{"--seed", "x"}, "loggen: bad --seed value"},
      {{"--seed"}, "loggen: --seed needs a value"},
      {{"--size", "12Q"}, "loggen: bad --size value"},
      {{"--size", "99999999999999999999"}, "loggen: bad --size value"},
      {{"--size", "17179869184G"}, "loggen: bad --size value"},
      {{"--lines", "-1"}, "loggen: bad --lines value"},
      {{"--size", "1K", "--lines", "5"}, "loggen: give --size or --lines, not both"},
      {{"--start", "2023-02-29 00:00:00"}, "loggen: bad --start value, want \"YYYY-MM-DD HH:MM:SS\""},
      {{"--start", "2024-01-01T00:00:00"}, "loggen: bad --start value, want \"YYYY-MM-DD HH:MM:SS\""},
      {{"--rate", "0"}, "loggen: --rate must be above 0"},
      {{"--rate", "1.2345"}, "loggen: bad --rate value"},
      {{"--rate", "."}, "loggen: bad --rate value"},
      {{"--rate", "2000000"}, "loggen: --rate too large"},
      {{"--hostile=1"}, "loggen: --hostile takes no value"},
      {{"--size=2K", "--stats=yes"}, "loggen: --stats takes no value"},
      {{"--out="}, "loggen: empty --out file name"},
      {{"--bogus"}, "loggen: unknown option --bogus"},
      {{"--out", "/nonexistent/dir/log"}, "loggen: cannot open /nonexistent/dir/log: No such file or directory"},
      {{"--lines", "5", "--out", "/dev/full"}, "loggen: write failed: No space left on device"},
      {{"--unmatched-ends", "--hostile"},
       "loggen: --unmatched-ends takes no --size, --hostile, --eof-byte or --unique-numbers"},
      {{"--unmatched-ends", "--lines", "99999900"}, "loggen: --unmatched-ends writes at most 99999899 lines"},
      {{"--unmatched-ends", "--limit", "smtp=3"},
       "loggen: --unmatched-ends takes no --until, --profile, --limit, --growth or --rotate"},
      {{"--unmatched-ends", "--growth", "5"},
       "loggen: --unmatched-ends takes no --until, --profile, --limit, --growth or --rotate"},
      {{"--growth", "-5"}, "loggen: bad --growth value, want PERCENT from 0 to 100 with at most three decimals"},
      {{"--growth", "100.001"}, "loggen: bad --growth value, want PERCENT from 0 to 100 with at most three decimals"},
      {{"--growth", "5%"}, "loggen: bad --growth value, want PERCENT from 0 to 100 with at most three decimals"},
      {{"--growth"}, "loggen: --growth needs a value"},
      {{"--until", "2024-01-01 24:00:00"}, "loggen: bad --until value, want \"YYYY-MM-DD HH:MM:SS\""},
      {{"--until", "2023-12-31 23:50:00"}, "loggen: --until must be after --start"},
      {{"--until", "2024-01-02 00:00:00", "--lines", "5"}, "loggen: give --until, --size or --lines, not two of them"},
      {{"--size", "1M", "--until", "2024-01-02 00:00:00"}, "loggen: give --until, --size or --lines, not two of them"},
      {{"--profile", "busy"}, "loggen: bad --profile value, want flat or office"},
      {{"--limit", "out=5"}, "loggen: bad --limit kind, want msa, pop or smtp"},
      {{"--limit", "smtp"}, "loggen: bad --limit value, want KIND=N with N from 1 to 1000000"},
      {{"--limit", "pop=0"}, "loggen: bad --limit value, want KIND=N with N from 1 to 1000000"},
      {{"--limit", "msa=1000001"}, "loggen: bad --limit value, want KIND=N with N from 1 to 1000000"},
      {{"--limit", "smtp=5", "--limit=smtp=6"}, "loggen: --limit smtp given twice"},
      {{"--rotate", "weekly", "--out", "log"}, "loggen: bad --rotate value, want daily"},
      {{"--rotate", "daily"}, "loggen: --rotate needs --out"},
      {{"--rotate", "daily", "--out", "log", "--hostile"}, "loggen: --rotate takes no --hostile or --eof-byte"},
      {{"--eof-byte", "--rotate", "daily", "--out", "log"}, "loggen: --rotate takes no --hostile or --eof-byte"},
      {{"--rotate", "daily", "--out", "/nonexistent/dir/log"},
       "loggen: cannot create a file beside /nonexistent/dir/log: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const RunResult run = RunLoggen(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.firstLine);
  }
}

}  // namespace
