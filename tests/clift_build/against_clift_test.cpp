// clift-build against clift on the same inputs: with --clift-layout, the very same text, except for
// "static " in front of every generated function that has no storage class of its own, and the
// generated names, which clift-build makes from each input's name and numbers from 0 in each input,
// in clift's order. In its default layout, the same messages, and programs that work alike.
// Where that goes is known here by construction, not by asking the passes: in the examples, from
// how many lambdas each file holds; in generated files, from the return types they are built from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using clift_test::read_file;
using clift_test::RunResult;
using clift_test::write_file;

const fs::path examples_dir = fs::path(CLIFT_SOURCE_DIR) / "examples";

// clift's output with "static " before each of its first `lambdas` lines, the prototypes, and
// before the definition that each of them announces.
std::string static_on_first_prototypes(const std::string &clift_output, std::size_t lambdas) {
  std::string expected;
  std::vector<std::string> signatures;
  std::size_t at = 0;
  for (std::size_t i = 0; i < lambdas; ++i) {
    const std::size_t end = clift_output.find(";\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "fewer than " << lambdas << " prototypes in:\n" << clift_output;
      return "";
    }
    signatures.push_back(clift_output.substr(at, end - at));
    expected += "static " + signatures.back() + ";\n";
    at = end + 2;
  }
  std::string rest = clift_output.substr(at);
  for (const std::string &signature : signatures) {
    const std::string definition = "\n" + signature + "{";
    const std::size_t found = rest.find(definition);
    if (found == std::string::npos || rest.find(definition, found + 1) != std::string::npos) {
      ADD_FAILURE() << "not exactly one definition of " << signature;
      continue;
    }
    rest.insert(found + 1, "static ");
  }
  return expected + rest;
}

struct ExampleFile {
  std::string name;
  std::size_t lambdas; // counted by hand, nested ones included
  const char *prefix;  // of its generated names in clift-build's output
};

struct Example {
  const char *folder; // under examples/, or "." for the files at its top
  std::vector<ExampleFile> files;
  const char *prints;
};

std::ostream &operator<<(std::ostream &out, const Example &example) {
  return out << example.folder;
}

const std::vector<Example> examples{
    {"qsort", {{"sort.cl", 3, "sort"}}, nullptr},
    {"callbacks", {{"callbacks.cl", 6, "callbacks"}}, nullptr},
    {"includefx", {{"report.cl", 2, "report"}}, nullptr},
    {"two_files", {{"main.cl", 2, "main"}, {"numbers.cl", 1, "numbers"}}, nullptr},
    {".", {{"hello.cl", 2, "hello"}}, "hello, clift\n42\n"},
};

struct BuildEndToEndExamples : testing::TestWithParam<Example> {};

// The arguments with --no-line in front.
std::vector<std::string> with_no_line(std::vector<std::string> args) {
  args.insert(args.begin(), "--no-line");
  return args;
}

// The arguments with --clift-layout in front, which lays the outputs out as clift does.
std::vector<std::string> in_clift_layout(std::vector<std::string> args) {
  args.insert(args.begin(), "--clift-layout");
  return args;
}

