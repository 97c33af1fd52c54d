#include "RealFormat.h"

#include <cmath>
#include <gtest/gtest.h>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Case {
  float value;
  unsigned width;
  const char* field;  // every byte of the field, leading blanks included
};

void ExpectFields(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::ostringstream shown;
    shown << std::setprecision(9) << c.value << " in width " << c.width;
    EXPECT_EQ(RealFieldText(c.value, c.width), c.field) << shown.str();
  }
}

const float kJustAboveOne = std::nextafter(1.0f, 2.0f);
const float kJustBelowOne = std::nextafter(1.0f, 0.0f);

}  // namespace

// Values as the report shows them: averages per hour, fractions of a user,
// peak counts. Values up to 1 get the fixed or exponent form that shows more
// significant digits; values above 1 get three decimals while they fit.
TEST(RealField, ReportValues) {
  ExpectFields({
      {0.5f, 7, "0.50000"},
      {1.0f, 7, "1.00000"},  // 1 itself is not "above 1"
      {0.0123f, 7, "0.01230"},
      {0.0005f, 7, "0.00050"},
      {0.0263889f, 7, "2.6389E-2"},  // 0.02639 keeps only 4 digits
      {0.001234567f, 7, "1.2346E-3"},
      {0.000001f, 7, "   1E-6"},  // 0.00000 shows nothing of it
      {1.5f, 7, "  1.500"},
      {12.3456f, 7, " 12.346"},
      {123.4567f, 7, "123.457"},
      {999.9996f, 7, "   1E+3"},  // 1000.000 would need 8 characters
      {1234.5f, 7, "1.23E+3"},
      {12000.4f, 7, " 1.2E+4"},
      {240.0f / 3600.0f, 7, "6.6667E-2"},
      {8.0f, 7, "  8.000"},
      {0.5333334f, 7, "0.53333"},
      {0.4166667f, 7, "0.41667"},
      {18.5f, 7, " 18.500"},
      {7.708333f, 7, "  7.708"},
      {0.0f, 7, "      0"},
  });
}

// Each value below is exactly representable and sits exactly halfway at the
// digit being rounded; the field rounds it up, where round-half-to-even
// would go down.
TEST(RealField, ExactTiesRoundAwayFromZero) {
  ExpectFields({
      {1.0625f, 7, "  1.063"},
      {2.0625f, 7, "  2.063"},
      // 33/64 = 0.515625: fixed 0.51563 and exponent 5.1563E-1 both keep 5
      // digits, so the fixed text stays.
      {0.515625f, 7, "0.51563"},
      // 2^-8 = 0.00390625: fixed 0.00391 keeps 3 digits, exponent 3.9063E-3
      // keeps 5, so the exponent text wins.
      {0.00390625f, 7, "3.9063E-3"},
      {1025.0f, 7, "1.03E+3"},  // 1025.000 is 8 characters
      {12250.0f, 7, "1.23E+4"},
      // Not a tie: 2^-5 = 0.03125 fits 5 decimals exactly. Fixed keeps 4
      // digits (3125), and so does 3.125E-2 once its trailing 0 is dropped,
      // so the fixed text stays.
      {0.03125f, 7, "0.03125"},
  });
}

// The boundary at 1 and the places where rounding carries into a new digit.
TEST(RealField, BoundaryAndCarries) {
  ExpectFields({
      {kJustBelowOne, 7, "1.00000"},
      {1.0f, 7, "1.00000"},
      {kJustAboveOne, 7, "  1.000"},
      {0.999996f, 7, "1.00000"},  // fixed carry; 1E+0 shows just 1 digit
      {9.9996f, 7, " 10.000"},
      {9999.6f, 7, "   1E+4"},    // 9.9996E+3 carries to 1.00E+4
      {99999.6f, 7, "   1E+5"},
      {9.99996e-7f, 7, "   1E-6"},  // 0.00000 is empty; 9.9999|6E-7 carries
      // 0.00000|999996 rounds up to 0.00001: one digit, as many as 1E-5.
      {9.99996e-6f, 7, "0.00001"},
  });
}

// Texts wider than the field come out whole; exponents run to two digits.
TEST(RealField, WideTextsAndExtremes) {
  ExpectFields({
      {-1234.5f, 7, "-1.23E+3"},
      {3.4e38f, 7, "3.4E+38"},
      {std::numeric_limits<float>::max(), 7, "3.4E+38"},
      {1e10f, 7, "  1E+10"},
      {std::numeric_limits<float>::denorm_min(), 7, "1.4013E-45"},
  });
}

// Negatives never reach the report, but a sign costs a digit of the field;
// -0 is plain 0, and non-finite values give short words.
TEST(RealField, SignsAndNonFinite) {
  ExpectFields({
      {-1.5f, 7, " -1.500"},
      {-0.5f, 7, "-0.5000"},
      {-0.0263889f, 7, "-2.639E-2"},
      {-0.0f, 7, "      0"},
      {std::numeric_limits<float>::quiet_NaN(), 7, "    NaN"},
      {std::numeric_limits<float>::infinity(), 7, "    Inf"},
      {-std::numeric_limits<float>::infinity(), 7, "   -Inf"},
  });
}

// The digit budget follows the field width.
TEST(RealField, OtherWidths) {
  ExpectFields({
      // 0.02638890 keeps 7 digits, 2.63889E-2 only 6 after its zeros go.
      {0.0263889f, 10, "0.02638890"},
      {0.0263889f, 4, "2.6E-2"},
      {0.5f, 4, "0.50"},
      {-0.5f, 4, "-0.5"},
      {12.3456f, 4, "1.23E+1"},
      {1.5f, 12, "       1.500"},
  });
}

TEST(RealField, AppendKeepsWhatIsAlreadyThere) {
  std::string line = "peak:";
  AppendRealField(line, 18.5f);
  AppendRealField(line, 0.0263889f);
  EXPECT_EQ(line, "peak: 18.5002.6389E-2");
}
