#include "LineFilter.h"

#include "LowLevel.h"

namespace fileops {

namespace {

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

}  // namespace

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

void TakeLines(Channel& c, const HeadSet& wanted, LineBatch& batch) {
  // A copy of its own: the stores into the batch could alias the caller's
  // set, and the heads must stay in registers for the whole loop.
  const HeadSet set = wanted;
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


}  // namespace fileops
