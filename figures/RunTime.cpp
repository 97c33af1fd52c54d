#include "RunTime.h"

#include <cstdlib>
#include <ctime>

#include "Conversions.h"

bool CurrentRunTime(uint64_t& seconds, std::string& error) {
  if (const char* fixed = std::getenv("SOURCE_DATE_EPOCH")) {
    if (!ParsePlainDecimal(fixed, UINT64_MAX / 2, seconds)) {
      error = std::string("SOURCE_DATE_EPOCH ") + fixed + ": expected a whole number of seconds";
      return false;
    }
    return true;
  }
  const std::time_t now = std::time(nullptr);
  seconds = now < 0 ? 0 : static_cast<uint64_t>(now);
  return true;
}
