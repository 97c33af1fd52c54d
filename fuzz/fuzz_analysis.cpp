// Fuzz target: one input is a whole log. The analysis runs on it in-process
// as the program runs it (scanning pass, removal of never-ended sessions,
// CSV files, report): with CSV output; without it, on one thread and on
// several, with the store and with a store of a few dozen events whose
// events go to the temporary file; and with CSV output and that tiny store.
// The log, the CSV and BAK files and the console live in memory
// (tests/MemoryFiles.h). A hash of the input decides what else the runs meet:
// old CSV and BAK files in the CSV directory before the first run, a file
// system without the no-replace rename, without hard links or without
// unnamed files, and a disk that fills up during the third run.
//
// Beyond "no crash", every run is checked:
// - the report keeps its layout line by line and its figures are those of
//   the counters; the console holds the CSV messages and the report only;
// - every CSV event line's formula names its own line and the line above;
// - each kind's CSV file has one "-1" line per sample the report shows, each
//   start exactly one end, its running count never goes below 0 and ends at
//   0, and the pairings read back from the file give the kind's counters;
// - the report is the same with and without CSV output;
// - the counters and the CSV files equal those of the reference model of
//   the reading and pairing rules (tests/ReferenceModel.h), which shares
//   nothing with the program's line reader and event store;
// - the newest whole CSV file of every kind outlives each run as its CSV or
//   BAK file, no partial file stands under a CSV name, nothing else is left
//   in the directory, and a run without CSV output changes no file;
// - short of a full disk, every CSV file is written, whatever the file
//   system lacks;
// - the pass on threads, over segments of a few bytes, gives the report of
//   the pass on one thread, and the tiny store gives the report and the CSV
//   files of the large one, short of a full disk.
// Check messages are put together only when a check fails.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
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
#include "MemoryFiles.h"
#include "ParallelScan.h"
#include "ReadAhead.h"
#include "ReferenceModel.h"
#include "Report.h"
#include "CollectData.h"
#include "Scan.h"
#include "SessionKinds.h"

