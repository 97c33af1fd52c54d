#include "CsvExport.h"

#include <iterator>
#include <string>
#include <string_view>

#include "CollectData.h"
#include "CommandLine.h"
#include "Console.h"
#include "Conversions.h"
#include "CsvLines.h"
#include "EventSpill.h"
#include "LowLevel.h"
#include "ParallelScan.h"

namespace {

constexpr std::string_view kKindLetters = "xMPSO";
constexpr std::string_view kTitles[SessionTypeCount] = {"", "Message submission", "POP",
                                                        "SMTP", "MAIL OUT"};
constexpr std::string_view kHeader = "time,session #,duration,start/end,in progress";
constexpr std::string_view kCannotCreate = "Cannot create CSV file ";
constexpr std::string_view kCannotWrite = "Cannot write CSV file ";

std::string NameFor(SessionType st, std::string_view pattern) {
  std::string name(pattern);
  name[3] = kKindLetters[Index(st)];
  return CSVdir + name;
}

}  // namespace

std::string CsvFileName(SessionType st) { return NameFor(st, "LOGx.CSV"); }

std::string BackupFileName(SessionType st) { return NameFor(st, "LOGx.BAK"); }

namespace {

// The line of an event, written in one piece; the bytes are those of
// writing field by field.
void WriteEventLine(ChannelId cid, uint32_t time, uint32_t sessnum, EventType type,
                    uint32_t duration, uint32_t lineno) {
  char line[CsvLineBytes];
  char* at = FormatCsvLine(line, time, sessnum, type, duration, lineno);
  WriteRaw(cid, line, static_cast<uint32_t>(at - line));
}

// The console line about a kind's file, if any, kept until its turn comes,
// and whether it tells of a failure.
struct KindOutcome {
  std::string message;
  bool failed = false;
};

void Note(KindOutcome& outcome, std::string_view what, const std::string& name) {
  outcome.message = std::string(what) + name;
  outcome.failed = true;
}

// Everything before a kind's lines: the empty-list check, the backup step,
// the new file with the title and the header. NoChannel, with the console
// line in `message`, when no file is to be written.
ChannelId OpenCsv(SessionType st, KindOutcome& message) {
  // Beyond the memory limit the list comes back from the temporary file.
  if (Spilling() ? SpilledListLength(st) == 0 : EventList[Index(st)].head == NoEvent) {
    message.message = "Event list ";
    message.message += kKindLetters[Index(st)];
    message.message += " is empty";
    return NoChannel;
  }
  const std::string csvname = CsvFileName(st);
  const std::string bakname = BackupFileName(st);
  // A log kept under one of the kind's names would be taken for the file
  // to back up, or for the older backup, and moved away or deleted: the
  // kind is left alone, and the log with it.
  const FileIdentity log = LogFileIdentity();
  if (SameFile(log, IdentityOfName(csvname)) || SameFile(log, IdentityOfName(bakname))) {
    Note(message, kCannotCreate, csvname);
    return NoChannel;
  }
  if (Exists(csvname)) {
    // The old file is on the disk before it becomes the backup, and the
    // directory after: a power loss never leaves an empty backup. One whose
    // bytes the disk cannot keep is not made the backup.
    if (!SyncFileNamed(csvname)) {
      Note(message, kCannotCreate, csvname);
      return NoChannel;
    }
    if (Exists(bakname)) DeleteFile(bakname);
    EVAL(MoveFile(csvname, bakname));
    SyncDirectoryOf(bakname);
  }
  // When the move failed the old file is still in the way; it stays as it
  // is, and no new file is written.
  if (Exists(csvname)) {
    Note(message, kCannotCreate, csvname);
    return NoChannel;
  }
  // The file gets its name only once it is whole: a full disk or a killed
  // run leaves no partial file that the next run would keep as the backup.
  ChannelId cid = OpenNewFileUnnamed(csvname);
  if (cid == NoChannel) {
    Note(message, kCannotCreate, csvname);
    return NoChannel;
  }
  FWriteString(cid, kTitles[Index(st)]);
  FWriteLn(cid);
  FWriteString(cid, kHeader);
  FWriteLn(cid);
  return cid;
}

// Everything after a kind's lines: the file gets its name, or the console
// line in `message` says why not. A list that could not be read back whole
// from the temporary file is not the kind's list: the file gets no name.
void FinishCsv(SessionType st, ChannelId cid, bool listIncomplete, KindOutcome& message) {
  const std::string csvname = CsvFileName(st);
  if (listIncomplete) {
    CloseFile(cid);
    Note(message, kCannotWrite, csvname);
    return;
  }
  const bool named = NameNewFile(cid);
  const bool written = !WriteFailed(cid);
  const bool closed = CloseFile(cid);
  if (!named) {
    Note(message, written ? kCannotCreate : kCannotWrite, csvname);
  } else if (!closed) {
    // The close found a write that failed late: the name goes again.
    DeleteFile(csvname);
    Note(message, kCannotWrite, csvname);
  }
}

// Prints the kind's console line; false when it tells of a failure.
bool Say(const KindOutcome& outcome) {
  if (!outcome.message.empty()) ConsoleLine(outcome.message);
  return !outcome.failed;
}

// The lists in the store, written side by side: their lines are formatted
// on threads of their own, and this thread writes a chunk of each file in
// turn and names each file as soon as it is whole, so that the order of the
// writes (and so what a full disk leaves written) depends on the lists
// alone, never on the threads. The backup steps are taken, and the console
// lines come, in the order of the kinds.
bool WriteListsInMemory() {
  constexpr size_t kKinds = std::size(AnalysedSessionTypes);
  KindOutcome messages[kKinds];
  ChannelId cids[kKinds];
  CsvLineSource lines[kKinds];
  const bool onThreads = UsableCpus() > 1;
  for (size_t k = 0; k < kKinds; ++k) {
    cids[k] = OpenCsv(AnalysedSessionTypes[k], messages[k]);
    if (cids[k] != NoChannel) lines[k].Open(AnalysedSessionTypes[k], 3, onThreads);
  }
  bool writing[kKinds];
  for (size_t k = 0; k < kKinds; ++k) writing[k] = cids[k] != NoChannel;
  for (bool any = true; any;) {
    any = false;
    for (size_t k = 0; k < kKinds; ++k) {
      if (!writing[k]) continue;
      const CsvChunk chunk = lines[k].Next();
      WriteRaw(cids[k], chunk.data, static_cast<uint32_t>(chunk.size));
      if (!chunk.last) {
        any = true;
        continue;
      }
      writing[k] = false;
      lines[k].Close();
      FinishCsv(AnalysedSessionTypes[k], cids[k], false, messages[k]);
    }
  }
  bool allWritten = true;
  for (const KindOutcome& message : messages) allWritten = Say(message) && allWritten;
  return allWritten;
}

}  // namespace

