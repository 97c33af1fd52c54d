#include <gtest/gtest.h>

#include "TestSupport.h"

TEST(Program, PrintsTheBannerFirstAndExitsZeroWithoutALog) {
  ScratchDir dir;
  RunResult run = RunMaxusers({}, dir.path);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.substr(0, 53), "Program to calculate recommended 'Max Users' values\r\n");
}
