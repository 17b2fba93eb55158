// The manual pages render without a single warning and have the sections a reader looks for, and
// clift-build's page lists every message the program words, as it words it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "clift_build/command_line.h"
#include "passes/run.h"
#include "test_support.h"

namespace {

using clift_test::run_shell;

std::string page_path(const std::string &file) {
  return "'" + std::string(CLIFT_SOURCE_DIR) + "/docs/" + file + "'";
}

// A page, the name its header and footer start with, and its section headings in order.
struct Page {
  std::string file;
  std::string header;
  std::vector<std::string> headings;
};

const Page pages[] = {
    {"clift.1",
     "CLIFT(1)",
     {"NAME", "SYNOPSIS", "DESCRIPTION", "FILES", "DIAGNOSTICS", "EXIT STATUS", "EXAMPLES",
      "LIMITATIONS", "TRAPS", "SEE ALSO"}},
    {"clift-build.1",
     "CLIFT-BUILD(1)",
     {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "OUTPUT", "DEPFILE", "DIAGNOSTICS",
      "EXIT STATUS", "FILES", "EXAMPLES", "SEE ALSO"}},
};

// The page as man shows it on a plain terminal of the given width: no overstriking, ASCII quotes.
std::vector<std::string> rendered_lines(const std::string &file, int width) {
  const clift_test::RunResult rendered =
      run_shell(".", "env -u MAN_KEEP_FORMATTING LC_ALL=C MANWIDTH=" + std::to_string(width) +
                         " man -l " + page_path(file));
  EXPECT_EQ(rendered.status, 0) << rendered.err;
  std::istringstream in(rendered.out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

TEST(ManPage, RendersWithoutWarnings) {
  for (const Page &page : pages) {
    const std::string path = page_path(page.file);
    for (const std::string &command :
         {"groff -man -ww -z " + path, "MANWIDTH=80 man --warnings -l " + path + " >/dev/null"}) {
      SCOPED_TRACE(command);
      const clift_test::RunResult rendered = run_shell(".", command);
      EXPECT_EQ(rendered.status, 0);
      EXPECT_EQ(rendered.err, "");
    }
  }
}

TEST(ManPage, HasItsSectionsInOrder) {
  for (const Page &page : pages) {
    SCOPED_TRACE(page.file);
    std::vector<std::string> headings;
    // Section headings are the lines that start at the left margin, between header and footer.
    for (const std::string &line : rendered_lines(page.file, 80))
      if (!line.empty() && line[0] != ' ' && line.rfind(page.header, 0) != 0 &&
          line.rfind("clift 1.0.0", 0) != 0)
        headings.push_back(line);
    EXPECT_EQ(headings, page.headings);
  }
}

// The lines of clift-build's DIAGNOSTICS section, without their indent; a message's text stands
// there as a line of its own.
std::vector<std::string> diagnostics_lines() {
  std::vector<std::string> section;
  bool inside = false;
  // Wide enough that no line of a message is broken.
  for (const std::string &line : rendered_lines("clift-build.1", 200)) {
    if (!line.empty() && line[0] != ' ')
      inside = line == "DIAGNOSTICS";
    else if (inside && !line.empty())
      section.push_back(line.substr(line.find_first_not_of(' ')));
  }
  return section;
}

bool holds_line(const std::vector<std::string> &lines, const std::string &text) {
  for (const std::string &line : lines)
    if (line == text)
      return true;
  return false;
}

// A problem as the passes report it, for the input "file" or at line 3 of it, with the detail it
// is given (by default the included file's name for a located problem, the whole file's for
// another), and the words of the message that the page writes as placeholders.
struct ReportedCase {
  clift::Problem problem;
  bool located;
  int error_number;
  const char *detail = nullptr;
  std::vector<std::pair<std::string, std::string>> placeholders = {};
};

TEST(ManPage, BuildPageListsEveryProblemMessageAsReported) {
  const std::vector<std::string> diagnostics = diagnostics_lines();
  ASSERT_FALSE(diagnostics.empty());
  using clift::Problem;
  // The cases of each problem; the switch makes the compiler name a problem added without one.
  const auto cases_of = [](Problem problem) -> std::vector<ReportedCase> {
    switch (problem) {
    case Problem::file_open:
      return {{problem, false, ENOENT}};
    case Problem::file_read:
      return {{problem, false, EIO}};
    case Problem::file_write:
      return {{problem, false, ENOSPC}};
    case Problem::output_is_input:
      return {{problem, false, 0}};
    case Problem::include_open: // not there, where it was looked for; there, but not opened
      return {{problem, true, ENOENT}, {problem, true, EACCES}};
    case Problem::include_read:
      return {{problem, true, EIO}};
    case Problem::include_syntax:
    case Problem::include_cycle:
    case Problem::lambda_without_parenthesis:
    case Problem::lambda_without_colon:
    case Problem::lambda_unclosed:
    case Problem::nul_byte:
    case Problem::include_without_line_end:
      return {{problem, true, 0}};
    case Problem::line_comment_in_literal:
    case Problem::block_comment_in_literal:
      return {{problem, true, 0, "string"}, {problem, true, 0, "character"}};
    case Problem::bracket_literal_in_lambda:
      return {{problem, true, 0, "(", {{"'('", "'c'"}, {"'\\050'", "'\\ooo'"}}},
              {problem, true, 0, "}", {{"'}'", "'c'"}, {"'\\175'", "'\\ooo'"}}}};
    case Problem::quote_literal_in_lambda:
    case Problem::short_block_comment:
    case Problem::continued_line_comment:
    case Problem::comment_joins_tokens:
    case Problem::escaped_quote_in_lambda:
    case Problem::include_in_comment:
      return {{problem, true, 0}};
    }
    return {{problem, false, 0}};
  };
  const Problem problems[] = {Problem::file_open,
                              Problem::file_read,
                              Problem::file_write,
                              Problem::output_is_input,
                              Problem::include_open,
                              Problem::include_read,
                              Problem::include_syntax,
                              Problem::include_cycle,
                              Problem::lambda_without_parenthesis,
                              Problem::lambda_without_colon,
                              Problem::lambda_unclosed,
                              Problem::nul_byte,
                              Problem::include_without_line_end,
                              Problem::line_comment_in_literal,
                              Problem::block_comment_in_literal,
                              Problem::bracket_literal_in_lambda,
                              Problem::quote_literal_in_lambda,
                              Problem::short_block_comment,
                              Problem::continued_line_comment,
                              Problem::comment_joins_tokens,
                              Problem::escaped_quote_in_lambda,
                              Problem::include_in_comment};
  for (const Problem problem : problems) {
    for (const ReportedCase &c : cases_of(problem)) {
      clift_test::CapturedRun captured;
      captured.run.options.style = clift::MessageStyle::compiler;
      clift::begin_file(captured.run, "file", clift::FileId{});
      const clift::Location where{0, 3};
      clift::report(captured.run, c.problem,
                    c.detail    ? c.detail
                    : c.located ? "name"
                                : "file",
                    c.error_number, c.located ? &where : nullptr);
      std::string message = captured.take_printed();
      SCOPED_TRACE(message);
      const std::string kind = clift::is_warning(problem) ? "warning: " : "error: ";
      const std::string prefix = c.located ? "file:3: " + kind : "file: " + kind;
      ASSERT_EQ(message.rfind(prefix, 0), 0u);
      ASSERT_EQ(message.back(), '\n');
      std::string text = message.substr(prefix.size(), message.size() - prefix.size() - 1);
      // The page writes the system's words as "reason".
      if (c.error_number != 0) {
        const std::string reason = std::string(": ") + std::strerror(c.error_number);
        const std::size_t at = text.rfind(reason);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, reason.size(), ": reason");
      }
      for (const auto &[value, placeholder] : c.placeholders) {
        const std::size_t at = text.find(value);
        ASSERT_NE(at, std::string::npos) << value;
        text.replace(at, value.size(), placeholder);
      }
      EXPECT_TRUE(holds_line(diagnostics, text)) << text;
    }
  }
}

// A wrong command line, and the value in its message that the page writes as a placeholder.
struct UsageCase {
  std::vector<const char *> args;
  std::string value;
  std::string placeholder;
};

TEST(ManPage, BuildPageListsEveryCommandLineMessage) {
  const std::vector<std::string> diagnostics = diagnostics_lines();
  ASSERT_FALSE(diagnostics.empty());
  const UsageCase cases[] = {
      {{"-x", "a.cl"}, "-x", "argument"},
      {{"a.cl", "-I"}, "-I", "option"},
      {{"-o", "", "a.cl"}, "-o", "option"},
      {{"-o", "x.c", "-o", "y.c", "a.cl"}, "-o", "option"},
      {{}, "", ""},
      {{"-o", "x.c", "a.cl", "b.cl"}, "", ""},
      {{"--depfile", "x.d", "a.cl", "b.cl"}, "", ""},
      {{"--depfile", "a.cl.c", "a.cl"}, "", ""},
      {{"--include=", "a.cl"}, "--include", "option"},
      {{"--name-prefix", "", "a.cl"}, "--name-prefix", "option"},
      {{"--name-prefix=a", "--name-prefix=b", "a.cl"}, "--name-prefix", "option"},
      {{"--name-prefix", "my-lib", "a.cl"}, "my-lib", "name"},
  };
  for (const UsageCase &c : cases) {
    std::vector<const char *> argv{"clift-build"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string error = clift::parse_command_line(static_cast<int>(argv.size()), argv.data()).error;
    SCOPED_TRACE(error);
    ASSERT_FALSE(error.empty());
    if (!c.value.empty()) {
      const std::string quoted = "'" + c.value + "'";
      const std::size_t at = error.find(quoted);
      ASSERT_NE(at, std::string::npos);
      error.replace(at, quoted.size(), "'" + c.placeholder + "'");
    }
    EXPECT_TRUE(holds_line(diagnostics, error)) << error;
  }
}

} // namespace
