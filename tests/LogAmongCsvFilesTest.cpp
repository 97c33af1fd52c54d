// A log kept in its own CSV directory under the name of a CSV file or of a
// backup. The export would take it for the file to back up, or for the
// older backup, and move or delete it; instead that kind is left alone with
// a failure line, and the other kinds are written as usual.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

const std::string kBanner = kBannerText;

// The run of `log` in a directory of its own: its report, and its CSV files
// by name.
struct Reference {
  std::string report;
  std::vector<std::string> files;  // LOGM.CSV ... LOGO.CSV, in kind order
};

Reference RunElsewhere(const std::string& log) {
  ScratchDir dir;
  mkdir((dir / "csv").c_str(), 0700);
  WriteFile(dir / "all.log", log);
  const RunResult run = RunMaxusers({dir / "all.log", dir / "csv"});
  EXPECT_EQ(run.status, 0);
  const std::string head = CrLf({kBanner, "Creating CSV files"});
  EXPECT_EQ(run.out.substr(0, head.size()), head);
  Reference reference{run.out.substr(head.size()), {}};
  for (const char letter : std::string("MPSO")) {
    reference.files.push_back(ReadFile(dir / "csv/LOG" + std::string(1, letter) + ".CSV"));
  }
  return reference;
}

}  // namespace

// Each of the eight names, run twice: the second run is the one that used
// to delete a log named LOGx.BAK, the first moved one named LOGx.CSV away.
TEST(LogAmongCsvFiles, ItsKindIsSkippedAndTheLogKeptUnderEachName) {
  // Every kind has sessions, so each kind's backup step would run.
  const std::string log = ReadFile(FixturePath("e2e-all-kinds.log"));
  const Reference reference = RunElsewhere(log);
  const std::string letters = "MPSO";
  for (size_t kind = 0; kind < letters.size(); ++kind) {
    for (const char* extension : {".CSV", ".BAK"}) {
      const std::string name = "LOG" + std::string(1, letters[kind]) + extension;
      SCOPED_TRACE(name);
      ScratchDir dir;
      mkdir((dir / "csv").c_str(), 0700);
      WriteFile(dir / ("csv/" + name), log);
      std::vector<std::string> expectedNames;
      for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const RunResult result = RunMaxusers({dir / ("csv/" + name), dir / "csv"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, CrLf({kBanner, "Creating CSV files",
                                    "Cannot create CSV file " + dir.path + "/csv/LOG" +
                                        letters[kind] + ".CSV"}) +
                                  reference.report);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(ReadFile(dir / ("csv/" + name)), log);
      }
      std::vector<std::string> names = {name};
      for (size_t other = 0; other < letters.size(); ++other) {
        if (other == kind) continue;
        const std::string stem = "LOG" + std::string(1, letters[other]);
        names.push_back(stem + ".BAK");
        names.push_back(stem + ".CSV");
        EXPECT_EQ(ReadFile(dir / ("csv/" + stem + ".CSV")), reference.files[other]);
        EXPECT_EQ(ReadFile(dir / ("csv/" + stem + ".BAK")), reference.files[other]);
      }
      std::sort(names.begin(), names.end());
      EXPECT_EQ(Names(dir / "csv"), names);
    }
  }
}

// Standard input open on the backup is the same file under that name.
TEST(LogAmongCsvFiles, StandardInputOpenOnABackupIsKeptToo) {
  const std::string log = ReadFile(FixturePath("e2e-all-kinds.log"));
  const Reference reference = RunElsewhere(log);
  ScratchDir dir;
  mkdir((dir / "csv").c_str(), 0700);
  WriteFile(dir / "csv/LOGP.BAK", log);
  WriteFile(dir / "csv/LOGP.CSV", "older pop\r\n");
  const std::string command = "cd '" + dir.path + "' && exec '" + MAXUSERS_BINARY +
                              "' - csv < csv/LOGP.BAK";
  const RunResult result = RunProgram("/bin/sh", {"-c", command});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            CrLf({kBanner, "Creating CSV files", "Cannot create CSV file csv/LOGP.CSV"}) +
                reference.report);
  EXPECT_EQ(ReadFile(dir / "csv/LOGP.BAK"), log);
  EXPECT_EQ(ReadFile(dir / "csv/LOGP.CSV"), "older pop\r\n");
  EXPECT_EQ(ReadFile(dir / "csv/LOGS.CSV"), reference.files[2]);
}
