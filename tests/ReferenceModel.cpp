#include "ReferenceModel.h"

#include <algorithm>
#include <cstddef>

#include "FileOps.h"
#include "LogLine.h"

std::vector<std::string> ModelLines(std::string_view bytes) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < bytes.size()) {
    const size_t lf = bytes.find('\n', from);
    const size_t to = lf == std::string_view::npos ? bytes.size() : lf;
    std::string line(bytes.substr(from, to - from));
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    if (line.size() > LineCapacity) line.resize(LineCapacity);
    if (lf != std::string_view::npos || !line.empty()) lines.push_back(line);
    from = to + 1;
  }
  return lines;
}

namespace {

// A field at its fixed columns, cut short where the text ends.
std::string_view Columns(std::string_view text, size_t from, size_t width) {
  if (text.size() <= from) return {};
  return text.substr(from, width);
}

void HandleLine(const std::string& line, bool csv, ModelRun& run) {
  // The line's buffer holds its text up to the first NUL.
  const std::string_view text(line.c_str());
  // Every line's fields are cut and converted, whatever the line turns out to be.
  const uint32_t time = TimeStampToSecs(Columns(text, TimestampColumn, TimestampWidth));
  const std::string_view label = Columns(text, LabelColumn, LabelWidth);
  const uint32_t sessnum = GetNum(label);
  const std::string_view content =
      text.size() > MessageColumn ? text.substr(MessageColumn) : std::string_view();

  const SessionType st = LabelKind(label);
  if (st == SessionType::ignore) return;
  ModelKind& kind = run[st];
  if (IsStartLine(st, content)) {
    kind.events.push_back({EventType::start, time, sessnum, NotEnded});
    return;
  }
  if (!IsTerminationLine(st, content)) return;

  // The newest start of this number still listed; end events are passed over.
  size_t at = kind.events.size();
  while (at > 0 && !(kind.events[at - 1].type == EventType::start &&
                     kind.events[at - 1].sessnum == sessnum)) {
    --at;
  }
  if (at == 0) return;
  ModelEvent& start = kind.events[at - 1];
  const auto startPlace = kind.events.begin() + static_cast<std::ptrdiff_t>(at - 1);

  // A session whose end is earlier than its start, or either of whose times
  // is no real time, cannot be measured: nothing is counted, and a start not
  // yet paired goes at once. One paired before keeps that pairing.
  if (time == NoTime || start.time == NoTime || time < start.time) {
    if (start.duration == NotEnded) kind.events.erase(startPlace);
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
    HandleLine(line, csv, run);
  }
  return run;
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
  uint64_t n = 3;  // the first event's line
  for (const ModelEvent& e : kind.events) {
    text += std::to_string(e.time) + "," + std::to_string(e.sessnum) + ",";
    text += e.type == EventType::end ? std::string(",-1") : std::to_string(e.duration) + ",+1";
    text += ",=E" + std::to_string(n - 1) + "+D" + std::to_string(n) + "\r\n";
    ++n;
  }
  return text;
}
