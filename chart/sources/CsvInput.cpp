#include "CsvInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Kinds.h"
#include "SystemCalls.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A line is judged by at most its first 64 KiB: the fields that are read
// come first, and the rest of a longer line is passed over.
constexpr size_t kJudgedBytes = 64 * 1024;
constexpr uint64_t kMaxTime = 4294967295u;
// Starts handed to the sink at a time.
constexpr size_t kBatch = 512;
// A segment is read a piece at a time, and a piece at first with this much
// after it, where its last line mostly ends. The fuzz build looks 64 bytes
// ahead, so that last lines read further come often in small files, and a
// segment of a few bytes does not read the rest of the file each time.
constexpr uint64_t kPieceBytes = 128 * 1024;
#ifdef MAXUSERS_CSV_LOOK_AHEAD_BYTES
constexpr uint64_t kLookAhead = MAXUSERS_CSV_LOOK_AHEAD_BYTES;
#else
constexpr uint64_t kLookAhead = 4096;
#endif

// One event line, as parsed.
struct Event {
  bool start = false;
  uint32_t time = 0;
  uint32_t duration = 0;  // 0 for an end
};

// Splits off the text up to the next comma; false when there is none.
bool Field(std::string_view& rest, std::string_view& field) {
  const size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return false;
  field = rest.substr(0, comma);
  rest.remove_prefix(comma + 1);
  return true;
}

// A field for a message: its first characters in quotes, control bytes as
// \xNN so that the message stays one readable line.
std::string Quoted(std::string_view text) {
  constexpr size_t kShown = 24;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text.substr(0, kShown)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out + (text.size() > kShown ? "...\"" : "\"");
}

// Checks one number field; the message names the field by its header.
bool NumberField(std::string_view text, const char* name, uint32_t& value, std::string& why) {
  uint64_t number = 0;
  if (text.empty()) {
    why = std::string("the ") + name + " field is empty";
    return false;
  }
  const bool digitsOnly = text.find_first_not_of("0123456789") == std::string_view::npos;
  const bool plain = digitsOnly && (text.size() == 1 || text[0] != '0');
  if (!plain) {
    why = std::string("the ") + name + " field " + Quoted(text) + " is not a plain decimal number";
    return false;
  }
  // Beyond 2^64 too: the number is plain, only too large.
  if (!ParsePlainDecimal(text, kMaxTime, number)) {
    why = std::string("the ") + name + " field " + Quoted(text) + " is larger than 4294967295";
    return false;
  }
  value = static_cast<uint32_t>(number);
  return true;
}

// The common case in one scan: a well-formed start or end line. False for
// anything else, which ParseEventLine then explains.
bool ParseWellFormedLine(std::string_view line, Event& event) {
  const char* p = line.data();
  const char* const end = p + line.size();
  // A plain decimal number of at most `digits` digits up to a comma, which
  // is passed; false when there is none.
  auto number = [&](uint64_t& value, size_t& digits) {
    const char* const first = p;
    value = 0;
    while (p < end && *p >= '0' && *p <= '9' && p - first < 11) value = value * 10 + static_cast<uint64_t>(*p++ - '0');
    digits = static_cast<size_t>(p - first);
    if (p == end || *p != ',' || digits > 10 || (digits > 1 && *first == '0')) return false;
    ++p;
    return true;
  };
  uint64_t time = 0, session = 0, duration = 0;
  size_t timeDigits = 0, sessionDigits = 0, durationDigits = 0;
  if (!number(time, timeDigits) || !number(session, sessionDigits) ||
      !number(duration, durationDigits)) {
    return false;
  }
  if (timeDigits == 0 || sessionDigits == 0 || time > kMaxTime || session > kMaxTime) return false;
  if (end - p < 3 || p[1] != '1' || p[2] != ',') return false;
  if (p[0] == '+' && durationDigits > 0 && time + duration <= kMaxTime) {
    event = {true, static_cast<uint32_t>(time), static_cast<uint32_t>(duration)};
    return true;
  }
  if (p[0] == '-' && durationDigits == 0) {
    event = {false, static_cast<uint32_t>(time), 0};
    return true;
  }
  return false;
}

