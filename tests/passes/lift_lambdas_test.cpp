#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "passes/lifting_invariants.h"
#include "passes/passes.h"
#include "reference/reference_models.h"
#include "test_support.h"

namespace {

std::string lift_fresh(const std::string &text) {
  clift::Run run;
  return clift::joined_text(clift::lift_lambdas(run, text).parts);
}

TEST(LiftLambdas, WorkedExamples) {
  struct Case {
    const char *input, *expected;
  };
  const Case cases[] = {
      {"int main(void){ int (*g)(int) = {(int:int x) return 2*x}; return g(1); }\n",
       "int _lambda0(int x);\nint main(void){ int (*g)(int) = _lambda0; return g(1); }\n\n"
       "int _lambda0(int x){ return 2*x;}\n"},
      {"a = {(int:int x) return x+1}; b = {(void:void) exit(1)};\n",
       "void _lambda1(void);\nint _lambda0(int x);\na = _lambda0; b = _lambda1;\n\n"
       "int _lambda0(int x){ return x+1;}\n\nvoid _lambda1(void){ exit(1);}\n"},
      {"f = {(int:int a) return {(int:int b) return b*b}(a)+1};\n",
       "int _lambda1(int b);\nint _lambda0(int a);\nf = _lambda0;\n\n"
       "int _lambda0(int a){ return _lambda1(a)+1;}\n\nint _lambda1(int b){ return b*b;}\n"},
      {"f = {( int : int x ) x+1 };\n",
       " int  _lambda0( int x );\nf = _lambda0;\n\n int  _lambda0( int x ){ x+1 ;}\n"},
      // A lambda that is never balanced runs to the last byte, which the body leaves out.
      {"p = {(int:int x) return x;\n",
       "int _lambda0(int x);\np = _lambda0\nint _lambda0(int x){ return x;;}\n"},
      {"e = {(int:x)", "int _lambda0(x);\ne = _lambda0\nint _lambda0(x){;}\n"},
      // The literal's closing quote opens a quoted stretch, so the lambda runs to the end.
      {"s = \"{(int:x)\";\n", "int _lambda0(x);\ns = \"_lambda0\nint _lambda0(x){\";;}\n"},
      // A body that starts with '(' makes the definition itself look like a lambda.
      {"k = {(int:int x)(x>0?x:-x)};\n",
       "x>0?x _lambda1(-x);\nint _lambda0(int x);\nk = _lambda0;\n\nint _lambda0(int x)_lambda1\n\n"
       "x>0?x _lambda1(-x){;;}\n"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(lift_fresh(c.input), c.expected) << c.input;
}

TEST(LiftLambdas, EdgeCases) {
  struct Case {
    const char *input, *expected;
  };
  const Case cases[] = {
      {"{(:x) y}", " _lambda0(x);\n_lambda0\n _lambda0(x){ y;}\n"},   // empty return type
      {"{(int:)}", "int _lambda0();\n_lambda0\nint _lambda0(){;}\n"}, // empty body
      {"{(int:a:b)c}", "int _lambda0(a:b);\n_lambda0\nint _lambda0(a:b){c;}\n"}, // first ':' splits
      {"{(int:) puts(\"}\")}", "int _lambda0();\n_lambda0\nint _lambda0(){ puts(\"}\");}\n"},
      {"{(int:)", "int _lambda0();\n_lambda0\nint _lambda0(){;}\n"}, // ends right after ')'
      {"{(v:)x]y", "v _lambda0();\n_lambda0y\nv _lambda0(){x;}\n"},  // any closer balances
      {"'{(c:)'}", "c _lambda0();\n'_lambda0\nc _lambda0(){';}\n"},  // in a character literal
      {"{(int:int x) {(int:int y) y}}",
       "int _lambda1(int y);\nint _lambda0(int x);\n_lambda0\nint _lambda0(int x){ _lambda1;}\n"
       "\nint _lambda1(int y){ y;}\n"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(lift_fresh(c.input), c.expected) << c.input;
}

TEST(LiftLambdas, TextWithoutOpenerIsUntouchedAndCounterStays) {
  clift::Run run;
  run.lambda_counter = 7;
  EXPECT_EQ(clift::joined_text(clift::lift_lambdas(run, "int x = {0}; f((1));\n").parts),
            "int x = {0}; f((1));\n");
  EXPECT_EQ(run.lambda_counter, 7u);
}

TEST(LiftLambdas, NumberingRunsOnAcrossCalls) {
  clift::Run run;
  clift::lift_lambdas(run, "{(a:)} {(b:)}");
  EXPECT_EQ(clift::joined_text(clift::lift_lambdas(run, "{(c:)}").parts),
            "c _lambda2();\n_lambda2\nc _lambda2(){;}\n");
}

// The index of the bracket that balances the one at open, or of the text's last byte when the text
// ends first, found with the scan in one go and with the text cut in two at every place.
TEST(BracketScan, FindsTheBalancingBracketAcrossCuts) {
  struct Case {
    const char *text;
    std::size_t open, expected;
  };
  const Case cases[] = {
      {"{}", 0, 1},   {"{(a)b}c", 0, 5}, {"{(]", 0, 2}, {"{ ) x", 0, 2}, {"{\"}\"}", 0, 4},
      {"{\"}", 0, 2}, {"{'}'}", 0, 2},   {"x{(", 1, 2}, {"{", 0, 0},     {"a{[(]]}z", 1, 6},
  };
  for (const Case &c : cases) {
    const std::string_view after = std::string_view(c.text).substr(c.open + 1);
    for (std::size_t cut = 0; cut <= after.size(); ++cut) {
      clift::BracketScan scan;
      std::size_t at = clift::continue_bracket_scan(after.substr(0, cut), scan);
      if (at == std::string_view::npos) {
        at = clift::continue_bracket_scan(after.substr(cut), scan);
        at = at == std::string_view::npos ? std::string_view::npos : cut + at;
      }
      const std::size_t found =
          at == std::string_view::npos ? std::strlen(c.text) - 1 : c.open + 1 + at;
      EXPECT_EQ(found, c.expected) << c.text << " cut at " << cut;
    }
  }
}

// The scan against the reference model on generated stretches, from any depth and quote state,
// cut in two anywhere: bracket-dense and quote-laden bytes across many sixteen-byte blocks.
TEST(BracketScan, AgreesWithTheModelFromAnyStateAcrossCuts) {
  std::mt19937 rng(11);
  const char alphabet[] = "(){}[]\"ab(){}";
  std::uniform_int_distribution<std::size_t> letter(0, sizeof alphabet - 2);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes(std::uniform_int_distribution<std::size_t>(0, 300)(rng), ' ');
    // A third mostly plain bytes, so that whole blocks are skipped; a third mostly closers, so
    // that the depth falls by up to sixteen within a block.
    for (char &c : bytes)
      c = round % 3 == 0 && rng() % 8 != 0   ? 'a'
          : round % 3 == 1 && rng() % 8 != 0 ? '}'
                                             : alphabet[letter(rng)];
    clift::BracketScan start;
    start.depth = std::uniform_int_distribution<std::size_t>(1, 40)(rng);
    start.quoted = rng() % 4 == 0;
    // The model scans from an opener: the state comes from openers and a quote in front, and a
    // plain byte behind tells a stretch that never closes from one closed by its last byte.
    const std::string front = "{" + std::string(start.depth - 1, '(') + (start.quoted ? "\"" : "");
    const std::string text = front + bytes + "x";
    const std::size_t model = clift_reference::find_closing_bracket(text, 0);
    const std::size_t expected =
        model == text.size() - 1 ? std::string_view::npos : model - front.size();
    const std::size_t cut = std::uniform_int_distribution<std::size_t>(0, bytes.size())(rng);
    clift::BracketScan scan = start;
    std::size_t at = clift::continue_bracket_scan(std::string_view(bytes).substr(0, cut), scan);
    if (at == std::string_view::npos) {
      at = clift::continue_bracket_scan(std::string_view(bytes).substr(cut), scan);
      at = at == std::string_view::npos ? at : cut + at;
    }
    ASSERT_EQ(at, expected) << bytes << " from depth " << start.depth
                            << (start.quoted ? " quoted" : "") << ", cut at " << cut;
  }
}

TEST(FindLambdaOpener, FindsTheFirstPairFromAnyPlace) {
  // Bytes thick with '{' and '(' in every order, at lengths around the sixteen-byte steps, from
  // every starting place; the reference looks at each place in turn.
  std::mt19937 rng(5);
  const char alphabet[] = "{({(a ";
  std::uniform_int_distribution<std::size_t> letter(0, sizeof alphabet - 2);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(std::uniform_int_distribution<std::size_t>(0, 70)(rng), ' ');
    for (char &c : bytes)
      c = round % 2 == 0 ? alphabet[letter(rng)] : rng() % 3 == 0 ? '(' : '{';
    for (std::size_t from = 0; from <= bytes.size() + 1; ++from) {
      std::size_t expected = std::string_view::npos;
      for (std::size_t at = from; at + 1 < bytes.size(); ++at)
        if (bytes[at] == '{' && bytes[at + 1] == '(') {
          expected = at;
          break;
        }
      ASSERT_EQ(clift::find_lambda_opener(bytes, from), expected) << bytes << " from " << from;
    }
  }
  // A pair whose '(' is the last byte of a view is found; one whose '(' lies past the view is not.
  const std::string wide = std::string(31, 'a') + "{(";
  EXPECT_EQ(clift::find_lambda_opener(wide, 0), 31u);
  EXPECT_EQ(clift::find_lambda_opener(std::string_view(wide).substr(0, 32), 0),
            std::string_view::npos);
}

} // namespace

namespace {

// Which texts the flat tier lifts to the end and which hand it over to the rope tier, and at
// which lambda: the rounds of the rope tier, counting the round of the hand-off and the last one,
// which finds nothing left, with the shipped length from which a lambda of the definitions is
// long. The result is the model's either way.
TEST(LiftingTiers, HandOverAtTheFirstLambdaThatDoesNotFit) {
  const std::string long_body(clift::Options{}.long_lambda_bytes, 'x');
  struct Case {
    std::string input;
    std::uint64_t rope_rounds;
  };
  const Case cases[] = {
      {"no lambda at all\n", 0},
      {"a = {(int:int x) x}; b = {(int:int y) y}; c = {(v:) {(w:) {(u:) 1}}};\n", 0},
      {"p = {(int:) ( 1 ) }; q = {(q) 1}; r = {(s:) \")\" }\n", 0}, // problems, quotes
      {"d = {(int:) " + long_body + "};\n", 0},           // long, but in the input: lifted once
      {"d = {(int:) {(int:) " + long_body + "} };\n", 3}, // long in the definitions
      {"u = {(int:int x) x; v = {(int:) 1};\n", 4},       // runs past the input, takes v
      {"a = {(int:) 1}; t = {(int {(q:) 2}:) 3};\n", 4},  // "{(" in its prototype
      {"a = {(int:) {(int {(q:) 2}:) 3} };\n", 4},        // the same in a definition
      // a "{(" in a literal of a definition is searched as any other, and never closes there
      {"s = {(int:) \"{(\" }; t = {(int:) 1};\n", 3},
  };
  for (const Case &c : cases) {
    clift_test::CapturedRun captured;
    clift::PassObserver observer;
    observer.after_lifting_round = clift_test::check_lifting_invariants;
    captured.run.observer = &observer;
    const std::string lifted = clift::joined_text(clift::lift_lambdas(captured.run, c.input).parts);
    std::uint64_t counter = 0;
    std::string printed;
    EXPECT_EQ(lifted, clift_reference::lift_lambdas(c.input, counter, printed)) << c.input;
    EXPECT_EQ(observer.lifting.rope_rounds, c.rope_rounds) << c.input;
  }
}

// The shapes that nest everything in everything: n lambdas nested in one another, n unclosed
// lambdas in a row, and return types whose lambdas double with every one of the k pairs.
std::string nested_shape(const std::string &kind, int n) {
  std::string text;
  if (kind == "deep") {
    text = "f = ";
    for (int k = 0; k < n; ++k)
      text += "{(int:int x) ";
    text += "x" + std::string(static_cast<std::size_t>(n), '}') + ";";
  } else if (kind == "unclosed") {
    for (int k = 0; k < n; ++k)
      text += "{(:)";
  } else {
    text = "{(";
    for (int k = 0; k < n; ++k)
      text += "{(";
    text += ":";
    for (int k = 0; k < n; ++k)
      text += "a:";
    text += ")" + std::string(static_cast<std::size_t>(n) + 2, '}') + "\n";
  }
  return text;
}

// The work of lifting, bytes scanned one by one and bytes copied, for every byte it reads and
// writes: a constant on these shapes. Done literally, each level scans and copies again all that
// the deeper ones hold, and the figure grows with the size. (The rope tier, where these shapes end
// up, scans by the summaries of its nodes, which the counts leave out; the benchmark's shapes
// show its time.)
double work_per_byte(const std::string &kind, int n) {
  clift_test::CapturedRun captured; // the unclosed shape reports a lambda without its ')'
  clift::Run &run = captured.run;
  clift::PassObserver counts;
  counts.after_lifting_round = clift_test::check_lifting_invariants;
  run.observer = &counts;
  run.options.long_lambda_bytes = 16; // the rope's work, from lambdas of every length
  const std::string text = nested_shape(kind, n);
  const std::string lifted = clift::joined_text(clift::lift_lambdas(run, text).parts);
  return static_cast<double>(counts.lifting.bytes_scanned + counts.lifting.bytes_copied) /
         static_cast<double>(text.size() + lifted.size());
}

TEST(LiftingWork, GrowsInStepWithWhatItReadsAndWrites) {
  struct Case {
    const char *kind;
    int small, large; // the large one makes about four times the output
  };
  const Case cases[] = {{"deep", 250, 1000}, {"unclosed", 500, 2000}, {"doubling", 6, 8}};
  for (const Case &c : cases) {
    const double small = work_per_byte(c.kind, c.small);
    const double large = work_per_byte(c.kind, c.large);
    EXPECT_GT(small, 1.0) << c.kind << ": every byte of the output is copied at least once";
    EXPECT_LT(small, 8.0) << c.kind;
    EXPECT_LT(large, 1.25 * small + 0.5) << c.kind << ": " << small << " then " << large;
  }
}

} // namespace
