// The three source passes, applied to each file in this order: comment removal, include
// expansion, lambda lifting. Each takes the text it is given and returns the text the next one
// owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace clift {

/// Removes "//" and "/*" comments (no nesting, no regard for literals) and returns the shortened
/// text, written over the input.
std::string strip_comments(std::string text);

/// Replaces every `#includefx "name"` directive line by the named file's text, restarting the
/// scan after each splice, and prints a trace of the whole text after every line holding a '#'.
/// input identifies the file the text was read from, so that an include cycle is caught.
std::string expand_includes(std::string text, const FileId &input);

/// A file read for an include directive.
struct IncludedFile {
  std::string text;
  FileId id;
};

/// For the directive line text[first..last] (its '#' to the byte before its line end), returns the
/// named file, or nothing when the line is no include directive or the file cannot be used (the
/// reason is printed). chain holds the files whose text holds the line, innermost first.
std::optional<IncludedFile> load_include(std::string_view text, std::size_t first, std::size_t last,
                                         const std::vector<FileId> &chain);

/// Numbers the generated functions; starts at 0 and runs on across every file of a run.
extern std::uint64_t lambda_counter;

/// Replaces every lambda by a generated name, with its prototype on top of the text and its
/// definition at the end, and returns the result.
std::string lift_lambdas(std::string text);

/// Index of the bracket that balances the one at open (any closer balances any opener, double
/// quotes hide brackets), or of the text's last byte when the text ends first.
std::size_t find_closing_bracket(std::string_view text, std::size_t open);

/// Splits the lambda text (from its "{(" to its balancing bracket) into return type, parameters
/// and body and appends its prototype to prototypes and its definition to definitions; false
/// when the signature holds no ")" or no ":" before it. lambda must not lie in either string.
bool build_lifted_function(std::string_view lambda, std::string_view name, std::string &prototypes,
                           std::string &definitions);

/// Appends the prototype "R N(P);\n" to prototypes and the definition "\nR N(P){body;}\n" to
/// definitions.
void emit_lifted_function(std::string_view name, std::string_view return_type,
                          std::string_view parameters, std::string_view body,
                          std::string &prototypes, std::string &definitions);

} // namespace clift
