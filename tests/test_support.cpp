#include "test_support.h"
#include <cctype>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "reference/reference_models.h"

namespace clift_test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "clift-test-XXXXXX").string();
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

CapturedRun::CapturedRun() {
  stream_ = open_memstream(&buffer_, &size_);
  if (!stream_)
    throw std::runtime_error("open_memstream failed");
  run.messages = stream_;
  run.trace = stream_;
}

CapturedRun::~CapturedRun() {
  std::fclose(stream_);
  std::free(buffer_);
}

std::string CapturedRun::take_printed() {
  std::fflush(stream_);
  std::string printed(buffer_ + taken_, size_ - taken_);
  taken_ = size_;
  return printed;
}

std::string readme_block(const std::string &heading, const std::string &language) {
  const std::string readme = read_file(fs::path(CLIFT_SOURCE_DIR) / "README.md");
  const std::size_t section = readme.find("\n" + heading + "\n");
  const std::string fence = "```" + language + "\n";
  const std::size_t start =
      readme.find(fence, section == std::string::npos ? readme.size() : section);
  if (start == std::string::npos)
    return "";
  const std::size_t end = readme.find("```\n", start + fence.size());
  return end == std::string::npos ? ""
                                  : readme.substr(start + fence.size(), end - start - fence.size());
}

void write_file(const fs::path &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

namespace {

RunResult run_process(const fs::path &cwd, const std::vector<std::string> &argv,
                      unsigned long long address_space_limit) {
  ScratchDir capture;
  const fs::path out_path = capture.path / "stdout";
  const fs::path err_path = capture.path / "stderr";
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int none = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || none < 0 || chdir(cwd.c_str()) != 0)
      _exit(127);
    dup2(none, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (address_space_limit) {
      // A limit past what rlim_t holds is past a 32-bit process's address space too.
      const rlim_t most = std::numeric_limits<rlim_t>::max();
      const rlim_t cap = address_space_limit < most ? static_cast<rlim_t>(address_space_limit) : most;
      const rlimit limit{cap, cap};
      setrlimit(RLIMIT_AS, &limit);
    }
    std::vector<char *> args;
    for (const std::string &arg : argv)
      args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  RunResult result;
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return result;
}

// The words of the environment variable CLIFT_TEST_WRAPPER, split at blanks.
std::vector<std::string> test_wrapper() {
  std::vector<std::string> words;
  const char *wrapper = std::getenv("CLIFT_TEST_WRAPPER");
  std::istringstream in(wrapper ? wrapper : "");
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

RunResult run_binary(const char *binary, const fs::path &cwd, const std::vector<std::string> &args,
                     unsigned long long address_space_limit) {
  // A wrapper such as a memory checker needs far more address space than any limit leaves.
  std::vector<std::string> argv = address_space_limit ? std::vector<std::string>{} : test_wrapper();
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

RunResult run_shell(const fs::path &cwd, const std::string &command) {
  return run_process(cwd, {"/bin/sh", "-c", command}, 0);
}

std::string without_line_directives(const std::string &text) {
  std::string kept;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    if (text.compare(start, 6, "#line ") != 0)
      kept.append(text, start, end - start);
    start = end;
  }
  return kept;
}

std::string with_build_names(const std::string &clift_output, const std::string &prefix,
                             unsigned long long first) {
  const std::string stem = "_lambda";
  std::string renamed;
  for (std::size_t i = 0; i < clift_output.size();) {
    std::size_t digits = i + stem.size();
    while (digits < clift_output.size() &&
           std::isdigit(static_cast<unsigned char>(clift_output[digits])))
      ++digits;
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

std::string without_line_mapping(const std::string &directed, const std::string &plain) {
  return clift_reference::adds_only_line_mapping(directed, plain)
             ? plain
             : without_line_directives(directed);
}

} // namespace clift_test
