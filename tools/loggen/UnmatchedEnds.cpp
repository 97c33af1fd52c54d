/*
 * Writes three runs of lines through one lambda, whose running line index sets each timestamp,
 * then fills the summary from that index and the planned counts. A failed write stops the runs
 * early.
 */
#include "UnmatchedEnds.h"

#include <string_view>

#include "Calendar.h"
#include "RawText.h"
#include "Wording.h"

namespace loggen {

LogSummary WriteUnmatchedEnds(const Options& options, OutputBuffer& out) {
  const uint64_t sessions = options.lines / 100;
  // Each session takes two lines and the rest go to unknown ends: 250 lines give 2 sessions and
  // 246 unknown ends.
  const uint64_t unknown = options.lines - 2 * sessions;
  // The unknown numbers count up from above the sessions' and wrap before
  // they would need a seventh digit.
  const uint64_t span = 999999 - sessions;
  TimestampText timestamp;
  uint64_t i = 0;
  auto line = [&](uint64_t number, std::string_view head, std::string_view tail) {
    const int64_t second = options.start + static_cast<int64_t>(i * 1000 / options.rateMilli);
    char* p = Put(out.data() + out.pos, std::string_view(timestamp.Of(second), 19));
    p = PutPadded(Put(p, " S"), number, 6);
    p = Put(Put(Put(p, "  "), head), tail);
    if (!options.lf) *p++ = '\r';
    *p++ = '\n';
    out.pos = static_cast<size_t>(p - out.data());
    out.MaybeFlush();
    ++i;
  };
  for (uint64_t k = 1; k <= sessions && !out.failed; ++k) line(k, texts::ClientStart, " from 192.0.2.7");
  for (uint64_t k = 0; k < unknown && !out.failed; ++k) line(sessions + 1 + k % span, texts::SmtpEnds[0], "");
  for (uint64_t k = 1; k <= sessions && !out.failed; ++k) line(k, texts::SmtpEnds[0], "");
  out.Flush();

  LogSummary summary;
  summary.records = i;
  summary.bytes = out.Total();
  // The last line has index i - 1; without the guard, an empty log would wrap the unsigned
  // subtraction.
  summary.logSeconds = i == 0 ? 0 : static_cast<int64_t>((i - 1) * 1000 / options.rateMilli);
  summary.started[Smtp] = sessions;
  summary.endsWithoutStart = unknown;
  summary.peakOpen = sessions;
  summary.paired[Smtp] = sessions;
  return summary;
}

}  // namespace loggen
