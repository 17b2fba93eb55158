// The #line directives of clift-build's outputs: C compilers name the user's own file and line,
// and every line of generated inputs is given the line it came from, as a compiler reads the
// directives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "clift_build/build_driver.h"
#include "passes/line_marks.h"
#include "passes/pipeline.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using clift_test::read_file;
using clift_test::RunResult;
using clift_test::write_file;

// --- What compilers say
// ---------------------------------------------------------------------------

struct File {
  std::string name;
  std::string text;
};

struct CompilerCase {
  const char *what;
  std::vector<File> files;
  std::vector<std::string> options; // for clift-build, before the input
  std::string expected;             // FILE:LINE of the first diagnostic; empty for none at all
  std::string compile_options = "-Wall";
  const char *in_clift_layout = nullptr; // expected with --clift-layout, where that differs
};

// For cases that must compile without a word.
const char *const pedantic = "-std=c99 -pedantic -Werror -Wall -Wextra";

// Translated with clift-build, in its default layout and in clift's, and compiled, each case's
// first diagnostic names FILE:LINE, or there is none.
const CompilerCase compiler_cases[] = {
    {"ordinary code after a three-line block comment",
     {{"t.cl", "/* one\n"
               "   two\n"
               "   three */\n"
               "int a = 1;\n"
               "int b = missing;\n"}},
     {},
     "t.cl:5"},
    {"code on the line where a block comment ends: that line",
     {{"t.cl", "int a = 1;\n"
               "int b = 2; /* one\n"
               "   two */ int c = missing;\n"
               "int d = 4;\n"}},
     {},
     "t.cl:3"},
    {"... also when the comment begins the line",
     {{"t.cl", "int a = 1;\n"
               "/* one\n"
               "   two */ int c = missing;\n"}},
     {},
     "t.cl:3"},
    {"in a spliced helper",
     {{"t.cl", "int a = 1;\n"
               "#includefx \"helper.h\"\n"
               "int c = 3;\n"},
      {"helper.h", "int h1 = 1;\n"
                   "int h2 = missing;\n"}},
     {},
     "helper.h:2"},
    {"in code after the splice",
     {{"t.cl", "int a = 1;\n"
               "#includefx \"helper.h\"\n"
               "int c = 3;\n"
               "int d = missing;\n"},
      {"helper.h", "int h1 = 1;\n"
                   "/* a comment that stays\n"
                   "   in the helper */\n"
                   "int h2 = 2;\n"}},
     {},
     "t.cl:4"},
    {"in a helper found with -I, by the name resolved",
     {{"t.cl", "#includefx \"helper.h\"\n"},
      {"inc/helper.h", "int h1 = 1;\n"
                       "int h2 = missing;\n"}},
     {"-I", "inc"},
     "inc/helper.h:2"},
    {"inside a lambda body, on the lambda's third line",
     {{"t.cl", "int apply(int (*f)(int)) { return f(1); }\n"
               "int main(void) {\n"
               "    return apply({(int:int x)\n"
               "        int y = x * 2;\n"
               "        return y + factor});\n"
               "}\n"}},
     {},
     "t.cl:5"},
    {"inside a lambda nested in another",
     {{"t.cl", "int apply(int (*f)(int)) { return f(1); }\n"
               "int main(void) {\n"
               "    return apply({(int:int x)\n"
               "        int (*g)(int) = {(int:int y)\n"
               "            return y + x + missing};\n"
               "        return g(x)});\n"
               "}\n"}},
     {},
     "t.cl:5"},
    {"inside a lambda that follows a nested one of several lines, on that one's last line",
     {{"t.cl", "int main(void) {\n"
               "  int (*f)(int) = {(int:int a) return {(int:int b)\n"
               "      return b}(a) + {(int:int c) return c + missing}(a)};\n"
               "  return f(1);\n"
               "}\n"}},
     {},
     "t.cl:3"},
    {"no directive goes inside a macro whose lines a backslash joins",
     {{"t.cl", "#define ADD(a, b) ((a) + /* first\n"
               "   second */ \\\n"
               "   (b))\n"
               "int v = ADD(1, 2);\n"
               "int w = missing;\n"}},
     {},
     "t.cl:5"},
    {"... nor inside one that holds a lambda over several lines",
     {{"t.cl", "int apply(int (*f)(int), int v) { return f(v); }\n"
               "#define TWICE(v) apply({(int:int x) \\\n"
               "    return 2 * x}, \\\r\n"
               "    v)\n"
               "int main(void) { return TWICE(1) + missing; }\n"}},
     {},
     "t.cl:5"},
    {"a bad type in a lambda's signature: the prototype's line",
     {{"t.cl", "int a = 1;\n"
               "int b = 2;\n"
               "void *p = {(no_such_type:int x) return 0};\n"}},
     {},
     "t.cl:3"},
    {"a bad type on the third line of a signature",
     {{"t.cl", "void *p = {(int:\n"
               "    int x,\n"
               "    no_such_type y) return x};\n"}},
     {},
     "t.cl:3"},
    {"a warning of -Wall in a lambda body",
     {{"t.cl", "int apply(int (*f)(int)) { return f(1); }\n"
               "int main(void) {\n"
               "    return apply({(int:int x)\n"
               "        int unused = 0;\n"
               "        return x});\n"
               "}\n"}},
     {},
     "t.cl:4"},
    {"a lambda in a spliced helper",
     {{"t.cl", "int a = 1;\n"
               "#includefx \"helper.h\"\n"},
      {"helper.h", "\n"
                   "void *p = {(int:int x)\n"
                   "    return x + missing};\n"}},
     {},
     "helper.h:3"},
    {"a lambda on the first line of a file spliced inside a line: that file's line",
     {{"t.cl", "int a = 1; #includefx \"helper.h\"\n"},
      {"helper.h", "void *p = {(int:int x) return x + missing};\n"}},
     {},
     "helper.h:1"},
    {"a bad type in the signature of a lambda after a comment over lines: the lambda's line",
     {{"t.cl", "int a = 1; /* one\n"
               "   two */ void *p = {(int:kind x) return x};\n"}},
     {},
     "t.cl:2"},
    {"... and in the body of one on a line that such a comment begins",
     {{"t.cl", "int a = 1;\n"
               "/* one\n"
               "   two */ void *p = {(int:int x) return x + missing};\n"}},
     {},
     "t.cl:3"},
    {"a lambda after a comment over lines inside a word",
     {{"t.cl", "int a; sta/* one\n"
               "   two */tic void *p = {(int:kind x) return x};\n"}},
     {},
     "t.cl:2"},
    {"code after a macro continued by a backslash that a comment over lines follows",
     {{"t.cl", "#define X 1 + \\/* one\n"
               "   two */\n"
               "   2\n"
               "int z = missing;\n"}},
     {},
     "t.cl:4"},
    {"code on a line after a lambda of several lines",
     {{"t.cl", "void *p = {(int:int x)\n"
               "    int y = x;\n"
               "    return y};\n"
               "int b = missing;\n"}},
     {},
     "t.cl:4"},
    {"code after a lambda of several lines, on its last line: that line",
     {{"t.cl", "void *p = {(int:int x)\n"
               "    return x}; int b = missing;\n"}},
     {},
     "t.cl:2"},
    {"the lines that --include puts on top do not count",
     {{"t.cl", "int a = 1;\n"
               "int b = missing;\n"}},
     {"--include", "<stddef.h>", "--include", "stdio.h"},
     "t.cl:2"},
    {"a file name with a blank, a quote and a backslash",
     {{"my \"odd\\name.cl", "int a = 1;\n"
                            "int b = missing;\n"}},
     {},
     "my \"odd\\name.cl:2"},
    // A #line in a group that #if leaves out is no directive to the compiler.
    {"code after a comment over lines in an #if 0 group",
     {{"t.cl", "#if 0\n"
               "/* a\n"
               "   b\n"
               "   c\n"
               "   d */\n"
               "#endif\n"
               "int x = y;\n"}},
     {},
     "t.cl:7"},
    {"... in an #ifdef group of a macro never defined",
     {{"t.cl", "#ifdef NOPE\n"
               "/* a\n"
               "   b\n"
               "   c\n"
               "   d */\n"
               "#endif\n"
               "int x = y;\n"}},
     {},
     "t.cl:7"},
    {"... in an #elif group after a group taken",
     {{"t.cl", "#if 1\n"
               "int a = 1;\n"
               "#elif 1\n"
               "/* a\n"
               "   b\n"
               "   c */\n"
               "#endif\n"
               "int x = y;\n"}},
     {},
     "t.cl:8"},
    {"... in an #else group after a group taken",
     {{"t.cl", "#if 1\n"
               "int a = 1;\n"
               "#else\n"
               "/* a\n"
               "   b\n"
               "   c */\n"
               "#endif\n"
               "int x = y;\n"}},
     {},
     "t.cl:8"},
    {"code of an #else group taken after a comment over lines in the group left out",
     {{"t.cl", "#if 0\n"
               "/* a\n"
               "   b */\n"
               "#else\n"
               "int a = 1;\n"
               "int x = y;\n"
               "#endif\n"}},
     {},
     "t.cl:6"},
    {"code of an #elif group taken after a comment over lines in the group left out",
     {{"t.cl", "#ifdef NOPE\n"
               "/* a\n"
               "   b */\n"
               "#elif 1\n"
               "int x = y;\n"
               "#endif\n"}},
     {},
     "t.cl:5"},
    {"code after a comment over lines in a group nested in one left out",
     {{"t.cl", "#if 0\n"
               "#if 1\n"
               "/* a\n"
               "   b */\n"
               "#endif\n"
               "#else\n"
               "int x = missing;\n"
               "#endif\n"}},
     {},
     "t.cl:7"},
    {"code after a lambda of several lines in a group left out",
     {{"t.cl", "#if 0\n"
               "void *p = {(int:int x)\n"
               "    int y = x;\n"
               "    return y};\n"
               "#endif\n"
               "int x = missing;\n"}},
     {},
     "t.cl:6"},
    // The generated functions stand in the group of their lambda and are left out with it; in
    // clift's layout they stand outside it, and the body is compiled all the same.
    {"the body of a lambda that stood in a group left out",
     {{"t.cl", "#if 0\n"
               "void *p = {(int:int x)\n"
               "    int y = x;\n"
               "    return y + missing};\n"
               "#endif\n"}},
     {},
     "",
     "-Wall",
     "t.cl:4"},
    {"code after a splice in a group left out",
     {{"t.cl", "#if 0\n"
               "#includefx \"helper.h\"\n"
               "#endif\n"
               "int x = missing;\n"},
      {"helper.h", "int h1 = 1;\n"
                   "/* one\n"
                   "   two */\n"
                   "int h2 = 2;\n"}},
     {},
     "t.cl:4"},
    {"code after a macro that a backslash and a comment over lines continue, in a group left out",
     {{"t.cl", "#if 0\n"
               "#define LONG(a) (a) + /* one\n"
               "   two */ \\\n"
               "   (a)\n"
               "#endif\n"
               "int x = missing;\n"}},
     {},
     "t.cl:6"},
    {"code after a directive that a comment over lines continues, in a group left out",
     {{"t.cl", "#ifdef NOPE\n"
               "#define Y /* a\n"
               "   b */ 1\n"
               "#endif\n"
               "int x = missing;\n"}},
     {},
     "t.cl:5"},
    // No directive may stand among a macro's arguments or inside a directive, which -pedantic
    // tells; the typedefs do not compile where __LINE__ or the macro is wrong.
    {"a lambda over lines among a macro's arguments",
     {{"t.cl", "#define CHECK(a, b) ((a) == (b))\n"
               "static int apply(int (*f)(int)) { return f(2); }\n"
               "int check(void);\n"
               "int check(void) {\n"
               "  return CHECK(apply({(int:int x)\n"
               "      return x}),\n"
               "      2);\n"
               "}\n"
               "typedef char line_9[__LINE__ == 9 ? 1 : -1];\n"}},
     {},
     "",
     pedantic},
    {"a comment over lines among a macro's arguments",
     {{"t.cl", "#define ADD(a, b) ((a) + (b))\n"
               "int v = ADD(1, /* one\n"
               "   two */ 2);\n"
               "typedef char line_4[__LINE__ == 4 ? 1 : -1];\n"}},
     {},
     "",
     pedantic},
    {"a comment over lines in a #define",
     {{"t.cl", "#define X 1 /* one\n"
               "   two */ + 2\n"
               "typedef char x_3[X == 3 ? 1 : -1];\n"
               "typedef char line_4[__LINE__ == 4 ? 1 : -1];\n"}},
     {},
     "",
     pedantic},
};