namespace {

// The store of the runs that the model follows: far below the program's
// limit, so that a run costs little, and above what the logs of the fuzzer
// (64 KiB at most) can fill: a line that makes an event has more than 30
// bytes, and each makes at most one record of 24 bytes, plus its index.
// Larger logs go on to the temporary file, which changes no result. The
// spill takes the store's array over and frees it, so an input that spills
// allocates it afresh: it is kept small, and short of 128 KiB with the
// sanitizer's margins, where the sanitizer's allocator maps and unmaps
// every block.
constexpr size_t kStoreBytes = 120u * 1024;
constexpr size_t kModelledSize = 256u * 1024;
// The tiny store: a few dozen events, beyond which the temporary file takes
// them.
constexpr size_t kTinyStoreBytes = 1024;

const std::string logPath = "/fuzz/fuzz.log";
const std::string csvDir = "/fuzz/csv/";

constexpr std::string_view kLabels[SessionTypeCount] = {"", "MSA ", "POP ", "SMTP ",
                                                        "MAIL OUT "};
constexpr std::string_view kKindLetters = "xMPSO";

[[noreturn]] void Broken(const std::string& what) {
  fprintf(stderr, "\n*** invariant broken: %s\n", what.c_str());
  abort();
}

template <typename... Parts>
void Check(bool holds, const Parts&... parts) {
  if (holds) [[likely]] return;
  std::ostringstream text;
  (text << ... << parts);
  Broken(text.str());
}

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
void CrLfLines(std::string_view text, std::string_view what, std::vector<std::string_view>& lines) {
  lines.clear();
  size_t from = 0;
  while (from < text.size()) {
    size_t lf = text.find('\n', from);
    Check(lf != std::string_view::npos, what, ": last line has no line end");
    Check(lf > from && text[lf - 1] == '\r', what, ": a line end is not CR LF");
    std::string_view line = text.substr(from, lf - 1 - from);
    Check(line.find('\r') == std::string_view::npos, what, ": stray CR inside a line");
    lines.push_back(line);
    from = lf + 1;
  }
}

// ---------------------------------------------------------------------------
// Checks of the report.

// A real field: right-justified in at least 7 characters, only digits,
// point, exponent and signs after its blanks. Returns its value.
double CheckRealField(std::string_view field, std::string_view label, std::string_view what) {
  Check(field.size() >= 7, label, what, ": real field narrower than 7: '", field, "'");
  size_t blanks = field.find_first_not_of(' ');
  Check(blanks != std::string_view::npos, label, what, ": real field of blanks only");
  Check(field.size() == 7 || blanks == 0, label, what, ": wide real field with blanks");
  std::string_view text = field.substr(blanks);
  Check(text.find_first_not_of("0123456789.E+-") == std::string_view::npos, label, what,
        ": real field '", field, "'");
  char digits[64];
  const size_t length = text.size() < sizeof digits - 1 ? text.size() : sizeof digits - 1;
  text.copy(digits, length);
  digits[length] = 0;
  return strtod(digits, nullptr);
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

void CheckShown(double shown, float value, std::string_view label, std::string_view what) {
  // The field keeps at least 3 significant digits, or 5 decimals below 1.
  const double v = value;
  Check(std::fabs(shown - v) <= 0.0051 * std::fabs(v) + 5.1e-6, label, what, ": shows ", shown,
        " for ", v);
}

struct Samples {
  uint64_t of[SessionTypeCount] = {};
};

// Checks the report's layout; returns the samples it shows per kind and its span.
Samples CheckReport(const std::string& report, uint32_t& span) {
  static std::vector<std::string_view> lines;
  CrLfLines(report, "report", lines);
  Check(lines.size() >= 5 + 8, "report: too few lines");
  const std::string_view first = lines[0];
  constexpr std::string_view kHead = "Samples taken over ", kTail = " seconds";
  Check(first.substr(0, kHead.size()) == kHead && first.size() > kHead.size() + kTail.size() &&
            first.substr(first.size() - kTail.size()) == kTail,
        "report: first line '", first, "'");
  const std::string_view spanText =
      first.substr(kHead.size(), first.size() - kHead.size() - kTail.size());
  Check(AllDigits(spanText) && spanText.size() <= 10, "report: span '", spanText, "'");
  span = static_cast<uint32_t>(ParseDecimal(spanText));
  Check(lines[1].empty() && lines[2] == "SESSION STATISTICS" && lines[3].empty() && lines[4].empty(),
        "report: head lines");
  Samples samples;
  size_t at = 5;
  for (SessionType st : AnalysedSessionTypes) {
    const std::string_view label = kLabels[Index(st)];
    Check(at < lines.size(), "report block ", label, ": missing");
    const std::string_view line = lines[at];
    Check(line.substr(0, label.size()) == label, "report block ", label, ": label");
    if (line.size() == label.size() + 9 && line.substr(label.size()) == "(no data)") {
      Check(at + 1 < lines.size() && lines[at + 1].empty(), "report block ", label,
            ": no empty line after no data");
      at += 2;
      continue;
    }
    Check(at + 2 < lines.size(), "report block ", label, ": cut short");
    constexpr std::string_view kSamples = " samples  Arrival rate ";
    constexpr std::string_view kRate = "/sec  Mean service time ";
    constexpr std::string_view kSec = " sec";
    const size_t s = line.find(kSamples);
    const size_t r = line.find(kRate);
    Check(s != std::string_view::npos && r != std::string_view::npos && r > s &&
              line.size() >= kSec.size() && line.substr(line.size() - kSec.size()) == kSec,
          "report block ", label, ": figure line '", line, "'");
    const std::string_view count = line.substr(label.size(), s - label.size());
    Check(AllDigits(count) && count != "0", "report block ", label, ": sample count '", count, "'");
    samples.of[Index(st)] = ParseDecimal(count);
    const double lambda =
        CheckRealField(line.substr(s + kSamples.size(), r - s - kSamples.size()), label, " rate");
    const size_t fieldFrom = r + kRate.size();
    const double oneonmu = CheckRealField(
        line.substr(fieldFrom, line.size() - kSec.size() - fieldFrom), label, " service time");
    const std::string_view second = lines[at + 1];
    constexpr std::string_view kTraffic = "    Mean traffic level ";
    constexpr std::string_view kUsers = "       Recommended max users: ";
    const size_t u = second.find(kUsers);
    Check(second.substr(0, kTraffic.size()) == kTraffic && u != std::string_view::npos,
          "report block ", label, ": traffic line '", second, "'");
    const double mean =
        CheckRealField(second.substr(kTraffic.size(), u - kTraffic.size()), label, " traffic level");
    const std::string_view users = second.substr(u + kUsers.size());
    Check(AllDigits(users), "report block ", label, ": max users '", users, "'");
    Check(lines[at + 2].empty(), "report block ", label, ": no empty line after the figures");
    // The figures belong to the counters the pass left.
    const SessionCounts& c = CountData[Index(st)];
    Check(c.count == samples.of[Index(st)], "report block ", label, ": samples differ from the counters");
    const ExpectedFigures f = FiguresFor(c.count, c.intervalsum, span);
    CheckShown(lambda, f.lambda, label, " rate");
    CheckShown(oneonmu, f.oneonmu, label, " service time");
    CheckShown(mean, f.mean, label, " traffic level");
    Check(ParseDecimal(users) == f.maxUsers, "report block ", label, ": max users ", users,
          ", expected ", f.maxUsers);
    at += 3;
  }
  Check(at == lines.size(), "report: lines after the last block");
  for (SessionType st : AnalysedSessionTypes) {
    if (samples.of[Index(st)] == 0)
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

// ---------------------------------------------------------------------------
// Checks of a CSV file.

struct CsvEvent {
  uint32_t time, sessnum, duration;
  bool end;
};

// Checks one CSV file line by line and reads the pairings back from it: each
// end belongs to the newest start of its number above it that has no end
// yet, every start has exactly one end and carries its duration, so the
// running count never goes below 0 and ends at 0. The counters they give
// must be the kind's.
void CheckCsvFile(SessionType st, const std::string& text, uint64_t samples) {
  const std::string_view title = ModelCsvTitles[Index(st)];
  static std::vector<std::string_view> lines;
  CrLfLines(text, "CSV file", lines);
  Check(lines.size() >= 4, "CSV of ", title, ": fewer than two events");
  Check(lines[0] == title && lines[1] == ModelCsvHeader, "CSV of ", title, ": head lines");
  static std::vector<CsvEvent> events;
  events.clear();
  for (size_t i = 2; i < lines.size(); ++i) {
    const uint64_t n = i + 1;
    const std::string_view line = lines[i];
    char formula[48] = ",=E";
    char* at = std::to_chars(formula + 3, formula + 24, n - 1).ptr;
    *at++ = '+';
    *at++ = 'D';
    at = std::to_chars(at, formula + sizeof formula, n).ptr;
    const std::string_view tail(formula, static_cast<size_t>(at - formula));
    Check(line.size() > tail.size() && line.substr(line.size() - tail.size()) == tail, "CSV of ",
          title, ": line ", n, " formula: '", line, "'");
    const std::string_view fields = line.substr(0, line.size() - tail.size());
    std::string_view parts[5];
    size_t count = 0, from = 0;
    for (;;) {
      const size_t comma = fields.find(',', from);
      if (count < 5) {
        parts[count] =
            fields.substr(from, comma == std::string_view::npos ? comma : comma - from);
      }
      ++count;
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
    Check(count == 4, "CSV of ", title, ": line ", n, " fields: '", line, "'");
    Check(AllDigits(parts[0]) && AllDigits(parts[1]) && parts[0].size() <= 10 && parts[1].size() <= 10,
          "CSV of ", title, ": line ", n, " numbers");
    CsvEvent e{static_cast<uint32_t>(ParseDecimal(parts[0])),
               static_cast<uint32_t>(ParseDecimal(parts[1])), 0, parts[3] == "-1"};
    if (e.end) {
      Check(parts[2].empty(), "CSV of ", title, ": end line with a duration");
    } else {
      Check(parts[3] == "+1" && AllDigits(parts[2]) && parts[2].size() <= 10, "CSV of ", title,
            ": line ", n, " start fields");
      e.duration = static_cast<uint32_t>(ParseDecimal(parts[2]));
    }
    events.push_back(e);
  }
  uint64_t ends = 0, sum = 0;
  uint32_t first = 0xFFFFFFFFu, last = 0;
  int64_t inProgress = 0;
  static std::vector<int64_t> endOf;
  endOf.assign(events.size(), -1);
  for (size_t i = 0; i < events.size(); ++i) {
    const CsvEvent& e = events[i];
    if (!e.end) {
      Check(e.time != NoTime, "CSV of ", title, ": a start without a real time is listed");
      ++inProgress;
      continue;
    }
    --inProgress;
    Check(inProgress >= 0, "CSV of ", title, ": the running count goes below 0 at line ", i + 3);
    size_t j = i;
    while (j > 0 && (events[j - 1].end || events[j - 1].sessnum != e.sessnum || endOf[j - 1] >= 0)) --j;
    Check(j > 0, "CSV of ", title, ": end of session ", e.sessnum, " without an open start above it");
    const CsvEvent& s = events[j - 1];
    Check(e.time >= s.time, "CSV of ", title, ": an end before its start is listed");
    ++ends;
    sum += e.time - s.time;
    if (s.time < first) first = s.time;
    if (e.time > last) last = e.time;
    endOf[j - 1] = static_cast<int64_t>(e.time);
  }
  Check(inProgress == 0, "CSV of ", title, ": the running count ends at ", inProgress);
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].end) continue;
    Check(endOf[i] >= 0, "CSV of ", title, ": a listed start has no end");
    Check(events[i].duration == static_cast<uint64_t>(endOf[i]) - events[i].time, "CSV of ",
          title, ": a start's duration is not that of its end");
  }
  Check(ends == samples, "CSV of ", title, ": ", ends, " end lines for ", samples,
        " samples in the report");
  const SessionCounts& c = CountData[Index(st)];
  Check(c.intervalsum == sum && c.firsttime == first && c.lasttime == last, "CSV of ", title,
        ": the pairings in the file do not give the counters");
}

// ---------------------------------------------------------------------------
// The CSV directory before and after a run.

// A file as far as the checks need to tell files apart: absent, or its size
// and a hash of its bytes (the library's, not instrumented).
struct FileMark {
  bool present = false;
  size_t size = 0, hash = 0;
  bool operator==(const FileMark&) const = default;
};
struct KindFiles {
  FileMark csv, bak;
};
struct Directory {
  KindFiles kinds[SessionTypeCount];
  size_t strays = 0;  // names that are no CSV or BAK file of a kind
};

// The names of a kind's files in the CSV directory.
struct KindNames {
  std::string csv[SessionTypeCount], bak[SessionTypeCount];
  KindNames() {
    for (SessionType st : AnalysedSessionTypes) {
      csv[Index(st)] = csvDir + "LOG" + kKindLetters[Index(st)] + ".CSV";
      bak[Index(st)] = csvDir + "LOG" + kKindLetters[Index(st)] + ".BAK";
    }
  }
};
const KindNames names;
const std::string& CsvName(SessionType st) { return names.csv[Index(st)]; }
const std::string& BakName(SessionType st) { return names.bak[Index(st)]; }

FileMark MarkOf(const std::string& bytes) {
  return FileMark{true, bytes.size(), std::hash<std::string>{}(bytes)};
}

// The CSV directory as it stands; one walk over it, no look-up by name.
Directory Snapshot() {
  Directory d;
  ForEachMemoryFileIn(csvDir, [&d](std::string_view name, const std::string* bytes) {
    const std::string_view leaf = name.substr(csvDir.size());
    const size_t kind = leaf.size() == 8 && leaf.substr(0, 3) == "LOG" ? kKindLetters.find(leaf[3]) : 0;
    const bool csv = leaf.substr(4) == ".CSV", bak = leaf.substr(4) == ".BAK";
    if (bytes == nullptr || kind == 0 || kind == std::string_view::npos || !(csv || bak)) {
      ++d.strays;
      return;
    }
    (csv ? d.kinds[kind].csv : d.kinds[kind].bak) = MarkOf(*bytes);
  });
  return d;
}

// Only the CSV and BAK files of the four kinds stand in the CSV directory,
// and no descriptor of a run is left open.
void CheckNothingElseLeft(const Directory& d) {
  Check(d.strays == 0, "stray files in the CSV directory: ", d.strays);
  Check(OpenMemoryDescriptors() == 3, "a run left ", OpenMemoryDescriptors() - 3,
        " descriptors open");
}

// What the console said of a kind's CSV file.
enum class CsvOutcome { written, emptyList, cannotCreate, cannotWrite };

// Whether the console of the last run said that the pass stopped for want
// of temporary space.
bool stoppedForSpace = false;
// Whether the input begins as a compressed log does.
bool inputCompressed = false;

// Per kind, whether the last run left events listed for the CSV files, in
// the store or in the temporary file.
bool listed[SessionTypeCount];

// Takes the console text of a run apart: at most the temporary-space line or,
// of a compressed log, the damage line, with CSV output "Creating CSV files"
// and at most one line per kind, then the report. Returns the outcome of
// each kind.
std::vector<CsvOutcome> CheckConsole(bool csv, const std::string& report) {
  const std::string& console = MemoryStandardOutput();
  std::vector<CsvOutcome> outcomes(SessionTypeCount, CsvOutcome::written);
  Check(console.size() >= report.size() &&
            console.compare(console.size() - report.size(), report.size(), report) == 0,
        "the console does not end with the report");
  std::string_view rest(console.data(), console.size() - report.size());
  // Takes the line made of the three parts, if it comes next.
  auto take3 = [&rest](std::string_view a, std::string_view b, std::string_view c) {
    const size_t length = a.size() + b.size() + c.size();
    if (rest.size() < length + 2 || rest.substr(0, a.size()) != a ||
        rest.substr(a.size(), b.size()) != b || rest.substr(a.size() + b.size(), c.size()) != c ||
        rest.substr(length, 2) != "\r\n") {
      return false;
    }
    rest.remove_prefix(length + 2);
    return true;
  };
  auto take = [&take3](std::string_view head, std::string_view tail) {
    return take3(head, tail, "");
  };
  // Takes the line of a stop of the pass at a line number, if it comes next.
  auto takeStop = [&rest](std::string_view head, std::string_view tail) {
    if (rest.substr(0, head.size()) != head) return false;
    const size_t end = rest.find("\r\n");
    Check(end != std::string_view::npos, "console: stop line without its end");
    const std::string_view number = rest.substr(head.size(), end - head.size());
    Check(number.size() > tail.size() && number.substr(number.size() - tail.size()) == tail &&
              AllDigits(number.substr(0, number.size() - tail.size())),
          "console: stop line '", rest.substr(0, end), "'");
    rest.remove_prefix(end + 2);
    return true;
  };
  stoppedForSpace = takeStop(TemporarySpaceMessage, TemporarySpaceMessageEnd);
  if (!stoppedForSpace && takeStop(CompressedDamageMessage, CompressedDamageMessageEnd)) {
    Check(inputCompressed, "console: a plain log said to be damaged compressed data");
  }
  if (csv) {
    Check(take("Creating CSV files", ""), "console: no \"Creating CSV files\"");
    for (SessionType st : AnalysedSessionTypes) {
      const std::string& name = CsvName(st);
      if (take3("Event list ", kKindLetters.substr(Index(st), 1), " is empty")) {
        outcomes[Index(st)] = CsvOutcome::emptyList;
      } else if (take("Cannot create CSV file ", name)) {
        outcomes[Index(st)] = CsvOutcome::cannotCreate;
      } else if (take("Cannot write CSV file ", name)) {
        outcomes[Index(st)] = CsvOutcome::cannotWrite;
      }
    }
  }
  Check(rest.empty(), "console: unexpected text '", rest, "'");
  return outcomes;
}

// Checks what a run with CSV output did to each kind's files, given the
// files before it. `isWhole` tells a new CSV file of the kind that is whole
// and right from anything else.
void CheckRotation(const Directory& before, const Directory& after,
                   const std::vector<CsvOutcome>& outcomes, bool diskMayFill,
                   const std::function<void(SessionType, const std::string&)>& isWhole) {
  for (SessionType st : AnalysedSessionTypes) {
    const KindFiles& was = before.kinds[Index(st)];
    const KindFiles& is = after.kinds[Index(st)];
    const CsvOutcome outcome = outcomes[Index(st)];
    const std::string_view title = ModelCsvTitles[Index(st)];
    Check(listed[Index(st)] == (outcome != CsvOutcome::emptyList), "CSV of ", title,
          ": the console and the list disagree on whether it is empty");
    if (!listed[Index(st)]) {
      Check(is.csv == was.csv && is.bak == was.bak, "CSV of ", title,
            ": the files of an empty list changed");
      continue;
    }
    Check(diskMayFill || outcome == CsvOutcome::written, "CSV of ", title,
          ": not written although the disk has room");
    if (outcome == CsvOutcome::written) {
      const std::string* written = MemoryFileBytes(CsvName(st));
      Check(written != nullptr, "CSV of ", title, ": written but missing");
      isWhole(st, *written);
      Check(is.bak == (was.csv.present ? was.csv : was.bak), "CSV of ", title,
            ": the backup is not the file before");
      continue;
    }
    // A file that could not be made: the one before is kept, under either
    // name, and nothing partial stands under the CSV name.
    Check(!is.csv.present || is.csv == was.csv, "CSV of ", title,
          ": a partial file under the CSV name");
    if (was.csv.present) {
      Check(is.csv == was.csv || is.bak == was.csv, "CSV of ", title, ": the previous file is lost");
    } else {
      Check(is.bak == was.bak, "CSV of ", title, ": the backup changed");
    }
    if (is.csv.present) {
      Check(outcome == CsvOutcome::cannotCreate, "CSV of ", title,
            ": the old file stands, yet the console says it could not be written");
    }
  }
}

// ---------------------------------------------------------------------------
// The runs.

// One run of the analysis on the log file; returns the report.
std::string RunAnalysis(bool csv) {
  ResetEventListsForTesting();
  LogFile = logPath;
  MakeCSV = csv;
  CSVdir = csv ? csvDir : std::string();
  MemoryStandardOutput().clear();
  CollectData();
  RemoveNeverEndedSessions();
  for (SessionType st : AnalysedSessionTypes) {
    listed[Index(st)] = Spilling() ? SpilledListLength(st) != 0 : EventList[Index(st)].head != NoEvent;
  }
  if (csv) WriteAllCSVFiles();
  DiscardSpill();
  std::string report;
  AppendReport(report);
  ConsoleWrite(report);
  ConsoleFlush();
  return report;
}

// The report's checks and, with CSV output, the agreement of the lists with
// the samples.
Samples CheckRun(const std::string& report, bool csv) {
  uint32_t span = 0;
  const Samples samples = CheckReport(report, span);
  Check(span == ExpectedSpan(), "report: span ", span, ", expected ", ExpectedSpan());
  for (SessionType st : AnalysedSessionTypes) {
    Check(samples.of[Index(st)] == CountData[Index(st)].count, "report: samples");
    if (csv) {
      Check(listed[Index(st)] == (samples.of[Index(st)] != 0), "a kind's list and its samples disagree");
    }
  }
  return samples;
}

void CompareWithModel(const ModelRun& model, bool csv) {
  const std::string_view mode = csv ? " (with CSV)" : " (without CSV)";
  for (SessionType st : AllSessionTypes) {
    const SessionCounts& c = CountData[Index(st)];
    const ModelKind& m = model[st];
    Check(c.count == m.count, "kind ", Index(st), mode, ": count ", c.count, ", model ", m.count);
    Check(c.intervalsum == m.intervalsum, "kind ", Index(st), mode, ": interval sum ",
          c.intervalsum, ", model ", m.intervalsum);
    Check(c.firsttime == m.firsttime && c.lasttime == m.lasttime, "kind ", Index(st), mode,
          ": first or last time");
    if (!csv) Check(EventList[Index(st)].head == NoEvent, "a list keeps events without CSV output");
  }
}

// What the hash of an input sets up around the runs.
struct Setup {
  bool oldCsv[SessionTypeCount] = {};
  bool oldBak[SessionTypeCount] = {};
  int renameError = 0;
  int linkError = 0;
  bool refuseUnnamedFiles = false;
  uint64_t writableInThirdRun = UINT64_MAX;
  bool onThreads = false;
};

Setup SetupFor(std::string_view input) {
  // Every byte of the input counts, so that the fuzzer meets each set-up
  // with every kind of log. The library's hash is not instrumented, so it
  // costs no coverage tracing.
  uint64_t h = std::hash<std::string_view>{}(input);
  h ^= h >> 29;
  Setup s;
  for (SessionType st : AnalysedSessionTypes) {
    s.oldCsv[Index(st)] = (h >> Index(st)) & 1;
    s.oldBak[Index(st)] = (h >> (4 + Index(st))) & 1;
  }
  constexpr int kRenameErrors[4] = {0, 0, EINVAL, EXDEV};
  s.renameError = kRenameErrors[(h >> 10) & 3];
  s.linkError = (h >> 12) & 1 ? EXDEV : 0;
  s.refuseUnnamedFiles = (h >> 13) & 1;
  if ((h >> 14) & 1) s.writableInThirdRun = (h >> 20) % 6000;
  s.onThreads = ((h >> 15) & 63) == 0;
  return s;
}

}  // namespace

// Most of an input's time went to the sanitizer's bookkeeping of each
// allocation: the stack of every allocation recorded, and its first 4 KiB
// filled. Neither finds a fault; a report then lacks the "allocated by"
// stack, which a replay with ASAN_OPTIONS=malloc_context_size=30 gives.
// Freed memory waits in a quarantine of 4 MB instead of 256 MB before it is
// handed out again: with the large one every allocation got memory that had
// left the caches long before. An input frees some 300 KB on average, so a
// block stays poisoned for the rest of its input and a dozen after it.
// ASAN_OPTIONS of the environment still override these.
extern "C" const char* __asan_default_options() {
  return "malloc_context_size=0:max_malloc_fill_size=0:quarantine_size_mb=4";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InstallMemoryFiles();
  StartFileOps();
  SetEventStoreLimitForTesting(kStoreBytes);
  ReserveEventStoreForTesting();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Setup setup = SetupFor(input);
  // Starting threads costs more than all the rest of an input: the inputs
  // that do not go on threads on purpose (below) see one CPU, and the CSV
  // lines and a compressed log are then handled on this thread.
  LimitUsableCpusForTesting(setup.onThreads ? 0 : 1);
  fileops::UseReaderThread(setup.onThreads ? fileops::ReaderThread::automatic
                                           : fileops::ReaderThread::never);
  ClearMemoryFiles();
  MakeMemoryDirectory(csvDir);
  // Without a CSV directory the temporary file of a full store goes here.
  MakeCSV = false;
  CSVdir.clear();
  MakeMemoryDirectory(SpillDirectory());
  PutMemoryFile(logPath, input);
  for (SessionType st : AnalysedSessionTypes) {
    const std::string old = "old " + std::string(ModelCsvTitles[Index(st)]) + "\r\n";
    if (setup.oldCsv[Index(st)]) PutMemoryFile(CsvName(st), old + "CSV\r\n");
    if (setup.oldBak[Index(st)]) PutMemoryFile(BakName(st), old + "BAK\r\n");
  }
  MemoryFaults& faults = MemoryFileFaults();
  faults.renameError = setup.renameError;
  faults.linkError = setup.linkError;
  faults.refuseUnnamedFiles = setup.refuseUnnamedFiles;

  const bool compressed = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
  inputCompressed = compressed;
  // The model knows plain text only, and logs too small to reach the
  // limit of the store (the logs of the fuzzer are far smaller still).
  const bool modelled = !compressed && size <= kModelledSize;
  std::optional<ModelPasses> model;
  if (modelled) {
    model = ModelBothPasses(input);
    ModelRemoveNeverEnded(model->withCsv);
    ModelRemoveNeverEnded(model->withoutCsv);
  }

  // With CSV output, over the old files.
  SetEventStoreLimitForTesting(kStoreBytes);
  const Directory beforeAll = Snapshot();
  std::string report = RunAnalysis(true);
  const std::string reportA = report;
  Samples samples = CheckRun(report, true);
  if (model) CompareWithModel(model->withCsv, true);
  const Directory afterCsv = Snapshot();
  CheckRotation(beforeAll, afterCsv, CheckConsole(true, report), false,
                [&](SessionType st, const std::string& text) {
                  CheckCsvFile(st, text, samples.of[Index(st)]);
                  if (model) {
                    Check(text == ModelCsvFile(st, model->withCsv[st]), "CSV of ",
                          ModelCsvTitles[Index(st)], " differs from the model");
                  }
                });
  CheckNothingElseLeft(afterCsv);

  // Without: the same counters, so the same report; no file changes.
  report = RunAnalysis(false);
  CheckRun(report, false);
  Check(report == reportA, "the report without CSV output differs from the one with it");
  CheckConsole(false, report);
  if (model) CompareWithModel(model->withoutCsv, false);
  const Directory after = Snapshot();
  for (SessionType st : AnalysedSessionTypes) {
    Check(after.kinds[Index(st)].csv == afterCsv.kinds[Index(st)].csv &&
              after.kinds[Index(st)].bak == afterCsv.kinds[Index(st)].bak,
          "a run without CSV output changed a file");
  }
  CheckNothingElseLeft(after);

  // A store of a few dozen events: beyond it the events go to the temporary
  // file, and the report is the same.
  const std::string reportWithout = report;
  SetEventStoreLimitForTesting(kTinyStoreBytes);
  const std::string tinyWithout = RunAnalysis(false);
  Check(tinyWithout == reportWithout, "a tiny store changed the report without CSV");

  // The pass on threads, over segments of a few bytes, gives the report of
  // the pass on one thread (the runs above), with the store as above and
  // with a store so small that the events go to the temporary file.
  // Starting threads costs more than all the rest of an input, so one input
  // in sixty-four does it.
  for (size_t limit : {kStoreBytes, kTinyStoreBytes}) {
    if (!setup.onThreads) break;
    SetEventStoreLimitForTesting(limit);
    SetParallelScanForTesting(1 + size / (2 + (size > 0 ? data[0] % 16 : 0)),
                              2 + (size > 1 ? data[1] % 4 : 0));
    const std::string threaded = RunAnalysis(false);
    SetParallelScanForTesting(0, 0);
    Check(threaded == (limit == kStoreBytes ? reportWithout : tinyWithout),
          "the pass on threads gives another report than the pass on one thread");
  }
  CheckNothingElseLeft(Snapshot());

  // With CSV output and the tiny store, over the files of the first run,
  // which become the backups, on a disk that may fill up. Short of that the
  // report and the CSV files are those of the first run; the temporary file
  // takes disk space too, and where it finds none the pass stops there.
  SetEventStoreLimitForTesting(kTinyStoreBytes);
  faults.writableBytes = setup.writableInThirdRun;
  const std::string reportWithCsv = reportA;
  report = RunAnalysis(true);
  samples = CheckRun(report, true);
  const Directory afterTiny = Snapshot();
  const std::vector<CsvOutcome> outcomes = CheckConsole(true, report);
  const bool diskMayFill = setup.writableInThirdRun != UINT64_MAX;
  Check(diskMayFill || (!stoppedForSpace && report == reportWithCsv),
        "a tiny store changed the report");
  CheckRotation(after, afterTiny, outcomes, diskMayFill,
                [&](SessionType st, const std::string& text) {
                  CheckCsvFile(st, text, samples.of[Index(st)]);
                  Check(stoppedForSpace || MarkOf(text) == afterCsv.kinds[Index(st)].csv,
                        "a tiny store changed the CSV file of ", ModelCsvTitles[Index(st)]);
                });
  CheckNothingElseLeft(afterTiny);
  // Everything an input allocated goes with it: libFuzzer takes more
  // allocations than releases in a run for a leak, runs the input again and
  // checks for one at great cost. The store's array, which a spill takes
  // over and frees, is made again for the next input, so that every input
  // begins and ends with one.
  ClearMemoryFiles();
  ResetEventListsForTesting();
  SetEventStoreLimitForTesting(kStoreBytes);
  ReserveEventStoreForTesting();
  return 0;
}
