// Fuzz target: one input is a whole log. The analysis runs on it in-process
// as the program runs it (scanning pass, removal of never-ended sessions,
// CSV files, report), with CSV output and without, and once more each with
// a tiny event store, whose events then go to the temporary file: the report
// and the CSV files must come out the same.
//
// Beyond "no crash", every run is checked:
// - the report keeps its layout line by line;
// - every CSV event line's formula names its own line and the line above;
// - each kind's CSV file has one "-1" line per sample the report shows, and
//   the pairings read back from the file give the kind's counters;
// - the counters and the CSV files equal those of the reference model of
//   the reading and pairing rules (tests/ReferenceModel.h), which shares
//   nothing with the program's line reader and event store.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "CommandLine.h"
#include "Console.h"
#include "CsvExport.h"
#include "EventLists.h"
#include "EventSpill.h"
#include "FileOps.h"
#include "LogLine.h"
#include "ParallelScan.h"
#include "ReferenceModel.h"
#include "Report.h"
#include "Scan.h"
#include "SessionKinds.h"

namespace {

// The store of the runs that the model follows: far below the program's
// limit, so that a run costs little, and far above what a log of
// kModelledSize bytes can fill (a line that makes an event has more than 30
// bytes, and each makes at most one record of 24 bytes, plus its index).
constexpr size_t kStoreBytes = 1u << 20;
constexpr size_t kModelledSize = 256u * 1024;

std::string workDir;
std::string logPath;
std::string csvDir;  // ends in "/"

constexpr std::string_view kLabels[SessionTypeCount] = {"", "MSA ", "POP ", "SMTP ",
                                                        "MAIL OUT "};

[[noreturn]] void Broken(const std::string& what) {
  fprintf(stderr, "\n*** invariant broken: %s\n", what.c_str());
  abort();
}

void Check(bool holds, const std::string& what) {
  if (!holds) Broken(what);
}

std::string Decimal(uint64_t n) { return std::to_string(n); }

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  // No leading zeros: numbers are written plainly.
  return s.size() == 1 || s[0] != '0';
}

uint64_t ParseDecimal(std::string_view s) {
  uint64_t n = 0;
  for (char c : s) n = n * 10 + static_cast<uint64_t>(c - '0');
  return n;
}

// Splits a text whose every line must end in CR LF.
std::vector<std::string_view> CrLfLines(std::string_view text, const std::string& what) {
  std::vector<std::string_view> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t lf = text.find('\n', from);
    Check(lf != std::string_view::npos, what + ": last line has no line end");
    Check(lf > from && text[lf - 1] == '\r', what + ": a line end is not CR LF");
    std::string_view line = text.substr(from, lf - 1 - from);
    Check(line.find('\r') == std::string_view::npos, what + ": stray CR inside a line");
    lines.push_back(line);
    from = lf + 1;
  }
  return lines;
}

// ---------------------------------------------------------------------------
// Checks of what a run produced.

// A real field: right-justified in at least 7 characters, only digits,
// point, exponent and signs after its blanks. Returns its value.
double CheckRealField(std::string_view field, const std::string& what) {
  Check(field.size() >= 7, what + ": real field narrower than 7: '" + std::string(field) + "'");
  size_t blanks = field.find_first_not_of(' ');
  Check(blanks != std::string_view::npos, what + ": real field of blanks only");
  Check(field.size() == 7 || blanks == 0, what + ": wide real field with blanks");
  std::string_view text = field.substr(blanks);
  Check(text.find_first_not_of("0123456789.E+-") == std::string_view::npos,
        what + ": real field '" + std::string(field) + "'");
  return strtod(std::string(text).c_str(), nullptr);
}

// The figures that a kind's counters give, computed here in the order the
// report defines: float results, double arithmetic.
struct ExpectedFigures {
  float lambda, oneonmu, mean;
  uint64_t maxUsers;
};