void WriteCSVline(ChannelId cid, EventPtr p, uint32_t lineno) {
  const EventRecord& event = Event(p);
  WriteEventLine(cid, event.time, event.sessnum, TypeOf(event), event.duration, lineno);
}

bool WriteToCSV(SessionType st) {
  KindOutcome message;
  const ChannelId cid = OpenCsv(st, message);
  if (cid != NoChannel) {
    uint32_t lineno = 3;
    if (Spilling()) {
      // The list comes back from the temporary file and is formatted on a
      // thread of its own, as the lists in the store are; this thread writes.
      CsvLineSource lines;
      lines.OpenSpilled(st, lineno, UsableCpus() > 1);
      for (CsvChunk chunk{}; !chunk.last;) {
        chunk = lines.Next();
        WriteRaw(cid, chunk.data, static_cast<uint32_t>(chunk.size));
      }
      lines.Close();
    } else {
      for (EventPtr p = EventList[Index(st)].head; p != NoEvent; p = Event(p).next) {
        WriteCSVline(cid, p, lineno);
        ++lineno;
      }
    }
    FinishCsv(st, cid, Spilling() && SpillFailed(), message);
  }
  return Say(message);
}

bool WriteAllCSVFiles() {
  ConsoleLine("Creating CSV files");
  // The temporary file gives the kinds' lists back one after the other.
  if (Spilling()) {
    bool allWritten = true;
    for (SessionType st : AnalysedSessionTypes) allWritten = WriteToCSV(st) && allWritten;
    return allWritten;
  }
  return WriteListsInMemory();
}
