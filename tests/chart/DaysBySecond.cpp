/*
 * Recomputes the day figures by brute force and reports where the given figures disagree. The
 * listed days are taken from the starts of all kinds together; then each measured kind gets its
 * own per-second levels and running totals, from which the sums over any stretch of the window are
 * read. The traffic of the whole days, collected in the day loop, feeds the high load, and the
 * same totals serve the time-consistent busy hour. A mismatch adds a line to the text and checking
 * goes on.
 */
#include "DaysBySecond.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>

#include "ErlangB.h"

namespace {

constexpr uint64_t kDay = 86400;

}  // namespace

// The outer index of `sessions` is the kind, and it also indexes `figures.kinds` and `Kinds`, so
// the three must share one order.
std::string DayDifferencesFromModel(const std::vector<std::vector<ModelSession>>& sessions,
                                    const ChartFigures& figures) {
  std::ostringstream out;
  const uint64_t w0 = figures.window.start, w1 = figures.window.end;
  // A day is listed when it holds a start of any kind before the window's end.
  std::vector<uint64_t> days;
  for (const auto& kind : sessions) {
    for (const ModelSession& s : kind) {
      // Rounds down to midnight: a start at 90000 belongs to the day 86400.
      if (s.time < w1) days.push_back(s.time / kDay * kDay);
    }
  }
  std::sort(days.begin(), days.end());
  days.erase(std::unique(days.begin(), days.end()), days.end());
  if (figures.days != days) out << "listed days differ\n";

  const uint64_t busy = figures.busyPeriod;
  // A day may lack up to an hour at either end and still count as whole: with d = 86400, a window
  // from 90000 qualifies, one from 90001 does not. Adding the hour, not subtracting it, keeps the
  // unsigned values from wrapping.
  auto whole = [&](uint64_t d) { return w0 <= d + 3600 && d + kDay <= w1 + 3600; };
  for (size_t k = 0; k < sessions.size(); ++k) {
    const KindFigures& kind = figures.kinds[k];
    if (!kind.measured) continue;
    const std::string name(Kinds[k].name);
    // One entry per second, indexed from w0, so a measured kind's sessions with a duration must
    // lie inside the window.
    std::vector<uint64_t> level(w1 - w0, 0);
    for (const ModelSession& s : sessions[k]) {
      for (uint64_t x = s.time; x < s.time + s.duration; ++x) ++level[x - w0];
    }
    // prefix[i] = session-seconds of [w0, w0 + i).
    std::vector<uint64_t> prefix(level.size() + 1, 0);
    for (size_t i = 0; i < level.size(); ++i) prefix[i + 1] = prefix[i] + level[i];
    // Both ends must lie in w0..w1. Levels 1, 2, 0 give prefix 0, 1, 3, 3, so the last two seconds
    // sum to 3 - 1 = 2.
    auto sum = [&](uint64_t from, uint64_t to) { return prefix[to - w0] - prefix[from - w0]; };

    // The day loop below indexes `kind.days` by the model's days, so a different count ends this
    // kind's checks.
    if (kind.days.size() != days.size()) {
      out << name << ": " << kind.days.size() << " days, model " << days.size() << "\n";
      continue;
    }
    std::vector<double> wholeTraffic;
    for (size_t i = 0; i < days.size(); ++i) {
      const uint64_t d = days[i], from = std::max(d, w0), to = std::min(d + kDay, w1);
      // A day with less than a busy period inside the window is averaged over what it has: 1800
      // seconds, not 3600.
      const uint64_t length = std::min(busy, to - from);
      uint64_t sessionsOfDay = 0;
      for (const ModelSession& s : sessions[k]) sessionsOfDay += s.time >= d && s.time < d + kDay;
      uint64_t peak = 0, peakAt = from;
      for (uint64_t x = from; x < to; ++x) {
        // Strictly greater keeps the first second of the peak; a day without sessions keeps peak 0
        // at `from`.
        if (level[x - w0] > peak) {
          peak = level[x - w0];
          peakAt = x;
        }
      }
      uint64_t bestAt = from, best = sum(from, from + length);
      for (uint64_t a = from + 1; a + length <= to; ++a) {
        // On a tie the earliest stretch stays.
        if (sum(a, a + length) > best) {
          best = sum(a, a + length);
          bestAt = a;
        }
      }
      const double traffic = static_cast<double>(best) / static_cast<double>(length);
      const DayFigures& got = kind.days[i];
      const std::string where = name + " day " + std::to_string(d) + ": ";
      if (got.start != d) out << where << "start " << got.start << "\n";
      if (got.sessions != sessionsOfDay) out << where << "sessions " << got.sessions << ", model " << sessionsOfDay << "\n";
      if (got.peak != peak || got.peakFirstAt != peakAt) {
        out << where << "peak " << got.peak << " at " << got.peakFirstAt << ", model " << peak << " at " << peakAt << "\n";
      }
      if (got.busyStart != bestAt || got.busyEnd != bestAt + length || got.busyTraffic != traffic) {
        out << where << "busy hour " << got.busyStart << ".." << got.busyEnd << " " << got.busyTraffic
            << ", model " << bestAt << ".." << bestAt + length << " " << traffic << "\n";
      }
      if (whole(d)) wholeTraffic.push_back(traffic);
    }

    if (wholeTraffic.size() < 2) {
      if (kind.highLoad) out << name << ": a high load with fewer than two whole days\n";
    } else if (!kind.highLoad) {
      out << name << ": no high load\n";
    } else {
      // Largest first, both to pick the top five and because the order of adding can change the
      // last bits of the mean, which is compared exactly.
      std::sort(wholeTraffic.begin(), wholeTraffic.end(), std::greater<>());
      const size_t n = std::min<size_t>(5, wholeTraffic.size());
      double total = 0;
      for (size_t i = 0; i < n; ++i) total += wholeTraffic[i];
      const double mean = total / static_cast<double>(n);
      // Max Users for A Erlangs: the whole part of A + 3 sqrt(A) + 2, the
      // peak when that is higher.
      const uint64_t recommended = static_cast<uint64_t>(std::floor(mean + 3 * std::sqrt(mean) + 2));
      // A mean of 4 gives 4 + 6 + 2 = 12; with a peak of 15, 15 is expected.
      if (kind.highLoad->days != n || kind.highLoad->traffic != mean ||
          kind.highLoad->recommended != std::max(recommended, kind.peak)) {
        out << name << ": high load " << kind.highLoad->traffic << " over " << kind.highLoad->days
            << " for " << kind.highLoad->recommended << ", model " << mean << " over " << n << " for "
            << recommended << "\n";
      }
    }

    std::vector<uint64_t> wholeDays;
    for (uint64_t d : days) {
      if (whole(d)) wholeDays.push_back(d);
    }
    if (wholeDays.size() < 2 || busy > kDay) {
      if (kind.clockBusyHour) out << name << ": a time-consistent busy hour where there is none\n";
      continue;
    }
    uint64_t bestAt = 0, best = 0;
    // The stretch stays within one day, never running over midnight.
    for (uint64_t c = 0; c + busy <= kDay; ++c) {
      uint64_t total = 0;
      for (uint64_t d : wholeDays) {
        // A whole day can begin before the window or end after it, so the stretch is clamped to
        // keep `sum` in range. The missing seconds count as zero, since the divisor below stays
        // the full busy period for each day.
        const uint64_t from = std::clamp(d + c, w0, w1), to = std::clamp(d + c + busy, w0, w1);
        total += sum(from, to);
      }
      if (c == 0 || total > best) {
        best = total;
        bestAt = c;
      }
    }
    const double traffic = static_cast<double>(best) /
                           (static_cast<double>(wholeDays.size()) * static_cast<double>(busy));
    if (!kind.clockBusyHour) {
      out << name << ": no time-consistent busy hour\n";
    } else if (kind.clockBusyHour->offset != bestAt || kind.clockBusyHour->traffic != traffic ||
               kind.clockBusyHour->wholeDays != wholeDays.size()) {
      out << name << ": time-consistent busy hour at " << kind.clockBusyHour->offset << " "
          << kind.clockBusyHour->traffic << ", model " << bestAt << " " << traffic << "\n";
    }
  }
  return out.str();
}
