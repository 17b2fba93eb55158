// Runs the built clift-build in fresh folders and compares everything it prints and leaves behind:
// outputs with static generated functions and --include lines, every message with its file and
// line, exit statuses, depfiles, -I folders, and outputs that appear only whole and only after a
// clean translation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#ifdef CLIFT_TEST_HAVE_FORK
#include <sys/wait.h>
#endif
#include <utility>
#include <vector>

#include "test_support.h"
#include "text/system.h"

namespace {

namespace fs = std::filesystem;

// Where a missing included file was looked for without -I, after the reason of its message.
const char looked_in_cwd[] = " (looked for in the working folder; -I adds others)";
using clift_test::in_text_mode;
using clift_test::read_file;
using clift_test::run_clift_build;
using clift_test::run_shell;
using clift_test::RunResult;

using Names = std::set<std::string>;

const char synopsis[] = "usage: clift-build [-o OUTPUT] [--depfile FILE] [-I DIR]... [--include "
                        "HEADER]... [--no-line]\n"
                        "                   [--clift-layout] [--name-prefix NAME] [-w] [-Werror] "
                        "INPUT...\n";

const char help_text[] =
    "\n"
    "Translates each INPUT, C with lambdas and #includefx lines, into plain C for a build:\n"
    "the output is INPUT followed by .c, or OUTPUT; the generated functions are static; problems\n"
    "go to standard error as FILE:LINE: error: TEXT, and an input with problems leaves no output.\n"
    "Warnings, FILE:LINE: warning: TEXT, tell of text that the translation removes or misreads.\n"
    "#line directives give each line of the output the file and line it came from, so that a\n"
    "compiler's messages name the .cl file.\n"
    "\n"
    "options:\n"
    "  -o OUTPUT          write the translation of the one INPUT to OUTPUT\n"
    "  --depfile FILE     write a Make rule to FILE: the output depends on the one INPUT and\n"
    "                     on every file that #includefx read\n"
    "  -I DIR             look for a relative #includefx name in DIR; repeated, in the order\n"
    "                     given (without -I, in the working folder)\n"
    "  --include HEADER   put #include HEADER on top of each output; repeated, in order\n"
    "                     (a HEADER without <> or \"\" is put in \"\")\n"
    "  --no-line          write no #line directives\n"
    "  --clift-layout     put every prototype on top and every definition at the end, as\n"
    "                     clift does (without it, each goes right before and after the\n"
    "                     declaration or function that holds its lambda)\n"
    "  --name-prefix NAME name the generated functions NAME_lambda0, NAME_lambda1, ... in each\n"
    "                     output (without it, after the input: my-lib.cl gives my_lib_lambda0)\n"
    "  -w                 print no warnings\n"
    "  -Werror            make every warning an error\n"
    "  --help             print this help and exit\n"
    "  --version          print the version and exit\n"
    "\n"
    "exit status: 0 when every input was translated, 1 when one had problems, 2 for a usage "
    "error\n";

// A file to make before a run: text, or a folder when folder is set.
struct Entry {
  // Relative to the scratch folder, with '/' between folders. A name such as "inc/a.h" needs no
  // entry for "inc", since make creates the folders above a file.
  std::string name;
  std::string text;
  // The default lets a case write a file as just {name, text}. When it is set, text is ignored.
  bool folder = false;
};

// Lets a list of entries mix folders and files, as in {folder("sub"), {"b.cl", "b\n"}}. It is
// needed where the folder itself matters: an empty one to write into, or one that stands where a
// file is expected.
Entry folder(const std::string &name) {
  return {name, "", true};
}

// A fresh folder to run clift-build in. clift-build writes its outputs as they are and prints its
// messages in text mode.
struct Scratch {
  clift_test::ScratchDir dir;
  // Whether build() asks for clift's layout: the outputs compared here are written in it
  // (placement_test.cpp tests the default one).
  bool clift_layout = true;

  // Makes the entries in the order given. Tests call it again in the same folder to add files or
  // to give a file new text, as the loop that rewrites m.cl two hundred times does.
  void make(const std::vector<Entry> &entries) {
    for (const Entry &entry : entries) {
      const fs::path path = dir.path / entry.name;
      // For a file this makes the folder above it, which has to exist before the file can be
      // written. A folder that is already there is no error for create_directories, so several
      // entries may share one.
      fs::create_directories(entry.folder ? path : path.parent_path());
      if (!entry.folder)
        clift_test::write_file(path, entry.text);
    }
  }

  // Runs clift-build with args, after --clift-layout where clift_layout is set.
  RunResult build(const std::vector<std::string> &args) {
    std::vector<std::string> all = args;
    if (clift_layout)
      all.insert(all.begin(), "--clift-layout");
    return run_clift_build(dir.path, all);
  }

