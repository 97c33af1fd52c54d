#include "GzipInput.h"

#include <zlib.h>

#include <cstring>
#include <new>

#include "FileOps.h"

#if defined(MAXUSERS_HAVE_ISAL)
#include <isa-l/igzip_lib.h>
#endif

namespace fileops {

namespace {

#if defined(MAXUSERS_HAVE_ISAL)
Decoder chosenDecoder = Decoder::isal;
#else
Decoder chosenDecoder = Decoder::zlib;
#endif

}  // namespace

struct Inflater {
  Decoder decoder = Decoder::zlib;
  bool inputEnded = false;
  bool ended = false;
  bool damaged = false;
  bool zlibStarted = false;  // inflateEnd is owed
  bool atHeader = true;      // a member's header comes next
  bool betweenMembers = false;  // a member has ended whole; what follows is not yet known
  bool inPadding = false;    // only zero bytes have come since the last member
  uint64_t taken = 0;        // compressed bytes handed over so far
  uint64_t memberStart = 0;  // where the member being inflated begins in them
  uint64_t memberProduced = 0;  // bytes of its text so far
  unsigned char input[kCompressedBufferSize];
  // The state of the decoder in use; its next_in and avail_in tell what of
  // `input` it has still to take.
  z_stream z{};
#if defined(MAXUSERS_HAVE_ISAL)
  inflate_state isal;
#endif

