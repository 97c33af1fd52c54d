#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Console.h"
#include "EventLists.h"
#include "EventSpill.h"
#include "LogLine.h"
#include "ReferenceModel.h"
#include "CollectData.h"
#include "RunSettings.h"
#include "Scan.h"
#include "SessionKinds.h"
#include "TestSupport.h"

namespace {

using ST = SessionType;
using ET = EventType;

// 2019-03-05 00:00:00 (date -u gives 1551744000); the logs below run from it.
constexpr uint32_t Day0 = 1551744000u;

// The timestamp of `offset` seconds after Day0, in the server's layout.
std::string Stamp(uint32_t offset) {
  uint32_t day = 5 + offset / 86400, s = offset % 86400;
  char text[32];
  snprintf(text, sizeof text, "2019-03-%02u %02u:%02u:%02u", day, s / 3600, s / 60 % 60, s % 60);
  return text;
}
constexpr uint32_t At(uint32_t h, uint32_t m, uint32_t s) { return h * 3600 + m * 60 + s; }

// A log line: timestamp, blank, label in its seven columns, two blanks, message.
std::string Line(const std::string& stamp, std::string label, const std::string& message) {
  label.resize(LabelWidth, ' ');
  return stamp + " " + label + "  " + message;
}
std::string Line(uint32_t offset, const std::string& label, const std::string& message) {
  return Line(Stamp(offset), label, message);
}

std::string CrLfLines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

struct Ev {
  ST kind;
  ET type;
  uint32_t time;
  uint32_t sessnum;
  uint32_t duration;
  bool operator==(const Ev&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Ev& e) {
  return out << "{kind " << int(e.kind) << (e.type == ET::start ? " start" : " end") << " t "
             << e.time << " #" << e.sessnum << " d " << e.duration << "}";
}
Ev StartEv(ST kind, uint32_t time, uint32_t sessnum, uint32_t duration = NotEnded) {
  return {kind, ET::start, time, sessnum, duration};
}
Ev EndEv(ST kind, uint32_t time, uint32_t sessnum) { return {kind, ET::end, time, sessnum, NotEnded}; }

// Every list, in kind order, head to tail.
std::vector<Ev> AllLists() {
  std::vector<Ev> all;
  for (ST st : AllSessionTypes) {
    for (EventPtr p = EventList[Index(st)].head; p != NoEvent; p = Event(p).next) {
      const EventRecord& r = Event(p);
      all.push_back({st, TypeOf(r), r.time, r.sessnum, r.duration});
    }
  }
  return all;
}

struct Counts {
  uint64_t count, intervalsum;
  uint32_t firsttime, lasttime;
  bool operator==(const Counts&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Counts& c) {
  return out << "{count " << c.count << ", sum " << c.intervalsum << ", first " << c.firsttime
             << ", last " << c.lasttime << "}";
}
constexpr Counts Untouched{0, 0, 0xFFFFFFFFu, 0};
Counts CountsOf(ST st) {
  const SessionCounts& c = CountData[Index(st)];
  return {c.count, c.intervalsum, c.firsttime, c.lasttime};
}

// What the reference model leaves, in the shapes the program's state is read in.
Counts CountsOf(const ModelRun& model, ST st) {
  const ModelKind& k = model[st];
  return {k.count, k.intervalsum, k.firsttime, k.lasttime};
}
std::vector<Ev> AllLists(const ModelRun& model) {
  std::vector<Ev> all;
  for (ST st : AllSessionTypes) {
    for (const ModelEvent& e : model[st].events) all.push_back({st, e.type, e.time, e.sessnum, e.duration});
  }
  return all;
}

class ScanTest : public ::testing::Test {
 protected:
  // Writes the log and runs the pass over it; returns what it printed.
  std::string Collect(const std::string& bytes, bool csv) {
    WriteFile(dir / "scan.log", bytes);
    LogFile = dir / "scan.log";
    MakeCSV = csv;
    return PrintedBy(dir, [] { CollectData(); });
  }

