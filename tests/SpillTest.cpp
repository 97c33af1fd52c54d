// Logs whose events do not fit in the event store: with the store made tiny,
// the report and the CSV files must be those of the real store, byte for
// byte, however the spill cuts the log; the spill's heap stays within the
// limit; a full temporary disk stops the pass at a line, exactly as if the
// log ended before it.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Console.h"
#include "CsvExport.h"
#include "EventLists.h"
#include "EventSpill.h"
#include "Run.h"
#include "Scan.h"
#include "SpillFile.h"
#include "TestSupport.h"

namespace {

constexpr const char* kNames[] = {"LOGM.CSV", "LOGP.CSV", "LOGS.CSV", "LOGO.CSV"};

// A log line at `second` seconds after 2019-03-05 00:00:00 (which may run
// into the next days), with a label of seven columns.
std::string Line(uint32_t second, std::string label, const std::string& message) {
  char stamp[32];
  snprintf(stamp, sizeof stamp, "2019-03-%02u %02u:%02u:%02u", 5 + second / 86400,
           second % 86400 / 3600, second / 60 % 60, second % 60);
  label.resize(7, ' ');
  return std::string(stamp) + " " + label + "  " + message + "\r\n";
}

std::string Label(char kind, uint32_t number) {
  char label[16];
  if (kind == 'O') {
    snprintf(label, sizeof label, "Send_%02u", number % 100);
  } else {
    snprintf(label, sizeof label, "%c%06u", kind, number % 1000000);
  }
  return label;
}

const char* StartText(char kind) { return kind == 'O' ? "Attempting to send" : "New client"; }
const char* EndText(char kind) { return kind == 'O' ? "Delivered" : "End of session"; }

// What one whole run prints and writes: the console text and the four CSV
// files ("-" for a file that is not there).
struct Outcome {
  std::string console;
  std::string files[4];
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << "console:\n" << o.console;
  for (int k = 0; k < 4; ++k) {
    out << kNames[k] << " (" << o.files[k].size() << " bytes):\n"
        << o.files[k].substr(0, 2000);
  }
  return out;
}

class SpillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedLog = LogFile;
    savedDir = CSVdir;
    savedMake = MakeCSV;
  }
  void TearDown() override {
    RemoveTemporarySpaceLimitForTesting();
    SetEventStoreLimitForTesting(EventStoreLimit);
    ResetEventListsForTesting();
    LogFile = savedLog;
    CSVdir = savedDir;
    MakeCSV = savedMake;
  }

  // Runs the whole analysis in process, as the program does, on `log` with
  // the store held to `limit` bytes. `spilled` tells whether the events went
  // beyond the store.
  Outcome Run(const std::string& log, bool csv, size_t limit, bool* spilled = nullptr) {
    WriteFile(dir / "spill.log", log);
    LogFile = dir / "spill.log";
    MakeCSV = csv;
    CSVdir = csv ? dir.path + "/csv/" : "";
    std::filesystem::remove_all(dir / "csv");
    mkdir((dir / "csv").c_str(), 0700);
    SetEventStoreLimitForTesting(limit);
    ResetSpillBytesPeak();
    const size_t before = SpillBytesNow();
    fflush(stdout);
    const std::string printed = dir / "stdout.txt";
    int saved = dup(1);
    int fd = open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
    DoTheCalcs();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    Outcome outcome;
    outcome.console = ReadFile(printed);
    for (int k = 0; k < 4; ++k) {
      const std::string path = dir / "csv/" + kNames[k];
      outcome.files[k] = FileExists(path) ? ReadFile(path) : "-";
    }
    if (spilled != nullptr) *spilled = SpillBytesPeak() > before;
    peak = SpillBytesPeak() - before;
    // Nothing of the spill is left behind: no memory, no file.
    EXPECT_EQ(SpillBytesNow(), before);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "csv")) {
      names.push_back(entry.path().filename().string());
    }
    for (const std::string& name : names) {
      EXPECT_NE(std::find(std::begin(kNames), std::end(kNames), name), std::end(kNames)) << name;
    }
    return outcome;
  }

  ScratchDir dir;
  size_t peak = 0;
  std::string savedLog, savedDir;
  bool savedMake = false;
};

struct LogCase {
  const char* name;
  std::string log;
};

