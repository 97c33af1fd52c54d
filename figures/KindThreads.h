// KindThreads: work on the kinds at once, a thread each. The kinds' files
// and figures are apart, so each kind's work runs on a thread of its own
// where one can be had, and on the calling thread otherwise; it returns
// when all of them are done.
#pragma once

#include <functional>

// Runs work(k) for every k in [0, count) for which wanted(k).
void ForEachKindAtOnce(int count, const std::function<bool(int)>& wanted,
                       const std::function<void(int)>& work);