  // Runs clift-build, which must succeed silently.
  void build_cleanly(const std::vector<std::string> &args) {
    // Standard error must be empty, so a warning fails this just as an error does; inputs that are
    // meant to draw warnings go through expect_warned instead. The checks are EXPECT, not ASSERT,
    // so the caller still compares the outputs after one of them fails and the report shows both.
    const RunResult result = build(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
  }

  // The names in the scratch folder, folders and their content included.
  Names names() {
    // A set, so the order in which the folder is walked does not matter. Comparing the whole set,
    // rather than asking for one file, is what makes a forgotten temporary file or an output that
    // should be gone fail a test.
    Names found;
    for (const auto &entry : fs::recursive_directory_iterator(dir.path))
      found.insert(entry.path().lexically_relative(dir.path).generic_string());
    // generic_string writes '/' between folders on each platform, so an expected name such as
    // "sub/m.cl" matches everywhere.
    return found;
  }

  // A file left in the folder, without the #line lines of an output, which the tests of line
  // directives look at.
  std::string output(const std::string &name) {
    // Used for depfiles and for inputs as well, whose text has no such lines to drop. A test to
    // which the directives matter, or that needs the exact bytes, calls read_file instead.
    return clift_test::without_line_directives(read_file(dir.path / name));
  }
};

// Inheriting from Scratch lets the test bodies call make, build and names without an object.
// GoogleTest builds a new fixture for each test, so each one starts in an empty folder of its own.
struct BuildEndToEnd : testing::Test, Scratch {};

// --- Outputs -------------------------------------------------------------------------------------

struct Translation {
  const char *what;
  std::string input;
  std::string output;
};

// The expected texts show the layout of an output: prototypes on top with the latest lambda first,
// then the text with names in place of the lambdas, then the definitions in the order of their
// numbers, each after an empty line.
TEST_F(BuildEndToEnd, GeneratedFunctionsAreStaticUnlessTheyHaveAStorageClass) {
  // "static " is put before a return type unless the type starts with static or extern as a whole
  // word. "staticx" becomes "static staticx", while "static*" stays, because '*' ends the word.
  // Blanks before the word are kept, so " static int" keeps its space. With declarations in front,
  // what follows the last ';' decides: "struct pt; int" becomes "struct pt; static int".
  const Translation cases[] = {
      {"one lambda, a comment removed",
       "int main(void){ /* twice */ int (*g)(int) = {(int:int x) return 2*x}; return g(1); }\n",
       "static int in_lambda0(int x);\n"
       "int main(void){  int (*g)(int) = in_lambda0; return g(1); }\n"
       "\nstatic int in_lambda0(int x){ return 2*x;}\n"},
      {"return types that do and do not start with a storage class",
       "a = {( static int:void) 1};\n"
       "b = {(\textern char *:int n) n};\n"
       "c = {(staticx:) 2};\n"
       "d = {(externC:) 3};\n"
       "e = {(static:) 4};\n"
       "f = {(:) 5};\n"
       "g = {(\nstatic long:) 6};\n"
       "h = {(static_t:) 7};\n"
       "i = {(static*:) 8};\n",
       "static* in_lambda8();\n"
       "static static_t in_lambda7();\n"
       "\nstatic long in_lambda6();\n"
       "static  in_lambda5();\n"
       "static in_lambda4();\n"
       "static externC in_lambda3();\n"
       "static staticx in_lambda2();\n"
       "\textern char * in_lambda1(int n);\n"
       " static int in_lambda0(void);\n"
       "a = in_lambda0;\nb = in_lambda1;\nc = in_lambda2;\nd = in_lambda3;\ne = in_lambda4;\n"
       "f = in_lambda5;\ng = in_lambda6;\nh = in_lambda7;\ni = in_lambda8;\n"
       "\n static int in_lambda0(void){ 1;}\n"
       "\n\textern char * in_lambda1(int n){ n;}\n"
       "\nstatic staticx in_lambda2(){ 2;}\n"
       "\nstatic externC in_lambda3(){ 3;}\n"
       "\nstatic in_lambda4(){ 4;}\n"
       "\nstatic  in_lambda5(){ 5;}\n"
       "\n\nstatic long in_lambda6(){ 6;}\n"
       "\nstatic static_t in_lambda7(){ 7;}\n"
       "\nstatic* in_lambda8(){ 8;}\n"},
      {"declarations in the return type come before the prefix",
       "p = {(struct pt; int:const struct pt *p) return 1};\n"
       "q = {(struct a; struct b; extern int:void) 2};\n"
       "r = {(struct c;\n\t int:void) 3};\n",
       "struct c;\n\t static int in_lambda2(void);\n"
       "struct a; struct b; extern int in_lambda1(void);\n"
       "struct pt; static int in_lambda0(const struct pt *p);\n"
       "p = in_lambda0;\nq = in_lambda1;\nr = in_lambda2;\n"
       "\nstruct pt; static int in_lambda0(const struct pt *p){ return 1;}\n"
       "\nstruct a; struct b; extern int in_lambda1(void){ 2;}\n"
       "\nstruct c;\n\t static int in_lambda2(void){ 3;}\n"},
      {"a lambda inside another, found again in its definition",
       "f = {(int:int a) return {(extern int:int b) return b}(a)};\n",
       "extern int in_lambda1(int b);\n"
       "static int in_lambda0(int a);\n"
       "f = in_lambda0;\n"
       "\nstatic int in_lambda0(int a){ return in_lambda1(a);}\n"
       "\nextern int in_lambda1(int b){ return b;}\n"},
      {"no lambda", "#include <stdio.h>\nint x;\n", "#include <stdio.h>\nint x;\n"},
      {"nothing", "", ""},
  };
  // The cases share one folder, so each run has to replace the in.cl.c of the case before it,
  // longer or shorter.
  for (const Translation &translation : cases) {
    make({{"in.cl", translation.input}});
    build_cleanly({"in.cl"});
    EXPECT_EQ(clift_test::without_line_mapping(read_file(dir.path / "in.cl.c"), translation.output),
              translation.output)
        << translation.what;
  }
  // The last case was the empty input, so this also shows that an empty translation still leaves
  // an output file, which a build rule that waits for it needs.
  EXPECT_EQ(names(), (Names{"in.cl", "in.cl.c"}));
}

TEST_F(BuildEndToEnd, NumberingStartsAgainForEachInputUnderItsName) {
  make({{"a.cl", "a = {(int:int x) x};\nz = {(int:) 0};\n"}, {"b.cl", "b = {(void:void) f()};\n"}});
  build_cleanly({"a.cl", "b.cl", "a.cl"});
  EXPECT_EQ(output("a.cl.c"), "static int a_lambda1();\nstatic int a_lambda0(int x);\n"
                              "a = a_lambda0;\nz = a_lambda1;\n\nstatic int a_lambda0(int x){ x;}\n"
                              "\nstatic int a_lambda1(){ 0;}\n");
  EXPECT_EQ(output("b.cl.c"), "static void b_lambda0(void);\nb = b_lambda0;\n\n"
                              "static void b_lambda0(void){ f();}\n");
  EXPECT_EQ(names(), (Names{"a.cl", "a.cl.c", "b.cl", "b.cl.c"}));
}

// Each run: its arguments, and the outputs of the inputs it names, whole.
struct NamedRun {
  std::vector<std::string> args;
  // Pairs of a file name and its whole expected text, without #line lines.
  std::vector<std::pair<std::string, std::string>> outputs;
};

// The prefix is made from the last part of the path, cut at its first '.', with characters that a
// C name cannot hold turned into '_'. "sub/my-lib.v2.cl" gives "my-lib" and then "my_lib"; "2d.cl"
// gives "_2d", because a C name may not start with a digit. Under --name-prefix both outputs hold
// a shared_lambda0, which does not clash at link time since the functions are static.
TEST_F(BuildEndToEnd, NamesComeFromEachInputOrFromTheNamePrefix) {
  make({folder("sub"),
        {"sub/my-lib.v2.cl", "x = {(int:) 1};\n"},
        {"2d.cl", "y = {(int:) 2};\n"},
        {"sub/h.h", "{(int:) 3}\n"},
        {"main.cl", "#includefx \"sub/h.h\"\nz = {(int:) 4};\n"}});
  const NamedRun runs[] = {
      {{"sub/my-lib.v2.cl", "2d.cl"},
       {{"sub/my-lib.v2.cl.c",
         "static int my_lib_lambda0();\nx = my_lib_lambda0;\n\nstatic int my_lib_lambda0(){ 1;}\n"},
        {"2d.cl.c",
         "static int _2d_lambda0();\ny = _2d_lambda0;\n\nstatic int _2d_lambda0(){ 2;}\n"}}},
      {{"--name-prefix", "shared", "2d.cl", "sub/my-lib.v2.cl"},
       {{"2d.cl.c", "static int shared_lambda0();\ny = shared_lambda0;\n\n"
                    "static int shared_lambda0(){ 2;}\n"},
        {"sub/my-lib.v2.cl.c", "static int shared_lambda0();\nx = shared_lambda0;\n\n"
                               "static int shared_lambda0(){ 1;}\n"}}},
      // The spliced file's lambda takes the input's name, and the number that clift gives it.
      {{"main.cl"},
       {{"main.cl.c", "static int main_lambda1();\nstatic int main_lambda0();\n"
                      "main_lambda0\n\nz = main_lambda1;\n"
                      "\nstatic int main_lambda0(){ 3;}\n\nstatic int main_lambda1(){ 4;}\n"}}},
  };
  // The runs share the folder, so 2d.cl.c is first written with _2d_lambda0 and must then be
  // replaced by the text with shared_lambda0.
  for (const NamedRun &run : runs) {
    build_cleanly(run.args);
    for (const auto &[file, expected] : run.outputs)
      EXPECT_EQ(output(file), expected) << file;
  }
}

// Covers both spellings of the option, a separate value and one after '=', and the three forms of
// a header: with <>, with quotes of its own, and bare, where the quotes are added. b.cl has no
// lambda and no prototype and still gets the lines, so they do not depend on there being anything
// to declare.
TEST_F(BuildEndToEnd, IncludeLinesGoAboveThePrototypesOfEveryOutput) {
  make({{"a.cl", "#include <stdio.h>\na = {(int:int x) x};\n"}, {"b.cl", "b;\n"}});
  build_cleanly(
      {"--include", "<stddef.h>", "--include=\"local.h\"", "--include", "bare.h", "a.cl", "b.cl"});
  const std::string header = "#include <stddef.h>\n#include \"local.h\"\n#include \"bare.h\"\n";
  EXPECT_EQ(output("a.cl.c"), header + "static int a_lambda0(int x);\n#include <stdio.h>\n"
                                       "a = a_lambda0;\n\nstatic int a_lambda0(int x){ x;}\n");
  EXPECT_EQ(output("b.cl.c"), header + "b;\n");
}

// The folder out is made beforehand because an output into a missing folder is an error, which the
// table of failures covers. The names at the end show that -o replaces the default name: there is
// no a.cl.c beside out/a.c.
TEST_F(BuildEndToEnd, OutputOptionNamesTheOutput) {
  make({{"a.cl", "a = {(int:) 1};\n"}, folder("out")});
  build_cleanly({"-o", "out/a.c", "a.cl"});
  EXPECT_EQ(output("out/a.c"),
            "static int a_lambda0();\na = a_lambda0;\n\nstatic int a_lambda0(){ 1;}\n");
  EXPECT_EQ(names(), (Names{"a.cl", "out", "out/a.c"}));
}

// These command lines stand alone: no --clift-layout goes in front.
TEST_F(BuildEndToEnd, HelpAndVersionGoToStandardOutput) {
  clift_layout = false;
  const RunResult help = build({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, in_text_mode(std::string(synopsis) + help_text));
  EXPECT_EQ(help.err, "");
  const RunResult version = build({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, in_text_mode("clift-build 1.0.0\n"));
  EXPECT_EQ(version.err, "");
  EXPECT_TRUE(names().empty());
}

// Holds just the words that differ from case to case. The test puts "clift-build: error: " in
// front of them and the synopsis and the hint after them.
struct UsageError {
  std::vector<std::string> args;
  const char *error;
};

// The command lines stand alone, the one without arguments too: no --clift-layout goes in front.
TEST_F(BuildEndToEnd, UsageErrorsExitWithTwoAndTranslateNothing) {
  clift_layout = false;
  make({{"a.cl", "a = {(int:) 1};\n"}, {"b.cl", "b\n"}});
  const UsageError cases[] = {
      {{}, "no input file"},
      {{"--clift-layout"}, "no input file"},
      {{"--bogus", "a.cl"}, "unknown option '--bogus'"},
      {{"a.cl", "-o"}, "missing value after '-o'"},
      {{"a.cl", "--depfile"}, "missing value after '--depfile'"},
      {{"a.cl", "-I"}, "missing value after '-I'"},
      {{"a.cl", "--include"}, "missing value after '--include'"},
      {{"-o", "x.c", "a.cl", "b.cl"}, "'-o' takes exactly one input"},
      {{"--depfile", "x.d", "a.cl", "b.cl"}, "'--depfile' takes exactly one input"},
      {{"-o", "x.c", "-o", "y.c", "a.cl"}, "more than one '-o'"},
      {{"--depfile=", "a.cl"}, "empty value after '--depfile'"},
      {{"--depfile", "a.cl.c", "a.cl"}, "'--depfile' names the output itself"},
      {{"--depfile", "x.c", "-o", "x.c", "a.cl"}, "'--depfile' names the output itself"},
      {{"--depfile", "./x.c", "-o", "x.c", "a.cl"}, "'--depfile' names the output itself"},
#ifdef _WIN32 // where file names ignore case
      {{"--depfile", "X.C", "-o", "x.c", "a.cl"}, "'--depfile' names the output itself"},
#endif
      {{"--include=", "a.cl"}, "empty value after '--include'"},
      {{"a.cl", "--name-prefix"}, "missing value after '--name-prefix'"},
      {{"--name-prefix=", "a.cl"}, "empty value after '--name-prefix'"},
      {{"--name-prefix", "my-lib", "a.cl"}, "'--name-prefix' takes a C identifier, not 'my-lib'"},
      {{"--name-prefix=9lives", "a.cl"}, "'--name-prefix' takes a C identifier, not '9lives'"},
      {{"--name-prefix", "a", "--name-prefix", "b", "a.cl"}, "more than one '--name-prefix'"},
  };
  for (const UsageError &usage_error : cases) {
    const RunResult result = build(usage_error.args);
    EXPECT_EQ(result.status, 2) << usage_error.error;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              in_text_mode(std::string("clift-build: error: ") + usage_error.error + "\n" +
                           synopsis + "Try 'clift-build --help' for more information.\n"));
  }
  EXPECT_EQ(names(), (Names{"a.cl", "b.cl"}));
}

// The depfile and the output are compared as files: two spellings of one place are caught before
// either exists (a link to a folder, a folder and its way back), two places that look alike are
// not, and the null device takes both.
TEST_F(BuildEndToEnd, DepfileAndOutputAreToldApartAsFiles) {
  clift_layout = false;
  make({{"a.cl", "a = {(int:) 1};\n"}});
  fs::create_directory(dir.path / "real");
  fs::create_directory(dir.path / "other");
#ifndef _WIN32
  fs::create_directory_symlink("real", dir.path / "dl");
#endif
  struct Row {
    std::vector<std::string> args;
    bool refused;
  };
  const std::vector<Row> rows = {
#ifndef _WIN32
      {{"--depfile", "dl/x.c", "-o", "real/x.c", "a.cl"}, true},
#endif
      {{"--depfile", "other/../real/x.c", "-o", "real/x.c", "a.cl"}, true},
      {{"--depfile", "other/x.c", "-o", "real/x.c", "a.cl"}, false},
      {{"--depfile", "real/x.d", "-o", "real/x.c", "a.cl"}, false},
      {{"--depfile", clift::null_device_name, "-o", clift::null_device_name, "a.cl"}, false},
  };
  for (const Row &row : rows) {
    const RunResult result = build(row.args);
    EXPECT_EQ(result.status, row.refused ? 2 : 0) << row.args[1] << ": " << result.err;
    EXPECT_EQ(result.err.find("'--depfile' names the output itself") != std::string::npos,
              row.refused)
        << row.args[1];
    EXPECT_FALSE(row.refused && fs::exists(dir.path / "real" / "x.c"));
  }
}

// A UTF-8 byte order mark, which editors put at the start of a file, stays the output's very first
// bytes, before #line and prototypes, once; one at the start of a spliced file is dropped, since
// it would stand inside the text. Otherwise the output is that of the same files without marks.
TEST_F(BuildEndToEnd, AByteOrderMarkStaysFirstAndNoneStandsInside) {
  clift_layout = false;
  const std::string bom = "\xEF\xBB\xBF";
  const auto input = [](const std::string &header) {
    return "#includefx \"" + header + "\"\nint (*f)(int) = {(int:int x) return x + h};\n";
  };
  const std::string header = "int h = 1;\n";
  for (const bool marked_input : {true, false}) {
    for (const bool marked_header : {true, false}) {
      for (const std::vector<std::string> &layout :
           {std::vector<std::string>{"--no-line"}, {"--no-line", "--clift-layout"}}) {
        SCOPED_TRACE(std::string(marked_input ? "marked input" : "plain input") +
                     (marked_header ? ", marked header, " : ", plain header, ") + layout.back());
        make({{"a.cl", (marked_input ? bom : "") + input("h.clh")},
              {"h.clh", (marked_header ? bom : "") + header},
              {"plain.cl", input("plain.h")},
              {"plain.h", header}});
        std::vector<std::string> marked_args = layout;
        std::vector<std::string> plain_args = layout;
        for (const char *arg : {"-o", "a.c", "a.cl"})
          marked_args.push_back(arg);
        for (const char *arg : {"--name-prefix", "a", "-o", "plain.c", "plain.cl"})
          plain_args.push_back(arg);
        ASSERT_EQ(build(marked_args).status, 0);
        ASSERT_EQ(build(plain_args).status, 0);
        const std::string got = read_file(dir.path / "a.c");
        EXPECT_EQ(got, (marked_input ? bom : "") + read_file(dir.path / "plain.c"));
        EXPECT_EQ(got.find(bom, 1), std::string::npos);
      }
    }
  }
  // With #line directives, the mark comes before the first of them.
  make({{"a.cl", bom + input("h.clh")}, {"h.clh", bom + header}});
  ASSERT_EQ(build({"-o", "a.c", "a.cl"}).status, 0);
  const std::string directed = read_file(dir.path / "a.c");
  EXPECT_EQ(directed.substr(0, 9), bom + "#line ");
  EXPECT_EQ(directed.find(bom, 1), std::string::npos);
}

// --- Messages ------------------------------------------------------------------------------------

struct Failure {
  const char *what;
  std::vector<Entry> entries;
  std::vector<std::string> args;
  // The whole of standard error with plain line ends; in_text_mode is applied when it is compared.
  std::string err;
  Names left; // everything in the folder afterwards
};

// Starts at the colon after the line number so that a case can put any place in front: "m.cl:2" +
// no_colon is the complete message with its line end.
const char no_colon[] = ": error: no ':' before the first ')' in the lambda's signature\n";

// Runs each case in a fresh folder, in either layout: exit status 1, nothing on standard output,
// exactly err on standard error, and what is left in the folder.
template <std::size_t N> void expect_each_failure(const Failure (&cases)[N]) {
  for (const Failure &failure : cases) {
    SCOPED_TRACE(failure.what);
    if (failure.err.find("/proc/self/mem") != std::string::npos &&
        !clift_test::has_system_file("/proc/self/mem"))
      continue; // needs /proc/self/mem, a file that cannot be read
    for (const bool clift_layout : {true, false}) {
      SCOPED_TRACE(clift_layout ? "--clift-layout" : "the default layout");
      Scratch run;
      run.clift_layout = clift_layout;
      run.make(failure.entries);
      const RunResult result = run.build(failure.args);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, in_text_mode(failure.err));
      EXPECT_EQ(run.names(), failure.left);
    }
  }
}

// Each case in a fresh folder, in either layout: exit status 1, nothing on standard output, exactly
// err on standard error, and no output for the input that failed.
TEST_F(BuildEndToEnd, EachProblemIsToldAtItsFileAndLine) {
  const Failure cases[] = {
      {"missing included file",
       {{"m.cl", "x\n#includefx \"missing.h\"\n"}},
       {"m.cl"},
       "m.cl:2: error: cannot open included file 'missing.h': No such file or directory (looked "
       "for in the working folder; -I adds others)\n",
       {"m.cl"}},
      {"a folder as included file",
       {{"m.cl", "#includefx \"sub\"\n"}, folder("sub")},
       {"m.cl"},
       "m.cl:1: error: cannot open included file 'sub': Is a directory\n",
       {"m.cl", "sub"}},
      {"included file that cannot be read",
       {{"m.cl", "\n\n#includefx \"/proc/self/mem\"\n"}},
       {"m.cl"},
       "m.cl:3: error: cannot read included file '/proc/self/mem': Input/output error\n",
       {"m.cl"}},
      {"include cycle back to the input",
       {{"m.cl", "a\n#includefx \"a.h\"\n"}, {"a.h", "one\n\n#includefx \"m.cl\"\n"}},
       {"m.cl"},
       "a.h:3: error: include cycle: 'm.cl' is already being included\n",
       {"m.cl", "a.h"}},
      {"helper that includes itself",
       {{"m.cl", "#includefx \"a.h\"\n"}, {"a.h", "#includefx \"a.h\"\n"}},
       {"m.cl"},
       "a.h:1: error: include cycle: 'a.h' is already being included\n",
       {"m.cl", "a.h"}},
      {"include name in angle brackets",
       {{"m.cl", "#includefx <stdio.h>\n"}},
       {"m.cl"},
       "m.cl:1: error: expected a file name in double quotes after '#includefx'\n",
       {"m.cl"}},
      {"include name without closing quote",
       {{"m.cl", "x\n#includefx \"a.h\n"}},
       {"m.cl"},
       "m.cl:2: error: expected a file name in double quotes after '#includefx'\n",
       {"m.cl"}},
      {"lambda without ':'",
       {{"m.cl", "int x;\nf = {(int x) return x};\n"}},
       {"m.cl"},
       std::string("m.cl:2") + no_colon,
       {"m.cl"}},
      {"lambda without ')'",
       {{"m.cl", "\n\n\nf = {(int:int x\n"}},
       {"m.cl"},
       "m.cl:4: error: no ')' ends the lambda's signature\n",
       {"m.cl"}},
      {"lambda in a file spliced two levels down",
       {{"m.cl", "#includefx \"a.h\"\n"},
        {"a.h", "a\n#includefx \"b.h\"\n"},
        {"b.h", "b\n\nz = {(bad) 1};\n"}},
       {"m.cl"},
       std::string("b.h:3") + no_colon,
       {"m.cl", "a.h", "b.h"}},
      {"include in a file spliced two levels down",
       {{"m.cl", "m\n#includefx \"a.h\"\n"},
        {"a.h", "a\n#includefx \"b.h\"\n"},
        {"b.h", "b\n#includefx \"nope.h\"\n"}},
       {"m.cl"},
       "b.h:2: error: cannot open included file 'nope.h': No such file or directory (looked for in "
       "the working folder; -I adds others)\n",
       {"m.cl", "a.h", "b.h"}},
      {"nested lambda three deep, told at its own line",
       {{"m.cl", "x;\nf = {(int:int a)\n  return {(int:int b)\n    return {(int b) b}(b)}(a)};\n"}},
       {"m.cl"},
       std::string("m.cl:4") + no_colon,
       {"m.cl"}},
      {"nested lambda in a spliced file, told at its own line",
       {{"m.cl", "x\n#includefx \"a.h\"\n"}, {"a.h", "\n{(int:int a)\n\n {(inner) 2}}\n"}},
       {"m.cl"},
       std::string("a.h:4") + no_colon,
       {"m.cl", "a.h"}},
      {"lambda inside a signature, told at the lambda around it",
       {{"m.cl", "\ns = {({(bad) 1}:int)z};\n"}},
       {"m.cl"},
       std::string("m.cl:2") + no_colon,
       {"m.cl"}},
      {"lambda after block comments over several lines",
       {{"m.cl", "/* one\ntwo\nthree */ a;\n/* x\n*/ b = {(int x) 1};\n"}},
       {"m.cl"},
       std::string("m.cl:5") + no_colon,
       {"m.cl"}},
      {"include after a block comment over several lines",
       {{"m.cl", "/* one\ntwo */\n#includefx \"nope.h\"\n"}},
       {"m.cl"},
       "m.cl:3: error: cannot open included file 'nope.h': No such file or directory (looked for "
       "in the working folder; -I adds others)\n",
       {"m.cl"}},
      {"lambda after comments and a splice of several lines",
       {{"m.cl", "// c {(\nx\n/* a\n\n*/ /* b\n*/\n#includefx \"m.h\"\n/*\n*/ z = {(oops)};\n"},
        {"m.h", "one\ntwo\nthree\n"}},
       {"m.cl"},
       std::string("m.cl:9") + no_colon,
       {"m.cl", "m.h"}},
      {"spliced file, whose comments stay and keep their lines",
       {{"m.cl", "#includefx \"a.h\"\n"}, {"a.h", "/* kept\n   comment */\nq = {(q) 1};\n"}},
       {"m.cl"},
       std::string("a.h:3") + no_colon,
       {"m.cl", "a.h"}},
      {"failed include retried after later splices, told once per line",
       {{"m.cl", "#includefx \"missing.h\"\n#includefx \"a.h\"\n#includefx \"b.h\"\n"
                 "#includefx \"missing.h\"\n"},
        {"a.h", "a\n"},
        {"b.h", "b\n"}},
       {"m.cl"},
       "m.cl:1: error: cannot open included file 'missing.h': No such file or directory (looked "
       "for in the working folder; -I adds others)\n"
       "m.cl:4: error: cannot open included file 'missing.h': No such file or directory (looked "
       "for in the working folder; -I adds others)\n",
       {"m.cl", "a.h", "b.h"}},
      {"every problem of a file, in order",
       {{"m.cl", "#includefx \"missing.h\"\na = {(x) 1};\nc = {(y:"}},
       {"m.cl"},
       "m.cl:1: error: cannot open included file 'missing.h': No such file or directory (looked "
       "for in the working folder; -I adds others)\n" +
           std::string("m.cl:2") + no_colon + "m.cl:3: error: no ')' ends the lambda's signature\n",
       {"m.cl"}},
      {"the same broken helper in two inputs, told for each",
       {{"a.cl", "#includefx \"bad.h\"\n"}, {"b.cl", "#includefx \"bad.h\"\n"}, {"bad.h", "{(v)}"}},
       {"a.cl", "b.cl"},
       std::string("bad.h:1") + no_colon + "bad.h:1" + no_colon,
       {"a.cl", "b.cl", "bad.h"}},
      {"missing input ends the run",
       {{"b.cl", "b\n"}},
       {"missing.cl", "b.cl"},
       "missing.cl: error: cannot open: No such file or directory\n",
       {"b.cl"}},
      {"folder as input ends the run",
       {folder("sub"), {"b.cl", "b\n"}},
       {"sub", "b.cl"},
       "sub: error: cannot open: Is a directory\n",
       {"sub", "b.cl"}},
      {"input that cannot be read ends the run",
       {{"b.cl", "b\n"}},
       {"/proc/self/mem", "b.cl"},
       "/proc/self/mem: error: cannot read: Input/output error\n",
       {"b.cl"}},
      {"output that names a folder ends the run",
       {{"a.cl", "a\n"}, folder("a.cl.c"), {"b.cl", "b\n"}},
       {"a.cl", "b.cl"},
       "a.cl.c: error: cannot write: Is a directory\n",
       {"a.cl", "a.cl.c", "b.cl"}},
      {"output into a missing folder",
       {{"m.cl", "m = {(int:) 1};\n"}},
       {"-o", "missing/out.c", "m.cl"},
       "missing/out.c: error: cannot write: No such file or directory\n",
       {"m.cl"}},
      {"depfile into a missing folder takes the output with it",
       {{"m.cl", "m = {(int:) 1};\n"}},
       {"--depfile", "missing/m.d", "m.cl"},
       "missing/m.d: error: cannot write: No such file or directory\n",
       {"m.cl"}},
  };
  expect_each_failure(cases);
}

// A lambda found in a prototype or a definition is told at its own "{(", with #line directives and
// without, in either layout; problems come in the order of their lines, whatever the order lifting
// finds them in; a lambda that is never closed is a problem too. Each input fails and removes an
// earlier output.
TEST_F(BuildEndToEnd, LambdaProblemsAreToldAtTheirOwnLinesInTheirOrder) {
  struct Case {
    const char *what;
    std::vector<Entry> entries;
    std::string err;
  };
  const std::string unclosed = ": error: the lambda's brackets never balance: its '{(' is not "
                               "closed before the end of the input\n";
  const Case cases[] = {
      {"two deep in the input",
       {{"m.cl", "x;\nf = {(int:int a)\n\n  return {(int b) b}(a)};\n"}},
       std::string("m.cl:4") + no_colon},
      {"two and three deep in a spliced file",
       {{"m.cl", "int x;\n#includefx \"parse.clh\"\n"},
        {"parse.clh",
         "\n\n\nint (*p)(int) = {(int:int a)\n  return {(int:int b)\n\n"
         "   return {(bad) b}(b) + {(int:int c)\n\n    return {(worse) c}(c)}(1)}(a)};\n"}},
       std::string("parse.clh:7") + no_colon + "parse.clh:9" + no_colon},
      {"in a signature, found in the prototype",
       {{"m.cl", "int z;\ng = {(int:\n  {(bad) 1}) z};\n"}},
       std::string("m.cl:3") + no_colon},
      {"in the signature of a nested lambda of a spliced file",
       {{"m.cl", "#includefx \"a.h\"\n"},
        {"a.h", "f = {(int:int a)\n return {(int:\n\n {(bad) 2}) 1}};\n"}},
       std::string("a.h:4") + no_colon},
      {"a nested one found after a later line's",
       {{"m.cl", "f = {(int:int a)\n  return {(bad) 1}(a)};\n\ng = {(oops) 2};\n"}},
       std::string("m.cl:2") + no_colon + "m.cl:4" + no_colon},
      {"a nested one of a spliced file found after the input's",
       {{"m.cl", "#includefx \"a.h\"\ng = {(oops) 2};\n"},
        {"a.h", "f = {(int:int a)\n\n  return {(bad) 1}(a)};\n"}},
       std::string("a.h:3") + no_colon + "m.cl:2" + no_colon},
      {"never closed in the input",
       {{"m.cl",
         "a;\n\nint (*f)(int) = {(int:int c) return c == '{'};\nint main(void) { return 0; }\n"}},
       "m.cl:3: warning: character literal '{' inside a lambda counts as a bracket: the lambda may "
       "end early or run on; write '\\173'\n"
       "m.cl:3" +
           unclosed},
      {"never closed in a spliced file",
       {{"m.cl", "#includefx \"a.h\"\nint y;\n"},
        {"a.h", "x;\nint (*f)(int) = {(int:int c) return c == '\"'};\n"}},
       "a.h:2: warning: character literal '\"' inside a lambda hides the brackets up to the next "
       "'\"': the lambda may run on; write '\\042'\n"
       "a.h:2" +
           unclosed},
      {"problems of every pass, told in the order of the lines",
       {{"m.cl",
         "f = {(int x) x};\n#includefx \"missing.h\"\ng = {(int:int a)\n"
         "  return {(bad) a}(a)};\ns = \"http://x\";\n#includefx \"a.h\"\nh = {(oops) 1};\n"},
        {"a.h", "k = {(worse) 2};\n#includefx \"gone.h\"\n"}},
       std::string("m.cl:1") + no_colon +
           "m.cl:2: error: cannot open included file 'missing.h': No such file or directory "
           "(looked for in the working folder; -I adds others)\n"
           "m.cl:4" +
           no_colon +
           "m.cl:5: warning: '//' inside a string literal starts a comment here: the rest of the "
           "line is removed\n"
           "a.h:1" +
           no_colon +
           "a.h:2: error: cannot open included file 'gone.h': No such file or directory (looked "
           "for in the working folder; -I adds others)\n"
           "m.cl:7" +
           no_colon},
  };
  for (const Case &c : cases) {
    for (const bool line_directives : {true, false}) {
      for (const bool clift_layout : {true, false}) {
        SCOPED_TRACE(std::string(c.what) + (line_directives ? "" : ", --no-line") +
                     (clift_layout ? ", --clift-layout" : ""));
        Scratch run;
        run.clift_layout = clift_layout;
        run.make(c.entries);
        run.make({{"m.cl.c", "an earlier output\n"}});
        std::vector<std::string> args{"m.cl"};
        if (!line_directives)
          args.insert(args.begin(), "--no-line");
        const RunResult result = run.build(args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, in_text_mode(c.err));
        Names left;
        for (const Entry &entry : c.entries)
          left.insert(entry.name);
        EXPECT_EQ(run.names(), left);
      }
    }
  }
}

// A problem within an input spoils that input alone, while the exit status of the whole run still
// becomes 1. bad.cl stands in the middle so that both an output made before the failure and one
// made after it are checked.
TEST_F(BuildEndToEnd, OtherInputsAreTranslatedAfterOneFails) {
  make({{"a.cl", "a = {(int:) 1};\n"},
        {"bad.cl", "b = {(int) 2};\n"},
        {"c.cl", "c = {(int:) 3};\n"}});
  const RunResult result = build({"a.cl", "bad.cl", "c.cl"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, in_text_mode(std::string("bad.cl:1") + no_colon));
  EXPECT_EQ(output("a.cl.c"),
            "static int a_lambda0();\na = a_lambda0;\n\nstatic int a_lambda0(){ 1;}\n");
  // The failed input leaves the next one its numbers from 0 all the same.
  EXPECT_EQ(output("c.cl.c"),
            "static int c_lambda0();\nc = c_lambda0;\n\nstatic int c_lambda0(){ 3;}\n");
  EXPECT_EQ(names(), (Names{"a.cl", "a.cl.c", "bad.cl", "c.cl", "c.cl.c"}));
}

TEST_F(BuildEndToEnd, MemoryRunningOutLeavesNoOutputAndEndsTheRun) {
  if (clift_test::address_sanitizer)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
  if (!clift_test::can_limit_address_space())
    GTEST_SKIP() << clift_test::why_no_address_space_limit();
  // 32 MB hold the program and a 4 MB text, but not the 40 MB of prototypes and definitions that
  // 800,000 small lambdas turn into.
  std::string dense;
  for (int i = 0; i < 800000; ++i)
    dense += "{(:)}";
  make({{"small.cl", "s = {(int:) 1};\n"},
        {"dense.cl", dense + "\n"},
        {"dense.c", "stale\n"},
        {"dense.d", "dense.c: dense.cl\n"},
        {"later.cl", "later\n"}});
  const unsigned long long limit = 32ull << 20;
  RunResult result = run_clift_build(dir.path, {"small.cl"}, limit);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  result = run_clift_build(dir.path, {"-o", "dense.c", "--depfile", "dense.d", "dense.cl"}, limit);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, in_text_mode("dense.cl: error: out of memory\n"));
  result = run_clift_build(dir.path, {"small.cl", "dense.cl", "later.cl"}, limit);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, in_text_mode("dense.cl: error: out of memory\n"));
  EXPECT_EQ(names(), (Names{"small.cl", "small.cl.c", "dense.cl", "later.cl"}));
}

// Where memory runs out as an included file's text is put in place, the message names the
// directive: 24 MB hold the program and a 12 MB header read, but not the text it is spliced into
// beside it.
TEST_F(BuildEndToEnd, MemoryRunningOutWhileSplicingNamesTheDirective) {
  if (clift_test::address_sanitizer)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
  if (!clift_test::can_limit_address_space())
    GTEST_SKIP() << clift_test::why_no_address_space_limit();
  make({{"m.cl", "int a;\n#includefx \"small.h\"\n#includefx \"big.h\"\n"},
        {"small.h", "s;\n"},
        {"big.h", std::string(12u << 20, 'x') + "\n"},
        {"m.c", "stale\n"},
        {"m.d", "m.c: m.cl\n"}});
  const RunResult result =
      run_clift_build(dir.path, {"-o", "m.c", "--depfile", "m.d", "m.cl"}, 24ull << 20);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, in_text_mode("m.cl:3: error: out of memory while splicing 'big.h'\n"));
  EXPECT_EQ(names(), (Names{"m.cl", "small.h", "big.h"}));
}

