#include "FileOps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "GzipInput.h"
#include "LineFilter.h"
#include "LowLevel.h"
#include "ReadAhead.h"
#include "SegmentReader.h"
#include "TestSupport.h"

using namespace std::string_literals;
using fileops::Decoder;
using fileops::DecoderBuiltIn;
using fileops::ReaderThread;
using fileops::UseDecoder;
using fileops::UseReaderThread;

namespace {

constexpr size_t kBufferSize = ReadAheadBytes;
const std::string kMark(1, EndOfFileMark);

// The line rules applied literally, one byte at a time, the way a reader
// without any read-ahead would apply them. The last element is the
// end-of-file line.
std::vector<std::string> ReferenceLines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t i = 0;
  for (;;) {
    std::string line;
    bool ended = false;
    while (i < bytes.size()) {
      char b = bytes[i++];
      if (b == '\r') continue;
      if (b == '\n') {
        ended = true;
        break;
      }
      if (line.size() < LineCapacity) line += b;
    }
    if (!ended && line.empty()) {
      lines.push_back(kMark);
      return lines;
    }
    lines.push_back(line);
  }
}

std::string Shown(const std::string& line) {
  std::string text;
  for (char c : line.substr(0, 40)) {
    if (c >= 32 && c < 127) {
      text += c;
    } else {
      char code[8];
      snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned char>(c));
      text += code;
    }
  }
  if (line.size() > 40) text += "...";
  return text + " (" + std::to_string(line.size()) + " chars)";
}

// How the lines are taken: one at a time, in batches, or both in turn (the
// two must share the channel's position exactly).
enum class Taking { single, batches, mixed };

// Takes at least `wanted` lines from the channel.
std::vector<std::string> TakeLines(ChannelId cid, size_t wanted, Taking taking) {
  std::vector<std::string> lines;
  LineBatch batch;
  for (size_t call = 0; lines.size() < wanted; ++call) {
    if (taking == Taking::single || (taking == Taking::mixed && call % 3 == 0)) {
      lines.emplace_back(NextLine(cid));
      continue;
    }
    NextLines(cid, batch);
    EXPECT_GE(batch.count, 1u);
    EXPECT_LE(batch.count, LineBatchCapacity);
    for (size_t i = 0; i < batch.count; ++i) lines.emplace_back(batch.lines[i]);
    if (batch.count == 0) break;
  }
  return lines;
}

// Reads `expected.size()` lines and then two more, which must both be the
// end-of-file line: the mark repeats and no stray line follows.
void ExpectLines(ChannelId cid, std::vector<std::string> expected, const std::string& what,
                 Taking taking = Taking::single) {
  ASSERT_NE(cid, NoChannel) << what;
  if (expected.empty() || expected.back() != kMark) expected.push_back(kMark);
  expected.push_back(kMark);
  expected.push_back(kMark);
  std::vector<std::string> got = TakeLines(cid, expected.size(), taking);
  CloseFile(cid);
  static const char* const kTaking[] = {"one by one", "in batches", "mixed"};
  for (size_t i = 0; i < expected.size(); ++i) {
    if (got[i] != expected[i]) {
      ADD_FAILURE() << what << ", " << kTaking[static_cast<int>(taking)] << ": line " << i
                    << " is " << Shown(got[i]) << ", expected " << Shown(expected[i]);
      return;
    }
  }
}

const char* NameOf(fileops::LineFinder finder) {
  static const char* const kNames[] = {"portable", "SSE2", "AVX2", "AVX-512"};
  return kNames[static_cast<int>(finder)];
}

// Runs `body` once with each line finder this processor can run.
template <typename Body>
void WithEveryLineFinder(Body body) {
  const fileops::LineFinder before = fileops::CurrentLineFinder();
  for (fileops::LineFinder finder : fileops::AllLineFinders) {
    if (!fileops::LineFinderAvailable(finder)) continue;
    fileops::UseLineFinderForTesting(finder);
    SCOPED_TRACE(std::string("line finder ") + NameOf(finder));
    body();
  }
  fileops::UseLineFinderForTesting(before);
}

void ExpectFileLines(const std::string& path, const std::vector<std::string>& expected,
                     const std::string& what) {
  WithEveryLineFinder([&] {
    for (Taking taking : {Taking::single, Taking::batches, Taking::mixed}) {
      ExpectLines(OpenOldFile(path, false, false), expected, what, taking);
    }
  });
}

