// clift-build's layout of the generated functions: each prototype right before the top-level
// declaration or function that holds its lambda, each definition right after it, inside the same
// conditional groups. The shapes are compiled by gcc and clang with every warning an error and
// run; what the programs print is written out by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "reference/reference_models.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using clift_test::read_file;
using clift_test::RunResult;
using clift_test::write_file;

// A way the compiled program is built, and what it prints then.
struct Variant {
  std::string defines; // compiler flags such as -DHAVE_X
  // The whole standard output of the program, compared exactly, so the final line end has to be
  // written here too.
  std::string printed;
};

// One program of the table together with the ways to compile it. The text goes through clift-build
// once for each line-directive mode, and the single C file from that run is then compiled for each
// variant. This way the branches of a conditional group are checked on the same generated text.
struct Shape {
  const char *what;
  // The key is the file name inside the scratch directory. An entry named t.cl must be present,
  // because that is the only name given to clift-build; other files are reached through the text
  // of t.cl.
  std::map<std::string, std::string> files; // t.cl and what it splices or includes
  // A shape with conditional groups needs one variant for each branch worth checking, since a
  // branch that no variant turns on is never compiled as code.
  std::vector<Variant> variants;
};

// The table is a static local, so it is built on the first call and later calls return a reference
// to the same vector. To add a shape, work out the printed text by hand from the C program instead
// of copying it from a run, or the test would only confirm itself.
const std::vector<Shape> &shapes() {
  // Some results worked through: the first shape gives 3 + 4 * 4 = 19. The getline shape reads the
  // first line of its own source, 31 characters and a line end, hence 32; editing that line
  // changes the number. In the table shape "last" adds the entry count to 5, so 7 with two entries
  // and 8 with three. With LEVEL unset, the function-body shape gives 2 + 1001 = 1003. The macro
  // shape prints b(2) + (a == b) = 3 + 1 = 4, which holds only if both uses name one function.
  static const std::vector<Shape> all = {
      {"a struct and a typedef of the file in signatures, nested lambdas using them",
       {{"t.cl", "#include <stdio.h>\n"
                 "struct pt { int x, y; };\n"
                 "typedef struct { int w; } box;\n"
                 "static int apply(int (*f)(const struct pt *), const struct pt *p) {\n"
                 "  return f(p);\n"
                 "}\n"
                 "int main(void) {\n"
                 "  struct pt p = {3, 4};\n"
                 "  int r = apply({(int:const struct pt *q)\n"
                 "    box b = {q->y};\n"
                 "    return q->x + {(int:box c) return c.w * {(int:box d) return d.w}(c)}(b)},\n"
                 "    &p);\n"
                 "  printf(\"%d\\n\", r);\n"
                 "  return 0;\n"
                 "}\n"}},
       {{"", "19\n"}}},
      {"a feature-test macro above the includes acts on the signature",
       {{"t.cl",
         "#define _POSIX_C_SOURCE 200809L\n"
         "#include <stdio.h>\n"
         "#include <sys/types.h>\n"
         "static ssize_t (*reader)(char **, size_t *, FILE *) =\n"
         "  {(ssize_t:char **line, size_t *size, FILE *in) return getline(line, size, in)};\n"
         "int main(void) {\n"
         "  char *line = NULL;\n"
         "  size_t size = 0;\n"
         "  FILE *in = fopen(\"t.cl\", \"r\");\n"
         "  printf(\"%d\\n\", (int)reader(&line, &size, in));\n"
         "  return 0;\n"
         "}\n"}},
       {{"", "32\n"}}},
      {"platform groups at file level: the branch not taken names types nobody declares",
       {{"t.cl", "#include <stdio.h>\n"
                 "#ifdef _WIN32\n"
                 "#include <windows.h>\n"
                 "static DWORD (*pick)(HANDLE) = {(DWORD:HANDLE h) return GetFileType(h)};\n"
                 "#elif defined(UNIX_LIKE)\n"
                 "static long (*pick)(long) = {(long:long fd) return fd + 1};\n"
                 "#else\n"
                 "static int (*pick)(int) = {(int:int fd) return fd + 2};\n"
                 "#endif\n"
                 "int main(void) { printf(\"%d\\n\", (int)pick(1)); return 0; }\n"}},
       {{"", "3\n"}, {"-DUNIX_LIKE", "2\n"}}},
      {"#if 0 and an #else not taken leave no function behind",
       {{"t.cl", "#include <stdio.h>\n"
                 "#if 0\n"
                 "int (*never)(undeclared_t) = {(int:undeclared_t u) return u.field};\n"
                 "#endif\n"
                 "#if 1\n"
                 "int (*taken)(int) = {(int:int x) return x * 10};\n"
                 "#else\n"
                 "int (*other)(int) = {(int:int x) return x};\n"
                 "#endif\n"
                 "int main(void) { printf(\"%d\\n\", taken(4)); return 0; }\n"}},
       {{"", "40\n"}}},
      {"entries of a table under #ifdef, their lambdas walking the table itself",
       {{"t.cl", "#include <stdio.h>\n"
                 "struct entry { const char *name; int (*fn)(int); };\n"
                 "static const struct entry table[] = {\n"
                 "  {\"twice\", {(int:int x) return 2 * x}},\n"
                 "#ifdef HAVE_X\n"
                 "  {\"x\", {(int:int x) return x + table[0].fn(x)}},\n"
                 "#elif defined(HAVE_Y)\n"
                 "  {\"y\", {(int:int x) return x - 1}},\n"
                 "#endif\n"
                 "  {\"last\", {(int:int x) return (int)(sizeof table / sizeof *table) + x}},\n"
                 "};\n"
                 "int main(void) {\n"
                 "  unsigned k;\n"
                 "  for (k = 0; k < sizeof table / sizeof *table; ++k)\n"
                 "    printf(\"%s %d\\n\", table[k].name, table[k].fn(5));\n"
                 "  return 0;\n"
                 "}\n"}},
       {{"", "twice 10\nlast 7\n"},
        {"-DHAVE_X", "twice 10\nx 15\nlast 8\n"},
        {"-DHAVE_Y", "twice 10\ny 4\nlast 8\n"}}},
      {"groups inside a function body, nested and with every kind of branch",
       {{"t.cl", "#include <stdio.h>\n"
                 "int run(int (*f)(int), int x) { return f(x); }\n"
                 "int main(void) {\n"
                 "  int r = 0;\n"
                 "#ifndef QUIET\n"
                 "  r += run({(int:int x) return x + 1}, 1);\n"
                 "#if LEVEL > 1\n"
                 "  r += run({(int:int x) return x * 100}, 1);\n"
                 "#elif LEVEL == 1\n"
                 "  r += run({(int:int x) return x * 10}, 1);\n"
                 "#else\n"
                 "  r += run({(int:int x) return {(int:int y) return y + 1000}(x)}, 1);\n"
                 "#endif\n"
                 "#endif\n"
                 "  printf(\"%d\\n\", r);\n"
                 "  return 0;\n"
                 "}\n"}},
       {{"", "1003\n"}, {"-DLEVEL=1", "12\n"}, {"-DLEVEL=2", "102\n"}, {"-DQUIET", "0\n"}}},
      {"a spliced file inside a group",
       {{"t.cl", "#include <stdio.h>\n"
                 "#ifdef WITH_EXTRA\n"
                 "#includefx \"extra.clh\"\n"
                 "#endif\n"
                 "int main(void) {\n"
                 "#ifdef WITH_EXTRA\n"
                 "  printf(\"%d\\n\", extra(2));\n"
                 "#else\n"
                 "  printf(\"none\\n\");\n"
                 "#endif\n"
                 "  return 0;\n"
                 "}\n"},
        {"extra.clh",
         "typedef struct { int v; } extra_t;\n"
         "static int (*extra)(int) = {(int:int x) extra_t e = {x}; return e.v * 7};\n"}},
       {{"", "none\n"}, {"-DWITH_EXTRA", "14\n"}}},
      {"a macro that holds a lambda gives one function for all its uses",
       {{"t.cl", "#include <stdio.h>\n"
                 "typedef int score_t;\n"
                 "#define BUMP {(score_t:score_t s) return s + 1}\n"
                 "int main(void) {\n"
                 "  score_t (*a)(score_t) = BUMP;\n"
                 "  score_t (*b)(score_t) = BUMP;\n"
                 "  printf(\"%d %d\\n\", a(1), b(2) + (a == b));\n"
                 "  return 0;\n"
                 "}\n"}},
       {{"", "2 4\n"}}},
      {"storage classes and a declaration in the return type",
       {{"t.cl", "#include <stdio.h>\n"
                 "int (*s)(void) = {(static int:void) return 1};\n"
                 "int (*e)(void) = {(extern int:void) return 2};\n"
                 "int (*d)(struct later *) = {(struct later; int:struct later *p) return p == 0};\n"
                 "int main(void) { printf(\"%d %d %d\\n\", s(), e(), d(0)); return 0; }\n"}},
       {{"", "1 2 1\n"}}},
      {"a function's head in the branches of a group, its body after the group",
       {{"t.cl", "#include <stdio.h>\n"
                 "#ifdef WIDE\n"
                 "long twice(long x)\n"
                 "#else\n"
                 "int twice(int x)\n"
                 "#endif\n"
                 "{\n"
                 "  return {(int:int y) return 2 * y}((int)x);\n"
                 "}\n"
                 "int main(void) { printf(\"%d\\n\", (int)twice(21)); return 0; }\n"}},
       {{"", "42\n"}, {"-DWIDE", "42\n"}}},
      {"a K&R definition keeps clift's layout, and what follows it its own",
       {{"t.cl", "#include <stdio.h>\n"
                 "int sub(x) int x; { return {(int:int y) return y - 3}(x); }\n"
                 "typedef struct { int v; } box;\n"
                 "#ifdef __cplusplus\n"
                 "extern \"C\" {\n"
                 "#endif\n"
                 "static int (*get)(box) = {(int:box b) return b.v};\n"
                 "int main(void) { box b = {4}; printf(\"%d\\n\", sub(5) + get(b)); return 0; }\n"
                 "#ifdef __cplusplus\n"
                 "}\n"
                 "#endif\n"}},
       {{"-Wno-old-style-definition", "6\n"}}},
      {"items on one line, the last at the end of a text without a final line end",
       {{"t.cl", "#include <stdio.h>\n"
                 "typedef int T; T (*f)(T); T (*g)(T);\n"
                 "int main(void) { printf(\"%d\\n\", g(f(1))); return 0; }\n"
                 "T (*f)(T) = {(T:T x) return x + 1}; T (*g)(T) = {(T:T x) return x * 3};"}},
       {{"", "6\n"}}},
  };
  return all;
}