// FILE:LINE of the first line of a compiler's messages that reads FILE:LINE:COLUMN: error or
// warning; empty when there is none.
std::string first_diagnostic(const std::string &messages) {
  std::size_t start = 0;
  while (start < messages.size()) {
    std::size_t end = messages.find('\n', start);
    if (end == std::string::npos)
      end = messages.size();
    const std::string line = messages.substr(start, end - start);
    start = end + 1;
    for (const char *kind : {": error:", ": warning:"}) {
      const std::size_t at = line.find(kind);
      if (at == std::string::npos)
        continue;
      // Back over ":COLUMN" and ":LINE".
      const std::size_t column = line.rfind(':', at - 1);
      if (column == std::string::npos || column == 0)
        continue;
      return line.substr(0, column);
    }
  }
  return "";
}

std::string quoted(const std::string &word) {
  std::string out = "'";
  for (const char c : word)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void expect_compilers_name_the_source(const std::string &compiler) {
  if (compiler.empty())
    GTEST_SKIP() << "compiler not found";
  for (const CompilerCase &c : compiler_cases) {
    for (const bool clift_layout : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (clift_layout ? ", --clift-layout" : ""));
      const std::string expected =
          clift_layout && c.in_clift_layout ? c.in_clift_layout : c.expected;
      clift_test::ScratchDir dir;
      for (const File &file : c.files) {
        fs::create_directories((dir.path / file.name).parent_path());
        write_file(dir.path / file.name, file.text);
      }
      std::vector<std::string> args = c.options;
      if (clift_layout)
        args.insert(args.begin(), "--clift-layout");
      args.push_back(c.files[0].name);
      const RunResult built = clift_test::run_clift_build(dir.path, args);
      ASSERT_EQ(built.status, 0) << built.err;
      const RunResult compiled =
          clift_test::run_shell(dir.path, quoted(compiler) + " " + c.compile_options +
                                              " -c -o /dev/null " + quoted(c.files[0].name + ".c"));
      EXPECT_EQ(first_diagnostic(compiled.err), expected)
          << compiled.err << read_file(dir.path / (c.files[0].name + ".c"));
      if (expected.empty()) {
        EXPECT_EQ(compiled.status, 0) << compiled.err;
      }
    }
  }
}

