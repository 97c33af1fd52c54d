// GzipInput: the inflater of a compressed log. ISA-L's decoder where the
// build has it (several times faster), zlib's otherwise; both give exactly
// the text of a complete file, member after member. It does no reading of
// its own: the caller hands it the compressed bytes when it asks for them.
// Internal to lib/.
#pragma once

#include <cstddef>
#include <memory>

namespace fileops {

struct Inflater;
struct InflaterDeleter {
  void operator()(Inflater* inflater) const;
};
using InflaterPtr = std::unique_ptr<Inflater, InflaterDeleter>;

// The compressed bytes an inflater holds at most; at least one read-ahead
// buffer, so that the bytes read to recognise the file fit.
inline constexpr size_t kCompressedBufferSize = 128 * 1024;

// A new inflater whose first compressed bytes are `first[0, amount)` (at
// most kCompressedBufferSize); `inputEnded` when no more will come. Null
// when no decoder can be made.
InflaterPtr StartInflating(const char* first, size_t amount, bool inputEnded);

struct Inflated {
  size_t produced;  // bytes written
  bool needsInput;  // it has used up its compressed bytes: give it more
  bool ended;       // the data is over; later calls produce nothing
};

// Inflates into `into[0, room)`. It stops when the room is full, when it
// needs input, or at the end of the data: the end of the last member, the
// end of the compressed bytes in the middle of one (a cut-off file), or
// bytes that are not gzip data (damage, or padding after the last member).
// What was inflated before the damage is kept.
Inflated Inflate(Inflater& inflater, char* into, size_t room);

// Where the next compressed bytes go: room for `capacity` bytes. Then
// InputArrived tells how many came; 0 means the compressed input has ended.
unsigned char* InputSpace(Inflater& inflater, size_t& capacity);
void InputArrived(Inflater& inflater, size_t amount);

// Which decoder new inflaters use. ISA-L's is chosen where it is built in;
// tests switch to zlib's to hold both to the same rules.
enum class Decoder { isal, zlib };
bool DecoderBuiltIn(Decoder decoder);
void UseDecoder(Decoder decoder);

}  // namespace fileops
