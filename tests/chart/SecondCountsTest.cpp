// The walk of the per-second counts gives, event second by event second,
// the level and the starts that a plain map of the same sessions gives:
// sessions in any order, bursts of more than 255 starts or ends in one
// second (the counters' carry), seconds far apart, counts made in parts and
// added together (copied, or their pages taken over), some of them taken
// away again, and a count cleared.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "SecondCounts.h"

namespace {

struct Step {
  uint64_t time, level, starts;
  bool operator==(const Step&) const = default;
};

std::vector<Step> Walked(const std::unique_ptr<SessionWalk>& walk) {
  std::vector<Step> steps;
  std::string error;
  while (walk->NextEventTime() != SessionWalk::kNever) {
    const uint64_t time = walk->NextEventTime();
    EXPECT_TRUE(walk->Step(error));
    steps.push_back({time, walk->Level(), walk->Starts()});
  }
  return steps;
}

std::vector<Step> Walked(const SecondCounts& counts) { return Walked(counts.Walk()); }

std::vector<Step> Modelled(const std::vector<std::pair<uint32_t, uint32_t>>& sessions) {
  std::map<uint64_t, std::pair<uint64_t, uint64_t>> at;  // starts, ends
  for (const auto& [start, duration] : sessions) {
    ++at[start].first;
    ++at[uint64_t{start} + duration].second;
  }
  std::vector<Step> steps;
  uint64_t level = 0, starts = 0;
  for (const auto& [time, counts] : at) {
    level = level + counts.first - counts.second;
    starts += counts.first;
    steps.push_back({time, level, starts});
  }
  return steps;
}

TEST(SecondCounts, TheWalkIsThatOfAPlainMap) {
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::pair<uint32_t, uint32_t>> sessions;
    const uint32_t base = 1700000000 + round * 1000003u;
    for (int i = 0; i < 3000; ++i) {
      const uint32_t start = base + random() % 20000;
      sessions.push_back({start, random() % 4 == 0 ? 0 : random() % 600});
    }
    // A burst: 300 clients at one second, 0-second ones and 10-second ones,
    // and 600 ends in one second.
    for (int i = 0; i < 300; ++i) sessions.push_back({base + 777, i % 2 == 0 ? 0u : 10u});
    for (int i = 0; i < 600; ++i) sessions.push_back({base + 5000u - static_cast<uint32_t>(i), static_cast<uint32_t>(i)});
    // Stray timestamps far off, at both ends of the clock.
    sessions.push_back({1, 5});
    sessions.push_back({4102444800u, 9});  // 2100-01-01
    sessions.push_back({UINT32_MAX - 3, 3});
    std::shuffle(sessions.begin(), sessions.end(), random);
    SecondCounts counts;
    for (const auto& [start, duration] : sessions) counts.AddSession(start, duration);
    EXPECT_EQ(Walked(counts), Modelled(sessions));

    // The same sessions counted in up to four parts, then added together:
    // a burst split between parts carries only when they are added, one
    // kept whole carries within its part already.
    const size_t parts = 1 + round % 4;
    std::vector<SecondCounts> counted(parts);
    for (size_t i = 0; i < sessions.size(); ++i) {
      const bool burst = sessions[i].first == base + 777;
      counted[burst && round % 3 == 0 ? 0 : random() % parts].AddSession(sessions[i].first, sessions[i].second);
    }
    SecondCounts added;
    for (size_t p = 0; p < parts; ++p) added.AddAll(counted[parts - 1 - p]);
    EXPECT_EQ(Walked(added), Modelled(sessions));
    // Given up as they are added, the parts lend their pages.
    SecondCounts taken;
    for (size_t p = 0; p < parts; ++p) taken.AddAll(std::move(counted[p]));
    EXPECT_EQ(Walked(taken), Modelled(sessions));
  }
}