TEST(LineDirectivesCompiled, GccNamesTheUsersFileAndLine) {
  expect_compilers_name_the_source(CLIFT_TEST_GCC);
}

TEST(LineDirectivesCompiled, ClangNamesTheUsersFileAndLine) {
  expect_compilers_name_the_source(CLIFT_TEST_CLANG);
}

// --- Generated inputs, read as a compiler reads #line
// ---------------------------------------------

// Writes C-like text in which every line the user would see begins with the token qF_L, F the
// file's number and L its line, and holds lambdas (nested, with signatures and bodies over several
// lines), block comments over several lines (never at a line's start), line comments and include
// directives (on the first line too, and inside a line), all well formed.
struct TokenSource {
  std::mt19937 &rng;
  int file;
  int helpers; // include directives name h1.h .. hN.h; none when 0
  std::string text;
  int line = 1;
  int groups = 0; // open around the text in hand

  int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
  std::string token() const { return "q" + std::to_string(file) + "_" + std::to_string(line); }
  void new_line() {
    if (pick(6) == 0)
      text += " // a note";
    text += "\n";
    ++line;
    text += token() + " ";
  }
  void directive() {
    if (pick(3) == 0) {
      // Inside a line: the first line of h3.h or h4.h, which open with a lambda, joins this one;
      // h4.h is one line with no line end, which the directive's own line end ends.
      text += " #includefx \"h" + std::to_string(3 + pick(2)) + ".h\"\n";
    } else {
      text += "\n";
      ++line;
      text += "#includefx \"h" + std::to_string(1 + pick(helpers)) + ".h\"\n";
    }
    ++line;
    text += token() + " ";
  }
  void comment() {
    text += " /* a comment";
    for (int n = pick(3); n > 0; --n, ++line)
      text += "\n  that goes on";
    text += " */ " + token() + " ";
  }
  void lambda(int depth) {
    text += "{(";
    if (pick(5) == 0)
      new_line();
    text += token() + " int:";
    if (pick(4) == 0)
      new_line();
    text += token() + " int x)";
    for (int n = pick(4); n > 0; --n)
      statement(depth + 1);
    text += "}";
  }
  // A group of #if 1 or of #ifdef of a name never defined, with an #else at times, on lines of
  // their own, holding statements; never inside a lambda, whose body the group would be split from.
  void group() {
    ++groups;
    text += "\n";
    ++line;
    text += pick(2) == 0 ? "#if 1\n" : "#ifdef NOT_DEFINED\n";
    ++line;
    text += token() + " ";
    for (int n = 1 + pick(3); n > 0; --n)
      statement(0);
    if (pick(2) == 0) {
      text += "\n";
      ++line;
      text += "#else\n";
      ++line;
      text += token() + " ";
      for (int n = 1 + pick(3); n > 0; --n)
        statement(0);
    }
    text += "\n";
    ++line;
    text += "#endif\n";
    ++line;
    text += token() + " ";
    --groups;
  }
  void statement(int depth) {
    if (depth == 0 && groups < 2 && pick(8) == 0)
      group();
    switch (pick(7)) {
    case 0:
      // A long line makes the lambda around it long: its definition goes to the rope.
      if (depth > 0 && pick(3) == 0)
        for (int n = 0; n < 700; ++n)
          text += token() + " ";
      new_line();
      break;
    case 1:
      new_line();
      break;
    case 2:
      comment();
      break;
    case 3:
      if (helpers > 0)
        directive();
      break;
    default:
      if (depth < 3)
        lambda(depth);
      break;
    }
    text += token() + "; ";
  }
  // Text that opens with a lambda, for a splice inside a line.
  std::string write_opening_with_lambda(int statements) {
    text.clear();
    lambda(0);
    text += token() + "; ";
    for (int i = 0; i < statements; ++i)
      statement(0);
    text += "\n";
    return text;
  }
  std::string write(int statements) {
    text.clear();
    if (helpers > 0 && pick(4) == 0) {
      // A splice on the very first line: its text comes before anything of this file's own.
      text += "#includefx \"h" + std::to_string(1 + pick(helpers)) + ".h\"\n";
      ++line;
    }
    text += token() + " ";
    for (int i = 0; i < statements; ++i)
      statement(0);
    text += "\n";
    return text;
  }
};