// The name is used for messages only; the path is what the shell command runs.
struct Compiler {
  const char *name;
  std::string path;
};

// Collects the compilers that the build configured for the tests. An empty path leaves that
// compiler out, so the result may hold two entries, one or none, and callers loop over whatever is
// there.
std::vector<Compiler> compilers() {
  std::vector<Compiler> found;
  if (!std::string(CLIFT_TEST_GCC).empty())
    found.push_back({"gcc", CLIFT_TEST_GCC});
  if (!std::string(CLIFT_TEST_CLANG).empty())
    found.push_back({"clang", CLIFT_TEST_CLANG});
  return found;
}

// The blanks at both ends matter, because the string is pasted between the quoted compiler path
// and a variant's flags. Those flags come later on the command line, so a variant can switch a
// single warning off again, as the K&R shape does. With -Werror, a generated function that is
// declared but never used, or a prototype that does not match, fails the compile.
const char strict[] = " -std=c99 -pedantic -Wall -Wextra -Werror ";

TEST(Placement, ShapesCompileWarningFreeAndRunInEveryBranch) {
  // Without a compiler there is nothing to run the shapes with, so the test reports itself as
  // skipped instead of passing with no check made.
  if (compilers().empty())
    GTEST_SKIP() << "neither gcc nor clang found";
  for (const Shape &shape : shapes()) {
    // Each shape is built with line directives and without them. The empty string stands for the
    // default mode and must add no argument.
    for (const char *lines : {"", "--no-line"}) {
      // Declared inside the loop, so that each mode gets its own directory object and does not
      // share files with the pass before it.
      clift_test::ScratchDir dir;
      for (const auto &[name, text] : shape.files)
        write_file(dir.path / name, text);
      std::vector<std::string> args{"t.cl"};
      // The test on the first character is false for the empty string, so args stays {"t.cl"}.
      // Otherwise the option goes in front of the file name, giving {"--no-line", "t.cl"}.
      if (*lines)
        args.insert(args.begin(), lines);
      const RunResult built = clift_test::run_clift_build(dir.path, args);
      // A failed build leaves no C file worth compiling, so this check ends the test, while the
      // checks below only record a failure and let the other variants go on.
      ASSERT_EQ(built.status, 0) << shape.what << "\n" << built.err;
      EXPECT_EQ(built.err, "") << shape.what;
      for (const Compiler &compiler : compilers()) {
        for (const Variant &variant : shape.variants) {
          // The loops reuse one shape many times, so the label carries compiler, flags and mode;
          // without it a failure could not be tied to one combination.
          const std::string what = std::string(shape.what) + " (" + compiler.name + " " +
                                   variant.defines + " " + lines + ")";
          // The && keeps a program left by the previous variant from running when this compile
          // fails, since all variants write the same name prog. It also makes the status cover
          // both steps: zero means that the compile worked and that main returned 0. The command
          // runs in the scratch directory, which the getline shape needs to open t.cl.
          const RunResult compiled =
              clift_test::run_shell(dir.path, "'" + compiler.path + "'" + strict + variant.defines +
                                                  " -o prog t.cl.c && ./prog");
          // The generated C file is part of the message, as the compiler's complaint alone would
          // be hard to place.
          EXPECT_EQ(compiled.status, 0) << what << "\n"
                                        << compiled.err << "\n"
                                        << read_file(dir.path / "t.cl.c");
          EXPECT_EQ(compiled.out, variant.printed) << what;
          EXPECT_EQ(compiled.err, "") << what;
        }
      }
    }
  }
}