// --- Outputs only whole, only after a clean translation ------------------------------------------

// The depfile of an input with problems still names every file read, so that a build which keeps
// no output for it runs again when one of them is mended.
TEST_F(BuildEndToEnd, FailureRemovesStaleOutputAndStillWritesTheDepfile) {
  // The lambda problem lies in the included file, so the depfile has to lead to h.h for the
  // mending of h.h to start a new run.
  make({{"m.cl", "#includefx \"h.h\"\n"},
        {"h.h", "m = {(int) 1};\n"},
        {"out.c", "stale\n"},
        {"out.d", "out.c: m.cl\n"}});
  const RunResult result = build({"-o", "out.c", "--depfile", "out.d", "m.cl"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, in_text_mode(std::string("h.h:1") + no_colon));
  // The planted rule did not name h.h, so this text can only come from the failed run. The target
  // is still out.c, though no such file is left: a rule whose target is missing is due.
  EXPECT_EQ(output("out.d"), "out.c: m.cl h.h\n");
  EXPECT_EQ(names(), (Names{"m.cl", "h.h", "out.d"}));
}

// Without its rule an output would not be remade when due: a depfile that cannot be written
// takes the output along.
TEST_F(BuildEndToEnd, DepfileThatCannotBeWrittenRemovesTheStaleOutput) {
  // The translation itself has no problem here, so the stale m.cl.c could have been replaced by a
  // good one; what removes it is the failed depfile alone.
  make({{"m.cl", "m = {(int:) 1};\n"}, {"m.cl.c", "stale\n"}});
  const RunResult result = build({"--depfile", "nowhere/m.d", "m.cl"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            in_text_mode("nowhere/m.d: error: cannot write: No such file or directory\n"));
  EXPECT_EQ(names(), (Names{"m.cl"}));
}

// Like a compiler's, an output or depfile that is a pipe or a device (/dev/null, say) is written
// into and stays what it is, also where a problem removes stale outputs: replacing it with a file,
// or removing it, would take the device away from everything else on the machine.
TEST_F(BuildEndToEnd, OutputsThatArePipesAreWrittenIntoAndKept) {
#ifndef CLIFT_TEST_HAVE_MKFIFO
  GTEST_SKIP() << "needs named pipes (mkfifo), /bin/sh and symbolic links";
#else
  if (!clift_test::has_posix_shell() || !clift_test::can_make_symlinks())
    GTEST_SKIP() << "needs /bin/sh and symbolic links";
  make({{"m.cl", "m = {(int:) 1};\n"}, {"bad.cl", "b = {(int) 1};\n"}});
  ASSERT_EQ(mkfifo((dir.path / "out.pipe").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir.path / "deps.pipe").c_str(), 0600), 0);
  // The outputs are compared in clift's layout, as in Scratch::build.
  const std::string clift_build = std::string("'") + CLIFT_BUILD_BINARY + "' --clift-layout";
  // The readers give up after a while, so that a pipe replaced by a file fails the test instead
  // of hanging it.
  const std::string readers =
      "timeout 20 cat out.pipe > got.c & timeout 20 cat deps.pipe > got.d & ";
  RunResult result = run_shell(dir.path, readers + clift_build +
                                             " -o out.pipe --depfile deps.pipe m.cl; s=$?; "
                                             "wait; exit $s");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(dir.path / "got.c"), "#line 1 \"m.cl\"\n"
                                           "static int m_lambda0();\n"
                                           "#line 1\n"
                                           "m = m_lambda0;\n"
                                           "\n"
                                           "#line 1\n"
                                           "static int m_lambda0(){ 1;}\n");
  EXPECT_EQ(read_file(dir.path / "got.d"), "out.pipe: m.cl\n");
  // After a problem the depfile is still written, and the output is not.
  result = run_shell(dir.path, "timeout 20 cat deps.pipe > got.d & " + clift_build +
                                   " -o out.pipe --depfile deps.pipe bad.cl; s=$?; wait; exit $s");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, in_text_mode(std::string("bad.cl:1") + no_colon));
  EXPECT_EQ(read_file(dir.path / "got.d"), "out.pipe: bad.cl\n");
  EXPECT_TRUE(fs::is_fifo(dir.path / "out.pipe"));
  EXPECT_TRUE(fs::is_fifo(dir.path / "deps.pipe"));
  // So is one reached through a link, as /dev/stdout is; the link stays.
  fs::create_symlink("out.pipe", dir.path / "link.c");
  result = run_shell(dir.path, "timeout 20 cat out.pipe > got.c & " + clift_build +
                                   " --no-line -o link.c m.cl; s=$?; wait; exit $s");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(dir.path / "got.c"),
            "static int m_lambda0();\nm = m_lambda0;\n\nstatic int m_lambda0(){ 1;}\n");
  EXPECT_TRUE(fs::is_symlink(dir.path / "link.c"));
  EXPECT_TRUE(fs::is_fifo(dir.path / "out.pipe"));
  EXPECT_EQ(names(),
            (Names{"m.cl", "bad.cl", "out.pipe", "deps.pipe", "link.c", "got.c", "got.d"}));
