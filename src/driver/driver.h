// The command-line driver: translates each argument's file in turn.
#pragma once

#include <string>

namespace clift {

/// Runs the translator over argv[1..argc-1] and returns the exit status, which is always 0.
int run_translator(int argc, char **argv);

/// Reads, translates and writes the file at input_path; false when the run must end here.
bool translate_file(const std::string &input_path);

} // namespace clift