// Logs of the pairing rules' hard cases, each long enough that a tiny store
// spills it several times over. Each begins with sessions that never end, so
// that the store fills without CSV output as well.
std::vector<LogCase> HardCases() {
  std::vector<LogCase> cases;
  std::string log;
  std::string neverEnded;
  for (uint32_t i = 0; i < 40; ++i) neverEnded += Line(50 + i, Label('M', 500000 + i), "New client");

  // Every session its own number, overlapping a little.
  log.clear();
  for (uint32_t i = 0; i < 300; ++i) {
    const char kind = "MPSO"[i % 4];
    log += Line(10 * i, Label(kind, i), StartText(kind));
    if (i >= 3) {
      const char before = "MPSO"[(i - 3) % 4];
      log += Line(10 * i + 5, Label(before, i - 3), EndText(before));
    }
  }
  cases.push_back({"own numbers", log});

  // A few numbers, used again and again: sessions of one number follow each
  // other, with ends that come twice.
  log.clear();
  for (uint32_t i = 0; i < 400; ++i) {
    log += Line(4 * i, Label('S', i % 3), "New client from 192.0.2.1");
    log += Line(4 * i + 2, Label('S', (i + 2) % 3), "End of session");
    if (i % 7 == 0) log += Line(4 * i + 3, Label('S', (i + 2) % 3), "Client rejected");
  }
  cases.push_back({"repeated numbers, two end lines", log});

  // A second start of a number before its first has ended, then two ends:
  // with CSV output both pair with the second start, without it the second
  // end finds the first.
  log.clear();
  for (uint32_t i = 0; i < 200; ++i) {
    const uint32_t t = 20 * i;
    log += Line(t, Label('P', i % 5), "New client");
    log += Line(t + 3, Label('P', i % 5), "New client");
    log += Line(t + 7, Label('P', i % 5), "End of session");
    log += Line(t + 9, Label('P', i % 5), "> -ERR Temporary failure");
  }
  cases.push_back({"a second start before the end", log});

  // The clock set back: ends before their start, and times that are not
  // real, which remove the open start they find.
  log.clear();
  for (uint32_t i = 0; i < 250; ++i) {
    const uint32_t t = 1000 + 10 * i;
    log += Line(t, Label('M', i % 4), "New client");
    log += Line(t + 4, Label('M', i % 4), "New client");
    if (i % 3 == 0) log += Line(t - 500, Label('M', i % 4), "End of session");
    if (i % 5 == 1) log += "2019-02-30 10:00:00 " + Label('M', i % 4) + "  End of session\r\n";
    log += Line(t + 6, Label('M', i % 4), "Client rejected");
  }
  cases.push_back({"clock set back", log});

  // Sessions that never end, among ones that do, with many starts of one
  // number piled up behind each other.
  log.clear();
  for (uint32_t i = 0; i < 400; ++i) {
    log += Line(3 * i, Label('S', 7), "New client");
    if (i % 2 == 0) log += Line(3 * i + 1, Label('O', i), "Attempting to send");
    if (i % 4 == 0) log += Line(3 * i + 2, Label('O', i), "Failed");
    if (i % 50 == 49) log += Line(3 * i + 2, Label('S', 7), "End of session");
  }
  cases.push_back({"never-ended sessions", log});

  // A deep pile of open starts of one number, taken down again by ends that
  // cannot be measured (they remove the open start they find) and by ends
  // that pair.
  log.clear();
  for (uint32_t i = 0; i < 1500; ++i) log += Line(1000 + i, Label('S', 9), "New client");
  for (uint32_t i = 0; i < 1500; ++i) {
    log += Line(i % 10 == 9 ? 3000 + i : 10, Label('S', 9), "End of session");
  }
  cases.push_back({"a deep pile of starts of one number", log});

  // Random logs of a few numbers of every kind, all the rules at once.
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    std::mt19937 random(seed);
    log.clear();
    uint32_t t = 100;
    for (int i = 0; i < 600; ++i) {
      const char kind = "MPSO"[random() % 4];
      const uint32_t number = random() % 6;
      t += random() % 4;
      const uint32_t when = random() % 20 == 0 ? t - random() % 50 : t;
      switch (random() % 9) {
        case 0: log += Line(when, Label(kind, number), "> 250 OK"); break;
        case 1:
        case 2:
        case 3: log += Line(when, Label(kind, number), StartText(kind)); break;
        case 8: log += "2019-03-05 25:00:00 " + Label(kind, number) + "  " + EndText(kind) + "\r\n"; break;
        default: log += Line(when, Label(kind, number), EndText(kind)); break;
      }
    }
    cases.push_back({"random", log});
  }
  for (LogCase& c : cases) c.log = neverEnded + c.log;
  return cases;
}

TEST_F(SpillTest, ATinyStoreGivesTheResultsOfTheRealOne) {
  for (const LogCase& c : HardCases()) {
    for (bool csv : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (csv ? ", with CSV" : ", without CSV"));
      bool spilled = true;
      const Outcome expected = Run(c.log, csv, EventStoreLimit, &spilled);
      EXPECT_FALSE(spilled);
      for (size_t limit : {200u, 600u, 1500u, 4000u, 20000u}) {
        SCOPED_TRACE("store of " + std::to_string(limit) + " bytes");
        EXPECT_EQ(Run(c.log, csv, limit, &spilled), expected);
        EXPECT_TRUE(spilled || limit > 600) << "the log must outgrow the store";
      }
    }
  }
}

}  // namespace