#endif
}

// A run in which an output would land on the input. The input m.cl is the same in each case and
// made by the test; stale lists what else lies there before the run.
struct Refusal {
  const char *what;
  std::vector<std::string> args;
  std::vector<Entry> stale;
  std::string err;
  Names left;
};

// To be put after the name of the output as it was given on the command line: "./m.cl" is told as
// "./m.cl", not shortened to "m.cl".
const char refused[] = ": error: an output of the input may not replace the input itself\n";

// Like a compiler, clift-build never writes over its input; what else the input would have made is
// removed as after any other problem.
TEST_F(BuildEndToEnd, OutputOrDepfileThatIsTheInputIsRefused) {
  const std::string input = "m = {(int:) 1};\n";
  // The first two cases also plant the other file that the run would make, the depfile or the
  // default output, and expect it to be gone. In the third the names differ and no path comparison
  // would find them equal: link.c is a hard link, so it takes the identity of the file to see that
  // output and input are one.
  const Refusal cases[] = {
      {"output",
       {"-o", "m.cl", "--depfile", "m.d", "m.cl"},
       {{"m.d", "m.cl: m.cl\n"}},
       std::string("m.cl") + refused,
       {"m.cl"}},
      {"depfile",
       {"--depfile", "./m.cl", "m.cl"},
       {{"m.cl.c", "stale\n"}},
       std::string("./m.cl") + refused,
       {"m.cl"}},
      {"output under a second name",
       {"-o", "link.c", "m.cl"},
       {},
       std::string("link.c") + refused,
       {"m.cl", "link.c"}},
  };
  for (const Refusal &refusal : cases) {
    SCOPED_TRACE(refusal.what);
    Scratch run;
    run.make({{"m.cl", input}});
    run.make(refusal.stale);
    // A link cannot be written as an Entry, so the expected name stands for the wish to have one.
    // It has to come after make, since a hard link needs its target to exist.
    if (refusal.left.count("link.c"))
      fs::create_hard_link(run.dir.path / "m.cl", run.dir.path / "link.c");
    const RunResult result = run.build(refusal.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, in_text_mode(refusal.err));
    EXPECT_EQ(run.names(), refusal.left);
    // The bytes of the input are compared too, because a file overwritten in place would keep its
    // name and pass the check above.
    EXPECT_EQ(run.output("m.cl"), input);
  }
}

// The default name of the input "m" is "m.c", and here that is a link back to "m". The run refuses
// this input and goes on, so b.cl still gets its output; the link is left where it was.
TEST_F(BuildEndToEnd, InputWhoseOutputIsItselfIsRefusedAndTheRunGoesOn) {
  if (!clift_test::can_make_symlinks())
    GTEST_SKIP() << "needs symbolic links";
  make({{"m", "m = {(int:) 1};\n"}, {"b.cl", "b\n"}});
  fs::create_symlink("m", dir.path / "m.c");
  const RunResult result = build({"m", "b.cl"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, in_text_mode(std::string("m.c") + refused));
  EXPECT_EQ(output("m"), "m = {(int:) 1};\n");
  EXPECT_EQ(output("b.cl.c"), "b\n");
  EXPECT_EQ(names(), (Names{"m", "m.c", "b.cl", "b.cl.c"}));
}

TEST_F(BuildEndToEnd, OutputAndDepfileAreNewFilesPutInPlace) {
  // "fresh" is written by the test itself in the ordinary way and serves as the measure of the
  // permissions that a new file gets here, whatever the umask is.
  make({{"m.cl", "m = {(int:) 1};\n"}, {"m.cl.c", "old\n"}, {"m.d", "old: rule\n"}, {"fresh", ""}});
  // Second names for the old files keep the old bytes: they were not written over.
  fs::create_hard_link(dir.path / "m.cl.c", dir.path / "old.c");
  fs::create_hard_link(dir.path / "m.d", dir.path / "old.d");
  build_cleanly({"--depfile", "m.d", "m.cl"});
  EXPECT_EQ(output("m.cl.c"),
            "static int m_lambda0();\nm = m_lambda0;\n\nstatic int m_lambda0(){ 1;}\n");
  EXPECT_EQ(output("m.d"), "m.cl.c: m.cl\n");
  EXPECT_EQ(output("old.c"), "old\n");
  EXPECT_EQ(output("old.d"), "old: rule\n");
  // They get the permissions of any new file, not the private ones of a temporary file.
  for (const char *made : {"m.cl.c", "m.d"})
    EXPECT_EQ(fs::status(dir.path / made).permissions(),
              fs::status(dir.path / "fresh").permissions())
        << made;
  EXPECT_EQ(names(), (Names{"fresh", "m.cl", "m.cl.c", "m.d", "old.c", "old.d"}));
}

#ifdef CLIFT_TEST_HAVE_UTIMENSAT
// The inode and modification time of the file at path.
std::pair<ino_t, long long> identity(const fs::path &path) {
  // lstat looks at the name itself and not through a link, so an output replaced by a link would
  // show as a change. A path that cannot be looked at gives {0, 0}, which does not match what was
  // noted for a file that was there.
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0)
    return {0, 0};
  // Whole seconds are enough, because make_old sets the time so far back that a rewrite cannot
  // fall into the same second.
  return {info.st_ino, static_cast<long long>(info.st_mtim.tv_sec)};
}

// Gives the file at path a modification time long past, so that a rewrite shows.
void make_old(const fs::path &path) {
  // The first value is the time of the last access and the second that of the last change, in the
  // order utimensat takes them.
  const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  // A failed ASSERT leaves this helper and not the test that called it; the test goes on with the
  // failure recorded.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), past, 0), 0) << path;
}
#endif

// One state of m.c before the run, and whether the run must leave the file alone. The result must
// be the same bytes in each case; what differs is whether they were written again.
struct Standing {
  const char *what;
  std::string output; // what the output holds before the run
  bool kept;
};

// An output or depfile that holds the bytes already is left as it is, time and all, so that what
// is made from it is not made again; any other bytes, even as many, are replaced.
TEST_F(BuildEndToEnd, OutputsThatHoldTheBytesAlreadyAreLeftUntouched) {
#ifndef CLIFT_TEST_HAVE_UTIMENSAT
  GTEST_SKIP() << "needs inode numbers and utimensat to tell a file left alone";
#else
  // Holds the #line lines, as this test is about exact bytes and runs without --no-line. A change
  // in the form of the directives has to be made here as well.
  const std::string translated = "#line 1 \"m.cl\"\n"
                                 "static int m_lambda0();\n"
                                 "#line 1\n"
                                 "m = m_lambda0;\n"
                                 "\n"
                                 "#line 1\n"
                                 "static int m_lambda0(){ 1;}\n";
  std::string one_byte_off = translated;
  // Flips the lowest bit of the byte in the middle. The length stays the same, so a program that
  // compared sizes alone would wrongly keep this file.
  one_byte_off[translated.size() / 2] ^= 1;
  const Standing cases[] = {
      {"the same bytes", translated, true},
      {"as many other bytes", one_byte_off, false},
      {"all but the last byte", translated.substr(0, translated.size() - 1), false},
      {"one byte more", translated + "\n", false},
      {"nothing", "", false},
  };
  for (const Standing &standing : cases) {
    SCOPED_TRACE(standing.what);
    Scratch run;
    // The depfile holds the right rule from the start in each case, so it must stay untouched even
    // where m.c is replaced: the two files are judged apart from each other.
    run.make({{"m.cl", "m = {(int:) 1};\n"}, {"m.c", standing.output}, {"m.d", "m.c: m.cl\n"}});
    // Without this the files would be only moments old, and a rewrite within the same second would
    // leave the time looking unchanged.
    make_old(run.dir.path / "m.c");
    make_old(run.dir.path / "m.d");
    const auto output_before = identity(run.dir.path / "m.c");
    const auto depfile_before = identity(run.dir.path / "m.d");
    run.build_cleanly({"-o", "m.c", "--depfile", "m.d", "m.cl"});
    EXPECT_EQ(read_file(run.dir.path / "m.c"), translated);
    EXPECT_EQ(read_file(run.dir.path / "m.d"), "m.c: m.cl\n");
    EXPECT_EQ(identity(run.dir.path / "m.d"), depfile_before);
    if (standing.kept) {
      EXPECT_EQ(identity(run.dir.path / "m.c"), output_before);
    } else {
      // The new file is complete before it takes the old one's place, so both exist for a moment
      // and cannot share an inode number. The same number would mean that the old file had been
      // written over.
      EXPECT_NE(identity(run.dir.path / "m.c").first, output_before.first);
      EXPECT_NE(identity(run.dir.path / "m.c").second, output_before.second);
    }
    EXPECT_EQ(run.names(), (Names{"m.cl", "m.c", "m.d"}));
  }
#endif
}