// Where the compiler reports a problem inside a generated function, it names the user's file and
// line: in a body placed after a function, in a group and in a spliced file.
TEST(Placement, ErrorsInsidePlacedBodiesNameTheUsersLine) {
  // One program with a single undeclared name inside a lambda, and the place in the user's text
  // where that name stands.
  struct Case {
    const char *what;
    std::map<std::string, std::string> files;
    const char *defines;
    const char *expected; // FILE:LINE of the first error the compiler prints
  };
  // In the first case "factor" is on the fifth line of t.cl, although the body that uses it is
  // written after main in the generated file. In the last case the place belongs to s.clh, not to
  // t.cl, so the file name has to be mapped as well as the line.
  const Case cases[] = {
      {"a body after the function that holds it",
       {{"t.cl", "int apply(int (*f)(int), int x) { return f(x); }\n"
                 "int main(void) {\n"
                 "    return apply({(int:int x)\n"
                 "        int y = x * 2;\n"
                 "        return y + factor}, 1);\n"
                 "}\n"}},
       "",
       "t.cl:5"},
      {"a body in a branch of a group inside a function",
       {{"t.cl", "int main(void) {\n"
                 "#ifdef ON\n"
                 "    int (*f)(int) = {(int:int x) return x + missing};\n"
                 "    return f(0);\n"
                 "#else\n"
                 "    return 0;\n"
                 "#endif\n"
                 "}\n"}},
       "-DON",
       "t.cl:3"},
      {"a body of a spliced file",
       {{"t.cl", "#include <stdio.h>\n#includefx \"s.clh\"\nint main(void) { return f(1); }\n"},
        {"s.clh", "int (*f)(int) =\n  {(int:int x)\n    return x + nowhere};\n"}},
       "",
       "s.clh:3"},
  };
  for (const Compiler &compiler : compilers()) {
    for (const Case &c : cases) {
      clift_test::ScratchDir dir;
      for (const auto &[name, text] : c.files)
        write_file(dir.path / name, text);
      // No --no-line here: the compiler can only name the user's file through the line directives.
      const RunResult built = clift_test::run_clift_build(dir.path, {"t.cl"});
      ASSERT_EQ(built.status, 0) << c.what << "\n" << built.err;
      // The compile is meant to fail, so its status is not checked. Diagnostics go to standard
      // error, and 2>&1 brings them into the output that is searched below.
      const RunResult compiled = clift_test::run_shell(
          dir.path, "'" + compiler.path + "' -std=c99 -c " + c.defines + " t.cl.c 2>&1");
      // The line of "FILE:LINE:COLUMN: error: ...", up to the column.
      const std::size_t error = compiled.out.find(": error");
      // Searches backwards from the first error to the line end before it, which skips context
      // lines such as gcc's "In function". If the error is on the first line, rfind returns npos,
      // and adding 1 wraps to 0, the start of the text.
      const std::size_t start = compiled.out.rfind('\n', error) + 1;
      const std::string place = compiled.out.substr(start, error - start);
      // Cuts the column off at the last colon: "t.cl:5:20" becomes "t.cl:5". Output with no error
      // in it does not match the expected place, so a compile that wrongly succeeds fails here
      // too.
      EXPECT_EQ(place.substr(0, place.rfind(':')), c.expected)
          << compiler.name << ": " << c.what << "\n"
          << compiled.out;
    }
  }
}

