// A CSV directory read once, in segments on threads: the same figures and
// the same first fault, at the same line, whatever size the segments have;
// a file changed while it is read is an error; a stray timestamp far ahead
// leaves every figure exact.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>

#include "ChartTestSupport.h"
#include "CsvDirectory.h"
#include "JsonOutput.h"
#include "Kinds.h"

namespace {

// Puts the usual segments back after a test.
struct SegmentSettings {
  ~SegmentSettings() {
    SetCsvSegmentBytesForTesting(0);
    SetCsvSegmentHookForTesting({});
  }
};

// Segment sizes that put the edges everywhere in the small files below, and
// the usual one (0), under which each file is one segment.
const uint64_t kSegmentSizes[] = {0, 1, 7, 64, 4096};

std::string Raw(int kind, const std::string& eventLines) {
  return std::string(Kinds[kind].title) + "\r\n" + std::string(CsvHeaderLine) + "\r\n" + eventLines;
}

std::vector<std::string> Starts(int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back(std::to_string(100 + i) + "," + std::to_string(i) + ",10,+1");
  return lines;
}

TEST(CsvDirectory, TheFirstFaultIsToldAtItsLineWhateverTheSegments) {
  SegmentSettings restore;
  struct Case {
    const char* name;
    std::function<void(const std::string& dir)> make;
    std::string where;  // appended to the directory
    const char* what;
  };
  const Case cases[] = {
      {"a fault far into a file, and one early in a later kind", [](const std::string& d) {
         std::vector<std::string> lines = Starts(3000);
         lines.push_back("x,1,10,+1");
         WriteCsv(d, kPop, lines);
         WriteCsv(d, kSmtpout, {"100,1,10,+1", "110,1,-1"});
       }, "/LOGP.CSV:3003", "the time field \"x\" is not a plain decimal number"},
      {"a fault before a file that cannot be read", [](const std::string& d) {
         std::vector<std::string> lines = Starts(3000);
         lines.insert(lines.begin() + 1500, "5,1,3,+2");
         WriteCsv(d, kPop, lines);
         WriteFile(d + "/LOGS.CSV", Raw(kPop, ""));
       }, "/LOGP.CSV:1503", "the start/end field \"+2\" is neither +1 nor -1"},
      {"a file that cannot be read before a faulty one", [](const std::string& d) {
         WriteFile(d + "/LOGM.CSV", "Message submission\r\ntime\r\n");
         WriteCsv(d, kPop, {"5,1,3,+2"});
       }, "/LOGM.CSV:2", "the second line is not the header \"time,session #,duration,start/end,in progress\""},
      {"a fault on a last line without a line end", [](const std::string& d) {
         std::string body;
         for (const std::string& line : Starts(500)) body += line + ",x\n";
         WriteFile(d + "/LOGS.CSV", Raw(kSmtp, body + "7,1,,+1,\r"));
       }, "/LOGS.CSV:503", "a start line (+1) without a duration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    c.make(dir.path);
    for (uint64_t size : kSegmentSizes) {
      SCOPED_TRACE(size);
      SetCsvSegmentBytesForTesting(size);
      CsvDirectory input;
      std::string error;
      EXPECT_FALSE(ReadCsvDirectory(dir.path, input, error));
      EXPECT_EQ(error, dir.path + c.where + ": " + c.what);
    }
  }
}

// The CSV files of a generated log over midnight, with sessions of every
// length: every figure, in its JSON form, is the same for every size of
// segment.
TEST(CsvDirectory, TheFiguresAreTheSameWhateverTheSegments) {
  SegmentSettings restore;
  ScratchDir dir;
  const std::string log = dir / "day.log";
  ASSERT_EQ(RunProgram(LOGGEN_BINARY, {"--lines", "20000", "--rate", "20", "--out", log}).status, 0);
  const std::string csv = dir / "csv";
  ASSERT_EQ(mkdir(csv.c_str(), 0755), 0);
  ASSERT_EQ(RunMaxusers({log, csv}).status, 0);
  FigureSettings settings;
  settings.limits[kSmtp] = 3;
  std::string usual;
  for (uint64_t size : {0u, 100u, 1000u, 4096u, 65536u}) {
    SCOPED_TRACE(size);
    SetCsvSegmentBytesForTesting(size);
    ChartFigures figures = FiguresOf(csv, settings);
    ASSERT_TRUE(figures.haveWindow);
    figures.runTime = 0;
    const std::string json = FormatJson(figures);
    if (size == 0) {
      usual = json;
      EXPECT_GT(figures.kinds[kSmtp].sessions, 100u);
      EXPECT_EQ(figures.days.size(), 2u);
    } else {
      EXPECT_EQ(json, usual);
    }
  }
}

TEST(CsvDirectory, AFileChangedWhileItIsReadIsAnError) {
  SegmentSettings restore;
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> change;
  };
  const Case cases[] = {
      {"cut short", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 100), 0); }},
      {"written over in place", [](const std::string& p) {
         const int fd = open(p.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(pwrite(fd, "9", 1, 70), 1);
         // Set apart by hand: a clock tick can be longer than this test.
         const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
         ASSERT_EQ(futimens(fd, times), 0);
         close(fd);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteCsv(dir.path, kMsa, Starts(10));
    WriteCsv(dir.path, kSmtp, Starts(3000));
    SetCsvSegmentBytesForTesting(4096);
    std::atomic<bool> changed{false};
    SetCsvSegmentHookForTesting([&] {
      if (!changed.exchange(true)) c.change(dir / "LOGS.CSV");
    });
    CsvDirectory input;
    std::string error;
    EXPECT_FALSE(ReadCsvDirectory(dir.path, input, error));
    EXPECT_EQ(error, dir / "LOGS.CSV" + ": changed while it was read");
  }
}

// A start dated 2100 among a few minutes of sessions: the window runs to
// 2100, and the figures come out all the same.
TEST(CsvDirectory, AStrayTimestampFarAheadLeavesTheFiguresExact) {
  ScratchDir dir;
  std::vector<std::string> events;
  for (int i = 0; i < 200; ++i) {
    const std::string t = std::to_string(100 + 10 * i);
    events.push_back(t + "," + std::to_string(i) + ",10,+1");
    if (i == 100) events.push_back("4102444800,9999,5,+1");  // 2100-01-01 00:00:00
    events.push_back(std::to_string(110 + 10 * i) + "," + std::to_string(i) + ",,-1");
  }
  WriteCsv(dir.path, kSmtp, events);
  const ChartFigures figures = FiguresOf(dir.path);
  EXPECT_EQ(figures.window.end, 4102444805u);
  const KindFigures& smtp = figures.kinds[kSmtp];
  EXPECT_EQ(smtp.sessions, 201u);
  EXPECT_EQ(smtp.peak, 1u);
  EXPECT_EQ(smtp.peakFirstAt, 100u);
  EXPECT_EQ(smtp.peakSeconds, 2005u);
  EXPECT_EQ(smtp.busyStart, 100u);
  EXPECT_EQ(smtp.busyArrivals, 200u);
  EXPECT_EQ(smtp.p99, 0u);
  // Hour 0 of every day from 1970 to 2100: the sessions of 00:01:40 to
  // 00:35:00 on the first day and the 5 seconds of the last.
  EXPECT_DOUBLE_EQ(*smtp.hourOfDay[0], (2000.0 + 5.0) / (3500.0 + 47481.0 * 3600 + 5));
}

}  // namespace
