// Reference models of clift's translation: each pass written the plain way, one byte or one
// whole-text copy at a time, with no code of the product under them (only the C and POSIX
// libraries). They are slow on purpose; the differential tests, the fault tests and the fuzz
// target compare the product with them byte for byte, messages and traces included.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace clift_reference {

/// Which file a path names: its device and inode.
struct FileKey {
  dev_t device = 0;
  ino_t inode = 0;
};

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
/// lambdas whose signature cannot be split to printed.
std::string lift_lambdas(std::string text, std::uint64_t &counter, std::string &printed);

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
