// Runs the built binary in a fresh folder and compares everything it leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using clift_test::in_text_mode;
using clift_test::read_file;
using clift_test::run_clift;
using clift_test::write_file;

// The trace of a text, as clift prints it (in text mode).
std::string trace(const std::string &text) {
  // The text's own last newline comes before the one added here, so a text ending in a newline is
  // followed by an empty line in the print.
  return in_text_mode("_include_file:\n" + text + "\n");
}

// Holds one comment and one lambda, and no line starting with #, so a run over it prints no trace.
const char demo_in[] =
    "int main(void){ /* twice */ int (*g)(int) = {(int:int x) return 2*x}; return g(1); }\n";
// The cut comment leaves the spaces on both its sides, hence the two after the brace. The lambda,
// from {( to }, becomes its name; its prototype goes to the top, and its body to the end behind a
// newline, closed with ";}".
const char demo_out[] = "int _lambda0(int x);\n"
                        "int main(void){  int (*g)(int) = _lambda0; return g(1); }\n"
                        "\nint _lambda0(int x){ return 2*x;}\n";

// googletest builds a new fixture object for each test, so the files one test writes do not show
// up in the names() of another.
struct EndToEnd : testing::Test {
  clift_test::ScratchDir dir;

  // Runs clift in the scratch folder; every run must exit 0 and print nothing on stderr. Standard
  // output and every output file are written in text mode.
  std::string run(const std::vector<std::string> &args) {
    // An ASSERT macro returns without a value and would not compile in a function that returns a
    // string. EXPECT lets the run's output reach the caller, whose own comparison then fails
    // visibly too.
    const clift_test::RunResult result = run_clift(dir.path, args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    return result.out;
  }

  // The names in the scratch folder, folders included.
  std::set<std::string> names() {
    std::set<std::string> found;
    // Names are made relative to the folder and given forward slashes, so the expected sets read
    // the same on every platform.
    for (const auto &entry : fs::recursive_directory_iterator(dir.path))
      found.insert(fs::relative(entry.path(), dir.path).generic_string());
    return found;
  }

  std::string output(const std::string &name) { return read_file(dir.path / name); }
};

// Errors of the tool itself go to standard output with exit status 0, which is why run() can check
// these error cases as well.
TEST_F(EndToEnd, NoArgumentIsReported) {
  EXPECT_EQ(run({}), in_text_mode("error:argv error\n"));
  EXPECT_TRUE(names().empty());
}

TEST_F(EndToEnd, DemoTranslates) {
  write_file(dir.path / "demo.cl", demo_in);
  EXPECT_EQ(run({"demo.cl"}), "");
  EXPECT_EQ(output("demo.cl.c"), in_text_mode(demo_out));
  // The exact set also proves that the input stays and that no other file is left in the folder.
  EXPECT_EQ(names(), (std::set<std::string>{"demo.cl", "demo.cl.c"}));
}

// Comments are cut before includes are spliced in, and lambdas are translated last. So the // line
// from f.h survives while the one in p.cl goes, and the lambda inside the surviving comment is
// still translated. It comes first in the text and gets number 0. Prototypes stand in falling
// order of number, bodies in rising order.
TEST_F(EndToEnd, AllPassesInOrderWithTraces) {
  write_file(dir.path / "f.h", "int twice(int); // from f.h {(int:int y) y}\n");
  const std::string input = "#include <stdio.h>\n#includefx \"f.h\"\n// {(int:int z) z}\nint "
                            "(*h)(int) = {(int:int x) x};\n";
  write_file(dir.path / "p.cl", input);
  const std::string stripped =
      "#include <stdio.h>\n#includefx \"f.h\"\n\nint (*h)(int) = {(int:int x) x};\n";
  const std::string expanded = "#include <stdio.h>\nint twice(int); // from f.h {(int:int y) "
                               "y}\n\n\nint (*h)(int) = {(int:int x) x};\n";
  // Each # line the scan meets gives one trace: the stdio line prints the stripped text, the
  // splice prints the expanded one, and the scan, starting over, meets the stdio line again.
  EXPECT_EQ(run({"p.cl"}), trace(stripped) + trace(expanded) + trace(expanded));
  EXPECT_EQ(output("p.cl.c"),
            in_text_mode("int _lambda1(int x);\nint _lambda0(int y);\n#include <stdio.h>\n"
                         "int twice(int); // from f.h _lambda0\n\n\nint (*h)(int) = _lambda1;\n\n"
                         "int _lambda0(int y){ y;}\n\nint _lambda1(int x){ x;}\n"));
}

// The counter is not reset between files: a.cl takes 0, b.cl takes 1, and the second a.cl takes 2.
// The last pass over a.cl replaces its earlier output, so only _lambda2 is found there.
TEST_F(EndToEnd, NumberingRunsOnAcrossFilesAndRepeats) {
  write_file(dir.path / "a.cl", "a = {(int:int x) x};\n");
  write_file(dir.path / "b.cl", "b = {(void:void) f()};\n");
  EXPECT_EQ(run({"a.cl", "b.cl", "a.cl"}), "");
  EXPECT_EQ(output("a.cl.c"),
            in_text_mode("int _lambda2(int x);\na = _lambda2;\n\nint _lambda2(int x){ x;}\n"));
  EXPECT_EQ(output("b.cl.c"),
            in_text_mode("void _lambda1(void);\nb = _lambda1;\n\nvoid _lambda1(void){ f();}\n"));
}

// A brace and a parenthesis with a space between them do not open a lambda. The bytes after the
// last brace check that a line end of two characters, a byte above 127 and a control byte pass
// through.
TEST_F(EndToEnd, PlainAndEmptyFilesComeBackUnchanged) {
  const std::string plain = "int main(void) { return '\\xff' + \"{ ( }\"[0]; }\r\n\xff\x01";
  write_file(dir.path / "plain.c", plain);
  write_file(dir.path / "empty.cl", "");
  EXPECT_EQ(run({"plain.c", "empty.cl"}), "");
  EXPECT_EQ(output("plain.c.c"), in_text_mode(clift_test::as_read_in_text_mode(plain)));
  EXPECT_EQ(output("empty.cl.c"), "");
  EXPECT_TRUE(fs::exists(dir.path / "empty.cl.c"));
}

TEST_F(EndToEnd, InputEndsAtNul) {
  // The length must be given, since a string built from the bare literal would stop at the inner
  // NUL. 15 characters, the NUL, 12 more and the literal's own terminator make 29.
  write_file(dir.path / "n.cl", std::string("x = {(int:) 1};\0{(lost:) 2}\n", 29));
  EXPECT_EQ(run({"n.cl"}), "");
  EXPECT_EQ(output("n.cl.c"),
            in_text_mode("int _lambda0();\nx = _lambda0;\nint _lambda0(){ 1;}\n"));
}

// What clift-build reports as lost, clift translates as ever, without a word of its own.
TEST_F(EndToEnd, LossesThatTheBuildFrontEndReportsGoUntold) {
  write_file(dir.path / "n.h", std::string("a\n\0b\n", 5));
  write_file(dir.path / "p.cl", "u = \"http://x\";\nf = {(int:int c) c == '(' || c == ')'};\n"
                                "#includefx \"n.h\"\n#includefx \"n.h\"");
  // The // inside the string is cut like any comment, and n.h ends at its NUL, leaving "a" and a
  // newline. The second #includefx has no newline behind it, so it stays as text and gives no
  // trace.
  const std::string expanded =
      "u = \"http:\nf = {(int:int c) c == '(' || c == ')'};\na\n\n#includefx \"n.h\"";
  EXPECT_EQ(run({"p.cl"}), trace(expanded));
  EXPECT_EQ(output("p.cl.c"),
            in_text_mode("int _lambda0(int c);\nu = \"http:\nf = _lambda0;\na\n\n"
                         "#includefx \"n.h\"\nint _lambda0(int c){ c == '(' || c == ')';}\n"));
}

TEST_F(EndToEnd, MissingFirstInputEndsTheRun) {
  write_file(dir.path / "b.cl", "b\n");
  // A failed input open stops the whole run, so b.cl gets no output although it is readable.
  EXPECT_EQ(run({"missing.cl", "b.cl"}), in_text_mode("error:file open error:missing.cl\n"));
  EXPECT_EQ(names(), (std::set<std::string>{"b.cl"}));
}

TEST_F(EndToEnd, MissingSecondInputKeepsFirstOutput) {
  write_file(dir.path / "demo.cl", demo_in);
  EXPECT_EQ(run({"demo.cl", "missing.cl", "demo.cl"}),
            in_text_mode("error:file open error:missing.cl\n"));
  // This also proves that the third argument was not handled: a second pass over demo.cl would
  // have written _lambda1 in place of _lambda0.
  EXPECT_EQ(output("demo.cl.c"), in_text_mode(demo_out));
}

TEST_F(EndToEnd, ArgumentsAreNamesNotPatternsOrOptions) {
  write_file(dir.path / "*.cl", "x\n");
  if (!fs::exists(dir.path / "*.cl"))
    GTEST_SKIP() << "this file system takes no * in a name";
  write_file(dir.path / "-h", "y\n");
  EXPECT_EQ(run({"*.cl", "-h"}), "");
  EXPECT_EQ(output("*.cl.c"), in_text_mode("x\n"));
  EXPECT_EQ(output("-h.c"), in_text_mode("y\n"));
}

// Linux lets a folder be opened for reading and fails only the read, yet the message expected here
// is the open error.
TEST_F(EndToEnd, DirectoryAsInputCannotBeOpened) {
  fs::create_directory(dir.path / "sub");
  write_file(dir.path / "b.cl", "b\n");
  EXPECT_EQ(run({"sub", "b.cl"}), in_text_mode("error:file open error:sub\n"));
  EXPECT_EQ(names(), (std::set<std::string>{"sub", "b.cl"}));
}

// /proc/self/mem opens, but reading from its start fails because nothing is mapped at address 0.
// That reaches the read error, as distinct from the open error.
TEST_F(EndToEnd, UnreadableInputEndsTheRun) {
  if (!clift_test::has_system_file("/proc/self/mem"))
    GTEST_SKIP() << "needs /proc/self/mem, a file that cannot be read";
  write_file(dir.path / "b.cl", "b\n");
  EXPECT_EQ(run({"/proc/self/mem", "b.cl"}),
            in_text_mode("error:file read error:/proc/self/mem\n"));
  EXPECT_EQ(names(), (std::set<std::string>{"b.cl"}));
}

// A folder already has the output's name, so the open fails. The trace printed before the error
// shows that the output is opened only once the include scan is over.
TEST_F(EndToEnd, OutputThatCannotBeOpenedEndsTheRunAfterTheTraces) {
  write_file(dir.path / "a.cl", "#x\n");
  fs::create_directory(dir.path / "a.cl.c");
  write_file(dir.path / "b.cl", "b\n");
  EXPECT_EQ(run({"a.cl", "b.cl"}), trace("#x\n") + in_text_mode("error:file open error:a.cl.c\n"));
  EXPECT_EQ(names(), (std::set<std::string>{"a.cl", "a.cl.c", "b.cl"}));
}

// Six folders of 49 characters, each with a slash, make 300, and "prog.cl" brings the path to 307.
// Each single name stays well below the usual limit of 255, so only the total length is put to the
// test.
TEST_F(EndToEnd, LongPathsHaveNoFixedLimit) {
  fs::path nested = dir.path;
  std::string relative;
  for (int i = 0; i < 6; ++i) {
    const std::string folder(49, static_cast<char>('a' + i));
    nested /= folder;
    relative += folder + "/";
  }
  fs::create_directories(nested);
  relative += "prog.cl";
  ASSERT_GT(relative.size(), 300u);
  write_file(dir.path / relative, demo_in);
  EXPECT_EQ(run({relative}), "");
  EXPECT_EQ(output(relative + ".c"), in_text_mode(demo_out));
}

TEST_F(EndToEnd, OutputNameTheFileSystemRefusesIsAnOpenError) {
  const std::string name(254, 'n'); // fits, but with ".c" exceeds the 255 bytes of a name
  write_file(dir.path / name, "x\n");
  write_file(dir.path / "b.cl", "b\n");
  // The input opens, its name being 254 bytes long; the output's would be 256. The message names
  // the output, and the run ends before b.cl.
  EXPECT_EQ(run({name, "b.cl"}), in_text_mode("error:file open error:" + name + ".c\n"));
  EXPECT_FALSE(fs::exists(dir.path / "b.cl.c"));
}

// The open succeeds through the link and only the writing fails. Unlike an open error, this does
// not end the run: b.cl is still translated.
TEST_F(EndToEnd, FailedWriteRemovesOutputAndRunGoesOn) {
  if (!clift_test::can_make_symlinks() || !clift_test::has_system_file("/dev/full"))
    GTEST_SKIP() << "needs a symbolic link to /dev/full, a device that takes no write";
  write_file(dir.path / "a.cl", demo_in);
  write_file(dir.path / "b.cl", "b\n");
  fs::create_symlink("/dev/full", dir.path / "a.cl.c");
  EXPECT_EQ(run({"a.cl", "b.cl"}), in_text_mode("error:file write error:a.cl.c\n"));
  // symlink_status looks at the link itself; a plain exists would follow it to /dev/full. The last
  // check of this test makes sure that the link was removed and not its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path / "a.cl.c")));
  EXPECT_EQ(output("b.cl.c"), in_text_mode("b\n"));
  EXPECT_TRUE(fs::exists("/dev/full"));
}

TEST_F(EndToEnd, LambdaWithoutSignatureKeepsItsNameAndNumber) {
  // No ':' before the first ')', then no ')' at all.
  write_file(dir.path / "s.cl", "a = {(int x) x}; c = {(int:int y) y}; b = {(]]");
  // A bad signature still uses up a number, so the good lambda between the two gets 1. The bad
  // ones are replaced by their names but get no prototype or body, and the one without a ')'
  // swallows the text to its end.
  EXPECT_EQ(run({"s.cl"}), in_text_mode("error:lambda signature error:_lambda0\n"
                                        "error:lambda signature error:_lambda2\n"));
  EXPECT_EQ(output("s.cl.c"),
            in_text_mode("int _lambda1(int y);\na = _lambda0; c = _lambda1; b = _lambda2\n"
                         "int _lambda1(int y){ y;}\n"));
}

// A folder, an unreadable file and a name without quotes fail in three ways. Unlike a failing
// input file, none of them ends the run: each line stays in the text as it was, and its error is
// followed by one trace.
TEST_F(EndToEnd, IncludeErrorsThenTracesInOrder) {
  if (!clift_test::has_system_file("/proc/self/mem"))
    GTEST_SKIP() << "needs /proc/self/mem, a file that cannot be read";
  fs::create_directory(dir.path / "inc");
  write_file(dir.path / "m.cl",
             "#includefx \"inc\"\n#includefx \"/proc/self/mem\"\n#includefx x\nm\n");
  const std::string text = "#includefx \"inc\"\n#includefx \"/proc/self/mem\"\n#includefx x\nm\n";
  EXPECT_EQ(run({"m.cl"}),
            in_text_mode("error:file open error:inc\n") + trace(text) +
                in_text_mode("error:file read error:/proc/self/mem\n") + trace(text) +
                in_text_mode("error:include syntax error:#includefx x\n") + trace(text));
  EXPECT_EQ(output("m.cl.c"), in_text_mode(text));
}

// Traces of a long text go out apart from the buffered lines around them, in the same order.
TEST_F(EndToEnd, LongTracesKeepTheirPlaceAmongTheMessages) {
  write_file(dir.path / "h.h", "spliced\n");
  std::string filler;
  // Each line carries the size reached so far, so no two are alike and a lost or misplaced piece
  // shows up in the comparison.
  while (filler.size() < 300000)
    filler += "int filler_" + std::to_string(filler.size()) + ";\n";
  write_file(dir.path / "m.cl",
             "#includefx \"missing.h\"\n" + filler + "#includefx \"h.h\"\nend\n");
  const std::string first = "#includefx \"missing.h\"\n" + filler + "#includefx \"h.h\"\nend\n";
  const std::string second = "#includefx \"missing.h\"\n" + filler + "spliced\n\nend\n";
  // After the splice the scan starts again from the top and meets the failing line once more.
  const std::string missing = in_text_mode("error:file open error:missing.h\n");
  // The first trace follows the failed line, the second the splice, and the third the failed line
  // met again.
  const std::string expected = missing + trace(first) + trace(second) + missing + trace(second);
  const std::string printed = run({"m.cl"});
  // Too long for a diff of the whole: where they part, and a little of each from there.
  const std::size_t from = static_cast<std::size_t>(
      std::mismatch(printed.begin(), printed.end(), expected.begin(), expected.end()).first -
      printed.begin());
  EXPECT_TRUE(printed == expected)
      << "printed " << printed.size() << " bytes, expected " << expected.size() << "; they part at "
      << from << ": \"" << printed.substr(from, 60) << "\" against \"" << expected.substr(from, 60)
      << "\"";
  // EXPECT_TRUE keeps a failure from printing both texts, each over 300000 bytes.
  EXPECT_TRUE(output("m.cl.c") == in_text_mode(second));
}

TEST_F(EndToEnd, MemoryExhaustionIsReportedWithoutOutput) {
  if (clift_test::address_sanitizer)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
  if (!clift_test::can_limit_address_space())
    GTEST_SKIP() << clift_test::why_no_address_space_limit();
  write_file(dir.path / "a.cl", "a\n");
  write_file(dir.path / "big.cl", "");
  fs::resize_file(dir.path / "big.cl", 1ull << 32); // sparse: nothing is written to disk
  // Calls run_clift directly because run() passes no limit. The file claims 4 GiB against 256 MiB
  // of address space, so it cannot be held in memory. The output finished before it must survive.
  const clift_test::RunResult result =
      run_clift(dir.path, {"a.cl", "big.cl", "a.cl"}, 256ull << 20);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, in_text_mode("memory error\n"));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(output("a.cl.c"), in_text_mode("a\n"));
  EXPECT_FALSE(fs::exists(dir.path / "big.cl.c"));
}

} // namespace
