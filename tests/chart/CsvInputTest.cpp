// The reader of one CSV file: line ends, the last line, long lines and the
// edges of the number range, each read whole and cut into segments of every
// size, so that a segment's edge falls everywhere in a line (inside CR LF,
// just after an LF, inside a long line); and a file that changes while it is
// read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "ChartTestSupport.h"
#include "CsvInput.h"

namespace {

struct Recorded final : CsvStartSink {
  std::vector<CsvStart> starts;
  void Take(std::span<const CsvStart> batch) override { starts.insert(starts.end(), batch.begin(), batch.end()); }
};

struct ReadOutcome {
  std::vector<CsvStart> starts;
  uint64_t lines = 0;  // event lines read, up to a faulty one
  std::string error;
};

// Reads an open file in segments of `segmentBytes` (0: one segment), as the
// directory's reader puts them together: the lines counted up to the first
// segment that goes wrong, whose fault is told at its line.
ReadOutcome ReadSegments(const CsvFile& file, uint64_t segmentBytes) {
  ReadOutcome outcome;
  Recorded sink;
  std::vector<char> buffer;
  const uint64_t step = segmentBytes == 0 ? file.Size() + 1 : segmentBytes;
  for (uint64_t at = file.EventsStart(); at < file.Size(); at += step) {
    const CsvSegmentRead read = file.ReadSegment(at, std::min(file.Size(), at + step), buffer, sink);
    outcome.lines += read.lines;
    if (read.cut) {
      outcome.error = ChangedWhileRead(file.path());
    } else if (read.readErrno != 0) {
      outcome.error = file.path() + ": " + std::strerror(read.readErrno);
    } else if (read.faulty) {
      outcome.error = file.Where(2 + outcome.lines) + read.why;
    }
    if (!outcome.error.empty()) break;
  }
  outcome.starts = std::move(sink.starts);
  return outcome;
}

// The error without the scratch directory's name.
std::string FromName(const std::string& error) {
  const size_t name = error.find("LOGS.CSV");
  return name == std::string::npos ? error : error.substr(name);
}

ReadOutcome ReadAll(const std::string& bytes, uint64_t segmentBytes = 0) {
  ScratchDir dir;
  WriteFile(dir / "LOGS.CSV", bytes);
  ReadOutcome outcome;
  CsvFile file;
  if (file.Open(dir / "LOGS.CSV", "SMTP", outcome.error)) outcome = ReadSegments(file, segmentBytes);
  outcome.error = FromName(outcome.error);
  return outcome;
}

// The file read whole, then in segments of every size from 1 byte up to
// `most` bytes: every reading must give the same.
ReadOutcome ReadEveryWay(const std::string& bytes, uint64_t most) {
  const ReadOutcome whole = ReadAll(bytes);
  for (uint64_t size = 1; size <= most; ++size) {
    SCOPED_TRACE("segments of " + std::to_string(size) + " bytes");
    const ReadOutcome cut = ReadAll(bytes, size);
    EXPECT_EQ(cut.error, whole.error);
    EXPECT_EQ(cut.lines, whole.lines);
    EXPECT_EQ(cut.starts.size(), whole.starts.size());
    for (size_t i = 0; i < std::min(cut.starts.size(), whole.starts.size()); ++i) {
      EXPECT_EQ(cut.starts[i].time, whole.starts[i].time) << i;
      EXPECT_EQ(cut.starts[i].duration, whole.starts[i].duration) << i;
    }
    if (testing::Test::HasFailure()) break;
  }
  return whole;
}

// The file read with its lines taken 64 bytes at a time where they can be,
// and byte by byte: both must give the same.
ReadOutcome ReadBothWays(const std::string& bytes) {
  const ReadOutcome wide = ReadAll(bytes);
  UseWideCsvLinesForTesting(false);
  const ReadOutcome narrow = ReadAll(bytes);
  UseWideCsvLinesForTesting(true);
  EXPECT_EQ(wide.error, narrow.error);
  EXPECT_EQ(wide.lines, narrow.lines);
  EXPECT_EQ(wide.starts.size(), narrow.starts.size());
  for (size_t i = 0; i < std::min(wide.starts.size(), narrow.starts.size()); ++i) {
    EXPECT_EQ(wide.starts[i].time, narrow.starts[i].time) << i;
    EXPECT_EQ(wide.starts[i].duration, narrow.starts[i].duration) << i;
  }
  return wide;
}

const std::string kHead = "SMTP\r\ntime,session #,duration,start/end,in progress\r\n";

TEST(CsvInput, LineEndsAndTheLastLine) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"CR LF", kHead + "7,1,3,+1,=E2+D3\r\n10,1,,-1,=E3+D4\r\n"},
      {"LF", "SMTP\ntime,session #,duration,start/end,in progress\n7,1,3,+1,=E2+D3\n10,1,,-1,=E3+D4\n"},
      {"no line end at the end", kHead + "7,1,3,+1,=E2+D3\r\n10,1,,-1,=E3+D4"},
      {"a CR at the very end", kHead + "7,1,3,+1,=E2+D3\r\n10,1,,-1,\r"},
      {"an empty last field", kHead + "7,1,3,+1,\r\n10,1,,-1,\r\n"},
      {"a last field of 100 KiB", kHead + "7,1,3,+1," + std::string(100 * 1024, 'x') +
                                      "\r\n10,1,,-1,=E3+D4\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadOutcome outcome = ReadEveryWay(c.bytes, c.bytes.size() < 1000 ? c.bytes.size() : 40);
    ReadBothWays(c.bytes);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.lines, 2u);
    ASSERT_EQ(outcome.starts.size(), 1u);
    EXPECT_EQ(outcome.starts[0].time, 7u);
    EXPECT_EQ(outcome.starts[0].duration, 3u);
  }
}

