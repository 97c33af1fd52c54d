#include "SecondBySecond.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace {

// Max Users for a busy-hour traffic of `traffic` Erlangs: the traffic plus
// three standard deviations of a Poisson count, plus two, cut to a whole
// number, and never below the peak, which the server carried at once.
uint64_t ModelRecommendation(double traffic, uint64_t peak) {
  return std::max(static_cast<uint64_t>(traffic + 3.0 * std::sqrt(traffic) + 2.0), peak);
}

// Erlang B, the share turned away with `servers` places, by its recursion
// from no place at all: B(0) = 1, B(n) = A B(n-1) / (n + A B(n-1)). The
// program promises this order of operations, so the bits must agree.
double ModelBlocking(double traffic, uint64_t servers) {
  double blocking = 1.0;
  for (uint64_t n = 1; n <= servers; ++n) {
    blocking = traffic * blocking / (static_cast<double>(n) + traffic * blocking);
  }
  return blocking;
}

class Differences {
 public:
  // Doubles are compared exactly, so a difference shows all their digits.
  Differences() { out_.precision(17); }
  template <typename T>
  void Compare(const char* what, const T& program, const T& model) {
    if (program == model) return;
    out_ << what << ": program " << program << ", model " << model << "\n";
  }
  void Note(const std::string& text) { out_ << text << "\n"; }
  std::string Text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

}  // namespace

std::string DifferencesFromModel(const std::vector<ModelSession>& sessions, Window window,
                                 uint64_t busyPeriod, uint64_t width, const KindFigures& k) {
  Differences d;
  d.Compare("sessions", k.sessions, static_cast<uint64_t>(sessions.size()));
  const uint64_t w0 = window.start, w1 = window.end, seconds = w1 - w0;
  const bool measurable = !sessions.empty() && seconds > 0;
  d.Compare("measured", k.measured, measurable);
  if (!measurable || !k.measured) return d.Text();

  std::vector<uint64_t> level(seconds, 0);
  uint64_t durations = 0;
  for (const ModelSession& s : sessions) {
    durations += s.duration;
    for (uint64_t x = s.time; x < s.time + s.duration; ++x) ++level[x - w0];
  }
  d.Compare("mean", k.meanInProgress, static_cast<double>(durations) / static_cast<double>(seconds));

  const uint64_t peak = *std::max_element(level.begin(), level.end());
  d.Compare("peak", k.peak, peak);
  d.Compare("peak first at", k.peakFirstAt,
            w0 + static_cast<uint64_t>(std::find(level.begin(), level.end(), peak) - level.begin()));
  d.Compare("peak seconds", k.peakSeconds,
            static_cast<uint64_t>(std::count(level.begin(), level.end(), peak)));

  // The smallest n with at least q of the seconds at n or below is the
  // ceil(q * seconds)-th smallest value.
  std::vector<uint64_t> sorted = level;
  std::sort(sorted.begin(), sorted.end());
  auto percentile = [&](uint64_t percent) {
    const uint64_t rank = (percent * seconds + 99) / 100;
    return sorted[std::max<uint64_t>(rank, 1) - 1];
  };
  d.Compare("p50", k.p50, percentile(50));
  d.Compare("p95", k.p95, percentile(95));
  d.Compare("p99", k.p99, percentile(99));

  uint64_t bestStart = w0, best = 0, bestArrivals = 0;
  bool first = true;
  for (uint64_t a = w0; a + busyPeriod <= w1; ++a) {
    uint64_t inside = 0, arrivals = 0;
    for (uint64_t x = a; x < a + busyPeriod; ++x) inside += level[x - w0];
    for (const ModelSession& s : sessions) arrivals += s.time >= a && s.time < a + busyPeriod;
    if (first || inside > best) {
      first = false;
      best = inside;
      bestStart = a;
      bestArrivals = arrivals;
    }
  }
  const double traffic = static_cast<double>(best) / static_cast<double>(busyPeriod);
  d.Compare("busy start", k.busyStart, bestStart);
  d.Compare("busy end", k.busyEnd, bestStart + busyPeriod);
  d.Compare("busy traffic", k.busyTraffic, traffic);
  d.Compare("busy arrivals", k.busyArrivals, bestArrivals);
  const uint64_t recommended = ModelRecommendation(traffic, peak);
  d.Compare("recommended", k.recommended, recommended);
  const size_t blockings = k.limit ? 2 : 1;
  d.Compare("Erlang B entries", k.erlangB.size(), blockings);
  if (k.erlangB.size() == blockings) {
    d.Compare("Erlang B users", k.erlangB[0].maxUsers, recommended);
    d.Compare("Erlang B blocking", k.erlangB[0].blocking, ModelBlocking(traffic, recommended));
    if (k.limit) {
      d.Compare("Erlang B limit", k.erlangB[1].maxUsers, *k.limit);
      d.Compare("Erlang B blocking at the limit", k.erlangB[1].blocking,
                ModelBlocking(traffic, *k.limit));
    }
  }

  uint64_t hourSum[24] = {}, hourSeconds[24] = {};
  for (uint64_t x = w0; x < w1; ++x) {
    hourSum[x % 86400 / 3600] += level[x - w0];
    ++hourSeconds[x % 86400 / 3600];
  }
  for (int h = 0; h < 24; ++h) {
    const std::string what = "hour " + std::to_string(h);
    if (hourSeconds[h] == 0) {
      if (k.hourOfDay[h]) d.Note(what + ": program has a value, model none");
    } else if (!k.hourOfDay[h]) {
      d.Note(what + ": program has none");
    } else {
      d.Compare(what.c_str(), *k.hourOfDay[h],
                static_cast<double>(hourSum[h]) / static_cast<double>(hourSeconds[h]));
    }
  }

  // The chart's columns: second x of the window is in column x * n / seconds.
  const uint64_t columns = std::min(width, seconds);
  d.Compare("columns", static_cast<uint64_t>(k.columns.size()), columns);
  if (k.columns.size() != columns) return d.Text();
  std::vector<ChartColumn> expected(columns);
  std::vector<bool> seen(columns, false);
  for (uint64_t x = 0; x < seconds; ++x) {
    const uint64_t c = x * columns / seconds;
    const uint64_t v = level[x];
    if (!seen[c]) expected[c] = {v, v, v, v};
    seen[c] = true;
    expected[c].min = std::min(expected[c].min, v);
    expected[c].max = std::max(expected[c].max, v);
    expected[c].last = v;
  }
  for (uint64_t c = 0; c < columns; ++c) {
    const std::string what = "column " + std::to_string(c);
    d.Compare((what + " first").c_str(), k.columns[c].first, expected[c].first);
    d.Compare((what + " min").c_str(), k.columns[c].min, expected[c].min);
    d.Compare((what + " max").c_str(), k.columns[c].max, expected[c].max);
    d.Compare((what + " last").c_str(), k.columns[c].last, expected[c].last);
  }
  return d.Text();
}
