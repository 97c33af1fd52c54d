// Erlang B against the published tables, and the recommendation's formula.
#include <gtest/gtest.h>

#include <cmath>

#include "ErlangB.h"

namespace {

// The traffic that `servers` carry at 1% blocking, found by bisection on
// the blocking (which grows with the traffic).
double TrafficAtOnePercent(uint64_t servers) {
  double low = 0, high = static_cast<double>(servers) * 2;
  for (int i = 0; i < 200; ++i) {
    const double middle = (low + high) / 2;
    if (ErlangB(middle, servers) < 0.01) low = middle; else high = middle;
  }
  return low;
}

TEST(ErlangB, TrafficAtOnePercentAsInTheTables) {
  // ITU-T / standard Erlang B tables, 1% blocking, with the digits they give.
  struct TableRow {
    uint64_t servers;
    double traffic;
    double lastDigit;  // the table's rounding step
  };
  const TableRow rows[] = {
      {1, 0.0101, 0.0001}, {2, 0.1526, 0.0001}, {5, 1.3608, 0.0001}, {10, 4.4612, 0.0001},
      {15, 8.108, 0.001},  {20, 12.031, 0.001}, {50, 37.901, 0.001}, {100, 84.064, 0.001},
  };
  for (const TableRow& row : rows) {
    SCOPED_TRACE(row.servers);
    EXPECT_NEAR(TrafficAtOnePercent(row.servers), row.traffic, row.lastDigit / 2);
  }
}

TEST(ErlangB, EdgeValues) {
  EXPECT_EQ(ErlangB(3.5, 0), 1.0);        // no server turns everyone away
  EXPECT_EQ(ErlangB(0.0, 4), 0.0);        // no traffic, no blocking
  EXPECT_DOUBLE_EQ(ErlangB(1.0, 1), 0.5); // A / (1 + A)
  EXPECT_DOUBLE_EQ(ErlangB(2.0, 2), 0.4); // (A^2/2) / (1 + A + A^2/2)
  // A limit of a million at a traffic of a million runs through and blocks
  // a little, not nothing.
  const double big = ErlangB(1e6, 1000000);
  EXPECT_GT(big, 0.0);
  EXPECT_LT(big, 0.001);
}

TEST(ErlangB, RecommendedMaxUsers) {
  struct Row {
    double traffic;
    uint64_t users;
  };
  const Row rows[] = {
      {0.0, 2},   // never below 2
      {1.0, 6},   // 1 + 3 + 2
      {4.0, 12},  // 4 + 6 + 2
      {3.999999, 11},
      {2.663, 9},
      {100.0, 132},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.traffic);
    EXPECT_EQ(RecommendedMaxUsers(row.traffic), row.users);
  }
}

}  // namespace