// Both programs translate the example's files in one run each, in their own copies of the folder.
// The outputs of clift-build, in clift's layout and in the default one, then compile and print
// what the example's own build prints.
TEST_P(BuildEndToEndExamples, SameAsCliftWithStaticFunctionsAndTheProgramWorks) {
  const Example &example = GetParam();
  clift_test::ScratchDir by_clift;
  clift_test::ScratchDir by_build;
  std::vector<std::string> inputs;
  for (const ExampleFile &file : example.files)
    inputs.push_back(file.name);
  for (const fs::path &copy : {by_clift.path, by_build.path})
    for (const auto &entry : fs::directory_iterator(examples_dir / example.folder))
      if (entry.is_regular_file())
        fs::copy(entry.path(), copy / entry.path().filename());

  // clift writes in text mode, which reading in text mode undoes.
  const RunResult clift = clift_test::run_clift(by_clift.path, inputs);
  ASSERT_EQ(clift.status, 0);
  ASSERT_EQ(clift.err, "");
  const RunResult build =
      clift_test::run_clift_build(by_build.path, with_no_line(in_clift_layout(inputs)));
  EXPECT_EQ(build.status, 0);
  EXPECT_EQ(build.out, "");
  EXPECT_EQ(build.err, "");
  std::vector<std::string> without_lines;
  std::size_t first = 0; // clift's number of the file's first lambda
  for (const ExampleFile &file : example.files) {
    without_lines.push_back(read_file(by_build.path / (file.name + ".c")));
    EXPECT_EQ(without_lines.back(),
              clift_test::with_build_names(
                  static_on_first_prototypes(clift_test::as_read_in_text_mode(
                                                 read_file(by_clift.path / (file.name + ".c"))),
                                             file.lambdas),
                  file.prefix, first))
        << file.name;
    first += file.lambdas;
  }
  // With #line, which the program is built from, the same but for those lines and the line ends
  // put back.
  const RunResult with_lines = clift_test::run_clift_build(by_build.path, in_clift_layout(inputs));
  EXPECT_EQ(with_lines.status, 0);
  EXPECT_EQ(with_lines.err, "");
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string output = read_file(by_build.path / (inputs[i] + ".c"));
    EXPECT_NE(output.find("#line "), std::string::npos) << inputs[i];
    EXPECT_EQ(clift_test::without_line_mapping(output, without_lines[i]), without_lines[i])
        << inputs[i];
  }

  const std::string c_compiler = CLIFT_TEST_CC;
  if (c_compiler.empty())
    GTEST_SKIP() << "no C compiler to build the example with";
  const std::string prints = example.prints
                                 ? std::string(example.prints)
                                 : read_file(examples_dir / example.folder / "expected.txt");
  // Compiles the outputs in by_build as they stand and runs the program.
  const auto compile_and_run = [&] {
    std::string command = "'" + c_compiler + "' -std=c99 -Wall -Wextra -Werror -o prog";
    for (const std::string &input : inputs)
      command += " '" + input + ".c'";
    const RunResult compiled = clift_test::run_shell(by_build.path, command);
    ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;
    const RunResult ran = clift_test::run_shell(by_build.path, "./prog");
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(ran.out, prints);
  };
  {
    SCOPED_TRACE("--clift-layout");
    compile_and_run();
  }
  // The default layout, with #line, as a build uses it.
  SCOPED_TRACE("the default layout");
  const RunResult by_default = clift_test::run_clift_build(by_build.path, inputs);
  EXPECT_EQ(by_default.status, 0);
  EXPECT_EQ(by_default.out, "");
  EXPECT_EQ(by_default.err, "");
  compile_and_run();
}

INSTANTIATE_TEST_SUITE_P(AllExamples, BuildEndToEndExamples, testing::ValuesIn(examples),
                         [](const testing::TestParamInfo<Example> &info) {
                           const std::string folder = info.param.folder;
                           return folder == "." ? std::string("hello") : folder;
                         });

// --- Generated inputs ----------------------------------------------------------------------------

// The return types that generated lambdas get, and whether clift-build puts "static " in front.
// None of them shows up anywhere else in a generated text, so a line that starts with one of them
// followed by " _lambda" starts a prototype or a definition.
struct ReturnType {
  const char *text;
  bool gets_static;
};

const ReturnType return_types[] = {
    {"long", true},
    {" static long", false},
    {"\tstatic unsigned", false},
    {"extern short", false},
    {"  extern char *", false},
    {"staticx", true},
    {"static_t", true},
    {"externs", true},
    {"static*", false},
    {"unsigned char *", true},
    {"extern", false},
    {" _Bool", true},
};

const char *const parameter_lists[] = {"void", "int x", "int a, int b", "char *s", "", " long n "};