ExpectedFigures FiguresFor(uint64_t count, uint64_t intervalsum, uint32_t span) {
  const double T = span == 0 ? 1.0 : static_cast<double>(static_cast<float>(span));
  ExpectedFigures f;
  f.lambda = static_cast<float>(static_cast<double>(count) / T);
  f.oneonmu = static_cast<float>(static_cast<double>(intervalsum) / static_cast<double>(count) + 0.5);
  f.mean = static_cast<float>(static_cast<double>(f.oneonmu) * static_cast<double>(f.lambda));
  const double m = f.mean;
  const double users = std::floor(std::sqrt(m) * 3.0 + m + 2.0);
  f.maxUsers = users >= 4294967295.0 ? 4294967295u : static_cast<uint64_t>(users);
  return f;
}

void CheckShown(double shown, float value, const std::string& what) {
  // The field keeps at least 3 significant digits, or 5 decimals below 1.
  const double v = value;
  Check(std::fabs(shown - v) <= 0.0051 * std::fabs(v) + 5.1e-6,
        what + ": shows " + std::to_string(shown) + " for " + std::to_string(v));
}

// Checks the report's layout; returns the samples it shows per kind and its span.
std::vector<uint64_t> CheckReport(const std::string& report, uint32_t& span) {
  const std::vector<std::string_view> lines = CrLfLines(report, "report");
  Check(lines.size() >= 5 + 8, "report: too few lines");
  const std::string_view first = lines[0];
  constexpr std::string_view kHead = "Samples taken over ", kTail = " seconds";
  Check(first.substr(0, kHead.size()) == kHead && first.size() > kHead.size() + kTail.size() &&
            first.substr(first.size() - kTail.size()) == kTail,
        "report: first line '" + std::string(first) + "'");
  const std::string_view spanText =
      first.substr(kHead.size(), first.size() - kHead.size() - kTail.size());
  Check(AllDigits(spanText) && spanText.size() <= 10, "report: span '" + std::string(spanText) + "'");
  span = static_cast<uint32_t>(ParseDecimal(spanText));
  Check(lines[1].empty() && lines[2] == "SESSION STATISTICS" && lines[3].empty() && lines[4].empty(),
        "report: head lines");
  std::vector<uint64_t> samples(SessionTypeCount, 0);
  size_t at = 5;
  for (SessionType st : AnalysedSessionTypes) {
    const std::string label(kLabels[Index(st)]);
    const std::string what = "report block " + label;
    Check(at < lines.size(), what + ": missing");
    const std::string_view line = lines[at];
    Check(line.substr(0, label.size()) == label, what + ": label");
    if (line == label + "(no data)") {
      Check(at + 1 < lines.size() && lines[at + 1].empty(), what + ": no empty line after no data");
      at += 2;
      continue;
    }
    Check(at + 2 < lines.size(), what + ": cut short");
    constexpr std::string_view kSamples = " samples  Arrival rate ";
    constexpr std::string_view kRate = "/sec  Mean service time ";
    constexpr std::string_view kSec = " sec";
    const size_t s = line.find(kSamples);
    const size_t r = line.find(kRate);
    Check(s != std::string_view::npos && r != std::string_view::npos && r > s &&
              line.size() >= kSec.size() && line.substr(line.size() - kSec.size()) == kSec,
          what + ": figure line '" + std::string(line) + "'");
    const std::string_view count = line.substr(label.size(), s - label.size());
    Check(AllDigits(count) && count != "0", what + ": sample count '" + std::string(count) + "'");
    samples[Index(st)] = ParseDecimal(count);
    const double lambda =
        CheckRealField(line.substr(s + kSamples.size(), r - s - kSamples.size()), what + " rate");
    const size_t fieldFrom = r + kRate.size();
    const double oneonmu = CheckRealField(
        line.substr(fieldFrom, line.size() - kSec.size() - fieldFrom), what + " service time");
    const std::string_view second = lines[at + 1];
    constexpr std::string_view kTraffic = "    Mean traffic level ";
    constexpr std::string_view kUsers = "       Recommended max users: ";
    const size_t u = second.find(kUsers);
    Check(second.substr(0, kTraffic.size()) == kTraffic && u != std::string_view::npos,
          what + ": traffic line '" + std::string(second) + "'");
    const double mean = CheckRealField(
        second.substr(kTraffic.size(), u - kTraffic.size()), what + " traffic level");
    const std::string_view users = second.substr(u + kUsers.size());
    Check(AllDigits(users), what + ": max users '" + std::string(users) + "'");
    Check(lines[at + 2].empty(), what + ": no empty line after the figures");
    // The figures belong to the counters the pass left.
    const SessionCounts& c = CountData[Index(st)];
    Check(c.count == samples[Index(st)], what + ": samples differ from the counters");
    const ExpectedFigures f = FiguresFor(c.count, c.intervalsum, span);
    CheckShown(lambda, f.lambda, what + " rate");
    CheckShown(oneonmu, f.oneonmu, what + " service time");
    CheckShown(mean, f.mean, what + " traffic level");
    Check(ParseDecimal(users) == f.maxUsers, what + ": max users " + std::string(users) +
                                                 ", expected " + Decimal(f.maxUsers));
    at += 3;
  }
  Check(at == lines.size(), "report: lines after the last block");
  for (SessionType st : AnalysedSessionTypes) {
    if (samples[Index(st)] == 0)
      Check(CountData[Index(st)].count == 0, "report: no data shown for a kind with samples");
  }
  return samples;
}

