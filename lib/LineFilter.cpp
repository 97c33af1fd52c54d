#include "LineFilter.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LINE_FINDER_X86 1
#endif

#include "LowLevel.h"

namespace fileops {

namespace {

// Positions are kept as offsets from the start of the buffer's blank front,
// so that the one before the first line (its predecessor's LF) is never
// negative. The top bit of a line end says that a CR stands just before it.
constexpr uint32_t kOffsetBits = 0x7FFFFFFFu;
constexpr uint32_t kCrBeforeEnd = 0x80000000u;
static_assert(kReadFront + kReadBufferSize + kReadSlack < kOffsetBits, "offsets fit beside the flag");
static_assert(kCrBeforeEnd == ~kOffsetBits && (kCrBeforeEnd >> 31) == 1, "the flag is the top bit, read with a shift by 31");

// Line ends are collected in rounds of at least this many (and at most one
// block more than that); a round never collects far more than the batch can
// still take, so that little is searched twice.
constexpr size_t kRoundEnds = LineBatchCapacity;
constexpr size_t kMinRoundEnds = 64;
// The vector pass reads up to 16 ends past the last one collected.
constexpr size_t kEndsCapacity = 1 + kRoundEnds + 64 + 16;

// Bit i of each mask is set when p[i] is a LF, a CR, or EndOfFileMark, for
// the 64 bytes from p.
struct BlockMarks {
  uint64_t lfs;
  uint64_t crs;
  uint64_t marks;
};

inline uint64_t BitsBelow(unsigned n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

// The wanted lanes among the lines whose ends are ends[1..L] (ends[0] is the
// end before the first), as bits: a line is wanted when it is long enough to
// hold a head at the column and the head is one of the set's.

struct Portable {
  static constexpr size_t kLanes = 4;
  static BlockMarks Marks(const char* p) {
    BlockMarks m{0, 0, 0};
    for (int i = 0; i < 64; ++i) {
      m.lfs |= static_cast<uint64_t>(p[i] == '\n') << i;
      m.crs |= static_cast<uint64_t>(p[i] == '\r') << i;
      m.marks |= static_cast<uint64_t>(p[i] == EndOfFileMark) << i;
    }
    return m;
  }
  static unsigned Wanted(const char* origin, const uint32_t* ends, const HeadSet& set) {
    unsigned bits = 0;
    for (size_t j = 0; j < kLanes; ++j) {
      const uint32_t start = (ends[j] & kOffsetBits) + 1;
      const uint32_t end = ends[j + 1] & kOffsetBits;
      const uint32_t length = end - start - (ends[j + 1] >> 31);
      const uint32_t head = FourCharacters(origin + start + set.column);
      bool known = false;
      for (uint32_t candidate : set.heads) known |= head == candidate;
      bits |= static_cast<unsigned>(known && length >= set.column + 4) << j;
    }
    return bits;
  }
};

#if defined(LINE_FINDER_X86)

struct Sse2 {
  static constexpr size_t kLanes = 4;
  __attribute__((target("sse2"))) static BlockMarks Marks(const char* p) {
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i mark = _mm_set1_epi8(EndOfFileMark);
    BlockMarks m{0, 0, 0};
    for (int i = 0; i < 4; ++i) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      auto bits = [&](__m128i wanted) {
        return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, wanted))))
               << (16 * i);
      };
      m.lfs |= bits(lf);
      m.crs |= bits(cr);
      m.marks |= bits(mark);
    }
    return m;
  }
  __attribute__((target("sse2"))) static unsigned Wanted(const char* origin, const uint32_t* ends,
                                                         const HeadSet& set) {
    uint32_t starts[kLanes], heads[kLanes];
    for (size_t j = 0; j < kLanes; ++j) {
      starts[j] = (ends[j] & kOffsetBits) + 1;
      heads[j] = FourCharacters(origin + starts[j] + set.column);
    }
    const __m128i start = _mm_loadu_si128(reinterpret_cast<const __m128i*>(starts));
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(heads));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ends + 1));
    const __m128i end = _mm_and_si128(next, _mm_set1_epi32(static_cast<int>(kOffsetBits)));
    const __m128i cr = _mm_srli_epi32(next, 31);
    const __m128i length = _mm_sub_epi32(_mm_sub_epi32(end, start), cr);
    __m128i known = _mm_setzero_si128();
    for (uint32_t candidate : set.heads) {
      known = _mm_or_si128(known, _mm_cmpeq_epi32(head, _mm_set1_epi32(static_cast<int>(candidate))));
    }
    const __m128i longEnough = _mm_cmpgt_epi32(length, _mm_set1_epi32(static_cast<int>(set.column + 3)));
    return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(known, longEnough))));
  }
};

