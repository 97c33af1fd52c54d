#include "Damage.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "LogLine.h"
#include "Wording.h"

namespace loggen {

namespace {

char* InsertAt(char* at, char* end, char c) {
  std::memmove(at + 1, at, static_cast<size_t>(end - at));
  *at = c;
  return end + 1;
}

// Replaces [at, at + oldLength) of the record ending at `end` by `text`.
char* ReplaceAt(char* at, size_t oldLength, char* end, std::string_view text) {
  std::memmove(at + text.size(), at + oldLength, static_cast<size_t>(end - (at + oldLength)));
  std::memcpy(at, text.data(), text.size());
  return end + text.size() - oldLength;
}

// Mostly a place in the message, now and then anywhere past the first byte.
char* SomePlace(Rng& rng, char* record, char* end) {
  if (rng.Below(10) == 0) return record + 1 + rng.Below(static_cast<uint64_t>(end - record - 1));
  char* message = record + MessageColumn;
  return message + rng.Below(static_cast<uint64_t>(end - message) + 1);
}

// Dates and times that no calendar has, and numbers past 32 bits.
char* BadDate(Rng& rng, char* record, char* end) {
  switch (rng.Below(14)) {
    case 0: std::memcpy(record + 5, "13", 2); return end;
    case 1: std::memcpy(record + 8, "32", 2); return end;
    case 2: std::memcpy(record, "2019-02-29", 10); return end;
    case 3: std::memcpy(record + 17, "60", 2); return end;
    case 4: std::memcpy(record + 14, "60", 2); return end;
    case 5: std::memcpy(record + 11, "24", 2); return end;
    case 6: std::memcpy(record, "0000", 4); return end;
    case 7: std::memcpy(record + 5, "00", 2); return end;
    case 8: std::memcpy(record + 8, "00", 2); return end;
    case 9: return ReplaceAt(record, 2, end, "");                 // a two-digit year
    case 10: return ReplaceAt(record, 4, end, "99999999999");     // a year past 32 bits
    case 11: return ReplaceAt(record + 8, 2, end, "4294967297");  // a day past 32 bits
    case 12: record[6] = 'X'; return end;
    default: std::memcpy(record, "2023/04/31T", 11); return end;
  }
}

}  // namespace

std::string DamagePattern(Rng& rng) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string pattern(DamagePatternSize, ' ');
  for (char& c : pattern) c = kAlphabet[rng.Below(kAlphabet.size())];
  return pattern;
}

char* Damage(Rng& rng, const std::string& pattern, char* record, char* end, bool& oddEnd) {
  switch (rng.Below(8)) {
    case 0:  // a CR inside the line, often inside the start text itself
      if (std::memcmp(record + MessageColumn, texts::ClientStart.data(), texts::ClientStart.size()) == 0 &&
          rng.Below(2) == 0) {
        return InsertAt(record + MessageColumn + 3, end, '\r');
      }
      return InsertAt(SomePlace(rng, record, end), end, '\r');
    case 1:  // a NUL in the timestamp, the label or the message
      switch (rng.Below(3)) {
        case 0: record[rng.Below(TimestampWidth)] = '\0'; return end;
        case 1: record[LabelColumn + rng.Below(LabelWidth)] = '\0'; return end;
        default: return InsertAt(SomePlace(rng, record, end), end, '\0');
      }
    case 2:  // byte 26, never first: first on a line it would end the log
      return InsertAt(SomePlace(rng, record, end), end, '\x1a');
    case 3:
    case 4:
      return BadDate(rng, record, end);
    case 5:  // a line cut short, to 1-29 bytes
      return record + 1 + rng.Below(29);
    case 6: {  // an over-long line: 520-1100 bytes, and now and then 10-60 KB
      const size_t length = static_cast<size_t>(end - record);
      size_t want = rng.Below(16) == 0 ? rng.Range(10000, 60000) : rng.Range(520, 1100);
      if (want <= length) return end;
      want -= length;
      while (want > 0) {
        const size_t n = std::min(want, DamagePatternSize);
        std::memcpy(end, pattern.data(), n);
        end += n;
        want -= n;
      }
      return end;
    }
    default:
      oddEnd = true;
      return end;
  }
}

char* Junk(Rng& rng, char* p) {
  if (rng.Below(2) == 0) return p;
  const uint32_t n = 1 + rng.Below(300);
  for (uint32_t i = 0; i < n; ++i) {
    // No LF, so that the record stays one line, and no byte 26, which would
    // end the log for the analyser if it came first on a line.
    char c = static_cast<char>(rng.Next() >> 56);
    if (c == '\n') c = '\t';
    if (c == '\x1a') c = '\x1b';
    *p++ = c;
  }
  return p;
}

}  // namespace loggen
