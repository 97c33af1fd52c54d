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
#include <stdexcept>
#include <string>
#include <vector>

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

bool Same(const Outcome& a, const Outcome& b) {
  return a.run.status == b.run.status && a.run.err == b.run.err && a.run.out == b.run.out &&
         a.csv == b.csv;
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

// Decoders may end a damaged log a few bytes apart, so the lines before the
// damage are what is pinned: the report is that of zlib's text cut after its
// last line end before the damage, or that of all of zlib's text.
TEST(InputForms, DamagedGzipReportsWhatCouldBeRead) {
  ScratchDir dir;
  std::string log = SessionLog(0, 12000);
  std::string gz = Gzip(log, dir / "day.log.gz");
  std::string corrupted = gz;
  for (size_t k = gz.size() / 2; k < gz.size() / 2 + 64; ++k)
    corrupted[k] = static_cast<char>(~corrupted[k]);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"cut in the middle", gz.substr(0, gz.size() / 2)},
      {"cut before the trailer", gz.substr(0, gz.size() - 4)},
      {"only the magic", gz.substr(0, 2)},
      {"cut inside the header", gz.substr(0, 7)},
      {"bytes inverted in the middle", corrupted},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(n++);
    std::string readable = InflateWhatCanBeRead(c.bytes);
    EXPECT_LE(readable.size(), log.size());
    const size_t sound = static_cast<size_t>(
        std::mismatch(readable.begin(), readable.end(), log.begin(), log.end()).first -
        readable.begin());
    WriteFile(dir / "readable.log", readable);
    WriteFile(dir / "before.log", readable.substr(0, readable.rfind('\n', sound) + 1));
    WriteFile(dir / "damaged.log.gz", c.bytes);
    const Outcome all = Analyse(dir, "readable.log", "all" + tag);
    const Outcome before = Analyse(dir, "before.log", "before" + tag);
    for (const std::string input : {"damaged.log.gz", "-"}) {
      SCOPED_TRACE(input);
      const bool fromStdin = input == "-";
      const Outcome got = Analyse(dir, input, (fromStdin ? "stdin" : "file") + tag,
                                  fromStdin ? c.bytes : "");
      ExpectSame(Same(all, got) ? all : before, got, "");
    }
  }
  // The cut in the middle still leaves sessions to report on.
  EXPECT_GT(InflateWhatCanBeRead(gz.substr(0, gz.size() / 2)).size(), log.size() / 4);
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
