#include "driver/driver.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>

#include "passes/line_marks.h"
#include "passes/passes.h"
#include "text/text.h"

namespace clift {

namespace {

// Traces can be as long as the whole text; a large buffer turns each into a few bulk writes.
char stdout_buffer[1 << 20];

// Writes text to output_path; false when the file cannot be opened. A failed write or close
// removes the incomplete file and is reported, but the run goes on.
bool write_output(Run &run, const std::string &output_path, const std::string &text) {
  std::FILE *out = std::fopen(output_path.c_str(), "w");
  if (!out) {
    report(run, Problem::file_open, output_path, errno, nullptr);
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  const bool flushed = std::fflush(out) == 0 && !std::ferror(out);
  int error_number = errno;
  const bool closed = std::fclose(out) == 0;
  if (!closed && written && flushed)
    error_number = errno;
  if (!closed || !written || !flushed) {
    report(run, Problem::file_write, output_path, error_number, nullptr);
    std::remove(output_path.c_str());
  }
  return true;
}

} // namespace

std::optional<std::string> translate_input(Run &run, const std::string &input_path) {
  File in = open_text_file(input_path.c_str());
  if (!in) {
    const int error_number = errno;
    begin_file(run, input_path, FileId{});
    report(run, Problem::file_open, input_path, error_number, nullptr);
    return std::nullopt;
  }
  begin_file(run, input_path, stream_file_id(in.get()));
  errno = 0;
  std::string text = read_stream_text(in.get());
  const bool read_failed = std::ferror(in.get());
  const int error_number = errno;
  in.reset();
  if (read_failed) {
    report(run, Problem::file_read, input_path, error_number, nullptr);
    return std::nullopt;
  }
  text = strip_comments(run, std::move(text));
  text = expand_includes(run, std::move(text));
  if (run.line_directives)
    text = mark_lines(run, std::move(text));
  return lift_lambdas(run, std::move(text));
}

bool translate_file(Run &run, const std::string &input_path) {
  const std::optional<std::string> text = translate_input(run, input_path);
  return text && write_output(run, input_path + ".c", *text);
}

int run_translator(int argc, char **argv) {
  // A reader that went away or a file-size limit must fail a write, not kill the run: the run
  // ends with status 0, and a write that fails removes its incomplete file.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
  if (argc < 2) {
    std::fputs("error:argv error\n", stdout);
    return 0;
  }
  Run run;
  try {
    for (int i = 1; i < argc; ++i)
      if (!translate_file(run, argv[i]))
        break;
  } catch (const std::bad_alloc &) {
    fail_out_of_memory();
  }
  return 0;
}

} // namespace clift
