// The chart writes its JSON as it goes; the JSON library is the yardstick:
// the same layout, strings (U+FFFD for bytes that are no UTF-8) and reals,
// byte for byte, on random values as on the edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "JsonText.h"

namespace {

using Json = nlohmann::ordered_json;

// The trailing newline is there because Finish() ends its text with one. The replace handler makes
// dump() write U+FFFD for malformed UTF-8, where the default handler would throw, and the false
// keeps valid non-ASCII characters unescaped.
std::string LibraryText(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

TEST(JsonText, NestingAsTheLibraryLaysItOut) {
  JsonText out;
  out.BeginObject();
  out.Member("name", "x");
  out.Key("empty object");
  out.BeginObject();
  out.EndObject();
  out.Key("empty array");
  out.BeginArray();
  out.EndArray();
  out.Key("list");
  out.BeginArray();
  // An empty optional has to come out as null, the nullptr in the expected list.
  out.Value(std::optional<uint64_t>{});
  out.Value(std::optional<uint64_t>{7});
  out.BeginObject();
  out.Member("deep", true);
  out.Key("deeper");
  out.BeginArray();
  out.Signed(-3);
  out.EndArray();
  out.EndObject();
  out.BeginArray();
  out.EndArray();
  out.EndArray();
  out.Member("last", false);
  out.EndObject();
  // ordered_json keeps insertion order, so the members here must stand in the order of the calls
  // above. A braced list whose entries are all pairs starting with a string becomes an object, any
  // other an array: {-3} is an array of one.
  const Json expected = {{"name", "x"},
                         {"empty object", Json::object()},
                         {"empty array", Json::array()},
                         {"list", {nullptr, 7, {{"deep", true}, {"deeper", {-3}}}, Json::array()}},
                         {"last", false}};
  EXPECT_EQ(out.Finish(), LibraryText(expected));
}

TEST(JsonText, StringsAsTheLibraryWritesThem) {
  // The explicit length 13 keeps the bytes after the NUL, where a plain literal would end. The
  // malformed texts include cut-off sequences, overlong forms (C0 AF), a surrogate (ED A0 80) and
  // a value past U+10FFFF (F4 90 80 80).
  std::vector<std::string> texts = {
      "", "plain", "quote \" backslash \\ slash /", std::string("nul \0 and \x1f \x7f", 13),
      "\b\f\n\r\t", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xE9.log", "\xFF\xFE",
      "\xC3", "\xE2\x82", "\xE2\x82(", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
      "\xC0\xAF", "\x80\xBF", "\xF0\x9F\x98", "a\xF0\x9F\x98\x80\xF0"};
  // Random bytes, weighted towards the ones that begin or continue UTF-8.
  std::mt19937 random(20270103);
  // 9F and A0 lie on either side of a limit: after E0 the second byte must be at least A0, after
  // ED at most 9F. C0 and F5 never occur in valid UTF-8, while C2 and F4 are the lowest and
  // highest lead bytes of multi-byte sequences.
  const unsigned char pool[] = {'a', '"', '\\', 0x01, 0x7F, 0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2,
                                0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    // Lengths run from 0 to 11, so sequences are often cut off by the end of the text.
    const size_t length = random() % 12;
    for (size_t b = 0; b < length; ++b) text += static_cast<char>(pool[random() % sizeof pool]);
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    JsonText out;
    out.String(text);
    ASSERT_EQ(out.Finish(), LibraryText(Json(text))) << testing::PrintToString(text);
  }
}

TEST(JsonText, NumbersAsTheLibraryWritesThem) {
  std::vector<double> reals = {0.0, -0.0, 1.0, 0.1, 0.9, 1e-5, 1e-4, 0.001234, 123456.0, 1e15, 1e16,
                               1.5e300, -2.5e-300, 5e-324, std::numeric_limits<double>::max(),
                               1.0 / 3.0, 2.0 / 3.0, 100.0, 1e21, 12345678901234567890.0};
  std::mt19937_64 random(20270103);
  // Random bit patterns reach every exponent, subnormals included. NaN and the infinities are
  // dropped here and get their own loop below. The fixed seed repeats the same engine output on
  // each run.
  for (int i = 0; i < 3000; ++i) {
    uint64_t bits = random();
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    if (std::isfinite(value)) reals.push_back(value);
    // Figures are mostly shares and traffics of modest size.
    reals.push_back(static_cast<double>(random() % 100000) / static_cast<double>(1 + random() % 997));
  }
  // Comparing text rather than values also catches a lost sign on -0.0, which equals 0.0 as a
  // number.
  for (double value : reals) {
    JsonText out;
    out.Real(value);
    ASSERT_EQ(out.Finish(), LibraryText(Json(value))) << value;
  }
  // JSON has no notation for these values, so null is expected.
  for (double value : {std::nan(""), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
    JsonText out;
    out.Real(value);
    EXPECT_EQ(out.Finish(), "null\n");
  }
  // The largest value does not fit a signed 64-bit integer.
  for (uint64_t value : {uint64_t{0}, uint64_t{9}, uint64_t{10}, std::numeric_limits<uint64_t>::max()}) {
    JsonText out;
    out.Unsigned(value);
    EXPECT_EQ(out.Finish(), LibraryText(Json(value)));
  }
  // The magnitude of the minimum, 2^63, does not fit int64_t, so plain negation would overflow.
  for (int64_t value : {std::numeric_limits<int64_t>::min(), int64_t{-1}, int64_t{0}}) {
    JsonText out;
    out.Signed(value);
    EXPECT_EQ(out.Finish(), LibraryText(Json(value)));
  }
}

}  // namespace