// Ordinary short lines up to exactly offset `at`, so that what follows
// starts there.
void PadTo(std::string& bytes, size_t at) {
  while (at - bytes.size() > 101) bytes += std::string(99, 'f') + "\n";
  size_t rest = at - bytes.size();
  if (rest > 0) bytes += std::string(rest - 1, 'g') + "\n";
}

void WriteGzip(const std::string& path, const std::string& bytes, const char* mode = "wb") {
  gzFile out = gzopen(path.c_str(), mode);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(gzwrite(out, bytes.data(), static_cast<unsigned>(bytes.size())),
            static_cast<int>(bytes.size()));
  ASSERT_EQ(gzclose(out), Z_OK);
}

// A log-like mix of the bytes that matter, with line lengths clustered
// around the line capacity and, now and then, around the read-ahead size.
std::string RandomInput(std::mt19937& random, size_t size) {
  static const char kBody[] = {'a', 'b', '\r', 26, 0};
  std::string bytes;
  while (bytes.size() < size) {
    size_t length;
    switch (random() % 8) {
      case 0: length = random() % 4; break;
      case 1: length = 1000 + random() % 3000; break;
      case 2:
        if (random() % 6 == 0) {
          length = kBufferSize - 3 + random() % 7;
          break;
        }
        [[fallthrough]];
      default: length = 508 + random() % 8; break;
    }
    // Mostly plain text; some lines carry CRs or control bytes anywhere.
    size_t alphabet = random() % 3 == 0 ? sizeof kBody : 2;
    for (size_t i = 0; i < length; ++i) bytes += kBody[random() % alphabet];
    switch (random() % 6) {
      case 0: bytes += "\r\n"; break;
      case 1: bytes += "\r\r\n"; break;
      case 2:
        // Unstructured stretch: LFs fall anywhere.
        for (size_t i = random() % 40; i > 0; --i) bytes += "ab\r\n\x1a"s[random() % 5];
        break;
      default: bytes += "\n"; break;
    }
  }
  if (random() % 2 == 0) {
    // End without LF: in the middle of a line, or in a run of CRs.
    bytes += random() % 2 == 0 ? "tail"s : "\r\r"s;
  }
  return bytes;
}

}  // namespace


// Line rules at their edges, worked out by hand.
TEST(ReadLine, EdgeCases) {
  const std::string a511(511, 'a'), b512(512, 'b'), c600(600, 'c');
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;  // before the end-of-file line
  };
  const std::vector<Case> cases = {
      {"empty file", "", {}},
      {"LF ends", "a\nb\n", {"a", "b"}},
      {"CR LF ends", "a\r\nb\r\n", {"a", "b"}},
      {"last line without LF", "a\nb", {"a", "b"}},
      {"CR inside a line", "x\ry\n", {"xy"}},
      {"CR after LF", "x\n\ry\n", {"x", "y"}},
      {"CR LF alone", "\r\n", {""}},
      {"empty lines", "\n\n", {"", ""}},
      {"CRs before LF", "a\r\r\n", {"a"}},
      {"lone CR at the end", "a\r", {"a"}},
      {"only CRs after the last LF", "a\n\r\r", {"a"}},
      {"only CRs", "\r\r\r", {}},
      {"511 characters", a511 + "\n", {a511}},
      {"512 characters", b512 + "\r\n", {b512}},
      {"600 characters, then the next line", c600 + "\nnext\n", {c600.substr(0, 512), "next"}},
      {"513 characters without LF", a511 + "xy", {a511 + "x"}},
      {"CR in the 512th place", a511 + "\rbc\n", {a511 + "b"}},
      {"CR after 512 characters", b512 + "\rzz\nq\n", {b512, "q"}},
      {"CRs in front of a long line", "\r\r" + c600 + "\n", {c600.substr(0, 512)}},
      {"code 26 at the start of a line", "\x1a" "abc\nz\n", {"\x1a" "abc", "z"}},
      {"code 26 alone on a line", "\x1a\nz\n", {"\x1a", "z"}},
      {"NUL bytes kept", "a\0b\n\0\n"s, {"a\0b"s, "\0"s}},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    std::string path = dir / "in.txt";
    WriteFile(path, c.bytes);
    ExpectFileLines(path, c.lines, c.what);

    // The array form: the same characters, a NUL after a shorter line, none
    // after a full one, nothing written beyond.
    ChannelId cid = OpenOldFile(path, false, false);
    ASSERT_NE(cid, NoChannel);
    std::vector<std::string> expected = c.lines;
    expected.push_back(kMark);
    for (const std::string& line : expected) {
      struct {
        char data[LineCapacity];
        char after;
      } area;
      memset(&area, '#', sizeof area);
      ReadLine(cid, area.data);
      EXPECT_EQ(std::string(area.data, line.size()), line) << c.what;
      if (line.size() < LineCapacity) {
        EXPECT_EQ(area.data[line.size()], '\0') << c.what;
      }
      if (line.size() + 1 < LineCapacity) {
        EXPECT_EQ(area.data[line.size() + 1], '#') << c.what;
      }
      EXPECT_EQ(area.after, '#') << c.what;
    }
    CloseFile(cid);
  }
}

