#include "FileOps.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Conversions.h"
#include "LowLevel.h"

bool LongSupport = false;

namespace {

constexpr size_t kReadBufferSize = ReadAheadBytes;
// The line finder looks at 64 bytes at a time and may look past the data,
// and at the byte before a line.
constexpr size_t kReadSlack = 64;
constexpr size_t kReadFront = 16;
constexpr size_t kCompressedBufferSize = 64 * 1024;
constexpr size_t kWriteBufferSize = 64 * 1024;
constexpr char kEndOfFileLine[2] = {EndOfFileMark, 0};

// What a channel needs beyond its handle: the read-ahead that makes line
// reading fast, the write buffer, and the inflater of a compressed log.
struct Channel {
  int fd = -1;
  bool owned = true;  // closed by CloseFile (not so for stdout)

  // Reading. Bytes buffer[pos, end) are read but not yet delivered.
  std::unique_ptr<char[]> storage;
  char* buffer = nullptr;  // inside storage, after a blank front
  size_t pos = 0;
  size_t end = 0;
  bool sniffed = false;    // the first bytes were looked at for the gzip magic
  bool exhausted = false;  // the source has met its end (or an error)
  bool inLongLine = false; // a line longer than the buffer is being gathered
  char line[LineCapacity];
  size_t lineLength = 0;
  uint64_t linesTaken = 0;  // lines handed out or passed over so far

  // Compressed input.
  std::unique_ptr<z_stream> inflater;
  std::unique_ptr<unsigned char[]> compressed;
  bool compressedExhausted = false;

  // Writing.
  std::unique_ptr<char[]> out;
  size_t outLength = 0;
  bool failed = false;

  ~Channel() {
    if (inflater) inflateEnd(inflater.get());
  }
};

std::vector<std::unique_ptr<Channel>> channels;
uint64_t writableBytes = UINT64_MAX;

Channel* Lookup(ChannelId cid) {
  if (cid == NoChannel || cid >= channels.size()) return nullptr;
  return channels[cid].get();
}

ChannelId Register(int fd, bool owned) {
  if (static_cast<size_t>(fd) >= channels.size()) channels.resize(fd + 1);
  channels[fd] = std::make_unique<Channel>();
  channels[fd]->fd = fd;
  channels[fd]->owned = owned;
  return static_cast<ChannelId>(fd);
}

// Raises the soft limit on open files by 32; false when it cannot be raised.
bool IncreaseFileHandles() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= limit.rlim_max) return false;
  rlim_t wanted = limit.rlim_cur + 32;
  limit.rlim_cur = wanted < limit.rlim_max ? wanted : limit.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

