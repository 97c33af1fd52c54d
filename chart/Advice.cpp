/*
 * Turns the measured figures of one kind into advice: a recommended limit, the Erlang B share
 * turned away at several limits, and a verdict on the limit that applies. GiveAdvice runs the
 * steps in order, because the tables and the verdict read the recommendation that Recommend sets.
 * The shares here are all taken at PlanningTraffic, so the tables and the verdict's text agree.
 */
#include "Advice.h"

#include <fmt/format.h>

#include <algorithm>

#include "ErlangB.h"
#include "ShareText.h"

// A limit from the settings wins over one seen in the log; with neither, there is nothing to judge
// and no verdict is made.
std::optional<std::pair<uint64_t, LimitBasis>> JudgedLimit(const KindFigures& kind) {
  if (kind.limit) return std::make_pair(*kind.limit, LimitBasis::given);
  if (kind.refusals && kind.refusals->limitSeen) {
    return std::make_pair(*kind.refusals->limitSeen, LimitBasis::seen);
  }
  return std::nullopt;
}

namespace {

Verdict Judge(const KindFigures& kind, uint64_t limit, LimitBasis basis) {
  Verdict verdict;
  verdict.limit = limit;
  verdict.basis = basis;
  const double traffic = kind.PlanningTraffic();
  const std::string atLimit = Percent(ErlangB(traffic, limit));
  const std::string named = basis == LimitBasis::given
                                ? fmt::format("limit {}", limit)
                                : fmt::format("the limit seen in the log, {},", limit);
  // Meeting the recommendation exactly is enough: with 40 recommended, a limit of 40 passes and 39
  // is to be raised.
  if (limit >= kind.recommended) {
    verdict.state = VerdictState::enough;
    verdict.text = fmt::format("{} is enough: it reaches the recommended {} ({} turned away in "
                               "the busy hour at {})",
                               named, kind.recommended, atLimit, limit);
  } else {
    verdict.state = VerdictState::raise;
    verdict.text = fmt::format("{} is too low: raise it to {} ({} turned away in the busy hour "
                               "at {}, {} at {})",
                               named, kind.recommended, atLimit, limit,
                               Percent(ErlangB(traffic, kind.recommended)), kind.recommended);
  }
  // At the limit, clients beyond it were refused and never logged a session.
  if (kind.peak >= limit) {
    // Added to either verdict: with limit, peak and recommendation all 40, the state is enough and
    // this warning still follows.
    verdict.text += "; the peak reached the limit, so the log shows only what the limit let "
                    "through and the demand was higher";
  }
  return verdict;
}

}  // namespace

// The peak is a floor under the Erlang B result: 12 by traffic with a peak of 15 recommends 15, by
// peak. On a tie, traffic is named as the reason.
void Recommend(KindFigures& kind) {
  const uint64_t byTraffic = RecommendedMaxUsers(kind.PlanningTraffic());
  kind.recommendedBy = byTraffic >= kind.peak ? RecommendedBy::traffic : RecommendedBy::peak;
  kind.recommended = std::max(byTraffic, kind.peak);
}

void GiveAdvice(KindFigures& kind) {
  Recommend(kind);
  const double traffic = kind.PlanningTraffic();
  // Rows already in the table are dropped, so advice given twice does not list a limit twice.
  kind.erlangB.clear();
  kind.erlangB.push_back({kind.recommended, ErlangB(traffic, kind.recommended), ErlangBasis::recommended});
  if (kind.limit) kind.erlangB.push_back({*kind.limit, ErlangB(traffic, *kind.limit), ErlangBasis::limit});
  if (kind.refusals && kind.refusals->limitSeen) {
    const uint64_t seen = *kind.refusals->limitSeen;
    kind.erlangB.push_back({seen, ErlangB(traffic, seen), ErlangBasis::seenLimit});
  }
  kind.whatIf.clear();
  // The subtraction is unsigned and would wrap for a small recommendation, so the rows then start
  // at 1. Were kWhatIfBelow 5, a recommended 8 would start at 3 and a recommended 5 at 1.
  const uint64_t first = kind.recommended > kWhatIfBelow ? kind.recommended - kWhatIfBelow : 1;
  for (uint64_t n = first; n <= kind.recommended + kWhatIfAbove; ++n) {
    kind.whatIf.push_back({n, ErlangB(traffic, n), ErlangBasis::recommended});
  }
  kind.verdict.reset();
  if (const auto judged = JudgedLimit(kind)) kind.verdict = Judge(kind, judged->first, judged->second);
}