// The span the report must show for the counters.
uint32_t ExpectedSpan() {
  uint32_t smallest = 0xFFFFFFFFu, largest = 0;
  bool any = false;
  for (const SessionCounts& c : CountData) {
    if (c.count == 0) continue;
    any = true;
    if (c.firsttime < smallest) smallest = c.firsttime;
    if (c.lasttime > largest) largest = c.lasttime;
  }
  return any ? largest - smallest : 0;
}

struct CsvEvent {
  uint32_t time, sessnum, duration;
  bool end;
};

// Checks one CSV file line by line and reads the pairings back from it: each
// end belongs to the newest start of its number above it, which must carry
// the duration of its last end. The counters they give must be the kind's.
void CheckCsvFile(SessionType st, const std::string& text, uint64_t samples) {
  const std::string what = "CSV of " + std::string(ModelCsvTitles[Index(st)]);
  const std::vector<std::string_view> lines = CrLfLines(text, what);
  Check(lines.size() >= 4, what + ": fewer than two events");
  Check(lines[0] == ModelCsvTitles[Index(st)] && lines[1] == ModelCsvHeader, what + ": head lines");
  std::vector<CsvEvent> events;
  for (size_t i = 2; i < lines.size(); ++i) {
    const uint64_t n = i + 1;
    const std::string_view line = lines[i];
    const std::string formula = ",=E" + Decimal(n - 1) + "+D" + Decimal(n);
    Check(line.size() > formula.size() && line.substr(line.size() - formula.size()) == formula,
          what + ": line " + Decimal(n) + " formula: '" + std::string(line) + "'");
    std::string_view fields = line.substr(0, line.size() - formula.size());
    std::vector<std::string_view> parts;
    size_t from = 0;
    for (;;) {
      size_t comma = fields.find(',', from);
      parts.push_back(fields.substr(from, comma == std::string_view::npos ? comma : comma - from));
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
    Check(parts.size() == 4, what + ": line " + Decimal(n) + " fields: '" + std::string(line) + "'");
    Check(AllDigits(parts[0]) && AllDigits(parts[1]) && parts[0].size() <= 10 && parts[1].size() <= 10,
          what + ": line " + Decimal(n) + " numbers");
    CsvEvent e{static_cast<uint32_t>(ParseDecimal(parts[0])),
               static_cast<uint32_t>(ParseDecimal(parts[1])), 0, parts[3] == "-1"};
    if (e.end) {
      Check(parts[2].empty(), what + ": end line with a duration");
    } else {
      Check(parts[3] == "+1" && AllDigits(parts[2]) && parts[2].size() <= 10,
            what + ": line " + Decimal(n) + " start fields");
      e.duration = static_cast<uint32_t>(ParseDecimal(parts[2]));
    }
    events.push_back(e);
  }
  uint64_t ends = 0, sum = 0;
  uint32_t first = 0xFFFFFFFFu, last = 0;
  std::vector<int64_t> lastEnd(events.size(), -1);
  for (size_t i = 0; i < events.size(); ++i) {
    const CsvEvent& e = events[i];
    if (!e.end) {
      Check(e.time != NoTime, what + ": a start without a real time is listed");
      continue;
    }
    size_t j = i;
    while (j > 0 && (events[j - 1].end || events[j - 1].sessnum != e.sessnum)) --j;
    Check(j > 0, what + ": end of session " + Decimal(e.sessnum) + " without a start above it");
    const CsvEvent& s = events[j - 1];
    Check(e.time >= s.time, what + ": an end before its start is listed");
    ++ends;
    sum += e.time - s.time;
    if (s.time < first) first = s.time;
    if (e.time > last) last = e.time;
    lastEnd[j - 1] = static_cast<int64_t>(e.time);
  }
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].end) continue;
    Check(lastEnd[i] >= 0, what + ": a listed start has no end");
    Check(events[i].duration == static_cast<uint64_t>(lastEnd[i]) - events[i].time,
          what + ": a start's duration is not that of its last end");
  }
  Check(ends == samples, what + ": " + Decimal(ends) + " end lines for " + Decimal(samples) +
                             " samples in the report");
  const SessionCounts& c = CountData[Index(st)];
  Check(c.intervalsum == sum && c.firsttime == first && c.lasttime == last,
        what + ": the pairings in the file do not give the counters");
}

