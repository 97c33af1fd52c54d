// The log reaches the program in several forms: a plain file, a gzip file
// (as logrotate leaves it), and either of them on standard input. Every form
// must give the very same report and CSV files; a damaged compressed log must
// give the report of what could be read, never a crash.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "CollectData.h"
#include "CommandLine.h"
#include "EventSpill.h"
#include "GzipInput.h"
#include "Report.h"
#include "RunSettings.h"
#include "Scan.h"
#include "TestSupport.h"

namespace {

// Sessions of all four kinds, overlapping, one started per second from
// 2024-03-01 00:00:00; session i ends kHold seconds after it started, so the
// last kHold sessions never end and every kind has the same number of ended
// ones. Large enough to cross several read buffers.
constexpr int kSessions = 24000;
constexpr int kHold = 4;
const char* const kLabels[4] = {"M", "P", "S", "Send_"};

std::string Stamp(int offset) {
  int day = 1 + offset / 86400, rest = offset % 86400;
  char text[32];
  std::snprintf(text, sizeof text, "2024-03-%02d %02d:%02d:%02d", day, rest / 3600, rest / 60 % 60,
                rest % 60);
  return text;
}

std::string Label(int session) {
  char text[16];
  if (session % 4 == 3)
    std::snprintf(text, sizeof text, "Send_%02d", session / 4 % 100);
  else
    std::snprintf(text, sizeof text, "%s%06d", kLabels[session % 4], session);
  return text;
}

std::string Line(int offset, int session, const char* message) {
  return Stamp(offset) + " " + Label(session) + "  " + message + "\r\n";
}

std::string SessionLog(int first, int last) {
  std::string log;
  for (int i = first; i < last; ++i) {
    log += Line(i, i, i % 4 == 3 ? "Attempting to send message 1 to example.org"
                                 : "New client from 192.0.2.1");
    log += Line(i, i, "> 250 OK, some chatter between start and end");
    int ending = i - kHold;
    if (ending >= 0)
      log += Line(i, ending, ending % 4 == 3 ? "Delivered to example.org" : "End of session");
  }
  return log;
}

std::string Gzip(const std::string& data, const std::string& path) {
  gzFile gz = gzopen(path.c_str(), "wb6");
  if (gz == nullptr) throw std::runtime_error("gzopen " + path);
  if (!data.empty() && gzwrite(gz, data.data(), static_cast<unsigned>(data.size())) <= 0)
    throw std::runtime_error("gzwrite " + path);
  if (gzclose(gz) != Z_OK) throw std::runtime_error("gzclose " + path);
  return ReadFile(path);
}

// What zlib itself gets out of one gzip member before its input runs out or
// turns bad: the text a damaged log can honestly be reported on.
std::string InflateWhatCanBeRead(const std::string& compressed) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  std::string text;
  char chunk[16384];
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    text.append(chunk, sizeof chunk - z.avail_out);
    if (status == Z_BUF_ERROR && z.avail_out != 0) break;  // input used up
    if (status == Z_BUF_ERROR) status = Z_OK;
  }
  inflateEnd(&z);
  return text;
}

const char* const kCsvNames[4] = {"LOGM.CSV", "LOGP.CSV", "LOGS.CSV", "LOGO.CSV"};

struct Outcome {
  RunResult run;
  std::vector<std::string> csv;
};

// One run with CSV output into a fresh directory `csvdir` under `dir`.
Outcome Analyse(const ScratchDir& dir, const std::string& log, const std::string& csvdir,
                const std::string& input = "") {
  Outcome o;
  if (mkdir((dir / csvdir).c_str(), 0755) != 0) throw std::runtime_error("mkdir " + csvdir);
  o.run = RunMaxusers({log, csvdir}, dir.path, input);
  for (const char* name : kCsvNames)
    o.csv.push_back(FileExists(dir / csvdir + "/" + name) ? ReadFile(dir / csvdir + "/" + name)
                                                         : "(missing)");
  return o;
}

