#include "clift_build/command_line.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "text/system.h"
#include "text/text.h"

namespace clift {

const char build_synopsis[] = "usage: clift-build [-o OUTPUT] [--depfile FILE] [-I DIR]... "
                              "[--include HEADER]... [--no-line]\n"
                              "                   [--clift-layout] [--name-prefix NAME] [-w] "
                              "[-Werror] INPUT...\n";

const char build_help[] =
    "\n"
    "Translates each INPUT, C with lambdas and #includefx lines, into plain C for a build:\n"
    "the output is INPUT followed by .c, or OUTPUT; the generated functions are static; problems\n"
    "go to standard error as FILE:LINE: error: TEXT, and an input with problems leaves no output.\n"
    "Warnings, FILE:LINE: warning: TEXT, tell of text that the translation removes or misreads.\n"
    "#line directives give each line of the output the file and line it came from, so that a\n"
    "compiler's messages name the .cl file.\n"
    "\n"
    "options:\n"
    "  -o OUTPUT          write the translation of the one INPUT to OUTPUT\n"
    "  --depfile FILE     write a Make rule to FILE: the output depends on the one INPUT and\n"
    "                     on every file that #includefx read\n"
    "  -I DIR             look for a relative #includefx name in DIR; repeated, in the order\n"
    "                     given (without -I, in the working folder)\n"
    "  --include HEADER   put #include HEADER on top of each output; repeated, in order\n"
    "                     (a HEADER without <> or \"\" is put in \"\")\n"
    "  --no-line          write no #line directives\n"
    "  --clift-layout     put every prototype on top and every definition at the end, as\n"
    "                     clift does (without it, each goes right before and after the\n"
    "                     declaration or function that holds its lambda)\n"
    "  --name-prefix NAME name the generated functions NAME_lambda0, NAME_lambda1, ... in each\n"
    "                     output (without it, after the input: my-lib.cl gives my_lib_lambda0)\n"
    "  -w                 print no warnings\n"
    "  -Werror            make every warning an error\n"
    "  --help             print this help and exit\n"
    "  --version          print the version and exit\n"
    "\n"
    "exit status: 0 when every input was translated, 1 when one had problems, 2 for a usage "
    "error\n";

namespace {

// The options that take a value, with their short or long spelling.
struct ValueOption {
  const char *spelling;
  // True when an attached value follows '=', false when it follows the spelling directly.
  bool long_form;
};

// For argument i, an option with spelling: its value, attached or in the next argument; advances
// i past what it used. Sets error when the value is missing.
bool take_value(int argc, const char *const *argv, int &i, const ValueOption &option,
                std::string &value, std::string &error) {
  const char *arg = argv[i];
  const std::size_t length = std::strlen(option.spelling);
  if (std::strncmp(arg, option.spelling, length) != 0)
    return false;
  const char *rest = arg + length;
  if (*rest != '\0') {
    // Everything after a short spelling is the value, so -o=x gives "=x".
    if (!option.long_form) {
      value = rest;
      return true;
    }
    if (*rest != '=')
      return false; // a longer option that merely starts the same
    // May be empty, as in "--depfile="; that sets no error here, so rejecting it is up to the
    // caller.
    value = rest + 1;
    return true;
  }
  // Returns true although there is no value: the option was recognised, and false would let the
  // caller go on to "unknown option" and replace this error.
  if (i + 1 >= argc) {
    error = std::string("missing value after '") + option.spelling + "'";
    return true;
  }
  // The next argument is taken whatever it looks like: "-o -w" names the output "-w". Moving i
  // keeps the parser from reading it again as an input or option.
  value = argv[++i];
  return true;
}

// Sets the value of an option that may be given once and not empty, or the error that says why
// it is not.
void set_once(std::string &slot, const std::string &value, const char *spelling,
              std::string &error) {
  // A slot that isn't empty means the option came before. This works because an empty value is an
  // error that ends the parse.
  if (!slot.empty())
    error = std::string("more than one '") + spelling + "'";
  else if (value.empty() && error.empty()) // an error here says the value is missing
    error = std::string("empty value after '") + spelling + "'";
  slot = value;
}

// The path made absolute and normal as far as that can be told without the file system failing:
// a working folder that is gone leaves a relative path as it is.
std::string normal_path(const std::string &path) {
  std::error_code failed;
  const std::filesystem::path absolute = std::filesystem::absolute(path, failed);
  return (failed ? std::filesystem::path(path) : absolute).lexically_normal().string();
}

// True when both paths name one file, however they are written: one existing file, or one name in
// one folder, the folders told by identity ("dl/x.c" and "real/x.c" with dl a link to real), so
// that two spellings are caught before either file exists; never for the null device, which
// takes any number of outputs.
bool name_one_file(const std::string &a, const std::string &b) {
  const std::optional<FileId> null_device = path_file_id(null_device_name);
  const std::optional<FileId> at_a = path_file_id(a.c_str());
  const std::optional<FileId> at_b = path_file_id(b.c_str());
  // A device, pipe or descriptor is written into, and takes any number of outputs.
  if (is_written_through(a) || (null_device && at_a && same_file(*at_a, *null_device)) ||
      same_spelled_path(a, null_device_name))
    return false;
  if (at_a && at_b)
    return same_file(*at_a, *at_b);
  const std::size_t folder_a = folder_length(a);
  const std::size_t folder_b = folder_length(b);
  const std::optional<FileId> holder_a =
      path_file_id(folder_a == 0 ? "." : a.substr(0, folder_a).c_str());
  const std::optional<FileId> holder_b =
      path_file_id(folder_b == 0 ? "." : b.substr(0, folder_b).c_str());
  if (holder_a && holder_b)
    return same_file(*holder_a, *holder_b) &&
           same_spelled_path(a.substr(folder_a), b.substr(folder_b));
  return same_spelled_path(normal_path(a), normal_path(b));
}

} // namespace

ParsedCommandLine parse_command_line(int argc, const char *const *argv) {
  ParsedCommandLine parsed;
  BuildOptions &options = parsed.options;
  std::string &error = parsed.error;
  bool options_end = false;
  for (int i = 1; i < argc && error.empty(); ++i) {
    const char *arg = argv[i];
    std::string value;
    if (options_end || arg[0] != '-' || arg[1] == '\0') {
      options.inputs.push_back(arg); // "-" is a file name here, as it is for clift
    } else if (std::strcmp(arg, "--") == 0) {
      options_end = true;
    } else if (std::strcmp(arg, "--help") == 0) {
      options.help = true;
    } else if (std::strcmp(arg, "--version") == 0) {
      options.version = true;
    } else if (std::strcmp(arg, "--no-line") == 0) {
      options.line_directives = false;
    } else if (std::strcmp(arg, "--clift-layout") == 0) {
      options.clift_layout = true;
    } else if (std::strcmp(arg, "-w") == 0) {
      options.no_warnings = true;
    } else if (std::strcmp(arg, "-Werror") == 0) {
      options.warnings_as_errors = true;
    } else if (take_value(argc, argv, i, {"-o", false}, value, error)) {
      set_once(options.output, value, "-o", error);
    } else if (take_value(argc, argv, i, {"--depfile", true}, value, error)) {
      set_once(options.depfile, value, "--depfile", error);
    } else if (take_value(argc, argv, i, {"-I", false}, value, error)) {
      options.include_dirs.push_back(value);
    } else if (take_value(argc, argv, i, {"--include", true}, value, error)) {
      options.includes.push_back(value);
      if (value.empty() && error.empty())
        error = "empty value after '--include'";
    } else if (take_value(argc, argv, i, {"--name-prefix", true}, value, error)) {
      set_once(options.name_prefix, value, "--name-prefix", error);
      if (error.empty() && !is_c_identifier(value))
        error = "'--name-prefix' takes a C identifier, not '" + value + "'";
    } else {
      error = std::string("unknown option '") + arg + "'";
    }
  }
  if (!error.empty() || options.help || options.version)
    return parsed;
  if (options.inputs.empty())
    error = "no input file";
  else if (options.inputs.size() > 1 && !options.output.empty())
    error = "'-o' takes exactly one input";
  else if (options.inputs.size() > 1 && !options.depfile.empty())
    error = "'--depfile' takes exactly one input";
  else if (!options.depfile.empty() &&
           name_one_file(options.depfile, output_path(options, options.inputs[0])))
    error = "'--depfile' names the output itself";
  return parsed;
}

// With -o every input maps to the same path, hence the parser's limit of one input.
std::string output_path(const BuildOptions &options, const std::string &input) {
  return options.output.empty() ? input + ".c" : options.output;
}

// Keywords pass too: "int" is usable as a prefix, since "_lambda" and a number follow it.
bool is_c_identifier(const std::string &name) {
  return !name.empty() && !is_digit(name[0]) && std::all_of(name.begin(), name.end(), is_word_byte);
}

std::string name_prefix_of(const BuildOptions &options, const std::string &input) {
  if (!options.name_prefix.empty())
    return options.name_prefix;
  const std::size_t start = folder_length(input);
  // The search starts past the folder, so dots in folder names don't count. With start 4 in
  // src/my-lib.cl, the '.' is at 10 and 6 bytes remain: "my-lib". Without a '.', the count is huge
  // and substr stops at the end of the name.
  std::string prefix = input.substr(start, input.find('.', start) - start);
  // Works byte by byte, so a letter of two bytes in UTF-8 becomes two underscores.
  for (char &c : prefix)
    if (!is_word_byte(c))
      c = '_';
  // Keeps the result an identifier: 3d.cl gives "_3d", and .cl, whose base is empty, gives "_".
  if (prefix.empty() || is_digit(prefix[0]))
    prefix.insert(0, 1, '_');
  return prefix;
}

// Each result ends its own line, so the driver can join several into one header.
std::string include_line(const std::string &header) {
  if (!header.empty() && (header.front() == '<' || header.front() == '"'))
    return "#include " + header + "\n";
  return "#include \"" + header + "\"\n";
}

} // namespace clift