// For each line of an output, the file name and line a compiler gives it from the #line
// directives, and the line itself; directives are left out, lines before the first have no name.
struct ReadLine {
  std::string name;
  long line;
  std::string text;
};

std::string read_c_string(const std::string &literal) {
  std::string value;
  for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
    if (literal[i] != '\\') {
      value += literal[i];
    } else if (std::isdigit(static_cast<unsigned char>(literal[i + 1]))) {
      value += static_cast<char>(std::stoi(literal.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      value += literal[++i];
    }
  }
  return value;
}

// Lines in a group that #if 1 or #ifdef of a defined name leaves out, and #line directives there,
// are skipped; no other name is defined.
std::vector<ReadLine> read_as_compiler(const std::string &output) {
  std::vector<ReadLine> lines;
  std::string name;
  long line = 1;
  std::vector<bool> skipping; // of each open group
  const auto skipped = [&] {
    return std::find(skipping.begin(), skipping.end(), true) != skipping.end();
  };
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos)
      end = output.size();
    const std::string text = output.substr(start, end - start);
    start = end + 1;
    if (text.rfind("#if ", 0) == 0 || text.rfind("#ifdef ", 0) == 0) {
      skipping.push_back(text != "#if 1");
    } else if (text == "#else" && !skipping.empty()) {
      skipping.back() = !skipping.back();
    } else if (text == "#endif" && !skipping.empty()) {
      skipping.pop_back();
    } else if (!skipped() && text.rfind("#line ", 0) == 0) {
      // "#line N" keeps the file's name, "#line N NAME" gives one.
      const std::size_t quote = text.find('"');
      line = std::stol(text.substr(6));
      if (quote != std::string::npos)
        name = read_c_string(text.substr(quote));
      continue;
    } else if (!skipped()) {
      lines.push_back({name, line, text});
    }
    ++line;
  }
  return lines;
}