// The places where a function's head, an attribute, a digit separator or a C++ guard could
// mislead the reading of items, each written out by hand.
TEST(Placement, ItemsAroundGroupsAttributesAndSeparators) {
  struct Case {
    const char *what;
    const char *input;
    const char *output; // --no-line, for t.cl
  };
  // The first two cases differ in one point. When only the split head uses the group, its
  // prototype goes before #ifdef X and its definition after the closing brace. When an item also
  // ends inside that group, the prototype of t_lambda1 goes to the top of the text and its
  // definition to the end, while t_lambda0 stays inside the group. The attribute case has ")"
  // followed by "{", which looks like a function head. In the separator case, an apostrophe taken
  // as an opening quote would hide the code after it.
  const Case cases[] = {
      {"an item ends inside the group that a later head's branches split: that head keeps "
       "clift's layout, the item before it its own place",
       "#ifdef X\nint (*f)(int) = {(int:int x) return x};\nint g(int a)\n#else\nint g(long "
       "a)\n#endif\n{ return {(int:int x) return x}((int)a); }\n",
       "static int t_lambda1(int x);\n#ifdef X\nstatic int t_lambda0(int x);\nint (*f)(int) = "
       "t_lambda0;\nstatic int t_lambda0(int x){ return x;}\nint g(int a)\n#else\nint g(long "
       "a)\n#endif\n{ return t_lambda1((int)a); }\n\nstatic int t_lambda1(int x){ return x;}\n"},
      {"a head alone in a group's branches: the functions stand around the whole group",
       "#ifdef X\nint g(int a)\n#else\nint g(long a)\n#endif\n{ return {(int:int x) return "
       "x}((int)a); }\n",
       "static int t_lambda0(int x);\n#ifdef X\nint g(int a)\n#else\nint g(long a)\n#endif\n{ "
       "return t_lambda0((int)a); }\nstatic int t_lambda0(int x){ return x;}\n"},
      {"a '{' after an attribute opens members, not a body",
       "struct __attribute__((packed)) { int (*f)(int); } o = { {(int:int x) return x} };\n",
       "static int t_lambda0(int x);\nstruct __attribute__((packed)) { int (*f)(int); } o = { "
       "t_lambda0 };\nstatic int t_lambda0(int x){ return x;}\n"},
      {"a digit separator is no character literal",
       "int big = 1'000;\nint f(void) {\n  return {(int:int x) return x}(big);\n}\n",
       "int big = 1'000;\nstatic int t_lambda0(int x);\nint f(void) {\n  return "
       "t_lambda0(big);\n}\nstatic int t_lambda0(int x){ return x;}\n"},
      {"the functions of a function inside a C++ guard stand inside it too",
       "#ifdef __cplusplus\nextern \"C\" {\n#endif\nint g(void) { return {(int:int x) return "
       "x}(1); }\n#ifdef __cplusplus\n}\n#endif\n",
       "#ifdef __cplusplus\nextern \"C\" {\n#endif\nstatic int t_lambda0(int x);\nint g(void) { "
       "return t_lambda0(1); }\nstatic int t_lambda0(int x){ return x;}\n#ifdef "
       "__cplusplus\n}\n#endif\n"},
  };
  // These cases compare text only, so they run without any compiler. The comparison is exact,
  // blanks and line ends included.
  for (const Case &c : cases) {
    clift_test::ScratchDir dir;
    write_file(dir.path / "t.cl", c.input);
    const RunResult built = clift_test::run_clift_build(dir.path, {"--no-line", "t.cl"});
    ASSERT_EQ(built.status, 0) << c.what << "\n" << built.err;
    EXPECT_EQ(read_file(dir.path / "t.cl.c"), c.output) << c.what;
  }
}

