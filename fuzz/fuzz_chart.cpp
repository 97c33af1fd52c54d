// Fuzz target of maxusers-chart: one input is a CSV directory or a set of
// logs. Its first four bytes are settings (busy period, chart width, a
// limit, and which files get the right title and header lines put in
// front; bit 4 of the last asks for logs), the rest is up to four files,
// LOGM.CSV to LOGO.CSV in turn, or up to four logs, split at NUL bytes;
// with fewer parts the other files are missing.
//
// Logs are read as the program reads its operands, and a set that is read
// must give the very figures of one log that holds its pieces one after
// the other, in the order read: a session cut by a rotation is one session.
//
// Beyond "no crash", every run is checked: the directory read in segments
// of a few bytes (a size the input's hash chooses, its lines read byte by
// byte or 64 bytes at a time) gives the message or the figures of the files
// read whole; a refused directory gives one message
// that names the directory or one of its files; an accepted one gives the
// window and the session counts of the files as read, every figure of every
// kind and of its days equal to the second-by-second models
// (tests/chart/SecondBySecond.h, DaysBySecond.h) when the window is short
// enough for them, and text, JSON (read back), metrics and page outputs.
//
// A hash of the input also names up to two outputs among spellings of the
// directory's files (the same path, "./" and "../", a hard and a symbolic
// link, a backup's name) and of files beside them: the name check must find
// a clash exactly when one names an input or both name one file, and an
// output written without a clash leaves every input as it was.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <charconv>
#include <functional>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CsvDirectory.h"
#include "FileOps.h"
#include "LogFigures.h"
#include "LogInput.h"
#include "MemoryFiles.h"
#include "SystemCalls.h"
#include "CsvInput.h"
#include "EventLists.h"
#include "DaysBySecond.h"
#include "CsvFigures.h"
#include "Figures.h"
#include "HtmlPage.h"
#include "JsonOutput.h"
#include "Kinds.h"
#include "MetricsOutput.h"
#include "OutputFile.h"
#include "OutputNames.h"
#include "ParallelScan.h"
#include "ReadAhead.h"
#include "SecondBySecond.h"
#include "SessionWalk.h"
#include "TextOutput.h"