// The tokens qF_L in text, in order.
std::vector<std::pair<int, long>> tokens_in(const std::string &text) {
  std::vector<std::pair<int, long>> tokens;
  for (std::size_t at = text.find('q'); at != std::string::npos; at = text.find('q', at + 1)) {
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_'))
      continue;
    std::size_t i = at + 1;
    const std::size_t file_start = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
      ++i;
    if (i == file_start || i >= text.size() || text[i] != '_')
      continue;
    const std::size_t line_start = ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
      ++i;
    if (i == line_start)
      continue;
    tokens.push_back({std::stoi(text.substr(file_start, line_start - 1 - file_start)),
                      std::stol(text.substr(line_start, i - line_start))});
  }
  return tokens;
}

// Every token stands in the file and at the line that the compiler names for it, in groups that
// #if leaves in, after groups it leaves out, in generated functions and in spliced files.
TEST(LineDirectivesGenerated, EveryLineIsGivenTheFileAndLineItCameFrom) {
  std::mt19937 rng(20261223);
  clift_test::ScratchDir dir;
  std::vector<std::string> names{(dir.path / "in.cl").string()};
  for (int helper = 1; helper <= 2; ++helper) {
    names.push_back(dir.path.string() + "/h" + std::to_string(helper) + ".h");
    write_file(names.back(), TokenSource{rng, helper, 0, {}}.write(3 + helper));
  }
  names.push_back(dir.path.string() + "/h3.h");
  write_file(names.back(), TokenSource{rng, 3, 0, {}}.write_opening_with_lambda(3));
  names.push_back(dir.path.string() + "/h4.h");
  write_file(names.back(), "q4_1 {(q4_1 int:q4_1 int x) q4_1; } q4_1;");
  clift::BuildOptions options;
  options.include_dirs = {dir.path.string()};
  std::size_t lines_checked = 0;
  for (int round = 0; round < 200; ++round) {
    const std::string input = TokenSource{rng, 0, 2, {}}.write(1 + round % 25);
    write_file(names[0], input);
    clift_test::CapturedRun captured;
    std::FILE *const messages = captured.run.options.messages;
    clift::set_up_build_run(captured.run, options);
    captured.run.options.messages = messages;
    std::optional<clift::PartedText> marked = clift::translate_input(captured.run, names[0]);
    ASSERT_TRUE(marked);
    // Placed by items, as clift-build's defaults place them.
    ASSERT_TRUE(captured.run.options.mark_names);
    if (captured.run.diagnostics.problems == 0)
      *marked = clift::place_by_items(captured.run, std::move(*marked));
    const std::optional<std::string> output =
        clift_test::write_line_directives(captured.run, clift::joined_text(marked->parts));
    ASSERT_EQ(captured.run.diagnostics.problems, 0u) << captured.take_printed() << input;
    for (const ReadLine &line : read_as_compiler(*output)) {
      for (const auto &[file, token_line] : tokens_in(line.text)) {
        ASSERT_EQ(line.name, names[file]) << line.text << "\n" << input << "\n" << *output;
        ASSERT_EQ(token_line, line.line) << line.text << "\n" << input << "\n" << *output;
      }
      ++lines_checked;
    }
  }
  EXPECT_GT(lines_checked, 5000u);
}

// The output of the file at path translated in-process with #line directives, as clift-build
// writes it (its functions placed by items unless options ask for clift's layout), and the problems
// printed.
std::pair<std::string, std::string> directed_output(const std::string &path,
                                                    const clift::BuildOptions &options) {
  clift_test::CapturedRun captured;
  std::FILE *const messages = captured.run.options.messages;
  clift::set_up_build_run(captured.run, options);
  captured.run.options.messages = messages;
  std::optional<clift::PartedText> marked = clift::translate_input(captured.run, path);
  if (!marked)
    return {"", captured.take_printed()};
  if (captured.run.options.mark_names && captured.run.diagnostics.problems == 0)
    *marked = clift::place_by_items(captured.run, std::move(*marked));
  return {clift_test::write_line_directives(captured.run, clift::joined_text(marked->parts)),
          captured.take_printed()};
}

// Lines of q tokens, each of n tokens qF_L for line L of file F: text long enough to send a lambda
// that holds it to the rope.
std::string long_line(int line, int n) {
  std::string text;
  for (int k = 0; k < n; ++k)
    text += "q0_" + std::to_string(line) + " ";
  return text;
}

