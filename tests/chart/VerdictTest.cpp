// The advice on a kind's Max Users: a recommendation never below the peak,
// and a verdict on the limit that cannot contradict it, whatever the limit
// and the peak.
#include <gtest/gtest.h>

#include "Advice.h"
#include "ErlangB.h"

namespace {

KindFigures Measured(double traffic, uint64_t peak, std::optional<uint64_t> limit) {
  KindFigures kind;
  kind.measured = true;
  kind.busyTraffic = traffic;
  kind.peak = peak;
  kind.limit = limit;
  GiveAdvice(kind);
  return kind;
}

constexpr const char* kAtTheLimit = "the peak reached the limit, so the log shows only what the limit let through";

TEST(Verdict, LimitBelowAtAndAboveTheRecommendationWithThePeakBelowAtAndAboveTheLimit) {
  // 10 Erlangs ask for 21 (10 + 3 * 3.162 + 2).
  struct Case {
    uint64_t limit, peak, recommended;
    RecommendedBy by;
    VerdictState state;
    bool peakNote;
  };
  const Case cases[] = {
      {18, 15, 21, RecommendedBy::traffic, VerdictState::raise, false},   // below, peak below
      {18, 18, 21, RecommendedBy::traffic, VerdictState::raise, true},    // below, peak at
      {18, 19, 21, RecommendedBy::traffic, VerdictState::raise, true},    // below, peak above
      {21, 15, 21, RecommendedBy::traffic, VerdictState::enough, false},  // equal, peak below
      {25, 25, 25, RecommendedBy::peak, VerdictState::enough, true},      // equal, peak at: the peak decides
      // A peak above the limit lifts the recommendation above it too: a
      // limit equal to the recommendation with the peak above it cannot be.
      {25, 30, 30, RecommendedBy::peak, VerdictState::raise, true},
      {40, 15, 21, RecommendedBy::traffic, VerdictState::enough, false},  // above, peak below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit) + ", peak " + std::to_string(c.peak));
    const KindFigures kind = Measured(10.0, c.peak, c.limit);
    EXPECT_EQ(kind.recommended, c.recommended);
    EXPECT_EQ(kind.recommendedBy, c.by);
    ASSERT_TRUE(kind.verdict.has_value());
    EXPECT_EQ(kind.verdict->limit, c.limit);
    EXPECT_EQ(kind.verdict->basis, LimitBasis::given);
    EXPECT_EQ(kind.verdict->state, c.state);
    const std::string& text = kind.verdict->text;
    if (c.state == VerdictState::raise) {
      EXPECT_EQ(text.rfind("limit " + std::to_string(c.limit) + " is too low: raise it to " +
                               std::to_string(c.recommended) + " (",
                           0),
                0u)
          << text;
    } else {
      EXPECT_EQ(text.rfind("limit " + std::to_string(c.limit) + " is enough: it reaches the recommended " +
                               std::to_string(c.recommended),
                           0),
                0u)
          << text;
    }
    EXPECT_EQ(text.find(kAtTheLimit) != std::string::npos, c.peakNote) << text;
    // Erlang B at the recommendation, then at the limit, on the same traffic.
    ASSERT_EQ(kind.erlangB.size(), 2u);
    EXPECT_EQ(kind.erlangB[0].maxUsers, c.recommended);
    EXPECT_EQ(kind.erlangB[0].basis, ErlangBasis::recommended);
    EXPECT_EQ(kind.erlangB[1].maxUsers, c.limit);
    EXPECT_EQ(kind.erlangB[1].basis, ErlangBasis::limit);
    EXPECT_EQ(kind.erlangB[1].blocking, ErlangB(10.0, c.limit));
  }
}

TEST(Verdict, NeverRaiseTowardAValueThatIsThenTooLow) {
  // Every limit, for traffics from none to that of a busy server and peaks
  // from none to past the formula: following a "raise" gives "enough". The
  // last traffic asks for 173 by the formula while the peak was 195.
  for (const double traffic : {0.0, 0.4, 3.3, 10.0, 136.5}) {
    const uint64_t formula = RecommendedMaxUsers(traffic);
    for (uint64_t peak = 0; peak <= formula + 25; peak += 1 + formula / 20) {
      for (uint64_t limit = 1; limit <= std::max(formula, peak) + 3; ++limit) {
        const KindFigures kind = Measured(traffic, peak, limit);
        ASSERT_GE(kind.recommended, peak);
        ASSERT_GE(kind.recommended, formula);
        ASSERT_TRUE(kind.verdict.has_value());
        const bool raise = kind.verdict->state == VerdictState::raise;
        ASSERT_EQ(raise, limit < kind.recommended) << traffic << " " << peak << " " << limit;
        if (!raise) continue;
        const KindFigures followed = Measured(traffic, peak, kind.recommended);
        ASSERT_EQ(followed.verdict->state, VerdictState::enough) << kind.verdict->text;
        ASSERT_EQ(followed.recommended, kind.recommended);
      }
    }
  }
  const KindFigures busy = Measured(136.5, 195, 60);
  EXPECT_EQ(RecommendedMaxUsers(136.5), 173u);
  EXPECT_EQ(busy.recommended, 195u);
  EXPECT_NE(busy.verdict->text.find("raise it to 195"), std::string::npos) << busy.verdict->text;
  EXPECT_EQ(Measured(136.5, 195, 195).verdict->state, VerdictState::enough);
}

TEST(Verdict, NoLimitNoVerdictAndTheWhatIfTable) {
  const KindFigures none = Measured(10.0, 15, std::nullopt);
  EXPECT_FALSE(none.verdict.has_value());
  ASSERT_EQ(none.erlangB.size(), 1u);
  // recommended - 5 .. recommended + 2, on the busy-hour traffic.
  ASSERT_EQ(none.whatIf.size(), 8u);
  for (size_t i = 0; i < none.whatIf.size(); ++i) {
    EXPECT_EQ(none.whatIf[i].maxUsers, 16 + i);
    EXPECT_EQ(none.whatIf[i].blocking, ErlangB(10.0, 16 + i));
  }
  // Near zero the table starts at 1.
  const KindFigures light = Measured(0.01, 0, std::nullopt);
  EXPECT_EQ(light.recommended, 2u);
  ASSERT_EQ(light.whatIf.size(), 4u);
  EXPECT_EQ(light.whatIf.front().maxUsers, 1u);
  EXPECT_EQ(light.whatIf.back().maxUsers, 4u);
}

TEST(Verdict, OneRecommendationOnTheHighLoadOrTheBusyHour) {
  // A* is the high load's demand when there is one (two whole days or
  // more), else the busy hour's; the recommendation, every Erlang-B entry,
  // the what-if table and the verdict on the limit seen are on A*, and the
  // high load's recommendation is the same number.
  struct Case {
    std::optional<double> highLoad;
    uint64_t peak;
    double planned;
    uint64_t recommended;
    RecommendationBasis basis;
    RecommendedBy by;
  };
  const Case cases[] = {
      {std::nullopt, 12, 8.0, 18, RecommendationBasis::busyHour, RecommendedBy::traffic},
      {10.0, 12, 10.0, 21, RecommendationBasis::highLoad, RecommendedBy::traffic},
      // A high load below the busy hour still decides: the busiest hour was an exception.
      {5.0, 3, 5.0, 13, RecommendationBasis::highLoad, RecommendedBy::traffic},
      {5.0, 14, 5.0, 14, RecommendationBasis::highLoad, RecommendedBy::peak},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.planned);
    KindFigures kind;
    kind.measured = true;
    kind.busyTraffic = 8.0;
    kind.peak = c.peak;
    if (c.highLoad) kind.highLoad = HighLoad{5, *c.highLoad, *c.highLoad, 0};
    Refusals refusals;
    refusals.limitSeen = 12;
    refusals.offeredTraffic = 8.0;
    kind.refusals = refusals;
    GiveAdvice(kind);
    EXPECT_EQ(kind.recommended, c.recommended);
    EXPECT_EQ(kind.recommendationBasis, c.basis);
    EXPECT_EQ(kind.recommendedBy, c.by);
    EXPECT_EQ(kind.recommendationTraffic, c.planned);
    if (kind.highLoad) {
      EXPECT_EQ(kind.highLoad->recommended, c.recommended);
    }
    ASSERT_EQ(kind.erlangB.size(), 2u);
    EXPECT_EQ(kind.erlangB[0].blocking, ErlangB(c.planned, c.recommended));
    EXPECT_EQ(kind.erlangB[1].basis, ErlangBasis::seenLimit);
    EXPECT_EQ(kind.erlangB[1].blocking, ErlangB(c.planned, 12));
    EXPECT_EQ(kind.whatIf.front().maxUsers, c.recommended - 5);
    EXPECT_EQ(kind.whatIf.front().blocking, ErlangB(c.planned, c.recommended - 5));
    ASSERT_TRUE(kind.verdict.has_value());
    EXPECT_EQ(kind.verdict->basis, LimitBasis::seen);
    EXPECT_EQ(kind.verdict->state, c.recommended > 12 ? VerdictState::raise : VerdictState::enough);
    // A limit given wins over the one seen.
    kind.limit = 30;
    GiveAdvice(kind);
    EXPECT_EQ(kind.verdict->basis, LimitBasis::given);
    EXPECT_EQ(kind.verdict->state, VerdictState::enough);
    EXPECT_EQ(kind.erlangB.size(), 3u);
  }
}