namespace {

// Windows up to this long are compared with the model, which counts
// every second.
constexpr uint64_t kModelledSeconds = 4000;

std::string workDir;

[[noreturn]] void Broken(const std::string& what) {
  fprintf(stderr, "\n*** invariant broken: %s\n", what.c_str());
  abort();
}

void Check(bool holds, const std::string& what) {
  if (!holds) Broken(what);
}


// The output names the hash chooses from. `file` is what the name leads to:
// the input it is a spelling of, or a file of its own.
struct NameChoice {
  const char* name;  // below the directory, or "-"
  const char* file;
};
const NameChoice kNames[] = {
    {"LOGS.CSV", "LOGS.CSV"},       {"./LOGM.CSV", "LOGM.CSV"},
    {"sub/../LOGP.CSV", "LOGP.CSV"}, {"out/hard", "LOGS.CSV"},  // when LOGS.CSV is there
    {"out/soft", "LOGO.CSV"},       {"LOGM.BAK", "LOGM.BAK"},
    {"out/page.html", "page"},      {"out/m.prom", "prom"},
    {"out/to-page", "page"},        {"-", "standard output"},
};
constexpr size_t kHardLink = 3;
constexpr size_t kStandardOutput = 9;

bool IsInputName(const std::string& file) { return file.rfind("LOG", 0) == 0; }

// No temporary file of an output is left in `dir`.
bool NoHiddenFiles(const std::string& dir) {
  bool none = true;
  ForEachMemoryFileIn(dir, [&](std::string_view name, const std::string*) {
    if (name.substr(name.rfind('/') + 1).starts_with('.')) none = false;
  });
  return none;
}

// The sessions of each file and the window, as the reader delivers them
// when it reads each file as one segment.
struct Reading {
  std::vector<ModelSession> sessions[KindCount];
  bool anyStart = false;
  Window window;
};

struct Recorded final : CsvStartSink {
  std::vector<CsvStart> starts;
  void Take(std::span<const CsvStart> batch) override { starts.insert(starts.end(), batch.begin(), batch.end()); }
};

Reading ReadBack(const CsvDirectory& input) {
  Reading reading;
  for (int k = 0; k < KindCount; ++k) {
    if (!input.kinds[k].present) continue;
    CsvFile file;
    std::string error;
    Check(file.Open(input.kinds[k].path, Kinds[k].title, error), "second open: " + error);
    Recorded sink;
    std::vector<char> buffer;
    const CsvSegmentRead read = file.ReadSegment(file.EventsStart(), file.Size(), buffer, sink);
    Check(!read.faulty && !read.cut && read.readErrno == 0, "second reading of " + file.path() + ": " + read.why);
    for (const CsvStart& start : sink.starts) {
      // Pairings longer than a session take no part.
      if (start.duration > kDefaultLongestSessions[k]) continue;
      reading.sessions[k].push_back({start.time, start.duration});
      if (!reading.anyStart || start.time < reading.window.start) reading.window.start = start.time;
      reading.anyStart = true;
      reading.window.end = std::max(reading.window.end, uint64_t{start.time} + start.duration);
    }
  }
  return reading;
}

// The steps of a walk through a kind's counts: each event time with the
// sessions in progress after it and the starts taken so far, which give
// the starts and the ends of every second.
std::vector<std::array<uint64_t, 3>> StepsOf(SessionWalk& walk) {
  std::vector<std::array<uint64_t, 3>> steps;
  std::string error;
  while (walk.NextEventTime() != SessionWalk::kNever) {
    const uint64_t at = walk.NextEventTime();
    Check(walk.Step(error), "walk: " + error);
    steps.push_back({at, walk.Level(), walk.Starts()});
  }
  return steps;
}

// What two readings of one directory differ in, or "" when they hold the
// same: every member of the reading, each kind's counts second by second
// through a walk from the first second and one from `from` seconds into the
// window (the figures read busy hours span by span, through such walks).
// Figures are made from the reading alone, so equal readings give equal
// figures, whatever the segments the counts were gathered in.
std::string ReadingDifference(const CsvDirectory& a, const CsvDirectory& b, uint64_t from) {
  if (a.haveWindow != b.haveWindow || a.window.start != b.window.start || a.window.end != b.window.end) {
    return "window";
  }
  if (a.days != b.days) return "days";
  if (a.warnings != b.warnings) return "warnings";
  for (int k = 0; k < KindCount; ++k) {
    const KindInput& x = a.kinds[k];
    const KindInput& y = b.kinds[k];
    const std::string name(Kinds[k].name);
    if (x.present != y.present || x.path != y.path || x.title != y.title) return name + " file";
    if (x.starts != y.starts || x.longestSession != y.longestSession || x.excludedLong != y.excludedLong) {
      return name + " counts";
    }
    if (StepsOf(*x.seconds.Walk()) != StepsOf(*y.seconds.Walk())) return name + " seconds";
    const uint64_t second = a.window.start + from;
    if (StepsOf(*x.seconds.WalkFrom(second, 0)) != StepsOf(*y.seconds.WalkFrom(second, 0))) {
      return name + " seconds from " + std::to_string(second);
    }
  }
  return "";
}

// Reads a JSON text by the grammar of JSON (one value in optional white
// space; no trailing commas, no leading zeros; strings of well-formed UTF-8
// without control characters, escapes only as listed, surrogates in pairs)
// without building it: whether it is well formed, and the "sessions" member
// of each object of the top-level "kinds" array (none where that member is
// missing or no unsigned integer).
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  bool WellFormed() {
    Space();
    if (!Value(Where::top)) return false;
    Space();
    return at_ == text_.size();
  }

  std::vector<std::optional<uint64_t>> sessions;

 private:
  // top: the whole text; kindsArray: the value of its "kinds"; kinds: an
  // element of that array; sessions: the "sessions" of such an element.
  enum class Where { top, kindsArray, kinds, sessions, other };