// Replacing an output never leaves its path empty, not for a moment: a build that reads it
// meanwhile (another job, an editor) sees the old file or the new one.
TEST_F(BuildEndToEnd, OutputAndDepfileNeverGoMissingWhileReplaced) {
  // Each run makes other bytes of both: the input includes another file each time.
  make({{"a.h", "a = {(int:) 1};\n"}, {"b.h", "b = {(int:) 2};\n"}});
  // The first version includes a.h and the loop starts with b.h, so the very first pass already
  // changes the bytes of both files. Were they the same, clift-build would leave the files alone
  // and there would be no replacement to watch.
  make({{"m.cl", "#includefx \"a.h\"\n"}});
  build_cleanly({"-o", "m.c", "--depfile", "m.d", "m.cl"});
  // Set by the test and read by the watcher thread; the two counters go the other way. They are
  // atomic because both threads touch them while the other runs.
  std::atomic<bool> done{false};
  std::atomic<long> misses{0}, looks{0};
  std::thread watcher([&] {
    // The paths are put together once, before the loop, so that the watcher spends its time
    // looking and is more likely to hit a short gap.
    const std::string output = (dir.path / "m.c").string(), depfile = (dir.path / "m.d").string();
    struct stat info;
    while (!done) {
      for (const std::string &path : {output, depfile})
        if (stat(path.c_str(), &info) != 0)
          ++misses;
      ++looks;
    }
  });
  // Even passes include b.h and odd ones a.h. The last pass is i = 199, an odd one, which is why
  // the depfile checked at the end names a.h.
  for (int i = 0; i < 200; ++i) {
    make({{"m.cl", std::string("#includefx \"") + (i % 2 == 0 ? "b" : "a") + ".h\"\n"}});
    const RunResult result = build({"-o", "m.c", "--depfile", "m.d", "m.cl"});
    ASSERT_EQ(result.status, 0) << result.err;
  }
  // Has to come before the join: the watcher loops until it sees this flag, so joining first would
  // wait without end.
  done = true;
  watcher.join();
  // The number of looks is added to the message to show how closely the files were watched.
  EXPECT_EQ(misses, 0) << "in " << looks << " looks";
  EXPECT_EQ(output("m.d"), "m.c: m.cl a.h\n");
  EXPECT_EQ(names(), (Names{"a.h", "b.h", "m.cl", "m.c", "m.d"}));
}

// One shell command in a fresh folder. "CB" stands for the path of the program, which the loop
// puts in, in quotes.
struct DescriptorOutput {
  const char *what;
  std::string command; // CB is clift-build
  std::string printed; // what the command's standard output, got.c, holds after it
  int status;
};

// An output that names one of the run's descriptors, as /dev/stdout does, goes where that
// descriptor leads, at its offset, as a redirection expects; the link stays, also after a problem.
TEST_F(BuildEndToEnd, OutputsThatNameADescriptorGoWhereItLeads) {
  if (!clift_test::has_posix_shell() || !clift_test::can_make_symlinks() ||
      !clift_test::has_system_file("/proc/self/fd/1"))
    GTEST_SKIP() << "needs /bin/sh, symbolic links and /proc/self/fd";
  const std::string translated =
      "static int m_lambda0();\nm = m_lambda0;\n\nstatic int m_lambda0(){ 1;}\n";
  const DescriptorOutput cases[] = {
      {"a link to /proc/self/fd/1", "CB --no-line -o out.c m.cl > got.c", translated, 0},
      {"after what the descriptor holds",
       "{ echo first; CB --no-line -o out.c m.cl; echo last; } > got.c",
       "first\n" + translated + "last\n", 0},
      {"a link to that link", "CB --no-line -o again.c m.cl > got.c", translated, 0},
      {"the depfile", "CB --no-line -o m.c --depfile out.c m.cl > got.c", "m.c: m.cl\n", 0},
      {"a problem", "echo kept > got.c; CB -o out.c bad.cl >> got.c", "kept\n", 1},
      {"/dev/fd/1", "CB --no-line -o /dev/fd/1 m.cl > got.c", translated, 0},
  };
  for (const DescriptorOutput &output : cases) {
    SCOPED_TRACE(output.what);
    Scratch run;
    run.make({{"m.cl", "m = {(int:) 1};\n"}, {"bad.cl", "b = {(int) 1};\n"}});
    fs::create_symlink("/proc/self/fd/1", run.dir.path / "out.c");
    fs::create_symlink("out.c", run.dir.path / "again.c");
    std::string command = output.command;
    // The outputs are compared in clift's layout, as in Scratch::build.
    command.replace(command.find("CB"), 2,
                    std::string("'") + CLIFT_BUILD_BINARY + "' --clift-layout");
    const RunResult result = run_shell(run.dir.path, command);
    EXPECT_EQ(result.status, output.status) << result.err;
    EXPECT_EQ(read_file(run.dir.path / "got.c"), output.printed);
    EXPECT_EQ(fs::read_symlink(run.dir.path / "out.c"), "/proc/self/fd/1");
    EXPECT_EQ(fs::read_symlink(run.dir.path / "again.c"), "out.c");
    Names left{"m.cl", "bad.cl", "out.c", "again.c", "got.c"};
    if (output.command.find("-o m.c") != std::string::npos)
      left.insert("m.c");
    EXPECT_EQ(run.names(), left);
  }
  // The machine's own /dev/stdout, tried only once the links above have shown that it is
  // written through rather than replaced.
  if (HasFailure() || !fs::is_symlink("/dev/stdout"))
    return;
  const fs::path link = fs::read_symlink("/dev/stdout");
  make({{"m.cl", "m = {(int:) 1};\n"}});
  const RunResult result = run_shell(dir.path, std::string("'") + CLIFT_BUILD_BINARY +
                                                   "' --clift-layout --no-line -o /dev/stdout "
                                                   "m.cl > got.c");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(dir.path / "got.c"), translated);
  EXPECT_TRUE(fs::is_symlink("/dev/stdout"));
  EXPECT_EQ(fs::read_symlink("/dev/stdout"), link);
}

TEST_F(BuildEndToEnd, InputNameAsLongAsANameMayBeStillTranslates) {
  // 253 bytes and ".c" make the longest name a folder may hold; the temporary name must fit too.
  const std::string name = std::string(250, 'n') + ".cl";
  make({{name, "n = {(int:) 1};\n"}});
  build_cleanly({name});
  // The function name keeps all 250 letters: the prefix is not shortened for a long input name.
  const std::string lambda = std::string(250, 'n') + "_lambda0";
  EXPECT_EQ(output(name + ".c"), "static int " + lambda + "();\nn = " + lambda +
                                     ";\n\nstatic int " + lambda + "(){ 1;}\n");
  EXPECT_EQ(names(), (Names{name, name + ".c"}));
}

TEST_F(BuildEndToEnd, WriteThatFailsLeavesNothingAndTheRunGoesOn) {
  if (!clift_test::has_posix_shell())
    GTEST_SKIP() << "needs /bin/sh for ulimit -f";
  // Under a file-size limit of a few blocks, the first output cannot be written whole.
  make({{"big.cl", std::string(20000, 'x') + "\n"},
        {"big.cl.c", "stale\n"},
        {"small.cl", "s = {(int:) 1};\n"}});
  const RunResult result =
      run_shell(dir.path, std::string("ulimit -f 4 && exec '") + CLIFT_BUILD_BINARY +
                              "' --clift-layout big.cl small.cl");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, in_text_mode("big.cl.c: error: cannot write: File too large\n"));
  EXPECT_EQ(output("small.cl.c"),
            "static int small_lambda0();\ns = small_lambda0;\n\nstatic int small_lambda0(){ 1;}\n");
  EXPECT_EQ(names(), (Names{"big.cl", "small.cl", "small.cl.c"}));
}

// --- Depfiles ------------------------------------------------------------------------------------

TEST_F(BuildEndToEnd, DepfileListsEveryFileReadOnceInTheOrderRead) {
  // After each splice the search starts again from the top, so b.h, spliced in with a.h, is read
  // before c.h; the second a.h reads a.h and b.h again.
  make({{"main.cl", "#includefx \"a.h\"\n#includefx \"c.h\"\n#includefx \"a.h\"\n"},
        {"a.h", "#includefx \"b.h\"\n{(int:) 1}\n"},
        {"b.h", "b\n"},
        {"c.h", "c\n"}});
  build_cleanly({"--depfile", "main.d", "main.cl"});
  // a.h and b.h are each read twice and listed once, at the place of their first reading.
  EXPECT_EQ(output("main.d"), "main.cl.c: main.cl a.h b.h c.h\n");
  // The double line ends come from splicing: the text of a file ends with its own line end, and
  // the line end of the directive follows it. "b" stands for the directive within a.h, so it is
  // followed by an empty line, and the same holds for a.h within main.cl. As a.h is spliced twice,
  // its one lambda becomes two functions, numbers 0 and 1.
  EXPECT_EQ(output("main.cl.c"),
            "static int main_lambda1();\nstatic int main_lambda0();\n"
            "b\n\nmain_lambda0\n\nc\n\nb\n\nmain_lambda1\n\n"
            "\nstatic int main_lambda0(){ 1;}\n\nstatic int main_lambda1(){ 1;}\n");
  EXPECT_EQ(names(), (Names{"main.cl", "main.cl.c", "main.d", "a.h", "b.h", "c.h"}));
}

TEST_F(BuildEndToEnd, DepfileOfAFileWithoutIncludesNamesTheInputAlone) {
  // The #include line is there to show that an ordinary include is not followed and does not reach
  // the depfile. The old rule with old.h in it must be replaced and not added to.
  make({{"m.cl", "#include <stdio.h>\n"}, {"m.d", "stale: old.h\n"}});
  build_cleanly({"--depfile=m.d", "-o", "m.c", "m.cl"});
  EXPECT_EQ(output("m.d"), "m.c: m.cl\n");
  EXPECT_EQ(names(), (Names{"m.cl", "m.c", "m.d"}));
}

