// clift-build's driver: translates for build systems, the way compilers behave.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "clift_build/command_line.h"
#include "passes/run.h"

namespace clift {

/// Runs clift-build over argv[1..argc-1]; returns 0 when every input was translated, 1 when one
/// had problems, 2 for a usage error.
int run_build(int argc, char **argv);

/// Sets run up the way clift-build runs the passes for options: static generated functions,
/// compiler-style messages with lines on standard error, no trace, the -I folders, #line
/// directives unless --no-line, and the losses reported, with warnings as -w and -Werror ask.
void set_up_build_run(Run &run, const BuildOptions &options);

/// Translates the inputs as options ask and returns the exit status, 0 or 1.
int build(const BuildOptions &options);

/// The depfile rule "OUTPUT: PREREQUISITE...\n", each path escaped for Make and Ninja.
std::string depfile_rule(const std::string &output, const std::vector<std::string> &prerequisites);

} // namespace clift