// Where line bookkeeping is rarest: every token still stands at its line. Each case here fails
// when the marks that lifting reads in its rarer steps are read one line off.
TEST(LineDirectivesRarePaths, EveryTokenStandsAtItsLine) {
  struct Case {
    const char *what;
    std::string input;
  };
  const Case cases[] = {
      {"a lambda nested in a long lambda, found inside the rope",
       "q0_1 p = {(q0_1 int:q0_1 int a) q0_1 {(q0_1 int:q0_1 int b)\n" + long_line(2, 700) +
           "\nq0_3 {(q0_3 int:q0_3 int c)\nq0_4 c} q0_4 }\nq0_5 } q0_5;\nq0_6 x;\n"},
      {"... two of them, after lines of their own in the rope",
       "q0_1 p = {(q0_1 int:q0_1 int a) q0_1 {(q0_1 int:q0_1 int b)\n" + long_line(2, 700) +
           "\nq0_3\nq0_4 {(q0_4 int:q0_4 int c)\nq0_5 c} q0_5\n" + long_line(6, 700) +
           "\nq0_7 {(q0_7 int:\nq0_8 int d) q0_8 d}\nq0_9 }\nq0_10 } q0_10;\nq0_11 x;\n"},
      {"a lambda from a prototype that runs into the input",
       "q0_1 p = {({(q0_1 int:q0_1 int:q0_1 int x)\nq0_2 q0_2 x ] ]};\nq0_3 q = 1 ] ] q0_3;\n"
       "q0_4 r;\n"},
      {"... over several lines of the input",
       "q0_1 p = {({(q0_1 int:q0_1 int:q0_1 int x) q0_1 x ] ]};\nq0_2 q = 1;\nq0_3 ]\n"
       "q0_4 ] q0_4;\nq0_5 r;\n"},
  };
  clift_test::ScratchDir dir;
  const std::string path = (dir.path / "t.cl").string();
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Lambdas nested deep over lines: the searched front of the definitions is dropped again and
  // again while lambdas are found in it.
  std::string deep = "q0_1 p = ";
  int line = 1;
  for (int level = 0; level < 40; ++level) {
    deep += "{(q0_" + std::to_string(line) + " int:q0_" + std::to_string(line) + " int x)\n";
    ++line;
    deep += "q0_" + std::to_string(line) + " ";
  }
  for (int level = 0; level < 40; ++level) {
    deep += "}\n";
    ++line;
    deep += "q0_" + std::to_string(line) + " ";
  }
  deep += ";\n";
  all.push_back({"lambdas found in the front of the definitions that is later dropped", deep});
  for (const Case &c : all) {
    SCOPED_TRACE(c.what);
    write_file(path, c.input);
    const auto [output, printed] = directed_output(path, clift::BuildOptions{});
    ASSERT_EQ(printed, "") << c.input;
    std::size_t tokens = 0;
    for (const ReadLine &read : read_as_compiler(output)) {
      for (const auto &[file, token_line] : tokens_in(read.text)) {
        ASSERT_EQ(read.name, path) << read.text << "\n" << c.input << "\n" << output;
        ASSERT_EQ(token_line, read.line) << read.text << "\n" << c.input << "\n" << output;
        ++tokens;
      }
    }
    EXPECT_GT(tokens, 0u);
  }
}

// --- The string that names a file
// ------------------------------------------------------------------

TEST(LineDirectives, FileNamesAreWrittenAsCStrings) {
  const std::pair<std::string, std::string> cases[] = {
      {"t.cl", "\"t.cl\""},
      {"../src/a b.cl", "\"../src/a b.cl\""},
      {"say \"hi\".cl", "\"say \\\"hi\\\".cl\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"tab\tand\nline", "\"tab\\011and\\012line\""},
      {"del\x7f", "\"del\\177\""},
      {"what?"
       "?=.cl",
       "\"what?\\?=.cl\""}, // no trigraph
      {"caf\xc3\xa9.cl", "\"caf\xc3\xa9.cl\""},
  };
  for (const auto &[name, literal] : cases)
    EXPECT_EQ(clift::c_string_literal(name), literal) << name;
}

// --- Whole outputs
// -------------------------------------------------------------------------------------

