/*
 * Builds the metrics text by appending to a single string. A Family holds a reference to that
 * string and writes its heading just before its first sample, so a family that gets no sample
 * leaves no trace. FormatMetrics finishes the samples of one family before it starts the next,
 * because the format wants the lines of a family together. PerKind serves the figures with one
 * value per measured kind; families with another condition or further labels have loops of their
 * own.
 */
#include "MetricsOutput.h"

#include <fmt/format.h>

#include <functional>

namespace {

// Keeps views of the name and the help text and a reference to the output, so all three must
// outlive it. The names and helps passed here are string literals.
class Family {
 public:
  Family(std::string& out, std::string_view name, std::string_view help)
      : out_(out), name_(name), help_(help) {}

  // The labels come without braces but with their values already quoted; the value is already
  // text. Empty labels leave the braces out.
  void Sample(std::string_view labels, const std::string& value) {
    if (!headed_) {
      out_ += fmt::format("# HELP {} {}\n# TYPE {} gauge\n", name_, help_, name_);
      headed_ = true;
    }
    // Doubled braces are fmt's escape for literal ones: maxusers_sessions with the labels
    // kind="pop" and the value 12 becomes maxusers_sessions{kind="pop"} 12.
    if (labels.empty()) out_ += fmt::format("{} {}\n", name_, value);
    else out_ += fmt::format("{}{{{}}} {}\n", name_, labels, value);
  }

 private:
  std::string& out_;
  std::string_view name_;
  std::string_view help_;
  bool headed_ = false;
};

// The names in Kinds are plain lower-case letters, so the label value needs no escaping.
std::string KindLabel(const KindFigures& kind) {
  return fmt::format("kind=\"{}\"", Kinds[kind.kind].name);
}

// Integers as they are; reals in the shortest form that reads back exactly.
std::string Value(uint64_t value) { return fmt::format("{}", value); }
// The type of the figure picks the overload. A plain int would be ambiguous between the two, so a
// new figure should be a uint64_t or a double.
std::string Value(double value) { return fmt::format("{}", value); }

// One family with a sample per measured kind.
void PerKind(std::string& out, const ChartFigures& figures, std::string_view name,
             std::string_view help, const std::function<std::string(const KindFigures&)>& value) {
  Family family(out, name, help);
  for (const KindFigures& kind : figures.kinds) {
    // The test comes before the call, so the callbacks never read the figures of a kind that was
    // not measured.
    if (kind.measured) family.Sample(KindLabel(kind), value(kind));
  }
}

}  // namespace

