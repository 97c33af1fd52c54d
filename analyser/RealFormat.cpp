#include "RealFormat.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

namespace {

// |v| = d0.d1d2... x 10^exp, where digits = "d0d1d2..." holds every digit of
// the float's exact decimal value (no trailing zeros). Zero has no digits.
struct ExactDecimal {
  bool negative = false;
  std::string digits;
  int exp = 0;
};

ExactDecimal Decompose(float v) {
  ExactDecimal d;
  if (v == 0.0f) return d;  // -0 as well: the report has no signed zero
  d.negative = v < 0.0f;
  // A float's exact expansion has at most 112 significant digits, and a
  // double holds every float exactly, so 120 digits after the point never
  // round anything away.
  char buf[160];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(static_cast<double>(v)),
                                 std::chars_format::scientific, 120);
  const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));  // "d.ddd...e+XX"
  const std::size_t e = text.find('e');
  d.digits.reserve(e);
  d.digits.assign(1, text[0]);
  d.digits.append(text.substr(2, e - 2));
  d.digits.erase(d.digits.find_last_not_of('0') + 1);
  // from_chars takes no "+" sign.
  const std::size_t from = e + (text[e + 1] == '+' ? 2 : 1);
  std::from_chars(text.data() + from, text.data() + text.size(), d.exp);
  return d;
}

// The first `keep` digits of `digits` (padded with zeros), rounded at the
// last kept digit, halves away from zero. Because `digits` is exact, a first
// dropped digit of 5 or more means "at least half". A carry out of the top
// digit makes the result one digit longer. keep < 0 rounds to nothing.
std::string RoundDigits(const std::string& digits, long keep) {
  if (keep < 0) return std::string();
  const auto n = static_cast<std::size_t>(keep);
  std::string kept = digits.substr(0, n);
  kept.resize(n, '0');
  if (n < digits.size() && digits[n] >= '5') {
    std::size_t i = n;
    while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
    if (i == 0)
      kept.insert(kept.begin(), '1');
    else
      ++kept[i - 1];
  }
  return kept;
}

std::string Fixed(const ExactDecimal& d, int decimals) {
  // Digit i weighs 10^(exp - i); the last one shown weighs 10^-decimals.
  const long keep = d.digits.empty() ? -1 : static_cast<long>(d.exp) + decimals + 1;
  std::string scaled = RoundDigits(d.digits, keep);  // round(|v| * 10^decimals)
  const auto width = static_cast<std::size_t>(decimals) + 1;
  if (scaled.size() < width) scaled.insert(0, width - scaled.size(), '0');
  scaled.insert(scaled.size() - static_cast<std::size_t>(decimals), 1, '.');
  return d.negative ? "-" + scaled : scaled;
}

std::string Exponent(const ExactDecimal& d, int significant) {
  if (d.digits.empty()) return "0";
  std::string mantissa = RoundDigits(d.digits, significant);
  int exp = d.exp;
  if (mantissa.size() > static_cast<std::size_t>(significant)) {  // 9.99..96 -> 10.00..0
    mantissa.pop_back();
    ++exp;
  }
  mantissa.erase(mantissa.find_last_not_of('0') + 1);  // the lead digit is never 0
  std::string text = d.negative ? "-" : "";
  text += mantissa[0];
  if (mantissa.size() > 1) {
    text += '.';
    text.append(mantissa, 1, std::string::npos);
  }
  text += 'E';
  text += exp < 0 ? '-' : '+';
  text += std::to_string(exp < 0 ? -exp : exp);
  return text;
}

// Digits of a fixed text that carry information: those after the sign and
// the leading zeros (and point), the point itself not counted.
std::size_t MeaningfulFixedDigits(const std::string& fixed) {
  std::size_t i = fixed[0] == '-' ? 1 : 0;
  while (i < fixed.size() && (fixed[i] == '0' || fixed[i] == '.')) ++i;
  std::size_t count = 0;
  for (; i < fixed.size(); ++i)
    if (fixed[i] != '.') ++count;
  return count;
}

// Digits of an exponent text's mantissa, the point not counted.
std::size_t MantissaDigits(const std::string& expo) {
  std::size_t count = 0;
  for (std::size_t i = expo[0] == '-' ? 1 : 0; i < expo.size() && expo[i] != 'E'; ++i)
    if (expo[i] != '.') ++count;
  return count;
}

std::string UnpaddedText(float v, unsigned width) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0.0f ? "-Inf" : "Inf";
  const ExactDecimal d = Decompose(v);
  const int w = static_cast<int>(width < 4 ? 4 : width);
  if (std::fabs(v) > 1.0f) {
    std::string fixed = Fixed(d, 3);
    if (fixed.size() <= static_cast<std::size_t>(w)) return fixed;
    return Exponent(d, 3);
  }
  // As many decimals as the field holds after "0." (and a sign); exponent
  // form only when it shows more significant digits than that fixed text.
  const int k = w - (d.negative ? 3 : 2);
  std::string fixed = Fixed(d, k);
  std::string expo = Exponent(d, k);
  return MeaningfulFixedDigits(fixed) < MantissaDigits(expo) ? expo : fixed;
}

}  // namespace

void AppendRealField(std::string& out, float v, unsigned width) {
  const std::string text = UnpaddedText(v, width);
  if (text.size() < width) out.append(width - text.size(), ' ');
  out += text;
}

std::string RealFieldText(float v, unsigned width) {
  std::string out;
  AppendRealField(out, v, width);
  return out;
}