// A line of 64 KiB or more is judged by its first 64 KiB: here the comma
// that would end its fourth field lies beyond them. The line after it is
// told at its own number, wherever the segments cut the long one.
TEST(CsvInput, ALongLineIsJudgedByItsHead) {
  const std::string longLine = "5,1,3,+1" + std::string(70000, 'x') + ",E\r\n";
  const ReadOutcome cut = ReadAll(kHead + longLine);
  EXPECT_EQ(cut.error, "LOGS.CSV:3: not an event line: expected time,session #,duration,+1 or -1,in progress");

  const std::string body = "5,1,3,+1,x\r\n6,1,1,+1," + std::string(70000, 'x') + "\r\n7,1,0,+1,\r\n8,1,3,+2,x\r\n";
  for (uint64_t size : {0u, 1000u, 65536u, 65537u, 70000u}) {
    SCOPED_TRACE(size);
    const ReadOutcome outcome = ReadAll(kHead + body, size);
    EXPECT_EQ(outcome.error, "LOGS.CSV:6: the start/end field \"+2\" is neither +1 nor -1");
    EXPECT_EQ(outcome.starts.size(), 3u);
  }

  // The same lines where a segment is read in pieces: 124,995 bytes of
  // short lines first, so that the long line begins just before a piece
  // ends and the 64 KiB that judge it reach into the next.
  std::string before;
  for (int i = 0; i < 8333; ++i) before += "1000,1,5,+1,x\r\n";
  EXPECT_EQ(ReadAll(kHead + before + longLine).error,
            "LOGS.CSV:8336: not an event line: expected time,session #,duration,+1 or -1,in progress");
  // Its fourth comma 20 KB in, past what is first read after a piece.
  EXPECT_EQ(ReadAll(kHead + before + "5,1,3,+1" + std::string(20000, 'x') + ",E\r\n").error,
            "LOGS.CSV:8336: the start/end field \"+1xxxxxxxxxxxxxxxxxxxxxx...\" is neither +1 nor -1");
  const ReadOutcome pieces = ReadAll(kHead + before + body);
  EXPECT_EQ(pieces.error, "LOGS.CSV:8339: the start/end field \"+2\" is neither +1 nor -1");
  EXPECT_EQ(pieces.starts.size(), 8336u);
}

