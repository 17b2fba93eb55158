// Line marks: how the lines of the user's files travel through lambda lifting to the #line
// directives of the output.
//
// Before lifting, every line of the expanded text gets a mark in front of its first byte: a NUL
// (a text never holds one) and line_mark_size - 1 bytes of 0x80 and up (plain bytes to every pass)
// that number the line in run.sources.line_origins. Lifting moves the marks with the bytes around
// them and puts the mark of a lambda's own line in front of its prototype and its definition.
// Afterwards each line of the result is known by the first mark it holds; lines with none were
// made up. Marks never change what lifting makes of the bytes around them: they never stand
// between a '{' and a '(' (a mark follows a line end or starts a generated function), hold no
// bracket, quote, ':', ')' or ';', and a storage class is found behind them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "passes/run.h"

namespace clift {

/// Bytes in one line mark.
constexpr std::size_t line_mark_size = 6;

/// Puts a line mark in front of every line of text, the expanded text of the file in hand, and
/// records in run.sources.line_origins where each line starts in the user's files. A line that
/// joins several lines of the input (a removed comment held line ends) starts on the first.
std::string mark_lines(Run &run, std::string_view text);

/// The last line mark in bytes, or an empty view when there is none. bytes must hold each mark
/// that starts in it whole.
std::string_view last_line_mark(std::string_view bytes);

/// The index of bytes' first byte that is neither a blank nor part of a line mark.
std::size_t skip_blanks_and_marks(std::string_view bytes, std::size_t from = 0);

/// Replaces the line marks of text by #line directives, each on a line of its own, so that
/// every line that holds a mark is given its file and line and the text without the directives
/// is the text without the marks. Names are written as run.sources.files holds them.
std::string write_line_directives(const Run &run, std::string_view text);

/// Turns the index of the line ends of a text that holds line marks into the index of the same
/// text without them.
void unmark_line_index(LineIndex &lines);

/// The index that byte index of a text with line marks (not a byte of a mark) has once the marks
/// are removed; lines indexes the text without them (see unmark_line_index).
std::size_t unmarked_index(const LineIndex &lines, std::size_t index);

/// The string literal, quotes included, that names path in a #line directive.
std::string c_string_literal(std::string_view path);

} // namespace clift
