#include "build/build_driver.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/driver.h"
#include "passes/line_marks.h"
#include "passes/passes.h"

#ifndef CLIFT_VERSION
#define CLIFT_VERSION "unknown"
#endif

namespace clift {

namespace {

// The temporary file being written, for the handler that removes it when a signal ends the
// process; a signal handler can reach nothing but globals.
char pending_temporary[4096];
volatile std::sig_atomic_t temporary_pending = 0;

// The signals that end a build, after removing the temporary file.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void remove_temporary_and_end(int signal_number) {
  if (temporary_pending)
    ::unlink(pending_temporary);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Notes temporary as the file that a signal must not leave behind, or forgets it when null.
void set_pending_temporary(const std::string *temporary) {
  temporary_pending = 0;
  if (temporary && temporary->size() < sizeof pending_temporary) {
    std::memcpy(pending_temporary, temporary->c_str(), temporary->size() + 1);
    temporary_pending = 1;
  }
}

// The mode a newly created file gets: what the process's umask leaves of rw for everyone.
mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Escapes a path for the target or a prerequisite of a Make rule: what GNU make and Ninja read
// back as the same path.
void append_escaped(std::string &rule, const std::string &path) {
  std::size_t backslashes = 0;
  for (const char c : path) {
    if (c == ' ' || c == '\t') {
      rule.append(backslashes + 1, '\\'); // backslashes before a blank are doubled
    } else if (c == '#') {
      rule.push_back('\\');
    } else if (c == '$') {
      rule.push_back('$');
    }
    backslashes = c == '\\' ? backslashes + 1 : 0;
    rule.push_back(c);
  }
  // A name that ends in a backslash has no form that both make and Ninja read back: make takes a
  // doubled one before the line end literally, Ninja takes a doubled one literally anywhere.
}

// The files that include expansion read for the file in hand, each once, in the order read.
std::vector<std::string> files_read(const Run &run) {
  std::vector<std::string> names;
  const std::vector<SourceFile> &files = run.sources.files;
  for (std::size_t i = 1; i < files.size(); ++i) {
    bool seen = false;
    for (std::size_t j = 1; j < i && !seen; ++j)
      seen = same_file(files[j].id, files[i].id);
    if (!seen)
      names.push_back(files[i].name);
  }
  return names;
}

// True when both paths exist and name one file.
bool same_existing_file(const std::string &a, const std::string &b) {
  const std::optional<FileId> at_a = path_file_id(a.c_str());
  const std::optional<FileId> at_b = path_file_id(b.c_str());
  return at_a && at_b && same_file(*at_a, *at_b);
}

// True when path names, or links to, something that is no file or folder: a device such as
// /dev/null, a pipe or a socket (/dev/stdout links to one), which an output is written into,
// never replaced or removed.
bool is_special_file(const std::string &path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

// Removes what an earlier run left at path, so that nothing looks up to date after a failure;
// never the input itself, which -o or --depfile may name, nor a device or pipe.
void remove_stale(const std::string &path, const std::string &input) {
  if (!path.empty() && !same_existing_file(path, input) && !is_special_file(path))
    ::unlink(path.c_str());
}

// Writes parts to fd, when ready (nothing failed before), and closes it; returns the error number
// of the first failure, EIO when a write failed without one, or 0.
int write_and_close(int fd, const std::vector<std::string_view> &parts, bool ready = true) {
  int error = 0;
  if (ready)
    errno = 0; // a write that fails without telling why is an EIO
  if (!ready || !write_parts_to_descriptor(fd, parts))
    error = errno != 0 ? errno : EIO;
  if (::close(fd) != 0 && error == 0)
    error = errno;
  return error;
}

// Writes parts into the device, pipe or socket at path.
WriteResult write_into_special_file(const std::string &path,
                                    const std::vector<std::string_view> &parts) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return {errno, false};
  return {write_and_close(fd, parts), true};
}

// Removes the output and the depfile that an earlier run left for input.
void remove_stale_outputs(const BuildOptions &options, const std::string &input) {
  remove_stale(output_path(options, input), input);
  remove_stale(options.depfile, input);
}

} // namespace

std::string depfile_rule(const std::string &output, const std::vector<std::string> &prerequisites) {
  std::string rule;
  append_escaped(rule, output);
  rule.push_back(':');
  for (const std::string &path : prerequisites) {
    rule.push_back(' ');
    append_escaped(rule, path);
  }
  rule.push_back('\n');
  return rule;
}

WriteResult write_file_atomically(const std::string &path,
                                  const std::vector<std::string_view> &parts) {
  if (is_special_file(path))
    return write_into_special_file(path, parts);
  // A short name of its own, since path may already be as long as a name can be.
  const std::size_t slash = path.rfind('/');
  std::string temporary =
      (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".clift-XXXXXX";
  // A signal between making the file and noting it would leave it behind: they wait for both.
  sigset_t ending, before;
  sigemptyset(&ending);
  for (const int signal_number : ending_signals)
    sigaddset(&ending, signal_number);
  sigprocmask(SIG_BLOCK, &ending, &before);
  const int fd = ::mkstemp(temporary.data());
  const int made = errno;
  if (fd >= 0)
    set_pending_temporary(&temporary);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (fd < 0)
    return {made, false};
  static const mode_t mode = new_file_mode();
  int error = write_and_close(fd, parts, ::fchmod(fd, mode) == 0);
  bool ok = error == 0;
  // Renaming over a file makes some file systems write the new one out at once, to keep the old
  // or the new on a crash; a build wants neither, and a missing output is made again.
  if (ok)
    ::unlink(path.c_str());
  bool created = true;
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
    created = false; // nothing can be made at path, a folder say
  }
  if (!ok)
    ::unlink(temporary.c_str());
  set_pending_temporary(nullptr);
  if (ok)
    return {};
  return {error != 0 ? error : EIO, created};
}

namespace {

// How one input went.
enum class Outcome { translated, failed, run_ends };

// Translates input to output, with the depfile when options ask for one; after a problem no
// output is left, and the depfile only when the input could be read.
Outcome build_one(Run &run, const BuildOptions &options, const std::string &header,
                  const std::string &input) {
  const std::string output = output_path(options, input);
  // As compilers do, a translation never replaces its own input.
  for (const std::string &made : {output, options.depfile}) {
    if (!made.empty() && same_existing_file(made, input)) {
      begin_file(run, input, FileId{});
      report(run, Problem::output_is_input, made, 0, nullptr);
      remove_stale_outputs(options, input);
      return Outcome::failed;
    }
  }
  // With #line directives, their pass reads the whole text at once; else the parts that lifting
  // left are written as they stand.
  std::optional<std::string> joined;
  std::optional<PartedText> parted;
  // Each output names its functions after its input, from 0, so that outputs of one program
  // included into one file do not clash.
  run.lambda_name = name_prefix_of(options, input) + "_lambda";
  run.lambda_counter = 0;
  if (run.line_directives)
    joined = translate_input(run, input);
  else
    parted = translate_input_to_parts(run, input);
  if (!joined && !parted) {
    remove_stale_outputs(options, input);
    return Outcome::run_ends; // an input that cannot be read ends the run, as in clift
  }
  // The rule is written even when the input has problems: a build that keeps no output still
  // learns which files to watch, so that the edit which mends one of them makes it run again.
  if (!options.depfile.empty()) {
    std::vector<std::string> prerequisites{input};
    for (std::string &name : files_read(run))
      prerequisites.push_back(std::move(name));
    const WriteResult rule =
        write_file_atomically(options.depfile, {depfile_rule(output, prerequisites)});
    if (rule.error != 0) {
      report(run, Problem::file_write, options.depfile, rule.error, nullptr);
      remove_stale_outputs(options, input); // without its rule, it would not be remade when due
      return Outcome::failed;
    }
  }
  if (run.problems > 0) {
    remove_stale(output, input);
    return Outcome::failed;
  }
  // The header goes in front of the parts, which are written as they stand.
  DirectedText directed;
  if (run.line_directives) {
    directed.parts.push_back(header);
    line_directive_parts(run, *joined, directed);
  } else {
    parted->parts.insert(parted->parts.begin(), header);
  }
  const WriteResult written =
      write_file_atomically(output, run.line_directives ? directed.parts : parted->parts);
  if (written.error != 0) {
    report(run, Problem::file_write, output, written.error, nullptr);
    remove_stale(output, input);
    // An output that cannot be made at all ends the run, as in clift.
    return written.created ? Outcome::failed : Outcome::run_ends;
  }
  return Outcome::translated;
}

} // namespace

void set_up_build_run(Run &run, const BuildOptions &options) {
  run.style = MessageStyle::compiler;
  run.messages = stderr;
  run.trace = nullptr;
  run.function_prefix = "static ";
  run.include_dirs = options.include_dirs;
  run.track_lines = true;
  run.line_directives = options.line_directives;
  run.report_losses = true;
  // As with compilers, -w silences even the warnings that -Werror would make errors.
  if (options.no_warnings)
    run.warning_action = WarningAction::ignore;
  else if (options.warnings_as_errors)
    run.warning_action = WarningAction::fail;
}

int build(const BuildOptions &options) {
  Run run;
  set_up_build_run(run, options);
  int status = 0;
  const std::string *input_in_hand = nullptr;
  try {
    std::string header;
    for (const std::string &include : options.includes)
      header += include_line(include);
    for (const std::string &input : options.inputs) {
      input_in_hand = &input;
      const Outcome outcome = build_one(run, options, header, input);
      if (outcome != Outcome::translated)
        status = 1;
      if (outcome == Outcome::run_ends)
        break;
    }
  } catch (const std::bad_alloc &) {
    tell_held_messages(run);
    if (input_in_hand)
      remove_stale_outputs(options, *input_in_hand);
    std::fputs("clift-build: error: out of memory\n", stderr);
    return 1;
  }
  return status;
}

int run_build(int argc, char **argv) {
  map_large_blocks();
  // A closed standard error or a file-size limit must fail a write, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // An interrupted build must not leave a temporary file behind; a signal the caller has the
  // process ignore (nohup, a background job) stays ignored.
  for (const int signal_number : ending_signals) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
      std::signal(signal_number, remove_temporary_and_end);
  }
  const ParsedCommandLine parsed = parse_command_line(argc, argv);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "clift-build: error: %s\n%s%s", parsed.error.c_str(), build_synopsis,
                 "Try 'clift-build --help' for more information.\n");
    return 2;
  }
  if (parsed.options.help) {
    std::fputs(build_synopsis, stdout);
    std::fputs(build_help, stdout);
    return 0;
  }
  if (parsed.options.version) {
    std::fputs("clift-build " CLIFT_VERSION "\n", stdout);
    return 0;
  }
  return build(parsed.options);
}

} // namespace clift