TEST(CsvInput, EdgesOfTheRange) {
  const ReadOutcome top = ReadAll(kHead + "4294967290,4294967295,5,+1,x\r\n4294967295,0,0,+1,x\r\n");
  EXPECT_EQ(top.error, "");
  ASSERT_EQ(top.starts.size(), 2u);
  EXPECT_EQ(top.starts[0].duration, 5u);
  EXPECT_EQ(top.starts[1].time, 4294967295u);

  struct Case {
    std::string line;
    const char* error;
  };
  const Case cases[] = {
      {"4294967295,1,1,+1,x", "the session ends after 4294967295 (time plus duration)"},
      {"0,0,00,+1,x", "the duration field \"00\" is not a plain decimal number"},
      {"-1,0,0,+1,x", "the time field \"-1\" is not a plain decimal number"},
      {" 1,0,0,+1,x", "the time field \" 1\" is not a plain decimal number"},
      // Control bytes are shown as such, long fields cut.
      {"1\t\x1b,0,0,+1,x", "the time field \"1\\x09\\x1b\" is not a plain decimal number"},
      {"1,0,12345678901234567890123456789,+1,x",
       "the duration field \"123456789012345678901234...\" is larger than 4294967295"},
      // Plain numbers of 2^64 and more are too large like those of 2^32; a
      // leading zero still makes a long number not plain.
      {"1,18446744073709551616,0,+1,x", "the session # field \"18446744073709551616\" is larger than 4294967295"},
      {"18446744073709551615,1,0,+1,x", "the time field \"18446744073709551615\" is larger than 4294967295"},
      {"1,1,018446744073709551616,+1,x",
       "the duration field \"018446744073709551616\" is not a plain decimal number"},
      // A CR inside the line is a byte of its field.
      {"1,1,\r,-1,x", "an end line (-1) with a duration"},
  };
  // Each line last in its file, and with 64 bytes and more after it, which
  // the wide reading of lines needs.
  const std::string more = "5,1,1,+1," + std::string(70, 'x') + "\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ReadAll(kHead + c.line + "\r\n").error, std::string("LOGS.CSV:3: ") + c.error);
    EXPECT_EQ(ReadBothWays(kHead + c.line + "\r\n" + more).error, std::string("LOGS.CSV:3: ") + c.error);
  }
  // A title line that is only almost right.
  EXPECT_EQ(ReadAll("SMTP \r\ntime,session #,duration,start/end,in progress\r\n").error,
            "LOGS.CSV:1: the first line is not the title \"SMTP\"");
}