// Parses an event line; false with the reason (without the position).
bool ParseEventLine(std::string_view line, Event& event, std::string& why) {
  std::string_view rest = line, time, session, duration, sign;
  if (!Field(rest, time) || !Field(rest, session) || !Field(rest, duration) ||
      !Field(rest, sign)) {
    why = "not an event line: expected time,session #,duration,+1 or -1,in progress";
    return false;
  }
  uint32_t number = 0;
  if (!NumberField(time, "time", event.time, why)) return false;
  if (!NumberField(session, "session #", number, why)) return false;
  if (sign == "+1") {
    event.start = true;
    if (duration.empty()) {
      why = "a start line (+1) without a duration";
      return false;
    }
    if (!NumberField(duration, "duration", event.duration, why)) return false;
    if (uint64_t{event.time} + event.duration > kMaxTime) {
      why = "the session ends after 4294967295 (time plus duration)";
      return false;
    }
    return true;
  }
  if (sign == "-1") {
    event.start = false;
    event.duration = 0;
    if (!duration.empty()) {
      why = "an end line (-1) with a duration";
      return false;
    }
    return true;
  }
  why = "the start/end field " + Quoted(sign) + " is neither +1 nor -1";
  return false;
}
// The common case, read straight from the buffer: a well-formed start or end
// line whose line end lies before `end`, its fields read and its line end
// found in one scan. False, with nothing taken, for any other line, which
// JudgedLine and the full parse then judge. A line end stops the digits like
// any other byte, so the fields can be read before the line end is known.
bool WellFormedAt(const char* p, const char* const end, Event& event, const char*& next) {
  // A plain decimal number of at most 10 digits up to a comma, which is
  // passed; 11 for anything else.
  auto number = [&](uint64_t& value) {
    const char* const first = p;
    value = 0;
    while (p < end && *p >= '0' && *p <= '9' && p - first < 11) value = value * 10 + static_cast<uint64_t>(*p++ - '0');
    const auto digits = static_cast<size_t>(p - first);
    if (p == end || *p != ',' || digits > 10 || (digits > 1 && *first == '0')) return size_t{11};
    ++p;
    return digits;
  };
  uint64_t time = 0, session = 0, duration = 0;
  const size_t timeDigits = number(time);
  if (timeDigits == 0 || timeDigits > 10 || time > kMaxTime) return false;
  const size_t sessionDigits = number(session);
  if (sessionDigits == 0 || sessionDigits > 10 || session > kMaxTime) return false;
  const size_t durationDigits = number(duration);
  if (durationDigits > 10 || end - p < 3 || p[1] != '1' || p[2] != ',') return false;
  if (p[0] == '+' && durationDigits > 0 && time + duration <= kMaxTime) {
    event = {true, static_cast<uint32_t>(time), static_cast<uint32_t>(duration)};
  } else if (p[0] == '-' && durationDigits == 0) {
    event = {false, static_cast<uint32_t>(time), 0};
  } else {
    return false;
  }
  // The rest of the line is not read, only passed up to its line end.
  p += 3;
  // Eight bytes at a time: a byte of the word is a line end where the
  // word XOR "\n\n..." has a zero byte.
  constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    word ^= kOnes * '\n';
    const uint64_t zeros = (word - kOnes) & ~word & kHighs;
    if (zeros != 0) {
      p += __builtin_ctzll(zeros) / 8;  // the first one (little-endian)
      break;
    }
    p += 8;
  }
  while (p < end && *p != '\n') ++p;
  if (p == end) return false;  // the line end is not in the buffer
  next = p + 1;
  return true;
}

