// Reference models of comment removal and include expansion as first written: one byte at a
// time, with the scan of include lines started again from the top after every splice. Slow and
// plain on purpose; the fuzz target checks the product's passes against them.
#pragma once

#include <string>
#include <string_view>

#include "passes/run.h"

namespace clift_reference {

/// Removes comments from text as clift::strip_comments must.
std::string strip_comments(std::string_view text);

/// Expands include lines as clift::expand_includes must, printing the same traces and errors to
/// the run's streams; run.sources.files holds the input (see clift::begin_file).
std::string expand_includes(clift::Run &run, std::string text);

} // namespace clift_reference