void DeleteCsvFiles() {
  for (SessionType st : AnalysedSessionTypes) {
    unlink(CsvFileName(st).c_str());
    unlink(BackupFileName(st).c_str());
  }
}

// One run of the analysis on the log file; returns the report.
std::string RunAnalysis(bool csv) {
  ResetEventListsForTesting();
  LogFile = logPath;
  MakeCSV = csv;
  CSVdir = csv ? csvDir : std::string();
  CollectData();
  RemoveNeverEndedSessions();
  if (csv) WriteAllCSVFiles();
  DiscardSpill();
  std::string report;
  AppendReport(report);
  ConsoleWrite(report);
  ConsoleFlush();
  return report;
}

// The checks that hold for every run with CSV output, whatever the input.
std::vector<uint64_t> CheckCsvRun(const std::string& report) {
  uint32_t span = 0;
  std::vector<uint64_t> samples = CheckReport(report, span);
  Check(span == ExpectedSpan(), "report: span " + Decimal(span) + ", expected " + Decimal(ExpectedSpan()));
  for (SessionType st : AnalysedSessionTypes) {
    const std::string name = CsvFileName(st);
    const bool listed = EventList[Index(st)].head != NoEvent;
    Check(listed == (samples[Index(st)] != 0), "a kind's list and its samples disagree");
    if (!listed) {
      Check(access(name.c_str(), F_OK) != 0, "a CSV file for an empty list");
      continue;
    }
    FILE* f = fopen(name.c_str(), "rb");
    Check(f != nullptr, "CSV file " + name + " missing");
    std::string text;
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
    fclose(f);
    CheckCsvFile(st, text, samples[Index(st)]);
    Check(access(BackupFileName(st).c_str(), F_OK) != 0, "a backup appeared from nowhere");
  }
  return samples;
}