// Balanced pieces of a lambda's body: brackets, quoted brackets, comments, directives.
const char *const body_pieces[] = {" return x",
                                   " x + 1",
                                   " (x)",
                                   " [1]",
                                   " { y; }",
                                   " \"}\"",
                                   " \"(\"",
                                   "\n",
                                   " /* c */",
                                   " // n\n",
                                   " /* two\n */",
                                   " a:b",
                                   ";",
                                   "\n#define Q 1\n",
                                   "\n#includefx \"a.h\"\n"};

// Pieces of the text around lambdas, brackets and quotes unbalanced on purpose.
const char *const text_pieces[] = {"int v;\n",
                                   "x = ",
                                   ";\n",
                                   "\n",
                                   "/* top */",
                                   "// top {(\n",
                                   "/* a\nb {( */",
                                   "(",
                                   ")",
                                   "}",
                                   "\"",
                                   "'",
                                   "(1)",
                                   "#include <stdio.h>\n",
                                   "\n#includefx \"a.h\"\n",
                                   "\n#includefx \"b.h\"\n",
                                   "\n#includefx \"c.h\"\n"};

// Pieces that make the input fail: an include that cannot be made or a lambda without ':'.
const char *const failing_pieces[] = {"\n#includefx \"missing.h\"\n", "\n#includefx nope.h\n",
                                      "\n#includefx \"self.h\"\n", "{(bad) 1}"};

// Included by the pieces above; built from the same return types.
const std::vector<std::pair<const char *, const char *>> helpers = {
    {"a.h", "long a_h = {(long:int x) return x};\n"},
    {"b.h", "#includefx \"a.h\"\nshort b_h = {(extern short:void) 0} + {(staticx:int q) "
            "{(static_t:) q}(q)};\n"},
    {"c.h", "/* kept, and so are its lines */\n#includefx \"b.h\"\n"},
    {"self.h", "#includefx \"self.h\"\n"},
};

struct Generator {
  std::mt19937 rng;

  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  }

  template <std::size_t N> const char *pick(const char *const (&pieces)[N]) {
    return pieces[below(N)];
  }

  std::string lambda(int depth) {
    std::string text = "{(";
    text += return_types[below(std::size(return_types))].text;
    text += ":";
    text += pick(parameter_lists);
    text += ")";
    for (std::size_t n = below(7); n > 0; --n)
      text += depth < 2 && below(5) == 0 ? lambda(depth + 1) : std::string(pick(body_pieces));
    return text + "}";
  }

  // A text, and whether it holds a piece that makes it fail.
  std::pair<std::string, bool> input() {
    std::string text;
    bool fails = false;
    for (std::size_t n = below(30); n > 0; --n) {
      if (below(60) == 0) {
        text += pick(failing_pieces);
        fails = true;
      } else {
        text += below(3) == 0 ? lambda(0) : std::string(pick(text_pieces));
      }
    }
    return {text, fails};
  }
};

// clift's output with "static " at the start of every prototype and definition whose return type
// gets one; counts the prototypes and definitions found.
std::string static_by_return_type(const std::string &clift_output, std::size_t &found) {
  std::string expected;
  for (std::size_t i = 0; i < clift_output.size(); ++i) {
    if (i == 0 || clift_output[i - 1] == '\n')
      for (const ReturnType &type : return_types)
        if (clift_output.compare(i, std::strlen(type.text) + 8,
                                 std::string(type.text) + " _lambda") == 0) {
          if (type.gets_static)
            expected += "static ";
          ++found;
          break;
        }
    expected += clift_output[i];
  }
  return expected;
}

struct BuildEndToEndGenerated : testing::Test {
  clift_test::ScratchDir by_clift;
  clift_test::ScratchDir by_build;
};

