// Advice: what a kind's figures mean for its Max Users. There is one
// recommendation, made on A*: the high load's demand when the period has
// two whole days or more (a single busiest hour may be an exception), else
// the busy hour's. It is never below the observed peak, and the verdict on a
// limit only ever compares the limit with it, so the two cannot disagree:
// "enough" when the limit reaches it, "raise" (to it) otherwise. Erlang B
// and the what-if table are on A* too.
#pragma once

#include <optional>
#include <utility>

#include "Figures.h"

// How many Max Users below and above the recommendation the what-if table
// goes.
inline constexpr uint64_t kWhatIfBelow = 5, kWhatIfAbove = 2;

// The Max Users a kind needs: the integer part of A* + 3 sqrt(A*) + 2, or
// the peak when that is higher (the server carried the peak at once; a
// smaller limit would have refused someone then); its basis and A*, and the
// high load's recommendation, which is the same number.
void Recommend(KindFigures& kind);

// From a measured kind's busy hour, high load, peak, limit and refusals: the
// recommendation, the Erlang-B entries, the what-if table and the verdict.
void GiveAdvice(KindFigures& kind);

// The limit the verdict judges: the given one, else the one seen in the log.
std::optional<std::pair<uint64_t, LimitBasis>> JudgedLimit(const KindFigures& kind);
