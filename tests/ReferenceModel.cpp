#include "ReferenceModel.h"

#include <algorithm>
#include <charconv>
#include <cstddef>

#include "FileOps.h"
#include "LogLine.h"

namespace {

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// The run of decimal digits at `at`, with `at` moved past it; `tooLarge` is
// set when its value does not fit in 32 bits.
uint64_t DigitsAt(std::string_view text, size_t& at, bool& tooLarge) {
  uint64_t value = 0;
  for (; at < text.size() && IsDecimalDigit(text[at]); ++at) {
    if (value <= UINT32_MAX) value = value * 10 + static_cast<uint64_t>(text[at] - '0');
  }
  if (value > UINT32_MAX) tooLarge = true;
  return value;
}

bool IsLeap(uint64_t year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

bool IsRealDate(uint64_t year, uint64_t month, uint64_t day) {
  constexpr uint64_t kLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return year != 0 && day <= kLength[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
}

// Days from 1970-01-01 to a date of year 1 or later, counted in years that
// begin on 1 March: the leap day is then the last day of its year, and a
// month's days before it do not depend on the year.
int64_t DaysSince1970(uint64_t year, uint64_t month, uint64_t day) {
  const int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
  const int64_t fromMarch = static_cast<int64_t>(month > 2 ? month - 3 : month + 9);
  const int64_t era = y / 400, yearOfEra = y - era * 400;
  const int64_t dayOfYear = (153 * fromMarch + 2) / 5 + static_cast<int64_t>(day) - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;  // 719468: 0000-03-01 to 1970-01-01
}

}  // namespace

uint32_t ModelTimeStampSeconds(std::string_view stamp) {
  uint64_t field[6];
  bool tooLarge = false;
  size_t at = 0;
  for (uint64_t& number : field) {
    number = DigitsAt(stamp, at, tooLarge);
    ++at;  // the one character that ends the number, whatever it is
  }
  const uint64_t year = field[0], month = field[1], day = field[2];
  const uint64_t hour = field[3], minute = field[4], second = field[5];
  if (tooLarge || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 59 || !IsRealDate(year, month, day)) {
    return NoTime;
  }
  const int64_t seconds = DaysSince1970(year, month, day) * 86400 +
                          static_cast<int64_t>(hour * 3600 + minute * 60 + second);
  if (seconds <= 0) return NoTime;  // at or before 1970-01-01 00:00:00
  return static_cast<uint32_t>(static_cast<uint64_t>(seconds));  // modulo 2^32
}

uint32_t ModelSessionNumber(std::string_view label) {
  size_t at = 0;
  while (at < label.size() && !IsDecimalDigit(label[at])) ++at;
  bool tooLarge = false;  // never: a label has seven characters
  return static_cast<uint32_t>(DigitsAt(label, at, tooLarge));
}

namespace {

// Hands each line of the bytes, as the reader delivers it, to `take`, until
// `take` returns false. The line's text is valid during the call only.
template <typename Take>
void ForEachLine(std::string_view bytes, Take take) {
  std::string line;
  size_t from = 0;
  while (from < bytes.size()) {
    const size_t lf = bytes.find('\n', from);
    const size_t to = lf == std::string_view::npos ? bytes.size() : lf;
    line.assign(bytes.substr(from, to - from));
    if (line.find('\r') != std::string::npos) line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    if (line.size() > LineCapacity) line.resize(LineCapacity);
    if ((lf != std::string_view::npos || !line.empty()) && !take(line)) return;
    from = to + 1;
  }
}

}  // namespace

std::vector<std::string> ModelLines(std::string_view bytes) {
  std::vector<std::string> lines;
  ForEachLine(bytes, [&lines](const std::string& line) {
    lines.push_back(line);
    return true;
  });
  return lines;
}

namespace {

// The kinds' vocabulary, written out here from the rules of the log rather
// than taken from the program, so that a wrong text or a text in the wrong
// kind there shows as a difference from the model.
// Compared byte by byte, not with memcmp: the fuzz target runs the model on
// every input, and the fuzzer's interceptor would take each memcmp in as a
// hint, at a cost and with nothing to learn (the program compares the same
// texts).
bool BeginsWith(std::string_view text, std::string_view head) {
  if (text.size() < head.size()) return false;
  for (size_t i = 0; i < head.size(); ++i) {
    if (text[i] != head[i]) return false;
  }
  return true;
}

// The label rules, tried in this order; the first that applies decides.
SessionType ModelLabelKind(std::string_view label) {
  if (label.empty() || label[0] == ' ' || label[0] == '*') return SessionType::ignore;
  if (BeginsWith(label, "Setup") || BeginsWith(label, "Sorter") || BeginsWith(label, "Online")) {
    return SessionType::ignore;
  }
  if (BeginsWith(label, "Send_")) return SessionType::smtpout;
  switch (label[0]) {
    case 'M': return SessionType::msa;
    case 'P': return SessionType::pop;
    case 'S': return SessionType::smtp;
    default: return SessionType::ignore;
  }
}

constexpr std::string_view kModelStartTexts[SessionTypeCount] = {
    "", "New client", "New client", "New client", "Attempting to"};

constexpr std::string_view kModelSmtpEnds[] = {
    "End of session",           "> 421 Access denied", "> 421 User limit", "> 421 Temporar",
    "> 571 Connection refused", "> Out of memory",     "Client rejected"};
constexpr std::string_view kModelPopEnds[] = {"End of session", "> -ERR Access denied",
                                              "> -ERR User limit", "> -ERR Temporar"};
constexpr std::string_view kModelOutEnds[] = {"Delivered", "Failed"};

bool ModelIsStart(SessionType st, std::string_view message) {
  return st != SessionType::ignore && BeginsWith(message, kModelStartTexts[Index(st)]);
}

bool ModelIsEnd(SessionType st, std::string_view message) {
  auto any = [message](const auto& texts) {
    for (std::string_view text : texts) {
      if (BeginsWith(message, text)) return true;
    }
    return false;
  };
  switch (st) {
    case SessionType::msa:
    case SessionType::smtp: return any(kModelSmtpEnds);
    case SessionType::pop: return any(kModelPopEnds);
    case SessionType::smtpout: return any(kModelOutEnds);
    default: return false;
  }
}

// A field at its fixed columns, cut short where the text ends.
std::string_view Columns(std::string_view text, size_t from, size_t width) {
  if (text.size() <= from) return {};
  return text.substr(from, width);
}

// What the pass needs of a line: its kind, whether it starts or ends a
// session, and then its time and number.
struct LineFacts {
  SessionType st = SessionType::ignore;
  bool start = false;
  uint32_t time = 0;
  uint32_t sessnum = 0;
};

LineFacts FactsOf(const std::string& line) {
  // The line's buffer holds its text up to the first NUL.
  const std::string_view text(line.c_str());
  LineFacts facts;
  const std::string_view label = Columns(text, LabelColumn, LabelWidth);
  const std::string_view content =
      text.size() > MessageColumn ? text.substr(MessageColumn) : std::string_view();
  facts.st = ModelLabelKind(label);
  if (facts.st == SessionType::ignore) return facts;
  facts.start = ModelIsStart(facts.st, content);
  if (!facts.start && !ModelIsEnd(facts.st, content)) {
    facts.st = SessionType::ignore;
    return facts;
  }
  // The conversions have no side effects: only the lines that count need them.
  facts.time = ModelTimeStampSeconds(Columns(text, TimestampColumn, TimestampWidth));
  facts.sessnum = ModelSessionNumber(label);
  return facts;
}

void ApplyLine(const LineFacts& facts, bool csv, ModelRun& run) {
  const SessionType st = facts.st;
  if (st == SessionType::ignore) return;
  const uint32_t time = facts.time, sessnum = facts.sessnum;
  ModelKind& kind = run[st];
  if (facts.start) {
    kind.events.push_back({EventType::start, time, sessnum, NotEnded});
    return;
  }
  // The newest start of this number that has not ended; end events and
  // starts already paired are passed over.
  size_t at = kind.events.size();
  while (at > 0 && !(kind.events[at - 1].type == EventType::start &&
                     kind.events[at - 1].sessnum == sessnum &&
                     kind.events[at - 1].duration == NotEnded)) {
    --at;
  }
  if (at == 0) return;
  ModelEvent& start = kind.events[at - 1];
  const auto startPlace = kind.events.begin() + static_cast<std::ptrdiff_t>(at - 1);

  // A session whose end is earlier than its start, or either of whose times
  // is no real time, cannot be measured: nothing is counted, and the start
  // goes at once.
  if (time == NoTime || start.time == NoTime || time < start.time) {
    kind.events.erase(startPlace);
    return;
  }
  start.duration = time - start.time;
  kind.count += 1;
  kind.intervalsum += start.duration;
  if (start.time < kind.firsttime) kind.firsttime = start.time;
  if (time > kind.lasttime) kind.lasttime = time;
  if (csv) {
    kind.events.push_back({EventType::end, time, sessnum, NotEnded});
  } else {
    kind.events.erase(startPlace);
  }
}

}  // namespace

ModelRun ModelPass(const std::vector<std::string>& lines, bool csv) {
  ModelRun run;
  for (const std::string& line : lines) {
    if (!line.empty() && line[0] == EndOfFileMark) break;
    ApplyLine(FactsOf(line), csv, run);
  }
  return run;
}

ModelPasses ModelBothPasses(std::string_view bytes) {
  ModelPasses passes;
  ForEachLine(bytes, [&passes](const std::string& line) {
    if (!line.empty() && line[0] == EndOfFileMark) return false;
    const LineFacts facts = FactsOf(line);
    ApplyLine(facts, true, passes.withCsv);
    ApplyLine(facts, false, passes.withoutCsv);
    return true;
  });
  return passes;
}

void ModelRemoveNeverEnded(ModelRun& run) {
  for (ModelKind& kind : run.kinds) {
    std::erase_if(kind.events, [](const ModelEvent& e) {
      return e.type == EventType::start && e.duration == NotEnded;
    });
  }
}

std::string ModelCsvFile(SessionType st, const ModelKind& kind) {
  std::string text = std::string(ModelCsvTitles[Index(st)]) + "\r\n" + std::string(ModelCsvHeader) + "\r\n";
  text.reserve(text.size() + kind.events.size() * 48);
  auto number = [&text](uint64_t n) {
    char digits[24];
    text.append(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits));
  };
  uint64_t n = 3;  // the first event's line
  for (const ModelEvent& e : kind.events) {
    number(e.time);
    text += ',';
    number(e.sessnum);
    text += ',';
    if (e.type == EventType::end) {
      text += ",-1";
    } else {
      number(e.duration);
      text += ",+1";
    }
    text += ",=E";
    number(n - 1);
    text += "+D";
    number(n);
    text += "\r\n";
    ++n;
  }
  return text;
}
