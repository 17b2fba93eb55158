// Reference models of comment removal and include expansion as first written: one byte at a
// time, with the scan of include lines started again from the top after every splice. Slow and
// plain on purpose; the fuzz target checks the product's passes against them.
#pragma once

#include <string>
#include <string_view>

#include "text/text.h"

namespace clift_reference {

/// Removes comments from text as clift::strip_comments must.
std::string strip_comments(std::string_view text);

/// Expands include lines as clift::expand_includes must, printing the same traces and errors.
std::string expand_includes(std::string text, const clift::FileId &input);

} // namespace clift_reference
