// Helpers shared by the tests: scratch folders, files, and running the built binary.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "passes/run.h"

namespace clift_test {

#if defined(__SANITIZE_ADDRESS__)
#define CLIFT_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CLIFT_TEST_ASAN 1
#endif
#endif

/// True in a build with the address sanitizer, whose shadow memory needs more address space than
/// any limit a test sets leaves.
#ifdef CLIFT_TEST_ASAN
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif

/// A fresh folder under the system's temporary folder, removed with everything in it on
/// destruction.
struct ScratchDir {
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  std::filesystem::path path;
};

/// A run of the passes as clift sets one up, whose messages and traces go to a buffer of its own
/// instead of standard output, and whose lifting checks its invariants after every round.
struct CapturedRun {
  CapturedRun();
  ~CapturedRun();
  CapturedRun(const CapturedRun &) = delete;
  CapturedRun &operator=(const CapturedRun &) = delete;
  /// Everything printed since the last call.
  std::string take_printed();

  clift::Run run;
  /// Watches the passes of run: lifting's invariants are checked after every round.
  clift::PassObserver observer;

private:
  char *buffer_ = nullptr;     // the memory stream's buffer, where there are memory streams
  std::size_t size_ = 0;       // its size
  std::size_t taken_ = 0;      // how much of what was printed has been taken
  std::filesystem::path file_; // the file printed into, where there are no memory streams
  std::FILE *stream_ = nullptr;
};

/// True where a file written in text mode holds CR LF for each LF written (and CR bytes are
/// dropped on reading in text mode), as on Windows; false where text mode is binary.
bool text_mode_changes_line_ends();

/// bytes as a file written in text mode holds them: each LF as CR LF where text mode changes line
/// ends, bytes itself elsewhere.
std::string in_text_mode(const std::string &bytes);

/// bytes as a program that reads a file holding them in text mode gets them: where text mode
/// changes line ends, without any CR and up to the first byte 26 (Ctrl-Z); bytes itself elsewhere.
std::string as_read_in_text_mode(const std::string &bytes);

/// True where path, a file of the system such as /dev/full, is absolute and exists, so that a
/// program started in any folder reaches it by that name.
bool has_system_file(const char *path);

/// The name of the system's null device, which takes whatever is written to it and keeps nothing.
const char *null_device();

/// True when the programs run under an emulator (qemu-user) rather than on the machine.
constexpr bool emulated =
#ifdef CLIFT_TEST_EMULATED
    true;
#else
    false;
#endif

/// True where run_clift can cap the address space of the process it starts.
bool can_limit_address_space();

/// Why can_limit_address_space is false, for a test that skips.
const char *why_no_address_space_limit();

/// True where a run tells the most memory its process held at once (RunResult::peak_bytes).
bool can_measure_peak_memory();

/// Why can_measure_peak_memory is false, for a test that skips.
const char *why_no_peak_memory();

/// True where the POSIX shell /bin/sh runs commands (run_shell needs it), with the usual tools.
bool has_posix_shell();

/// True where strace (CLIFT_TEST_STRACE) traces a program here: it may be missing, or tracing may
/// be refused.
bool strace_traces();

/// True where the scratch folders can hold symbolic links.
bool can_make_symlinks();

/// The first block fenced as language (```make, say) after the README's heading line, without its
/// fences; empty when there is none.
std::string readme_block(const std::string &heading, const std::string &language);

/// The folder of real C code in the source tree, tests/realcode (see its README).
std::filesystem::path real_code_folder();

/// Writes bytes to path, creating or emptying the file.
void write_file(const std::filesystem::path &path, const std::string &bytes);

/// The whole content of the file at path.
std::string read_file(const std::filesystem::path &path);

/// text without the lines that begin with "#line ".
std::string without_line_directives(const std::string &text);

/// The output with #line directives, directed, without its directives and, where the rest differs
/// from plain (the output without them) only by line ends put in (plain ones, or each behind a
/// backslash), without those: plain itself exactly when that is all that differs.
std::string without_line_mapping(const std::string &directed, const std::string &plain);

/// What one run of the binary left behind.
struct RunResult {
  std::string out;
  std::string err;
  int status = -1; // exit status, or -1 when the process did not exit normally
  // The most resident memory the process held at once, as the system accounts it to the child
  // (counting what the test program held when it started it); 0 where it cannot be measured.
  unsigned long long peak_bytes = 0;
};

/// clift's output for one input with each generated name _lambdaN named as clift-build names it:
/// prefix, "_lambda" and N - first, where first is the number clift gave the input's first lambda.
/// Every "_lambda" with digits after it counts, even right after an identifier byte, as a name
/// written next to a word is: the input's own text must hold none.
std::string with_build_names(const std::string &clift_output, const std::string &prefix,
                             unsigned long long first);

/// Runs the built clift in folder cwd with args; address_space_limit, when nonzero, caps the
/// child's address space in bytes. Without a limit, the words of the environment variable
/// CLIFT_TEST_WRAPPER, when set, go in front of the command (a memory checker, for instance).
RunResult run_clift(const std::filesystem::path &cwd, const std::vector<std::string> &args,
                    unsigned long long address_space_limit = 0);

/// Runs the built clift-build as run_clift runs clift, CLIFT_TEST_WRAPPER and limit alike.
RunResult run_clift_build(const std::filesystem::path &cwd, const std::vector<std::string> &args,
                          unsigned long long address_space_limit = 0);

/// The least address space, to 64 KiB, in which binary (CLIFT_BINARY or CLIFT_BUILD_BINARY) run
/// in cwd with args exits 0 without a word on either output and leaves the file output behind,
/// sought between 1 MiB and 256 MiB; 256 MiB when even that is too little.
unsigned long long least_address_space(const char *binary, const std::filesystem::path &cwd,
                                       const std::vector<std::string> &args,
                                       const std::filesystem::path &output);

/// Runs /bin/sh with the command in folder cwd and returns what it printed on standard output and
/// standard error, and its exit status.
RunResult run_shell(const std::filesystem::path &cwd, const std::string &command);

/// The output with #line directives that the writer makes of text, joined.
std::string write_line_directives(const clift::Run &run, std::string_view text);

} // namespace clift_test
