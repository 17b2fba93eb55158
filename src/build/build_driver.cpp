#include "build/build_driver.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <new>
#include <optional>
#include <string>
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

// The signals whose default action ends the process, besides SIGPIPE and SIGXFSZ, which are
// ignored so that they fail a write instead; the real-time ones are added at run time.
constexpr int ending_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,  SIGABRT,
                                  SIGBUS,  SIGFPE,  SIGSEGV, SIGUSR1, SIGUSR2,  SIGALRM,
                                  SIGTERM, SIGXCPU, SIGSYS,  SIGPROF, SIGVTALRM};

// The ending signals, real-time ones included.
const sigset_t &ending_signal_set() {
  static const sigset_t set = [] {
    sigset_t made;
    sigemptyset(&made);
    for (const int signal_number : ending_signals)
      sigaddset(&made, signal_number);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
      sigaddset(&made, signal_number);
    return made;
  }();
  return set;
}

extern "C" void remove_temporary_and_end(int signal_number) {
  if (temporary_pending)
    ::unlink(pending_temporary);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number); // delivered once the handler returns, the signal then unblocked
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

// The descriptor that name names as one of this process's, N of /dev/fd/N, /proc/self/fd/N or
// /proc/PID/fd/N with its own PID; -1 for one of another process; nothing for any other name.
std::optional<int> descriptor_in_name(const std::string &name) {
  const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
  std::size_t digits = std::string::npos;
  bool ours = true;
  for (const std::string &folder : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                    std::string("/proc/thread-self/fd/"), own})
    if (name.compare(0, folder.size(), folder) == 0)
      digits = folder.size();
  if (digits == std::string::npos && name.compare(0, 6, "/proc/") == 0) {
    const std::size_t fd = name.find("/fd/", 6);
    if (fd != std::string::npos && fd > 6 && name.find_first_not_of("0123456789", 6) == fd) {
      digits = fd + 4;
      ours = false;
    }
  }
  if (digits == std::string::npos || digits == name.size() || name.size() - digits > 9 ||
      name.find_first_not_of("0123456789", digits) != std::string::npos)
    return std::nullopt;
  return ours ? std::stoi(name.substr(digits)) : -1;
}

// Where path leads to a name of an open descriptor (/dev/stdout links to /proc/self/fd/1), the
// descriptor as descriptor_in_name tells it; nothing for any other path. An output there goes into
// what the descriptor holds, which replacing the link would take away.
std::optional<int> descriptor_link(const std::string &path) {
  std::string name = path;
  for (int links = 0; links < 40; ++links) {
    if (const std::optional<int> fd = descriptor_in_name(name))
      return fd;
    char target[4096];
    const ssize_t length = ::readlink(name.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof target)
      return std::nullopt;
    std::string next(target, static_cast<std::size_t>(length));
    const std::size_t slash = name.rfind('/');
    if (next[0] != '/' && slash != std::string::npos)
      next.insert(0, name, 0, slash + 1);
    name = std::move(next);
  }
  return std::nullopt;
}

