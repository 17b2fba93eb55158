// Where a lambda's problem is reported: at the line of its own "{(", wherever lifting finds it (in
// the text it was given, in a prototype or in a definition), and in the order of those lines. The
// reference model lifts step by step and carries a place for every byte: the bytes that a
// prototype and a definition copy from their lambda keep theirs, and those lifting writes take
// their lambda's (the '{' before a body that of the ')' before it).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "passes/line_marks.h"
#include "passes/passes.h"
#include "reference/reference_models.h"
#include "test_support.h"

namespace {

// What lifting prints for input, the expanded text of main.cl with its line marks, as clift-build
// gives it, with lines tracked.
std::string product_messages(const std::string &input, std::size_t long_lambda_bytes) {
  clift_test::CapturedRun captured;
  captured.run.options.long_lambda_bytes = long_lambda_bytes;
  captured.run.options.style = clift::MessageStyle::compiler;
  captured.run.options.track_lines = true;
  clift::begin_file(captured.run, "main.cl", clift::FileId{});
  clift::lift_lambdas(captured.run, clift::mark_lines(captured.run, input));
  clift::tell_held_messages(captured.run);
  return captured.take_printed();
}

// The same with the shipped length from which a lambda in the definitions hands lifting over to
// the rope tier and with one that hands nearly every text over, which must agree.
std::string product_messages(const std::string &input) {
  const std::string shipped = product_messages(input, clift::Options{}.long_lambda_bytes);
  EXPECT_EQ(product_messages(input, 16), shipped) << "lambdas of 16 bytes long: " << input;
  return shipped;
}

TEST(LiftLambdasPlaces, HandWritten) {
  struct Case {
    std::string input, messages;
  };
  const std::string no_colon = ": error: no ':' before the first ')' in the lambda's signature\n";
  const std::string unclosed = ": error: the lambda's brackets never balance: its '{(' is not "
                               "closed before the end of the input\n";
  const Case cases[] = {
      {"a\nb = {(int x) x};\n", "main.cl:2" + no_colon},
      {"a\n\nb = {(int:", "main.cl:3: error: no ')' ends the lambda's signature\n"},
      // nested, found in the outer one's definition
      {"x;\nf = {(int:int a)\n return {(bad) 1}(a)};\n", "main.cl:3" + no_colon},
      // three deep, found in the definition of a lambda found in a definition
      {"f = {(int:int a)\n  return {(int:int b)\n\n    return {(int c) c}(b)}(a)};\n",
       "main.cl:4" + no_colon},
      // first on its line, so that a place one byte early would name the line before
      {"f = {(int:int a)\n{(bad) 1}};\n", "main.cl:2" + no_colon},
      {"g = {(int:\n{(bad) 1}) z};\n", "main.cl:2" + no_colon},
      // in a signature: found in the prototype first, then in the definition, told once
      {"\n\ng = {(int{(q):int a) a};\n", "main.cl:3" + no_colon},
      {"g = {(int:\n  {(bad) 1}) z};\n", "main.cl:2" + no_colon},
      // in the signature of a nested lambda, found in the prototype of a lambda from a definition
      {"f = {(int:int a)\n return {(int:\n\n {(bad) 2}) 1}};\n", "main.cl:4" + no_colon},
      // a nested lambda in the body of a signature's lambda; that lambda's copy in the prototype
      // runs on with the prototype's ";" and never closes
      {"g = {(int: int x = {(int:int y)\n {(bad) y}}) x};\n",
       "main.cl:1" + unclosed + "main.cl:2" + no_colon},
      // a body that starts with '(' makes a "{(" whose '{' lifting wrote: told at the line of
      // that '('
      {"\nf = {(void:\n int x)(void)x};\n", "main.cl:3" + no_colon},
      {"\nf = {(void:\n int x\n)(void)x};\n", "main.cl:4" + no_colon},
      // on one line, in the order found: the lambda without ')' in the input before the one
      // without ':' in f's definition
      {"f = {(int:int a) {(x) 1} }; g = {(oops] 2};\n",
       "main.cl:1: error: no ')' ends the lambda's signature\n"
       "main.cl:1" +
           no_colon},
      // found in the order inner (line 2) after g (line 4), told in the order of the lines
      {"f = {(int:int a)\n return {(bad) 1}(a)};\n\ng = {(oops) 2};\n",
       "main.cl:2" + no_colon + "main.cl:4" + no_colon},
      {"f = {(int:int a)\n {(int:int b)\n\n {(bad) 1}}};\ng = {(x) 1};\nh = {(y) 2};\n",
       "main.cl:4" + no_colon + "main.cl:5" + no_colon + "main.cl:6" + no_colon},
      // never closed, in the input and nested: the generated ";}" does not close the inner one
      {"a;\nf = {(int:int x) x;\n", "main.cl:2" + unclosed},
      {"g = {(int:int b)\n  {(int:int c) return c == '{' || c == '{'};\n",
       "main.cl:1" + unclosed + "main.cl:2" + unclosed},
      // a signature's problem is told instead
      {"f = {(int x) {\n", "main.cl:1" + no_colon},
      // the same message for the same line is printed once
      {"h = {(a) 1} + {(b) 2};\n", "main.cl:1" + no_colon},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(clift_reference::lambda_problem_messages(c.input), c.messages) << c.input;
    EXPECT_EQ(product_messages(c.input), c.messages) << c.input;
  }
}

// Deep nests make the flat tier drop the front of the definitions it has searched; the lines of the
// definitions after that must still be found.
TEST(LiftLambdasPlaces, DeepNestsOnTwoLines) {
  const std::string good = "{(int:int z) z}";
  const std::string bad = "{(bad) 1}";
  const auto nest = [](std::string lambda) {
    for (int depth = 0; depth < 30; ++depth)
      lambda = "{(int:int a" + std::to_string(depth) + ") return " + lambda + "(1)}";
    return "f = " + lambda + ";\n\n";
  };
  const std::string message = ": error: no ':' before the first ')' in the lambda's signature\n";
  for (const bool bad_first : {true, false}) {
    const std::string input = bad_first ? nest(bad) + nest(good) : nest(good) + nest(bad);
    const std::string expected = (bad_first ? "main.cl:1" : "main.cl:3") + message;
    EXPECT_EQ(clift_reference::lambda_problem_messages(input), expected);
    EXPECT_EQ(product_messages(input), expected);
  }
}

TEST(LiftLambdasPlaces, GeneratedTexts) {
  const char *const pieces[] = {
      "{(",  "{(", "int:", "int x)", "x)", ")", "}",  "}",
      "\n",  "\n", "a",    ":",      "(",  "{", "\"", " return {(int:int y) y}",
      "{(q)"};
  std::mt19937 rng(5);
  for (int round = 0; round < 20000; ++round) {
    std::string input;
    const int count = 1 + static_cast<int>(rng() % 24);
    for (int i = 0; i < count; ++i)
      input += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    const std::string expected = clift_reference::lambda_problem_messages(input);
    ASSERT_EQ(product_messages(input), expected) << "input: " << input;
  }
}

} // namespace
