// clift-build's scans for what the passes would lose without a word in literals: comment markers
// inside the input's string and character literals, which comment removal takes for comments, and
// brackets written as character literals inside lambdas, which move lifting's bracket count.
#pragma once

#include <string_view>

#include "passes/run.h"

namespace clift {

/// How far the literals of a text that comment removal reads have been read ahead of it, so that
/// a "//" or "/*" inside one is told: comment removal starts a comment there. Literals are read as
/// C reads them, with their escapes and the lines that a backslash joins; the code around them is
/// given as comment removal finds it, and what lies between is comment.
struct LiteralWatch {
  std::size_t from = 0;         ///< the end of the last literal read, which may pass its code
  std::size_t double_quote = 0; ///< the first '"' at or after from, npos when there is none ...
  std::size_t single_quote = 0; ///< ... and the first '\''; either is stale when below from
  std::size_t kept_through = 0; ///< the line ends of the kept text up to here ...
  std::size_t kept_lines = 0;   ///< ... number this many
};

/// The watch of text before comment removal reads any of it.
LiteralWatch begin_literal_watch(std::string_view text);

/// True when code up to last may hold the start of a literal that watch has not read yet.
inline bool may_start_literal(const LiteralWatch &watch, std::size_t last) {
  return watch.double_quote < last || watch.single_quote < last;
}

/// Reads every literal that starts in the code text[first..last), which follows the code given
/// before, and warns, at its line of the input, of each that holds a "//" or "/*" (once for each
/// literal). Bytes from first on are as written; text[0..kept)
/// is what comment removal kept before them and removed_line_ends counts the line ends of the
/// comments it removed, which give the line.
void watch_code(Run &run, LiteralWatch &watch, std::string_view text, std::size_t first,
                std::size_t last, std::size_t kept, std::size_t removed_line_ends);

/// How comment removal takes a comment of the input: a "/*" one or a "//" one, from text[begin]
/// up to text[end], exclusive (the "*/" included, the line end of a "//" one not).
struct RemovedComment {
  std::size_t begin;
  std::size_t end;
  bool block;
};

/// Warns, at its line of the input, where comment removal takes the comment otherwise than C does
/// ("/*/", a whole comment; a "//" comment whose line a backslash continues) or where removing it
/// joins the code on either side into one token (int /_*c*_/ x written without the blanks); not for
/// a comment that starts inside a literal, which watch_code has read. text is as watch_code takes
/// it: text[0..kept) what comment removal kept, text[comment.begin..] as written.
void watch_comment(Run &run, LiteralWatch &watch, std::string_view text,
                   const RemovedComment &comment, std::size_t kept, std::size_t removed_line_ends);

/// Warns, at its place in the user's files, of every '(', ')', '[', ']', '{', '}' and '"' written
/// as a character literal inside a lambda of text (the text that lifting is given, before line
/// marks) and outside the double quotes that hide brackets there. Lambdas are found as lifting
/// finds them.
void warn_of_bracket_literals_in_lambdas(Run &run, std::string_view text);

/// Warns, at its place in the user's files, of the first '\"' inside a string literal of a lambda
/// of text (as lifting is given it) whose end lifting finds elsewhere than C would: lifting's
/// count of brackets takes every '"' for a quote, escaped or not.
void warn_of_escaped_quotes_in_lambdas(Run &run, std::string_view text);

} // namespace clift
