// The inflater of compressed logs, driven the way the reader drives it (and
// once through the reader itself), with every decoder the build has. A
// complete file must give exactly its text, whatever the members and however
// the bytes arrive; a cut-off or damaged one must give the text before the
// cut or the damage and then end.
#include "GzipInput.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "FileOps.h"
#include "ReadAhead.h"
#include "TestSupport.h"

using namespace fileops;

namespace {

// Log-like lines with enough randomness that the compressed form outgrows
// the inflater's input buffer.
std::string RandomText(unsigned seed, size_t size) {
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) {
    text += "2024-03-01 12:00:";
    for (int i = random() % 60; i > 0; --i) text += static_cast<char>('a' + random() % 26);
    text += random() % 4 == 0 ? "\n" : "\r\n";
  }
  return text;
}

// One gzip member of `text` at zlib level `level` (0: stored blocks), with
// the optional header fields when `header` is given.
std::string Member(const std::string& text, int level, gz_header* header = nullptr) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  if (header != nullptr && deflateSetHeader(&z, header) != Z_OK)
    throw std::runtime_error("deflateSetHeader");
  std::string out(deflateBound(&z, text.size()) + 1024, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A member whose header carries every optional field: extra bytes, a file
// name, a comment and the header's own CRC.
std::string MemberWithFullHeader(const std::string& text) {
  gz_header header{};
  static unsigned char extra[] = {'A', 'B', 4, 0, 1, 2, 3, 4};
  static unsigned char name[] = "Tovrin.log.1";
  static unsigned char comment[] = "rotated by logrotate";
  header.extra = extra;
  header.extra_len = sizeof extra;
  header.name = name;
  header.comment = comment;
  header.hcrc = 1;
  return Member(text, 6, &header);
}

// A member of exactly `size` bytes: `text` at level 6, first cut short until
// it fits, and a header comment as long as the rest.
std::string MemberFilling(std::string& text, size_t size) {
  while (Member(text, 6).size() >= size) text.resize(text.size() * 15 / 16);
  std::string comment(size - Member(text, 6).size() - 1, 'c');  // and its NUL
  gz_header header{};
  header.comment = reinterpret_cast<Bytef*>(comment.data());
  std::string member = Member(text, 6, &header);
  if (member.size() != size) throw std::runtime_error("the member has the wrong size");
  return member;
}

// What zlib's inflate gets out of `gz` given all of it at once, member after
// member, until the end or the first error: the reference for what a
// decoder can honestly deliver.
std::string ZlibReadable(const std::string& gz) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  std::string text;
  char chunk[65536];
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    const int status = inflate(&z, Z_NO_FLUSH);
    text.append(chunk, sizeof chunk - z.avail_out);
    if (status == Z_STREAM_END) {
      if (z.avail_in == 0 || inflateReset(&z) != Z_OK) break;
    } else if (status != Z_OK || z.avail_out != 0) {
      break;
    }
  }
  inflateEnd(&z);
  return text;
}

// Inflates all of `gz`, handing it over at most `piece` bytes at a time and
// asking for at most `room` bytes per call, and checks the inflater keeps
// its side of the bargain on every call.
std::string InflateInPieces(const std::string& gz, size_t piece, size_t room) {
  const size_t first = std::min({piece, gz.size(), kCompressedBufferSize});
  InflaterPtr inflater = StartInflating(gz.data(), first, first == gz.size(), true);
  if (!inflater) {
    ADD_FAILURE() << "no inflater";
    return "";
  }
  size_t at = first;
  std::string text;
  std::vector<char> out(room);
  // Every call either fills the room, asks for input or ends.
  const size_t enough = gz.size() + 16 * 1024 * 1024 / room + 100;
  for (size_t call = 0;; ++call) {
    if (call > enough) {
      ADD_FAILURE() << "no end after " << call << " calls";
      break;
    }
    const Inflated step = Inflate(*inflater, out.data(), room);
    text.append(out.data(), step.produced);
    EXPECT_LE(step.produced, room);
    if (step.ended) {
      EXPECT_FALSE(step.needsInput);
      const Inflated after = Inflate(*inflater, out.data(), room);
      EXPECT_TRUE(after.ended && after.produced == 0) << "data after the end";
      break;
    }
    if (!step.needsInput) {
      if (!step.memberEnded) {
        EXPECT_EQ(step.produced, room) << "stopped short without a reason";
      }
      continue;
    }
    size_t capacity = 0;
    unsigned char* space = InputSpace(*inflater, capacity);
    const size_t amount = std::min({piece, capacity, gz.size() - at});
    memcpy(space, gz.data() + at, amount);
    at += amount;
    InputArrived(*inflater, amount);
  }
  return text;
}

// Runs `check` once with every decoder the build has, then goes back to
// the default one.
template <typename Check>
void WithEveryDecoder(Check check) {
  for (Decoder decoder : {Decoder::isal, Decoder::zlib}) {
    if (!DecoderBuiltIn(decoder)) continue;
    SCOPED_TRACE(decoder == Decoder::isal ? "ISA-L" : "zlib");
    UseDecoder(decoder);
    check();
  }
  UseDecoder(DecoderBuiltIn(Decoder::isal) ? Decoder::isal : Decoder::zlib);
}

// How the bytes arrive and how much is asked for at a time.
struct Pace {
  size_t piece;
  size_t room;
};
const Pace kPaces[] = {{1, 1 << 20}, {7, 1}, {4096, 577}, {1 << 30, 1 << 20}};

}  // namespace

