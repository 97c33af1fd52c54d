// The pieces the page, the metrics and the text are put together from
// write numbers with std::to_chars; fmt, which wrote them before, is the
// yardstick: the same characters for every value, on random doubles as on
// the ties and edges where two ways of rounding part.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "TextPieces.h"

namespace {

template <typename Piece>
std::string Written(const Piece& piece) {
  std::string out = "x";  // appended to, not replaced
  Put(out, piece);
  return out.substr(1);
}

// Doubles where rounding is hard: random bit patterns (finite), random
// values of a chart's or a figure's size, the decimal ties k/20, k/200 and
// k/2000 with their neighbours either side, binary ties, the edges of the
// forms' ranges, the huge and the tiny, and negatives down to -0.0.
std::vector<double> HardDoubles() {
  std::vector<double> values = {0.0, -0.0, 0.05, -0.05, 0.25, -0.25, 0.75, 2.5, 0.125, 0.375, 0.0625,
                                1e-4, 1e-5, 1e15, 1e16, 1e17, 9007199254740992.0, 9007199254740994.0,
                                999999.5, 9999995.0, 1234565.0, 123456.5, 0.0001234565,
                                std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::denorm_min(), -1e300, 1e300, 1e-300,
                                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  for (int k = -200; k <= 4000; ++k) {
    for (double d : {4.0, 8.0, 20.0, 200.0, 2000.0, 20000.0}) values.push_back(k / d);
  }
  for (double power = 1e-6; power < 1e20; power *= 10) {
    for (double m : {1.0, 5.0, 9.5, 9.95, 9.995, 9.9995, 9.99995, 9.999995}) {
      values.push_back(m * power);
      values.push_back(-m * power);
    }
  }
  std::mt19937_64 random(20270103);
  for (int i = 0; i < 20000; ++i) {
    double bits = std::bit_cast<double>(random());
    if (std::isfinite(bits)) values.push_back(bits);
    // A mantissa at a scale the outputs meet: 2^-40 to 2^60.
    values.push_back(std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 100) - 93));
  }
  // Coordinates as the charts make them: a column's edge, a value's height.
  for (int columns = 1; columns < 3000; columns += 37) {
    for (int c = 0; c <= columns; c += 1 + columns / 20) {
      values.push_back(64 + c * (800.0 / columns));
      values.push_back(30 + 220 - c / (columns * 1.08) * 220);
    }
  }
  const size_t plain = values.size();
  for (size_t i = 0; i < plain; ++i) {
    const double v = values[i];
    values.push_back(std::nextafter(v, std::numeric_limits<double>::infinity()));
    values.push_back(std::nextafter(v, -std::numeric_limits<double>::infinity()));
  }
  return values;
}

const std::vector<double>& Doubles() {
  static const std::vector<double> values = HardDoubles();
  return values;
}

TEST(TextPieces, FixedDecimalsAsFmtWritesThem) {
  // Above 1e60 the writer hands the value to fmt (its digits outgrow the
  // writer's room), and fmt's exact digits of a huge value are slow: a
  // sample of those shows the hand-over.
  size_t huge = 0;
  for (double v : Doubles()) {
    if (std::fabs(v) > 1e60 && ++huge % 64 != 0) continue;
    ASSERT_EQ(Written(At(v)), fmt::format("{:.1f}", v)) << fmt::format("{:a}", v);
    ASSERT_EQ(Written(TwoDecimals(v)), fmt::format("{:.2f}", v)) << fmt::format("{:a}", v);
    ASSERT_EQ(Written(ThreeDecimals(v)), fmt::format("{:.3f}", v)) << fmt::format("{:a}", v);
  }
}

TEST(TextPieces, ShortestAsFmtWritesIt) {
  for (double v : Doubles()) ASSERT_EQ(Written(Shortest{v}), fmt::format("{}", v)) << fmt::format("{:a}", v);
}

TEST(TextPieces, GeneralAsFmtWritesIt) {
  for (double v : Doubles()) ASSERT_EQ(Written(General{v}), fmt::format("{:g}", v)) << fmt::format("{:a}", v);
}

TEST(TextPieces, IntegersAsFmtWritesThem) {
  std::vector<uint64_t> unsignedValues = {0, 1, 9, 10, 99, 100, std::numeric_limits<uint64_t>::max()};
  std::vector<int64_t> signedValues = {0, -1, 1, std::numeric_limits<int64_t>::min(),
                                       std::numeric_limits<int64_t>::max()};
  std::mt19937_64 random(7);
  for (int i = 0; i < 10000; ++i) {
    unsignedValues.push_back(random() >> (random() % 64));
    signedValues.push_back(static_cast<int64_t>(random()) >> (random() % 64));
  }
  for (uint64_t v : unsignedValues) ASSERT_EQ(Written(v), fmt::format("{}", v));
  for (int64_t v : signedValues) ASSERT_EQ(Written(v), fmt::format("{}", v));
  // The narrower types go through the same writers.
  EXPECT_EQ(Written(int{-42}), "-42");
  EXPECT_EQ(Written(unsigned{42}), "42");
  EXPECT_EQ(Written(size_t{7}), "7");
  for (unsigned v = 0; v <= 1000; ++v) ASSERT_EQ(Written(TwoDigits{v}), fmt::format("{:02}", v));
}

TEST(TextPieces, TextAsItStandsAndEscaped) {
  std::string out;
  // A literal by its length, a pointer up to its NUL.
  const char* pointer = "pointer\0not this";
  char buffer[] = "buffer";
  Put(out, "a", std::string("b"), std::string_view("c"), 'd', EscapedText{""}, pointer, static_cast<char*>(buffer),
      "lit\0eral");
  EXPECT_EQ(out, std::string("abcdpointerbufferlit\0eral", 25));
  struct Case {
    const char* text;
    const char* escaped;
  };
  const Case kCases[] = {
      {"", ""},
      {"plain", "plain"},
      {"<&>\"", "&lt;&amp;&gt;&quot;"},
      {"a<b", "a&lt;b"},
      {"&amp;", "&amp;amp;"},
      {"'single' stays", "'single' stays"},
      {"ends in \"", "ends in &quot;"},
  };
  for (const Case& c : kCases) EXPECT_EQ(Written(EscapedText{c.text}), c.escaped) << c.text;
}

}  // namespace
