// The manual page renders without a single warning and has the sections a reader looks for.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using clift_test::run_shell;

const std::string page = std::string("'") + CLIFT_SOURCE_DIR + "/docs/clift.1'";

TEST(ManPage, RendersWithoutWarnings) {
  for (const std::string &command :
       {"groff -man -ww -z " + page, "MANWIDTH=80 man --warnings -l " + page + " >/dev/null"}) {
    SCOPED_TRACE(command);
    const clift_test::RunResult rendered = run_shell(".", command);
    EXPECT_EQ(rendered.status, 0);
    EXPECT_EQ(rendered.err, "");
  }
}

TEST(ManPage, HasItsSectionsInOrder) {
  const clift_test::RunResult rendered =
      run_shell(".", "env -u MAN_KEEP_FORMATTING MANWIDTH=80 man -l " + page);
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  std::istringstream lines(rendered.out);
  std::vector<std::string> headings;
  // Section headings are the lines that start at the left margin, between header and footer.
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != ' ' && line.rfind("CLIFT(1)", 0) != 0 &&
        line.rfind("clift 1.0.0", 0) != 0)
      headings.push_back(line);
  EXPECT_EQ(headings,
            (std::vector<std::string>{"NAME", "SYNOPSIS", "DESCRIPTION", "FILES", "DIAGNOSTICS",
                                      "EXIT STATUS", "EXAMPLES", "LIMITATIONS", "SEE ALSO"}));
}

} // namespace