TEST(GzipInput, CompleteFilesGiveExactlyTheirText) {
  const std::string a = RandomText(1, 300 * 1024), b = RandomText(2, 5000);
  const std::string empty = Member("", 6);
  std::string fills = RandomText(6, 400 * 1024);
  const std::string fillingMember = MemberFilling(fills, kCompressedBufferSize);
  const struct Case {
    const char* what;
    std::string gz;
    std::string text;
  } cases[] = {
      {"one member", Member(a, 6), a},
      {"one empty member", empty, ""},
      {"empty members around and between", empty + Member(a, 1) + empty + empty + Member(b, 9) + empty,
       a + b},
      {"stored blocks, then compressed ones", Member(b, 0) + Member(a, 9), b + a},
      {"every optional header field", MemberWithFullHeader(b) + MemberWithFullHeader(a), b + a},
      {"zero padding after the member", Member(b, 6) + std::string(1000, '\0'), b},
      {"garbage after the member", Member(b, 6) + "not gzip at all\n", b},
      {"the start of a header after the member", Member(a, 6) + "\x1f\x8b\x08", a},
      // Handed over in pieces of the buffer's size, the first member ends
      // with the input: the decoder has to ask for more, not end.
      {"a first member as long as the input buffer", fillingMember + Member(b, 6), fills + b},
  };
  WithEveryDecoder([&] {
    for (const Case& c : cases) {
      for (const Pace& pace : kPaces) {
        SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(pace.piece) +
                     ", room " + std::to_string(pace.room));
        ASSERT_EQ(ZlibReadable(c.gz), c.text) << "the case itself is wrong";
        EXPECT_TRUE(InflateInPieces(c.gz, pace.piece, pace.room) == c.text);
      }
    }
  });
}

// Of a cut-off file the text up to the cut comes out, at most a few bytes
// short of what zlib gets from the same bytes: a decoder may hold back the
// bytes of a symbol it cannot finish.
TEST(GzipInput, CutOffFileGivesItsTextUpToTheCut) {
  constexpr size_t kSlack = 16;
  const std::string a = RandomText(3, 40 * 1024), b = RandomText(4, 20 * 1024);
  const std::string first = Member(a, 6), joined = first + Member(b, 6);
  std::vector<size_t> cuts;
  for (size_t cut = 0; cut < 40; ++cut) cuts.push_back(cut);  // inside the header
  for (size_t cut = 40; cut < joined.size(); cut += 211) cuts.push_back(cut);
  for (size_t cut = first.size() - 9; cut < first.size() + 12; ++cut) cuts.push_back(cut);
  for (size_t cut = joined.size() - 9; cut < joined.size(); ++cut) cuts.push_back(cut);
  WithEveryDecoder([&] {
    for (size_t cut : cuts) {
      SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(joined.size()));
      const std::string bytes = joined.substr(0, cut);
      const std::string reference = ZlibReadable(bytes);
      const std::string text = InflateInPieces(bytes, 4096, 65536);
      ASSERT_EQ((a + b).compare(0, text.size(), text), 0) << "not the start of the text";
      EXPECT_LE(text.size(), reference.size());
      EXPECT_GE(text.size() + kSlack, reference.size());
      if (cut == first.size()) {
        EXPECT_EQ(text, a) << "a whole first member";
      }
    }
  });
}

// A damaged byte ends the data somewhere after it (a changed literal can go
// unnoticed until the CRC at the end), but every byte before the damage comes
// out as it was.
TEST(GzipInput, DamagedFileGivesTheTextBeforeTheDamage) {
  const std::string a = RandomText(5, 60 * 1024);
  const std::string gz = Member(a, 6);
  WithEveryDecoder([&] {
    for (size_t at = 10; at < gz.size(); at += 173) {
      for (unsigned char flip : {0x01, 0x80, 0xff}) {
        SCOPED_TRACE("byte " + std::to_string(at) + " xor " + std::to_string(flip));
        std::string damaged = gz;
        damaged[at] = static_cast<char>(damaged[at] ^ flip);
        const std::string reference = ZlibReadable(damaged);
        const size_t sound = static_cast<size_t>(
            std::mismatch(reference.begin(), reference.end(), a.begin(), a.end()).first -
            reference.begin());
        const std::string text = InflateInPieces(damaged, 4096, 65536);
        EXPECT_EQ(text.compare(0, sound, a, 0, sound), 0)
            << "differs before byte " << sound << " of the text, where zlib's still agrees";
      }
    }
  });
}

// The reader of a compressed file reads as much as its buffer holds; when the
// first member ends exactly there, the next member is read all the same,
// with every decoder, on the reader thread and without it.
TEST(GzipInput, AFirstMemberThatEndsWithTheFirstReadIsFollowedByTheNext) {
  std::string first = RandomText(7, 400 * 1024);
  const std::string second = RandomText(8, 3000);
  ScratchDir dir;
  WriteFile(dir / "log.gz", MemberFilling(first, ReadAheadBytes) + Member(second, 6));
  std::string expected = first + second;
  std::erase(expected, '\r');
  WithEveryDecoder([&] {
    for (ReaderThread thread : {ReaderThread::always, ReaderThread::never}) {
      SCOPED_TRACE(thread == ReaderThread::always ? "on the reader thread" : "in line");
      UseReaderThread(thread);
      const ChannelId cid = OpenOldFile(dir / "log.gz", false, false);
      ASSERT_NE(cid, NoChannel);
      std::string text;
      for (std::string_view line; (line = NextLine(cid)).empty() || line[0] != EndOfFileMark;) {
        text.append(line);
        text += '\n';
      }
      CloseFile(cid);
      EXPECT_TRUE(text == expected) << "read " << text.size() << " of the " << expected.size()
                                    << " bytes of the two members";
    }
  });
  UseReaderThread(ReaderThread::automatic);
}
