// RefusalFigures: what a log shows of the clients that the limit turned
// away, and of how sessions ended. A refused session is one ended by the
// kind's "User limit" text. The number of the kind's other sessions in
// progress at each refusal's start second tells the limit the server
// applied: the log undercounts what the server counted (sessions that never
// log an end, those that end later in the same second), so the p90 of those
// numbers is taken as the limit seen, which a rare overcount cannot move.
// The refused share of the busy hour's arrivals turns the carried traffic
// into an estimate of the offered traffic, A / (1 - share), assuming refused
// clients do not retry.
#pragma once

#include <cstdint>
#include <vector>

#include "Figures.h"
#include "LogSessions.h"

// The kind's sessions by end text, in the order of the texts.
std::vector<EndedBy> EndedByOf(const KindSessions& kind, SessionType st);

// The refusals of a kind, with its busy hour [busyStart, busyStart +
// busySeconds), the arrivals and the (carried) traffic in it; busySeconds 0
// when the kind has no busy hour.
Refusals MeasureRefusals(const KindSessions& kind, uint64_t busyStart, uint64_t busySeconds,
                         uint64_t busyArrivals, double busyTraffic);

// Of n sorted values given as counts per value (index: the value): the k-th
// (0-based).
uint64_t NthOfCounts(const std::vector<uint64_t>& counts, uint64_t k);
