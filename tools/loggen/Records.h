// Records: the lines of the simulated log as they are written, one record
// at a time, into the output buffer: the timestamp, the label and the blanks
// of the fixed columns, then the line end. Here too the faults that
// --hostile and --eof-byte ask for are put in, and the count of records and
// bytes decides when the log is long enough (a log given by its end time is
// ended by the simulation), and a record of a new day of the clock moves the
// output to that day's file under --rotate.
#pragma once

#include <cstdint>
#include <string>

#include "Calendar.h"
#include "DailyFiles.h"
#include "Options.h"
#include "OutputBuffer.h"
#include "Random.h"

namespace loggen {

struct RecordWriter {
  RecordWriter(const Options& options, OutputBuffer& out, Rng& rng);

  // Starts a record at the time nowMs: timestamp, blank, the seven
  // characters of `label`, two blanks. Returns where the message goes.
  char* Begin(const char* label);

  // Ends the record whose message ends at `p`: damages it now and then in
  // hostile mode, adds the line end and counts it.
  void Finish(char* p);

  // Records, bytes or milliseconds of log time so far, whichever the log's
  // length is given in.
  uint64_t Progress() const {
    if (options.byTime) return static_cast<uint64_t>(nowMs - options.start * 1000);
    return options.bySize ? out.Total() : records;
  }

  const Options& options;
  OutputBuffer& out;
  Rng& rng;
  int64_t nowMs = 0;      // the simulation's clock
  bool done = false;      // the log is long enough, or its output failed
  uint64_t records = 0;
  int64_t lastMs = 0;     // the clock at the last record
  DailyFiles* dailyFiles = nullptr;  // under --rotate
  // Set while the record that starts with the end-of-file byte is built;
  // `eofWritten` from then on.
  bool eofRecord = false;
  bool eofWritten = false;
  // The fill of over-long lines (DamagePattern), drawn by the simulation.
  std::string damagePattern;

 private:
  void Commit(char* p);
  char* LineEnd(char* p, bool odd);

  TimestampText timestamp;
  int64_t clockOffset = 0;  // seconds; -3600 once the clock is set back
  bool clockSetBack = false;
  uint64_t halfAt = 0;      // where the hostile clock is set back
  uint64_t eofAt = 0;       // where the end-of-file byte goes
  char* recordStart = nullptr;
  int64_t nextMidnight = INT64_MIN;  // under --rotate: where the day's file ends
};

}  // namespace loggen
