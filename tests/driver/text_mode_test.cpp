// Files as the platform's text mode reads and writes them: where it transforms files (Windows),
// every CR byte goes, wherever it stands, a Ctrl-Z byte ends the text, in the input and in a file
// it splices in, and each line end written becomes CR LF; elsewhere every byte passes unchanged.
// And paths as the platform spells them, in #line directives and depfiles.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"
#include "text/system.h"

namespace {

namespace fs = std::filesystem;
using clift_test::read_file;
using clift_test::write_file;

TEST(TextMode, CarriageReturnsAndCtrlZInTheInputAndASplicedFile) {
  clift_test::ScratchDir dir;
  write_file(dir.path / "a.cl", "int a\r;\rint b;\r\n#includefx \"h.clh\"\nint c;\x1a int d;\n");
  write_file(dir.path / "h.clh", "int h;\r\n\x1a int lost;\n");
  const clift_test::RunResult run = clift_test::run_clift(dir.path, {"a.cl"});
  EXPECT_EQ(run.status, 0);
  if (clift::text_mode_transforms) {
    EXPECT_EQ(run.out, "_include_file:\r\nint a;int b;\r\nint h;\r\n\r\nint c;\r\n");
    EXPECT_EQ(read_file(dir.path / "a.cl.c"), "int a;int b;\r\nint h;\r\n\r\nint c;");
  } else {
    EXPECT_EQ(run.out, "_include_file:\nint a\r;\rint b;\r\nint h;\r\n\x1a int lost;\n\n"
                       "int c;\x1a int d;\n\n");
    EXPECT_EQ(read_file(dir.path / "a.cl.c"),
              "int a\r;\rint b;\r\nint h;\r\n\x1a int lost;\n\nint c;\x1a int d;\n");
  }
}

// clift-build reads as clift does and writes bytes as they are, LF line ends included: the
// generated functions, on lines of their own before and after the function that holds the lambda,
// end in LF, and the input's lines keep the line ends read.
TEST(TextMode, BuildReadsInTextModeAndWritesBytes) {
  clift_test::ScratchDir dir;
  write_file(dir.path / "a.cl", "int a;\r\nint f(void) { return {(int:) return 1}(); }\r\n\x1a");
  const clift_test::RunResult run =
      clift_test::run_clift_build(dir.path, {"--no-line", "-o", "a.c", "a.cl"});
  EXPECT_EQ(run.status, 0) << run.err;
  if (clift::text_mode_transforms)
    EXPECT_EQ(read_file(dir.path / "a.c"),
              "int a;\nstatic int a_lambda0();\nint f(void) { return a_lambda0(); }\n"
              "static int a_lambda0(){ return 1;}\n");
  else
    EXPECT_EQ(read_file(dir.path / "a.c"),
              "int a;\r\nstatic int a_lambda0();\nint f(void) { return a_lambda0(); }\r\n"
              "static int a_lambda0(){ return 1;}\n\x1a");
}

// An input named by its absolute path, with a drive letter and backslashes on Windows, is named
// so in #line directives (each backslash doubled), in the depfile and in messages.
TEST(PlatformPaths, AbsoluteInputInLineDirectivesAndDepfile) {
  clift_test::ScratchDir dir;
  write_file(dir.path / "m.cl", "#includefx \"h.clh\"\nint m;\n");
  write_file(dir.path / "h.clh", "int h;\n");
  const std::string input = fs::absolute(dir.path / "m.cl").make_preferred().string();
  const clift_test::RunResult run =
      clift_test::run_clift_build(dir.path, {"-o", "m.c", "--depfile", "m.d", input});
  EXPECT_EQ(run.status, 0) << run.err;
  std::string literal;
  for (const char c : input) {
    if (c == '\\' || c == '"')
      literal += '\\';
    literal += c;
  }
  EXPECT_EQ(read_file(dir.path / "m.c"),
            "#line 1 \"h.clh\"\nint h;\n#line 1 \"" + literal + "\"\n\nint m;\n");
  EXPECT_EQ(read_file(dir.path / "m.d"), "m.c: " + input + " h.clh\n");
  // A problem names the file as given too.
  write_file(dir.path / "m.cl", "int m;\nint (*f)(int) = {(int x) return x};\n");
  const clift_test::RunResult broken = clift_test::run_clift_build(dir.path, {"-o", "m.c", input});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err.compare(0, input.size() + 4, input + ":2: "), 0) << broken.err;
}

// File names in UTF-8, outside any one-byte code page, reach both programs whole: as arguments, in
// an #includefx line, in the outputs' names, in #line directives and in messages.
TEST(PlatformPaths, NamesInUtf8InArgumentsAndSplicedFiles) {
  clift_test::ScratchDir dir;
  const std::string input = "\xE6\x97\xA5\xE6\x9C\xAC.cl"; // two CJK ideographs
  const std::string folder = "d\xC3\xA9";                  // an e with an acute accent
  fs::create_directory(dir.path / fs::u8path(folder));
  write_file(dir.path / fs::u8path(input),
             "#includefx \"" + folder + "/inc.h\"\nint (*f)(int) = {(int:int x) return x + k};\n");
  write_file(dir.path / fs::u8path(folder + "/inc.h"), "int k = 1;\n");
  const clift_test::RunResult build = clift_test::run_clift_build(dir.path, {input});
  EXPECT_EQ(build.status, 0) << build.err;
  const std::string built = read_file(dir.path / fs::u8path(input + ".c"));
  EXPECT_NE(built.find("#line 1 \"" + folder + "/inc.h\"\nint k = 1;"), std::string::npos) << built;
  const clift_test::RunResult clift = clift_test::run_clift(dir.path, {input});
  EXPECT_EQ(clift.status, 0);
  EXPECT_NE(read_file(dir.path / fs::u8path(input + ".c")).find("int k = 1;"), std::string::npos);
  // A message names the file as given.
  write_file(dir.path / fs::u8path(input), "int (*f)(int) = {(int x) return x};\n");
  const clift_test::RunResult broken = clift_test::run_clift_build(dir.path, {input});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err.compare(0, input.size() + 4, input + ":1: "), 0) << broken.err;
}

// Paths longer than Windows's old limit of 260 characters: an output, its temporary file beside
// it, and a spliced file, deep in folders, as clift writes and reads them.
TEST(PlatformPaths, PathsLongerThanTheOldLimit) {
  clift_test::ScratchDir dir;
  const std::string deep = std::string(100, 'a') + "/" + std::string(100, 'b');
  fs::create_directories(dir.path / deep);
  const std::string output = deep + "/" + std::string(60, 'c') + ".c";
  write_file(dir.path / deep / "inc.h", "int k = 1;\n");
  write_file(dir.path / "a.cl",
             "#includefx \"" + deep + "/inc.h\"\nint (*f)(int) = {(int:int x) return x + k};\n");
  ASSERT_GT(fs::absolute(dir.path / output).string().size(), 270u);
  for (const bool twice : {false, true}) { // made new, then replacing the old one
    const clift_test::RunResult build =
        clift_test::run_clift_build(dir.path, {"-o", output, "a.cl"});
    EXPECT_EQ(build.status, 0) << (twice ? "replacing: " : "") << build.err;
  }
  EXPECT_NE(read_file(dir.path / output).find("int k = 1;"), std::string::npos);
  std::size_t left = 0;
  for (const auto &entry : fs::directory_iterator(dir.path / deep))
    left += entry.path().filename().string().rfind(".clift-", 0) == 0;
  EXPECT_EQ(left, 0u) << "a temporary file left beside the output";
}

} // namespace
