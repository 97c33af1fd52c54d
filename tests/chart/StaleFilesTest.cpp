// Files of different runs: one more than 5 minutes older than the newest is
// named in a warning, and its figures are used all the same.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "ChartTestSupport.h"

namespace {

void SetModified(const std::string& path, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(StaleFiles, WarnedAboutAndUsed) {
  ScratchDir dir;
  WriteCsv(dir.path, kSmtp, {"100,1,10,+1", "110,1,,-1"});
  WriteCsv(dir.path, kMsa, {"105,1,20,+1", "125,1,,-1"});
  WriteCsv(dir.path, kPop, {"90,1,5,+1", "95,1,,-1"});
  const time_t now = 1766000000;
  SetModified(dir / "LOGS.CSV", now);
  SetModified(dir / "LOGP.CSV", now - 299);
  SetModified(dir / "LOGM.CSV", now);
  const RunResult fresh = RunChart({"--json", dir.path});
  ASSERT_EQ(fresh.status, 0);
  EXPECT_EQ(fresh.err, "");

  SetModified(dir / "LOGM.CSV", now - 301);
  const RunResult stale = RunChart({"--json", dir.path});
  EXPECT_EQ(stale.status, 0);
  EXPECT_EQ(stale.err, "maxusers-chart: warning: " + (dir / "LOGM.CSV") + " is 5 minutes older than " +
                           (dir / "LOGS.CSV") +
                           "; it may come from an earlier run (used all the same)\n");
  EXPECT_EQ(stale.out, fresh.out);
}

}  // namespace