  std::string_view text_;
  size_t at_ = 0;

  int Peek() const { return at_ < text_.size() ? static_cast<unsigned char>(text_[at_]) : -1; }
  bool Take(char c) {
    if (Peek() != static_cast<unsigned char>(c)) return false;
    ++at_;
    return true;
  }
  void Space() {
    while (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r') ++at_;
  }
  bool Word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  bool Value(Where where) {
    switch (Peek()) {
      case '{': return Object(where);
      case '[': return Array(where);
      case '"': return String(nullptr);
      case 't': return Word("true");
      case 'f': return Word("false");
      case 'n': return Word("null");
      default: return Number(where);
    }
  }

  bool Object(Where where) {
    ++at_;
    if (where == Where::kinds) sessions.emplace_back();
    Space();
    if (Take('}')) return true;
    for (;;) {
      std::string_view key;
      Space();
      if (!String(&key)) return false;
      Space();
      if (!Take(':')) return false;
      Space();
      Where inner = Where::other;
      if (where == Where::top && key == "kinds") inner = Where::kindsArray;
      if (where == Where::kinds && key == "sessions") inner = Where::sessions;
      if (!Value(inner)) return false;
      Space();
      if (Take('}')) return true;
      if (!Take(',')) return false;
    }
  }

  // The elements of the "kinds" array are read as the kinds they are.
  bool Array(Where where) {
    ++at_;
    const Where inner = where == Where::kindsArray ? Where::kinds : Where::other;
    Space();
    if (Take(']')) return true;
    for (;;) {
      Space();
      if (!Value(inner)) return false;
      Space();
      if (Take(']')) return true;
      if (!Take(',')) return false;
    }
  }

  bool Hex(uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const int c = Peek();
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) return false;
      value = value * 16 + static_cast<uint32_t>(digit);
      ++at_;
    }
    return true;
  }

  // A string; `raw` gets its bytes between the quotes, escapes as written.
  bool String(std::string_view* raw) {
    if (!Take('"')) return false;
    const size_t from = at_;
    for (;;) {
      // Plain ASCII first, in a tight loop: most of a string.
      while (at_ < text_.size()) {
        const auto b = static_cast<unsigned char>(text_[at_]);
        if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
        ++at_;
      }
      const int c = Peek();
      if (c < 0x20) return false;  // the end of the text, or a control character
      ++at_;
      if (c == '"') break;
      if (c == '\\') {
        const int e = Peek();
        ++at_;
        if (e == 'u') {
          uint32_t unit = 0;
          if (!Hex(unit) || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            uint32_t low = 0;
            if (!Take('\\') || !Take('u') || !Hex(low) || low < 0xDC00 || low > 0xDFFF) return false;
          }
        } else if (std::string_view("\"\\/bfnrt").find(static_cast<char>(e)) == std::string_view::npos ||
                   e < 0) {
          return false;
        }
      } else if (c >= 0x80 && !Utf8Rest(c)) {
        return false;
      }
    }
    if (raw != nullptr) *raw = text_.substr(from, at_ - 1 - from);
    return true;
  }

  // The bytes that follow the lead byte `lead` of a UTF-8 character, by the
  // ranges of well-formed UTF-8 (no overlong forms, no surrogates, nothing
  // past U+10FFFF).
  bool Utf8Rest(int lead) {
    int count = 0, low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      count = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      count = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      count = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    for (int i = 0; i < count; ++i) {
      const int c = Peek();
      if (c < low || c > high) return false;
      ++at_;
      low = 0x80;
      high = 0xBF;
    }
    return true;
  }

  bool Digits() {
    if (Peek() < '0' || Peek() > '9') return false;
    while (Peek() >= '0' && Peek() <= '9') ++at_;
    return true;
  }

  bool Number(Where where) {
    const size_t from = at_;
    const bool negative = Take('-');
    if (Take('0')) {
      if (Peek() >= '0' && Peek() <= '9') return false;
    } else if (!Digits()) {
      return false;
    }
    bool integer = true;
    if (Take('.')) {
      integer = false;
      if (!Digits()) return false;
    }
    if (Take('e') || Take('E')) {
      integer = false;
      if (!Take('+')) Take('-');
      if (!Digits()) return false;
    }
    if (where == Where::sessions && integer && !negative && !sessions.empty()) {
      uint64_t value = 0;
      const char* first = text_.data() + from;
      const auto [end, problem] = std::from_chars(first, text_.data() + at_, value);
      if (problem == std::errc() && end == text_.data() + at_) sessions.back() = value;
    }
    return true;
  }
};