// The value of the `n` digits at `first` (1 to 8 of them, 8 bytes readable
// there): the bytes past them are shifted out, and those shifted in stand for
// leading zeros; then pairs, fours and eights of digits are put together.
[[gnu::always_inline]] inline uint64_t EightDigits(const char* first, size_t n) {
  uint64_t word;
  std::memcpy(&word, first, sizeof word);
  word <<= 8 * (8 - n);
  word = (word & 0x0F0F0F0F0F0F0F0Fu) * 2561 >> 8;
  word = (word & 0x00FF00FF00FF00FFu) * 6553601 >> 16;
  return (word & 0x0000FFFF0000FFFFu) * 42949672960001u >> 32;
}

// The value of the `n` digits at `first` (1 to 10), 16 bytes readable there.
[[gnu::always_inline]] inline uint64_t Digits(const char* first, size_t n) {
  if (n <= 8) return EightDigits(first, n);
  return EightDigits(first, n - 8) * 100000000u + EightDigits(first + n - 8, 8);
}

bool useWideLinesForTesting = true;

#if defined(__SSE2__)
// WellFormedAt for a line that has 64 bytes of the buffer ahead: the commas,
// digits and line ends of those 64 bytes are found at once, so the fields
// are cut and checked without a loop over their bytes. The same lines are
// taken as by WellFormedAt; any other gives false.
bool WideWellFormedAt(const char* p, const char* const end, Event& event, const char*& next) {
  uint64_t commas = 0, digits = 0, lineEnds = 0;
  for (unsigned k = 0; k < 4; ++k) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i offset = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(9)), offset);
    const unsigned shift = 16 * k;
    commas |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(','))))} << shift;
    digits |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(digit))} << shift;
    lineEnds |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))))} << shift;
  }
  // The first three commas end the time, the session number and the duration.
  uint64_t rest = commas;
  if (rest == 0) return false;
  const unsigned first = static_cast<unsigned>(__builtin_ctzll(rest));
  rest &= rest - 1;
  if (rest == 0) return false;
  const unsigned second = static_cast<unsigned>(__builtin_ctzll(rest));
  rest &= rest - 1;
  if (rest == 0) return false;
  const unsigned third = static_cast<unsigned>(__builtin_ctzll(rest));
  // "+1," or "-1," after the third comma, all before the first line end.
  if (third + 4 > 64) return false;
  const uint64_t fields = (uint64_t{1} << third) - 1;
  if (((digits | commas) & fields) != fields || (lineEnds & ((fields << 4) | 15)) != 0) return false;
  const size_t timeDigits = first, sessionDigits = second - first - 1, durationDigits = third - second - 1;
  if (timeDigits == 0 || timeDigits > 10 || sessionDigits == 0 || sessionDigits > 10 || durationDigits > 10) {
    return false;
  }
  if ((timeDigits > 1 && p[0] == '0') || (sessionDigits > 1 && p[first + 1] == '0') ||
      (durationDigits > 1 && p[second + 1] == '0')) {
    return false;
  }
  if (p[third + 2] != '1' || p[third + 3] != ',') return false;
  const uint64_t time = Digits(p, timeDigits);
  if (time > kMaxTime || (sessionDigits == 10 && Digits(p + first + 1, sessionDigits) > kMaxTime)) return false;
  if (p[third + 1] == '+' && durationDigits > 0) {
    const uint64_t duration = Digits(p + second + 1, durationDigits);
    if (time + duration > kMaxTime) return false;
    event = {true, static_cast<uint32_t>(time), static_cast<uint32_t>(duration)};
  } else if (p[third + 1] == '-' && durationDigits == 0) {
    event = {false, static_cast<uint32_t>(time), 0};
  } else {
    return false;
  }
  // The rest of the line is not read, only passed up to its line end.
  if (lineEnds != 0) {
    next = p + __builtin_ctzll(lineEnds) + 1;
    return true;
  }
  const void* lf = std::memchr(p + 64, '\n', static_cast<size_t>(end - p) - 64);
  if (lf == nullptr) return false;  // the line end is not in the buffer
  next = static_cast<const char*>(lf) + 1;
  return true;
}
#endif