void ExpectSame(const Outcome& expected, const Outcome& actual, const std::string& form) {
  SCOPED_TRACE(form);
  EXPECT_EQ(actual.run.status, 0);
  EXPECT_EQ(actual.run.err, "");
  EXPECT_EQ(actual.run.out, expected.run.out);
  for (size_t k = 0; k < expected.csv.size(); ++k)
    EXPECT_TRUE(actual.csv[k] == expected.csv[k]) << kCsvNames[k] << " differs";
}

}  // namespace

TEST(InputForms, PlainGzipAndStandardInputGiveTheSameReportAndFiles) {
  ScratchDir dir;
  std::string log = SessionLog(0, kSessions);
  WriteFile(dir / "day.log", log);
  std::string gz = Gzip(log, dir / "day.log.gz");
  ASSERT_LT(gz.size(), log.size() / 4);  // really compressed, so a real inflate is exercised

  Outcome plain = Analyse(dir, "day.log", "plain");
  ASSERT_EQ(plain.run.status, 0);
  // Sessions 0 .. kSessions-kHold-1 end: a quarter of them per kind, the span
  // from the first start (second 0) to the last end (second kSessions-1).
  const std::string ended = std::to_string((kSessions - kHold) / 4);
  const std::string span = "Samples taken over " + std::to_string(kSessions - 1) + " seconds\r\n";
  EXPECT_NE(plain.run.out.find(span), std::string::npos);
  for (const char* label : {"\r\nMSA ", "\r\nPOP ", "\r\nSMTP ", "\r\nMAIL OUT "})
    EXPECT_NE(plain.run.out.find(label + ended + " samples  Arrival rate "), std::string::npos)
        << label;
  // Title, header, a start and an end line per ended session.
  size_t lines = 0;
  for (char c : plain.csv[1]) lines += c == '\n';
  EXPECT_EQ(lines, 2 + 2 * static_cast<size_t>((kSessions - kHold) / 4));

  ExpectSame(plain, Analyse(dir, "day.log.gz", "gzfile"), "gzip file");
  ExpectSame(plain, Analyse(dir, "-", "stdin", log), "plain on standard input");
  ExpectSame(plain, Analyse(dir, "-", "gzstdin", gz), "gzip on standard input");

  // Without CSV output the report is the same too.
  RunResult bare = RunMaxusers({"-"}, dir.path, gz);
  std::string withoutCsvLine = plain.run.out;
  const size_t csvLine = withoutCsvLine.find("Creating CSV files\r\n");
  ASSERT_NE(csvLine, std::string::npos);
  withoutCsvLine.erase(csvLine, 20);
  EXPECT_EQ(bare.out, withoutCsvLine);
}

TEST(InputForms, TwoMemberGzipReadsAsTheirConcatenation) {
  ScratchDir dir;
  // Sessions are open across the cut between the two members.
  std::string first = SessionLog(0, 9001), second = SessionLog(9001, 18000);
  WriteFile(dir / "whole.log", first + second);
  std::string joined = Gzip(first, dir / "a.gz") + Gzip(second, dir / "b.gz");
  WriteFile(dir / "joined.log.gz", joined);

  Outcome whole = Analyse(dir, "whole.log", "whole");
  ExpectSame(whole, Analyse(dir, "joined.log.gz", "joined"), "two members in a file");
  ExpectSame(whole, Analyse(dir, "-", "joinedstdin", joined), "two members on standard input");
}

// The console of the pass and the report of a run in this process over
// `log`, read by the decoder given. The caller puts the run settings back.
std::string AnalysedInProcess(const ScratchDir& dir, const std::string& log, fileops::Decoder decoder) {
  LogFile = log;
  MakeCSV = false;
  fileops::UseDecoder(decoder);
  return PrintedBy(dir, [] {
    CollectData();
    RemoveNeverEndedSessions();
    DiscardSpill();
    WriteReport();
  });
}

