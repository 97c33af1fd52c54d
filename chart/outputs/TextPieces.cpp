#include "TextPieces.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace {

// Room for any integer, and for a real in the ranges written here: larger
// ones, and the ones not finite, are left to fmt, which they seldom reach.
constexpr size_t kDigitsRoom = 64;

void AppendDigits(std::string& out, const char* digits, std::to_chars_result written) {
  out.append(digits, static_cast<size_t>(written.ptr - digits));
}

}  // namespace

void Append(std::string& out, std::string_view text) { out.append(text.data(), text.size()); }

void Append(std::string& out, uint64_t value) {
  char digits[kDigitsRoom];
  AppendDigits(out, digits, std::to_chars(digits, digits + sizeof digits, value));
}

void Append(std::string& out, int64_t value) {
  char digits[kDigitsRoom];
  AppendDigits(out, digits, std::to_chars(digits, digits + sizeof digits, value));
}

// Both round the exact binary value to the nearest decimal, an exact tie
// (0.25 to one decimal) to the even digit.
void Append(std::string& out, Fixed value) {
  if (std::isfinite(value.value)) {
    char digits[kDigitsRoom];
    const auto written =
        std::to_chars(digits, digits + sizeof digits, value.value, std::chars_format::fixed, value.decimals);
    if (written.ec == std::errc()) {
      AppendDigits(out, digits, written);
      return;
    }
  }
  out += fmt::format("{:.{}f}", value.value, value.decimals);
}

void Append(std::string& out, TwoDigits value) {
  if (value.value < 10) out += '0';
  Append(out, uint64_t{value.value});
}

// fmt writes the shortest digits that read back, in fixed notation from
// 1e-4 up to 1e16 and with an exponent outside, which is left to fmt. In
// that range std::to_chars's fixed form has the same digits: from 2^53 up,
// where it would rather write a double's exact integer than shorter digits
// and zeros, the two are one, as a double there is an even integer and no
// multiple of ten but itself lies nearer to it than its neighbours.
void Append(std::string& out, Shortest value) {
  const double magnitude = std::fabs(value.value);
  if (magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16)) {
    char digits[kDigitsRoom];
    AppendDigits(out, digits,
                 std::to_chars(digits, digits + sizeof digits, value.value, std::chars_format::fixed));
    return;
  }
  out += fmt::format("{}", value.value);
}

// Both are printf's %g: an exponent below 1e-4 and from 1e6 up, trailing
// zeros dropped.
void Append(std::string& out, General value) {
  if (std::isfinite(value.value)) {
    char digits[kDigitsRoom];
    AppendDigits(out, digits,
                 std::to_chars(digits, digits + sizeof digits, value.value, std::chars_format::general, 6));
    return;
  }
  out += fmt::format("{:g}", value.value);
}

void Append(std::string& out, EscapedText value) {
  // Runs of plain characters are appended whole.
  const std::string_view text = value.text;
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* entity = nullptr;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      default: continue;
    }
    out.append(text.data() + plain, i - plain);
    out += entity;
    plain = i + 1;
  }
  out.append(text.data() + plain, text.size() - plain);
}
