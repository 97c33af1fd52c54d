#include "CsvExport.h"

#include <string_view>

#include "CommandLine.h"
#include "Console.h"
#include "Conversions.h"
#include "EventSpill.h"
#include "LowLevel.h"

namespace {

constexpr std::string_view kKindLetters = "xMPSO";
constexpr std::string_view kTitles[SessionTypeCount] = {"", "Message submission", "POP",
                                                        "SMTP", "MAIL OUT"};
constexpr std::string_view kHeader = "time,session #,duration,start/end,in progress";
constexpr std::string_view kCannotCreate = "Cannot create CSV file ";
constexpr std::string_view kCannotWrite = "Cannot write CSV file ";

void ReportFile(std::string_view message, const std::string& name) {
  ConsoleWrite(message);
  ConsoleLine(name);
}

std::string NameFor(SessionType st, std::string_view pattern) {
  std::string name(pattern);
  name[3] = kKindLetters[Index(st)];
  return CSVdir + name;
}

char* AppendNumber(char* at, uint32_t value) {
  return WriteDecimal(at, value);
}

}  // namespace

std::string CsvFileName(SessionType st) { return NameFor(st, "LOGx.CSV"); }

std::string BackupFileName(SessionType st) { return NameFor(st, "LOGx.BAK"); }

namespace {

// The line of an event as line number `lineno`, put together here and
// written in one piece; the bytes are those of writing field by field.
void WriteEventLine(ChannelId cid, uint32_t time, uint32_t sessnum, EventType type,
                    uint32_t duration, uint32_t lineno) {
  char line[80];
  char* at = AppendNumber(line, time);
  *at++ = ',';
  at = AppendNumber(at, sessnum);
  *at++ = ',';
  if (type == EventType::end) {
    *at++ = ',';
    *at++ = '-';
    *at++ = '1';
  } else {
    at = AppendNumber(at, duration);
    *at++ = ',';
    *at++ = '+';
    *at++ = '1';
  }
  // The running count: this line's +1 or -1 added to the line above.
  *at++ = ',';
  *at++ = '=';
  *at++ = 'E';
  at = AppendNumber(at, lineno - 1);
  *at++ = '+';
  *at++ = 'D';
  at = AppendNumber(at, lineno);
  *at++ = '\r';
  *at++ = '\n';
  WriteRaw(cid, line, static_cast<uint32_t>(at - line));
}

}  // namespace

void WriteCSVline(ChannelId cid, EventPtr p, uint32_t lineno) {
  const EventRecord& event = Event(p);
  WriteEventLine(cid, event.time, event.sessnum, TypeOf(event), event.duration, lineno);
}

bool WriteToCSV(SessionType st) {
  const EventListHead& list = EventList[Index(st)];
  // Beyond the memory limit the list comes back from the temporary file.
  const bool spilled = Spilling();
  if (spilled ? SpilledListLength(st) == 0 : list.head == NoEvent) {
    ConsoleWrite("Event list ");
    ConsoleChar(kKindLetters[Index(st)]);
    ConsoleLine(" is empty");
    return true;
  }
  const std::string csvname = CsvFileName(st);
  const std::string bakname = BackupFileName(st);
  if (Exists(csvname)) {
    if (Exists(bakname)) DeleteFile(bakname);
    EVAL(MoveFile(csvname, bakname));
  }
  // When the move failed the old file is still in the way; it stays as it
  // is, and no new file is written.
  if (Exists(csvname)) {
    ReportFile(kCannotCreate, csvname);
    return false;
  }
  // The file gets its name only once it is whole: a full disk or a killed
  // run leaves no partial file that the next run would keep as the backup.
  ChannelId cid = OpenNewFileUnnamed(csvname);
  if (cid == NoChannel) {
    ReportFile(kCannotCreate, csvname);
    return false;
  }
  FWriteString(cid, kTitles[Index(st)]);
  FWriteLn(cid);
  FWriteString(cid, kHeader);
  FWriteLn(cid);
  uint32_t lineno = 3;
  if (spilled) {
    for (SpilledEvent e; NextSpilledEvent(st, e); ++lineno) {
      WriteEventLine(cid, e.time, e.sessnum, TypeOf(e), e.duration, lineno);
    }
  } else {
    for (EventPtr p = list.head; p != NoEvent; p = Event(p).next) {
      WriteCSVline(cid, p, lineno);
      ++lineno;
    }
  }
  // A list that could not be read back whole from the temporary file is not
  // the kind's list: the file gets no name.
  if (spilled && SpillFailed()) {
    CloseFile(cid);
    ReportFile(kCannotWrite, csvname);
    return false;
  }
  const bool named = NameNewFile(cid);
  const bool written = !WriteFailed(cid);
  const bool closed = CloseFile(cid);
  if (!named) {
    ReportFile(written ? kCannotCreate : kCannotWrite, csvname);
    return false;
  }
  if (!closed) {
    // The close found a write that failed late: the name goes again.
    DeleteFile(csvname);
    ReportFile(kCannotWrite, csvname);
    return false;
  }
  return true;
}

bool WriteAllCSVFiles() {
  ConsoleLine("Creating CSV files");
  bool allWritten = true;
  for (SessionType st : AnalysedSessionTypes) allWritten = WriteToCSV(st) && allWritten;
  return allWritten;
}
