// The product's lifting against the step-by-step reference model: same text, same messages, same
// numbering, on odd hand-made inputs and on many generated ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "passes/line_marks.h"
#include "passes/passes.h"
#include "reference/reference_models.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

struct Lifted {
  std::string text;
  std::string printed;
  std::uint64_t counter;
};

// The lengths from which a lambda in the definitions goes to their rope: the shipped one, and one
// that sends nearly every lambda there, so that short inputs take the rope's ways too.
const std::size_t long_lambda_lengths[] = {clift::Options{}.long_lambda_bytes, 16};

Lifted lift_by_product(const std::string &text, std::uint64_t from,
                       const std::string &stem = "_lambda", bool track_lines = false,
                       std::size_t long_lambda_bytes = 16) {
  clift_test::CapturedRun captured;
  captured.run.options.long_lambda_bytes = long_lambda_bytes;
  captured.run.lambda_counter = from;
  captured.run.options.lambda_name = stem;
  captured.run.options.track_lines = track_lines;
  clift::begin_file(captured.run, "t.cl", clift::FileId{}); // the file that lines are told of
  Lifted lifted;
  const clift::PartedText parted = clift::lift_lambdas(captured.run, text);
  // With lines tracked, the text holds the marks lifting writes, which the output drops.
  std::vector<std::string_view> unmarked;
  clift::append_unmarked_parts(parted.parts, unmarked);
  lifted.text = clift::joined_text(unmarked);
  lifted.printed = captured.take_printed();
  lifted.counter = captured.run.lambda_counter;
  return lifted;
}

Lifted lift_by_model(const std::string &text, std::uint64_t from,
                     const std::string &stem = "_lambda") {
  Lifted lifted;
  lifted.counter = from;
  lifted.text = clift_reference::lift_lambdas(text, lifted.counter, lifted.printed, stem);
  return lifted;
}

void expect_same_lifting(const std::string &text, std::uint64_t from = 0) {
  const Lifted model = lift_by_model(text, from);
  for (const std::size_t long_lambda_bytes : long_lambda_lengths) {
    const Lifted product = lift_by_product(text, from, "_lambda", false, long_lambda_bytes);
    EXPECT_EQ(product.text, model.text) << "input: " << text;
    EXPECT_EQ(product.printed, model.printed) << "input: " << text;
    EXPECT_EQ(product.counter, model.counter) << "input: " << text;
  }
}

// Pieces of text that make lifting take its odd turns.
const char *const fragments[] = {
    "{(",           "{(",   "{(",     "{", "(",  "[", ")",   ")",         "]",      "}", "}",
    "\"",           ":",    ":",      " ", "\n", "x", "int", "int:int x", "return", ";", "'",
    "{(int:int a)", "{(:)", "{(v:)}", "9", "_",
};

std::string random_text(std::mt19937 &rng, std::size_t max_fragments,
                        const std::vector<std::string> &extra = {}) {
  std::uniform_int_distribution<std::size_t> count(0, max_fragments);
  const std::size_t total = std::size(fragments) + extra.size();
  std::uniform_int_distribution<std::size_t> pick(0, total - 1);
  std::string text;
  for (std::size_t n = count(rng); n > 0; --n) {
    const std::size_t i = pick(rng);
    text += i < std::size(fragments) ? fragments[i] : extra[i - std::size(fragments)];
  }
  return text;
}