int OpenRetrying(const char* name, int flags, mode_t mode) {
  for (;;) {
    int fd = open(name, flags | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    if (errno == EMFILE && IncreaseFileHandles()) continue;
    return -1;
  }
}

// One read from the system; 0 at the end of the data or on an error.
size_t ReadSome(int fd, void* into, size_t amount) {
  for (;;) {
    ssize_t got = read(fd, into, amount);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return 0;
  }
}

bool WriteAll(int fd, const char* data, size_t amount) {
  while (amount > 0) {
    size_t allowed = amount;
    if (writableBytes < allowed) allowed = static_cast<size_t>(writableBytes);
    if (allowed == 0) {
      errno = ENOSPC;
      return false;
    }
    ssize_t put = write(fd, data, allowed);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (writableBytes != UINT64_MAX) writableBytes -= static_cast<uint64_t>(put);
    data += put;
    amount -= static_cast<size_t>(put);
  }
  return true;
}

void Flush(Channel& c) {
  if (c.outLength == 0) return;
  if (!c.failed && !WriteAll(c.fd, c.out.get(), c.outLength)) c.failed = true;
  c.outLength = 0;
}

// A compressed file continues through an inflater: the raw bytes already
// read become its first input.
void StartInflating(Channel& c) {
  c.inflater = std::make_unique<z_stream>();
  *c.inflater = z_stream{};
  // 16 + 15: gzip wrapper, largest window.
  if (inflateInit2(c.inflater.get(), 16 + MAX_WBITS) != Z_OK) {
    c.inflater.reset();
    c.exhausted = true;
    return;
  }
  // The first fill may have read far more than one compressed block.
  const size_t already = c.end - c.pos;
  c.compressed = std::make_unique<unsigned char[]>(
      already > kCompressedBufferSize ? already : kCompressedBufferSize);
  memcpy(c.compressed.get(), c.buffer + c.pos, already);
  c.inflater->next_in = c.compressed.get();
  c.inflater->avail_in = static_cast<uInt>(already);
  c.pos = c.end = 0;
}

// Adds inflated bytes after buffer[end]. A damaged or cut-off stream ends the
// data at what could be inflated before the damage.
void FillInflated(Channel& c) {
  z_stream& z = *c.inflater;
  const size_t room = kReadBufferSize - c.end;
  z.next_out = reinterpret_cast<unsigned char*>(c.buffer + c.end);
  z.avail_out = static_cast<uInt>(room);
  while (z.avail_out == room) {
    if (z.avail_in == 0 && !c.compressedExhausted) {
      size_t got = ReadSome(c.fd, c.compressed.get(), kCompressedBufferSize);
      if (got == 0) c.compressedExhausted = true;
      z.next_in = c.compressed.get();
      z.avail_in = static_cast<uInt>(got);
    }
    if (z.avail_in == 0 && c.compressedExhausted) {
      c.exhausted = true;
      break;
    }
    int status = inflate(&z, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      // Members of a concatenated file follow one another.
      if (inflateReset(&z) != Z_OK) {
        c.exhausted = true;
        break;
      }
    } else if (status != Z_OK) {
      c.exhausted = true;
      break;
    }
  }
  c.end += room - z.avail_out;
}

// Reads more bytes after buffer[end]; sets `exhausted` when none come.
void Fill(Channel& c) {
  if (!c.buffer) {
    c.storage = std::make_unique<char[]>(kReadFront + kReadBufferSize + kReadSlack);
    c.buffer = c.storage.get() + kReadFront;
  }
  if (!c.sniffed) {
    // The gzip magic needs two bytes; a pipe may hand them over one by one.
    while (c.end < 2 && !c.exhausted) {
      size_t got = ReadSome(c.fd, c.buffer + c.end, kReadBufferSize - c.end);
      if (got == 0) c.exhausted = true;
      c.end += got;
    }
    c.sniffed = true;
    if (c.end >= 2 && static_cast<unsigned char>(c.buffer[0]) == 0x1f &&
        static_cast<unsigned char>(c.buffer[1]) == 0x8b) {
      // The end of the compressed bytes is not yet the end of the data.
      c.compressedExhausted = c.exhausted;
      c.exhausted = false;
      StartInflating(c);
      if (c.inflater) FillInflated(c);
    }
    return;
  }
  if (c.exhausted) return;
  if (c.inflater) {
    FillInflated(c);
    return;
  }
  size_t got = ReadSome(c.fd, c.buffer + c.end, kReadBufferSize - c.end);
  if (got == 0) c.exhausted = true;
  c.end += got;
}

// Keeps the characters of a line that count, into c.line: CRs are dropped
// and at most LineCapacity characters are kept.
void GatherLine(Channel& c, const char* from, size_t amount) {
  for (size_t i = 0; i < amount && c.lineLength < LineCapacity; ++i) {
    if (from[i] != '\r') c.line[c.lineLength++] = from[i];
  }
}

// The delivered form of a complete line found in the buffer. The common
// line has at most a CR just before its LF and is handed out in place.
std::string_view Deliver(Channel& c, const char* from, size_t amount) {
  size_t length = amount;
  if (length > 0 && from[length - 1] == '\r') --length;
  if (memchr(from, '\r', length) == nullptr) {
    return std::string_view(from, length < LineCapacity ? length : LineCapacity);
  }
  c.lineLength = 0;
  GatherLine(c, from, length);
  return std::string_view(c.line, c.lineLength);
}

// Bit i of `lfs` is set when p[i] is a LF, of `crs` when it is a CR, for the
// 64 bytes from p.
struct BlockMarks {
  uint64_t lfs;
  uint64_t crs;
};

inline BlockMarks MarksOf(const char* p) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
  auto bits = [](__m128i chunk, __m128i wanted) {
    return static_cast<uint64_t>(
        static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, wanted))));
  };
  return BlockMarks{bits(a, lf) | bits(b, lf) << 16 | bits(c, lf) << 32 | bits(d, lf) << 48,
                    bits(a, cr) | bits(b, cr) << 16 | bits(c, cr) << 32 | bits(d, cr) << 48};
#else
  BlockMarks marks{0, 0};
  for (int i = 0; i < 64; ++i) {
    marks.lfs |= static_cast<uint64_t>(p[i] == '\n') << i;
    marks.crs |= static_cast<uint64_t>(p[i] == '\r') << i;
  }
  return marks;
