// Reference models of clift's translation: each pass written the plain way, one byte or one
// whole-text copy at a time, with no code of the product under them (only the C and POSIX
// libraries, and on Windows its own calls). They are slow on purpose; the differential tests, the
// fault tests and the fuzz target compare the product with them byte for byte, messages and traces
// included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace clift_reference {

/// Which file a path names: its device and inode, or on Windows, where a stat tells no inode, its
/// volume serial number and file index.
struct FileKey {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

/// True when directed is plain with lines "#line N" or "#line N \"NAME\"" put in front of its
/// lines and line ends put in anywhere, plain or each behind a backslash: the output with #line
/// directives against the one without. plain may hold such lines of its own, which stand in both.
bool adds_only_line_mapping(std::string_view directed, std::string_view plain);

/// Removes "//" comments up to their line end and "/*" comments through their "*/", one byte at
/// a time, with no regard for literals.
std::string strip_comments(std::string_view text);

/// Expands every `#includefx "name"` line of text, the text of the file input, restarting the scan
/// from the first byte after each splice, and appends to printed the error lines and the trace
/// after each directive line, as clift prints them. Names are opened relative to the working
/// directory; a file that is already being included, at any depth, is not spliced again.
std::string expand_includes(std::string text, FileKey input, std::string &printed);

/// Lifts every lambda of text, searching the whole text from its first byte each time and
/// copying it whole, numbering from counter on (which it advances); appends the error lines of
/// lambdas whose signature cannot be split to printed. Each name is stem followed by its number.
std::string lift_lambdas(std::string text, std::uint64_t &counter, std::string &printed,
                         const std::string &stem = "_lambda");

/// Index of the bracket that balances the one at open (any closer balances any opener; a double
/// quote hides brackets up to the next one), or of the text's last byte when the text ends first.
std::size_t find_closing_bracket(std::string_view text, std::size_t open);

/// The messages that clift-build prints for the lambdas of input, the file main.cl, whose
/// signature cannot be split or whose brackets never balance: each at the line of its own "{(",
/// wherever it is found (a "{(" whose '{' lifting wrote before a body stands where the ')' before
/// that body stood), in the order of their lines (on one line, in the order found), and each
/// message once.
std::string lambda_problem_messages(const std::string &input);

/// clift-build's layout made from clift's: text is the output in clift's layout, without line
/// marks or directives, of an input without problems whose count lambdas are named stem followed
/// by first, first + 1, ... and whose own text names none of them. Each prototype goes before the
/// item (the top-level declaration, function definition or directive line) that holds its lambda
/// and each definition after it, wrapped in the groups opened in the item around the lambda; a
/// lambda whose item cannot be told keeps its place.
std::string place_by_items(const std::string &text, const std::string &stem, std::uint64_t first,
                           std::size_t count);

/// A line of a user's file.
struct Place {
  std::string file;
  std::size_t line;
  bool operator==(const Place &other) const { return file == other.file && line == other.line; }
};

inline std::ostream &operator<<(std::ostream &out, const Place &place) {
  return out << place.file << ":" << place.line;
}

/// A text with the place of each of its bytes.
struct PlacedText {
  std::string bytes;
  std::vector<Place> places;
};

/// Every byte of text placed in file, lines counted from 1.
PlacedText placed(const std::string &text, const std::string &file);

/// Comment removal one byte at a time; a kept byte keeps its place.
PlacedText strip_comments_placed(const PlacedText &in);

/// Include expansion of well-formed directives that name files of fixtures, found in folder;
/// other lines stay. A spliced byte takes its place in its own file.
PlacedText expand_includes_placed(PlacedText text,
                                  const std::map<std::string, std::string> &fixtures,
                                  const std::string &folder);

/// What clift leaves for one input file: the text of its output file and what it prints.
struct Translation {
  bool opened = false; ///< false when the input could not be opened or read: nothing else is set
  std::string output;
  std::string printed;
};

/// Translates the file at path, relative to the working directory, as clift does with the
/// numbering at counter.
Translation translate_file(const std::string &path, std::uint64_t &counter);

} // namespace clift_reference
