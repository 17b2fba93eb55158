// Translates every program under examples/, compiles the result with the system C compiler with
// warnings as errors, runs it and compares what it prints with the example's expected.txt.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using clift_test::read_file;
using clift_test::run_clift;
using clift_test::run_shell;

const fs::path examples_dir = fs::path(CLIFT_SOURCE_DIR) / "examples";
const std::string c_compiler = CLIFT_TEST_CC;

const char *const error_prefixes[] = {"error:argv error",
                                      "error:file open error:",
                                      "error:file read error:",
                                      "error:file write error:",
                                      "error:include syntax error:",
                                      "error:include cycle error:",
                                      "error:lambda signature error:",
                                      "memory error"};

// The lines of clift's standard output that report one of its errors; trace lines that merely
// look alike (a C label "error:") are not among them.
std::string error_lines(const std::string &out) {
  std::istringstream lines(out);
  std::string found;
  for (std::string line; std::getline(lines, line);)
    for (const char *prefix : error_prefixes)
      if (line.rfind(prefix, 0) == 0) {
        found += line + "\n";
        break;
      }
  return found;
}

struct Example {
  const char *folder;              // under examples/
  std::vector<std::string> inputs; // translated in this order in one run of clift
};

std::ostream &operator<<(std::ostream &out, const Example &example) {
  return out << example.folder;
}

// Translates inputs in folder dir in one run, compiles all outputs into one program and returns
// what the program prints; any message, warning or failure on the way fails the test.
std::string translate_build_run(const fs::path &dir, const std::vector<std::string> &inputs) {
  const clift_test::RunResult translated = run_clift(dir, inputs);
  EXPECT_EQ(translated.status, 0);
  EXPECT_EQ(translated.err, "");
  EXPECT_EQ(error_lines(translated.out), "");
  std::string command = c_compiler + " -std=c99 -Wall -Wextra -Werror -o prog";
  for (const std::string &input : inputs)
    command += " '" + input + ".c'";
  const clift_test::RunResult compiled = run_shell(dir, command);
  EXPECT_EQ(compiled.status, 0) << compiled.out << compiled.err;
  if (compiled.status != 0)
    return "";
  const clift_test::RunResult ran = run_shell(dir, "./prog");
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.err, "");
  return ran.out;
}

const std::vector<Example> examples{
    {"qsort", {"sort.cl"}},
    {"callbacks", {"callbacks.cl"}},
    {"includefx", {"report.cl"}},
    // Links only if the numbering of lambdas runs on from main.cl into numbers.cl.
    {"two_files", {"main.cl", "numbers.cl"}},
};

struct Examples : testing::TestWithParam<Example> {};

TEST_P(Examples, TranslatesCompilesAndPrintsExpected) {
  const Example &example = GetParam();
  clift_test::ScratchDir dir;
  // A copy, so that neither the outputs nor the program land in the source tree.
  fs::copy(examples_dir / example.folder, dir.path, fs::copy_options::recursive);
  EXPECT_EQ(translate_build_run(dir.path, example.inputs),
            read_file(examples_dir / example.folder / "expected.txt"));
}

INSTANTIATE_TEST_SUITE_P(AllExamples, Examples, testing::ValuesIn(examples),
                         [](const testing::TestParamInfo<Example> &info) {
                           return std::string(info.param.folder);
                         });

TEST(ExamplesList, EveryExampleFolderIsInTheTable) {
  std::vector<std::string> listed;
  for (const Example &example : examples)
    listed.push_back(example.folder);
  std::vector<std::string> found;
  for (const auto &entry : fs::directory_iterator(examples_dir))
    if (entry.is_directory())
      found.push_back(entry.path().filename().string());
  std::sort(listed.begin(), listed.end());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, listed);
}

TEST(ExamplesList, QuickStartHelloRuns) {
  clift_test::ScratchDir dir;
  fs::copy(examples_dir / "hello.cl", dir.path / "hello.cl");
  EXPECT_EQ(translate_build_run(dir.path, {"hello.cl"}), "hello, clift\n42\n");
}

} // namespace