// A compressed log cut at every 211th byte, one with bytes inverted in the
// middle, and ones with a bit flipped: the run says at which line it stopped
// and reports the complete lines before it, the lines that zlib gets out of
// those bytes, with either decoder, from a file and from standard input (a
// file, a pipe); the exit status is 1.
TEST(InputForms, DamagedGzipSaysWhereItStoppedWithEitherDecoder) {
  FreshRunSettings fresh;
  ScratchDir dir;
  const std::string log = SessionLog(0, 1500);
  const std::string gz = Gzip(log, dir / "day.log.gz");
  std::string corrupted = gz;
  for (size_t k = gz.size() / 2; k < gz.size() / 2 + 64; ++k)
    corrupted[k] = static_cast<char>(~corrupted[k]);
  std::vector<std::pair<std::string, std::string>> cases;  // what, bytes
  for (size_t cut = 211; cut < gz.size(); cut += 211) {
    cases.push_back({"cut at " + std::to_string(cut), gz.substr(0, cut)});
  }
  cases.push_back({"cut before the trailer", gz.substr(0, gz.size() - 4)});
  cases.push_back({"cut inside the header", gz.substr(0, 7)});
  cases.push_back({"bytes inverted in the middle", corrupted});
  // Single bits flipped near the start of the member, where ISA-L's decoder
  // reads on through damage that zlib's refuses.
  for (size_t at = 10; at < 2000 && at < gz.size(); at += 9) {
    for (unsigned char mask : {0x01, 0x80}) {
      std::string flipped = gz;
      flipped[at] = static_cast<char>(flipped[at] ^ mask);
      cases.push_back({"byte " + std::to_string(at) + " xor " + std::to_string(mask), flipped});
    }
  }
  // Short lines whose line ends are literals: ISA-L's decoder, cut off,
  // often holds back the last one, which zlib's delivers.
  std::mt19937 random(7);
  std::string shortLines;
  while (shortLines.size() < 6000) {
    for (int i = random() % 6; i > 0; --i) shortLines += static_cast<char>('a' + random() % 26);
    shortLines += '\n';
  }
  const std::string shortGz = Gzip(shortLines, dir / "short.gz");
  for (size_t cut = 20; cut < shortGz.size(); cut += 13) {
    cases.push_back({"short lines cut at " + std::to_string(cut), shortGz.substr(0, cut)});
  }
  const std::string message = "Compressed log damaged: analysis stopped at line ";
  size_t reportsWithSessions = 0;
  for (size_t k = 0; k < cases.size(); ++k) {
    const auto& [what, bytes] = cases[k];
    SCOPED_TRACE(what);
    const std::string readable = InflateWhatCanBeRead(bytes);
    const std::string complete = readable.substr(0, readable.rfind('\n') + 1);
    const size_t line = 1 + static_cast<size_t>(std::count(complete.begin(), complete.end(), '\n'));
    WriteFile(dir / "complete.log", complete);
    const std::string report = AnalysedInProcess(dir, dir / "complete.log", fileops::Decoder::zlib);
    reportsWithSessions += report.find("SMTP (no data)") == std::string::npos;
    const std::string expected = message + std::to_string(line) + " of the log\r\n" + report;
    WriteFile(dir / "damaged.log.gz", bytes);
    for (fileops::Decoder decoder : {fileops::Decoder::isal, fileops::Decoder::zlib}) {
      if (!fileops::DecoderBuiltIn(decoder)) continue;
      SCOPED_TRACE(decoder == fileops::Decoder::isal ? "ISA-L" : "zlib");
      EXPECT_EQ(AnalysedInProcess(dir, dir / "damaged.log.gz", decoder), expected);
    }
    // The program's own decoder, on standard input: a file, then a pipe.
    if (k % 8 == 0) {
      const std::string banner = std::string(kBannerText) + "\r\n";
      const RunResult fromFile = RunProgram(
          "/bin/sh", {"-c", "exec '" + std::string(MAXUSERS_BINARY) + "' - < '" + dir / "damaged.log.gz" + "'"});
      EXPECT_EQ(fromFile.status, 1);
      EXPECT_EQ(fromFile.out, banner + expected) << "standard input from the file";
      const RunResult fromPipe = RunMaxusers({"-"}, dir.path, bytes);
      EXPECT_EQ(fromPipe.status, 1);
      EXPECT_EQ(fromPipe.out, banner + expected) << "standard input from a pipe";
    }
  }
  // Many of the cuts leave sessions to report on.
  EXPECT_GT(reportsWithSessions, 20u);
}

