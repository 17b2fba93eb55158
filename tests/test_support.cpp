/*
 * Runs the clift binaries and shell commands as child processes for the tests, and gives them
 * scratch folders, captured streams and answers about the platform. A run of a binary passes
 * through run_binary, which puts any wrapper in front, to run_process; that has run_child send the
 * child's outputs to files in a fresh scratch folder and wait for it, and then reads the files
 * back. CapturedRun instead collects what code in the test's own process prints to a stream.
 * Questions about the platform that take an experiment are tried once and kept in a static local.
 * The helpers at the end rewrite translated text so that two forms of it can be compared.
 */
#include "test_support.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#if defined(CLIFT_TEST_HAVE_SETRLIMIT) || defined(CLIFT_TEST_HAVE_WAIT4)
#include <sys/resource.h>
#endif

#include "passes/lifting_invariants.h"
#include "passes/line_marks.h"
#include "passes/passes.h"
#include "reference/reference_models.h"

namespace clift_test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
#ifdef CLIFT_TEST_HAVE_MKDTEMP
  std::string pattern = (fs::temp_directory_path() / "clift-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so it needs a writable buffer, and pattern holds the
  // folder's real name afterwards.
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed");
  path = pattern;
#else
  // A name that no other folder has: create_directory says whether it made the folder.
  static std::mt19937_64 names(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        fs::temp_directory_path() / ("clift-test-" + std::to_string(names() % 1000000000000ull));
    // False means that the name is already taken, and another is drawn; a real failure, such as a
    // missing parent folder, throws from here at once.
    if (fs::create_directory(candidate)) {
      path = candidate;
      return;
    }
  }
  throw std::runtime_error("no new scratch folder could be made");
#endif
}

ScratchDir::~ScratchDir() {
  // With an error_code a failed removal is not thrown out of the destructor, which would end the
  // test program. An empty path removes nothing.
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

CapturedRun::CapturedRun() {
#ifdef CLIFT_TEST_HAVE_OPEN_MEMSTREAM
  // The stream updates buffer_ and size_ when it is flushed or closed, and may move the buffer as
  // it grows, so both are read again after each flush.
  stream_ = open_memstream(&buffer_, &size_);
#else
  // Without memory streams, a file of its own in a scratch folder, written and read back in binary.
  ScratchDir folder;
  file_ = folder.path;
  // With its path empty, the destructor of folder has nothing to remove, and the folder passes to
  // file_, which ~CapturedRun removes.
  folder.path.clear(); // kept until destruction
  stream_ = std::fopen((file_ / "printed").string().c_str(), "w+b");
#endif
  if (!stream_)
    throw std::runtime_error("no stream to capture what is printed");
  // Messages and traces share one stream, so the captured text keeps the order in which they were
  // printed.
  run.options.messages = stream_;
  run.options.trace = stream_;
  observer.after_lifting_round = check_lifting_invariants;
  run.observer = &observer;
}

CapturedRun::~CapturedRun() {
  // Closing comes first: a memory stream still writes to its buffer until then, and Windows does
  // not remove a file that is open.
  std::fclose(stream_);
  std::free(buffer_);
  if (!file_.empty()) {
    std::error_code ignored;
    fs::remove_all(file_, ignored);
  }
}

// Returns what was printed since the last call, with taken_ as the offset already handed out.
// After 10 bytes and a call, 5 more bytes make the next call return bytes 10 to 14.
std::string CapturedRun::take_printed() {
  std::fflush(stream_);
  if (file_.empty()) {
    std::string printed(buffer_ + taken_, size_ - taken_);
    taken_ = size_;
    return printed;
  }
  std::string printed;
  // C asks for a seek between writing and reading on one stream, and again before writing resumes,
  // so both seeks are needed even where the position would already be right.
  std::fseek(stream_, static_cast<long>(taken_), SEEK_SET);
  char block[4096];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, stream_)) > 0;)
    printed.append(block, got);
  taken_ += printed.size();
  std::fseek(stream_, 0, SEEK_END); // what is printed next goes after
  return printed;
}

