#include "LogGaps.h"

#include <algorithm>
#include <map>

#include "Days.h"
#include "TimeFormat.h"

std::vector<LogGapOf> FindLogGaps(const std::vector<ScannedLog>& periods) {
  // Per day with a session line: the first and the last log that hold it.
  std::map<uint32_t, std::pair<size_t, size_t>> holders;
  for (size_t i = 0; i < periods.size(); ++i) {
    for (uint32_t day : periods[i].days) {
      const auto [at, added] = holders.emplace(day, std::make_pair(i, i));
      if (!added) at->second.second = i;
    }
  }
  std::vector<LogGapOf> gaps;
  for (auto it = holders.begin(); it != holders.end(); ++it) {
    const auto next = std::next(it);
    if (next == holders.end() || next->first == it->first + 1) continue;
    LogGapOf gap;
    gap.days.from = (uint64_t{it->first} + 1) * kSecondsPerDay;
    gap.days.to = (uint64_t{next->first} - 1) * kSecondsPerDay;
    gap.before = it->second.second;
    gap.after = next->second.first;
    gaps.push_back(gap);
  }
  return gaps;
}

std::string GapWarningText(const LogGapOf& gap, const std::vector<std::string>& files) {
  std::string text = "no session line from " + Date(gap.days.from) + " to " + Date(gap.days.to);
  if (gap.before == gap.after) return text + ", inside " + files[gap.before];
  return text + ", between " + files[gap.before] + " and " + files[gap.after];
}