// A member with one bit flipped far into it, where ISA-L's decoder hands out
// four lines more than zlib's before it finds the damage: the log file is
// read again with zlib's, so the line and the report are zlib's with either
// decoder, in the process and from the program.
TEST(InputForms, DamageTheFasterDecoderReadsPastStopsWhereZlibStops) {
  FreshRunSettings fresh;
  ScratchDir dir;
  const std::string bytes = ReadFile(FixturePath("damaged-far-into-member.log.gz"));
  const std::string readable = InflateWhatCanBeRead(bytes);
  const std::string complete = readable.substr(0, readable.rfind('\n') + 1);
  const size_t line = 1 + static_cast<size_t>(std::count(complete.begin(), complete.end(), '\n'));
  WriteFile(dir / "complete.log", complete);
  const std::string expected = "Compressed log damaged: analysis stopped at line " + std::to_string(line) +
                               " of the log\r\n" +
                               AnalysedInProcess(dir, dir / "complete.log", fileops::Decoder::zlib);
  EXPECT_EQ(line, 25793u);
  WriteFile(dir / "damaged.log.gz", bytes);
  for (fileops::Decoder decoder : {fileops::Decoder::isal, fileops::Decoder::zlib}) {
    if (!fileops::DecoderBuiltIn(decoder)) continue;
    SCOPED_TRACE(decoder == fileops::Decoder::isal ? "ISA-L" : "zlib");
    EXPECT_EQ(AnalysedInProcess(dir, dir / "damaged.log.gz", decoder), expected);
  }
  const RunResult run = RunMaxusers({"damaged.log.gz"}, dir.path);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, std::string(kBannerText) + "\r\n" + expected);
}

// What follows the last member: zero bytes to the end are padding, and the
// log is whole; anything else, and a member whose header has a reserved
// flag bit set, is damage. The CRC and length of each member are checked.
TEST(InputForms, WhatFollowsAMemberAndItsTrailer) {
  FreshRunSettings fresh;
  ScratchDir dir;
  const std::string log = SessionLog(0, 300);
  const std::string gz = Gzip(log, dir / "day.log.gz");
  const size_t lines = static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
  auto flipped = [&gz](size_t at, unsigned char mask) {
    std::string bytes = gz;
    bytes[at] = static_cast<char>(bytes[at] ^ mask);
    return bytes;
  };
  const struct Case {
    const char* what;
    std::string bytes;
    size_t stopLine;  // 0: read whole
  } cases[] = {
      {"zero padding to the end", gz + std::string(4096, '\0'), 0},
      {"zero padding, then a byte", gz + std::string(100, '\0') + "x", lines + 1},
      {"garbage after the member", gz + "not gzip\n", lines + 1},
      {"a second member cut in its header", gz + gz.substr(0, 5), lines + 1},
      {"a wrong CRC-32", flipped(gz.size() - 8, 0x01), lines + 1},
      {"a wrong length", flipped(gz.size() - 4, 0x01), lines + 1},
      {"reserved flag 0x20", flipped(3, 0x20), 1},
      {"reserved flag 0x80", flipped(3, 0x80), 1},
      {"reserved flag in the second member", gz + flipped(3, 0x40), lines + 1},
  };
  WriteFile(dir / "whole.log", log);
  const std::string whole = AnalysedInProcess(dir, dir / "whole.log", fileops::Decoder::zlib);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir / "case.log.gz", c.bytes);
    const std::string expected =
        c.stopLine == 0 ? whole
                        : "Compressed log damaged: analysis stopped at line " + std::to_string(c.stopLine) +
                              " of the log\r\n" + (c.stopLine == 1 ? std::string(kNoDataReportText) : whole);
    for (fileops::Decoder decoder : {fileops::Decoder::isal, fileops::Decoder::zlib}) {
      if (!fileops::DecoderBuiltIn(decoder)) continue;
      SCOPED_TRACE(decoder == fileops::Decoder::isal ? "ISA-L" : "zlib");
      EXPECT_EQ(AnalysedInProcess(dir, dir / "case.log.gz", decoder), expected);
    }
    EXPECT_EQ(RunMaxusers({"-"}, dir.path, c.bytes).status, c.stopLine == 0 ? 0 : 1);
  }
}

