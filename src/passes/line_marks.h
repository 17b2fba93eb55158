// Line marks: how the lines of the user's files travel through lambda lifting to the #line
// directives of the output.
//
// A mark is a NUL (a text never holds one) and line_mark_size - 1 bytes of 0x80 and up, plain
// bytes to every pass, that give a kind and a place in the user's files (an entry of
// run.file.sources.line_origins). A text with marks is read front to back: its first line is line 1
// of the input; each line is the one after the line before, unless it holds a line mark (the first
// one names the line) or the line before held a count mark, after which lines count on from that
// mark's place. Where a byte itself stands is the place of the last mark before it (of either
// kind), as many lines on as line ends lie between.
//
// Marks go only where lines stop following on: mark_lines puts a line mark at the start of a line
// that does not follow on (after a splice begins or ends or a removed comment held line ends), and
// a count mark inside a line where its bytes stop following on (after such a comment, or where a
// splice begins or ends), so that a lambda there is placed on its own line; lifting puts a line
// mark in front of each prototype and definition (the place of the lambda's "{("), a count mark
// after the name of a lambda that spanned lines (the place of the byte after it), and with names
// marked a name mark right after each name, which clift-build's placement reads. A mark never
// stands between '{' and '(' (mark_lines keeps its own off those and off the inside of words, such
// as a storage class; lifting puts its own after a line end or a name, or first in a generated
// function) and holds no bracket, quote, ':', ')' or ';', and storage classes are looked for
// behind marks, so lifting makes the same text of the bytes around them.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "passes/run.h"

namespace clift {

/// Bytes in one mark.
constexpr std::size_t line_mark_size = 7;

/// What a mark says.
enum class MarkKind : unsigned char {
  line,     ///< the line that holds it is this place, if it is the line's first such mark
  count,    ///< the lines after the one that holds it count on from this place
  function, ///< as line, in front of a generated function's prototype or definition
  /// as count, after a generated name: it names the place of the function mark of the lambda
  /// (the line of its "{("), and a count mark follows it where the text goes on elsewhere
  name,
};

/// The kind of the mark that starts at mark.
MarkKind mark_kind(const char *mark);

/// The entry of run.file.sources.line_origins that the mark starting at mark names.
std::size_t mark_origin(const char *mark);

/// The place that the mark starting at mark names.
const Location &mark_place(const Run &run, const char *mark);

/// Puts line marks into text, the expanded text of the file in hand, where its lines stop
/// following on in the user's files. A line that
/// joins several lines (a removed comment held line ends) is the first of them, and a count mark
/// gives the bytes after the join their own place.
std::string mark_lines(Run &run, std::string text);

/// Appends a mark of kind for place to out.
void append_line_mark(Run &run, std::string &out, MarkKind kind, const Location &place);

/// Appends a mark of kind for the place that run.file.sources.line_origins holds at origin.
void append_mark_of_origin(std::string &out, MarkKind kind, std::size_t origin);

/// Where the bytes of a text with marks stand, read from its front up to through.
struct MarkReader {
  Location base{0, 1}; ///< the place of the last mark read, or the text's first line
  std::size_t line_ends = 0;
  std::size_t through = 0;
};

/// Where byte at of text stands; reads on from reader.through, which at must not be before, nor
/// inside a mark.
Location read_marks_to(const Run &run, MarkReader &reader, std::string_view text, std::size_t at);

/// The index of bytes' first byte from from on that is neither a blank nor part of a mark.
std::size_t skip_blanks_and_marks(std::string_view bytes, std::size_t from = 0);

/// A text to be written as parts, one after the other: stretches of a text and of what goes
/// between them (directives and line ends).
struct DirectedText {
  /// The bytes that parts put between stretches of the text, in blocks that never move once
  /// written.
  std::deque<std::string> directives;
  std::vector<std::string_view> parts; ///< valid while directives and the text they cut live
};

/// Writes text without its marks so that a C compiler gives every byte the place the marks give
/// it: where the two part, line ends are put back (as a backslash and a line end inside a
/// directive line, a token or a literal), or, where the file changes, a line comes before the
/// last one or a generated function starts far on, a #line directive goes in front of the line.
/// After an #elif, #else or #endif that ends a group holding a directive, which the compiler
/// ignores where the group is skipped, a directive says where the text stands. Names are written
/// as run.file.sources.files holds them. Appends the parts to directed.parts, after any it holds,
/// and what they insert to directed.directives.
void line_directive_parts(const Run &run, std::string_view text, DirectedText &directed);

/// Appends to out the stretches of parts, a text with marks, without its marks (a mark may be cut
/// between parts).
void append_unmarked_parts(const std::vector<std::string_view> &parts,
                           std::vector<std::string_view> &out);

/// What a conditional directive does to the nesting of groups.
enum class Conditional { none, opens, turns, closes };

/// The word of a directive line whose '#' (or the ':' of "%:") stands at text index hash: its
/// conditional effect. Blanks, marks, block comments and joined lines may come before the word.
Conditional conditional_of(std::string_view text, std::size_t hash);

/// True when the line end at text index end is one that a backslash before it (blanks may come
/// between, as compilers allow) joins to the next line.
bool is_spliced(std::string_view text, std::size_t end);

/// The string literal, quotes included, that names path in a #line directive.
std::string c_string_literal(std::string_view path);

} // namespace clift
