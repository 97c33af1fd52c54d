#include "CsvInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Kinds.h"

namespace {

constexpr size_t kBufferBytes = 64 * 1024;
constexpr uint64_t kMaxTime = 4294967295u;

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
bool ParseWellFormedLine(std::string_view line, CsvEvent& event) {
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
bool ParseEventLine(std::string_view line, CsvEvent& event, std::string& why) {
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

CsvReader::~CsvReader() {
  if (fd_ >= 0) close(fd_);
}

std::string CsvReader::Where() const { return path_ + ":" + std::to_string(lineNumber_) + ": "; }

bool CsvReader::Open(const std::string& path, std::string_view title, std::string& error) {
  path_ = path;
  // Without O_NONBLOCK a FIFO would hold the open until a writer comes.
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat status;
  if (fd_ < 0 || fstat(fd_, &status) != 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  if (const std::string why = NotARegularFile(status.st_mode); !why.empty()) {
    error = path + ": " + why;
    return false;
  }
  buffer_.resize(kBufferBytes);
  std::string_view line;
  const bool haveTitle = NextLine(line);
  if (readErrno_ != 0) {
    error = path + ": " + std::strerror(readErrno_);
    return false;
  }
  if (!haveTitle || line != title) {
    error = path + ":1: the first line is not the title \"" + std::string(title) + "\"";
    return false;
  }
  const bool haveHeader = NextLine(line);
  if (readErrno_ != 0) {
    error = path + ": " + std::strerror(readErrno_);
    return false;
  }
  if (!haveHeader || line != CsvHeaderLine) {
    error = path + ":2: the second line is not the header \"" + std::string(CsvHeaderLine) + "\"";
    return false;
  }
  return true;
}

bool CsvReader::Fill() {
  for (;;) {
    const ssize_t got = read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      readErrno_ = errno;
      return false;
    }
    if (got == 0) {
      eof_ = true;
      return false;
    }
    end_ += static_cast<size_t>(got);
    return true;
  }
}

bool CsvReader::NextLine(std::string_view& line) {
  while (skipping_) {
    // The rest of a line longer than the buffer, up to its line end.
    const void* lf = std::memchr(buffer_.data() + begin_, '\n', end_ - begin_);
    if (lf != nullptr) {
      begin_ = static_cast<size_t>(static_cast<const char*>(lf) - buffer_.data()) + 1;
      skipping_ = false;
    } else {
      begin_ = end_ = 0;
      if (eof_ || readErrno_ != 0 || !Fill()) return false;
    }
  }
  size_t scanned = begin_;
  for (;;) {
    const void* lf = std::memchr(buffer_.data() + scanned, '\n', end_ - scanned);
    if (lf != nullptr) {
      const size_t at = static_cast<size_t>(static_cast<const char*>(lf) - buffer_.data());
      size_t length = at - begin_;
      if (length > 0 && buffer_[at - 1] == '\r') --length;
      line = std::string_view(buffer_.data() + begin_, length);
      begin_ = at + 1;
      ++lineNumber_;
      return true;
    }
    if (end_ - begin_ == buffer_.size()) {
      // A line longer than the buffer: its head is enough to judge it (the
      // fields that are read come first), the rest is passed over.
      line = std::string_view(buffer_.data(), buffer_.size());
      begin_ = end_;
      skipping_ = true;
      ++lineNumber_;
      return true;
    }
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    scanned = end_;
    if (!eof_ && readErrno_ == 0 && Fill()) continue;
    if (readErrno_ != 0 || begin_ == end_) return false;
    // The last line of the file, without a line end.
    size_t length = end_ - begin_;
    if (buffer_[end_ - 1] == '\r') --length;
    line = std::string_view(buffer_.data() + begin_, length);
    begin_ = end_;
    ++lineNumber_;
    return true;
  }
}

bool CsvReader::NextWellFormed(CsvEvent& event) {
  const char* p = buffer_.data() + begin_;
  const char* const end = buffer_.data() + end_;
  // A plain decimal number of at most 10 digits up to a comma, which is
  // passed. A line end stops the digits like any other byte, so the fields
  // can be read straight from the buffer before the line end is known.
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
  if (p == end) return false;  // the line end is not in the buffer yet
  begin_ = static_cast<size_t>(p - buffer_.data()) + 1;
  ++lineNumber_;
  return true;
}

CsvRead CsvReader::Next(CsvEvent& event, std::string& error) {
  // Most lines are well formed and whole in the buffer: read in one pass.
  if (!skipping_ && NextWellFormed(event)) return CsvRead::event;
  std::string_view line;
  if (!NextLine(line)) {
    if (readErrno_ != 0) {
      error = path_ + ": " + std::strerror(readErrno_);
      return CsvRead::error;
    }
    return CsvRead::end;
  }
  if (ParseWellFormedLine(line, event)) return CsvRead::event;
  std::string why;
  if (!ParseEventLine(line, event, why)) {
    error = Where() + why;
    return CsvRead::error;
  }
  return CsvRead::event;
}