// The reader judged on texts whose verdict is known, once at start: a
// reader that took a broken text for JSON would hide a broken output.
void CheckJsonReader() {
  const std::pair<const char*, bool> cases[] = {
      {R"({"kinds": [{"sessions": 3}, {"a": [1, -2.5e+3, true, null]}]})", true},
      {" [ \"\\u00e9\\ud83d\\ude00\\n\", 0, -0.0, 1E9 ] ", true},
      {"\"caf\xC3\xA9 \xEF\xBF\xBD\"", true},
      {"", false},           {"[1,]", false},        {"{\"a\":1,}", false},
      {"[01]", false},       {"[1.]", false},        {"[.5]", false},
      {"[1e]", false},       {"[+1]", false},        {"\"a\tb\"", false},
      {"\"\\x\"", false},   {"\"\\ud800\"", false}, {"\"\\udc00\"", false},
      {"\"\xC3\"", false},   {"\"\xC0\xAF\"", false}, {"\"\xED\xA0\x80\"", false},
      {"\"\xF4\x90\x80\x80\"", false}, {"[1] 2", false}, {"{\"a\" 1}", false},
      {"[tru]", false},      {"{1: 2}", false},      {"\"open", false},
  };
  for (const auto& [text, wellFormed] : cases) {
    JsonReader reader(text);
    Check(reader.WellFormed() == wellFormed, std::string("JSON reader misjudges: ") + text);
  }
  JsonReader kinds(R"({"kinds": [{"sessions": 3}, {"peak": {"sessions": 9}}, {"sessions": 1.5}], "sessions": 4})");
  Check(kinds.WellFormed() && kinds.sessions == std::vector<std::optional<uint64_t>>{3, std::nullopt, std::nullopt},
        "JSON reader misreads the kinds' sessions");
}

// The four outputs of the figures, each checked; the JSON is `json`, read
// back here.
struct Outputs {
  std::string metrics, page;
};

Outputs CheckOutputs(const ChartFigures& figures, const std::string& json) {
  const std::string text = FormatText(figures);
  Check(!text.empty() && text.back() == '\n', "text ends with a line end");
  JsonReader read(json);
  Check(read.WellFormed(), "JSON does not parse");
  Check(read.sessions.size() == KindCount, "JSON kinds");
  for (int k = 0; k < KindCount; ++k) {
    Check(read.sessions[k] == figures.kinds[k].sessions, "JSON sessions");
  }
  Outputs outputs{FormatMetrics(figures), FormatHtmlPage(figures)};
  Check(outputs.metrics.find('\r') == std::string::npos, "metrics with CR");
  Check(outputs.page.find("</html>") != std::string::npos, "page is whole");
  return outputs;
}

// Whether two readings of one period give the same figures, all but those
// that name the files read (the source, each file's span, the gaps between
// files): every figure of every kind, its days and chart columns too.
bool SameFiguresBesideTheFiles(const ChartFigures& a, const ChartFigures& b) {
  return a.fromLogs == b.fromLogs && a.haveWindow == b.haveWindow && a.window.start == b.window.start &&
         a.window.end == b.window.end && a.busyPeriod == b.busyPeriod &&
         a.busyPeriodSetting == b.busyPeriodSetting && a.longestSession == b.longestSession &&
         a.days == b.days && a.kinds == b.kinds;
}

