// The three source passes, applied to each file in this order: comment removal, include
// expansion, lambda lifting. Each takes the text it is given and returns the text the next one
// owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "passes/run.h"
#include "text/text.h"

namespace clift {

/// Removes "//" and "/*" comments (no nesting, no regard for literals) and returns the shortened
/// text, written over the input. With run.track_lines, notes in run.sources.cuts where comments
/// holding line ends were; with run.report_losses, warns of each literal in which a comment
/// starts (see LiteralWatch).
std::string strip_comments(Run &run, std::string text);

/// Replaces every `#includefx "name"` directive line by the named file's text. With run.trace,
/// restarts the scan from the top after each splice and traces the whole text after every line
/// holding a '#'; without, takes one pass that leaves the same text, source map and set of
/// messages (each failed directive reported once). With run.report_losses, reports a spliced file's
/// NUL byte and a directive on a last line without a line end, which is left as it stands. The text
/// is that of run.sources.files[0] (see begin_file); every file spliced in joins run.sources.files,
/// and run.sources.spans follows where each byte came from, so that an include cycle is caught.
std::string expand_includes(Run &run, std::string text);

/// A file read for an include directive.
struct IncludedFile {
  std::string text;
  std::string name; ///< the name as written, or found in one of the run's include folders
  FileId id;
  bool held_nul = false; ///< the file went on after a NUL byte, where its text ends
};

/// For the directive line text[first..last] (its '#' to the byte before its line end), which
/// stands in run.sources.files[from], returns the named file, or nothing when the line is no
/// include directive or the file cannot be used (the problem is reported).
std::optional<IncludedFile> load_include(Run &run, std::string_view text, std::size_t first,
                                         std::size_t last, std::size_t from);

/// A text kept as parts, to be written one after the other.
struct PartedText {
  std::vector<std::string_view> parts; ///< point into what held keeps alive
  std::vector<std::shared_ptr<const void>> held;
};

/// Replaces every lambda by run.lambda_name numbered from run.lambda_counter, with its
/// prototype on top of the text and its definition at the end, and returns the result as parts
/// (the very text as its one part when it holds no "{(").
PartedText lift_lambdas(Run &run, std::string text);

/// The parts joined into one string.
std::string joined_text(const std::vector<std::string_view> &parts);

/// Bracket counting that goes on from one stretch of bytes to the next: the depth of the brackets
/// still open (any closer balances any opener) and whether a double quote has hidden them.
struct BracketScan {
  std::size_t depth = 1;
  bool quoted = false;
};

/// Scans bytes on from the state in scan; returns the index of the byte at which the depth falls
/// to 0, or npos when the bytes end first, with scan then holding the state after them.
std::size_t continue_bracket_scan(std::string_view bytes, BracketScan &scan);

/// Index of the first "{(" in bytes at or after from, or npos when there is none.
std::size_t find_lambda_opener(std::string_view bytes, std::size_t from);

/// Splits the lambda text (from its "{(" to its balancing bracket) into return type, parameters
/// and body and appends its prototype to prototypes and its definition to definitions, each with
/// prefix before the return type unless that begins with a storage class, and mark (a line mark
/// or nothing) in front; returns the problem that prevents it, if any. lambda must not lie in
/// either string.
std::optional<Problem> build_lifted_function(std::string_view lambda, std::string_view name,
                                             std::string_view prefix, std::string_view mark,
                                             std::string &prototypes, std::string &definitions);

/// Appends the prototype "MXR N(P);\n" to prototypes and the definition's head "\nMXR N(P){" to
/// definitions, as emit_lifted_function does; the body and ";}\n" are the caller's to add.
void emit_prototype_and_head(std::string_view name, std::string_view prefix, std::string_view mark,
                             std::string_view return_type, std::string_view parameters,
                             std::string &prototypes, std::string &definitions);

/// Appends the prototype "MXR N(P);\n" to prototypes and the definition "\nMXR N(P){body;}\n" to
/// definitions, where M is mark and X is prefix, or nothing when R begins with the word static or
/// extern; when R holds a ';', X goes after the last one, before the function's own type.
void emit_lifted_function(std::string_view name, std::string_view prefix, std::string_view mark,
                          std::string_view return_type, std::string_view parameters,
                          std::string_view body, std::string &prototypes, std::string &definitions);

/// True when the return type's first word (after blanks and line marks) is static or extern.
bool declares_storage_class(std::string_view return_type);

} // namespace clift