struct Avx2 {
  static constexpr size_t kLanes = 8;
  __attribute__((target("avx2"))) static uint64_t Bits(__m256i a, __m256i b, char wanted) {
    const __m256i w = _mm256_set1_epi8(wanted);
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, w)))) |
           static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, w)))) << 32;
  }
  __attribute__((target("avx2"))) static BlockMarks Marks(const char* p) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    return BlockMarks{Bits(a, b, '\n'), Bits(a, b, '\r'), Bits(a, b, EndOfFileMark)};
  }
  __attribute__((target("avx2"))) static unsigned Wanted(const char* origin, const uint32_t* ends,
                                                         const HeadSet& set) {
    const __m256i offsets = _mm256_set1_epi32(static_cast<int>(kOffsetBits));
    const __m256i previous = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ends));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ends + 1));
    const __m256i start = _mm256_add_epi32(_mm256_and_si256(previous, offsets), _mm256_set1_epi32(1));
    const __m256i length = _mm256_sub_epi32(_mm256_sub_epi32(_mm256_and_si256(next, offsets), start),
                                            _mm256_srli_epi32(next, 31));
    const __m256i head = _mm256_i32gather_epi32(
        reinterpret_cast<const int*>(origin + set.column), start, 1);
    __m256i known = _mm256_setzero_si256();
    for (uint32_t candidate : set.heads) {
      known = _mm256_or_si256(known, _mm256_cmpeq_epi32(head, _mm256_set1_epi32(static_cast<int>(candidate))));
    }
    const __m256i longEnough =
        _mm256_cmpgt_epi32(length, _mm256_set1_epi32(static_cast<int>(set.column + 3)));
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(known, longEnough))));
  }
};

struct Avx512 {
  static constexpr size_t kLanes = 16;
  __attribute__((target("avx512f,avx512bw"))) static BlockMarks Marks(const char* p) {
    const __m512i v = _mm512_loadu_si512(p);
    return BlockMarks{_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')),
                      _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r')),
                      _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(EndOfFileMark))};
  }
  __attribute__((target("avx512f,avx512bw"))) static unsigned Wanted(const char* origin, const uint32_t* ends,
                                                                     const HeadSet& set) {
    const __m512i offsets = _mm512_set1_epi32(static_cast<int>(kOffsetBits));
    const __m512i previous = _mm512_loadu_si512(ends);
    const __m512i next = _mm512_loadu_si512(ends + 1);
    const __m512i start = _mm512_add_epi32(_mm512_and_si512(previous, offsets), _mm512_set1_epi32(1));
    const __m512i length = _mm512_sub_epi32(_mm512_sub_epi32(_mm512_and_si512(next, offsets), start),
                                            _mm512_maskz_srli_epi32(0xFFFF, next, 31));
    // The masked forms: the plain ones start from an undefined vector, which
    // this compiler's warnings take for an uninitialised one.
    const __m512i head = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xFFFF, start, origin + set.column, 1);
    __mmask16 known = 0;
    for (uint32_t candidate : set.heads) {
      known |= _mm512_cmpeq_epi32_mask(head, _mm512_set1_epi32(static_cast<int>(candidate)));
    }
    return known & _mm512_cmpgt_epu32_mask(length, _mm512_set1_epi32(static_cast<int>(set.column + 3)));
  }
};

#endif  // LINE_FINDER_X86

// The reader's fast path over the buffered bytes, in rounds: first the line
// ends of a stretch of the buffer, 64 bytes at a time, then the heads of all
// those lines, a vector of lines at a time.
template <class Isa>
inline void TakeLinesWith(Channel& c, const HeadSet& wanted, LineBatch& batch) {
  constexpr size_t L = Isa::kLanes;
  // A copy of its own: the stores into the batch could alias the caller's
  // set, and the heads must stay in registers for the whole loop.
  const HeadSet set = wanted;
  const char* const origin = c.buffer - kReadFront;
  const uint32_t endAt = static_cast<uint32_t>(c.end + kReadFront);
  uint32_t lineStart = static_cast<uint32_t>(c.pos + kReadFront);
  uint64_t number = c.linesTaken;
  size_t count = 0;
  uint32_t ends[kEndsCapacity];

  // The search goes on at `scan`; what it needs of the byte before.
  uint32_t scan = lineStart;
  bool scanStartsLine = true;
  uint64_t crBefore = 0;
  bool stopped = false;
  while (!stopped && count < LineBatchCapacity && scan < endAt) {
    const size_t room = LineBatchCapacity - count;
    const size_t wantEnds = room < kMinRoundEnds ? kMinRoundEnds : room;
    size_t n = 0;
    ends[0] = lineStart - 1;
    while (scan < endAt && n < wantEnds) {
      const uint32_t available = endAt - scan;
      const uint64_t valid = BitsBelow(available < 64 ? available : 64);
      const BlockMarks m = Isa::Marks(origin + scan);
      uint64_t lfs = m.lfs & valid;
      const uint64_t lineStarts = (lfs << 1) | static_cast<uint64_t>(scanStartsLine);
      const uint64_t lfNext = (lfs >> 1) | (uint64_t{available > 64 && origin[scan + 64] == '\n'} << 63);
      // A CR that no LF follows, or a line that begins with the end-of-file
      // character: the general reader takes it from its line on.
      const uint64_t stops = (m.crs & valid & ~lfNext) | (m.marks & valid & lineStarts);
      if (stops != 0) {
        lfs &= BitsBelow(static_cast<unsigned>(__builtin_ctzll(stops)));
        stopped = true;
      }
      const uint64_t crLfs = lfs & ((m.crs << 1) | crBefore);
      for (uint64_t rest = lfs; rest != 0; rest &= rest - 1) {
        const unsigned at = static_cast<unsigned>(__builtin_ctzll(rest));
        ends[++n] = (scan + at) | (static_cast<uint32_t>((crLfs >> at) & 1) << 31);
      }
      if (stopped) break;
      scanStartsLine = (lfs >> 63) != 0;
      crBefore = m.crs >> 63;
      scan += 64;
    }
    // The lanes past the last end look at a harmless copy of it.
    for (size_t j = 1; j <= L; ++j) ends[n + j] = ends[n];

    for (size_t first = 0; first < n; first += L) {
      unsigned bits = set.all ? (1u << L) - 1 : Isa::Wanted(origin, ends + first, set);
      if (n - first < L) bits &= (1u << (n - first)) - 1;
      for (; bits != 0; bits &= bits - 1) {
        const size_t i = first + static_cast<size_t>(__builtin_ctz(bits));
        const uint32_t start = (ends[i] & kOffsetBits) + 1;
        const uint32_t end = ends[i + 1] & kOffsetBits;
        const size_t length = end - start - (ends[i + 1] >> 31);
        batch.lines[count] = std::string_view(origin + start, length < LineCapacity ? length : LineCapacity);
        batch.numbers[count] = number + i + 1;
        if (++count == LineBatchCapacity) {
          c.pos = end + 1 - kReadFront;
          c.linesTaken = number + i + 1;
          batch.count = count;
          return;
        }
      }
    }
    number += n;
    lineStart = (ends[n] & kOffsetBits) + 1;
  }
  c.pos = lineStart - kReadFront;
  c.linesTaken = number;
  batch.count = count;
}