// A directive stands where lines stop following on, and nowhere else; the return type of a
// lambda whose signature held a removed comment keeps its storage class. The outputs are in
// clift's layout (placement_test.cpp tests the default one).
TEST(LineDirectives, WholeOutputs) {
  struct Case {
    const char *what, *input, *expected;
  };
  const Case cases[] = {
      {"an empty splice leaves the lines following on", "x\n#includefx \"e.h\"\ny\n",
       "#line 1 \"t.cl\"\nx\n\ny\n"},
      {"a comment without a line end leaves them following on", "int a; /* one */ int b;\nint c;\n",
       "#line 1 \"t.cl\"\nint a;  int b;\nint c;\n"},
      {"a storage class after a removed comment: the return type's line, where it stands",
       "f = {(/* a\n */ static int:int x) x};\n",
       "#line 2 \"t.cl\"\n static int t_lambda0(int x);\n#line 1\nf = t_lambda0\n;\n\n"
       "#line 2\n static int t_lambda0(int x){ x;}\n"},
      {"a storage class on a spliced line after a directive; the line broken where the file "
       "changes",
       "f = {( #includefx \"s.h\"\nint y;\n",
       "#line 1 \"t.cl\"\n \n#line 2 \"s.h\"\nstatic int t_lambda0(int x);\n#line 1 \"t.cl\"\n"
       "f = t_lambda0\n#line 2 \"s.h\"\n;\n#line 1 \"t.cl\"\n\nint y;\n\n#line 1\n \n"
       "#line 2 \"s.h\"\nstatic int t_lambda0(int x){ x;}\n"},
      {"a backslash and a line end put back between a backslash and the line it continues",
       "#define X 1 + \\/* a\n b */\n 2\nint z = X;\n",
       "#line 1 \"t.cl\"\n#define X 1 + \\\n\\\n 2\nint z = X;\n"},
      {"the prefix after the declarations of a return type, and the blanks a comment leaves",
       "void *p = {(struct pt; /* a\n b */ int: int x) return x};\n",
       "#line 1 \"t.cl\"\nstruct pt; \n static int t_lambda0( int x);\n#line 1\n"
       "void *p = t_lambda0\n;\n\n#line 1\n"
       "struct pt; \n static int t_lambda0( int x){ return x;}\n"},
      {"a lambda whose '{' and '(' a comment over lines kept apart",
       "p = {/* a\n b */(int:int x) x};\n",
       "#line 1 \"t.cl\"\nstatic \nint t_lambda0(int x);\n#line 1\np = t_lambda0\n;\n\n"
       "#line 1\nstatic \nint t_lambda0(int x){ x;}\n"},
      {"a storage class that a comment over lines cut in two",
       "p = {(sta/* a\n b */tic int:void) 1};\n",
       "#line 1 \"t.cl\"\nstatic\n int t_lambda0(void);\n#line 1\np = t_lambda0\n;\n\n"
       "#line 1\nstatic\n int t_lambda0(void){ 1;}\n"},
      {"a comment over lines that opens the input, a lambda after it",
       "/* a\n b */ p = {(int:int x) x};\nq;\n",
       "#line 2 \"t.cl\"\nstatic int t_lambda0(int x);\n#line 2\n p = t_lambda0;\nq;\n\n"
       "#line 2\nstatic int t_lambda0(int x){ x;}\n"},
      {"no storage class after a removed comment", "f = {(/* a\n */ int:int x) x};\n",
       "#line 1 \"t.cl\"\nstatic \n int t_lambda0(int x);\n#line 1\nf = t_lambda0\n;\n\n"
       "#line 1\nstatic \n int t_lambda0(int x){ x;}\n"},
      {"a comment over lines in a skipped group: line ends, no directive",
       "#if 0\n/* a\n   b */\n#endif\nint x;\n", "#line 1 \"t.cl\"\n#if 0\n\n\n#endif\nint x;\n"},
      {"a splice in a skipped group: where the text stands, said again after the group",
       "#if 0\n#includefx \"s.h\"\n#else\nint y;\n#endif\nint x;\n",
       "#line 1 \"t.cl\"\n#if 0\n#line 1 \"s.h\"\n\nstatic int:int x) x};\n#line 2 \"t.cl\"\n\n"
       "#else\n#line 4 \"t.cl\"\nint y;\n#endif\n#line 6 \"t.cl\"\nint x;\n"},
      {"line ends put back in a string, a character literal, and a #define that is no directive",
       "s = \"a/* x\n */b\"; c = '/* y\n */'; #define Q 1 /* z\n */ + 2\n",
       "#line 1 \"t.cl\"\ns = \"ab\\\n\"; c = '\\\n'; #define Q 1 \n + 2\n"},
      {"a string that a backslash and a carriage return continue stays a string",
       "s = \"a\\\r\nb\"; #includefx \"k.h\"\r\nint u3;\r\n",
       "#line 1 \"t.cl\"\ns = \"a\\\r\nb\"; \n#line 1 \"k.h\"\nint c1; /* comment\nspanning */ int "
       "c2 = "
       "v2;\nint c3 = v3;\n#line 2 \"t.cl\"\n\nint u3;\r\n"},
      {"... and takes a line end put back as a backslash and a line end",
       "s = \"abc\\\r\ndef {(int:int x)\r\n return x} ghi\";\r\n",
       "#line 2 \"t.cl\"\nstatic int t_lambda0(int x);\n#line 1\ns = \"abc\\\r\ndef t_lambda0\\\n "
       "ghi\";\r\n\n#line 2\nstatic int t_lambda0(int x){\r\n return x;}\n"},
      {"a group that digraphs open and close", "%:if 0\n#includefx \"s.h\"\n%:endif\nint u4;\n",
       "#line 1 \"t.cl\"\n%:if 0\n#line 1 \"s.h\"\n\nstatic int:int x) x};\n#line 2 \"t.cl\"\n\n"
       "%:endif\n#line 4 \"t.cl\"\nint u4;\n"},
      {"an #else whose '#' a removed comment over lines parts from its word",
       "#if 0\n#includefx \"s.h\"\n#/*x\n*/else\nint u5;\n#endif\n",
       "#line 1 \"t.cl\"\n#if 0\n#line 1 \"s.h\"\n\nstatic int:int x) x};\n#line 2 \"t.cl\"\n\n"
       "#\\\nelse\n#line 5 \"t.cl\"\nint u5;\n#endif\n#line 7 \"t.cl\"\n"},
      {"a line end put back inside a word as a backslash and a line end",
       "int {(int:int a)\n return a}x = 1;\n",
       "#line 1 \"t.cl\"\nstatic int t_lambda0(int a);\n#line 1\nint t_lambda0\\\nx = 1;\n\n#line "
       "1\n"
       "static int t_lambda0(int a){\n return a;}\n"},
      {"a splice on a line that a backslash continues: the line ends first",
       "int a = 1 + \\\n#includefx \"s.h\"\nint b;\n",
       "#line 1 \"t.cl\"\nint a = 1 + \\\n\n#line 1 \"s.h\"\n\nstatic int:int x) x};\n"
       "#line 2 \"t.cl\"\n\nint b;\n"},
      {"no plain line end before a '#' inside a line, which would begin a directive",
       "#define S(x) #x\nS(/*\n*/ # x)\n", "#line 1 \"t.cl\"\n#define S(x) #x\nS(\\\n # x)\n"},
      {"the line end of a lambda in a spliced line comment put back after the comment",
       "#includefx \"c.h\"\nint z;\n",
       "#line 1 \"c.h\"\nstatic int t_lambda0(int a);\n#line 1\nint v; // see t_lambda0 "
       "here\n\n"
       "int w;\n#line 1 \"t.cl\"\n\nint z;\n\n#line 1 \"c.h\"\nstatic int t_lambda0(int a){\n "
       "return a;}\n"},
      {"comments kept in a spliced file end at their \"*/\", a '*' inside or none",
       "#includefx \"b.h\"\nint y;\n",
       "#line 1 \"b.h\"\nstatic int t_lambda0(int x);\n#line 1\n"
       "int p; /* a * b */ int q = t_lambda0(1);\nint r; /**/ int s;\n#line 1 \"t.cl\"\n\n"
       "int y;\n\n#line 1 \"b.h\"\nstatic int t_lambda0(int x){ x;}\n"},
      {"an empty comment kept in a spliced file", "#includefx \"n.h\"\nint y;\n",
       "#line 1 \"n.h\"\nint z; /**/ int w;\n#line 1 \"t.cl\"\n\nint y;\n"},
      {"form feeds and vertical tabs left at a line's end after a removed comment are blanks",
       "int a; /* one\n two */\f\v\nint c;\n", "#line 1 \"t.cl\"\nint a; \f\v\n\nint c;\n"},
  };
  for (const Case &c : cases) {
    clift_test::ScratchDir dir;
    write_file(dir.path / "e.h", "");
    write_file(dir.path / "s.h", "\nstatic int:int x) x};\n");
    write_file(dir.path / "c.h", "int v; // see {(int:int a)\n return a} here\nint w;\n");
    write_file(dir.path / "k.h", "int c1; /* comment\nspanning */ int c2 = v2;\nint c3 = v3;\n");
    write_file(dir.path / "b.h", "int p; /* a * b */ int q = {(int:int x) x}(1);\n"
                                 "int r; /**/ int s;\n");
    write_file(dir.path / "n.h", "int z; /**/ int w;\n");
    write_file(dir.path / "t.cl", c.input);
    // A scan that goes back over what it read would never end: the run is given twenty seconds of
    // processor time, where the shell can limit it.
    const RunResult result =
        clift_test::has_posix_shell()
            ? clift_test::run_shell(dir.path, std::string("ulimit -t 20; exec '") +
                                                  CLIFT_BUILD_BINARY + "' --clift-layout t.cl")
            : clift_test::run_clift_build(dir.path, {"--clift-layout", "t.cl"});
    EXPECT_EQ(result.status, 0) << c.what << ": " << result.err;
    EXPECT_EQ(read_file(dir.path / "t.cl.c"), c.expected) << c.what;
  }
}