TEST_F(BuildEndToEndGenerated, SameAsCliftWithStaticFunctions) {
  for (const fs::path &copy : {by_clift.path, by_build.path})
    for (const auto &[name, text] : helpers)
      write_file(copy / name, text);
  Generator generate{std::mt19937(20261222)};
  std::vector<std::string> inputs;
  std::set<std::string> failing;
  for (int i = 0; i < 80; ++i) {
    const auto [text, fails] = generate.input();
    inputs.push_back("f" + std::to_string(i) + ".cl");
    if (fails)
      failing.insert(inputs.back());
    write_file(by_clift.path / inputs.back(), text);
    write_file(by_build.path / inputs.back(), text);
  }
  ASSERT_FALSE(failing.empty());
  ASSERT_LT(failing.size(), inputs.size() / 2);

  const RunResult clift = clift_test::run_clift(by_clift.path, inputs);
  ASSERT_EQ(clift.status, 0);
  const RunResult build =
      clift_test::run_clift_build(by_build.path, with_no_line(in_clift_layout(inputs)));
  EXPECT_EQ(build.status, 1);
  EXPECT_EQ(build.out, "");
  // Every error is about a failing input or the helper that includes itself. The pieces put
  // comments into unclosed literals, which draws warnings, and those leave the output as it is.
  std::istringstream messages(build.err);
  for (std::string line; std::getline(messages, line);) {
    const std::string file = line.substr(0, line.find(':'));
    if (line.find(": warning: ") == std::string::npos) {
      EXPECT_TRUE(failing.count(file) || file == "self.h") << line;
    }
  }

  std::size_t found = 0;
  std::size_t renumbered = 0; // inputs whose first lambda clift did not number 0
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string &input = inputs[i];
    const fs::path output = by_build.path / (input + ".c");
    if (failing.count(input)) {
      EXPECT_FALSE(fs::exists(output)) << input;
      continue;
    }
    // A sound input's lambdas are all lifted, so its lowest number is its first. clift writes in
    // text mode, which reading in text mode undoes.
    const std::string by_clift_text =
        clift_test::as_read_in_text_mode(read_file(by_clift.path / (input + ".c")));
    unsigned long long first = -1ull;
    for (std::size_t at = by_clift_text.find("_lambda"); at != std::string::npos;
         at = by_clift_text.find("_lambda", at + 1)) {
      const unsigned long long number = std::strtoull(by_clift_text.c_str() + at + 7, nullptr, 10);
      first = std::min(first, number);
    }
    renumbered += first != -1ull && first > 0;
    EXPECT_EQ(read_file(output),
              clift_test::with_build_names(static_by_return_type(by_clift_text, found),
                                           "f" + std::to_string(i), first))
        << input << ":\n"
        << read_file(by_build.path / input);
  }
  EXPECT_GT(renumbered, 20u);
  // Enough lambdas to have met every return type many times.
  EXPECT_GT(found, 400u);

  // With #line, the same outputs but for those lines and the line ends put back, and the same
  // messages.
  std::vector<std::string> without_lines;
  for (const std::string &input : inputs)
    without_lines.push_back(failing.count(input) ? "" : read_file(by_build.path / (input + ".c")));
  const RunResult with_lines = clift_test::run_clift_build(by_build.path, in_clift_layout(inputs));
  EXPECT_EQ(with_lines.status, 1);
  EXPECT_EQ(with_lines.err, build.err);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const fs::path output = by_build.path / (inputs[i] + ".c");
    if (failing.count(inputs[i]))
      EXPECT_FALSE(fs::exists(output)) << inputs[i];
    else
      EXPECT_EQ(clift_test::without_line_mapping(read_file(output), without_lines[i]),
                without_lines[i])
          << inputs[i];
  }

  // In the default layout, the same messages, and an output for each sound input alone.
  for (const std::string &input : inputs)
    fs::remove(by_build.path / (input + ".c"));
  const RunResult by_default = clift_test::run_clift_build(by_build.path, inputs);
  EXPECT_EQ(by_default.status, 1);
  EXPECT_EQ(by_default.out, "");
  EXPECT_EQ(by_default.err, build.err);
  for (const std::string &input : inputs)
    EXPECT_EQ(fs::exists(by_build.path / (input + ".c")), failing.count(input) == 0) << input;
}

} // namespace