TEST(Verdict, TheLimitSeenBelowAtAndAboveTheRecommendation) {
  // The recommendation is taken from the figures themselves, so that the
  // cases stay one below, at and one above it however it is reached.
  KindFigures base;
  base.measured = true;
  base.busyTraffic = 8.0;
  base.peak = 12;
  Refusals refusals;
  refusals.sessions = 40;
  refusals.offeredTraffic = 10.0;
  base.refusals = refusals;
  Recommend(base);
  const uint64_t recommended = base.recommended;
  ASSERT_GT(recommended, 1u);
  struct Case {
    uint64_t seen;
    VerdictState state;
  };
  for (const Case c : {Case{recommended - 1, VerdictState::raise}, Case{recommended, VerdictState::enough},
                       Case{recommended + 1, VerdictState::enough}}) {
    SCOPED_TRACE("limit seen " + std::to_string(c.seen) + ", recommended " + std::to_string(recommended));
    KindFigures kind = base;
    kind.refusals->limitSeen = c.seen;
    GiveAdvice(kind);
    ASSERT_EQ(kind.recommended, recommended);
    ASSERT_TRUE(kind.verdict.has_value());
    EXPECT_EQ(kind.verdict->basis, LimitBasis::seen);
    EXPECT_EQ(kind.verdict->limit, c.seen);
    EXPECT_EQ(kind.verdict->state, c.state);
    const std::string& text = kind.verdict->text;
    EXPECT_EQ(text.find("it is enough") != std::string::npos, c.state == VerdictState::enough) << text;
    EXPECT_EQ(text.find("raise it to " + std::to_string(recommended)) != std::string::npos,
              c.state == VerdictState::raise)
        << text;
  }
}

TEST(Verdict, TheWhatIfTableNeverGoesBelowOneMaxUser) {
  // With no traffic the peak sets the recommendation: every value from the
  // smallest up past the table's reach below it, so that the table meets 1
  // exactly at a recommendation of 5 and 6.
  for (uint64_t peak = 0; peak <= 9; ++peak) {
    const KindFigures kind = Measured(0.0, peak, std::nullopt);
    const uint64_t recommended = kind.recommended;
    SCOPED_TRACE("recommended " + std::to_string(recommended));
    ASSERT_GE(recommended, 1u);
    ASSERT_FALSE(kind.whatIf.empty());
    EXPECT_EQ(kind.whatIf.front().maxUsers, recommended > 5 ? recommended - 5 : 1);
    EXPECT_EQ(kind.whatIf.back().maxUsers, recommended + 2);
    EXPECT_EQ(kind.whatIf.size(), kind.whatIf.back().maxUsers - kind.whatIf.front().maxUsers + 1);
  }
}

}  // namespace