TEST(LiftLambdasDifferential, OddInputs) {
  const char *const inputs[] = {
      "",
      "no lambda here",
      "int main(void){ int (*g)(int) = {(int:int x) return 2*x}; return g(1); }\n",
      "a = {(int:int x) return x+1}; b = {(void:void) exit(1)};\n",
      "f = {(int:int a) return {(int:int b) return b*b}(a)+1};\n",
      "f = {( int : int x ) x+1 };\n",
      "p = {(int:int x) return x;\n",
      "e = {(int:x)",
      "s = \"{(int:x)\";\n",
      "k = {(int:int x)(x>0?x:-x)};\n",
      "{({(}}:x)y}",            // a lambda inside the signature lands in the prototype
      "{({(:x)y}",              // ... and runs past the prototype into the rest of the text
      "{({({(:a:b)c)d)e}f}g}h", // prototypes within prototypes
      "{(a{(b:c)d}:e)f}",       // the inner lambda is in the outer's signature
      "{(int:)( {(int:) 1} )}", // definitions that hold further lambdas
      "{(r:p)({(q:) \"}\" })}{(x:y)(]",
      "{(]]{(int:int y) y}",        // unbalanced, no ')' at all
      "{(x) {(a:b) c}} {(y:z)}",    // signature error, then lambdas in the body
      "\"{(a:b)c}\" {(d:e) \"}\"}", // quotes hide and reveal brackets
      "{(a:\"b)c}\"}",
      "{({({({(",
      "{(:){(:){(:){(:)",
      "{(a:b)}}}}{(c:d)(((",
  };
  for (const char *input : inputs)
    expect_same_lifting(input);
  expect_same_lifting("{(int:int x) x} {(a:b) {(c:d) e}}", 4294967290u); // wide numbers
}

TEST(LiftLambdasDifferential, GeneratedInputs) {
  std::mt19937 rng(20261221);
  for (int round = 0; round < 20000; ++round) {
    const std::string text = random_text(rng, round < 15000 ? 12 : 60);
    expect_same_lifting(text);
    if (HasFailure())
      break; // one failing input tells enough
  }
}

TEST(LiftLambdasDifferential, RepeatedShapes) {
  auto repeat = [](const std::string &unit, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
      text += unit;
    return text;
  };
  std::string nested = "f = ";
  for (int i = 0; i < 300; ++i)
    nested += "{(int:int x) return ";
  nested += "x" + repeat("}", 300) + ";\n";
  expect_same_lifting(nested);
  expect_same_lifting(repeat("{(a:b)", 300));        // each swallows all that follows
  expect_same_lifting(repeat("{({(}}:x)y} ", 200));  // lambdas in every prototype
  expect_same_lifting(repeat("{({(:x)y} z\n", 100)); // prototypes running into the text
  expect_same_lifting(repeat("{(int:) {(int:) 1} }\n", 500));
  expect_same_lifting(repeat("\"{(a:b)\"", 100));
  expect_same_lifting(repeat("{(:)", 400)); // unclosed: each swallows all that follows
  // Return types whose lambdas double with every one of the k pairs.
  for (int k = 0; k <= 7; ++k)
    expect_same_lifting("{(" + repeat("{(", k) + ":" + repeat("a:", k) + ")" + repeat("}", k + 2) +
                        "\n");
  // Found by a search for short inputs that lift many lambdas and leave almost nothing: every
  // level doubles, and at the end one lambda without its ':' or ')' takes in the whole text.
  expect_same_lifting("{(({({(::{a{(:{({(:a\"}}::a:):(");
  expect_same_lifting("){({(:{({a::{({(a:{({(\":}::{(}})}{}{(");
  expect_same_lifting("{({a::a{({({(:{}:a{({({(\"}::::}){(\"");
  expect_same_lifting("{(a{(a{(:(::}{({({(:{(::{(::):(a{({(:){(");
}

// Names of other stems, as clift-build makes them: one that starts with a letter, and ones longer
// than the lambdas they replace, which lifting in place must not write over text it still reads.
// With lines tracked, lifting takes another way; its messages are told in another order then.
TEST(LiftLambdasDifferential, NamesOfOtherStemsAndLengths) {
  const std::string stems[] = {"a", "x_lambda", "_" + std::string(300, 'n') + "_lambda"};
  std::mt19937 rng(20261225);
  std::vector<std::string> texts;
  for (int round = 0; round < 1500; ++round)
    texts.push_back(random_text(rng, round < 1200 ? 12 : 80));
  texts.push_back("{(:)}{(:)}{(:)}{(:)}x");
  texts.push_back("a{(int:) {(int:) 1} }b{(c:)}");
  for (const std::string &stem : stems) {
    for (const bool track_lines : {false, true}) {
      for (const std::string &text : texts) {
        const Lifted product = lift_by_product(text, 0, stem, track_lines);
        const Lifted model = lift_by_model(text, 0, stem);
        EXPECT_EQ(product.text, model.text) << "stem " << stem.size() << " bytes, input: " << text;
        EXPECT_EQ(product.counter, model.counter) << "input: " << text;
        if (!track_lines) {
          EXPECT_EQ(product.printed, model.printed) << "input: " << text;
        }
        if (HasFailure())
          return; // one failing input tells enough
      }
    }
  }
}

