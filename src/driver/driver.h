// clift's command-line driver.
#pragma once

#include <string>

#include "passes/run.h"

namespace clift {

/// Runs clift over argv[1..argc-1] and returns the exit status, which is always 0.
int run_translator(int argc, char **argv);

} // namespace clift
