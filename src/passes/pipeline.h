// The pipeline that both programs run over each input: reading it, then the three passes.
#pragma once

#include <optional>
#include <string>

#include "passes/passes.h"
#include "passes/run.h"

namespace clift {

/// Reads the file at input_path, makes it the run's file in hand and runs the three passes over
/// it, with line marks put in before lifting when the run tracks lines; returns the
/// translated text as the parts lifting made (holding those marks), or nothing when the file
/// cannot be opened or read (reported). Problems found by the passes are counted in
/// run.diagnostics.problems, and those held back are told (see tell_held_messages).
std::optional<PartedText> translate_input(Run &run, const std::string &input_path);

} // namespace clift
