// Runs the Makefile of the README's "Using clift from Make" section, as printed there, with the
// built clift.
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

// The first make block after the heading, without its fences.
std::string readme_makefile() {
  return clift_test::readme_block("## Using clift from Make", "make");
}

struct MakeRule : testing::Test {
  clift_test::ScratchDir dir;

  void SetUp() override {
    const std::string makefile = readme_makefile();
    ASSERT_NE(makefile.find("%.cl.c: %.cl"), std::string::npos) << makefile;
    write_file(dir.path / "Makefile", makefile);
  }

  clift_test::RunResult make(const std::string &goal = "") {
    return run_shell(dir.path, std::string(CLIFT_TEST_MAKE) + " CLIFT='" + CLIFT_BINARY + "' CC='" +
                                   CLIFT_TEST_CC + "' " + goal);
  }
};

// Trace lines that start with the label "error:" or hold a message further on are no errors.
const char prog_cl[] = R"(#include <stdio.h>
#includefx "helper.clh"
int main(void) {
    int (*twice)(int) = {(int:int x) return 2 * x};
    if (twice(0))
        goto error;
    if (!twice(1))
        puts("not a memory error");
    printf("%d\n", twice(HALF));
    return 0;
error:
    return 1;
}
)";

TEST_F(MakeRule, BuildsTheProgramThroughTheRule) {
  write_file(dir.path / "prog.cl", prog_cl);
  write_file(dir.path / "helper.clh", "#define HALF 21\n");
  const clift_test::RunResult made = make();
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  EXPECT_EQ(made.err, "");
  EXPECT_EQ(run_shell(dir.path, "./prog").out, "42\n");
}

TEST_F(MakeRule, ErrorLinesFailTheRuleAndLeaveNoOutput) {
  write_file(dir.path / "cycle.clh", cycle_clh);
  for (const FailingInput &input : failing_inputs) {
    SCOPED_TRACE(input.name);
    const std::string name = input.name;
    write_file(dir.path / (name + ".cl"), input.text);
    const clift_test::RunResult made = make(name + ".cl.c");
    EXPECT_NE(made.status, 0);
    // The rule shows clift's error line and nothing of the trace.
    EXPECT_EQ(made.out, "clift " + name + ".cl\n" + input.reported_line + "\n");
    EXPECT_FALSE(fs::exists(dir.path / (name + ".cl.c")));
  }
}

} // namespace
