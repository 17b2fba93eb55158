// The per-file pipeline that both programs run, and clift's command-line driver around it.
#pragma once

#include <optional>
#include <string>

#include "passes/passes.h"
#include "passes/run.h"

namespace clift {

/// Reads the file at input_path, makes it the run's file in hand and runs the three passes over
/// it, with line marks put in before lifting when the run writes line directives; returns the
/// translated text as the parts lifting made (holding those marks), or nothing when the file
/// cannot be opened or read (reported). Problems found by the passes are counted in run.problems,
/// and those held back are told (see tell_held_messages).
std::optional<PartedText> translate_input(Run &run, const std::string &input_path);

/// Runs clift over argv[1..argc-1] and returns the exit status, which is always 0.
int run_translator(int argc, char **argv);

/// Translates the file at input_path and writes input_path + ".c"; false when the run must end
/// here.
bool translate_file(Run &run, const std::string &input_path);

} // namespace clift
