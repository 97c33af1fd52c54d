#include <gtest/gtest.h>

#include "TestSupport.h"

// Without a log (Tovrin.log by default) the run fails, and says so in its
// status too.
TEST(Program, PrintsTheBannerFirstAndExitsOneWithoutALog) {
  ScratchDir dir;
  RunResult run = RunMaxusers({}, dir.path);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.substr(0, 53), "Program to calculate recommended 'Max Users' values\r\n");
}