// A line that begins with byte 26 before the damage ends the log as usual:
// the damage is never reached, and the run succeeds.
TEST(InputForms, EndOfFileLineBeforeTheDamageEndsTheLogWhole) {
  ScratchDir dir;
  const std::string log = SessionLog(0, 300) + "\x1a the end\r\n" + SessionLog(300, 900);
  const std::string gz = Gzip(log, dir / "day.log.gz");
  WriteFile(dir / "cut.log.gz", gz.substr(0, gz.size() - 100));
  WriteFile(dir / "first.log", SessionLog(0, 300));
  const RunResult run = RunMaxusers({"cut.log.gz"}, dir.path);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, RunMaxusers({"first.log"}, dir.path).out);
}

// Standard input that is closed, or a directory, holds no log: the run says
// so like for a log file that cannot be opened.
TEST(InputForms, StandardInputThatCannotBeReadIsReported) {
  ScratchDir dir;
  const std::string expected =
      std::string(kBannerText) + "\r\nCannot open log file -\r\n" + kNoDataReportText;
  for (const char* redirection : {"<&-", "< ."}) {
    const std::string command = std::string("cd '") + dir.path + "' && exec '" +
                                MAXUSERS_BINARY + "' - " + redirection;
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string got;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) got.append(buffer, n);
    const int status = pclose(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << redirection;
    EXPECT_EQ(got, expected) << redirection;
  }
}

// The output of a shell command run in `dir`, with MAXUSERS standing for
// the program.
std::string ShellOutput(const ScratchDir& dir, const std::string& command) {
  const std::string full = "cd '" + dir.path + "' && MAXUSERS='" + MAXUSERS_BINARY + "' && " + command;
  FILE* out = popen(full.c_str(), "r");
  if (out == nullptr) throw std::runtime_error("popen " + command);
  std::string got;
  char buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) got.append(buffer, n);
  if (pclose(out) != 0) throw std::runtime_error("failed: " + command);
  return got;
}

// Standard input redirected from a file large enough for the threads is
// read from where its descriptor stands, and left where one thread leaves
// it: a command that reads on after the program gets nothing of a log read
// to its end, and the bytes after the line that ends the log otherwise.
TEST(InputForms, StandardInputFromAFileStartsAndEndsWhereItsDescriptorSays) {
  ScratchDir dir;
  const std::string log = SessionLog(0, 40000);
  ASSERT_GT(log.size(), size_t{6} << 20);  // three segments of the threads' reading
  const std::string after = "2024-03-02 00:00:00 S999999  New client from 192.0.2.1\r\n";
  WriteFile(dir / "day.log", log);
  WriteFile(dir / "marked.log", log + "\x1a\r\n" + after);
  WriteFile(dir / "from100.log", log.substr(100));
  const std::string whole = RunMaxusers({"day.log"}, dir.path).out;
  ASSERT_NE(whole.find("samples"), std::string::npos);

  EXPECT_EQ(ShellOutput(dir, "\"$MAXUSERS\" - < day.log"), whole);
  EXPECT_EQ(ShellOutput(dir, "(head -c 100 >/dev/null; \"$MAXUSERS\" -) < day.log"),
            RunMaxusers({"from100.log"}, dir.path).out);
  EXPECT_EQ(ShellOutput(dir, "{ \"$MAXUSERS\" - >/dev/null; cat; } < day.log"), "");
  EXPECT_EQ(ShellOutput(dir, "{ \"$MAXUSERS\" -; cat; } < marked.log"), whole + after);
  // With CSV output too, files and all.
  const Outcome named = Analyse(dir, "day.log", "named");
  ASSERT_EQ(mkdir((dir / "redirected").c_str(), 0755), 0);
  Outcome redirected;
  redirected.run.out = ShellOutput(dir, "\"$MAXUSERS\" - redirected < day.log");
  redirected.run.status = 0;  // ShellOutput throws on any other
  for (const char* name : kCsvNames) redirected.csv.push_back(ReadFile(dir / "redirected/" + name));
  ExpectSame(named, redirected, "CSV output from standard input");
}

