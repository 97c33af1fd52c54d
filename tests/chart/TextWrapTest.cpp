// The text's long lines: broken at blanks to 100 characters, each further
// line indented under the text after its head, a word longer than the room
// on a line of its own, and hard blanks (0x1f) never broken at.
#include <gtest/gtest.h>

#include <string>

#include "TextOutput.h"

namespace {

TEST(TextWrap, LinesBrokenAtBlanksWithinTheWidth) {
  const std::string head = "  Verdict:     ";
  const std::string indent(15, ' ');
  const std::string b83(83, 'b'), b84(84, 'b'), d90(90, 'd'), x80(80, 'x'), y84(84, 'y'), z100(100, 'z');
  struct Case {
    std::string head, text, wrapped;
  };
  const Case kCases[] = {
      {head, "", head + "\n"},
      {head, "short text", head + "short text\n"},
      {head, "trailing ", head + "trailing\n"},
      // 15 + 83 + 1 + 1 characters fill the line exactly; one more breaks it.
      {head, b83 + " c", head + b83 + " c\n"},
      {head, b84 + " c", head + b84 + "\n" + indent + "c\n"},
      // A word wider than the room stands alone.
      {head, b84 + " c " + d90 + " e", head + b84 + "\n" + indent + "c\n" + indent + d90 + "\n" + indent + "e\n"},
      {"", z100 + " next", z100 + "\n" + indent + "next\n"},
      // Hard blanks hold words together and are written as blanks.
      {head, "one\x1ftwo " + x80 + " three\x1f" "four",
       head + "one two\n" + indent + x80 + "\n" + indent + "three four\n"},
      // Two blanks in a row keep the empty word between them.
      {head, "double  space " + y84 + "  end", head + "double  space\n" + indent + y84 + " \n" + indent + "end\n"},
  };
  for (const Case& c : kCases) EXPECT_EQ(Wrapped(c.head, c.text), c.wrapped) << c.text;
}

}  // namespace