bool text_mode_changes_line_ends() {
  static const bool changes = [] {
    ScratchDir folder;
    const std::string name = (folder.path / "text").string();
    std::FILE *file = std::fopen(name.c_str(), "w");
    if (!file)
      throw std::runtime_error("cannot write a file in text mode");
    std::fputc('\n', file);
    std::fclose(file);
    // read_file opens in binary, so it sees the bytes that the text-mode stream really wrote.
    return read_file(name) == "\r\n";
  }();
  return changes;
}

// Gives the bytes that a text-mode stream would leave in a file: where line ends change, "a\nb"
// becomes "a\r\nb", and a "\r\n" already there becomes "\r\r\n".
std::string in_text_mode(const std::string &bytes) {
  if (!text_mode_changes_line_ends())
    return bytes;
  std::string written;
  for (const char byte : bytes) {
    if (byte == '\n')
      written.push_back('\r');
    written.push_back(byte);
  }
  return written;
}

std::string as_read_in_text_mode(const std::string &bytes) {
  if (!text_mode_changes_line_ends())
    return bytes;
  std::string read;
  for (const char byte : bytes) {
    // Windows text mode takes the byte 0x1A as the end of the file, so nothing from it on is kept.
    if (byte == '\x1a')
      break;
    if (byte != '\r')
      read.push_back(byte);
  }
  return read;
}

// A relative or empty path gives false without a look at the disk, and an error during the look
// gives false too instead of throwing.
bool has_system_file(const char *path) {
  std::error_code error;
  return fs::path(path).is_absolute() && fs::exists(path, error);
}

const char *null_device() {
#ifdef _WIN32
  return "NUL";
#else
  return "/dev/null";
#endif
}

bool can_limit_address_space() {
#ifdef CLIFT_TEST_HAVE_SETRLIMIT
  return !emulated;
#else
  return false;
#endif
}

// Meant for when can_limit_address_space has returned false; it does not ask by itself, and gives
// a reason in either case.
const char *why_no_address_space_limit() {
  return emulated ? "a limit on address space does not reach a program that qemu-user runs"
                  : "this platform cannot limit a process's address space";
}

const char *why_no_peak_memory() {
  return emulated ? "the peak memory of a run would be qemu-user's, not the program's"
                  : "this platform does not tell the peak memory of a child (wait4)";
}

bool can_measure_peak_memory() {
#ifdef CLIFT_TEST_HAVE_WAIT4
  return !emulated;
#else
  return false;
#endif
}

bool has_posix_shell() {
  // Status 3 is neither success nor what run_child gives for a failed start (127 or -1), so it
  // shows that the shell really ran the command.
  static const bool runs = fs::exists("/bin/sh") && run_shell(".", "exit 3").status == 3;
  return runs;
}

bool strace_traces() {
  static const bool traces = [] {
    if (!*CLIFT_TEST_STRACE || !has_posix_shell())
      return false;
    ScratchDir scratch;
    // strace passes on the status of the command it traces, so 3 shows that tracing works here,
    // not just that the program exists. The trace file lands in the scratch folder, the child's
    // working directory.
    return run_shell(scratch.path,
                     std::string("'") + CLIFT_TEST_STRACE + "' -o trace.txt /bin/sh -c 'exit 3'")
               .status == 3;
  }();
  return traces;
}

bool can_make_symlinks() {
  static const bool can = [] {
    ScratchDir folder;
    std::error_code error;
    // The target need not exist: a symbolic link may dangle, and is_symlink looks at the link
    // itself.
    fs::create_symlink("target", folder.path / "link", error);
    return !error && fs::is_symlink(folder.path / "link");
  }();
  return can;
}

