/*
 * Computes blocking server by server, and a user limit from traffic.
 */
#include "ErlangB.h"

#include <cmath>

double ErlangB(double traffic, uint64_t servers) {
  double blocking = 1.0;
  for (uint64_t n = 1; n <= servers; ++n) {
    const double offered = traffic * blocking;
    // For traffic 2: B(1) = 2/3, B(2) = (4/3) / (2 + 4/3) = 0.4.
    blocking = offered / (static_cast<double>(n) + offered);
  }
  return blocking;
}

uint64_t RecommendedMaxUsers(double traffic) {
  return static_cast<uint64_t>(traffic + 3.0 * std::sqrt(traffic) + 2.0);
}