// The bytes of the four CSV files ("-" for one that is not there).
std::vector<std::string> CsvFiles() {
  std::vector<std::string> files;
  for (SessionType st : AnalysedSessionTypes) {
    FILE* f = fopen(CsvFileName(st).c_str(), "rb");
    std::string text = f == nullptr ? "-" : "";
    char buffer[65536];
    size_t got;
    while (f != nullptr && (got = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
    if (f != nullptr) fclose(f);
    files.push_back(text);
  }
  return files;
}

void CompareWithModel(const ModelRun& model, bool csv) {
  const std::string mode = csv ? " (with CSV)" : " (without CSV)";
  for (SessionType st : AllSessionTypes) {
    const SessionCounts& c = CountData[Index(st)];
    const ModelKind& m = model[st];
    const std::string what = "kind " + Decimal(Index(st)) + mode;
    Check(c.count == m.count, what + ": count " + Decimal(c.count) + ", model " + Decimal(m.count));
    Check(c.intervalsum == m.intervalsum, what + ": interval sum " + Decimal(c.intervalsum) +
                                              ", model " + Decimal(m.intervalsum));
    Check(c.firsttime == m.firsttime && c.lasttime == m.lasttime, what + ": first or last time");
  }
  if (!csv) {
    for (SessionType st : AllSessionTypes)
      Check(EventList[Index(st)].head == NoEvent, "a list keeps events without CSV output");
    return;
  }
  for (SessionType st : AnalysedSessionTypes) {
    const ModelKind& m = model[st];
    if (m.count == 0) continue;
    FILE* f = fopen(CsvFileName(st).c_str(), "rb");
    Check(f != nullptr, "CSV file missing");
    std::string text;
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
    fclose(f);
    Check(text == ModelCsvFile(st, m), "CSV of " + std::string(ModelCsvTitles[Index(st)]) +
                                       " differs from the model");
  }
}

void WriteLog(const uint8_t* data, size_t size) {
  int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) Broken("cannot write the log file " + logPath);
  size_t done = 0;
  while (done < size) {
    ssize_t put = write(fd, data + done, size - done);
    if (put <= 0) Broken("cannot write the log file " + logPath);
    done += static_cast<size_t>(put);
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartFileOps();
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/maxusers-fuzz-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) Broken("mkdtemp");
  workDir = name.data();
  logPath = workDir + "/fuzz.log";
  csvDir = workDir + "/csv/";
  if (mkdir(csvDir.c_str(), 0700) != 0) Broken("mkdir " + csvDir);
  // The program's console output is not wanted among the fuzzer's messages.
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  atexit([] {
    DeleteCsvFiles();
    unlink(logPath.c_str());
    rmdir(csvDir.c_str());
    rmdir(workDir.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteLog(data, size);
  const bool compressed = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
  // The model knows plain text only, and logs too small to reach the
  // limit of the store (the logs of the fuzzer are far smaller still).
  const bool modelled = !compressed && size <= kModelledSize;
  std::vector<std::string> lines;
  if (modelled) lines = ModelLines(std::string_view(reinterpret_cast<const char*>(data), size));

  // With CSV output.
  SetEventStoreLimitForTesting(kStoreBytes);
  DeleteCsvFiles();
  const std::string reportWithCsv = RunAnalysis(true);
  CheckCsvRun(reportWithCsv);
  const std::vector<std::string> files = CsvFiles();
  if (modelled) {
    ModelRun model = ModelPass(lines, true);
    ModelRemoveNeverEnded(model);
    CompareWithModel(model, true);
  }

  // Without: the counters may differ from those above only as the pairing
  // rules allow, which the model decides.
  DeleteCsvFiles();
  {
    uint32_t span = 0;
    const std::string report = RunAnalysis(false);
    std::vector<uint64_t> samples = CheckReport(report, span);
    Check(span == ExpectedSpan(), "report without CSV: span");
    for (SessionType st : AnalysedSessionTypes) {
      Check(access(CsvFileName(st).c_str(), F_OK) != 0, "a CSV file without CSV output");
      Check(samples[Index(st)] == CountData[Index(st)].count, "report without CSV: samples");
    }
    if (modelled) {
      ModelRun model = ModelPass(lines, false);
      ModelRemoveNeverEnded(model);
      CompareWithModel(model, false);
    }
    // A store of a few dozen events: beyond it the events go to the
    // temporary file, and the report is the same.
    SetEventStoreLimitForTesting(1024);
    Check(RunAnalysis(false) == report, "a tiny store changed the report without CSV");
  }

  // The pass on threads, over segments of a few bytes, gives the report of
  // the pass on one thread, with the store as above and with a store so
  // small that the events go to the temporary file.
  for (size_t limit : {kStoreBytes, size_t{1024}}) {
    SetEventStoreLimitForTesting(limit);
    SetParallelScanForTesting(0, 1);
    const std::string one = RunAnalysis(false);
    SetParallelScanForTesting(1 + size / (2 + (size > 0 ? data[0] % 16 : 0)), 2 + (size > 1 ? data[1] % 4 : 0));
    const std::string threaded = RunAnalysis(false);
    SetParallelScanForTesting(0, 0);
    Check(threaded == one, "the pass on threads gives another report than the pass on one thread");
  }

  // With CSV output and a store of a few dozen events, too: the report and
  // the CSV files are those of the store above.
  SetEventStoreLimitForTesting(1024);
  DeleteCsvFiles();
  Check(RunAnalysis(true) == reportWithCsv, "a tiny store changed the report");
  Check(CsvFiles() == files, "a tiny store changed the CSV files");
  DeleteCsvFiles();
  return 0;
}