std::string readme_block(const std::string &heading, const std::string &language) {
  const std::string readme = read_file(fs::path(CLIFT_SOURCE_DIR) / "README.md");
  const std::size_t section = readme.find("\n" + heading + "\n");
  const std::string fence = "```" + language + "\n";
  // A missing heading starts the search at the end of the text, where no fence can be found, so
  // the result is empty instead of a block from another section.
  const std::size_t start =
      readme.find(fence, section == std::string::npos ? readme.size() : section);
  if (start == std::string::npos)
    return "";
  const std::size_t end = readme.find("```\n", start + fence.size());
  return end == std::string::npos ? ""
                                  : readme.substr(start + fence.size(), end - start - fence.size());
}

fs::path real_code_folder() {
  return fs::path(CLIFT_SOURCE_DIR) / "tests" / "realcode";
}

void write_file(const fs::path &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Returns the bytes unchanged, line ends included. A file that cannot be opened gives an empty
// string, just as an empty file does.
std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

namespace {

#ifdef _WIN32

// text in UTF-16, as Windows takes names and command lines.
std::wstring wide(const std::string &text) {
  // MultiByteToWideChar reports a length of zero as an error, so empty text is answered before it.
  // The first call below counts the UTF-16 units and the second writes them.
  if (text.empty())
    return std::wstring();
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring converted(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(),
                      size);
  return converted;
}

// arg quoted so that the child's C runtime splits it back out of the command line whole: in
// quotes, with each quote and the backslashes before it or before the closing quote doubled.
std::wstring quoted_argument(const std::wstring &arg) {
  // An empty argument must still be quoted, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return arg;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      // Backslashes are held back until the next character shows whether they stand before a
      // quote, where they must be doubled, or are plain text.
      continue;
    }
    // Before a quote, n backslashes become 2n + 1, the last one escaping the quote: a\"b is
    // written "a\\\"b". Before other characters they stay n.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

// A handle that the child inherits: the file at path, written from its start, or the null device
// for reading.
HANDLE inherited_handle(const std::wstring &path, bool write) {
  // Inheritance takes two steps: TRUE here marks the handle as inheritable, and TRUE in the call
  // of CreateProcessW passes such handles on.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs argv in cwd, standard input from the null device and the outputs into the files, and
// returns its exit status; -1 when it could not start or ended by an exception (a crash).
int run_child(const fs::path &cwd, const std::vector<std::string> &argv, const fs::path &out_path,
              const fs::path &err_path) {
  std::wstring command_line;
  for (const std::string &arg : argv)
    command_line += (command_line.empty() ? L"" : L" ") + quoted_argument(wide(arg));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inherited_handle(L"NUL", false);
  startup.hStdOutput = inherited_handle(out_path.wstring(), true);
  startup.hStdError = inherited_handle(err_path.wstring(), true);
  PROCESS_INFORMATION process{};
  // With no application name given, the program is taken from the first word of the command line.
  // CreateProcessW may write to that buffer, hence data() of a string that can change.
  const bool started = startup.hStdInput != INVALID_HANDLE_VALUE &&
                       startup.hStdOutput != INVALID_HANDLE_VALUE &&
                       startup.hStdError != INVALID_HANDLE_VALUE &&
                       CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, cwd.wstring().c_str(), &startup, &process);
  // The child has its own copies by now. The parent's must go whether it started or not: they do
  // not share deletion, so an open one would keep the capture folder from being removed.
  for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
    if (handle != INVALID_HANDLE_VALUE)
      CloseHandle(handle);
  if (!started)
    return -1;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  // Codes from 0xC0000000 up are those of exceptions that ended the process.
  return code >= 0xC0000000u ? -1 : static_cast<int>(code);
}

#else

// Runs argv in cwd with its outputs in the two files and returns its exit status, or -1 when a
// signal ended it. A child that cannot be set up or started exits with 127, as in a shell.
// peak_bytes is written where wait4 is there and keeps the caller's value elsewhere.
int run_child(const fs::path &cwd, const std::vector<std::string> &argv, const fs::path &out_path,
              const fs::path &err_path, unsigned long long address_space_limit,
              unsigned long long &peak_bytes) {
  // Everything the child needs is made before the fork: a test may run threads of its own, and
  // the child of a threaded process may call only what is safe in a signal handler (no malloc).
  std::vector<char *> args;
  for (const std::string &arg : argv)
    args.push_back(const_cast<char *>(arg.c_str()));
  // execvp finds the end of the arguments by this null pointer. The others point into the strings
  // of argv, which outlive the call.
  args.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int none = open("/dev/null", O_RDONLY);
    // The files are opened before chdir, so relative paths to them count from the parent's working
    // directory. _exit leaves out the exit handlers and the flushing of stream buffers copied from
    // the parent, which could print their text twice.
    if (out < 0 || err < 0 || none < 0 || chdir(cwd.c_str()) != 0)
      _exit(127);
    dup2(none, 0);
    dup2(out, 1);
    dup2(err, 2);
#ifdef CLIFT_TEST_HAVE_SETRLIMIT
    if (address_space_limit) {
      // A limit past what rlim_t holds is past a 32-bit process's address space too.
      const rlim_t most = std::numeric_limits<rlim_t>::max();
      const rlim_t cap =
          address_space_limit < most ? static_cast<rlim_t>(address_space_limit) : most;
      // The hard limit is lowered with the soft one, so the program cannot simply raise it again.
      // Limits survive execvp and so hold for the program itself.
      const rlimit limit{cap, cap};
      setrlimit(RLIMIT_AS, &limit);
    }
#else
    (void)address_space_limit; // refused by run_process
#endif
    execvp(args[0], args.data());
    _exit(127);
  }
  int wait_status = 0;
#ifdef CLIFT_TEST_HAVE_WAIT4
  struct rusage usage {};
  if (wait4(child, &wait_status, 0, &usage) == child) {
#ifdef __APPLE__
    peak_bytes = static_cast<unsigned long long>(usage.ru_maxrss); // counted in bytes there
#else
    peak_bytes = static_cast<unsigned long long>(usage.ru_maxrss) * 1024; // in KiB elsewhere
#endif
  }
#else
  waitpid(child, &wait_status, 0);
#endif
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

#endif

RunResult run_process(const fs::path &cwd, const std::vector<std::string> &argv,
                      unsigned long long address_space_limit) {
  RunResult result;
  // The child is not started at all: run without its limit, it could pass a test that is about
  // that limit.
  if (address_space_limit && !can_limit_address_space()) {
    result.err = "this platform cannot limit a process's address space: the test must skip\n";
    return result;
  }
  // Files take any amount of output while the parent just waits, where a full pipe would block the
  // child. The folder must live until both files are read below.
  ScratchDir capture;
  const fs::path out_path = capture.path / "stdout";
  const fs::path err_path = capture.path / "stderr";
#ifdef _WIN32
  result.status = run_child(cwd, argv, out_path, err_path);
#else
  result.status = run_child(cwd, argv, out_path, err_path, address_space_limit, result.peak_bytes);
#endif
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

// The words of the environment variable CLIFT_TEST_WRAPPER, split at blanks.
std::vector<std::string> test_wrapper() {
  std::vector<std::string> words;
  const char *wrapper = std::getenv("CLIFT_TEST_WRAPPER");
  // getenv returns null for an unset variable, from which no string may be made. Quotes mean
  // nothing here, so a path with a blank in it would be split.
  std::istringstream in(wrapper ? wrapper : "");
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

RunResult run_binary(const char *binary, const fs::path &cwd, const std::vector<std::string> &args,
                     unsigned long long address_space_limit) {
  // A wrapper such as a memory checker needs far more address space than any limit leaves.
  std::vector<std::string> argv = address_space_limit ? std::vector<std::string>{} : test_wrapper();
  // The wrapper's words come first, so the wrapper is the program started and gets the binary and
  // its arguments as its own.
  argv.push_back(binary);
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(cwd, argv, address_space_limit);
}

} // namespace

RunResult run_clift(const fs::path &cwd, const std::vector<std::string> &args,
                    unsigned long long address_space_limit) {
  return run_binary(CLIFT_BINARY, cwd, args, address_space_limit);
}

RunResult run_clift_build(const fs::path &cwd, const std::vector<std::string> &args,
                          unsigned long long address_space_limit) {
  return run_binary(CLIFT_BUILD_BINARY, cwd, args, address_space_limit);
}

// Bisects between 1 MiB, taken to fail, and 256 MiB, taken to fit; neither is tried. The first
// limit is 128.5 MiB, and 12 runs bring the gap from 255 MiB to 63.75 KiB. When each run fails,
// the result is 256 MiB. A relative output counts from the test's own working directory, not from
// cwd.
unsigned long long least_address_space(const char *binary, const fs::path &cwd,
                                       const std::vector<std::string> &args,
                                       const fs::path &output) {
  unsigned long long fails = 1ull << 20, fits = 256ull << 20;
  while (fits - fails > (64ull << 10)) {
    const unsigned long long limit = (fails + fits) / 2;
    // An output left by an earlier run that fitted would make a failing run look done.
    fs::remove(output);
    const RunResult result = run_binary(binary, cwd, args, limit);
    const bool done =
        result.status == 0 && result.out.empty() && result.err.empty() && fs::exists(output);
    (done ? fits : fails) = limit;
  }
  return fits;
}

RunResult run_shell(const fs::path &cwd, const std::string &command) {
  return run_process(cwd, {"/bin/sh", "-c", command}, 0);
}

std::string without_line_directives(const std::string &text) {
  std::string kept;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    // The directive must stand at the very start of its line; an indented one is kept. A last line
    // without a line end is handled like the others.
    if (text.compare(start, 6, "#line ") != 0)
      kept.append(text, start, end - start);
    start = end;
  }
  return kept;
}

// Renumbers clift's lambda names from first to 0 and puts prefix before them: with prefix "f" and
// first 5, "_lambda7" becomes "f_lambda2". The stem is matched inside longer names too.
std::string with_build_names(const std::string &clift_output, const std::string &prefix,
                             unsigned long long first) {
  const std::string stem = "_lambda";
  std::string renamed;
  for (std::size_t i = 0; i < clift_output.size();) {
    std::size_t digits = i + stem.size();
    while (digits < clift_output.size() &&
           std::isdigit(static_cast<unsigned char>(clift_output[digits])))
      ++digits;
    // The stem without a digit after it is no lambda name, and is copied on byte by byte.
    if (clift_output.compare(i, stem.size(), stem) == 0 && digits > i + stem.size()) {
      const unsigned long long number =
          std::stoull(clift_output.substr(i + stem.size(), digits - i - stem.size()));
      // A number below first stays as it is, which no output of clift-build holds.
      renamed += number < first ? clift_output.substr(i, digits - i)
                                : prefix + stem + std::to_string(number - first);
      i = digits;
      continue;
    }
    renamed.push_back(clift_output[i++]);
  }
  return renamed;
}

// Gives plain itself when directed differs from it by line mapping alone, which covers added line
// ends that taking out directives would leave. Otherwise the text without its directives is
// returned, for a comparison with plain to show the difference.
std::string without_line_mapping(const std::string &directed, const std::string &plain) {
  return clift_reference::adds_only_line_mapping(directed, plain)
             ? plain
             : without_line_directives(directed);
}

std::string write_line_directives(const clift::Run &run, std::string_view text) {
  clift::DirectedText directed;
  clift::line_directive_parts(run, text, directed);
  return clift::joined_text(directed.parts);
}

} // namespace clift_test