#endif
}

inline uint64_t BitsBelow(unsigned n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

// Hands out in place, into out[0..max), the complete lines that follow in
// the buffer, 64 bytes at a time, and returns how many. It stops before a
// line that holds a CR other than one just before its LF, and before a line
// that runs past the buffered bytes: the general reader takes those.
// The heads a caller looks for, ready for comparing four at a time.
struct HeadSet {
  size_t column = 0;
  bool all = true;  // no filter: every line is wanted
#if defined(__SSE2__)
  __m128i heads[3];
#else
  uint32_t heads[12];
#endif
};

HeadSet HeadSetOf(const LineHeads& wanted) {
  HeadSet set;
  set.all = wanted.count == 0 || wanted.count > 12;
  set.column = wanted.column;
  uint32_t heads[12];
  for (size_t i = 0; i < 12; ++i) heads[i] = set.all ? 0 : wanted.heads[i < wanted.count ? i : 0];
#if defined(__SSE2__)
  for (int i = 0; i < 3; ++i) {
    set.heads[i] = _mm_setr_epi32(static_cast<int>(heads[4 * i]), static_cast<int>(heads[4 * i + 1]),
                                  static_cast<int>(heads[4 * i + 2]), static_cast<int>(heads[4 * i + 3]));
  }
#else
  for (size_t i = 0; i < 12; ++i) set.heads[i] = heads[i];
#endif
  return set;
}

// Whether the line [start, start + length) is wanted. It may look at bytes
// past the line: the buffer has room for that.
inline bool Wanted(const HeadSet& set, const char* start, size_t length) {
  if (set.all) return true;
  const uint32_t head = FourCharacters(start + set.column);
#if defined(__SSE2__)
  const __m128i h = _mm_set1_epi32(static_cast<int>(head));
  const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi32(h, set.heads[0]),
                                                 _mm_cmpeq_epi32(h, set.heads[1])),
                                    _mm_cmpeq_epi32(h, set.heads[2]));
  const bool known = _mm_movemask_epi8(hits) != 0;
#else
  bool known = false;
  for (uint32_t candidate : set.heads) known |= head == candidate;
#endif
  // Bitwise, not logical: which lines are wanted follows no pattern that
  // branch prediction could learn.
  return static_cast<bool>((static_cast<unsigned>(length >= set.column + 4) & static_cast<unsigned>(known)) |
                           static_cast<unsigned>(start[0] == EndOfFileMark));
}

// Hands out in place, into batch, the complete lines that follow in the
// buffer and that `set` wants, 64 bytes at a time. It stops before a line
// that holds a CR other than one just before its LF, and before a line that
// runs past the buffered bytes: the general reader takes those.
void TakeLines(Channel& c, const HeadSet& set, LineBatch& batch) {
  const char* base = c.buffer;
  const char* end = base + c.end;
  const char* lineStart = base + c.pos;
  size_t count = 0;
  uint64_t number = c.linesTaken;
  bool strayCrCarried = false;  // the line so far holds a CR not followed by LF
  for (const char* block = lineStart; block < end && count < LineBatchCapacity; block += 64) {
    const size_t available = static_cast<size_t>(end - block);
    const uint64_t valid = BitsBelow(static_cast<unsigned>(available < 64 ? available : 64));
    const BlockMarks marks = MarksOf(block);
    uint64_t lfs = marks.lfs & valid;
    const uint64_t lfNext = (lfs >> 1) | (uint64_t{available > 64 && block[64] == '\n'} << 63);
    const uint64_t strayCrs = marks.crs & valid & ~lfNext;
    const bool usual = (strayCrs | static_cast<uint64_t>(strayCrCarried)) == 0;
    while (lfs != 0 && count < LineBatchCapacity) {
      if (!usual) {
        const unsigned at = static_cast<unsigned>(__builtin_ctzll(lfs));
        const unsigned from = lineStart > block ? static_cast<unsigned>(lineStart - block) : 0;
        if (strayCrCarried || (strayCrs & BitsBelow(at) & ~BitsBelow(from)) != 0) {
          c.pos = static_cast<size_t>(lineStart - base);
          c.linesTaken = number;
          batch.count = count;
          return;
        }
      }
      // The byte before a line is its predecessor's LF (or the buffer's
      // blank front), never a CR, so an empty line needs no test of its own.
      const char* lf = block + __builtin_ctzll(lfs);
      const size_t length = static_cast<size_t>(lf - lineStart) - (lf[-1] == '\r');
      batch.lines[count] = std::string_view(lineStart, length < LineCapacity ? length : LineCapacity);
      batch.numbers[count] = ++number;
      count += Wanted(set, lineStart, length);
      lineStart = lf + 1;
      lfs &= lfs - 1;
    }
    const unsigned from = lineStart > block ? static_cast<unsigned>(lineStart - block) : 0;
    if (from < 64 && (strayCrs & ~BitsBelow(from)) != 0) strayCrCarried = true;
  }
  c.pos = static_cast<size_t>(lineStart - base);
  c.linesTaken = number;
  batch.count = count;
}

}  // namespace

