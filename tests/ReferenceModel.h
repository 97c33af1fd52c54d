// ReferenceModel: the reading and pairing rules of the scanning pass, applied
// literally and slowly, for the scan tests and the fuzz target to hold the
// program against. Each kind keeps one plain list in log order, searched
// backwards from its newest event; there is no index and no shortcut. The
// model reads timestamps and session numbers on its own (its own digits, its
// own day count) and classifies lines by its own label rules, start texts
// and end texts: none of the program's reader, line cut, kind tables,
// conversions or store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "EventLists.h"
#include "SessionKinds.h"

struct ModelEvent {
  EventType type;
  uint32_t time;
  uint32_t sessnum;
  uint32_t duration;  // of a start: NotEnded until it is paired; of an end: NotEnded
};

struct ModelKind {
  std::vector<ModelEvent> events;  // oldest first
  uint64_t count = 0;
  uint64_t intervalsum = 0;
  uint32_t firsttime = 0xFFFFFFFFu;
  uint32_t lasttime = 0;
};

struct ModelRun {
  ModelKind kinds[SessionTypeCount];
  ModelKind& operator[](SessionType st) { return kinds[Index(st)]; }
  const ModelKind& operator[](SessionType st) const { return kinds[Index(st)]; }
};

// The first two lines of a kind's CSV file.
inline constexpr std::string_view ModelCsvTitles[SessionTypeCount] = {
    "", "Message submission", "POP", "SMTP", "MAIL OUT"};
inline constexpr std::string_view ModelCsvHeader = "time,session #,duration,start/end,in progress";

// The time of a timestamp: six numbers, each ended by one character of any
// kind, then seconds since 1970-01-01 00:00:00 modulo 2^32; NoTime for a
// field out of its range, a number beyond 32 bits, a date that does not
// exist or a time not after 1970-01-01 00:00:00.
uint32_t ModelTimeStampSeconds(std::string_view stamp);

// The session number of a label: its first run of digits, 0 when it has none.
uint32_t ModelSessionNumber(std::string_view label);

// The lines of a plain log as the reader delivers them: a LF ends a line,
// every CR is dropped, at most LineCapacity characters are kept, and a last
// line without LF counts when a character of it is kept.
std::vector<std::string> ModelLines(std::string_view bytes);

// The scanning pass over `lines`, up to the first line that begins with the
// end-of-file mark: the lists and counters it leaves, before the removal of
// never-ended sessions.
ModelRun ModelPass(const std::vector<std::string>& lines, bool csv);

// The scanning pass with CSV output and without over the bytes of a plain
// log, in one reading: ModelPass(ModelLines(bytes), csv) for both.
struct ModelPasses {
  ModelRun withCsv, withoutCsv;
};
ModelPasses ModelBothPasses(std::string_view bytes);

// Removes from every list each start that was never paired.
void ModelRemoveNeverEnded(ModelRun& run);

// The whole CSV file of kind `st` for its list: title, header, one line per
// event with its running-count formula, every line ended by CR LF.
std::string ModelCsvFile(SessionType st, const ModelKind& kind);
