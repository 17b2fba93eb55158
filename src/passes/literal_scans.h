// clift-build's scans for what the passes would lose without a word in literals: comment markers
// inside the input's string and character literals, which comment removal takes for comments, and
// brackets written as character literals inside lambdas, which move lifting's bracket count.
#pragma once

#include <string_view>

#include "passes/run.h"

namespace clift {

/// Warns, at its line of the input, of every string or character literal of text (the input as
/// read, before comment removal) that holds a "//" or "/*". Reads literals as C does, with their
/// escapes and the lines that a backslash joins, and skips comments as comment removal finds them.
void warn_of_comments_in_literals(Run &run, std::string_view text);

/// Warns, at its place in the user's files, of every '(', ')', '[', ']', '{', '}' and '"' written
/// as a character literal inside a lambda of text (the text that lifting is given, before line
/// marks) and outside the double quotes that hide brackets there. Lambdas are found as lifting
/// finds them.
void warn_of_bracket_literals_in_lambdas(Run &run, std::string_view text);

} // namespace clift