std::string FormatMetrics(const ChartFigures& figures) {
  std::string out;
  // Without a window none of these four families gets a sample, so their headings are missing too,
  // rather than showing a time of zero.
  if (figures.haveWindow) {
    Family start(out, "maxusers_window_start_timestamp_seconds",
                 "Start of the window of the figures, on the log's clock.");
    start.Sample("", Value(figures.window.start));
    Family end(out, "maxusers_window_end_timestamp_seconds",
               "End of the window of the figures, on the log's clock.");
    end.Sample("", Value(figures.window.end));
    Family length(out, "maxusers_window_duration_seconds", "Length of the window of the figures.");
    length.Sample("", Value(figures.window.seconds()));
    Family busy(out, "maxusers_busy_period_duration_seconds",
                "Length of the busy hour used for the busy-hour figures.");
    busy.Sample("", Value(figures.busyPeriod));
  }
  {
    // PerKind would skip the kinds that were not measured, but the number of sessions is given for
    // those as well.
    Family sessions(out, "maxusers_sessions", "Sessions in the CSV file of the kind.");
    for (const KindFigures& kind : figures.kinds) {
      sessions.Sample(KindLabel(kind), Value(kind.sessions));
    }
  }
  PerKind(out, figures, "maxusers_mean_sessions_in_progress",
          "Mean number of sessions in progress over the window.",
          [](const KindFigures& k) { return Value(k.meanInProgress); });
  PerKind(out, figures, "maxusers_peak_sessions", "Most sessions in progress at once.",
          [](const KindFigures& k) { return Value(k.peak); });
  PerKind(out, figures, "maxusers_peak_first_timestamp_seconds",
          "First second at the peak, on the log's clock.",
          [](const KindFigures& k) { return Value(k.peakFirstAt); });
  PerKind(out, figures, "maxusers_peak_duration_seconds",
          "Seconds of the window at the peak, all runs of them.",
          [](const KindFigures& k) { return Value(k.peakSeconds); });
  PerKind(out, figures, "maxusers_sessions_in_progress_p50",
          "Sessions in progress not exceeded for half of the time.",
          [](const KindFigures& k) { return Value(k.p50); });
  PerKind(out, figures, "maxusers_sessions_in_progress_p95",
          "Sessions in progress not exceeded for 95% of the time.",
          [](const KindFigures& k) { return Value(k.p95); });
  PerKind(out, figures, "maxusers_sessions_in_progress_p99",
          "Sessions in progress not exceeded for 99% of the time.",
          [](const KindFigures& k) { return Value(k.p99); });
  PerKind(out, figures, "maxusers_busy_hour_start_timestamp_seconds",
          "Start of the busy hour, on the log's clock.",
          [](const KindFigures& k) { return Value(k.busyStart); });
  PerKind(out, figures, "maxusers_busy_hour_end_timestamp_seconds",
          "End of the busy hour, on the log's clock.",
          [](const KindFigures& k) { return Value(k.busyEnd); });
  PerKind(out, figures, "maxusers_busy_hour_traffic_erlangs",
          "Traffic of the busy hour: its session-seconds over its length.",
          [](const KindFigures& k) { return Value(k.busyTraffic); });
  PerKind(out, figures, "maxusers_busy_hour_arrivals", "Sessions that started in the busy hour.",
          [](const KindFigures& k) { return Value(k.busyArrivals); });
  PerKind(out, figures, "maxusers_busy_hour_recommended_max_users",
          "Max Users recommended from the busy-hour traffic.",
          [](const KindFigures& k) { return Value(k.recommended); });
  {
    Family limit(out, "maxusers_limit_max_users", "The Max Users limit given for the kind.");
    for (const KindFigures& kind : figures.kinds) {
      // A limit is an input, not a measurement, so it is shown even for a kind that was not
      // measured.
      if (kind.limit) limit.Sample(KindLabel(kind), Value(*kind.limit));
    }
  }
  {
    Family blocking(out, "maxusers_busy_hour_blocking_ratio",
                    "Share of clients turned away in the busy hour at max_users (Erlang B).");
    for (const KindFigures& kind : figures.kinds) {
      if (!kind.measured) continue;
      // The first entry is told apart by its address, so it is written even though it equals
      // itself. With entries for 20, 20 and 25 users, the second is skipped and the samples are
      // those for 20 and 25; two samples with the same labels would be invalid.
      for (const Blocking& b : kind.erlangB) {
        // A limit equal to the recommendation would repeat the same series.
        if (&b != &kind.erlangB.front() && b.maxUsers == kind.erlangB.front().maxUsers) continue;
        blocking.Sample(fmt::format("{},max_users=\"{}\"", KindLabel(kind), b.maxUsers),
                        Value(b.blocking));
      }
    }
  }
  {
    Family hours(out, "maxusers_hour_of_day_mean_sessions_in_progress",
                 "Mean sessions in progress over the seconds of the window in the clock hour.");
    for (const KindFigures& kind : figures.kinds) {
      if (!kind.measured) continue;
      for (int hour = 0; hour < 24; ++hour) {
        // An hour without a mean gets no sample, since a zero would read as an hour in which
        // nothing was in progress. The hour label is not padded: hour="7", not "07".
        if (!kind.hourOfDay[hour]) continue;
        hours.Sample(fmt::format("{},hour=\"{}\"", KindLabel(kind), hour),
                     Value(*kind.hourOfDay[hour]));
      }
    }
  }
  return out;
}