  FreshRunSettings fresh;
  ScratchDir dir;
};

TEST_F(ScanTest, MissingLogPrintsOneLineAndLeavesTheCountersAtZero) {
  LogFile = dir / "absent.log";
  MakeCSV = true;
  std::string printed = PrintedBy(dir, [] { CollectData(); });
  EXPECT_EQ(printed, "Cannot open log file " + dir / "absent.log" + "\r\n");
  for (ST st : AllSessionTypes) EXPECT_EQ(CountsOf(st), (Counts{0, 0, 0, 0}));
  RemoveNeverEndedSessions();
  EXPECT_TRUE(AllLists().empty());
}

struct Expected {
  std::vector<std::pair<ST, Counts>> counts;  // kinds not named stay Untouched
  std::vector<Ev> lists;                      // after the pass, before the removal
};

struct Scenario {
  const char* name;
  std::string log;
  Expected plain;  // without CSV output
  Expected csv;    // with CSV output
};

const std::string S1 = "S000001";
const std::string End = "End of session";
const std::string New = "New client from 192.0.2.7";

std::vector<Scenario> Scenarios() {
  std::vector<Scenario> all;
  const uint32_t t10 = Day0 + At(10, 0, 0);

  all.push_back({"empty log", "", {{}, {}}, {{}, {}}});

  all.push_back({"one session among lines that do nothing",
                 CrLfLines({
                     Line(At(9, 59, 59), "Setup", "New client"),
                     Line(At(10, 0, 0), S1, New),
                     "",
                     Line(At(10, 0, 1), S1, "> 250 \x1a OK"),  // code 26 not first: no end
                     Line(At(10, 0, 2), S1, "").substr(0, 29),
                     Line(At(10, 0, 3), S1, "E"),
                     Line(At(10, 0, 4), "S000002", End),  // no start with this number
                     Line(At(10, 0, 30), S1, End),
                 }),
                 {{{ST::smtp, {1, 30, t10, t10 + 30}}}, {}},
                 {{{ST::smtp, {1, 30, t10, t10 + 30}}},
                  {StartEv(ST::smtp, t10, 1, 30), EndEv(ST::smtp, t10 + 30, 1)}}});

  {
    const uint32_t s = Day0 + At(23, 59, 50), e = Day0 + 86400 + 10;
    all.push_back({"over midnight",
                   CrLfLines({Line(At(23, 59, 50), "P000003", New),
                              Line(86400 + 10, "P000003", "> -ERR Temporary error")}),
                   {{{ST::pop, {1, 20, s, e}}}, {}},
                   {{{ST::pop, {1, 20, s, e}}}, {StartEv(ST::pop, s, 3, 20), EndEv(ST::pop, e, 3)}}});
  }

  all.push_back({"start and end in one second",
                 CrLfLines({Line(At(10, 0, 0), "Send_07", "Attempting to send message"),
                            Line(At(10, 0, 0), "Send_07", "Failed")}),
                 {{{ST::smtpout, {1, 0, t10, t10}}}, {}},
                 {{{ST::smtpout, {1, 0, t10, t10}}},
                  {StartEv(ST::smtpout, t10, 7, 0), EndEv(ST::smtpout, t10, 7)}}});

  // Second start at +10, ends at +20 and +50.
  all.push_back({"two starts and two ends of one number",
                 CrLfLines({Line(At(10, 0, 0), "S000005", New), Line(At(10, 0, 10), "S000005", New),
                            Line(At(10, 0, 20), "S000005", End),
                            Line(At(10, 0, 50), "S000005", "Client rejected")}),
                 // The first end pairs with the second start, the second with the first.
                 {{{ST::smtp, {2, 10 + 50, t10, t10 + 50}}}, {}},
                 {{{ST::smtp, {2, 10 + 50, t10, t10 + 50}}},
                  {StartEv(ST::smtp, t10, 5, 50), StartEv(ST::smtp, t10 + 10, 5, 10),
                   EndEv(ST::smtp, t10 + 20, 5), EndEv(ST::smtp, t10 + 50, 5)}}});

  // A session that logs its end twice: the second end finds no start that
  // has not ended, and leaves no trace.
  all.push_back({"two end lines of one session",
                 CrLfLines({Line(At(10, 0, 0), "Send_03", "Attempting to send message"),
                            Line(At(10, 0, 4), "Send_03", "Failed"),
                            Line(At(10, 0, 9), "Send_03", "Delivered")}),
                 {{{ST::smtpout, {1, 4, t10, t10 + 4}}}, {}},
                 {{{ST::smtpout, {1, 4, t10, t10 + 4}}},
                  {StartEv(ST::smtpout, t10, 3, 4), EndEv(ST::smtpout, t10 + 4, 3)}}});

  // The end at +30 comes after the number's newest start has been paired:
  // it takes the older start still open, not the paired one.
  all.push_back({"an end after a paired start of the same number",
                 CrLfLines({Line(At(10, 0, 0), "S000006", New), Line(At(10, 0, 10), "S000006", New),
                            Line(At(10, 0, 12), "S000006", End), Line(At(10, 0, 20), "S000006", New),
                            Line(At(10, 0, 25), "S000006", End), Line(At(10, 0, 30), "S000006", End),
                            Line(At(10, 0, 40), "S000006", End)}),
                 {{{ST::smtp, {3, 2 + 5 + 30, t10, t10 + 30}}}, {}},
                 {{{ST::smtp, {3, 2 + 5 + 30, t10, t10 + 30}}},
                  {StartEv(ST::smtp, t10, 6, 30), StartEv(ST::smtp, t10 + 10, 6, 2),
                   EndEv(ST::smtp, t10 + 12, 6), StartEv(ST::smtp, t10 + 20, 6, 5),
                   EndEv(ST::smtp, t10 + 25, 6), EndEv(ST::smtp, t10 + 30, 6)}}});

  all.push_back({"kinds are paired apart",
                 CrLfLines({Line(At(10, 0, 0), "M000005", New), Line(At(10, 0, 5), "S000005", End),
                            Line(At(10, 0, 6), "P000005", End),
                            Line(At(10, 0, 7), "Send_05", "Delivered")}),
                 {{}, {StartEv(ST::msa, t10, 5)}},
                 {{}, {StartEv(ST::msa, t10, 5)}}});

  all.push_back({"code 26 first on a line ends the log",
                 CrLfLines({Line(At(10, 0, 0), S1, New),
                            "\x1a" + Line(At(10, 0, 5), S1, End),
                            Line(At(10, 0, 9), S1, End)}),
                 {{}, {StartEv(ST::smtp, t10, 1)}},
                 {{}, {StartEv(ST::smtp, t10, 1)}}});

  // The end at 10:00:05 lies before the newest start (10:00:10): that start
  // goes uncounted, and the end at 10:00:30 finds the older one.
  all.push_back({"clock set back",
                 CrLfLines({Line(At(10, 0, 0), "M000005", New), Line(At(10, 0, 10), "M000005", New),
                            Line(At(10, 0, 5), "M000005", End),
                            Line(At(10, 0, 30), "M000005", "> 421 User limit")}),
                 {{{ST::msa, {1, 30, t10, t10 + 30}}}, {}},
                 {{{ST::msa, {1, 30, t10, t10 + 30}}},
                  {StartEv(ST::msa, t10, 5, 30), EndEv(ST::msa, t10 + 30, 5)}}});

  // After its pairing, ends that are earlier or have no real time change
  // nothing: the start has ended and no end finds it again.
  all.push_back({"a paired start keeps its pairing",
                 CrLfLines({Line(At(10, 0, 0), S1, New), Line(At(10, 0, 20), S1, End),
                            Line(At(9, 0, 0), S1, End),
                            Line("2019-13-05 10:00:40", S1, End)}),
                 {{{ST::smtp, {1, 20, t10, t10 + 20}}}, {}},
                 {{{ST::smtp, {1, 20, t10, t10 + 20}}},
                  {StartEv(ST::smtp, t10, 1, 20), EndEv(ST::smtp, t10 + 20, 1)}}});

  all.push_back({"times that are no real time",
                 CrLfLines({Line("2019-03-05 24:00:00", "S000003", New),  // start without time
                            Line(At(10, 0, 0), "S000003", End),
                            Line(At(10, 0, 10), "S000003", End),
                            Line(At(10, 0, 0), "S000004", New),
                            Line("2019-02-30 10:00:05", "S000004", End),  // end without time
                            Line(At(10, 0, 10), "S000004", End)}),
                 {{}, {}},
                 {{}, {}}});

  {
    std::string startWithNul = Line(At(10, 0, 0), "S00007", New);
    startWithNul[26] = '\0';
    std::string endWithNul = Line(At(10, 0, 10), "S000008", End);
    endWithNul[28] = '\0';
    all.push_back({"a NUL before the message column",
                   CrLfLines({startWithNul, Line(At(10, 0, 5), "S00007", End),
                              Line(At(10, 0, 0), "S000008", New), endWithNul,
                              Line(At(10, 0, 20), "S000008", std::string("End of session\0x", 16))}),
                   {{{ST::smtp, {1, 20, t10, t10 + 20}}}, {}},
                   {{{ST::smtp, {1, 20, t10, t10 + 20}}},
                    {StartEv(ST::smtp, t10, 8, 20), EndEv(ST::smtp, t10 + 20, 8)}}});
  }

  // The reader drops every CR, so one inside the label moves the columns
  // after it: the first start is whole again, the second loses the head of
  // its message.
  all.push_back({"a CR in the label",
                 Stamp(At(10, 0, 0)) + " S0\r00042  New client\r\n" + Stamp(At(10, 0, 1)) +
                     " S00043\r  New client\r\n" +
                     CrLfLines({Line(At(10, 0, 42), "S000042", End),
                                Line(At(10, 0, 43), "S000043", End)}),
                 {{{ST::smtp, {1, 42, t10, t10 + 42}}}, {}},
                 {{{ST::smtp, {1, 42, t10, t10 + 42}}},
                  {StartEv(ST::smtp, t10, 42, 42), EndEv(ST::smtp, t10 + 42, 42)}}});

  // A timestamp ends at column 18 and a label at column 26, whatever digits
  // follow them.
  all.push_back({"fixed columns",
                 CrLfLines({"2019-3-05 10:00:0067S00000123New client",
                            Line(At(10, 0, 30), S1, End)}),
                 {{{ST::smtp, {1, 24, t10 + 6, t10 + 30}}}, {}},
                 {{{ST::smtp, {1, 24, t10 + 6, t10 + 30}}},
                  {StartEv(ST::smtp, t10 + 6, 1, 24), EndEv(ST::smtp, t10 + 30, 1)}}});

  all.push_back({"all kinds at once, LF line ends",
                 Line(At(10, 0, 0), "M000001", New) + "\n" + Line(At(10, 0, 1), "P000001", New) +
                     "\n" + Line(At(10, 0, 2), "Send_01", "Attempting to deliver") + "\n" +
                     Line(At(10, 0, 3), S1, New) + "\n" +
                     Line(At(10, 0, 4), S1, "> 571 Connection refused") + "\n" +
                     Line(At(10, 0, 5), "P000001", "> -ERR User limit") + "\n" +
                     Line(At(10, 0, 12), "Send_01", "Delivered to b@example.org") + "\n" +
                     Line(At(10, 1, 0), "M000001", "Client rejected") + "\n",
                 {{{ST::msa, {1, 60, t10, t10 + 60}},
                   {ST::pop, {1, 4, t10 + 1, t10 + 5}},
                   {ST::smtp, {1, 1, t10 + 3, t10 + 4}},
                   {ST::smtpout, {1, 10, t10 + 2, t10 + 12}}},
                  {}},
                 {{{ST::msa, {1, 60, t10, t10 + 60}},
                   {ST::pop, {1, 4, t10 + 1, t10 + 5}},
                   {ST::smtp, {1, 1, t10 + 3, t10 + 4}},
                   {ST::smtpout, {1, 10, t10 + 2, t10 + 12}}},
                  {StartEv(ST::msa, t10, 1, 60), EndEv(ST::msa, t10 + 60, 1),
                   StartEv(ST::pop, t10 + 1, 1, 4), EndEv(ST::pop, t10 + 5, 1),
                   StartEv(ST::smtp, t10 + 3, 1, 1), EndEv(ST::smtp, t10 + 4, 1),
                   StartEv(ST::smtpout, t10 + 2, 1, 10), EndEv(ST::smtpout, t10 + 12, 1)}}});
  return all;
}

TEST_F(ScanTest, ScenariosWithAndWithoutCsvOutput) {
  for (const Scenario& scenario : Scenarios()) {
    // The counters, and so the report, do not depend on the CSV output.
    EXPECT_EQ(scenario.plain.counts, scenario.csv.counts) << scenario.name;
    for (bool csv : {false, true}) {
      SCOPED_TRACE(std::string(scenario.name) + (csv ? ", with CSV" : ", without CSV"));
      const Expected& expected = csv ? scenario.csv : scenario.plain;
      EXPECT_EQ(Collect(scenario.log, csv), "");
      // The reference model that the random logs rely on must give the same,
      // and so must its pass of both modes in one reading (the fuzz target's).
      ModelRun model = ModelPass(ModelLines(scenario.log), csv);
      const ModelPasses both = ModelBothPasses(scenario.log);
      const ModelRun& oneReading = csv ? both.withCsv : both.withoutCsv;
      for (ST st : AllSessionTypes) {
        Counts want = Untouched;
        for (const auto& [kind, counts] : expected.counts) {
          if (kind == st) want = counts;
        }
        EXPECT_EQ(CountsOf(st), want) << "kind " << int(st);
        EXPECT_EQ(CountsOf(model, st), want) << "model, kind " << int(st);
        EXPECT_EQ(CountsOf(oneReading, st), want) << "model in one reading, kind " << int(st);
      }
      EXPECT_EQ(AllLists(), expected.lists);
      EXPECT_EQ(AllLists(model), expected.lists) << "model";
      EXPECT_EQ(AllLists(oneReading), expected.lists) << "model in one reading";
      std::vector<Ev> kept;
      for (const Ev& e : expected.lists) {
        if (e.type == ET::end || e.duration != NotEnded) kept.push_back(e);
      }
      RemoveNeverEndedSessions();
      EXPECT_EQ(AllLists(), kept);
      ModelRemoveNeverEnded(model);
      EXPECT_EQ(AllLists(model), kept) << "model";
      if (!csv) {
        EXPECT_TRUE(kept.empty());
      }
    }
  }
}

// Random logs full of near misses, over a leap day too, against the reference
// model, which applies the rules literally to every line: cut all three
// fields, convert, classify, pair.
TEST_F(ScanTest, AgreesWithConvertingEveryLine) {
  const char* stamps[] = {"2019-03-05 10:00:0", "2019-03-05 10:00:1", "2019-03-05 10:00:2",
                          "2019-03-05 09:59:5", "2019-3-5 10:0:3",   "2019-03-05 24:00:0",
                          "2019-02-30 10:00:0", "1970-01-01 00:00:0", "2019-03-06 00:00:0",
                          "2020-02-28 23:59:5", "2020-02-29 10:00:0", "2020-03-01 00:00:0"};
  const char* labels[] = {"S000001", "S000002", "S2",      "M000001", "P000001", "Send_01",
                          "Send_02", "Setup  ", "Sorter ", " S00001", "*P00001", "s000001",
                          "Online1", "Sender1", "X000001", "",        "S"};
  // Every start and end text of every kind, some with more after them, and
  // texts that fall one character short of one or differ in case.
  const char* messages[] = {"New client",          "New client from x",   "Attempting to send",
                            "Attempting to",       "End of session",      "> 421 Temporary",
                            "> 421 Temporar",      "> -ERR Temporar",     "> -ERR Temporarily",
                            "Delivered",           "Failed",              "Client rejected",
                            "> 421 Access denied", "> 421 User limit",    "> 571 Connection refused",
                            "> Out of memory",     "> -ERR Access denied", "> -ERR User limit",
                            "> 250 OK",            "Fail",                "",
                            " New client",         "new client",          "End of sessio",
                            "> 421 User limi",     "> -ERR Access denie", "Delivere",
                            "Attempting t",        "Client rejecte",      "> Out of memor"};
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    std::mt19937 random(seed);
    std::vector<std::string> lines;
    for (int i = 0; i < 400; ++i) {
      std::string line = std::string(stamps[random() % std::size(stamps)]) +
                         static_cast<char>('0' + random() % 10) +
                         (random() % 8 == 0 ? "7" : " ") + labels[random() % 17];
      while (line.size() < 27 || random() % 8 == 0) line += ' ';
      line += "  ";
      line += messages[random() % std::size(messages)];
      switch (random() % 10) {
        case 0: line.resize(random() % 40); break;  // cut anywhere
        case 1: line[random() % line.size()] = '\0'; break;
        case 2: line.insert(random() % line.size(), 1, 'x'); break;
        default: break;
      }
      lines.push_back(line);
    }
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\n";

    for (bool csv : {false, true}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + (csv ? " with CSV" : " without CSV"));
      ModelRun model = ModelPass(lines, csv);
      ASSERT_EQ(Collect(bytes, csv), "");
      for (ST st : AllSessionTypes) EXPECT_EQ(CountsOf(st), CountsOf(model, st)) << int(st);
      EXPECT_EQ(AllLists(), AllLists(model));
      RemoveNeverEndedSessions();
      ModelRemoveNeverEnded(model);
      EXPECT_EQ(AllLists(), AllLists(model)) << "after the removal of never-ended sessions";
    }
  }
}

// A log of blocks: an ignored line and a line of chatter, then, without CSV
// output, a start that never ends and a session of another kind that starts
// and ends, or, with CSV output, a start and its end three seconds later
// (both stay listed).
// Along with the log, the 1-based line at which an event no longer fits in
// the store under the limit as set, found by making the same store calls as
// the pass.
struct LimitLog {
  std::string bytes;
  uint32_t linesPerBlock = 0;
  uint64_t failingLine = 0;
};
uint32_t BlockTime(uint32_t i) { return At(10, 0, 0) + 10 * i; }

LimitLog MakeLimitLog(bool csv, uint32_t blocks) {
  LimitLog log;
  log.linesPerBlock = csv ? 4 : 5;
  ClearGlobalData();
  for (uint32_t i = 1; i <= blocks; ++i) {
    const uint64_t first = uint64_t{log.linesPerBlock} * (i - 1) + 1;
    const uint32_t number = 100000 + i;
    const std::string digits = std::to_string(number);
    log.bytes += Line(BlockTime(i), "Setup", "New client") + "\r\n";
    log.bytes += Line(BlockTime(i), "S" + digits, "> 250 OK") + "\r\n";
    log.bytes += Line(BlockTime(i), "S" + digits, New) + "\r\n";
    if (csv) {
      log.bytes += Line(BlockTime(i) + 3, "S" + digits, End) + "\r\n";
    } else {
      log.bytes += CrLfLines({Line(BlockTime(i), "P" + digits, New),
                              Line(BlockTime(i) + 3, "P" + digits, End)});
    }
    if (log.failingLine != 0) continue;
    const uint32_t time = Day0 + BlockTime(i);
    if (!PutEvent(time, ET::start, number, ST::smtp)) {
      log.failingLine = first + 2;
      continue;
    }
    if (csv) {
      if (!PutEvent(time + 3, ET::end, number, ST::smtp)) {
        log.failingLine = first + 3;
        continue;
      }
      EndStart(ST::smtp, MatchingStart(ST::smtp, number), 3);
    } else {
      if (!PutEvent(time, ET::start, number, ST::pop)) {
        log.failingLine = first + 3;
        continue;
      }
      EventPtr q = MatchingStart(ST::pop, number);
      DeleteEvent(ST::pop, q);
    }
  }
  return log;
}

// The lists of every kind as the spill gives them back, in kind order.
std::vector<Ev> SpilledLists() {
  std::vector<Ev> all;
  for (ST st : AnalysedSessionTypes) {
    for (SpilledEvent e; NextSpilledEvent(st, e);) {
      all.push_back({st, TypeOf(e), e.time, e.sessnum, TypeOf(e) == ET::end ? NotEnded : e.duration});
    }
  }
  return all;
}

TEST_F(ScanTest, AStoreFullAtAnyLineOfABlockSpillsAndLosesNothing) {
  for (bool csv : {false, true}) {
    // Raise the limit until the store has been full at each line of a block
    // that can need a new record: with CSV output also at an end line, whose
    // pairing is then made from the temporary file. (Without it, the start of
    // the second kind takes the record that the session before it left.)
    const size_t places = csv ? 2 : 1;
    std::vector<uint64_t> placesSeen;
    for (size_t limit = 4000; limit < 4800 && placesSeen.size() < places; limit += 4) {
      SetEventStoreLimitForTesting(limit);
      const LimitLog log = MakeLimitLog(csv, 400);
      ASSERT_NE(log.failingLine, 0u) << "the limit is never reached";
      const uint64_t place = log.failingLine % log.linesPerBlock;
      if (std::find(placesSeen.begin(), placesSeen.end(), place) != placesSeen.end()) continue;
      placesSeen.push_back(place);
      SCOPED_TRACE("limit " + std::to_string(limit) + (csv ? " with CSV" : " without CSV") +
                   ", line " + std::to_string(log.failingLine));

      EXPECT_EQ(Collect(log.bytes, csv), "");
      ASSERT_TRUE(Spilling());
      // Every block counts, as with an unlimited store.
      const uint32_t n = 400;
      const Counts ended{n, 3 * uint64_t{n}, Day0 + BlockTime(1), Day0 + BlockTime(n) + 3};
      EXPECT_EQ(CountsOf(csv ? ST::smtp : ST::pop), ended);
      EXPECT_EQ(CountsOf(csv ? ST::pop : ST::smtp), Untouched);
      // The lists, read back from the spill: without CSV output the smtp
      // starts never ended, so nothing is listed.
      std::vector<Ev> expected;
      for (uint32_t i = 1; csv && i <= n; ++i) {
        expected.push_back(StartEv(ST::smtp, Day0 + BlockTime(i), 100000 + i, 3));
        expected.push_back(EndEv(ST::smtp, Day0 + BlockTime(i) + 3, 100000 + i));
      }
      EXPECT_EQ(SpilledListLength(ST::smtp), expected.size());
      EXPECT_EQ(SpilledLists(), expected);
      EXPECT_TRUE(AllLists().empty());
    }
    EXPECT_EQ(placesSeen.size(), places);
  }
}

// 150,000 sessions that each have their own number, with CSV output, fit
// into the real limit.
TEST_F(ScanTest, RealLimitTakesOneHundredFiftyThousandSessionsWithCsvOutput) {
  constexpr uint32_t sessions = 150000;
  std::string bytes;
  bytes.reserve(sessions * 2 * 50);
  char label[16];
  // Session j starts at 2j and ends at 2(j + 2) + 1, so three are open at a time.
  for (uint32_t i = 1; i <= sessions + 2; ++i) {
    if (i <= sessions) {
      snprintf(label, sizeof label, "S%06u", i);
      bytes += Line(2 * i, label, New) + "\r\n";
    }
    if (i >= 3) {
      snprintf(label, sizeof label, "S%06u", i - 2);
      bytes += Line(2 * i + 1, label, End) + "\r\n";
    }
  }
  EXPECT_EQ(Collect(bytes, true), "");
  EXPECT_EQ(CountsOf(ST::smtp), (Counts{sessions, 5ull * sessions, Day0 + 2, Day0 + 2 * (sessions + 2) + 1}));
  EXPECT_LE(EventStoreBytes(), EventStoreLimit);
  std::cout << "[ info ] 300000 events of 150000 sessions: store holds " << EventStoreBytes()
            << " bytes\n";
  RemoveNeverEndedSessions();
  std::vector<Ev> lists = AllLists();
  ASSERT_EQ(lists.size(), 2u * sessions);
  EXPECT_EQ(lists[0], StartEv(ST::smtp, Day0 + 2, 1, 5));
  EXPECT_EQ(lists[2], StartEv(ST::smtp, Day0 + 6, 3, 5));  // the first end comes after three starts
  EXPECT_EQ(lists[3], EndEv(ST::smtp, Day0 + 7, 1));
  EXPECT_EQ(lists.back(), EndEv(ST::smtp, Day0 + 2 * (sessions + 2) + 1, sessions));
}

}  // namespace