// Digits only, no sign, space or exponent, no leading zero except 0 itself, and at most the given
// limit. 18446744073709551616 is 2^64, which would wrap to 0 in a 64-bit sum and pass for a valid
// number if overflow went unnoticed.
TEST(CsvInput, PlainDecimal) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t value;
  };
  const Case cases[] = {
      {"0", true, 0},           {"7", true, 7},          {"4294967295", true, 4294967295u},
      {"4294967296", false, 0}, {"", false, 0},          {"07", false, 0},
      {"+7", false, 0},         {"7 ", false, 0},        {"1e3", false, 0},
      {"18446744073709551616", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Differs from the values expected below, so a parser that returned true without storing a
    // result would be caught.
    uint64_t value = 99;
    EXPECT_EQ(ParsePlainDecimal(c.text, 4294967295u, value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// Lines of every length from 9 to 60 bytes, LF and CR LF in turn: each start
// comes out whole from segments of several sizes, and a fault far past the
// first segment is told at its own line.
TEST(CsvInput, LinesAcrossSegments) {
  std::string body;
  std::vector<CsvStart> expected;
  for (uint32_t i = 0; i < 20000; ++i) {
    const bool start = i % 3 != 0;
    const std::string tail(i % 37, 'y');
    const uint32_t duration = start ? i % 1000 : 0;
    body += std::to_string(i) + "," + std::to_string(i % 7) + "," +
            (start ? std::to_string(duration) : "") + (start ? ",+1," : ",-1,") + tail +
            (i % 2 ? "\r\n" : "\n");
    if (start) expected.push_back({i, duration});
  }
  for (uint64_t size : {0u, 4096u, 1000u, 37u}) {
    SCOPED_TRACE(size);
    const ReadOutcome whole = ReadAll(kHead + body, size);
    EXPECT_EQ(whole.error, "");
    EXPECT_EQ(whole.lines, 20000u);
    ASSERT_EQ(whole.starts.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(whole.starts[i].time, expected[i].time) << i;
      ASSERT_EQ(whole.starts[i].duration, expected[i].duration) << i;
    }
    const ReadOutcome bad = ReadAll(kHead + body + "20000,1,5,+1\r\n" + body, size);
    EXPECT_EQ(bad.error, "LOGS.CSV:20003: not an event line: expected time,session #,duration,+1 or -1,in progress");
  }
}

// Lines near the well-formed ones, each with lines of 64 bytes and more
// after it: fields of 0 to 12 digits, leading zeros, numbers at and past
// 4294967295, signs that are almost right, other bytes in the fields, CR in
// and at the end of the line, line ends soon and late. Read 64 bytes at a
// time and byte by byte, each gives the same start, or the same fault.
TEST(CsvInput, TheWideReadingOfLinesTakesWhatTheNarrowOneTakes) {
  std::mt19937_64 random(20270103);
  auto below = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(random); };
  auto number = [&] {
    switch (below(8)) {
      case 0: return std::string();
      case 1: return std::string("0") + std::to_string(below(100));
      case 2: return std::to_string(4294967290u + below(10));
      case 3: return std::string(1 + below(12), static_cast<char>('1' + below(9)));
      case 4: return std::to_string(below(10));
      default: return std::to_string(below(4000000000u));
    }
  };
  const char* const signs[] = {"+1", "-1", "+2", "1", "+1 ", "-", "+11", ""};
  const char* const odd[] = {"\r", " ", "x", "\t", ",", "\n"};
  const std::string more = "\r\n5,1,1,+1," + std::string(70, 'y') + "\r\n";
  for (int round = 0; round < 1500; ++round) {
    std::string line = number() + "," + number() + "," + number() + "," + signs[below(8)] + "," +
                       std::string(below(4) == 0 ? 40 + below(40) : below(10), 'z');
    if (below(4) == 0) line.insert(below(line.size() + 1), odd[below(6)]);
    if (below(8) == 0) line += "\r";
    SCOPED_TRACE(line);
    ReadBothWays(kHead + line + more);
    if (testing::Test::HasFailure()) break;
  }
}

// The file is read as it was when it was opened: one cut short, grown or
// written over in place since is told as changed, never read as it now is.
TEST(CsvInput, AFileChangedWhileItIsRead) {
  std::string body;
  for (int i = 0; i < 2000; ++i) body += std::to_string(100 + i) + "," + std::to_string(i) + ",10,+1,x\r\n";
  struct Case {
    const char* name;
    std::function<void(const std::string& path, size_t size)> change;
    bool cutWhileRead;  // a segment meets the change, not only the last look
  };
  const Case cases[] = {
      {"cut short", [](const std::string& p, size_t size) { ASSERT_EQ(truncate(p.c_str(), static_cast<off_t>(size / 2)), 0); },
       true},
      {"grown", [](const std::string& p, size_t) {
         const int fd = open(p.c_str(), O_WRONLY | O_APPEND);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(write(fd, "9,9,9,+1,x\r\n", 12), 12);
         close(fd);
       }, false},
      // The same size; the time of the change is set apart by hand, since a
      // clock tick can be longer than this test.
      {"written over in place", [](const std::string& p, size_t) {
         const int fd = open(p.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(pwrite(fd, "1", 1, 60), 1);
         const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
         ASSERT_EQ(futimens(fd, times), 0);
         close(fd);
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir / "LOGS.CSV";
    WriteFile(path, kHead + body);
    CsvFile file;
    std::string error;
    ASSERT_TRUE(file.Open(path, "SMTP", error)) << error;
    EXPECT_TRUE(file.Unchanged(error)) << error;
    c.change(path, kHead.size() + body.size());
    const ReadOutcome outcome = ReadSegments(file, 4096);
    EXPECT_EQ(FromName(outcome.error), c.cutWhileRead ? "LOGS.CSV: changed while it was read" : "");
    EXPECT_FALSE(file.Unchanged(error));
    EXPECT_EQ(FromName(error), "LOGS.CSV: changed while it was read");
  }
}

}  // namespace
