#include "Records.h"

#include <algorithm>
#include <cstring>

#include "Damage.h"

namespace loggen {

namespace {

// Of every million records in hostile mode: damaged ones, and records of
// junk that follow one.
constexpr uint32_t kDamagedPerMillion = 8000;
constexpr uint32_t kJunkPerMillion = 2000;

}  // namespace

RecordWriter::RecordWriter(const Options& options, OutputBuffer& out, Rng& rng)
    : options(options), out(out), rng(rng) {
  // The end-of-file byte goes about 0.1% before the end, but no more than
  // 8 KiB or 100 lines before it, so that little is lost behind it.
  if (options.byTime) {
    // In milliseconds of log time; 100 lines take 100 / rate seconds.
    const auto span = static_cast<uint64_t>(options.until - options.start) * 1000;
    halfAt = span / 2;
    const uint64_t back = std::clamp<uint64_t>(span / 1000, 1, 100ULL * 1000000 / options.rateMilli);
    eofAt = span > back ? span - back : 0;
  } else if (options.bySize) {
    halfAt = options.size / 2;
    const uint64_t back = std::clamp<uint64_t>(options.size / 1000, 1, 8192);
    eofAt = options.size > back ? options.size - back : 0;
  } else {
    halfAt = options.lines / 2;
    const uint64_t back = std::clamp<uint64_t>(options.lines / 1000, 1, 100);
    eofAt = options.lines > back ? options.lines - back : 0;
  }
}

char* RecordWriter::Begin(const char* label) {
  if (options.hostile && !clockSetBack && Progress() >= halfAt) {
    clockSetBack = true;
    clockOffset -= 3600;
  }
  const int64_t second = FloorDiv(nowMs, 1000) + clockOffset;
  if (dailyFiles != nullptr && second >= nextMidnight) {
    const int64_t day = FloorDiv(second, 86400);
    dailyFiles->StartDay(day, out);
    nextMidnight = (day + 1) * 86400;
  }
  char* p = out.data() + out.pos;
  recordStart = p;
  eofRecord = false;
  if (options.eofByte && !eofWritten && Progress() >= eofAt) {
    eofWritten = true;
    eofRecord = true;
    *p++ = '\x1a';
  }
  std::memcpy(p, timestamp.Of(second), 19);
  p += 19;
  *p++ = ' ';
  std::memcpy(p, label, 7);
  p += 7;
  *p++ = ' ';
  *p++ = ' ';
  return p;
}

void RecordWriter::Finish(char* p) {
  bool oddEnd = false;
  if (options.hostile && !eofRecord && rng.Chance(kDamagedPerMillion)) {
    p = Damage(rng, damagePattern, recordStart, p, oddEnd);
  }
  Commit(LineEnd(p, oddEnd));
  if (options.hostile && !done && rng.Chance(kJunkPerMillion)) {
    char* junk = out.data() + out.pos;
    Commit(LineEnd(Junk(rng, junk), false));
  }
}

void RecordWriter::Commit(char* p) {
  out.pos = static_cast<size_t>(p - out.data());
  ++records;
  lastMs = nowMs;
  if (!options.byTime && Progress() >= (options.bySize ? options.size : options.lines)) done = true;
  out.MaybeFlush();
  if (out.failed) done = true;
}

char* RecordWriter::LineEnd(char* p, bool odd) {
  if (odd) {
    // A lone CR, or the other of LF and CR LF.
    if (rng.Below(2) == 0) {
      *p++ = '\r';
    } else if (options.lf) {
      *p++ = '\r';
      *p++ = '\n';
    } else {
      *p++ = '\n';
    }
    return p;
  }
  if (!options.lf) *p++ = '\r';
  *p++ = '\n';
  return p;
}

}  // namespace loggen