  unsigned char* nextIn() const {
#if defined(MAXUSERS_HAVE_ISAL)
    if (decoder == Decoder::isal) return isal.next_in;
#endif
    return z.next_in;
  }
  size_t availIn() const {
#if defined(MAXUSERS_HAVE_ISAL)
    if (decoder == Decoder::isal) return isal.avail_in;
#endif
    return z.avail_in;
  }
  void setIn(unsigned char* next, size_t avail) {
#if defined(MAXUSERS_HAVE_ISAL)
    if (decoder == Decoder::isal) {
      isal.next_in = next;
      isal.avail_in = static_cast<uint32_t>(avail);
      return;
    }
#endif
    z.next_in = next;
    z.avail_in = static_cast<uInt>(avail);
  }
};

void InflaterDeleter::operator()(Inflater* inflater) const {
  if (inflater->zlibStarted) inflateEnd(&inflater->z);
  delete inflater;
}

bool DecoderBuiltIn(Decoder decoder) {
#if defined(MAXUSERS_HAVE_ISAL)
  (void)decoder;
  return true;
#else
  return decoder == Decoder::zlib;
#endif
}

void UseDecoder(Decoder decoder) {
  if (DecoderBuiltIn(decoder)) chosenDecoder = decoder;
}

Decoder DecoderInUse() { return chosenDecoder; }

InflaterPtr StartInflating(const char* first, size_t amount, bool inputEnded, bool canReadAgain) {
  InflaterPtr inflater(new (std::nothrow) Inflater);
  if (!inflater || amount > kCompressedBufferSize) return nullptr;
  inflater->decoder = canReadAgain ? chosenDecoder : Decoder::zlib;
  inflater->taken = amount;
#if defined(MAXUSERS_HAVE_ISAL)
  if (inflater->decoder == Decoder::isal) {
    isal_inflate_init(&inflater->isal);
    // The decoder reads the gzip header and checks every member's CRC.
    inflater->isal.crc_flag = ISAL_GZIP;
  }
#endif
  if (inflater->decoder == Decoder::zlib) {
    // 16 + 15: gzip wrapper, largest window.
    if (inflateInit2(&inflater->z, 16 + MAX_WBITS) != Z_OK) return nullptr;
    inflater->zlibStarted = true;
  }
  if (amount > 0) memcpy(inflater->input, first, amount);
  inflater->setIn(inflater->input, amount);
  inflater->inputEnded = inputEnded;
  return inflater;
}

namespace {

// Both decoders end a member with every byte after it left unused, so the
// next member (or what stands in its place) starts at next_in.

// What follows a member that ended whole: nothing (the end), zero bytes to
// the end of the input (padding, the end as well), the next member, or
// damage. A member begins with any byte but 0; the decoder judges the rest.
enum class AfterMember { needsInput, end, nextMember, damage };
AfterMember LookAfterMember(Inflater& f) {
  unsigned char* next = f.nextIn();
  const size_t avail = f.availIn();
  if (!f.inPadding && avail > 0 && next[0] != 0) {
    f.betweenMembers = false;
    f.memberStart = f.taken - avail;
    f.memberProduced = 0;
    return AfterMember::nextMember;
  }
  if (avail > 0) {
    f.inPadding = true;
    for (size_t i = 0; i < avail; ++i) {
      if (next[i] != 0) return AfterMember::damage;
    }
    f.setIn(next + avail, 0);
  }
  return f.inputEnded ? AfterMember::end : AfterMember::needsInput;
}

// Ends the data, whole or damaged.
void EndData(Inflater& f, bool damaged) {
  f.ended = true;
  f.damaged = damaged;
}

#if defined(MAXUSERS_HAVE_ISAL)
// Whether the member header at p[0, n) may go to ISA-L: its decoder (2.30)
// gets the header's own CRC (flag FHCRC) wrong when the header arrives in
// pieces, so such a header waits until it is whole. Anything else goes on at
// once, bytes that are no header included: the decoder refuses those.
bool HeaderMayStart(const unsigned char* p, size_t n) {
  constexpr unsigned kHeaderCrc = 2, kExtra = 4, kName = 8, kComment = 16;
  if (n < 2) return false;
  if (p[0] != 0x1f || p[1] != 0x8b) return true;
  if (n < 4) return false;
  const unsigned flags = p[3];
  if ((flags & kHeaderCrc) == 0) return true;
  size_t at = 10;
  if ((flags & kExtra) != 0) {
    if (n < at + 2) return false;
    at += 2 + (p[at] | static_cast<size_t>(p[at + 1]) << 8);
  }
  for (unsigned text : {kName, kComment}) {
    if ((flags & text) == 0) continue;
    if (at >= n) return false;
    const void* nul = memchr(p + at, 0, n - at);
    if (nul == nullptr) return false;
    at = static_cast<size_t>(static_cast<const unsigned char*>(nul) - p) + 1;
  }
  return at + 2 <= n;
}

// A gzip header whose reserved flag bits (0x20, 0x40, 0x80) are set, which a
// decoder must refuse; zlib's does, ISA-L's reads on.
bool ReservedFlagsSet(const unsigned char* p, size_t n) {
  return n >= 4 && p[0] == 0x1f && p[1] == 0x8b && (p[3] & 0xe0) != 0;
}

Inflated InflateIsal(Inflater& f, char* into, size_t room) {
  inflate_state& s = f.isal;
  s.next_out = reinterpret_cast<uint8_t*>(into);
  s.avail_out = static_cast<uint32_t>(room);
  Inflated result{0, false, false, false, false};
  for (;;) {
    if (f.betweenMembers) {
      const AfterMember after = LookAfterMember(f);
      if (after == AfterMember::needsInput) {
        result.needsInput = true;
        break;
      }
      if (after != AfterMember::nextMember) {
        EndData(f, after == AfterMember::damage);
        break;
      }
      // The reset forgets the wrapper, and keeps next_in.
      isal_inflate_reset(&s);
      s.crc_flag = ISAL_GZIP;
      f.atHeader = true;
    }
    if (f.atHeader) {
      // A header too long for the input buffer goes as it is.
      if (!HeaderMayStart(s.next_in, s.avail_in) && !f.inputEnded &&
          s.avail_in < kCompressedBufferSize) {
        result.needsInput = true;
        break;
      }
      if (ReservedFlagsSet(s.next_in, s.avail_in)) {
        EndData(f, true);
        break;
      }
      f.atHeader = false;
    }
    const uint32_t roomBefore = s.avail_out;
    const int status = isal_inflate(&s);
    f.memberProduced += roomBefore - s.avail_out;
    if (status != ISAL_DECOMP_OK) {
      EndData(f, true);
      break;
    }
    if (s.block_state == ISAL_BLOCK_FINISH) {
      f.betweenMembers = true;
      if (s.avail_out < room) {
        result.memberEnded = true;
        break;
      }
      continue;
    }
    if (s.avail_out == 0) break;
    if (f.inputEnded) {
      EndData(f, true);  // cut off
      break;
    }
    result.needsInput = true;
    break;
  }
  result.produced = room - s.avail_out;
  result.ended = f.ended;
  result.damaged = f.damaged;
  return result;
}
#endif

Inflated InflateZlib(Inflater& f, char* into, size_t room) {
  z_stream& z = f.z;
  z.next_out = reinterpret_cast<unsigned char*>(into);
  z.avail_out = static_cast<uInt>(room);
  Inflated result{0, false, false, false, false};
  for (;;) {
    if (f.betweenMembers) {
      const AfterMember after = LookAfterMember(f);
      if (after == AfterMember::needsInput) {
        result.needsInput = true;
        break;
      }
      if (after != AfterMember::nextMember || inflateReset(&z) != Z_OK) {
        EndData(f, after != AfterMember::end);
        break;
      }
    }
    const int status = inflate(&z, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      // zlib has checked the trailer's CRC-32 and length.
      f.betweenMembers = true;
      continue;
    }
    // Z_BUF_ERROR is no damage: inflate could make no progress.
    if (status != Z_OK && status != Z_BUF_ERROR) {
      EndData(f, true);
      break;
    }
    if (z.avail_out == 0) break;
    if (f.inputEnded) {
      EndData(f, true);  // cut off
      break;
    }
    result.needsInput = true;
    break;
  }
  result.produced = room - z.avail_out;
  result.ended = f.ended;
  result.damaged = f.damaged;
  return result;
}

}  // namespace

Inflated Inflate(Inflater& inflater, char* into, size_t room) {
  if (inflater.ended || room == 0) {
    return Inflated{0, false, inflater.ended, inflater.ended && inflater.damaged, false};
  }
#if defined(MAXUSERS_HAVE_ISAL)
  if (inflater.decoder == Decoder::isal) return InflateIsal(inflater, into, room);
#endif
  return InflateZlib(inflater, into, room);
}

bool IsalMemberPlace(const Inflater& inflater, uint64_t& memberStart, uint64_t& produced) {
  if (inflater.decoder != Decoder::isal) return false;
  memberStart = inflater.memberStart;
  produced = inflater.memberProduced;
  return true;
}

uint64_t CompressedBytesTaken(const Inflater& inflater) { return inflater.taken; }

size_t ZlibTextOfMember(const NextCompressedBytes& next, char* into, size_t room, bool& whole) {
  whole = true;
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return 0;
  unsigned char input[16 * 1024];
  z.next_out = reinterpret_cast<unsigned char*>(into);
  z.avail_out = static_cast<uInt>(room);
  for (int status = Z_OK; status == Z_OK && z.avail_out > 0;) {
    if (z.avail_in == 0) {
      const size_t got = next(input, sizeof input);
      if (got == 0) break;
      z.next_in = input;
      z.avail_in = static_cast<uInt>(got);
    }
    status = inflate(&z, Z_NO_FLUSH);
  }
  const size_t length = room - z.avail_out;
  // Text that fills the room may go on.
  whole = length < room;
  inflateEnd(&z);
  return length;
}

unsigned char* InputSpace(Inflater& inflater, size_t& capacity) {
  // Bytes a decoder left unused stay in front of the new ones.
  const size_t left = inflater.availIn();
  memmove(inflater.input, inflater.nextIn(), left);
  inflater.setIn(inflater.input, left);
  capacity = kCompressedBufferSize - left;
  return inflater.input + left;
}

void InputArrived(Inflater& inflater, size_t amount) {
  if (amount == 0) {
    inflater.inputEnded = true;
    return;
  }
  inflater.setIn(inflater.input, inflater.availIn() + amount);
  inflater.taken += amount;
}

}  // namespace fileops

bool FasterDecoderInUse() { return fileops::DecoderInUse() != fileops::Decoder::zlib; }

void InflateWithZlibAlone(bool alone) {
  using fileops::Decoder;
  fileops::UseDecoder(alone || !fileops::DecoderBuiltIn(Decoder::isal) ? Decoder::zlib : Decoder::isal);
}