// The fast path for the line at `p`: the wide one where 64 bytes lie ahead.
bool FastWellFormedAt(const char* p, const char* const end, Event& event, const char*& next) {
#if defined(__SSE2__)
  if (end - p >= 64 && useWideLinesForTesting) return WideWellFormedAt(p, end, event, next);
#endif
  return WellFormedAt(p, end, event, next);
}

// The line that begins at `p`, as it is judged: without its LF and one CR
// before it; a line of kJudgedBytes or more cut to that length, CR and all.
// `end` is the end of the buffer, which holds at least kJudgedBytes from `p`
// unless the file ends sooner. `next` is where the next line begins, or
// `end` when that lies beyond the buffer.
std::string_view JudgedLine(const char* p, const char* end, const char*& next) {
  const size_t look = std::min(static_cast<size_t>(end - p), kJudgedBytes);
  if (const void* lf = std::memchr(p, '\n', look); lf != nullptr) {
    next = static_cast<const char*>(lf) + 1;
    size_t length = static_cast<size_t>(static_cast<const char*>(lf) - p);
    if (length > 0 && p[length - 1] == '\r') --length;
    return {p, length};
  }
  if (look == kJudgedBytes) {
    const void* lf = std::memchr(p + look, '\n', static_cast<size_t>(end - p) - look);
    next = lf != nullptr ? static_cast<const char*>(lf) + 1 : end;
    return {p, look};
  }
  // The last line of the file, without a line end.
  next = end;
  size_t length = look;
  if (length > 0 && p[length - 1] == '\r') --length;
  return {p, length};
}