TEST_F(BuildEndToEnd, DepfileEscapesNamesAndMakeReadsThemBack) {
  // Tells whether the system takes a backslash as a separator: where it does, "back" counts as a
  // folder and a file of this name cannot be made.
  if (fs::path("back\\ slash.h").has_parent_path())
    GTEST_SKIP() << "a backslash separates folders in this system's paths";
  // A folder name with a blank, '#' and '$', each of which means something to make, so that the
  // folder part of a name is escaped as well as the file part.
  const std::string helpers = "my dir#1$";
  make({{"in put.cl", "x\n#includefx \"a b$x.h\"\n#includefx \"back\\ slash.h\"\n"},
        {helpers + "/a b$x.h", "a\n"},
        {helpers + "/back\\ slash.h", "b\n"}});
  build_cleanly({"-I", helpers, "-o", "out put.c", "--depfile", "de p.d", "in put.cl"});
  EXPECT_EQ(output("de p.d"), "out\\ put.c: in\\ put.cl my\\ dir\\#1$$/a\\ b$$x.h "
                              "my\\ dir\\#1$$/back\\\\\\ slash.h\n");
  // Each spliced file stands in for its directive line, whose line end stays.
  EXPECT_EQ(output("out put.c"), "x\na\n\nb\n\n");

  const std::string make_program = CLIFT_TEST_MAKE;
  if (make_program.empty() || !clift_test::has_posix_shell())
    GTEST_SKIP() << "no make and /bin/sh to read the depfile back";
  clift_test::write_file(dir.path / "rules.mk", "include de\\ p.d\n%.c:\n\t@:\n");
  // The plain names, as the files are called on disk. Make has to arrive at exactly these from the
  // escaped ones.
  const std::vector<std::string> prerequisites = {"in put.cl", helpers + "/a b$x.h",
                                                  helpers + "/back\\ slash.h"};
  // A greater number means an older file. Times are set outright rather than waited for, so the
  // test does not depend on how finely the file system keeps time.
  const auto set_time = [&](const std::string &name, int seconds_ago) {
    fs::last_write_time(dir.path / name,
                        fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
  };
  // With -q make runs nothing and answers by its status: 0 when the target is up to date, 1 when
  // it is due, and 2 for an error, such as a prerequisite that it can neither find nor make.
  const auto question = [&] {
    return run_shell(dir.path, "'" + make_program + "' -q -f rules.mk 'out put.c'");
  };
  for (const std::string &name : prerequisites)
    set_time(name, 1000);
  // Newer than each prerequisite, which were set to 1000 seconds ago, so the output counts as up
  // to date.
  set_time("out put.c", 500);
  // Up to date only if make found every prerequisite under the very name it was given ...
  RunResult asked = question();
  EXPECT_EQ(asked.status, 0) << asked.err;
  // ... and each of them, made newer, makes the output out of date.
  for (const std::string &name : prerequisites) {
    // 100 seconds ago is newer than the output's 500, so this one file makes the output due.
    set_time(name, 100);
    asked = question();
    EXPECT_EQ(asked.status, 1) << name << ": " << asked.err;
    // Made old again, so that the next name is tried alone; otherwise the first file would keep
    // the output due and the later ones would not be tested.
    set_time(name, 1000);
  }
}

// --- Include folders -----------------------------------------------------------------------------

TEST_F(BuildEndToEnd, IncludeFoldersAreSearchedInTurn) {
  // An absolute name is taken as it is, without the -I folders, and appears unchanged in the
  // depfile.
  const std::string absolute = (dir.path / "abs.h").string();
  make({{"one/x.h", "one x\n"},
        {"two/x.h", "two x\n"},
        {"two/y.h", "two y\n"},
        {"abs.h", "abs\n"},
        {"m.cl", "#includefx \"x.h\"\n#includefx \"y.h\"\n#includefx \"" + absolute + "\"\n"}});
  // A trailing '/' gives no doubled one in the names.
  build_cleanly({"-I", "one/", "-Itwo", "--depfile", "m.d", "m.cl"});
  // x.h is in both folders and the first one given wins; y.h is only in two, so the search has to
  // go on past one.
  EXPECT_EQ(output("m.cl.c"), "one x\n\ntwo y\n\nabs\n\n");
  EXPECT_EQ(output("m.d"), "m.cl.c: m.cl one/x.h two/y.h " + absolute + "\n");
  // The same folders the other way round now give the x.h of two. The depfile follows, so that it
  // names the file that was really read.
  build_cleanly({"-Itwo", "-I", "one", "--depfile", "m.d", "m.cl"});
  EXPECT_EQ(output("m.cl.c"), "two x\n\ntwo y\n\nabs\n\n");
  EXPECT_EQ(output("m.d"), "m.cl.c: m.cl two/x.h two/y.h " + absolute + "\n");
}

TEST_F(BuildEndToEnd, ProblemsInFilesFoundInIncludeFoldersNameTheFoundPath) {
  make({{"inc/a.h", "a\n#includefx \"b.h\"\n"},
        {"inc/b.h", "\nb = {(b) 1};\n#includefx \"b.h\"\n"},
        {"m.cl", "#includefx \"a.h\"\n"}});
  const RunResult result = build({"-I", "inc", "m.cl"});
  EXPECT_EQ(result.status, 1);
  // The place of a problem is the path under which the file was found, "inc/b.h", while the quoted
  // name in the cycle message is the one written in the directive, "b.h". The lambda problem and
  // the cycle are both told, in the order of their lines.
  EXPECT_EQ(result.err,
            in_text_mode("inc/b.h:2" + std::string(no_colon) +
                         "inc/b.h:3: error: include cycle: 'b.h' is already being included\n"));
  EXPECT_EQ(names(), (Names{"inc", "inc/a.h", "inc/b.h", "m.cl"}));
}

TEST_F(BuildEndToEnd, FolderOfTheNameIsPassedOverInTheSearch) {
  // The first folder holds something called x.h that is a folder itself, so the search has to go
  // on to b. Where no file of the name turns up, as in the table of failures, such a folder is
  // reported as "Is a directory".
  make({folder("a/x.h"), {"b/x.h", "from b\n"}, {"m.cl", "#includefx \"x.h\"\n"}});
  build_cleanly({"-I", "a", "-I", "b", "m.cl"});
  EXPECT_EQ(output("m.cl.c"), "from b\n\n");
}

#ifdef CLIFT_TEST_HAVE_FORK
// A signal sent to clift-build while it writes its output, with the status it ended with, or
// nothing when no run could be caught writing (the machine wrote it too fast every time).
struct Interrupted {
  bool caught = false;
  // As waitpid gives it, to be read with WIFEXITED, WIFSIGNALED and their kind. It means something
  // only when caught is set.
  int status = 0;
};

// True while a temporary file of clift-build's stands in folder, or while the run child holds a
// file without a name open there (its descriptor's link reads "FOLDER/#INODE (deleted)").
bool temporary_file_open(const fs::path &folder, pid_t child) {
  // With an error code passed in, a folder that cannot be opened gives an empty walk instead of an
  // exception. That is to be expected for the child's folder in /proc, which goes when the child
  // does and does not exist on some systems.
  std::error_code error;
  for (const auto &entry : fs::directory_iterator(folder, error))
    if (entry.path().filename().string().rfind(".clift-", 0) == 0)
      return true;
  // The link of a descriptor shows the full path with links resolved, so the folder has to be
  // brought into the same form before the two are compared.
  const std::string unnamed = fs::canonical(folder).string() + "/#";
  const std::string deleted = " (deleted)";
  for (const auto &entry :
       fs::directory_iterator("/proc/" + std::to_string(child) + "/fd", error)) {
    // A descriptor closed between the listing and this call gives an empty string, which matches
    // nothing. The length is checked before the subtraction below, which would otherwise wrap
    // around for a target shorter than the ending.
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (target.rfind(unnamed, 0) == 0 && target.size() > deleted.size() &&
        target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
      return true;
  }
  return false;
}

// Runs clift-build on the input in folder, with the signal ignored from the start if asked, and
// sends it that signal once its temporary file exists.
Interrupted interrupt_while_writing(const fs::path &folder, const char *input, int signal_number,
                                    bool ignored) {
  pid_t child = 0;
  // Captures child by reference, so that in each attempt it looks at the process started last.
  const auto writing = [&] { return temporary_file_open(folder, child); };
  // Catching a run in the act depends on timing, so it is tried up to twenty times before the
  // function gives up.
  for (int attempt = 0; attempt < 20; ++attempt) {
    child = fork();
    if (child == 0) {
      // Done between fork and exec because an ignored signal stays ignored in the new program;
      // this is how a caller such as nohup passes it on.
      if (ignored)
        std::signal(signal_number, SIG_IGN);
      if (chdir(folder.c_str()) == 0)
        execl(CLIFT_BUILD_BINARY, CLIFT_BUILD_BINARY, input, static_cast<char *>(nullptr));
      // Reached only when the folder or the program could not be entered or started. _exit leaves
      // the copied state of the test process alone: its buffers are not written out a second time
      // and its exit handlers do not run.
      _exit(127);
    }
    bool seen = false;
    int status = 0;
    // With WNOHANG waitpid returns 0 as long as the child runs, so this looks again and again
    // without a pause until the temporary file shows or the child has ended. In the second case
    // the child is already collected here.
    while (!seen && waitpid(child, &status, WNOHANG) == 0)
      seen = writing();
    if (!seen)
      continue; // the run ended before it was caught writing
    // The last waitpid found the child still uncollected, so its process number cannot have passed
    // to another process and the signal reaches the right one, even if it has ended since.
    kill(child, signal_number);
    waitpid(child, &status, 0);
    // The run may have ended between the look and the signal: then it exited with 0, its output
    // whole and no temporary file left, and it is tried again, unless it was to ignore the
    // signal. Any other ending goes to the test, as does the last attempt's.
    const fs::path output = folder / (std::string(input) + ".c");
    std::error_code error;
    const bool finished_first = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !writing() &&
                                fs::file_size(output, error) == fs::file_size(folder / input);
    if (!ignored && finished_first && attempt + 1 < 20) {
      fs::remove(output);
      continue;
    }
    return {true, status};
  }
  // caught stays false, and the tests take this as no result rather than as a failure.
  return {};
}

// A large text without lambdas is translated at once; most of its run is the writing. Built on
// first use: every test process would otherwise fill 96 MB at start.
const std::string &big_text() {
  static const std::string text = std::string(32u << 20, 'x') + "\n";
  return text;
}
#endif

// A build interrupted while an output is written leaves no temporary file behind.
TEST_F(BuildEndToEnd, SignalWhileWritingLeavesNoTemporaryFile) {
#ifndef CLIFT_TEST_HAVE_FORK
  GTEST_SKIP() << "needs fork and POSIX signals";
#else
  make({{"big.cl", big_text()}});
  const Interrupted run = interrupt_while_writing(dir.path, "big.cl", SIGTERM, false);
  if (!run.caught)
    GTEST_SKIP() << "no run was caught while writing";
  // The process must end by the signal itself and not by exiting with some status after tidying
  // up, so that a shell or make that started it sees an interruption.
  EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGTERM) << run.status;
  EXPECT_EQ(names(), (Names{"big.cl"}));
#endif
}

// So does one ended by any other signal whose default action ends the process.
TEST_F(BuildEndToEnd, EveryEndingSignalWhileWritingLeavesNoTemporaryFile) {
#ifndef CLIFT_TEST_HAVE_FORK
  GTEST_SKIP() << "needs fork and POSIX signals";
#else
  const int signals[] = {SIGINT,       SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                         SIGXCPU,      SIGVTALRM, SIGPROF, SIGABRT, SIGSYS,  SIGTRAP,
#ifdef CLIFT_HAVE_SIGRTMIN  // a build that handles the real-time signals
                         SIGRTMIN + 1,
#ifndef CLIFT_TEST_EMULATED // qemu-user keeps the last ones for itself
                         SIGRTMAX
#endif
#endif
  };
  make({{"big.cl", big_text()}});
  for (const int signal_number : signals) {
    SCOPED_TRACE(strsignal(signal_number));
    const Interrupted run = interrupt_while_writing(dir.path, "big.cl", signal_number, false);
    if (!run.caught)
      continue;
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == signal_number) << run.status;
    EXPECT_EQ(names(), (Names{"big.cl"}));
    fs::remove(dir.path / "big.cl.c");
  }
#endif
}

// A signal that the caller has the process ignore, as nohup does, stays ignored.
TEST_F(BuildEndToEnd, SignalIgnoredByTheCallerStaysIgnored) {
#ifndef CLIFT_TEST_HAVE_FORK
  GTEST_SKIP() << "needs fork and POSIX signals";
#else
  make({{"big.cl", big_text()}});
  const Interrupted run = interrupt_while_writing(dir.path, "big.cl", SIGHUP, true);
  if (!run.caught)
    GTEST_SKIP() << "no run was caught while writing";
  // The opposite of the tests before: the same kind of signal arrives in the middle of writing,
  // and the run must go on to a normal end. A handler set without a look at the inherited setting
  // would end it here.
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
  EXPECT_EQ(output("big.cl.c"), big_text());
  EXPECT_EQ(names(), (Names{"big.cl", "big.cl.c"}));
#endif
}

