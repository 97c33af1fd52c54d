// Fuzz target: every 4-byte input is the bit pattern of a float, shown in
// the report's real field of 7 characters. A fifth byte, when there is one,
// picks another width for a run that only has to survive and stay justified.
//
// Checked for every finite non-negative value:
// - the field is at least 7 characters: leading blanks (only when the text
//   is shorter than 7), then digits, ".", "E", "+" and "-" only;
// - a text in fixed form reads back within half a unit of its last digit;
//   one in exponent form within half a unit of the last digit the form had
//   before its trailing zeros were dropped (3 digits above 1, 5 up to 1);
// - a value in (1, 999.9995) is shown in fixed form with 3 decimals.
#include <stdio.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "RealFormat.h"

namespace {

[[noreturn]] void Broken(float v, const std::string& field, const char* what) {
  fprintf(stderr, "\n*** invariant broken for %.9g (bits %08x): '%s': %s\n", static_cast<double>(v),
          [&] {
            uint32_t bits;
            memcpy(&bits, &v, sizeof bits);
            return bits;
          }(),
          field.c_str(), what);
  abort();
}

void CheckJustified(float v, const std::string& field, unsigned width) {
  const size_t blanks = field.find_first_not_of(' ');
  if (blanks == std::string::npos) Broken(v, field, "field of blanks only");
  if (field.size() < width) Broken(v, field, "field narrower than its width");
  if (blanks > 0 && field.size() != width) Broken(v, field, "blanks before a text that fills the field");
}

void CheckValue(float v) {
  const std::string field = RealFieldText(v, 7);
  CheckJustified(v, field, 7);
  if (!std::isfinite(v) || std::signbit(v)) return;
  const std::string text = field.substr(field.find_first_not_of(' '));
  if (text.find_first_not_of("0123456789.E+-") != std::string::npos)
    Broken(v, field, "character outside digits, point, exponent and signs");
  if (text[0] < '0' || text[0] > '9') Broken(v, field, "does not start with a digit");

  const double exact = static_cast<double>(v);  // every float is a double exactly
  const double back = strtod(text.c_str(), nullptr);
  const size_t e = text.find('E');
  double halfUnit;
  if (e == std::string::npos) {
    const size_t point = text.find('.');
    if (point == std::string::npos) {
      if (text != "0" || v != 0.0f) Broken(v, field, "fixed text without a point");
      return;
    }
    const int decimals = static_cast<int>(text.size() - point - 1);
    if (decimals != (exact > 1.0 ? 3 : 5)) Broken(v, field, "wrong number of decimals");
    halfUnit = 0.5 * std::pow(10.0, -decimals);
  } else {
    if (exact > 1.0 && exact < 999.9995) Broken(v, field, "exponent form for a value in (1, 999.9995)");
    const int exp = atoi(text.c_str() + e + 1);
    const int digits = exact > 1.0 ? 3 : 5;
    halfUnit = 0.5 * std::pow(10.0, exp - (digits - 1));
  }
  // A little slack for the reading back, which rounds to a double.
  if (std::fabs(back - exact) > halfUnit * (1.0 + 1e-9) + 1e-15 * exact)
    Broken(v, field, "does not read back within half a unit of its last digit");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  float v;
  memcpy(&v, data, sizeof v);
  CheckValue(v);
  if (size >= 5) {
    const unsigned width = data[4] % 24;
    CheckJustified(v, RealFieldText(v, width), width);
  }
  return 0;
}
