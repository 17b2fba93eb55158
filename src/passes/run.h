// The state that a run of the passes carries: the numbering of generated functions, what they are
// declared with, where problems and traces go, where included files are looked for, and for the
// file in hand, where each byte of its text came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "text/system.h"
#include "text/text.h"

namespace clift {

/// How problems are worded.
enum class MessageStyle {
  console,  ///< "error:WHAT error:DETAIL", the translator's own lines
  compiler, ///< "FILE:LINE: error: TEXT", as C compilers word them
};

/// What went wrong.
enum class Problem {
  file_open, ///< an input or output file
  file_read,
  file_write,
  include_open, ///< the file an include directive names
  include_read,
  output_is_input, ///< an output would replace the file it is made from
  include_syntax,
  include_cycle,
  lambda_without_parenthesis, ///< the lambda holds no ')' to end its signature
  lambda_without_colon,       ///< no ':' before the first ')' of the lambda
  lambda_unclosed, ///< no bracket balances the lambda's "{(" before the text ends (compiler style)
  nul_byte,        ///< a text would end at it; the rest of its file would be lost
  include_without_line_end,  ///< an #includefx line that ends the input, left unexpanded
  line_comment_in_literal,   ///< warning: "//" in a literal; detail: "string" or "character"
  block_comment_in_literal,  ///< warning: "/*" in a literal; detail as for the line comment
  bracket_literal_in_lambda, ///< warning: a bracket as a character literal; detail: the bracket
  quote_literal_in_lambda,   ///< warning: '"' as a character literal inside a lambda
  short_block_comment,       ///< warning: "/*/", a whole comment, where C opens one
  continued_line_comment,    ///< warning: a "//" comment whose line a backslash continues in C
  comment_joins_tokens,      ///< warning: a removed comment leaves two tokens joined into one
  escaped_quote_in_lambda,   ///< warning: a '\"' in a string literal moves a lambda's end
  include_in_comment,        ///< warning: "#includefx" after a comment opens on its line
};

/// True for the problems that are warnings: they leave the output as it is, unless the run makes
/// warnings errors.
bool is_warning(Problem problem);

/// What a run does with a warning.
enum class WarningAction {
  report, ///< print it as a warning, and count it apart from the problems
  ignore, ///< print nothing
  fail,   ///< print it as an error, and count it as a problem
};

/// A place in the user's files: an index into SourceMap::files and a line counted from 1.
struct Location {
  std::size_t file = 0;
  std::size_t line = 0;
};

/// True when both name the same line of the same file.
inline bool same_place(const Location &a, const Location &b) {
  return a.file == b.file && a.line == b.line;
}

/// A file whose text is part of the file in hand: the input (index 0) or a spliced file.
struct SourceFile {
  std::string name; ///< as given on the command line, or the #includefx name as resolved
  FileId id;
  std::size_t parent; ///< the file whose directive spliced this one in; no_parent for the input
  std::size_t parent_line = 0; ///< the line of that directive, when lines are tracked
};
constexpr std::size_t no_parent = static_cast<std::size_t>(-1);

/// From start on, up to the next span, the text holds the bytes of files[file] from its byte
/// offset on; line is the file's line of that first byte, not counting the line ends that removed
/// comments held (kept only when lines are tracked). Offsets in the input count the bytes that
/// comment removal left.
struct Span {
  std::size_t start;
  std::size_t file;
  std::size_t offset;
  std::size_t line;
};

/// A removed comment that held line ends: it stood right before byte at of the input as comment
/// removal left it; lines_through counts the line ends of this and every earlier such comment.
struct Cut {
  std::size_t at;
  std::size_t lines_through;
};

/// Where the bytes of the file in hand came from. Spans are sorted by start, the first starts at
/// 0; cuts are sorted by at.
struct SourceMap {
  std::vector<SourceFile> files;
  std::vector<Span> spans;
  std::vector<Cut> cuts;
  /// With lines tracked: the places that line marks name, by their number.
  std::vector<Location> line_origins;
};

/// The positions of a text's line ends, so that they are counted between two indices at once.
struct LineIndex {
  std::vector<std::size_t> ends;
};

/// What lambda lifting did over the run.
struct LiftingCounts {
  std::uint64_t lambdas = 0; ///< taken up
  /// read one by one, in the flat tier's search for "{(" and bracket scans (the rope tier's go
  /// by the summaries of its nodes)
  std::uint64_t bytes_scanned = 0;
  std::uint64_t bytes_copied = 0; ///< written into texts of lifting's own
  std::uint64_t rope_rounds = 0;  ///< rounds of the rope tier, the hand-off's included
};

/// What include expansion did over the run.
struct SplicingCounts {
  std::uint64_t files_sought = 0; ///< names of directives looked for, found or not
  std::uint64_t bytes_copied = 0; ///< copied into the expanded text, bytes dropped again included
  /// files of the chains of splicing files compared with a file about to be spliced, in the
  /// search for cycles
  std::uint64_t chain_steps = 0;
};

struct Lifting;

/// What a caller watches of the passes (see Run::observer): their work, added up, so that tests
/// can pin how it grows with the input, and a look at lifting's state after every round.
struct PassObserver {
  LiftingCounts lifting;
  SplicingCounts splicing;
  void (*after_lifting_round)(const Lifting &) = nullptr;
};

/// A message held back: where it stands, as the lines of the directives that spliced its file in,
/// from the input's on, then its own line; and its text, line end included.
struct HeldMessage {
  std::vector<std::size_t> order;
  std::string text;
};

/// What the driver asks of the passes: how generated functions look, how and where problems and
/// traces are told, where included files are looked for, and what is kept and reported.
struct Options {
  /// Each generated name is this followed by its number. It starts with '_' or a letter, so that
  /// it cannot close a "{(" with the byte before it; its number ends it with a digit, which cannot
  /// open one with the byte after it.
  std::string lambda_name = "_lambda";
  /// Written before each generated function's return type, unless that begins with a storage
  /// class of its own.
  std::string function_prefix;
  /// The compiler style names lines only when track_lines is set too.
  MessageStyle style = MessageStyle::console;
  /// Where problems are reported.
  std::FILE *messages = stdout;
  /// Where the whole text is traced after each line that holds a '#'; no trace when null.
  std::FILE *trace = stdout;
  /// Folders in which a relative #includefx name is looked for, in turn; empty: the working
  /// folder.
  std::vector<std::string> include_dirs;
  /// Whether the passes keep the lines of the source map and lambda lifting is given a text with
  /// line marks (see line_marks.h), so that problems name a line: the text lifting hands on then
  /// holds marks, which its caller writes as #line directives or drops.
  bool track_lines = false;
  /// Whether the output names the user's file and line of its lines in #line directives; the
  /// lines are then tracked too.
  bool line_directives = false;
  /// With lines tracked: whether lifting follows each generated name with a name mark (see
  /// line_marks.h), so that place_by_items can tell where each lambda stood.
  bool mark_names = false;
  /// Whether a UTF-8 byte order mark at the start of the input or of a spliced file is taken out of
  /// its text, the input's noted in run.file.byte_order_mark, so that none stands inside the text.
  bool take_out_byte_order_marks = false;
  /// Whether the passes report what the translation would lose without a word: a NUL byte, an
  /// #includefx line without a line end, comment markers in the input's literals and brackets
  /// written as character literals inside lambdas.
  bool report_losses = false;
  /// What the warnings among those become.
  WarningAction warning_action = WarningAction::report;
  /// A lambda found in the definitions that does not close within this many bytes is long: it
  /// hands lifting over to the rope tier, where its text moves and is scanned without being read
  /// again.
  std::size_t long_lambda_bytes = 4096;
};

/// What has been reported for the file in hand.
struct Diagnostics {
  /// How many problems were reported, and how many warnings ...
  std::size_t problems = 0;
  std::size_t warnings = 0;
  /// ... in the compiler style, the messages printed, so each is printed once ...
  std::unordered_set<std::string> printed;
  /// ... and those that name a line, held back to be told in the order of the lines.
  std::vector<HeldMessage> held;
};

/// What belongs to the file in hand.
struct FileInHand {
  /// Where its bytes came from, and the files it read.
  SourceMap sources;
  /// The file whose text is being put in place of its directive, in sources.files, or
  /// no_parent: where memory ran out, when it ran out there.
  std::size_t splicing_file = no_parent;
  /// Whether a UTF-8 byte order mark was taken out of its start (see
  /// Options::take_out_byte_order_marks).
  bool byte_order_mark = false;
};

/// One run of the translator over its inputs, handed to every pass.
struct Run {
  Options options;
  Diagnostics diagnostics;
  FileInHand file;
  /// Numbers the generated functions; runs on across the files of the run unless the driver sets
  /// it again for a file.
  std::uint64_t lambda_counter = 0;
  /// What watches the passes, when a caller passes one in; null: nothing does.
  PassObserver *observer = nullptr;
};

/// Makes path, read as the file id, the file in hand: clears what the previous one left.
void begin_file(Run &run, std::string_view path, const FileId &id);

/// Reports a problem of the file in hand. detail is the console style's: the path, file name,
/// directive line or generated name. error_number is the errno of a failed file operation, or 0.
/// where is the place in the user's files, or null for a problem of a whole file (then detail
/// names it).
void report(Run &run, Problem problem, std::string_view detail, int error_number,
            const Location *where);

/// Writes the messages held back for the file in hand in the order of the lines (a spliced file's
/// where the directive that spliced it stands), those of one line in the order they came.
void tell_held_messages(Run &run);

/// The place in the user's files of byte index of text, whose bytes the run's source map
/// describes.
Location locate(const SourceMap &map, std::string_view text, std::size_t index);

/// The index of text's line ends.
LineIndex index_lines(std::string_view text);

/// As locate() on the text that lines indexes.
Location locate(const SourceMap &map, const LineIndex &lines, std::size_t index);

/// The place of byte index of span, line_ends line ends after the span's first byte. Used by the
/// passes, which count the line ends as they go.
Location place_in_span(const SourceMap &map, const Span &span, std::size_t index,
                       std::size_t line_ends);

/// Index of the span that holds byte index. Used by the passes.
std::size_t span_at(const std::vector<Span> &spans, std::size_t index);

/// The line of byte index of text in its file, not counting the line ends of removed comments.
/// Used by the passes.
std::size_t span_line(const SourceMap &map, std::string_view text, std::size_t index);

} // namespace clift
