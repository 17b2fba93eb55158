// clift-build's driver: translates for build systems, the way compilers behave.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "build/command_line.h"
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

/// How writing a file went: error is 0, or the errno of what failed; created is false when
/// nothing could be made at the path at all (its folder is missing, or it names a folder).
struct WriteResult {
  int error = 0;
  bool created = true;
};

/// Writes parts, one after the other, to path, which holds the old whole file or the new one at
/// every moment: a file without a name in path's folder, or where the system has none a temporary
/// one removed on an ending signal, is renamed over it once complete; no failed or killed run
/// leaves a file that was not there. A file at path that holds parts already is left untouched. A
/// device, pipe or socket at path, or a link to an open descriptor (/dev/stdout), is written
/// into instead and stays what it is.
WriteResult write_file_atomically(const std::string &path,
                                  const std::vector<std::string_view> &parts);

} // namespace clift