// True when the conditional directives of text open and close in pairs.
bool groups_balance(const std::string &text) {
  // Number of groups open at this point of the text. Checking it at each #endif, and not just at
  // the end, rejects an #endif that comes before its #if even though the total would be zero.
  long open = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // A last line without a line end runs to the end of the text; at then becomes size + 1, which
    // ends the loop.
    if (end == std::string::npos)
      end = text.size();
    const std::string line = text.substr(at, end - at);
    const std::size_t hash = line.find_first_not_of(" \t");
    if (hash != std::string::npos && line[hash] == '#') {
      // Takes the word directly behind the hash. For "#if L0" the blank is at 3, so the length is
      // 3 - 0 - 1 = 2 and the word is "if". For "#endif" nothing is found, the length becomes huge
      // and substr cuts it to the rest of the line. The word has to follow the hash without a
      // blank, as it does in the generator's text.
      const std::string word =
          line.substr(hash + 1, line.find_first_of(" \t(", hash + 1) - hash - 1);
      // Only directives that open or close a group count; #elif and #else leave the depth as it
      // is.
      if (word == "if" || word == "ifdef" || word == "ifndef")
        ++open;
      else if (word == "endif" && --open < 0)
        return false;
    }
    at = end + 1;
  }
  return open == 0;
}

