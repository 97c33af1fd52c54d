// ErlangB: the share of clients turned away when `servers` sessions at most
// may be in progress and the offered traffic is `traffic` Erlangs (arrivals
// at random, turned-away clients not retrying), and the recommended Max Users
// for a traffic. Both in double precision, in the order written here, so that
// any other program that follows the same formulas gets the same bits.
#pragma once

#include <cstdint>

// B(0) = 1, B(n) = A*B(n-1) / (n + A*B(n-1)).
double ErlangB(double traffic, uint64_t servers);

// The integer part of A + 3*sqrt(A) + 2: the traffic plus three standard
// deviations of a Poisson count, plus two.
uint64_t RecommendedMaxUsers(double traffic);