// A body that starts with '(' makes "{(" in its definition, which is lifted in turn, also where a
// removed comment over lines stood right before it and left a mark: the directives and the line
// ends put back are then all that tells the output from the one without them.
TEST(LineDirectives, BodyStartingWithParenAfterACommentOverLinesIsLiftedAgain) {
  const char *const inputs[] = {
      "k = {(int:int x)/* a\n b */(x>0?x:-x)};\n",
      "k = {(int:int x)/* a\n b *//* c\n d */(x>0?x:-x)};\nm = {(int:int y) /* e\n f */(y)};\n",
  };
  for (const char *input : inputs) {
    clift_test::ScratchDir dir;
    write_file(dir.path / "t.cl", input);
    const RunResult directed = clift_test::run_clift_build(dir.path, {"t.cl", "-o", "d.c"});
    const RunResult plain =
        clift_test::run_clift_build(dir.path, {"--no-line", "t.cl", "-o", "p.c"});
    ASSERT_EQ(directed.status, 0) << input << directed.err;
    ASSERT_EQ(plain.status, 0) << input << plain.err;
    const std::string plain_output = read_file(dir.path / "p.c");
    const std::string without =
        clift_test::without_line_mapping(read_file(dir.path / "d.c"), plain_output);
    EXPECT_EQ(without, plain_output) << input;
    EXPECT_NE(without.find("t_lambda0(int x)t_lambda"), std::string::npos) << input;
  }
}

} // namespace
