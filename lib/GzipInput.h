// GzipInput: the inflater of a compressed log. ISA-L's decoder where the
// build has it (several times faster), zlib's otherwise; both give exactly
// the text of a complete file, member after member. It does no reading of
// its own: the caller hands it the compressed bytes when it asks for them.
// Internal to lib/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "FileOps.h"

namespace fileops {

struct Inflater;
struct InflaterDeleter {
  void operator()(Inflater* inflater) const;
};
using InflaterPtr = std::unique_ptr<Inflater, InflaterDeleter>;

// The compressed bytes an inflater holds at most: one read-ahead buffer,
// so that the bytes read to recognise the file fit (and, in the fuzz
// build's small read-ahead, the compressed bytes run out often too).
inline constexpr size_t kCompressedBufferSize = ReadAheadBytes;

// A new inflater whose first compressed bytes are `first[0, amount)` (at
// most kCompressedBufferSize); `inputEnded` when no more will come. ISA-L's
// decoder can stop a few bytes short of zlib's in a damaged member, so it is
// used only when `canReadAgain`: the caller can then hand the member over
// again to zlib's (see InflateAgain). Null when no decoder can be made.
InflaterPtr StartInflating(const char* first, size_t amount, bool inputEnded, bool canReadAgain);

struct Inflated {
  size_t produced;     // bytes written
  bool needsInput;     // it has used up its compressed bytes: give it more
  bool ended;          // the data is over; later calls produce nothing
  bool damaged;        // with `ended`: it ends at damage, not at its true end
  bool memberEnded;    // it stopped at the end of a member whose text came out
};

// Inflates into `into[0, room)`. It stops when the room is full, when it
// needs input, or at the end of the data; ISA-L's decoder also at the end
// of a member that gave text, so that no call gives the text of two. The data ends whole after a
// member whose trailer matches (CRC-32 and length), when the compressed
// bytes end there or only zero bytes follow to their end (padding). It ends
// damaged at anything else: bytes that do not decode, a header with a
// reserved flag bit set, a wrong or cut trailer, compressed bytes that end
// inside a member, bytes after a member that begin no member. What was
// inflated before the damage is kept.
Inflated Inflate(Inflater& inflater, char* into, size_t room);

// Of a member inflated by ISA-L's decoder: where it begins among the
// compressed bytes handed over (0 is the first of them), and how many bytes
// of its text have come out. False with zlib's decoder. A caller that hands
// the member over again from there to a new inflater, with canReadAgain
// false, and drops the first `produced` bytes, gets the rest of zlib's text.
bool IsalMemberPlace(const Inflater& inflater, uint64_t& memberStart, uint64_t& produced);

// The first `room` bytes (or fewer) of the text that zlib's decoder makes
// of one member, whose compressed bytes `next` hands over in turn (0 at
// their end). `whole` is true when that is all the text zlib gets of the
// member: it ended, or was damaged, before `room` bytes.
using NextCompressedBytes = std::function<size_t(unsigned char* into, size_t amount)>;
size_t ZlibTextOfMember(const NextCompressedBytes& next, char* into, size_t room, bool& whole);

// The compressed bytes handed over so far, the first ones included.
uint64_t CompressedBytesTaken(const Inflater& inflater);

// Where the next compressed bytes go: room for `capacity` bytes. Then
// InputArrived tells how many came; 0 means the compressed input has ended.
unsigned char* InputSpace(Inflater& inflater, size_t& capacity);
void InputArrived(Inflater& inflater, size_t amount);

// Which decoder new inflaters use. ISA-L's is chosen where it is built in;
// tests switch to zlib's to hold both to the same rules.
enum class Decoder { isal, zlib };
bool DecoderBuiltIn(Decoder decoder);
void UseDecoder(Decoder decoder);
Decoder DecoderInUse();

}  // namespace fileops