// Reads [at, at + bytes) of `fd` into `into` (whole, unless the file ends
// first); the bytes read, or -1 with errno.
ssize_t ReadAt(int fd, char* into, size_t bytes, uint64_t at) {
  size_t got = 0;
  while (got < bytes) {
    const ssize_t n = System.pread(fd, into + got, bytes - got, static_cast<off_t>(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

std::string NotARegularFile(unsigned mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return std::strerror(EISDIR);
  const char* what = S_ISFIFO(mode)   ? "a FIFO"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "a special file";
  return std::string(what) + ", not a regular file";
}

void UseWideCsvLinesForTesting(bool wide) { useWideLinesForTesting = wide; }

std::string ChangedWhileRead(const std::string& path) { return path + ": changed while it was read"; }

CsvFile::~CsvFile() {
  if (fd_ >= 0) System.close(fd_);
}

std::string CsvFile::Where(uint64_t line) const { return path_ + ":" + std::to_string(line) + ": "; }

bool CsvFile::LineAt(uint64_t at, std::string& line, uint64_t& next, std::string& error) const {
  std::vector<char> bytes(static_cast<size_t>(std::min<uint64_t>(size_ - std::min(at, size_), kJudgedBytes)));
  const ssize_t got = ReadAt(fd_, bytes.data(), bytes.size(), at);
  if (got < 0) {
    error = path_ + ": " + std::strerror(errno);
    return false;
  }
  if (got == 0) return false;
  const char* const begin = bytes.data();
  const char* after = nullptr;
  line = JudgedLine(begin, begin + got, after);
  // A cut line's end lies beyond what was read: the next line, if any, is
  // not wanted.
  next = at + static_cast<uint64_t>(after - begin);
  return true;
}

bool CsvFile::Open(const std::string& path, std::string_view title, std::string& error) {
  path_ = path;
  // Without O_NONBLOCK a FIFO would hold the open until a writer comes.
  fd_ = System.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  struct stat status;
  if (fd_ < 0 || System.fstat(fd_, &status) != 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  if (const std::string why = NotARegularFile(status.st_mode); !why.empty()) {
    error = path + ": " + why;
    return false;
  }
  size_ = static_cast<uint64_t>(status.st_size);
  modified_ = status.st_mtim;
  changed_ = status.st_ctim;
  std::string line;
  uint64_t next = 0;
  error.clear();
  if (!LineAt(0, line, next, error) || line != title) {
    if (error.empty()) error = path + ":1: the first line is not the title \"" + std::string(title) + "\"";
    return false;
  }
  if (!LineAt(next, line, next, error) || line != CsvHeaderLine) {
    if (error.empty()) {
      error = path + ":2: the second line is not the header \"" + std::string(CsvHeaderLine) + "\"";
    }
    return false;
  }
  eventsStart_ = std::min(next, size_);
  return true;
}

CsvSegmentRead CsvFile::ReadSegment(uint64_t from, uint64_t to, std::vector<char>& buffer,
                                    CsvStartSink& sink) const {
  // A piece at a time, as segments of their own: the lines that begin in
  // each, so that the buffer stays small whatever the segment's size.
  CsvSegmentRead out;
  for (uint64_t at = from; at < to && !out.faulty && out.readErrno == 0 && !out.cut; at += kPieceBytes) {
    ReadPiece(at, std::min(to, at + kPieceBytes), buffer, sink, out);
  }
  return out;
}

void CsvFile::ReadPiece(uint64_t from, uint64_t to, std::vector<char>& buffer, CsvStartSink& sink,
                        CsvSegmentRead& out) const {
  // From the byte before the piece, to know whether a line begins at its
  // first byte, to a little past its end, where its last line mostly ends;
  // further, up to all that line is judged by, only when it does not.
  const uint64_t first = from > eventsStart_ ? from - 1 : from;
  const uint64_t most = std::min(size_, to + kJudgedBytes);
  uint64_t last = first;  // [first, last) is in the buffer
  auto readUpTo = [&](uint64_t wanted) {
    buffer.resize(static_cast<size_t>(wanted - first));
    const ssize_t got = ReadAt(fd_, buffer.data() + (last - first), static_cast<size_t>(wanted - last), last);
    if (got < 0) {
      out.readErrno = errno;
      return false;
    }
    if (static_cast<uint64_t>(got) < wanted - last) {
      out.cut = true;
      return false;
    }
    last = wanted;
    return true;
  };
  if (!readUpTo(std::min(most, to + kLookAhead))) return;
  size_t at = 0;  // where the next line begins, from `first`
  const size_t stop = static_cast<size_t>(to - first);  // lines that begin here are not the piece's
  if (from > eventsStart_) {
    // Past the line that holds byte from - 1, unless that byte ends it.
    const void* lf = std::memchr(buffer.data(), '\n', stop);
    if (lf == nullptr) return;
    at = static_cast<size_t>(static_cast<const char*>(lf) - buffer.data()) + 1;
  }
  CsvStart batch[kBatch];
  size_t batched = 0;
  Event event;
  while (at < stop) {
    const char* const p = buffer.data() + at;
    const char* const end = buffer.data() + buffer.size();
    const char* next = nullptr;
    if (!FastWellFormedAt(p, end, event, next)) {
      if (last < most && std::memchr(p, '\n', static_cast<size_t>(end - p)) == nullptr) {
        if (!readUpTo(most)) break;
        continue;  // the same line, with all it is judged by
      }
      ++out.lines;
      const std::string_view line = JudgedLine(p, end, next);
      if (!ParseWellFormedLine(line, event) && !ParseEventLine(line, event, out.why)) {
        out.faulty = true;
        break;
      }
    } else {
      ++out.lines;
    }
    at = static_cast<size_t>(next - buffer.data());
    if (!event.start) continue;
    batch[batched++] = {event.time, event.duration};
    if (batched == kBatch) {
      sink.Take({batch, batched});
      batched = 0;
    }
  }
  if (batched > 0) sink.Take({batch, batched});
}

bool CsvFile::Unchanged(std::string& error) const {
  struct stat status;
  if (System.fstat(fd_, &status) != 0) {
    error = path_ + ": " + std::strerror(errno);
    return false;
  }
  if (static_cast<uint64_t>(status.st_size) == size_ && SameTime(status.st_mtim, modified_) &&
      SameTime(status.st_ctim, changed_)) {
    return true;
  }
  error = ChangedWhileRead(path_);
  return false;
}
