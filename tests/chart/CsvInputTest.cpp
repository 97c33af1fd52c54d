// The reader of one CSV file: line ends, the last line, long lines and the
// edges of the number range.
#include <gtest/gtest.h>

#include "ChartTestSupport.h"
#include "CsvInput.h"

namespace {

// What one reading gave: the events before the end or the first fault, and the fault's message,
// empty when the file was read to its end.
struct ReadOutcome {
  std::vector<CsvEvent> events;
  std::string error;
};

// Puts the bytes in a file of its own and reads it as an SMTP file until Next returns something
// other than an event. Events read before a fault are kept, so a test can check both how far the
// reader came and what stopped it.
ReadOutcome ReadAll(const std::string& bytes) {
  ScratchDir dir;
  WriteFile(dir / "LOGS.CSV", bytes);
  ReadOutcome outcome;
  CsvReader reader;
  // Open can fail by itself, as on a wrong title; the events then stay empty and the message is
  // Open's.
  if (reader.Open(dir / "LOGS.CSV", "SMTP", outcome.error)) {
    CsvEvent event;
    while (reader.Next(event, outcome.error) == CsvRead::event) outcome.events.push_back(event);
  }
  // Positions without the scratch directory's name.
  const size_t name = outcome.error.find("LOGS.CSV");
  // The scratch path differs between runs. Cutting it leaves messages such as "LOGS.CSV:3: ...",
  // which tests can compare whole.
  if (name != std::string::npos) outcome.error = outcome.error.substr(name);
  return outcome;
}

const std::string kHead = "SMTP\r\ntime,session #,duration,start/end,in progress\r\n";

TEST(CsvInput, LineEndsAndTheLastLine) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The same two events in each case, with just the line ends or the last field varied, so one set
  // of expectations serves them all. The last field may be empty or far longer than the others
  // without affecting the event.
  const Case cases[] = {
      {"CR LF", kHead + "7,1,3,+1,=E2+D3\r\n10,1,,-1,=E3+D4\r\n"},
      {"LF", "SMTP\ntime,session #,duration,start/end,in progress\n7,1,3,+1,=E2+D3\n10,1,,-1,=E3+D4\n"},
      {"no line end at the end", kHead + "7,1,3,+1,=E2+D3\r\n10,1,,-1,=E3+D4"},
      {"an empty last field", kHead + "7,1,3,+1,\r\n10,1,,-1,\r\n"},
      {"a last field of 100 KiB", kHead + "7,1,3,+1," + std::string(100 * 1024, 'x') +
                                      "\r\n10,1,,-1,=E3+D4\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadOutcome outcome = ReadAll(c.bytes);
    EXPECT_EQ(outcome.error, "");
    // ASSERT, not EXPECT: the indexing below needs both events to be there.
    ASSERT_EQ(outcome.events.size(), 2u);
    EXPECT_TRUE(outcome.events[0].start);
    EXPECT_EQ(outcome.events[0].time, 7u);
    EXPECT_EQ(outcome.events[0].duration, 3u);
    EXPECT_FALSE(outcome.events[1].start);
    EXPECT_EQ(outcome.events[1].time, 10u);
  }
}

TEST(CsvInput, EdgesOfTheRange) {
  // Both lines end exactly at the limit: 4294967290 + 5 and 4294967295 + 0 are 4294967295. One
  // second more, as in the next reading, is a fault of the sum although each field alone is in
  // range.
  const ReadOutcome top = ReadAll(kHead + "4294967290,4294967295,5,+1,x\r\n4294967295,0,0,+1,x\r\n");
  EXPECT_EQ(top.error, "");
  ASSERT_EQ(top.events.size(), 2u);
  EXPECT_EQ(top.events[0].duration, 5u);
  EXPECT_EQ(top.events[1].time, 4294967295u);

  EXPECT_EQ(ReadAll(kHead + "4294967295,1,1,+1,x\r\n").error,
            "LOGS.CSV:3: the session ends after 4294967295 (time plus duration)");
  // A lone 0 is plain, but "00" has a leading zero and is refused, even though its value would
  // fit.
  EXPECT_EQ(ReadAll(kHead + "0,0,00,+1,x\r\n").error,
            "LOGS.CSV:3: the duration field \"00\" is not a plain decimal number");
  EXPECT_EQ(ReadAll(kHead + "-1,0,0,+1,x\r\n").error,
            "LOGS.CSV:3: the time field \"-1\" is not a plain decimal number");
  EXPECT_EQ(ReadAll(kHead + " 1,0,0,+1,x\r\n").error,
            "LOGS.CSV:3: the time field \" 1\" is not a plain decimal number");
  // Control bytes are shown as such, long fields cut.
  EXPECT_EQ(ReadAll(kHead + "1\t\x1b,0,0,+1,x\r\n").error,
            "LOGS.CSV:3: the time field \"1\\x09\\x1b\" is not a plain decimal number");
  // The quoted field is cut after 24 characters and marked with "...", so a long field cannot
  // swell the message.
  EXPECT_EQ(ReadAll(kHead + "1,0,12345678901234567890123456789,+1,x\r\n").error,
            "LOGS.CSV:3: the duration field \"123456789012345678901234...\" is larger than "
            "4294967295");
  // Plain numbers of 2^64 and more are too large like those of 2^32; a
  // leading zero still makes a long number not plain.
  EXPECT_EQ(ReadAll(kHead + "1,18446744073709551616,0,+1,x\r\n").error,
            "LOGS.CSV:3: the session # field \"18446744073709551616\" is larger than 4294967295");
  EXPECT_EQ(ReadAll(kHead + "18446744073709551615,1,0,+1,x\r\n").error,
            "LOGS.CSV:3: the time field \"18446744073709551615\" is larger than 4294967295");
  EXPECT_EQ(ReadAll(kHead + "1,1,018446744073709551616,+1,x\r\n").error,
            "LOGS.CSV:3: the duration field \"018446744073709551616\" is not a plain decimal number");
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

}  // namespace

// Lines of every length from 9 to 60 bytes, so that the reads of the file
// end at every place inside a line: each event comes out whole, and a fault
// far past the first read is told at its own line.
TEST(CsvInput, LinesAcrossTheReads) {
  std::string body;
  std::vector<CsvEvent> expected;
  // The remainders 3, 7, 37 and 2 vary kind, session, tail and line end independently. For i = 38
  // the line is "38,3,38,+1,y" with a bare LF: 38 % 3 is 2, so a start, and 38 % 37 is 1, so one
  // y.
  for (uint32_t i = 0; i < 20000; ++i) {
    const bool start = i % 3 != 0;
    const std::string tail(i % 37, 'y');
    // End lines have an empty duration field, which the reader must hand out as 0.
    const uint32_t duration = start ? i % 1000 : 0;
    body += std::to_string(i) + "," + std::to_string(i % 7) + "," +
            (start ? std::to_string(duration) : "") + (start ? ",+1," : ",-1,") + tail +
            (i % 2 ? "\r\n" : "\n");
    expected.push_back({start, i, duration});
  }
  const ReadOutcome whole = ReadAll(kHead + body);
  EXPECT_EQ(whole.error, "");
  ASSERT_EQ(whole.events.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(whole.events[i].start, expected[i].start) << i;
    ASSERT_EQ(whole.events[i].time, expected[i].time) << i;
    ASSERT_EQ(whole.events[i].duration, expected[i].duration) << i;
  }
  const ReadOutcome bad = ReadAll(kHead + body + "20000,1,5,+1\r\n" + body);
  EXPECT_EQ(bad.events.size(), expected.size());
  EXPECT_EQ(bad.error, "LOGS.CSV:20003: not an event line: expected time,session #,duration,+1 or -1,in progress");
}