// A walk from a given second, with the level before it given, takes the
// steps at and after that second as the whole walk does, with the level
// but not the starts before it: from before every count, at a count, in a
// page between counts, in a page of no count, on a page's first second and
// after the last count, with and without bursts in the carried table.
TEST(SecondCounts, AWalkFromASecondIsTheRestOfTheWholeWalk) {
  for (const bool burst : {false, true}) {
    SCOPED_TRACE(burst);
    std::mt19937 random(11);
    const uint32_t base = 1700000000;
    std::vector<std::pair<uint32_t, uint32_t>> sessions;
    for (int i = 0; i < 2000; ++i) sessions.push_back({base + random() % 9000, random() % 300});
    sessions.push_back({base + 40000, 5});  // after pages with no count
    if (burst) {
      for (int i = 0; i < 300; ++i) sessions.push_back({base + 4321, 7});
    }
    SecondCounts counts;
    for (const auto& [start, duration] : sessions) counts.AddSession(start, duration);
    const std::vector<Step> whole = Modelled(sessions);
    const uint64_t firstPage = uint64_t{base + 4096} & ~uint64_t{4095};
    for (const uint64_t from : {uint64_t{base} - 100, whole[0].time, whole[700].time, whole[700].time + 1,
                                firstPage, firstPage + 4096, uint64_t{base} + 20000, uint64_t{base} + 40000,
                                uint64_t{base} + 40005, uint64_t{base} + 40006, uint64_t{base} + 4321}) {
      SCOPED_TRACE(from);
      std::vector<Step> expected;
      uint64_t level = 0, startsBefore = 0;
      for (const Step& step : whole) {
        if (step.time < from) {
          level = step.level;
          startsBefore = step.starts;
        } else {
          expected.push_back({step.time, step.level, step.starts - startsBefore});
        }
      }
      EXPECT_EQ(Walked(counts.WalkFrom(from, level)), expected);
    }
  }
}

// Taking away some of the sessions counted leaves the walk of the others:
// a burst's counter that goes below its 256s borrows from the carried
// table, a burst taken away whole leaves none, and a second left with no
// count is not walked.
TEST(SecondCounts, TakingSessionsAwayLeavesTheWalkOfTheOthers) {
  std::mt19937 random(11);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const uint32_t base = 1700000000 + round * 999983u;
    std::vector<std::pair<uint32_t, uint32_t>> kept, taken;
    for (int i = 0; i < 2000; ++i) {
      const std::pair<uint32_t, uint32_t> session{base + random() % 30000, random() % 3 == 0 ? 0 : random() % 900};
      (random() % 3 == 0 ? taken : kept).push_back(session);
    }
    // 300 starts in one second, of which 100 (or all, every third round)
    // are taken away: 300 is 256 + 44, so 100 borrows; and 520 ends in one
    // second, of which 270 go.
    const int burstTaken = round % 3 == 0 ? 300 : 100;
    for (int i = 0; i < 300; ++i) (i < burstTaken ? taken : kept).push_back({base + 4321, 7});
    for (int i = 0; i < 520; ++i) {
      (i < 270 ? taken : kept).push_back({base + 9000u - static_cast<uint32_t>(i), static_cast<uint32_t>(i)});
    }
    SecondCounts all, part;
    std::vector<std::pair<uint32_t, uint32_t>> every = kept;
    every.insert(every.end(), taken.begin(), taken.end());
    std::shuffle(every.begin(), every.end(), random);
    for (const auto& [start, duration] : every) all.AddSession(start, duration);
    for (const auto& [start, duration] : taken) part.AddSession(start, duration);
    all.SubtractAll(part);
    EXPECT_EQ(Walked(all), Modelled(kept));
  }
}

TEST(SecondCounts, ClearedCountsWalkNothing) {
  SecondCounts counts;
  for (int i = 0; i < 400; ++i) counts.AddSession(1000, 0);
  EXPECT_EQ(Walked(counts), (std::vector<Step>{{1000, 0, 400}}));
  counts.Clear();
  EXPECT_TRUE(Walked(counts).empty());
  counts.AddSession(50, 2);
  EXPECT_EQ(Walked(counts), (std::vector<Step>{{50, 1, 1}, {52, 0, 1}}));
}

}  // namespace