// Generated text of many shapes: declarations, functions, tables, macros and groups at file level
// and inside bodies, literals that hold brackets, items that share a line, lambdas nested.
struct Generator {
  // Set from the seed and advanced by each pick, so the sequence of picks depends on nothing but
  // the seed.
  std::uint64_t state;
  // Raised once for each lambda written, nested ones and those in branches included. The test
  // hands the total to the model, so any new way of writing a lambda must go through lambda() to
  // keep the count right.
  unsigned lambdas = 0;
  unsigned names = 0; // names of the text's own, each used once

  // Returns a number from 0 to n - 1; n must not be zero, as it is the divisor. The unsigned
  // arithmetic wraps around by definition, so overflow is harmless here.
  unsigned pick(unsigned n) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<unsigned>((z ^ (z >> 31)) % n);
  }

  // Writes one lambda from int to int, so that any of them fits wherever an int (*)(int) is
  // wanted. The last statement has no semicolon, because in clift's notation the closing brace
  // ends it.
  std::string lambda(int depth) {
    ++lambdas;
    // One form spreads the body over two lines and the other keeps it on one, so that line ends
    // inside a lambda are covered as well.
    std::string body = pick(3) == 0 ? "\n    return x + 1" : " return x * 2";
    // Replaces the body by a call of a nested lambda on x. This way of nesting stops at depth 3.
    if (depth < 3 && pick(3) == 0)
      body = " return " + lambda(depth + 1) + "(x)";
    // Puts a conditional group with another lambda in front of the body. The line end before
    // #ifdef is needed, since a directive has to begin its line. This branch has no depth limit,
    // but it is taken one time in four, so the nesting dies out by chance.
    if (pick(4) == 0)
      body = "\n#ifdef G" + std::to_string(pick(3)) + "\n    x += " + lambda(depth + 1) +
             "(1);\n#endif\n   " + body;
    return "{(int:int x)" + body + "}";
  }

  // Writes one statement for the body of a generated function. It relies on the names n, s and c,
  // which item() declares there, so it cannot be used at file level.
  std::string statement() {
    switch (pick(6)) {
    case 0: {
      // Shares the counter with item(), so a local p7 and a file-level p7 cannot both appear in
      // one text.
      const std::string f = "p" + std::to_string(names++);
      return "  int (*" + f + ")(int) = " + lambda(0) + "; (void)" + f + ";\n";
    }
    case 1:
      return "  n += " + lambda(0) + "(n);\n";
    case 2:
      // The first closing brace here ends an arm of the if, not the function; a reader that ended
      // the item at it would put the definition into the middle of the body.
      return "  if (n) { n = " + lambda(0) + "(n); } else { n = 2; }\n";
    case 3:
      // An undefined L0 or L1 counts as 0 in #if, so without flags the #else branch is taken. Both
      // outer branches hold a lambda, while the optional #elif holds none.
      return "#if L" + std::to_string(pick(2)) + "\n  n += " + lambda(0) + "(1);\n" +
             (pick(2) ? "#elif M\n  n -= 1;\n" : "") + "#else\n  n += " + lambda(0) +
             "(2);\n#endif\n";
    case 4:
      // Opening brackets and an escaped quote in a string, and a closing one in a character
      // literal: counting them as code would upset the nesting of everything after them.
      return "  s = \"({[\\\"\"; c = ')';\n";
    default:
      return "  n = n * 3;\n";
    }
  }

  // Writes one piece of file-level text, ended by a line end so that the next piece may begin with
  // a directive.
  std::string item() {
    // Taken before the switch, so each item uses up a number even when its text does not show it.
    const std::string id = std::to_string(names++);
    switch (pick(9)) {
    case 0:
      return "typedef struct { int a; } T" + id + ";\n";
    case 1:
      // Two declarations share the line and only the second holds a lambda, so an item can begin
      // in the middle of a line.
      return "static int v" + id + " = 1; int (*w" + id + ")(int) = " + lambda(0) + ";\n";
    case 2: {
      std::string body;
      // Zero to three statements; the condition tests k before lowering it, so the unsigned
      // counter never wraps into another round.
      for (unsigned k = pick(4); k-- > 0;)
        body += statement();
      return "int f" + id + "(int n) {\n  const char *s; char c;\n" + body +
             "  (void)s; (void)c; return n;\n}\n";
    }
    case 3:
      // A single declaration with directives inside it: one lambda stands outside the group and
      // one within, and both belong to the same item.
      return "static int (*table" + id + "[])(int) = {\n  " + lambda(0) + ",\n#ifdef H\n  " +
             lambda(0) + ",\n#endif\n  0\n};\n";
    case 4:
      // The lambda sits inside a directive and no generated item uses the macro, yet it is counted
      // like the others.
      return "#define M" + id + " " + lambda(0) + "\n";
    case 5:
      return "#ifdef P" + id + "\nint (*p" + id + ")(int) = " + lambda(0) + ";\n#else\n" +
             "long q" + id + ";\n#endif\n";
    case 6:
      // The struct's braces are followed by more of the same declaration, and a function starts on
      // that line too, so neither a closing brace nor a line end alone marks where an item ends.
      return "struct s" + id + " { int a; } o" + id + " = { 1 }; int g" + id + "(void) { return " +
             lambda(0) + "(0); }\n";
    case 7:
      switch (pick(3)) {
      case 0:
        // Nothing here writes the matching closing brace. A C compiler does not define __cplusplus
        // and so never sees the opening one, while clift-build has to cope with items that follow
        // an unclosed brace.
        return "#ifdef __cplusplus\nextern \"C\" {\n#endif\n";
      case 1:
        // Both heads share the body after the #endif, so the group cannot be treated as a list of
        // whole items. The cast to int makes the call fit either type of n.
        return "#ifdef A\nint h" + id + "(int n)\n#else\nint h" + id +
               "(long n)\n#endif\n{ return " + lambda(0) + "((int)n); }\n";
      default:
        return "int k" + id + "(n) int n; { return " + lambda(0) + "(n); }\n";
      }
    default:
      return "\n";
    }
  }

  // Joins one to eight items. Read lambdas only after this returns, as the count grows while the
  // text is written.
  std::string text() {
    std::string all;
    for (unsigned k = 1 + pick(8); k-- > 0;)
      all += item();
    return all;
  }
};