// A run killed outright, at any moment, leaves no file that was not there before, and the output
// holds the old whole file or the new one.
TEST_F(BuildEndToEnd, KillAtAnyMomentLeavesTheOldOutputOrTheNewAndNothingElse) {
#if !defined(CLIFT_TEST_HAVE_FORK)
  GTEST_SKIP() << "needs fork and SIGKILL";
#elif !defined(CLIFT_HAVE_O_TMPFILE)
  GTEST_SKIP() << "without files that have no name, a killed run leaves its temporary file";
#else
  make({{"big.cl", big_text()}});
  // Returns the process number at once and does not wait, so that the caller can choose when to
  // kill. The depfile is asked for as well, to give the kills two files to fall between.
  const auto start_run = [&] {
    const pid_t child = fork();
    if (child == 0) {
      if (chdir(dir.path.c_str()) == 0)
        execl(CLIFT_BUILD_BINARY, CLIFT_BUILD_BINARY, "-o", "big.c", "--depfile", "big.d", "big.cl",
              static_cast<char *>(nullptr));
      _exit(127);
    }
    return child;
  };
  // A whole run, timed, to spread the kills over.
  const auto began = std::chrono::steady_clock::now();
  int status = 0;
  // This first run must end well, as its length sets the times of the kills. It includes the start
  // of the process, just as the runs that are killed do.
  waitpid(start_run(), &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto whole = std::chrono::steady_clock::now() - began;
  const std::string rule = "big.c: big.cl\n";
  const int kills = 16;
  for (int i = 0; i < kills; ++i) {
    SCOPED_TRACE(i);
    // Every other run starts without outputs, the others over old ones.
    if (i % 2 == 0) {
      fs::remove(dir.path / "big.c");
      fs::remove(dir.path / "big.d");
    } else {
      clift_test::write_file(dir.path / "big.c", "old\n");
      clift_test::write_file(dir.path / "big.d", "old: rule\n");
    }
    const pid_t child = start_run();
    // The kills are spread evenly: for a whole run of 160 ms they come after 0, 10, 20 and so on
    // up to 150 ms. The first lands right after the start and the last shortly before the end.
    std::this_thread::sleep_for(whole * i / kills);
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    // Built from what is there, because either output may or may not exist after a kill on an even
    // pass. The comparison below therefore objects to any further name, not to a missing output.
    Names left{"big.cl"};
    for (const char *name : {"big.c", "big.d"})
      if (fs::exists(dir.path / name))
        left.insert(name);
    // Over an old output, the finished file is linked in at a temporary name and renamed over
    // it: a kill that no process can hold back, landing between the two, leaves that name. It
    // holds the whole new output or rule, and is the only thing besides.
    Names found = names();
    // Runs on odd passes alone, the ones that began with old outputs; on an even pass a temporary
    // name stays in found and fails the comparison. The loop stops after the first such name, so a
    // second one would fail as well, and the break is also needed because erase has made the
    // iterator invalid.
    for (auto name = found.begin(); i % 2 == 1 && name != found.end(); ++name) {
      if (name->compare(0, 7, ".clift-") != 0)
        continue;
      const std::string kept = read_file(dir.path / *name);
      // The file under the temporary name has to be whole: either the complete rule or the
      // complete translation. It is then deleted so that it does not turn up in the next pass.
      EXPECT_TRUE(kept == rule || clift_test::without_line_directives(kept) == big_text());
      fs::remove(dir.path / *name);
      found.erase(name);
      break;
    }
    EXPECT_EQ(found, left);
    if (left.count("big.c")) {
      const std::string output = read_file(dir.path / "big.c");
      // A finished output is longer than the input, as it has a #line directive on top of the same
      // text. Anything between "old" and that length would be a partly written file. The size is
      // printed and not the text, which is over 32 MB long.
      EXPECT_TRUE(output == "old\n" || output.size() > big_text().size()) << output.size();
      if (output.size() > big_text().size()) {
        EXPECT_EQ(clift_test::without_line_directives(output), big_text());
      }
    }
    if (left.count("big.d")) {
      const std::string depfile = read_file(dir.path / "big.d");
      // Either the old rule as a whole or the new one as a whole; a depfile cut short would make a
      // later build miss a file.
      EXPECT_TRUE(depfile == "old: rule\n" || depfile == rule) << depfile;
    }
    if (i % 2 == 1) { // old outputs are replaced, never removed first
      EXPECT_EQ(left, (Names{"big.cl", "big.c", "big.d"}));
    }
  }
#endif
}

TEST_F(BuildEndToEnd, NameFoundInNoIncludeFolderIsMissing) {
  // With -I the working folder is not searched, and never the input's own folder.
  make({{"x.h", "x\n"},
        {"inc/other.h", ""},
        {"sub/m.cl", "#includefx \"x.h\"\n#includefx \"y.h\"\n"},
        {"sub/y.h", "y\n"}});
  const RunResult result = build({"-I", "inc", "sub/m.cl"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            in_text_mode("sub/m.cl:1: error: cannot open included file 'x.h': No such file or "
                         "directory (looked for in 'inc')\n"
                         "sub/m.cl:2: error: cannot open included file 'y.h': No such file or "
                         "directory (looked for in 'inc')\n"));
  // Without -I the working folder is searched, still not the input's.
  const RunResult again = build({"sub/m.cl"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, in_text_mode("sub/m.cl:2: error: cannot open included file 'y.h': No "
                                    "such file or directory" +
                                    std::string(looked_in_cwd) + "\n"));
  EXPECT_EQ(names(), (Names{"x.h", "inc", "inc/other.h", "sub", "sub/m.cl", "sub/y.h"}));
}

// --- What the translation would lose ------------------------------------------------------------

const char nul_byte[] = ": error: NUL byte: the rest of the file would be lost (is it UTF-16?)\n";
// Comes after FILE:LINE like the other message texts.
const char unended_include[] =
    ": error: '#includefx' line without a line end: it would not be expanded\n";

// Each case in a fresh folder and either layout, as for the other problems: exit status 1, exactly
// err, no output.
TEST_F(BuildEndToEnd, LossesOfTextAreErrorsAtTheirFileAndLine) {
  using namespace std::string_literals;
  const Failure cases[] = {
      {"NUL byte in the input, and the output of an earlier run",
       {{"m.cl", "int one(void){return 1;}\n\0\nint two(void){return 2;}\n"s},
        {"m.cl.c", "stale\n"}},
       {"m.cl"},
       "m.cl:2"s + nul_byte,
       {"m.cl"}},
      {"NUL byte as the first byte",
       {{"m.cl", "\0x\n"s}},
       {"m.cl"},
       "m.cl:1"s + nul_byte,
       {"m.cl"}},
      {"NUL byte after a comment over several lines, counted in the lines as written",
       {{"m.cl", "/* one\ntwo */ a;\nb\0\n"s}},
       {"m.cl"},
       "m.cl:3"s + nul_byte,
       {"m.cl"}},
      {"a file in UTF-16, little end first with its byte order mark",
       {{"m.cl", "\xff\xfei\0n\0t\0 \0x\0;\0\n\0"s}},
       {"m.cl"},
       "m.cl:1"s + nul_byte,
       {"m.cl"}},
      {"NUL byte in a spliced file, at its own line",
       {{"m.cl", "x\n#includefx \"h.h\"\ny\n"}, {"h.h", "a\nb\n\0c\n"s}},
       {"m.cl"},
       "h.h:3"s + nul_byte,
       {"m.cl", "h.h"}},
      {"NUL byte in a file spliced twice, told once",
       {{"m.cl", "#includefx \"h.h\"\n#includefx \"h.h\"\n"}, {"h.h", "\0"s}},
       {"m.cl"},
       "h.h:1"s + nul_byte,
       {"m.cl", "h.h"}},
      {"NUL byte after a lambda problem, which is still told, in the order of the lines",
       {{"m.cl", "f = {(int x) x};\n\0"s}},
       {"m.cl"},
       "m.cl:1"s + no_colon + "m.cl:2" + nul_byte,
       {"m.cl"}},
      {"NUL byte with -w, which silences warnings only",
       {{"m.cl", "a\0"s}},
       {"-w", "m.cl"},
       "m.cl:1"s + nul_byte,
       {"m.cl"}},
      {"#includefx on the last line, without a line end",
       {{"m.cl", "x\n#includefx \"h.h\""}, {"h.h", "h\n"}},
       {"m.cl"},
       "m.cl:2"s + unended_include,
       {"m.cl", "h.h"}},
      {"the same after code on its line and comments over several lines",
       {{"m.cl", "/* a\nb */\nint a; #includefx \"h.h\""}, {"h.h", "h\n"}},
       {"m.cl"},
       "m.cl:3"s + unended_include,
       {"m.cl", "h.h"}},
      {"the same after a splice, naming a file that is missing",
       {{"m.cl", "#includefx \"h.h\"\n#includefx \"missing.h\""}, {"h.h", "h\n\n"}},
       {"m.cl"},
       "m.cl:2"s + unended_include,
       {"m.cl", "h.h"}},
  };
  expect_each_failure(cases);
}

// A translation whose files are given, with its warnings and its output without #line lines.
struct Warned {
  const char *what;
  std::vector<Entry> entries; // m.cl is the input
  // The whole of standard error; empty where the case is there to show that nothing is said.
  std::string err;
  std::string output;
};

// Runs each case in a fresh folder: warnings leave the status at 0 and the output in place. The
// inputs are read in text mode, where any CR goes. The output is clift's layout; the default
// layout draws the same messages.
void expect_warned(const Warned &warned) {
  SCOPED_TRACE(warned.what);
  for (const bool clift_layout : {true, false}) {
    SCOPED_TRACE(clift_layout ? "--clift-layout" : "the default layout");
    Scratch run;
    run.clift_layout = clift_layout;
    run.make(warned.entries);
    const RunResult result = run.build({"--no-line", "m.cl"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, in_text_mode(warned.err));
    if (clift_layout) {
      EXPECT_EQ(run.output("m.cl.c"), clift_test::as_read_in_text_mode(warned.output));
    }
  }
}

// Lines that end well, or that are no directive, draw nothing.
TEST_F(BuildEndToEnd, LastLinesThatLoseNothingAreNotTold) {
  // A last line without a line end is a loss only in the input itself. In the first case a.h ends
  // that way, but once it is spliced the line end of m.cl's directive follows it, so b.h is
  // expanded: "a", "b", an empty line, "z;".
  const Warned cases[] = {
      {"a spliced file's last line is followed by its directive's line end, and expanded",
       {{"m.cl", "#includefx \"a.h\"\nz;\n"}, {"a.h", "a\n#includefx \"b.h\""}, {"b.h", "b\n"}},
       "",
       "a\nb\n\nz;\n"},
      {"an ordinary directive on the last line",
       {{"m.cl", "x\n#include <stdio.h>"}},
       "",
       "x\n#include <stdio.h>"},
      {"the keyword without a blank after it is no directive",
       {{"m.cl", "x\n#includefx\"h.h\""}},
       "",
       "x\n#includefx\"h.h\""},
      {"the last '#' of the line decides",
       {{"m.cl", "#includefx \"h.h\" #2"}},
       "",
       "#includefx \"h.h\" #2"},
  };
  for (const Warned &warned : cases)
    expect_warned(warned);
}

// The words of the warnings of comment markers in literals, after "FILE:LINE: warning: ".
std::string line_comment_in(const std::string &kind) {
  // kind is "string" or "character". The words start after "warning: " so that the -Werror test
  // can put "error: " in front of the same text.
  return "'//' inside a " + kind +
         " literal starts a comment here: the rest of the line is removed\n";
}
// The counterpart for the marker that opens a block comment, where the loss may reach over several
// lines.
std::string block_comment_in(const std::string &kind) {
  return "'/*' inside a " + kind +
         " literal starts a comment here: all up to the next '*/' is removed\n";
}

TEST_F(BuildEndToEnd, CommentMarkersInLiteralsOfTheInputAreWarnedOf) {
  const std::string at1 = "m.cl:1: warning: ";
  const std::string at2 = "m.cl:2: warning: ";
  const std::string at3 = "m.cl:3: warning: ";
  const Warned cases[] = {
      {"a URL in a string",
       {{"m.cl", "u = \"https://x\";\nv = 1;\n"}},
       at1 + line_comment_in("string"),
       "u = \"https:\nv = 1;\n"},
      {"a comment's words in a string",
       {{"m.cl", "v = \"/* callback */\";\n"}},
       at1 + block_comment_in("string"),
       "v = \"\";\n"},
      {"a block marker whose comment ends on a later line",
       {{"m.cl", "a = \"src/*.c\";\nb = 2; /* note */\nc = 3;\n"}},
       at1 + block_comment_in("string"),
       "a = \"src\nc = 3;\n"},
      {"two markers in one literal, told once",
       {{"m.cl", "s = \"a//b/*c\";\n"}},
       at1 + line_comment_in("string"),
       "s = \"a\n"},
      {"an escaped quote before the marker",
       {{"m.cl", R"(f = "a\"//b";)"
                 "\n"}},
       at1 + line_comment_in("string"),
       R"(f = "a\")"
       "\n"},
      {"character literals of several characters, at their lines",
       {{"m.cl", "e = '//';\n\nk = '/*';\n"}},
       at1 + line_comment_in("character") + at3 + block_comment_in("character"),
       "e = '\n\nk = '"},
      {"a string that a backslash-newline continues",
       {{"m.cl", "h = \"abc\\\ndef//x\";\n"}},
       at2 + line_comment_in("string"),
       "h = \"abc\\\ndef\n"},
      {"the same with a carriage return before the line end",
       {{"m.cl", "h = \"abc\\\r\ndef//x\";\r\n"}},
       at2 + line_comment_in("string"),
       "h = \"abc\\\r\ndef\n"},
      {"an escape whose backslash is followed by a backslash-newline",
       {{"m.cl", "s = \"a\\\\\n//\";\n"}},
       at2 + line_comment_in("string"),
       "s = \"a\\\\\n\n"},
      {"after a block comment that holds a quote",
       {{"m.cl", "/* \"*/ s = \"x//y\";\n"}},
       at1 + line_comment_in("string"),
       " s = \"x\n"},
      {"after \"/*/\", a whole comment to comment removal, which is told too",
       {{"m.cl", "/*/ \"a//b\" */\n"}},
       "m.cl:1: warning: '/*/' is a whole comment here, where C reads all up to the next '*/' as "
       "one; write '/* /'\n" +
           at1 + line_comment_in("string"),
       " \"a\n"},
      {"after a line comment that ends in a backslash, which comment removal ends at the line end, "
       "which is told too",
       {{"m.cl", "// note \\\nu = \"a//b\";\n"}},
       "m.cl:1: warning: '//' comment ends at its line end here, where C goes on into the next "
       "line after its backslash: that line stays code\n" +
           at2 + line_comment_in("string"),
       "\nu = \"a\n"},
      {"after a comment over several lines and a division, at the line as written",
       {{"m.cl", "/* a\nb */ x = 1 / 2; // c\ny = 3 / 4;\nz = \"//\";\n"}},
       "m.cl:4: warning: " + line_comment_in("string"),
       " x = 1 / 2; \ny = 3 / 4;\nz = \"\n"},
      {"'/' and '*' as characters",
       {{"m.cl", "c = '/', d = '*';\nq = c / d * 2;\n"}},
       "",
       "c = '/', d = '*';\nq = c / d * 2;\n"},
      {"an escaped backslash ends the string before a real comment",
       {{"m.cl", R"(g = "a\\"; // real comment)"
                 "\n"}},
       "",
       R"(g = "a\\"; )"
       "\n"},
      {"an escaped quote in a character literal before a real comment",
       {{"m.cl", R"(q = '\''; // it's)"
                 "\n"}},
       "",
       R"(q = '\''; )"
       "\n"},
      {"quotes in real comments",
       {{"m.cl", "// it's \"x//y\"\n/* don't \"a//b\" */ z;\n"}},
       "",
       "\n z;\n"},
      {"a string never closed ends with its line",
       {{"m.cl", "s = \"abc\n// note\nt;\n"}},
       "",
       "s = \"abc\n\nt;\n"},
      {"slashes that a backslash-newline parts are no comment to comment removal",
       {{"m.cl", "u = \"a/\\\n/b\";\n"}},
       "",
       "u = \"a/\\\n/b\";\n"},
      {"a spliced file keeps its comments, in literals too",
       {{"m.cl", "#includefx \"h.h\"\n"}, {"h.h", "u = \"https://x\";\n"}},
       "",
       "u = \"https://x\";\n\n"},
  };
  for (const Warned &warned : cases)
    expect_warned(warned);
}

// The words of the warnings of comments that comment removal takes otherwise than C, after
// "FILE:LINE: warning: ".
const char short_comment[] = "'/*/' is a whole comment here, where C reads all up to the next "
                             "'*/' as one; write '/* /'\n";
const char continued_comment[] = "'//' comment ends at its line end here, where C goes on into "
                                 "the next line after its backslash: that line stays code\n";
const char joining_comment[] = "removing this comment joins the code on either side of it into "
                               "one token; put a blank beside it\n";

// Each comment whose removal changes the code otherwise than C's would is told at its line, and
// only those: where a blank or a byte that joins nothing stands beside it, nothing is said.
TEST_F(BuildEndToEnd, CommentsThatRemovalTakesOtherwiseThanCAreWarnedOf) {
  const std::string at1 = "m.cl:1: warning: ";
  const std::string at2 = "m.cl:2: warning: ";
  const Warned cases[] = {
      {"'/*/', a whole comment",
       {{"m.cl", "a /*/ b */ c;\n"}},
       at1 + short_comment,
       "a  b */ c;\n"},
      {"a line comment that a backslash continues",
       {{"m.cl", "x;\n// note \\\ny;\n"}},
       at2 + continued_comment,
       "x;\n\ny;\n"},
      {"the same before a CR LF line end",
       {{"m.cl", "// note \\\r\ny;\r\n"}},
       at1 + continued_comment,
       "\ny;\r\n"},
      {"words joined", {{"m.cl", "int/*c*/x;\n"}}, at1 + joining_comment, "intx;\n"},
      {"a punctuator made of two",
       {{"m.cl", "y = 1 -/**/- 1;\n"}},
       at1 + joining_comment,
       "y = 1 -- 1;\n"},
      {"a comment over lines, told at its first",
       {{"m.cl", "x;\na/* one\ntwo */b;\n"}},
       at2 + joining_comment,
       "x;\nab;\n"},
      {"a number and its fraction",
       {{"m.cl", "d = 1/**/.5;\n"}},
       at1 + joining_comment,
       "d = 1.5;\n"},
      {"a '.' and digits", {{"m.cl", "d = ./**/5;\n"}}, at1 + joining_comment, "d = .5;\n"},
      {"in a macro's body",
       {{"m.cl", "#define CAT(a, b) a/**/b\n"}},
       at1 + joining_comment,
       "#define CAT(a, b) ab\n"},
      {"two comments in a row, told once",
       {{"m.cl", "p/*a*//*b*/q;\n"}},
       at1 + joining_comment,
       "pq;\n"},
      {"blanks beside it",
       {{"m.cl", "int /*c*/ x; int/*c*/ y; int /*c*/z;\n"}},
       "",
       "int  x; int y; int z;\n"},
      {"bytes that join nothing",
       {{"m.cl", "f(/*c*/);\ng(a/*c*/, b)/*c*/-1;\nx/*c*/.y;\nx1/*c*/.y;\n"}},
       "",
       "f();\ng(a, b)-1;\nx.y;\nx1.y;\n"},
      {"at the text's ends", {{"m.cl", "/**/x;\ny/**/"}}, "", "x;\ny"},
      {"a line comment that a backslash continues into a blank line or another line comment, "
       "which C takes as comment too",
       {{"m.cl", "// a \\\n  // b \\\n\t\nx;\n"}},
       "",
       "\n  \n\t\nx;\n"},
      {"the same into a line that opens a block comment, which C never opens",
       {{"m.cl", "// a \\\n/* b\n*/ x;\n"}},
       at1 + continued_comment,
       "\n x;\n"},
      {"the same into a line that holds only a block comment",
       {{"m.cl", "// a \\\n/* b */\nint x;\n"}},
       "",
       "\n\nint x;\n"},
      {"a '/*' that nothing closes, with one byte after it",
       {{"m.cl", "int x;\n/*x"}},
       "",
       "int x;\n"},
      {"a line comment without a backslash, or with one inside",
       {{"m.cl", "// a \\ b\n//\nx;\n"}},
       "",
       "\n\nx;\n"},
      {"'/*/' inside a literal, told as a comment in a literal only",
       {{"m.cl", "s = \"a/*/b\";\n"}},
       at1 + "'/*' inside a string literal starts a comment here: all up to the next '*/' is "
             "removed\n",
       "s = \"ab\";\n"},
  };
  for (const Warned &warned : cases)
    expect_warned(warned);
}

const char escaped_quote[] = "'\\\"' inside a string literal of a lambda counts as a quote: the "
                             "lambda ends elsewhere than C reads it; write '\\042'\n";

// An escaped quote in a string literal of a lambda is told where it moves the lambda's end from
// where C reads it, and only there.
TEST_F(BuildEndToEnd, EscapedQuotesThatMoveALambdasEndAreWarnedOf) {
  const std::string at1 = "m.cl:1: warning: ";
  const Warned cases[] = {
      {"a bracket between two escaped quotes, which ends the lambda early",
       {{"m.cl", "f = {(int:) return puts(\"\\\"}\\\"\") + 1};\n"}},
       at1 + escaped_quote,
       "static int m_lambda0();\nf = m_lambda0 + 1};\n\n"
       "static int m_lambda0(){ return puts(\"\\\"}\\\"\";}\n"},
      {"two escaped quotes with no bracket between, which move nothing",
       {{"m.cl", "f = {(int:) return puts(\"\\\"x\\\"\")};\n"}},
       "",
       "static int m_lambda0();\nf = m_lambda0;\n\n"
       "static int m_lambda0(){ return puts(\"\\\"x\\\"\");}\n"},
      {"an escaped quote outside every lambda",
       {{"m.cl", "const char *s = \"\\\"}\";\nf = {(int:) return 1};\n"}},
       "",
       "static int m_lambda0();\nconst char *s = \"\\\"}\";\nf = m_lambda0;\n\n"
       "static int m_lambda0(){ return 1;}\n"},
  };
  for (const Warned &warned : cases)
    expect_warned(warned);
  // A lambda that closes in neither reading is told only as never closed.
  make({{"m.cl", "f = {(int:) return g(\"\\\"x\\\"\");\n"}});
  const RunResult neither = build({"--no-line", "m.cl"});
  EXPECT_EQ(neither.status, 1);
  EXPECT_EQ(neither.err, in_text_mode("m.cl:1: error: the lambda's brackets never balance: its "
                                      "'{(' is not closed before the end of the input\n"));
  // One that hides the lambda's end runs it on to the end of the text: told, before the error.
  make({{"m.cl", "f = {(int:) return puts(\"\\\"\")};\n"}});
  const RunResult result = build({"--no-line", "m.cl"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, in_text_mode(at1 + escaped_quote +
                                     "m.cl:1: error: the lambda's brackets never balance: its '{(' "
                                     "is not closed before the end of the input\n"));
}

const char include_in_comment[] = "'#includefx' inside a comment of a spliced file, which keeps "
                                  "its comments: it is read as a directive all the same\n";

// A directive line in a comment of a spliced file, which keeps its comments, is told as such; one
// after a comment that has closed, or in the input, whose comments go first, is not.
TEST_F(BuildEndToEnd, DirectivesInCommentsOfSplicedFilesAreWarnedOf) {
  const Warned cases[] = {
      {"after a '//', where it splices a file into the comment",
       {{"m.cl", "#includefx \"h.h\"\nint m;\n"},
        {"h.h", "// see #includefx \"x.h\"\nint h;\n"},
        {"x.h", "int x;\n"}},
       std::string("h.h:1: warning: ") + include_in_comment,
       "// see int x;\n\nint h;\n\nint m;\n"},
      {"after a comment closed on its line",
       {{"m.cl", "#includefx \"h.h\"\n"},
        {"h.h", "/* a */ #includefx \"x.h\"\n"},
        {"x.h", "int x;\n"}},
       "",
       "/* a */ int x;\n\n\n"},
      {"after a literal that holds '//'",
       {{"m.cl", "#includefx \"h.h\"\n"},
        {"h.h", "const char *u = \"http://x\"; #includefx \"x.h\"\n"},
        {"x.h", "int x;\n"}},
       "",
       "const char *u = \"http://x\"; int x;\n\n\n"},
      {"in a comment of the input",
       {{"m.cl", "/* see #includefx \"x.h\" */\nint m;\n"}, {"x.h", "int x;\n"}},
       "",
       "\nint m;\n"},
  };
  for (const Warned &warned : cases)
    expect_warned(warned);
  // The line in the header's first comment that a new user wrote, told before the error.
  make({{"m.cl", "#includefx \"h.h\"\n"},
        {"h.h", "/* Spliced by #includefx into m.cl */\nint h;\n"}});
  const RunResult result = build({"--no-line", "m.cl"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, in_text_mode(std::string("h.h:1: warning: ") + include_in_comment +
                                     "h.h:1: error: expected a file name in double quotes after "
                                     "'#includefx'\n"));
}

// The words of the warnings of bracket literals, after "FILE:LINE: warning: ".
std::string bracket_literal(const std::string &bracket, const std::string &octal) {
  // octal is passed as bare digits and gets its backslash here. The advice is an octal escape
  // because it contains no bracket: '\173' is the same character as '{' in ASCII, and there is
  // nothing in it to count.
  return "character literal '" + bracket +
         "' inside a lambda counts as a bracket: the lambda may end early or run on; write '\\" +
         octal + "'\n";
}
// A double quote has words of its own, because it does not change the count but hides the brackets
// after it. 042 is its octal code in ASCII.
const char quote_literal[] = "character literal '\"' inside a lambda hides the brackets up to the "
                             "next '\"': the lambda may run on; write '\\042'\n";

TEST_F(BuildEndToEnd, BracketsAsCharacterLiteralsInsideLambdasAreWarnedOf) {
  const std::string at1 = "m.cl:1: warning: ";
  const std::string at2 = "m.cl:2: warning: ";
  const std::string at3 = "m.cl:3: warning: ";
  const std::string at4 = "m.cl:4: warning: ";
  // Brackets are counted without regard to their kind, and a pair that balances is warned of all
  // the same. In the case with the opener, '{' makes the depth 1, the quoted '(' makes it 2, the
  // real '}' takes it back to 1, and the quoted ')' on the next line brings it to 0. The lambda
  // ends there, and the second line up to that point has become part of its body.
  const Warned cases[] = {
      {"each bracket, in pairs that balance",
       {{"m.cl", "f = {(int:int c)\n"
                 "  return c == '(' || c == ')'\n"
                 "    || c == '[' || c == ']'\n"
                 "    || c == '{' || c == '}'};\n"}},
       at2 + bracket_literal("(", "050") + at2 + bracket_literal(")", "051") + at3 +
           bracket_literal("[", "133") + at3 + bracket_literal("]", "135") + at4 +
           bracket_literal("{", "173") + at4 + bracket_literal("}", "175"),
       "static int m_lambda0(int c);\nf = m_lambda0;\n\nstatic int m_lambda0(int c){\n"
       "  return c == '(' || c == ')'\n"
       "    || c == '[' || c == ']'\n"
       "    || c == '{' || c == '}';}\n"},
      {"a double quote, and the one that ends what it hid",
       {{"m.cl", "g = {(int:int c) return c == '\"' || c == '\"'};\n"}},
       at1 + quote_literal,
       "static int m_lambda0(int c);\ng = m_lambda0;\n\n"
       "static int m_lambda0(int c){ return c == '\"' || c == '\"';}\n"},
      {"a double quote written with an escape, which lifting reads as a quote all the same",
       {{"m.cl", "g = {(int:int c) return c == '\\\"' || c == '\\\"'};\n"}},
       at1 + quote_literal,
       "static int m_lambda0(int c);\ng = m_lambda0;\n\n"
       "static int m_lambda0(int c){ return c == '\\\"' || c == '\\\"';}\n"},
      {"a closer that ends the lambda early",
       {{"m.cl", "h = {(int:int c) return c == '}'};\n"}},
       at1 + bracket_literal("}", "175"),
       "static int m_lambda0(int c);\nh = m_lambda0'};\n\nstatic int m_lambda0(int c){ return c == "
       "';}\n"},
      {"an opener that keeps it open up to a closer on a later line",
       {{"m.cl", "k = {(int:int c) return c == '('};\nint n = ')';\n"}},
       at1 + bracket_literal("(", "050") + at2 + bracket_literal(")", "051"),
       "static int m_lambda0(int c);\nk = m_lambda0';\n\n"
       "static int m_lambda0(int c){ return c == '('};\nint n = ';}\n"},
      {"outside lambdas, before and after one",
       {{"m.cl", "int open = '(', close = ')';\nchar b[] = {'[', ']', '{', '}', '\"'};\n"
                 "f = {(int:) 1}; int c = ')';\n"}},
       "",
       "static int m_lambda0();\nint open = '(', close = ')';\n"
       "char b[] = {'[', ']', '{', '}', '\"'};\nf = m_lambda0; int c = ')';\n"
       "\nstatic int m_lambda0(){ 1;}\n"},
      {"escapes and octal escapes",
       {{"m.cl", R"(e = {(int:int c) return c == '\'' || c == '\050' || c == '\175'};)"
                 "\n"}},
       "",
       "static int m_lambda0(int c);\ne = m_lambda0;\n\n"
       R"(static int m_lambda0(int c){ return c == '\'' || c == '\050' || c == '\175';})"
       "\n"},
      {"inside the double quotes that hide brackets",
       {{"m.cl", "s = {(int:const char *p) return p[0] == \"')'\"[1]};\n"}},
       "",
       "static int m_lambda0(const char *p);\ns = m_lambda0;\n\n"
       "static int m_lambda0(const char *p){ return p[0] == \"')'\"[1];}\n"},
      {"in a comment of the input, which goes first",
       {{"m.cl", "f = {(int:) /* '(' */ 1};\n"}},
       "",
       "static int m_lambda0();\nf = m_lambda0;\n\nstatic int m_lambda0(){  1;}\n"},
      {"after a comment over several lines, at the line as written",
       {{"m.cl", "/* one\ntwo */ f = {(int:int c) c == '(' || c == ')'};\n"}},
       at2 + bracket_literal("(", "050") + at2 + bracket_literal(")", "051"),
       "static int m_lambda0(int c);\n f = m_lambda0;\n\n"
       "static int m_lambda0(int c){ c == '(' || c == ')';}\n"},
      {"in a spliced file, at its file and line",
       {{"m.cl", "#includefx \"h.h\"\n"},
        {"h.h", "\nt = {(int:int c) return c == '[' || c == ']'};\n"}},
       "h.h:2: warning: " + bracket_literal("[", "133") +
           "h.h:2: warning: " + bracket_literal("]", "135"),
       "static int m_lambda0(int c);\n\nt = m_lambda0;\n\n"
       "\nstatic int m_lambda0(int c){ return c == '[' || c == ']';}\n"},
  };
  for (const Warned &warned : cases)
    expect_warned(warned);
}

// A run of clift-build on one input, and what it leaves.
struct WarningRun {
  std::vector<std::string> args;
  int status;
  std::string err;
  Names left;
};

TEST_F(BuildEndToEnd, NoWarningsWithLowercaseWAndErrorsWithWerror) {
  const std::string input = "u = \"https://x\";\nf = {(int:int c) return c == '(' || c == ')'};\n";
  const std::string warnings = "m.cl:1: warning: " + line_comment_in("string") +
                               "m.cl:2: warning: " + bracket_literal("(", "050") +
                               "m.cl:2: warning: " + bracket_literal(")", "051");
  // The same texts and places as the warnings, with "error" in place of "warning": -Werror changes
  // the standing of a message and nothing else in it.
  const std::string errors = "m.cl:1: error: " + line_comment_in("string") +
                             "m.cl:2: error: " + bracket_literal("(", "050") +
                             "m.cl:2: error: " + bracket_literal(")", "051");
  const Names written{"m.cl", "m.cl.c", "clean.cl", "clean.cl.c"};
  // An option counts for the whole command line: in the third run -Werror comes after m.cl and
  // still applies to it. With both options -w wins, since a warning that is not given cannot
  // become an error. clean.cl is translated in each run, also after m.cl has failed.
  const WarningRun cases[] = {
      {{"m.cl", "clean.cl"}, 0, warnings, written},
      {{"-w", "m.cl", "clean.cl"}, 0, "", written},
      {{"m.cl", "-Werror", "clean.cl"}, 1, errors, {"m.cl", "clean.cl", "clean.cl.c"}},
      {{"-Werror", "-w", "m.cl", "clean.cl"}, 0, "", written},
  };
  for (const WarningRun &c : cases) {
    Scratch run;
    // The stale m.cl.c must be replaced when the run succeeds and be gone when -Werror makes it
    // fail.
    run.make({{"m.cl", input}, {"m.cl.c", "stale\n"}, {"clean.cl", "x;\n"}});
    const RunResult result = run.build(c.args);
    std::string args;
    for (const std::string &arg : c.args)
      args += " " + arg;
    // Joins the arguments into the trace, as these cases have no description of their own.
    SCOPED_TRACE(args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, in_text_mode(c.err));
    EXPECT_EQ(run.names(), c.left);
    EXPECT_EQ(run.output("clean.cl.c"), "x;\n");
    // After a failure there is no output of m.cl to look at. In the other runs its text is the
    // same with and without -w: silencing the warnings does not change the translation, and the
    // rest of the line after "https:" is still removed.
    if (c.status == 0) {
      EXPECT_EQ(run.output("m.cl.c"),
                "static int m_lambda0(int c);\nu = \"https:\nf = m_lambda0;\n\n"
                "static int m_lambda0(int c){ return c == '(' || c == ')';}\n");
    }
  }
}

} // namespace
