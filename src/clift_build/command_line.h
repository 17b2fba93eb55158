// clift-build's command line, read the way compilers read theirs.
#pragma once

#include <string>
#include <vector>

namespace clift {

/// What the command line asks for.
struct BuildOptions {
  std::string output;                    ///< -o: where the one input's translation goes
  std::string depfile;                   ///< --depfile: where its Make rule goes
  std::vector<std::string> include_dirs; ///< -I, in order
  std::vector<std::string> includes;     ///< --include, in order
  std::vector<std::string> inputs;
  bool help = false;
  bool version = false;
  bool line_directives = true;     ///< off with --no-line
  bool no_warnings = false;        ///< -w: no warning is printed
  bool warnings_as_errors = false; ///< -Werror: every warning is an error
  std::string name_prefix{};       ///< --name-prefix: what generated names start with, for all
  bool clift_layout = false;       ///< --clift-layout: prototypes on top, definitions at the end
};

/// The result of reading a command line: the options, or what makes it a usage error.
struct ParsedCommandLine {
  BuildOptions options;
  std::string error; ///< empty when the command line is sound
};

/// Reads argv[1..argc-1]: -o OUTPUT, --depfile FILE, -I DIR, --include HEADER, --name-prefix NAME
/// (each value also attached, as -oOUT, -IDIR, --depfile=FILE, --include=HEADER,
/// --name-prefix=NAME), --no-line, --clift-layout, -w, -Werror, --help, --version, and "--", after
/// which every argument is an input.
ParsedCommandLine parse_command_line(int argc, const char *const *argv);

/// The usage line, which a usage error prints and --help begins with.
extern const char build_synopsis[];

/// What --help prints after the usage line.
extern const char build_help[];

/// Where the translation of input goes: -o's value, else input followed by ".c".
std::string output_path(const BuildOptions &options, const std::string &input);

/// What the generated names of input start with, before "_lambda" and their number: the
/// --name-prefix, else the input's base name up to its first '.', each byte but a letter, digit
/// or '_' made '_', and '_' put in front when that is empty or starts with a digit.
std::string name_prefix_of(const BuildOptions &options, const std::string &input);

/// True when name is a C identifier: a letter or '_', then letters, digits and '_'.
bool is_c_identifier(const std::string &name);

/// The line "#include HEADER" for --include: HEADER as given when it starts with '<' or '"',
/// else in double quotes.
std::string include_line(const std::string &header);

} // namespace clift
