#include "RunTime.h"

#include <cstdlib>
#include <ctime>

#include "Conversions.h"

namespace {

std::string PastTheLatest(const char* fixed) {
  return std::string("SOURCE_DATE_EPOCH ") + fixed + ": past 9999-12-31 23:59:59 UTC";
}

}  // namespace

bool CurrentRunTime(uint64_t& seconds, std::string& error) {
  if (const char* fixed = std::getenv("SOURCE_DATE_EPOCH")) {
    if (!ParsePlainDecimal(fixed, UINT64_MAX / 2, seconds)) {
      // A number too long for the parse is past the latest time as well.
      if (!RunTimeWithinRange(error)) return false;
      error = std::string("SOURCE_DATE_EPOCH ") + fixed + ": expected a whole number of seconds";
      return false;
    }
    if (seconds > LatestRunTime) {
      error = PastTheLatest(fixed);
      return false;
    }
    return true;
  }
  const std::time_t now = std::time(nullptr);
  seconds = now < 0 ? 0 : static_cast<uint64_t>(now);
  return true;
}

bool RunTimeWithinRange(std::string& error) {
  const char* fixed = std::getenv("SOURCE_DATE_EPOCH");
  if (fixed == nullptr || *fixed == '\0') return true;
  // Only a plain number is judged here: digits alone, no leading zero.
  if (fixed[0] == '0') return true;
  for (const char* c = fixed; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return true;
  }
  uint64_t seconds = 0;
  // Digits beyond what the parse takes are a number past any date.
  if (ParsePlainDecimal(fixed, LatestRunTime, seconds)) return true;
  error = PastTheLatest(fixed);
  return false;
}