// Line ends, CR LF pairs and over-long lines placed on and around the
// read-ahead boundaries.
TEST(ReadLine, AcrossReadBufferBoundaries) {
  ScratchDir dir;
  std::string path = dir / "in.txt";
  const std::vector<std::string> features = {
      "\r\n", "\n", "\r\r\n", "x\r\n", std::string(600, 'L') + "\r\n",
      std::string(512, 'M') + "\n", std::string(511, 'N') + "\r\n",
      std::string(513, 'O') + "\n", "\r" + std::string(520, 'P') + "\r\n", "\x1a\n",
  };
  for (size_t boundary : {kBufferSize, 2 * kBufferSize}) {
    for (const std::string& feature : features) {
      // Start the feature so that its every byte in turn lies on the boundary.
      for (size_t back = 0; back <= feature.size() + 1; ++back) {
        if (back > 3 && back + 3 < feature.size()) continue;
        std::string bytes;
        PadTo(bytes, boundary - back);
        bytes += feature + "after\n" + feature;
        WriteFile(path, bytes);
        ExpectFileLines(path, ReferenceLines(bytes),
                        "boundary " + std::to_string(boundary) + ", feature of " +
                            std::to_string(feature.size()) + " bytes, " + std::to_string(back) +
                            " before it");
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Lines as long as the read-ahead or much longer keep their first 512
// characters and do not disturb the lines around them.
TEST(ReadLine, LinesAsLongAsTheBufferAndLonger) {
  ScratchDir dir;
  std::string path = dir / "in.txt";
  std::vector<std::string> inputs;
  for (size_t length : {kBufferSize - 1, kBufferSize, kBufferSize + 1, 2 * kBufferSize}) {
    for (const char* end : {"\n", "\r\n", ""}) {
      inputs.push_back(std::string(length, 'a') + end + "next\n");
      inputs.push_back("first\n" + std::string(length, 'b') + end);
      inputs.push_back(std::string(length, '\r') + end + "x");
    }
  }
  // Several MB in one line, with CRs in its first characters and at its end.
  std::string huge = "\r" + std::string(600, 'h') + std::string(5 * 1024 * 1024, 'i') + "\r\r\n";
  inputs.push_back(huge + "last\n");
  inputs.push_back("first\n" + huge);
  for (const std::string& bytes : inputs) {
    WriteFile(path, bytes);
    ExpectFileLines(path, ReferenceLines(bytes), "input of " + std::to_string(bytes.size()));
  }
  // The several-MB line by hand, so the reference reader is checked too.
  WriteFile(path, huge + "last\n");
  ExpectFileLines(path, {std::string(512, 'h'), "last"}, "several MB");
}

TEST(ReadLine, RandomInputsMatchTheByteAtATimeRules) {
  ScratchDir dir;
  std::string path = dir / "in.txt";
  std::mt19937 random(20240601);
  for (int round = 0; round < 40; ++round) {
    std::string bytes = RandomInput(random, 300 * 1024 + random() % (500 * 1024));
    WriteFile(path, bytes);
    ExpectFileLines(path, ReferenceLines(bytes), "random input " + std::to_string(round));
    if (HasFailure()) return;
  }
}

namespace {

// Every way the file layer may read a compressed log or a pipe: with each
// decoder the build has, and with and without the reader thread.
struct ReadingWay {
  std::string name;
  Decoder decoder;
  ReaderThread thread;
};

std::vector<ReadingWay> EveryReadingWay() {
  std::vector<ReadingWay> ways;
  for (Decoder decoder : {Decoder::isal, Decoder::zlib}) {
    if (!DecoderBuiltIn(decoder)) continue;
    for (ReaderThread thread : {ReaderThread::always, ReaderThread::never}) {
      ways.push_back({std::string(decoder == Decoder::isal ? "ISA-L" : "zlib") +
                          (thread == ReaderThread::always ? " on a reader thread" : " in line"),
                      decoder, thread});
    }
  }
  return ways;
}

// Sets the way for the life of the object, then goes back to the default.
struct ReadingWayInUse {
  explicit ReadingWayInUse(const ReadingWay& way) {
    UseDecoder(way.decoder);
    UseReaderThread(way.thread);
  }
  ~ReadingWayInUse() {
    UseDecoder(DecoderBuiltIn(Decoder::isal) ? Decoder::isal : Decoder::zlib);
    UseReaderThread(ReaderThread::automatic);
  }
};

// The lines of a compressed file that ends where its decoder could read no
// further, while zlib reads `readable` out of it. Decoders may stop a few
// bytes apart (`slack`), so only the lines before that are pinned: every
// line wholly inside readable[0, size - slack) comes out as it is, and what
// follows is the start of readable's next lines, the last perhaps cut short.
void ExpectLinesOfACutText(ChannelId cid, const std::string& readable, size_t slack,
                           const std::string& what) {
  ASSERT_NE(cid, NoChannel) << what;
  std::vector<std::string> all = ReferenceLines(readable);
  all.pop_back();
  const std::string sure = readable.substr(0, readable.size() > slack ? readable.size() - slack : 0);
  const size_t pinned = ReferenceLines(sure.substr(0, sure.rfind('\n') + 1)).size() - 1;
  // A line of the text may itself look like the end-of-file line, so a
  // fixed number is read: the text's lines, then end-of-file lines only.
  std::vector<std::string> got;
  for (size_t i = 0; i < all.size() + 2; ++i) got.emplace_back(NextLine(cid));
  CloseFile(cid);
  size_t same = 0;
  while (same < all.size() && got[same] == all[same]) ++same;
  ASSERT_GE(same, pinned) << what << ": line " << same << " is " << Shown(got[same])
                          << ", expected " << Shown(all[same]);
  size_t end = same;
  if (same < all.size() && got[same] != kMark) {
    EXPECT_EQ(all[same].compare(0, got[same].size(), got[same]), 0)
        << what << ": the last line " << Shown(got[same]) << " is not the start of "
        << Shown(all[same]);
    ++end;
  }
  for (size_t i = end; i < got.size(); ++i) {
    if (got[i] != kMark) {
      ADD_FAILURE() << what << ": line " << i << " is " << Shown(got[i]) << " after the end";
      return;
    }
  }
}

}  // namespace

// A pipe hands bytes over in small and uneven pieces.
TEST(ReadLine, FromAPipeInSmallPieces) {
  ScratchDir dir;
  std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::mt19937 random(7);
  std::string plain = RandomInput(random, 700 * 1024);
  std::string gz = dir / "in.gz";
  WriteGzip(gz, plain);
  const std::string compressed = ReadFile(gz);
  for (const ReadingWay& way : EveryReadingWay()) {
    ReadingWayInUse use(way);
    for (int run = 0; run < 6; ++run) {
      const std::string& bytes = run % 2 == 0 ? plain : compressed;
      const Taking taking = static_cast<Taking>(run / 2);
      std::thread writer([&] {
        FILE* out = fopen(fifo.c_str(), "wb");
        if (out == nullptr) return;
        setvbuf(out, nullptr, _IONBF, 0);
        std::mt19937 sizes(11);
        for (size_t at = 0; at < bytes.size();) {
          size_t piece = 1 + sizes() % (sizes() % 4 == 0 ? 70000 : 3);
          if (piece > bytes.size() - at) piece = bytes.size() - at;
          fwrite(bytes.data() + at, 1, piece, out);
          at += piece;
        }
        fclose(out);
      });
      ChannelId cid = OpenOldFile(fifo, false, false);
      ExpectLines(cid, ReferenceLines(plain),
                  (run % 2 == 0 ? "plain pipe, " : "gzip pipe, ") + way.name, taking);
      writer.join();
    }
  }
}

TEST(ReadLine, CompressedFileGivesTheLinesOfItsContent) {
  ScratchDir dir;
  for (const ReadingWay& way : EveryReadingWay()) {
    ReadingWayInUse use(way);
    std::mt19937 random(99);
    for (int round = 0; round < 4; ++round) {
      // From a few bytes to well over the size of any read-ahead.
      std::string bytes = round == 0 ? "one\r\ntwo" : RandomInput(random, 100000 * round * round);
      std::string path = dir / "in.gz";
      WriteGzip(path, bytes);
      ASSERT_EQ(static_cast<unsigned char>(ReadFile(path)[0]), 0x1f);
      ExpectFileLines(path, ReferenceLines(bytes), "gzip round " + std::to_string(round) + ", " + way.name);
    }
    // Two members one after the other read as one text.
    std::string path = dir / "two.gz";
    WriteGzip(path, "first\r\nsec");
    WriteGzip(path, "ond\r\nthird\r\n", "ab");
    ExpectFileLines(path, {"first", "second", "third"}, "two members, " + way.name);
  }
}

TEST(ReadLine, TruncatedCompressedFileEndsAfterWhatCouldBeRead) {
  ScratchDir dir;
  std::mt19937 random(5);
  std::string bytes = RandomInput(random, 2 * 1024 * 1024);
  std::string whole = dir / "whole.gz";
  WriteGzip(whole, bytes);
  std::string compressed = ReadFile(whole);
  for (size_t keep : {size_t{1}, size_t{2}, size_t{15}, compressed.size() / 3,
                      compressed.size() - 9, compressed.size() - 1}) {
    std::string path = dir / "cut.gz";
    WriteFile(path, compressed.substr(0, keep));
    // What zlib's own reader gets out of the cut file.
    std::string readable;
    gzFile in = gzopen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    char block[65536];
    for (int got; (got = gzread(in, block, sizeof block)) > 0;) readable.append(block, got);
    gzclose(in);
    // One byte is not yet the gzip magic: it is read as it stands.
    if (keep >= 2) {
      ASSERT_EQ(bytes.compare(0, readable.size(), readable), 0) << keep;
    }
    if (keep >= compressed.size() / 3) {
      ASSERT_GT(readable.size(), bytes.size() / 10);
    }
    for (const ReadingWay& way : EveryReadingWay()) {
      ReadingWayInUse use(way);
      ExpectLinesOfACutText(OpenOldFile(path, false, false), readable, 16,
                            "kept " + std::to_string(keep) + " bytes, " + way.name);
    }
  }
}

// The lines a pipe has delivered come out without waiting for more, and
// closing a channel stops its reader thread wherever it stands: waiting on a
// pipe whose writer neither writes more nor closes it, or waiting for the
// line reader to make room in a full ring.
TEST(ReadLine, LinesOfAPipeDoNotWaitAndClosingStopsTheReader) {
  ScratchDir dir;
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "line " + std::to_string(i) + " of the log\n";
  WriteGzip(dir / "big.gz", text);
  const std::string compressed = ReadFile(dir / "big.gz");
  const struct Case {
    const char* what;
    bool pipe;
    std::string bytes;  // the whole file, or what the writer writes before it waits
    const char* first;  // the first line
  } cases[] = {
      {"plain pipe", true, "first line\nsecond li", "first line"},
      {"gzip pipe", true, compressed.substr(0, 4000), "line 0 of the log"},
      {"gzip file, more than the ring holds", false, compressed, "line 0 of the log"},
  };
  for (const Case& c : cases) {
    for (ReaderThread thread : {ReaderThread::always, ReaderThread::never}) {
      UseReaderThread(thread);
      SCOPED_TRACE(std::string(c.what) +
                   (thread == ReaderThread::always ? ", reader thread" : ", in line"));
      int ends[2] = {-1, -1};
      ChannelId cid = NoChannel;
      if (c.pipe) {
        ASSERT_EQ(pipe(ends), 0);
        ASSERT_EQ(write(ends[1], c.bytes.data(), c.bytes.size()),
                  static_cast<ssize_t>(c.bytes.size()));
        cid = OpenOldFile("/proc/self/fd/" + std::to_string(ends[0]), false, false);
      } else {
        WriteFile(dir / "file.gz", c.bytes);
        cid = OpenOldFile(dir / "file.gz", false, false);
      }
      ASSERT_NE(cid, NoChannel);
      std::string first;
      std::promise<void> taken;
      std::thread taker([&] {
        first = NextLine(cid);
        taken.set_value();
      });
      if (taken.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the first line waits for more of the pipe";
        close(ends[1]);  // lets it come out after all
        ends[1] = -1;
      }
      taker.join();
      EXPECT_EQ(first, c.first);
      // The reader is now waiting: for more of the pipe, or for room in the ring.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::promise<void> closed;
      std::future<void> done = closed.get_future();
      std::thread closer([&] {
        CloseFile(cid);
        closed.set_value();
      });
      EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready)
          << "CloseFile still waits for the reader";
      if (ends[1] >= 0) close(ends[1]);  // lets a reader that did not stop end after all
      closer.join();
      if (ends[0] >= 0) close(ends[0]);
    }
  }
  UseReaderThread(ReaderThread::automatic);
}

namespace {

// Log-like lines whose text at column 29 sometimes begins with a wanted head,
// with CRs, NULs and byte 26 now and then, also inside the first columns.
std::string RandomLogLines(std::mt19937& random, size_t size) {
  static const char* const kHeads[] = {"New client", "End of", "New ", "End ", "Newt", "Ne", "> 250 OK", "xyz"};
  static const char kNoise[] = {'a', 'b', '\r', 26, 0, ' '};
  std::string bytes;
  while (bytes.size() < size) {
    std::string line;
    size_t prefix = random() % 8 == 0 ? random() % 40 : 29;
    for (size_t i = 0; i < prefix; ++i) {
      line += random() % 30 == 0 ? kNoise[random() % sizeof kNoise] : 'x';
    }
    line += kHeads[random() % std::size(kHeads)];
    if (random() % 10 == 0) line += std::string(random() % 600, 'y');
    bytes += line;
    bytes += random() % 4 == 0 ? "\n" : "\r\n";
  }
  return bytes;
}

}  // namespace

// The filtered reader may pass over only lines that are of no interest: each
// line it hands out is the line of that number, in order, and every line
// with a wanted head (or beginning with byte 26) is among them.
TEST(ReadLine, FilteredLinesAreExactlyNumberedAndMissNothingWanted) {
  const uint32_t heads[] = {FourCharacters("New "), FourCharacters("End ")};
  const LineHeads wanted{29, heads, std::size(heads)};
  auto isWanted = [&](const std::string& line) {
    if (!line.empty() && line[0] == EndOfFileMark) return true;
    if (line.size() < 33) return false;
    uint32_t head = FourCharacters(line.data() + 29);
    return head == heads[0] || head == heads[1];
  };
  ScratchDir dir;
  WithEveryLineFinder([&] {
    std::mt19937 random(20261222);
    for (int round = 0; round < 24; ++round) {
      std::string bytes = round % 3 == 0 ? RandomInput(random, 300000 + random() % 300000)
                                         : RandomLogLines(random, 300000 + random() % 500000);
      const std::string path = dir / ("filtered" + std::to_string(round));
      WriteFile(path, bytes);
      const std::vector<std::string> reference = ReferenceLines(bytes);
      ChannelId cid = OpenOldFile(path, false, false);
      ASSERT_NE(cid, NoChannel);
      LineBatch batch;
      uint64_t lastNumber = 0;
      size_t wantedSeen = 0;
      bool ended = false;
      while (!ended) {
        NextLinesWithHeads(cid, wanted, batch);
        ASSERT_GE(batch.count, 1u);
        for (size_t i = 0; i < batch.count && !ended; ++i) {
          const uint64_t number = batch.numbers[i];
          ASSERT_GT(number, lastNumber) << "round " << round;
          ASSERT_LE(number, reference.size()) << "round " << round;
          // Every wanted line between the last one handed out and this one
          // must have been handed out.
          for (uint64_t skipped = lastNumber + 1; skipped < number; ++skipped) {
            ASSERT_FALSE(isWanted(reference[skipped - 1]))
                << "round " << round << ": wanted line " << skipped << " was passed over: "
                << Shown(reference[skipped - 1]);
          }
          ASSERT_EQ(std::string(batch.lines[i]), reference[number - 1])
              << "round " << round << ", line " << number;
          if (isWanted(reference[number - 1])) ++wantedSeen;
          ended = number == reference.size();
          lastNumber = number;
        }
      }
      CloseFile(cid);
      EXPECT_EQ(lastNumber, reference.size()) << "round " << round;
      size_t wantedInAll = 0;
      for (const std::string& line : reference) wantedInAll += isWanted(line);
      EXPECT_EQ(wantedSeen, wantedInAll) << "round " << round;
    }
  });
}

// The finder in use is the widest one the processor runs; the plain one runs
// everywhere.
TEST(ReadLine, WidestLineFinderIsChosen) {
  using fileops::LineFinder;
  EXPECT_TRUE(fileops::LineFinderAvailable(LineFinder::portable));
  LineFinder widest = LineFinder::portable;
  for (LineFinder finder : fileops::AllLineFinders) {
    if (fileops::LineFinderAvailable(finder)) widest = finder;
  }
  EXPECT_EQ(fileops::CurrentLineFinder(), widest) << NameOf(fileops::CurrentLineFinder());
#if defined(__x86_64__)
  EXPECT_TRUE(fileops::LineFinderAvailable(LineFinder::sse2));
#endif
}

// The segments [0, S), [S, 2S), ... of a file give its lines once each and
// in order, exactly as the reader of the whole file gives them, whatever S:
// a line belongs to the segment where its first byte lies. The lines of a
// segment are numbered from 1, and the end of the last line of all is the
// file's end, where the reading of what was appended would go on.
TEST(ReadLine, SegmentsTogetherGiveEveryLineOnce) {
  ScratchDir dir;
  const std::string path = dir / "segments.txt";
  std::mt19937 random(20261224);
  WithEveryLineFinder([&] {
    for (int round = 0; round < 8; ++round) {
      std::string bytes = round % 2 == 0 ? RandomInput(random, 30000 + random() % 300000)
                                         : RandomLogLines(random, 30000 + random() % 100000);
      if (round == 1) bytes += "\n";
      WriteFile(path, bytes);
      std::vector<std::string> expected = ReferenceLines(bytes);
      expected.pop_back();  // the end-of-file line
      const ChannelId cid = OpenOldFile(path, false, false);
      SegmentFile file;
      ASSERT_TRUE(SegmentFileOf(cid, file));
      ASSERT_EQ(file.size, bytes.size());
      for (uint64_t segment : {uint64_t{97}, uint64_t{4096}, uint64_t{kBufferSize - 1},
                               uint64_t{1 + random() % 20000}}) {
        SegmentReader reader;
        LineBatch batch;
        std::vector<std::string> got;
        uint64_t lastEnd = 0;
        bool metEnd = false;
        for (uint64_t from = 0; from < file.size; from += segment) {
          OpenSegment(reader, file, from, std::min(from + segment, file.size), from == 0);
          uint64_t number = 0;
          for (bool done = false; !done;) {
            NextSegmentLines(reader, LineHeads{0, nullptr, 0}, batch);
            for (size_t i = 0; i < batch.count && !done; ++i) {
              ASSERT_EQ(batch.numbers[i], ++number) << "round " << round << ", segment at " << from;
              done = SegmentAtEnd(reader);
              if (!done) got.emplace_back(batch.lines[i]);
            }
          }
          // Once the end of the file was met, no later segment has a line.
          if (metEnd) {
            ASSERT_EQ(number, 1u) << "round " << round << ", segment at " << from;
          }
          metEnd = metEnd || SegmentMetFileEnd(reader);
          lastEnd = std::max(lastEnd, SegmentEndOffset(reader));
        }
        ASSERT_EQ(got.size(), expected.size()) << "round " << round << ", segments of " << segment;
        for (size_t i = 0; i < got.size(); ++i) {
          ASSERT_EQ(got[i], expected[i]) << "round " << round << ", segments of " << segment << ", line " << i;
        }
        if (bytes.back() == '\n') {
          EXPECT_EQ(lastEnd, file.size) << "round " << round;
        }
      }
      CloseFile(cid);
    }
  });
}
