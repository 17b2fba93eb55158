// Runs the Makefile of the README's "Using clift-build from Make" section, as printed there,
// with the built clift-build.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "examples/failing_inputs.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using clift_test::read_file;
using clift_test::run_shell;
using clift_test::write_file;

// The first make block of the README's section on Make, without its fences.
std::string readme_makefile() {
  return clift_test::readme_block("## Using clift-build from Make", "make");
}

// GoogleTest builds a new fixture for each test, so no test sees another's sources or
// translations.
struct MakeRule : testing::Test {
  clift_test::ScratchDir dir;

  void SetUp() override {
    const std::string makefile = readme_makefile();
    // A fatal failure in SetUp keeps the test body from running, so a README block without the
    // pattern rule is reported here, with its text.
    ASSERT_NE(makefile.find("%.cl.c: %.cl"), std::string::npos) << makefile;
    write_file(dir.path / "Makefile", makefile);
    fs::create_directories(dir.path / "lib");
  }

  // The arguments reach the shell unquoted, so one string can hold several words, as "-q prog"
  // does. Variables set on make's command line override the Makefile's own assignments.
  clift_test::RunResult make(const std::string &arguments = "",
                             const std::string &clift_build = CLIFT_BUILD_BINARY) {
    return run_shell(dir.path, std::string(CLIFT_TEST_MAKE) + " CLIFT_BUILD='" + clift_build +
                                   "' CC='" + CLIFT_TEST_CC + "' " + arguments);
  }
};

// HALF is 21 in lib/helper.clh, so twice(HALF) prints 42, and util() from the other source adds
// the 1.
const char main_cl[] = R"(#include <stdio.h>
#includefx "helper.clh"
int util(void);
int main(void) {
    int (*twice)(int) = {(int:int x) return 2 * x};
    printf("%d %d\n", twice(HALF), util());
    return 0;
}
)";

const char util_cl[] =
    "int util(void) { int (*one)(void) = {(int:void) return 1}; return one(); }\n";

TEST_F(MakeRule, BuildsTheProgramInParallelAndKeepsTheTranslations) {
  write_file(dir.path / "main.cl", main_cl);
  write_file(dir.path / "util.cl", util_cl);
  write_file(dir.path / "lib" / "helper.clh", "#define HALF 21\n");
  const clift_test::RunResult made = make("-j8");
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  EXPECT_EQ(made.err, "");
  EXPECT_EQ(run_shell(dir.path, "./prog").out, "42 1\n");
  // Both translations stay for the compiler's messages to point into.
  EXPECT_TRUE(fs::exists(dir.path / "main.cl.c"));
  EXPECT_TRUE(fs::exists(dir.path / "util.cl.c"));
  // The header is a prerequisite here, so changing it makes main.cl.c out of date.
  EXPECT_EQ(read_file(dir.path / "main.cl.c.d"), "main.cl.c: main.cl ./lib/helper.clh\n");
  // With -q make runs no recipe and exits with 0 only if the target is up to date.
  EXPECT_EQ(make("-q prog").status, 0); // and nothing is left to do
}

TEST_F(MakeRule, ProblemsFailTheRuleAndLeaveNoOutput) {
  write_file(dir.path / "lib" / "cycle.clh", cycle_clh);
  for (const FailingInput &input : failing_inputs) {
    SCOPED_TRACE(input.name);
    const std::string name = input.name;
    write_file(dir.path / (name + ".cl"), input.text);
    const clift_test::RunResult made = make(name + ".cl.c");
    EXPECT_NE(made.status, 0);
    // A missing file is told with where it was looked for: the rule's -I folder.
    const std::string told = std::string(input.reported) +
                             (name == "missing_include" ? " (looked for in './lib')" : "") + "\n";
    EXPECT_NE(made.err.find(told), std::string::npos) << made.err;
    EXPECT_FALSE(fs::exists(dir.path / (name + ".cl.c")));
  }
}

TEST_F(MakeRule, MissingTranslatorFailsTheStep) {
  write_file(dir.path / "util.cl", util_cl);
  const clift_test::RunResult made = make("util.cl.c", "/nonexistent/clift-build");
  EXPECT_NE(made.status, 0);
  EXPECT_FALSE(fs::exists(dir.path / "util.cl.c"));
}

} // namespace