using TakeLinesFunction = void (*)(Channel&, const HeadSet&, LineBatch&);

// Each is compiled for its own instructions, with the shared loop inlined.
__attribute__((flatten)) void TakeLinesPortable(Channel& c, const HeadSet& set, LineBatch& batch) {
  TakeLinesWith<Portable>(c, set, batch);
}
#if defined(LINE_FINDER_X86)
__attribute__((target("sse2"), flatten)) void TakeLinesSse2(Channel& c, const HeadSet& set, LineBatch& batch) {
  TakeLinesWith<Sse2>(c, set, batch);
}
__attribute__((target("avx2"), flatten)) void TakeLinesAvx2(Channel& c, const HeadSet& set, LineBatch& batch) {
  TakeLinesWith<Avx2>(c, set, batch);
}
__attribute__((target("avx512f,avx512bw"), flatten)) void TakeLinesAvx512(Channel& c, const HeadSet& set,
                                                                        LineBatch& batch) {
  TakeLinesWith<Avx512>(c, set, batch);
}
#endif

TakeLinesFunction FunctionOf(LineFinder finder) {
  switch (finder) {
#if defined(LINE_FINDER_X86)
    case LineFinder::sse2: return TakeLinesSse2;
    case LineFinder::avx2: return TakeLinesAvx2;
    case LineFinder::avx512: return TakeLinesAvx512;
#endif
    default: return TakeLinesPortable;
  }
}

LineFinder WidestAvailable() {
  LineFinder widest = LineFinder::portable;
  for (LineFinder finder : AllLineFinders) {
    if (LineFinderAvailable(finder)) widest = finder;
  }
  return widest;
}

// Chosen once, before any reading; threads that read later only load it.
std::atomic<LineFinder> chosen{WidestAvailable()};

}  // namespace

bool LineFinderAvailable(LineFinder finder) {
#if defined(LINE_FINDER_X86)
  __builtin_cpu_init();
  switch (finder) {
    case LineFinder::portable: return true;
    case LineFinder::sse2: return __builtin_cpu_supports("sse2");
    case LineFinder::avx2: return __builtin_cpu_supports("avx2");
    case LineFinder::avx512: return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  }
  return false;
#else
  return finder == LineFinder::portable;
#endif
}

LineFinder CurrentLineFinder() { return chosen.load(std::memory_order_relaxed); }

void UseLineFinderForTesting(LineFinder finder) {
  if (LineFinderAvailable(finder)) chosen.store(finder, std::memory_order_relaxed);
}

HeadSet HeadSetOf(const LineHeads& wanted) {
  HeadSet set;
  set.all = wanted.count == 0 || wanted.count > 12;
  set.column = wanted.column;
  for (size_t i = 0; i < 12; ++i) set.heads[i] = set.all ? 0 : wanted.heads[i < wanted.count ? i : 0];
  return set;
}

void TakeLines(Channel& c, const HeadSet& set, LineBatch& batch) {
  FunctionOf(CurrentLineFinder())(c, set, batch);
}

}  // namespace fileops
