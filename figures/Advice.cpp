/*
 * Turns a kind's measured figures into a recommended limit, Erlang-B entries and a worded verdict.
 * GiveAdvice runs Recommend first, since everything after it reads the recommendation stored
 * there. JudgedLimit then picks the limit to judge and Judge words the verdict, handing a limit
 * seen in the log to JudgeSeen. The state of a verdict depends only on the limit and the
 * recommendation; shares, refusals and the peak add to its text without changing it.
 */
#include "Advice.h"

#include <fmt/format.h>

#include <algorithm>

#include "ErlangB.h"
#include "ShareText.h"

// A given limit wins even when the refusals show another one. With neither, the result is empty
// and GiveAdvice leaves the verdict unset.
std::optional<std::pair<uint64_t, LimitBasis>> JudgedLimit(const KindFigures& kind) {
  if (kind.limit) return std::make_pair(*kind.limit, LimitBasis::given);
  if (kind.refusals && kind.refusals->limitSeen) {
    return std::make_pair(*kind.refusals->limitSeen, LimitBasis::seen);
  }
  return std::nullopt;
}

namespace {

// Where the shares of Erlang B are taken: on the traffic of A*.
const char* PlannedOn(const KindFigures& kind) {
  return kind.recommendationBasis == RecommendationBasis::highLoad ? "at the high load" : "in the busy hour";
}

// "19-20", or "20" when both are the same.
std::string Range(uint64_t low, uint64_t high) {
  return low == high ? fmt::format("{}", low) : fmt::format("{}-{}", low, high);
}

// The verdict on the limit seen in a log, with what the log shows of it: the
// refusals and the sessions in progress at them, the share of the busy
// hour's clients turned away beside the share Erlang B gives at that limit.
Verdict JudgeSeen(const KindFigures& kind, uint64_t limit) {
  Verdict verdict;
  verdict.limit = limit;
  verdict.basis = LimitBasis::seen;
  // The refusals must be present here: JudgedLimit returns the seen basis only after it has found
  // them.
  const Refusals& r = *kind.refusals;
  const double traffic = kind.PlanningTraffic();
  verdict.text = fmt::format("limit seen in the log: {}, from {} refusal{}", limit, r.sessions,
                             r.sessions == 1 ? "" : "s");
  if (r.inProgressAtRefusal) {
    verdict.text += fmt::format(" at {} sessions in progress",
                                Range(r.inProgressAtRefusal->median, r.inProgressAtRefusal->p90));
  }
  if (r.refusedShare) {
    // The prediction uses the busy hour's traffic, not the planning traffic used below, because
    // the measured share beside it belongs to the busy hour.
    verdict.text += fmt::format("; {} of clients turned away in the busy hour, Erlang-B predicts {}",
                                Percent(*r.refusedShare), Percent(ErlangB(kind.busyTraffic, limit)));
  }
  // Reaching the recommendation exactly is enough: with 20 recommended, a limit of 20 passes and
  // 19 gives raise.
  if (limit >= kind.recommended) {
    verdict.state = VerdictState::enough;
    verdict.text += fmt::format("; it is enough: it reaches the recommended {}", kind.recommended);
  } else {
    verdict.state = VerdictState::raise;
    verdict.text += fmt::format("; raise it to {} ({} turned away {} at {})",
                                kind.recommended, Percent(ErlangB(traffic, kind.recommended)),
                                PlannedOn(kind), kind.recommended);
  }
  return verdict;
}

Verdict Judge(const KindFigures& kind, uint64_t limit, LimitBasis basis) {
  if (basis == LimitBasis::seen) return JudgeSeen(kind, limit);
  Verdict verdict;
  verdict.limit = limit;
  verdict.basis = basis;
  const double traffic = kind.PlanningTraffic();
  const std::string atLimit = Percent(ErlangB(traffic, limit));
  const std::string named = basis == LimitBasis::given
                                ? fmt::format("limit {}", limit)
                                : fmt::format("the limit seen in the log, {},", limit);
  if (limit >= kind.recommended) {
    verdict.state = VerdictState::enough;
    verdict.text = fmt::format("{} is enough: it reaches the recommended {} ({} turned away "
                               "{} at {})",
                               named, kind.recommended, atLimit, PlannedOn(kind), limit);
  } else {
    verdict.state = VerdictState::raise;
    verdict.text = fmt::format("{} is too low: raise it to {} ({} turned away {} "
                               "at {}, {} at {})",
                               named, kind.recommended, atLimit, PlannedOn(kind), limit,
                               Percent(ErlangB(traffic, kind.recommended)), kind.recommended);
  }
  // At the limit, clients beyond it were refused: from a log whose refusals
  // made the demand they are counted in, elsewhere they never logged a session.
  if (kind.peak >= limit) {
    verdict.text += kind.demandDiffers
                        ? "; the peak reached the limit, and the clients it refused are counted in the demand"
                        : "; the peak reached the limit, so the log shows only what the limit let "
                          "through and the demand was higher";
  }
  return verdict;
}

}  // namespace

void Recommend(KindFigures& kind) {
  kind.recommendationBasis = kind.highLoad ? RecommendationBasis::highLoad : RecommendationBasis::busyHour;
  kind.recommendationTraffic = kind.highLoad ? kind.highLoad->traffic : kind.busyTraffic;
  const uint64_t byTraffic = RecommendedMaxUsers(kind.recommendationTraffic);
  // On a tie the traffic is named as the reason. If the traffic asks for 30, a peak of 25 leaves
  // 30 by traffic, while a peak of 34 makes it 34 by peak.
  kind.recommendedBy = byTraffic >= kind.peak ? RecommendedBy::traffic : RecommendedBy::peak;
  kind.recommended = std::max(byTraffic, kind.peak);
  // HighLoadOf filled this in from the traffic alone; overwriting it keeps the two numbers equal
  // when the peak is higher.
  if (kind.highLoad) kind.highLoad->recommended = kind.recommended;
}

void GiveAdvice(KindFigures& kind) {
  Recommend(kind);
  const double traffic = kind.PlanningTraffic();
  // Emptying the list first lets a second call on the same kind replace the entries instead of
  // adding to them.
  kind.erlangB.clear();
  kind.erlangB.push_back({kind.recommended, ErlangB(traffic, kind.recommended), ErlangBasis::recommended});
  if (kind.limit) kind.erlangB.push_back({*kind.limit, ErlangB(traffic, *kind.limit), ErlangBasis::limit});
  // The verdict judges one limit, but the table takes both: a kind with a given and a seen limit
  // gets three entries.
  if (kind.refusals && kind.refusals->limitSeen) {
    const uint64_t seen = *kind.refusals->limitSeen;
    kind.erlangB.push_back({seen, ErlangB(traffic, seen), ErlangBasis::seenLimit});
  }
  kind.whatIf.clear();
  // The comparison guards an unsigned subtraction that would otherwise wrap round. A
  // recommendation of 20 gives the rows 15 to 22, and one of 3 gives 1 to 5, so the table does not
  // start below 1.
  const uint64_t first = kind.recommended > kWhatIfBelow ? kind.recommended - kWhatIfBelow : 1;
  for (uint64_t n = first; n <= kind.recommended + kWhatIfAbove; ++n) {
    kind.whatIf.push_back({n, ErlangB(traffic, n), ErlangBasis::recommended});
  }
  // Without the reset, a kind that no longer has a limit would keep the verdict of an earlier
  // call.
  kind.verdict.reset();
  if (const auto judged = JudgedLimit(kind)) kind.verdict = Judge(kind, judged->first, judged->second);
}
