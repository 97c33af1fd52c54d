// CsvLines: the CSV lines of a kind's list, in the event store or given back
// by the temporary file beyond it, formatted a chunk at a time, on a thread
// of their own where the process may use more CPUs, so that the calling
// thread only writes the chunks out (and the lists of the four kinds in the
// store are formatted side by side). A chunk is cut by its content alone:
// the chunks are the same with a thread and without. The thread only reads
// the store, which must not change until the source is closed; of a
// spilled list it alone reads the temporary file until then.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "EventLists.h"
#include "SpillRecord.h"

// Writes the line of an event as line number `lineno` (3 or more) at `at`:
// time, session number, duration (of a start), +1 or -1, and the formula of
// the running count, CR LF. Returns the end; at most CsvLineBytes bytes.
inline constexpr size_t CsvLineBytes = 80;
char* FormatCsvLine(char* at, uint32_t time, uint32_t sessnum, EventType type, uint32_t duration,
                    uint32_t lineno);

struct CsvChunk {
  const char* data = nullptr;
  size_t size = 0;
  bool last = false;  // the list's last line is in it
};

class CsvLineSource {
 public:
  CsvLineSource() = default;
  CsvLineSource(const CsvLineSource&) = delete;
  CsvLineSource& operator=(const CsvLineSource&) = delete;
  ~CsvLineSource() { Close(); }

  // Starts on the list of `st`, which is not empty, from its head, the
  // first line numbered `firstLine`; on a thread when `onThread` and one can
  // be had.
  void Open(SessionType st, uint32_t firstLine, bool onThread);
  // The same for the list of `st` as the temporary file gives it back
  // (NextSpilledEvent), which holds at least one event.
  void OpenSpilled(SessionType st, uint32_t firstLine, bool onThread);
  // The next chunk of lines, waiting for it; valid until the next call. Not
  // to be called after the last one.
  CsvChunk Next();
  // Stops the thread, if any.
  void Close();

 private:
  // The fuzz build sets small chunks, so that lists of a few lines already
  // cut across chunks.
#ifdef MAXUSERS_CSV_CHUNK_BYTES
  static constexpr size_t kChunkBytes = MAXUSERS_CSV_CHUNK_BYTES;
#else
  static constexpr size_t kChunkBytes = 128 * 1024;
#endif
  static_assert(kChunkBytes > CsvLineBytes);
  static constexpr size_t kRing = 3;
  size_t Fill(char* chunk);
  bool Exhausted() const;
  void Start(uint32_t firstLine, bool onThread);
  void Produce();

  EventPtr next_ = NoEvent;  // the next record to format
  // Of a spilled list: its kind, and the next event, read ahead so that a
  // chunk knows whether it holds the last line.
  bool spilled_ = false;
  SessionType kind_ = SessionType::ignore;
  SpilledEvent pending_{};
  bool hasPending_ = false;
  uint32_t lineno_ = 0;
  std::unique_ptr<char[]> ring_[kRing];
  size_t sizes_[kRing] = {};
  bool lasts_[kRing] = {};
  size_t produced_ = 0;  // chunks filled
  size_t consumed_ = 0;  // chunks handed out and given back
  bool holding_ = false;  // the caller holds chunk `consumed_`
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};
