// Where a lambda's problem is reported: at its own "{(" when it stands in the text given to
// lifting, at the place of the lambda whose prototype or definition it was found in otherwise.
// The model lifts step by step and carries a place for every byte: a prototype and a definition
// take the place of their lambda.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "passes/passes.h"
#include "test_support.h"

namespace {

constexpr std::size_t no_place = static_cast<std::size_t>(-1);

std::size_t closing_bracket(const std::string &text, std::size_t open) {
  std::size_t depth = 1;
  bool quoted = false;
  std::size_t p = open + 1;
  for (; p < text.size() && depth > 0; ++p) {
    if (text[p] == '"')
      quoted = !quoted;
    if (quoted)
      continue;
    if (text[p] == '(' || text[p] == '{' || text[p] == '[')
      ++depth;
    else if (text[p] == ')' || text[p] == '}' || text[p] == ']')
      --depth;
  }
  return p - 1;
}

// The messages that lifting input must print in the compiler style, the input being main.cl.
std::string expected_messages(const std::string &input) {
  std::string text = input;
  std::vector<std::size_t> places(text.size());
  for (std::size_t i = 0; i < places.size(); ++i)
    places[i] = i;
  std::string messages;
  std::set<std::string> printed;
  for (std::uint64_t counter = 0;; ++counter) {
    const std::size_t start = text.find("{(");
    if (start == std::string::npos)
      return messages;
    const std::size_t end = closing_bracket(text, start);
    const std::size_t place = places[start];
    const std::string lambda = text.substr(start, end - start + 1);
    const std::string name = "_lambda" + std::to_string(counter);
    text.replace(start, end - start + 1, name);
    places.erase(places.begin() + start, places.begin() + end + 1);
    places.insert(places.begin() + start, name.size(), no_place);
    const std::size_t close = lambda.find(')');
    const std::size_t colon = lambda.find(':');
    if (close == std::string::npos || colon == std::string::npos || colon > close) {
      const std::size_t line = 1 + std::count(input.begin(), input.begin() + place, '\n');
      const std::string message =
          "main.cl:" + std::to_string(line) + ": error: " +
          (close == std::string::npos ? "no ')' ends the lambda's signature"
                                      : "no ':' before the first ')' in the lambda's signature") +
          "\n";
      if (printed.insert(message).second)
        messages += message;
      continue;
    }
    const std::string type = lambda.substr(2, colon - 2);
    const std::string parameters = lambda.substr(colon + 1, close - colon - 1);
    const std::string body =
        close + 2 <= lambda.size() ? lambda.substr(close + 1, lambda.size() - close - 2) : "";
    const std::string prototype = type + " " + name + "(" + parameters + ");\n";
    const std::string definition =
        "\n" + type + " " + name + "(" + parameters + "){" + body + ";}\n";
    text = prototype + text + definition;
    places.insert(places.begin(), prototype.size(), place);
    places.insert(places.end(), definition.size(), place);
  }
}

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
    EXPECT_EQ(expected_messages(c.input), c.messages) << c.input;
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
    EXPECT_EQ(expected_messages(input), expected);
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
    const std::string expected = expected_messages(input);
    ASSERT_EQ(product_messages(input), expected) << "input: " << input;
  }
}

} // namespace
