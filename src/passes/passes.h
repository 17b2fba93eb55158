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
/// text, written over the input. With run.options.track_lines, notes in run.file.sources.cuts where
/// comments holding line ends were; with run.options.report_losses, warns of each literal in which
/// a comment starts (see LiteralWatch).
std::string strip_comments(Run &run, std::string text);

/// Replaces every `#includefx "name"` directive line by the named file's text. With
/// run.options.trace, restarts the scan from the top after each splice and traces the whole text
/// after every line holding a '#'; without, takes one pass that leaves the same text, source map
/// and set of messages (each failed directive reported once). With run.options.report_losses,
/// reports a spliced file's NUL byte and a directive on a last line without a line end, which is
/// left as it stands. The text is that of run.file.sources.files[0] (see begin_file); every file
/// spliced in joins run.file.sources.files, and run.file.sources.spans follows where each byte came
/// from, so that an include cycle is caught.
std::string expand_includes(Run &run, std::string text);

/// A text kept as parts, to be written one after the other.
struct PartedText {
  std::vector<std::string_view> parts;             ///< point into what owners and roomy keep alive
  std::vector<std::shared_ptr<const void>> owners; ///< whatever the parts point into
  /// A block with room to spare, which parts may lie in in the order the text reads them: joining
  /// the parts builds the text in it rather than in a new block.
  std::shared_ptr<std::string> roomy;
};

/// Replaces every lambda by run.options.lambda_name numbered from run.lambda_counter, with its
/// prototype on top of the text and its definition at the end, and returns the result as parts
/// (the very text as its one part when it holds no "{("). With run.options.track_lines, text
/// holds line marks, its lambdas' problems name the lines they give, and the result holds marks
/// that say where its bytes stand.
PartedText lift_lambdas(Run &run, std::string text);

/// clift-build's layout: moves the prototype of each lambda of text right before the item (the
/// top-level declaration, function definition or directive line) that holds it and its definition
/// right after it, each inside the conditional groups that open within the item around the lambda.
/// text is what lift_lambdas returned with run.options.mark_names set; the result holds marks too
/// (but the name marks) and points into text's parts, whose owners and roomy block it takes. A
/// lambda whose item cannot be told keeps clift's layout (see place_by_items.cpp).
PartedText place_by_items(Run &run, PartedText text);

/// The parts joined into one string.
std::string joined_text(const std::vector<std::string_view> &parts);

/// The parts of text joined into one string, built in its roomy block where that has room for
/// them all and the parts in it stand in order; text is left empty.
std::string joined_text(PartedText &&text);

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

} // namespace clift
