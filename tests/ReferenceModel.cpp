#include "ReferenceModel.h"

#include <algorithm>
#include <charconv>
#include <cstddef>

#include "FileOps.h"
#include "LogLine.h"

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
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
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
  facts.st = LabelKind(label);
  if (facts.st == SessionType::ignore) return facts;
  facts.start = IsStartLine(facts.st, content);
  if (!facts.start && !IsTerminationLine(facts.st, content)) {
    facts.st = SessionType::ignore;
    return facts;
  }
  // The conversions have no side effects: only the lines that count need them.
  facts.time = TimeStampToSecs(Columns(text, TimestampColumn, TimestampWidth));
  facts.sessnum = GetNum(label);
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
