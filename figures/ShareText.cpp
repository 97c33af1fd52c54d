/*
 * Keeps tiny shares visible: 0.00001 gives "< 0.01%", not "0.00%".
 */
#include "ShareText.h"

#include <fmt/format.h>

std::string Percent(double share) {
  const double percent = share * 100.0;
  if (percent == 0.0) return "0%";
  if (percent < 0.01) return "< 0.01%";
  return fmt::format("{:.2f}%", percent);
}