// The figures of logs, or none when they are refused; with `outputs`, every
// output checked too.
std::optional<ChartFigures> LogFiguresOf(const std::vector<std::string>& logs, const FigureSettings& settings,
                                         LogRead& read, bool outputs) {
  LogSessions sessions(settings.longestSession);
  std::string error;
  if (!ReadLogs(logs, sessions, read, error)) {
    Check(error.find('\n') == std::string::npos, "message of more than one line: " + error);
    Check(error.find(workDir) != std::string::npos, "message names no log: " + error);
    return std::nullopt;
  }
  ChartFigures figures;
  Check(ComputeLogFigures(sessions, read, settings, figures, error), "log figures refused: " + error);
  for (int k = 0; k < KindCount; ++k) {
    Check(figures.kinds[k].sessions == sessions.kinds[k].sessions, "sessions of a kind");
  }
  if (outputs) CheckOutputs(figures, FormatJson(figures));
  return figures;
}

void FuzzLogsOnce(const FigureSettings& settings, std::string_view rest) {
  std::vector<std::string> logs;
  std::vector<std::string> pieces;
  for (int k = 0; k < 4 && (!rest.empty() || k == 0); ++k) {
    const size_t nul = rest.find('\0');
    pieces.emplace_back(rest.substr(0, nul));
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    logs.push_back(workDir + "/log" + std::to_string(k));
    PutMemoryFile(logs.back(), pieces.back());
  }
  LogRead read;
  const std::optional<ChartFigures> set = LogFiguresOf(logs, settings, read, true);
  // A line that begins with byte 26 ends only its own log; a last line
  // without LF still counts; a log that begins as gzip data does is read as
  // compressed, where joined it would take the pieces after it along, or
  // be read as text: the pieces joined would read otherwise.
  if (!set || logs.size() == 1) return;
  std::string joined;
  for (const std::string& file : read.files) {
    const std::string& piece = pieces[static_cast<size_t>(file.back() - '0')];
    if (piece.find('\x1a') != std::string::npos || piece.rfind("\x1f\x8b", 0) == 0) return;
    joined += piece;
    if (!piece.empty() && piece.back() != '\n') joined += '\n';
  }
  const std::string whole = workDir + "/whole";
  PutMemoryFile(whole, joined);
  LogRead wholeRead;
  // Its figures must be the set's: their outputs were checked with the set.
  const std::optional<ChartFigures> one = LogFiguresOf({whole}, settings, wholeRead, false);
  Check(one.has_value(), "the joined log is refused");
  if (!SameFiguresBesideTheFiles(*set, *one)) {
    Broken("a set of logs and the log of its pieces differ:\n" + FormatJson(*set) + "\n" + FormatJson(*one));
  }
}

void FuzzLogs(const FigureSettings& settings, std::string_view rest) {
  FuzzLogsOnce(settings, rest);
  // The scan's event store and index go with the input: libFuzzer takes an
  // input that leaves more allocations than it released for a leak, and
  // runs it again to look for one.
  ResetEventListsForTesting();
}

}  // namespace