void StartFileOps() {
  // 64-bit file offsets: every open takes files of any size.
  LongSupport = sizeof(off_t) >= 8;
}

ChannelId OpenOldFile(const std::string& name, bool WillWrite, bool binary) {
  (void)binary;
  int fd = OpenRetrying(name.c_str(), WillWrite ? O_RDWR : O_RDONLY, 0);
  if (fd < 0) return NoChannel;
  struct stat status;
  if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    close(fd);
    return NoChannel;
  }
  return Register(fd, true);
}

ChannelId OpenNewFile(const std::string& name, bool binary) {
  (void)binary;
  // O_EXCL: never replace an existing file, and never follow a link there.
  int fd = OpenRetrying(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (fd < 0) return NoChannel;
  return Register(fd, true);
}

ChannelId OpenStandardInput() {
  // Standard input may be closed, or be a directory: no log can come from it.
  struct stat status;
  if (fstat(STDIN_FILENO, &status) != 0 || S_ISDIR(status.st_mode)) return NoChannel;
  return Register(STDIN_FILENO, true);
}

ChannelId StandardOutput() {
  Channel* c = Lookup(STDOUT_FILENO);
  if (c != nullptr) return STDOUT_FILENO;
  return Register(STDOUT_FILENO, false);
}

bool CloseFile(ChannelId cid) {
  Channel* c = Lookup(cid);
  if (c == nullptr) return false;
  Flush(*c);
  bool ok = !c->failed;
  if (c->owned && close(c->fd) != 0 && errno != EINTR) ok = false;
  channels[cid].reset();
  return ok;
}

void FlushFile(ChannelId cid) {
  Channel* c = Lookup(cid);
  if (c != nullptr) Flush(*c);
}

bool WriteFailed(ChannelId cid) {
  Channel* c = Lookup(cid);
  return c != nullptr && c->failed;
}

std::string_view NextLine(ChannelId cid) {
  Channel* cp = Lookup(cid);
  if (cp == nullptr) return std::string_view(kEndOfFileLine, 1);
  Channel& c = *cp;
  ++c.linesTaken;
  for (;;) {
    char* from = c.buffer + c.pos;
    size_t available = c.end - c.pos;
    if (available > 0) {
      auto* lf = static_cast<char*>(memchr(from, '\n', available));
      if (lf != nullptr) {
        size_t amount = static_cast<size_t>(lf - from);
        c.pos += amount + 1;
        if (!c.inLongLine) return Deliver(c, from, amount);
        GatherLine(c, from, amount);
        c.inLongLine = false;
        return std::string_view(c.line, c.lineLength);
      }
    }
    if (c.exhausted && c.sniffed) {
      // A last line without LF; only CRs, or nothing at all, is the end.
      if (!c.inLongLine) c.lineLength = 0;
      c.inLongLine = false;
      GatherLine(c, from, available);
      c.pos = c.end;
      if (c.lineLength == 0) return std::string_view(kEndOfFileLine, 1);
      return std::string_view(c.line, c.lineLength);
    }
    if (c.buffer && (c.inLongLine || (c.pos == 0 && c.end == kReadBufferSize))) {
      // The line is longer than the buffer: keep what counts of it, drop
      // the rest as it streams past.
      if (!c.inLongLine) c.lineLength = 0;
      c.inLongLine = true;
      GatherLine(c, from, available);
      c.pos = c.end = 0;
    } else if (c.buffer && available > 0) {
      memmove(c.buffer, from, available);
      c.pos = 0;
      c.end = available;
    } else {
      c.pos = c.end = 0;
    }
    Fill(c);
  }
}

namespace {

void TakeWantedLines(ChannelId cid, const HeadSet& set, LineBatch& batch) {
  batch.count = 0;
  Channel* c = Lookup(cid);
  // Passing over lines may take several rounds of the buffer.
  while (c != nullptr && c->buffer && !c->inLongLine) {
    const size_t before = c->pos;
    TakeLines(*c, set, batch);
    if (batch.count > 0) return;
    if (c->pos == before) break;  // the next line is for the general reader
  }
  batch.lines[0] = NextLine(cid);
  batch.numbers[0] = c != nullptr ? c->linesTaken : 1;
  batch.count = 1;
}

}  // namespace

void NextLines(ChannelId cid, LineBatch& batch) {
  TakeWantedLines(cid, HeadSetOf(LineHeads{0, nullptr, 0}), batch);
}

void NextLinesWithHeads(ChannelId cid, const LineHeads& wanted, LineBatch& batch) {
  TakeWantedLines(cid, HeadSetOf(wanted), batch);
}

void ReadLine(ChannelId cid, char (&data)[LineCapacity]) {
  std::string_view line = NextLine(cid);
  memcpy(data, line.data(), line.size());
  if (line.size() < LineCapacity) data[line.size()] = 0;
}

void WriteRaw(ChannelId cid, const void* data, uint32_t amount) {
  Channel* c = Lookup(cid);
  if (c == nullptr || amount == 0) return;
  if (!c->out) c->out = std::make_unique<char[]>(kWriteBufferSize);
  const char* from = static_cast<const char*>(data);
  if (c->outLength + amount > kWriteBufferSize) {
    Flush(*c);
    if (amount >= kWriteBufferSize) {
      if (!c->failed && !WriteAll(c->fd, from, amount)) c->failed = true;
      return;
    }
  }
  memcpy(c->out.get() + c->outLength, from, amount);
  c->outLength += amount;
}

void WriteRawV(ChannelId cid, const void* data, uint32_t amount) {
  WriteRaw(cid, data, amount);
}

void FWriteChar(ChannelId cid, char character) { WriteRaw(cid, &character, 1); }

void FWriteString(ChannelId cid, std::string_view string) {
  WriteRaw(cid, string.data(), static_cast<uint32_t>(string.size()));
}

void FWriteLn(ChannelId cid) {
  static const char kLineEnd[2] = {'\r', '\n'};
  WriteRawV(cid, kLineEnd, 2);
}

void FWriteLJCard(ChannelId cid, uint32_t value) {
  char buffer[64];
  CardinalToString(value, buffer, sizeof buffer);
  size_t blanks = 0;
  while (blanks < sizeof buffer && buffer[blanks] == ' ') ++blanks;
  WriteRaw(cid, buffer + blanks, static_cast<uint32_t>(sizeof buffer - blanks));
}

bool Exists(const std::string& name) {
  std::string path = name.substr(0, strnlen(name.c_str(), name.size()));
  if (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

void DeleteFile(const std::string& name) { unlink(name.c_str()); }

namespace {

// Copies a regular file to a name that must not exist yet. A copy that fails
// half-way is removed again.
bool CopyFile(const std::string& from, const std::string& to) {
  int in = OpenRetrying(from.c_str(), O_RDONLY, 0);
  if (in < 0) return false;
  struct stat status;
  if (fstat(in, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(in);
    return false;
  }
  int out = OpenRetrying(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                         status.st_mode & 0777);
  if (out < 0) {
    close(in);
    return false;
  }
  std::vector<char> block(kWriteBufferSize);
  bool ok = true;
  for (;;) {
    ssize_t got = read(in, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    if (!WriteAll(out, block.data(), static_cast<size_t>(got))) {
      ok = false;
      break;
    }
  }
  if (close(out) != 0) ok = false;
  close(in);
  if (!ok) unlink(to.c_str());
  return ok;
}

}  // namespace

bool MoveFile(const std::string& oldname, const std::string& newname) {
  if (renameat2(AT_FDCWD, oldname.c_str(), AT_FDCWD, newname.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EINVAL || errno == ENOSYS) {
    // A file system without the no-replace rename: a hard link never
    // replaces either.
    if (link(oldname.c_str(), newname.c_str()) != 0) {
      if (errno != EXDEV) return false;
    } else {
      if (unlink(oldname.c_str()) == 0) return true;
      unlink(newname.c_str());
      return false;
    }
  } else if (errno != EXDEV) {
    return false;
  }
  if (!CopyFile(oldname, newname)) return false;
  return unlink(oldname.c_str()) == 0;
}

void LimitWritableBytesForTesting(uint64_t bytes) { writableBytes = bytes; }
void RemoveWriteLimitForTesting() { writableBytes = UINT64_MAX; }
