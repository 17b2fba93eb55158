// Where a lambda's problem is reported: at its own "{(" when it stands in the text given to
// lifting, at the place of the lambda whose prototype or definition it was found in otherwise.
// The reference model lifts step by step and carries a place for every byte: a prototype and a
// definition take the place of their lambda.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "passes/passes.h"
#include "reference/reference_models.h"
#include "test_support.h"

namespace {

std::string product_messages(const std::string &input) {
  clift_test::CapturedRun captured;
  captured.run.style = clift::MessageStyle::compiler;
  captured.run.track_lines = true;
  clift::begin_file(captured.run, "main.cl", clift::FileId{});
  clift::lift_lambdas(captured.run, input);
  return captured.take_printed();
}

TEST(LiftLambdasPlaces, HandWritten) {
  struct Case {
    const char *input, *messages;
  };
  const Case cases[] = {
      {"a\nb = {(int x) x};\n", "main.cl:2: error: no ':' before the first ')' in the lambda's "
                                "signature\n"},
      {"a\n\nb = {(int:", "main.cl:3: error: no ')' ends the lambda's signature\n"},
      // nested: found in the outer one's definition, reported where the outer one stands
      {"x;\nf = {(int:int a)\n return {(bad) 1}(a)};\n",
       "main.cl:2: error: no ':' before the first ')' in the lambda's signature\n"},
      // in a signature: found in the prototype first
      {"\n\ng = {(int{(q):int a) a};\n",
       "main.cl:3: error: no ':' before the first ')' in the lambda's signature\n"},
      // the same message for the same line is printed once
      {"h = {(a) 1} + {(b) 2};\n",
       "main.cl:1: error: no ':' before the first ')' in the lambda's signature\n"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(clift_reference::lambda_problem_messages(c.input), c.messages) << c.input;
    EXPECT_EQ(product_messages(c.input), c.messages) << c.input;
  }
}

// Deep nests make the piece of definitions drop the front it has searched; the places of the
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
