#include "driver/driver.h"

#include <csignal>
#include <cstdio>
#include <new>

#include "passes/passes.h"
#include "text/text.h"

namespace clift {

namespace {

// Traces can be as long as the whole text; a large buffer turns each into a few bulk writes.
char stdout_buffer[1 << 20];

// Writes text to output_path; false when the file cannot be opened. A failed write or close
// removes the incomplete file and is reported, but the run goes on.
bool write_output(const std::string &output_path, const std::string &text) {
  std::FILE *out = std::fopen(output_path.c_str(), "w");
  if (!out) {
    print_error("file open", output_path);
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  const bool flushed = std::fflush(out) == 0 && !std::ferror(out);
  if (std::fclose(out) != 0 || !written || !flushed) {
    print_error("file write", output_path);
    std::remove(output_path.c_str());
  }
  return true;
}

} // namespace

bool translate_file(const std::string &input_path) {
  File in = open_text_file(input_path.c_str());
  if (!in) {
    print_error("file open", input_path);
    return false;
  }
  const FileId input = stream_file_id(in.get());
  std::string text = read_stream_text(in.get());
  const bool read_failed = std::ferror(in.get());
  in.reset();
  if (read_failed) {
    print_error("file read", input_path);
    return false;
  }
  text = strip_comments(std::move(text));
  text = expand_includes(std::move(text), input);
  text = lift_lambdas(std::move(text));
  return write_output(input_path + ".c", text);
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
  try {
    for (int i = 1; i < argc; ++i)
      if (!translate_file(argv[i]))
        break;
  } catch (const std::bad_alloc &) {
    fail_out_of_memory();
  }
  return 0;
}

} // namespace clift