// After a line that begins with byte 26, standard input on a file is left
// just after that line on every path: one CPU or several, a log below or
// above the size the threads take, with and without CSV output, and from
// where the descriptor stood at start.
TEST(InputForms, EndOfFileLineLeavesStandardInputJustAfterItOnEveryPath) {
  ScratchDir dir;
  const std::string after = "2024-03-02 00:00:00 S999999  New client from 192.0.2.1\r\nlast\r\n";
  const std::string small = SessionLog(0, 50);
  const std::string large = SessionLog(0, 40000);
  ASSERT_GT(large.size(), size_t{6} << 20);  // three segments of the threads' reading
  WriteFile(dir / "small.log", small + "\x1a the end\r\n" + after);
  WriteFile(dir / "large.log", large + "\x1a the end\r\n" + after);
  ASSERT_EQ(mkdir((dir / "csv").c_str(), 0755), 0);
  const struct Case {
    const char* what;
    const char* command;  // $RUN stands for the program on standard input
  } cases[] = {
      {"the whole file", "{ $RUN >/dev/null; cat; } < LOG"},
      {"from byte 100", "{ head -c 100 >/dev/null; $RUN >/dev/null; cat; } < LOG"},
  };
  for (const char* log : {"small.log", "large.log"}) {
    for (const char* cpus : {"taskset -c 0 ", ""}) {
      for (const char* csv : {"", " csv"}) {
        for (const Case& c : cases) {
          SCOPED_TRACE(std::string(log) + ", " + (*cpus ? "one CPU" : "every CPU") + ", " +
                       (*csv ? "CSV output" : "report only") + ", " + c.what);
          std::string command = c.command;
          command.replace(command.find("$RUN"), 4, std::string(cpus) + "\"$MAXUSERS\" -" + csv);
          command.replace(command.find("LOG"), 3, log);
          EXPECT_EQ(ShellOutput(dir, command), after);
        }
      }
    }
  }
}

// A line that begins with byte 26 ends the log, also on standard input whose
// writer keeps the pipe open and sends nothing more: the run must not wait
// for the rest, plain or compressed.
TEST(InputForms, EndOfFileLineOnAnOpenPipeEndsTheRun) {
  ScratchDir dir;
  const std::string log = SessionLog(0, 2000) + "\x1a and the rest is never read\r\n";
  WriteFile(dir / "day.log", log);
  const std::string expected = RunMaxusers({"day.log"}, dir.path).out;
  ASSERT_NE(expected.find("samples"), std::string::npos);
  const struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"plain", log},
      {"gzip", Gzip(log, dir / "day.log.gz")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const std::string outPath = dir / "out.txt";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(input[0], STDIN_FILENO);
      dup2(out, STDOUT_FILENO);
      close(input[1]);
      execl(MAXUSERS_BINARY, MAXUSERS_BINARY, "-", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(input[0]);
    ASSERT_EQ(write(input[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    int status = -1;
    bool ended = false;
    for (int wait = 0; wait < 1000 && !ended; ++wait) {
      ended = waitpid(child, &status, WNOHANG) == child;
      if (!ended) usleep(10000);
    }
    EXPECT_TRUE(ended) << "the run still waits for the pipe after 10 seconds";
    close(input[1]);  // lets a run that waits end after all
    if (!ended) waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFile(outPath), expected);
  }
}