// The placement that clift-build writes is the model's placement of its output in clift's layout.
TEST(Placement, SameAsTheModelOnGeneratedText) {
  // One directory serves all seeds. Every build below writes the same t.cl.c, so each result is
  // read into a string before the next build replaces it.
  clift_test::ScratchDir dir;
  // The seeds are fixed, so a failure comes back on the next run, and the message gives the seed
  // and the input.
  for (std::uint64_t seed = 1; seed <= 150; ++seed) {
    Generator generate{seed};
    const std::string input = generate.text();
    write_file(dir.path / "t.cl", input);
    const RunResult placed = clift_test::run_clift_build(dir.path, {"--no-line", "t.cl"});
    ASSERT_EQ(placed.status, 0) << input << placed.err;
    const std::string output = read_file(dir.path / "t.cl.c");
    // Builds the same input again in clift's own layout, which is the starting point from which
    // the model works out the placement.
    const RunResult laid_out =
        clift_test::run_clift_build(dir.path, {"--no-line", "--clift-layout", "t.cl"});
    ASSERT_EQ(laid_out.status, 0) << input << laid_out.err;
    const std::string clift_layout = read_file(dir.path / "t.cl.c");
    EXPECT_EQ(output,
              clift_reference::place_by_items(clift_layout, "t_lambda", 0, generate.lambdas))
        << "seed " << seed << ", input:\n"
        << input;
    // Whatever the model says: the groups balance as in the input, and the text compiles with
    // the groups on and off.
    EXPECT_EQ(groups_balance(output), groups_balance(input)) << "seed " << seed << "\n" << output;
    if (!std::string(CLIFT_TEST_GCC).empty()) {
      for (const char *defines : {"", "-DH -DG -DG0 -DG1 -DG2 -DA -DL1=1 -DP1 -DM"}) {
        const RunResult compiled = clift_test::run_shell(
            dir.path, std::string("'") + CLIFT_TEST_GCC + "' -std=c99 -fsyntax-only -w " + defines +
                          " t.cl.c");
        EXPECT_EQ(compiled.status, 0) << "seed " << seed << " " << defines << "\n"
                                      << compiled.err << output;
      }
    }
    // With #line directives, the same text but for the directives and the line ends put back.
    const RunResult directed = clift_test::run_clift_build(dir.path, {"t.cl"});
    ASSERT_EQ(directed.status, 0);
    EXPECT_EQ(clift_test::without_line_mapping(read_file(dir.path / "t.cl.c"), output), output)
        << "seed " << seed;
  }
}

} // namespace