TEST(LiftLambdasDifferential, GeneratedLongInputs) {
  std::mt19937 rng(42);
  for (int round = 0; round < 300; ++round) {
    expect_same_lifting(random_text(rng, 400));
    if (HasFailure())
      break;
  }
}

// Texts long enough that the rope tier cuts its blocks into leaves, handed over after a varying
// number of lambdas on lines of their own, so that the marks lifting writes (one before every
// prototype, one after a name where a lambda spans lines) fall across the leaves' edges in some:
// with lines tracked, the text without its marks is the model's all the same.
TEST(LiftLambdasDifferential, MarksAcrossTheRopesLeaves) {
  for (int lambdas = 180; lambdas < 300; ++lambdas) {
    std::string text;
    for (int k = 0; k < lambdas; ++k)
      text +=
          "int v" + std::to_string(k) + " = {(int:int x)\n x + " + std::to_string(k) + "}(1);\n";
    text += "int u = {(int:int y) y;\n"; // never closed: hands over
    const Lifted model = lift_by_model(text, 0);
    const Lifted product =
        lift_by_product(text, 0, "_lambda", true, clift::Options{}.long_lambda_bytes);
    ASSERT_EQ(product.text, model.text) << lambdas << " lambdas";
  }
}

// Whole runs of the binary over many generated files, against the reference models of the whole
// translation.
struct PipelineDifferential : testing::Test {
  clift_test::ScratchDir dir;
  fs::path previous = fs::current_path();
  void SetUp() override { fs::current_path(dir.path); }
  void TearDown() override { fs::current_path(previous); }
};

TEST_F(PipelineDifferential, GeneratedFilesWithCommentsAndIncludes) {
  using clift_test::write_file;
  write_file("a.h", "int a = {(int:int x) x};\n// {(c:) kept}\n");
  write_file("self.h", "s {(\n#includefx \"self.h\"\n");
  write_file("p.h", "#includefx \"q.h\"\n{(p:)}\n");
  write_file("q.h", "{(q:) \"\n#includefx \"p.h\"\n");
  write_file("n.h", "#includefx \"a.h\"\n#includefx \"a.h\"\n");
  write_file("open.h", "{(o:) {");
  const std::vector<std::string> extra = {"//",
                                          "/*",
                                          "*/",
                                          "#",
                                          "#include <x.h>\n",
                                          "#includefx \"a.h\"\n",
                                          "#includefx \"self.h\"\n",
                                          "#includefx \"p.h\"\n",
                                          "#includefx \"n.h\"\n",
                                          "#includefx \"open.h\"\n",
                                          "#includefx \"missing.h\"\n",
                                          "#includefx a.h\n",
                                          "\n",
                                          "\n"};
  std::mt19937 rng(7);
  std::vector<std::string> args;
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) {
    args.push_back("f" + std::to_string(i) + ".cl");
    texts.push_back(random_text(rng, 30, extra));
    write_file(args.back(), texts.back());
  }
  const clift_test::RunResult run = clift_test::run_clift(dir.path, args);
  ASSERT_EQ(run.status, 0);
  ASSERT_EQ(run.err, "");

  std::uint64_t counter = 0;
  std::string printed;
  std::vector<std::string> expected;
  for (const std::string &arg : args) {
    clift_reference::Translation translation = clift_reference::translate_file(arg, counter);
    ASSERT_TRUE(translation.opened) << arg;
    printed += translation.printed;
    expected.push_back(std::move(translation.output));
  }
  EXPECT_EQ(run.out, clift_test::in_text_mode(printed));
  for (std::size_t i = 0; i < args.size(); ++i)
    EXPECT_EQ(clift_test::read_file(args[i] + ".c"), clift_test::in_text_mode(expected[i]))
        << "input: " << texts[i];
}

} // namespace
