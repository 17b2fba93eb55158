/*
 * Compares comment removal with a table of short inputs and the exact bytes expected back, then
 * checks that a string moved in comes back in the same storage. The table leans on edges: comments
 * that touch, comments still open when the text ends, a lone slash, and markers inside literals or
 * other comments.
 */
#include <gtest/gtest.h>

#include "passes/passes.h"

namespace {

TEST(StripComments, Table) {
  clift::Run run;
  struct Case {
    const char *input, *expected;
  };
  const Case cases[] = {
      {"a = 1; // one\nb = 2;\n", "a = 1; \nb = 2;\n"},
      {"x /* two\nlines */y\n", "x y\n"},
      {"x /* y */z", "x z"},
      {"b/* a *//* c */d", "bd"},
      {"b/* a */// c\nd", "b\nd"},
      {"a/*/ x */y", "a x */y"}, // the opening '*' also closes: "/*/" is a whole comment
      {"e/**/f", "ef"},
      {"a/* /* */ */z", "a */z"}, // no nesting
      {"a*/b", "a*/b"},
      {"p = \"//x\";\n", "p = \"\n"}, // literals are not recognised
      {"q // last", "q "},
      {"r /* open", "r "},
      {"s /* c */", "s "},
      {"", ""},
      {"/", "/"},
      {"a/", "a/"},
      {"//", ""},
      {"/*", ""},
      {"x\r// y\r\nz", "x\r\nz"}, // a carriage return is an ordinary byte
      {"// a /* b\nc */ d\n", "\nc */ d\n"},
      {"/* // */x", "x"},
      {"{(int:int x) return x} // {(int:int y) y}\n", "{(int:int x) return x} \n"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(clift::strip_comments(run, c.input), c.expected) << c.input;
}

TEST(StripComments, WritesOverItsInput) {
  std::string text = "a /* b */ c // d\ne";
  // Noted before the move, so that the last check can tell whether the result still sits there.
  const char *block = text.data();
  clift::Run run;
  text = clift::strip_comments(run, std::move(text));
  EXPECT_EQ(text, "a  c \ne");
  EXPECT_EQ(text.data(), block);
}

} // namespace