// Most of an input's time went to the sanitizer's bookkeeping of each
// allocation: the stack of every allocation recorded, and its first 4 KiB
// filled. Neither finds a fault; a report then lacks the "allocated by"
// stack, which a replay with ASAN_OPTIONS=malloc_context_size=30 gives.
// Freed memory waits in a quarantine of 4 MB rather than 256 MB before it
// is used again: an input frees some 450 KB on average (264 MB over 600
// inputs of a campaign's corpus), so a use after free within it is still
// found, and new blocks come from memory still in the caches (a sixth of
// an input's time went to cold memory at 256 MB, a twelfth at 16 MB).
// ASAN_OPTIONS of the environment still override these.
extern "C" const char* __asan_default_options() {
  return "malloc_context_size=0:max_malloc_fill_size=0:quarantine_size_mb=4";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every input writes its files and reads them back, checks names through
  // links and writes outputs: in memory, where no call reaches the kernel
  // and nothing is left on a disk.
  InstallMemoryFiles();
  workDir = "/fuzz";
  MakeMemoryDirectory(workDir + "/sub");
  MakeMemoryDirectory(workDir + "/out");
  // A large set of logs moves its sessions to a temporary file there.
  MakeMemoryDirectory(ChartTemporaryDirectory());
  if (System.symlink("../LOGO.CSV", (workDir + "/out/soft").c_str()) != 0 ||
      System.symlink("page.html", (workDir + "/out/to-page").c_str()) != 0) {
    Broken("cannot make the output names");
  }
  StartFileOps();
  CheckJsonReader();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  FigureSettings settings;
  settings.busyPeriod = data[0] == 255 ? 3600 : 1 + data[0];
  settings.chartWidth = 1 + data[1] % 32;
  if (data[2] % 16 != 0) settings.limits.fill(data[2] % 16);
  const uint8_t headed = data[3];
  std::string_view rest(reinterpret_cast<const char*>(data) + 4, size - 4);
  const uint64_t hash = std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(data), size));
  // Starting threads costs more than all the rest of an input: one input in
  // sixty-four reads and computes on threads as the program does, the others
  // see one CPU and do it all on this thread.
  const bool onThreads = (hash >> 56) % 64 == 0;
  LimitUsableCpusForTesting(onThreads ? 0 : 1);
  fileops::UseReaderThread(onThreads ? fileops::ReaderThread::automatic : fileops::ReaderThread::never);
  if (headed & 0x10) {
    FuzzLogs(settings, rest);
    return 0;
  }

  // The files of the input are written over those of the last one (a file
  // written over keeps its node, and with it out/hard as its hard link); the
  // others go.
  std::string files[KindCount];
  bool written[KindCount] = {};
  for (int k = 0; k < KindCount && (!rest.empty() || k == 0); ++k) {
    const size_t nul = rest.find('\0');
    std::string file(rest.substr(0, nul));
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    if (headed & (1u << k)) {
      file = std::string(Kinds[k].title) + "\r\n" + std::string(CsvHeaderLine) + "\r\n" + file;
    }
    PutMemoryFile(workDir + "/" + std::string(Kinds[k].file), file);
    files[k] = std::move(file);
    written[k] = true;
  }
  for (int k = 0; k < KindCount; ++k) {
    if (!written[k]) System.unlink((workDir + "/" + std::string(Kinds[k].file)).c_str());
  }

  // Up to two output names, checked against the model of what they lead to.
  // With LOGS.CSV, out/hard is a hard link to it (made again when it is not);
  // without, whatever out/hard is (an old link, an output, nothing) is a
  // file of its own.
  const std::string hardLink = workDir + "/out/hard";
  const bool haveSmtp = written[2];
  if (haveSmtp) {
    struct stat smtp, hard;
    if (System.stat((workDir + "/LOGS.CSV").c_str(), &smtp) != 0) Broken("LOGS.CSV is gone");
    if (System.stat(hardLink.c_str(), &hard) != 0 || hard.st_ino != smtp.st_ino || hard.st_dev != smtp.st_dev) {
      System.unlink(hardLink.c_str());
      if (System.link((workDir + "/LOGS.CSV").c_str(), hardLink.c_str()) != 0) Broken("link");
    }
  }
  const size_t count = hash % 3;
  std::vector<OutputName> outputs;
  std::vector<std::string> leadsTo;
  for (size_t o = 0; o < count; ++o) {
    const size_t pick = (hash >> (8 + 8 * o)) % std::size(kNames);
    const std::string name = pick == kStandardOutput ? "-" : workDir + "/" + kNames[pick].name;
    outputs.push_back({o == 0 ? "--html" : "--metrics", name});
    leadsTo.push_back(pick == kHardLink && !haveSmtp ? "hard" : kNames[pick].file);
  }
  bool clashes = false;
  for (size_t o = 0; o < count; ++o) {
    clashes = clashes || IsInputName(leadsTo[o]) || (o > 0 && leadsTo[o] == leadsTo[0]);
  }
  const std::optional<std::string> clash = FindNameClash(CsvDirectoryFileNames(workDir), outputs);
  Check(clash.has_value() == clashes,
        "name check: " + (clash ? *clash : std::string("no clash")) + " for " +
            (count > 0 ? outputs[0].name : "") + " " + (count > 1 ? outputs[1].name : ""));
  if (clash) {
    Check(clash->find(outputs.back().name) != std::string::npos || clash->find(outputs[0].name) != std::string::npos,
          "clash message names no output: " + *clash);
  }

  // The directory read in segments of a few bytes, which the hash chooses,
  // with lines read byte by byte or 64 bytes at a time as it chooses too, and
  // in the usual ones, which hold each file whole: the same message, or the
  // same reading, and so the same figures.
  CsvDirectory input, whole;
  std::string error, wholeError;
  SetCsvSegmentBytesForTesting(1 + (hash >> 48) % 97);
  UseWideCsvLinesForTesting((hash >> 47) % 2 == 0);
  const bool read = ReadCsvDirectory(workDir, input, error);
  SetCsvSegmentBytesForTesting(0);
  UseWideCsvLinesForTesting(true);
  const bool readWhole = ReadCsvDirectory(workDir, whole, wholeError);
  Check(read == readWhole && error == wholeError,
        "segments and a whole file differ: " + error + " / " + wholeError);
  if (!read) {
    Check(error.rfind(workDir, 0) == 0, "message does not name the directory: " + error);
    Check(error.find('\n') == std::string::npos, "message of more than one line: " + error);
    return 0;
  }
  const std::string differs = ReadingDifference(input, whole, (hash >> 24) % 4096);
  Check(differs.empty(), "segments and a whole file read otherwise: " + differs);
  ChartFigures figures;
  Check(ComputeFiguresOf(input, settings, figures, error), "figures refused: " + error);
  const std::string json = FormatJson(figures);

  const Reading reading = ReadBack(input);
  Check(figures.haveWindow == reading.anyStart, "window present");
  if (reading.anyStart) {
    Check(figures.window.start == reading.window.start, "window start");
    Check(figures.window.end == reading.window.end, "window end");
    Check(figures.busyPeriod == std::min(settings.busyPeriod, reading.window.seconds()),
          "busy period used");
  }
  for (int k = 0; k < KindCount; ++k) {
    Check(figures.kinds[k].sessions == reading.sessions[k].size(), "sessions of a kind");
  }
  if (reading.anyStart && reading.window.seconds() <= kModelledSeconds) {
    for (int k = 0; k < KindCount; ++k) {
      const std::string differences = DifferencesFromModel(
          reading.sessions[k], figures.window, figures.busyPeriod, settings.chartWidth,
          figures.kinds[k]);
      Check(differences.empty(), std::string(Kinds[k].name) + ":\n" + differences);
    }
    const std::string days = DayDifferencesFromModel(
        std::vector<std::vector<ModelSession>>(std::begin(reading.sessions), std::end(reading.sessions)), figures);
    Check(days.empty(), "days:\n" + days);
  }

  const Outputs formatted = CheckOutputs(figures, json);
  const std::string& page = formatted.page;
  const std::string& metrics = formatted.metrics;

  // Outputs that passed the check are written (on one input in eight: each
  // costs a sync), and the inputs stay as they were.
  bool toStandardOutput = false;
  for (const OutputName& output : outputs) toStandardOutput = toStandardOutput || output.name == "-";
  if (clash || toStandardOutput || outputs.empty() || (hash >> 40) % 8 != 0) return 0;
  {
    OutputSet set;
    for (size_t o = 0; o < outputs.size(); ++o) {
      Check(set.Add(outputs[o].name, o == 0 ? page : metrics, error), "output not readied: " + error);
    }
    Check(set.Write("", error), "output not written: " + error);
  }
  for (int k = 0; k < KindCount; ++k) {
    if (!written[k]) continue;
    const std::string* bytes = MemoryFileBytes(workDir + "/" + std::string(Kinds[k].file));
    Check(bytes != nullptr, "an input is gone");
    Check(*bytes == files[k], std::string(Kinds[k].file) + " was written over");
  }
  Check(NoHiddenFiles(workDir + "/out"), "a temporary file was left behind");
  return 0;
}