// True when path names, or links to, something that is no file or folder: a device such as
// /dev/null, a pipe or a socket, which an output is written into, never replaced or removed.
bool is_special_file(const std::string &path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

// True when an output at path is written into what stands there rather than replacing it.
bool is_written_through(const std::string &path) {
  return descriptor_link(path) || is_special_file(path);
}

// Removes what an earlier run left at path, so that nothing looks up to date after a failure;
// never the input itself, which -o or --depfile may name, nor a device, pipe or descriptor.
void remove_stale(const std::string &path, const std::string &input) {
  if (!path.empty() && !same_existing_file(path, input) && !is_written_through(path))
    ::unlink(path.c_str());
}

// Writes parts to fd, when ready (nothing failed before); returns the error number of the first
// failure, EIO when a write failed without one, or 0.
int write_all(int fd, const std::vector<std::string_view> &parts, bool ready = true) {
  if (!ready)
    return errno != 0 ? errno : EIO;
  errno = 0; // a write that fails without telling why is an EIO
  if (!write_parts_to_descriptor(fd, parts))
    return errno != 0 ? errno : EIO;
  return 0;
}

// write_all, then closes fd; the first error number, or 0.
int write_and_close(int fd, const std::vector<std::string_view> &parts, bool ready = true) {
  int error = write_all(fd, parts, ready);
  if (::close(fd) != 0 && error == 0)
    error = errno;
  return error;
}

// Writes parts into what stands at path: the descriptor it names, at that descriptor's offset, as
// a redirection of standard output expects, or the device, pipe or socket there.
WriteResult write_through(const std::string &path, const std::vector<std::string_view> &parts) {
  const std::optional<int> own = descriptor_link(path);
  if (own && *own >= 0) {
    if (::fcntl(*own, F_GETFD) < 0)
      return {errno, false};
    return {write_all(*own, parts), true};
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return {errno, false};
  return {write_and_close(fd, parts), true};
}

// True when path is a file, not a link, that holds parts already.
bool holds_already(const std::string &path, const std::vector<std::string_view> &parts) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool same = descriptor_holds_parts(fd, parts);
  ::close(fd);
  return same;
}

#ifdef CLIFT_HAVE_O_TMPFILE
// Gives the last six characters of name, "XXXXXX", letters and digits that no other run is likely
// to pick at the same moment.
void fill_temporary_name(std::string &name) {
  static unsigned long long state = 0;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  state = state * 6364136223846793005ull + 1442695040888963407ull +
          static_cast<unsigned long long>(now.tv_nsec) +
          (static_cast<unsigned long long>(::getpid()) << 32);
  static const char symbols[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned long long bits = state;
  for (std::size_t i = name.size() - 6; i < name.size(); ++i, bits /= 62)
    name[i] = symbols[bits % 62];
}

// Links the file without a name open at fd in at name; the error number, or 0.
int link_unnamed(int fd, const std::string &name) {
  const std::string by_descriptor = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, by_descriptor.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return 0;
  int error = errno;
#ifdef CLIFT_HAVE_AT_EMPTY_PATH
  // Without /proc mounted, this way is left, which wants a privilege.
  if (error != EEXIST && ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)
    return 0;
  if (error != EEXIST)
    error = errno;
#endif
  return error;
}

// Writes parts to a file without a name in folder, then links it in at path: directly where
// nothing stands there, else at a temporary name renamed over path. A run killed before the link
// leaves nothing; the temporary name lives only from the link to the rename, with the ending
// signals held. Nothing when the file cannot be made or linked that way, for a named one.
std::optional<WriteResult> write_unnamed_in_place(const std::string &path,
                                                  const std::string &folder,
                                                  const std::vector<std::string_view> &parts) {
  const int fd =
      ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0)
    return std::nullopt;
  const int error = write_all(fd, parts);
  if (error != 0) {
    ::close(fd);
    return WriteResult{error, true};
  }
  struct stat info;
  const bool absent = ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
  int linked = absent ? link_unnamed(fd, path) : EEXIST;
  std::optional<WriteResult> result;
  if (linked == 0) {
    result = WriteResult{};
  } else if (linked == EEXIST) {
    std::string temporary = folder + ".clift-XXXXXX";
    sigset_t before;
    sigprocmask(SIG_BLOCK, &ending_signal_set(), &before);
    for (int attempt = 0; attempt < 100 && linked == EEXIST; ++attempt) {
      fill_temporary_name(temporary);
      linked = link_unnamed(fd, temporary);
    }
    if (linked == 0) {
      result = WriteResult{};
      if (::rename(temporary.c_str(), path.c_str()) != 0) {
        result = WriteResult{errno, false}; // nothing can be made at path, a folder say
        ::unlink(temporary.c_str());
      }
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
  }
  if (::close(fd) != 0 && result && result->error == 0)
    result = WriteResult{errno, true};
  return result;
}
#endif

// Writes parts to a named temporary file in folder, then renames it over path; a signal that
// ends the run meanwhile removes it first.
WriteResult write_named_in_place(const std::string &path, const std::string &folder,
                                 const std::vector<std::string_view> &parts) {
  // A short name of its own, since path may already be as long as a name can be.
  std::string temporary = folder + ".clift-XXXXXX";
  // A signal between making the file and noting it would leave it behind: they wait for both.
  sigset_t before;
  sigprocmask(SIG_BLOCK, &ending_signal_set(), &before);
  const int fd = ::mkstemp(temporary.data());
  const int made = errno;
  if (fd >= 0)
    set_pending_temporary(&temporary);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (fd < 0)
    return {made, false};
  static const mode_t mode = new_file_mode();
  int error = write_and_close(fd, parts, ::fchmod(fd, mode) == 0);
  bool created = true;
  // Renamed over what stands at path, which is never missing meanwhile.
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = errno != 0 ? errno : EIO;
    created = false; // nothing can be made at path, a folder say
  }
  if (error != 0)
    ::unlink(temporary.c_str());
  set_pending_temporary(nullptr);
  return {error, error == 0 || created};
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
  if (is_written_through(path))
    return write_through(path, parts);
  // Bytes that stand there already are left as they are, their time with them, so that what
  // depends on them need not be made again.
  if (holds_already(path, parts))
    return {};
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
#ifdef CLIFT_HAVE_O_TMPFILE
  if (const std::optional<WriteResult> written = write_unnamed_in_place(path, folder, parts))
    return *written;
#endif
  return write_named_in_place(path, folder, parts);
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
    // The message names the input in hand, as every other message of a build names its file,
    // or the directive whose file was being spliced in.
    const std::vector<SourceFile> &files = run.sources.files;
    if (input_in_hand && run.splicing_file < files.size() &&
        files[run.splicing_file].parent < files.size()) {
      const SourceFile &spliced = files[run.splicing_file];
      std::fprintf(stderr, "%s:%zu: error: out of memory while splicing '%s'\n",
                   files[spliced.parent].name.c_str(), spliced.parent_line, spliced.name.c_str());
    } else if (input_in_hand) {
      std::fprintf(stderr, "%s: error: out of memory\n", input_in_hand->c_str());
    } else {
      std::fputs("clift-build: error: out of memory\n", stderr);
    }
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
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    struct sigaction current {};
    if (sigismember(&ending_signal_set(), signal_number) == 1 &&
        sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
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
