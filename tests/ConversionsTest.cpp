/*
 * Checks the conversion of unsigned numbers to text, both into fixed-width fields and as bare
 * digits in a file. Field runs a conversion in a marked buffer and returns the field; hand-written
 * cases and random numbers compared with snprintf both go through it. The last test writes through
 * a channel and reads the file back.
 */
#include "Conversions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "FileOps.h"
#include "TestSupport.h"

namespace {

// The field after the conversion, checked to have left the rest of the
// buffer alone.
std::string Field(void (*convert)(uint32_t, char*, uint32_t), uint32_t number, uint32_t size) {
  char buffer[24];
  // The fill character is neither a digit, a blank nor "*", so a write beyond the field shows up.
  memset(buffer, '#', sizeof buffer);
  convert(number, buffer, size);
  for (size_t i = size; i < sizeof buffer; ++i) {
    EXPECT_EQ(buffer[i], '#') << number << " in a field of " << size << " wrote position " << i;
  }
  // Built from the size, so the conversion need not end the field with a null byte.
  return std::string(buffer, size);
}

}  // namespace

TEST(CardinalToString, FieldsByHand) {
  struct Case {
    uint32_t number;
    uint32_t size;
    const char* field;
  };
  const Case cases[] = {
      {7, 3, "  7"},
      {0, 2, " 0"},
      {5, 1, "5"},
      {0, 1, "0"},
      {12345, 3, "*45"},
      {10, 1, "*"},
      {10, 2, "10"},
      {100, 2, "*0"},
      {99, 2, "99"},
      {42, 0, ""},
      {0, 0, ""},
      {4294967295u, 10, "4294967295"},
      {4294967295u, 12, "  4294967295"},
      {4294967295u, 9, "*94967295"},
      {1000000000u, 11, " 1000000000"},
  };
  // Both functions are held to the same table, overflow and zero width included.
  for (const Case& c : cases) {
    EXPECT_EQ(Field(CardinalToString, c.number, c.size), c.field) << c.number << " / " << c.size;
    EXPECT_EQ(Field(LongCardToString, c.number, c.size), c.field) << c.number << " / " << c.size;
  }
}

// Against the C library's own decimal form: right-justified when it fits,
// otherwise "*" and the last size-1 digits.
TEST(CardinalToString, AgreesWithPrintfOverManyNumbers) {
  // A fixed seed gives the same numbers on each run, so a failure can be repeated.
  std::mt19937 random(3);
  for (int i = 0; i < 20000; ++i) {
    // The random shift of 0 to 31 bits spreads the values over short and long numbers; unshifted
    // ones would nearly all have 9 or 10 digits.
    uint32_t number = static_cast<uint32_t>(random()) >> (random() % 32);
    uint32_t size = 1 + random() % 14;
    char digits[16];
    snprintf(digits, sizeof digits, "%u", number);
    std::string text = digits;
    // For 12345 in a field of 3, the text is too long, so "*" is followed by the digits from
    // position 3, giving "*45". With size 1 only "*" remains.
    std::string expected = text.size() <= size
                               ? std::string(size - text.size(), ' ') + text
                               : "*" + text.substr(text.size() - (size - 1));
    ASSERT_EQ(Field(CardinalToString, number, size), expected) << number << " / " << size;
  }
}

TEST(FWriteLJCard, WritesTheDigitsAlone) {
  ScratchDir dir;
  std::string path = dir / "n.csv";
  ChannelId cid = OpenNewFile(path, false);
  ASSERT_NE(cid, NoChannel);
  // Short values follow the longest one, so digits left over from it would show.
  for (uint32_t value : {0u, 7u, 4294967295u, 10u, 1000000u}) {
    FWriteLJCard(cid, value);
    FWriteChar(cid, ';');
  }
  ASSERT_TRUE(CloseFile(cid));
  EXPECT_EQ(ReadFile(path), "0;7;4294967295;10;1000000;");
}
