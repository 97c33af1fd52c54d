#include "LogSessions.h"

#include <algorithm>
#include <string_view>

namespace {

using namespace std::string_view_literals;

uint8_t IndexOfText(SessionType st, std::string_view text) {
  const std::span<const std::string_view> texts = EndTexts(st);
  for (size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return static_cast<uint8_t>(i);
  }
  return NoEndText;
}

}  // namespace

SessionType SessionTypeOfKind(int kind) { return AnalysedSessionTypes[kind]; }

uint8_t RefusalText(SessionType st) {
  switch (st) {
    case SessionType::msa:
    case SessionType::smtp: return IndexOfText(st, "> 421 User limit"sv);
    case SessionType::pop: return IndexOfText(st, "> -ERR User limit"sv);
    default: return NoEndText;
  }
}

void LogSessions::Paired(const PairedSession& session) {
  const size_t k = Index(session.st) - 1;
  KindSessions& kind = kinds[k];
  if (session.duration > longestSession_[k]) {
    ++kind.excludedLong;
    return;
  }
  ++kind.sessions;
  const uint64_t day = session.start - session.start % kSecondsPerDay;
  if (day != cachedDay_ || session.start < cachedEarliest_) {
    days.Add(session.start);
    if (day != cachedDay_) cachedEarliest_ = session.start;
    cachedDay_ = day;
    cachedEarliest_ = std::min<uint64_t>(cachedEarliest_, session.start);
  }
  if (session.endText < kind.endedBy.size()) ++kind.endedBy[session.endText];
  kind.seconds.AddSession(session.start, session.duration);
  kind.firstStart = std::min<uint64_t>(kind.firstStart, session.start);
  kind.lastEnd = std::max<uint64_t>(kind.lastEnd, uint64_t{session.start} + session.duration);
  static const std::array<uint8_t, SessionTypeCount> refusalTexts = {
      NoEndText, RefusalText(SessionType::msa), RefusalText(SessionType::pop),
      RefusalText(SessionType::smtp), RefusalText(SessionType::smtpout)};
  if (session.endText != NoEndText && session.endText == refusalTexts[Index(session.st)]) {
    ++kind.refused;
    kind.refusals.Add(session.start, session.duration == 0 ? 0 : 1);
    kind.refusedSeconds.AddSession(session.start, session.duration);
  } else {
    kind.admittedSeconds += session.duration;
  }
}

void LogSessions::Restart() {
  for (KindSessions& kind : kinds) {
    kind.sessions = 0;
    kind.excludedLong = 0;
    kind.endedBy.fill(0);
    kind.seconds.Clear();
    kind.refused = 0;
    kind.refusals.Clear();
    kind.refusedSeconds.Clear();
    kind.admittedSeconds = 0;
    kind.firstStart = UINT64_MAX;
    kind.lastEnd = 0;
  }
  days = DayCollector{};
  cachedDay_ = UINT64_MAX;
  cachedEarliest_ = 0;
}
