#include "driver/driver.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "passes/line_marks.h"
#include "passes/literal_scans.h"
#include "passes/passes.h"
#include "text/system.h"
#include "text/text.h"

namespace clift {

namespace {

// Writes the parts of text to output_path; false when the file cannot be opened. A failed write or
// close removes the incomplete file and is reported, but the run goes on.
bool write_output(Run &run, const std::string &output_path, const PartedText &text) {
  const int fd = create_file_for_writing(output_path.c_str());
  if (fd < 0) {
    report(run, Problem::file_open, output_path, errno, nullptr);
    return false;
  }
  errno = 0;
  const bool written = write_parts_to_descriptor(
      fd, text.parts, text_mode_transforms ? LineEnds::crlf : LineEnds::as_they_are);
  int error_number = errno != 0 ? errno : EIO; // a write that tells nothing of why is an EIO
  const bool closed = close_descriptor(fd);
  if (!closed && written)
    error_number = errno;
  if (!closed || !written) {
    report(run, Problem::file_write, output_path, error_number, nullptr);
    std::remove(output_path.c_str());
  }
  return true;
}

// Reads the input and runs the passes before lambda lifting over it; nothing when it cannot be
// read (the problem is reported).
std::optional<std::string> read_and_expand(Run &run, const std::string &input_path) {
  File in = open_text_file(input_path.c_str());
  if (!in) {
    const int error_number = errno;
    begin_file(run, input_path, FileId{});
    report(run, Problem::file_open, input_path, error_number, nullptr);
    return std::nullopt;
  }
  begin_file(run, input_path, stream_file_id(in.get()));
  errno = 0;
  bool held_nul = false;
  std::string text = read_stream_text(in.get(), &held_nul);
  const bool read_failed = std::ferror(in.get());
  const int error_number = errno;
  in.reset();
  if (read_failed) {
    report(run, Problem::file_read, input_path, error_number, nullptr);
    return std::nullopt;
  }
  // The NUL's line is counted in the text as written, and told after the warnings of its lines.
  const std::size_t nul_line = run.report_losses && held_nul ? count_line_ends(text) + 1 : 0;
  text = strip_comments(run, std::move(text));
  if (nul_line != 0) {
    const Location where{0, nul_line};
    report(run, Problem::nul_byte, input_path, 0, &where);
  }
  text = expand_includes(run, std::move(text));
  if (run.report_losses)
    warn_of_bracket_literals_in_lambdas(run, text);
  if (run.line_directives)
    text = mark_lines(run, std::move(text));
  return text;
}

} // namespace

std::optional<std::string> translate_input(Run &run, const std::string &input_path) {
  std::optional<std::string> text = read_and_expand(run, input_path);
  if (text)
    text = lift_lambdas(run, std::move(*text));
  tell_held_messages(run);
  return text;
}

std::optional<PartedText> translate_input_to_parts(Run &run, const std::string &input_path) {
  std::optional<std::string> text = read_and_expand(run, input_path);
  std::optional<PartedText> parted;
  if (text)
    parted = lift_lambdas_to_parts(run, std::move(*text));
  tell_held_messages(run);
  return parted;
}

bool translate_file(Run &run, const std::string &input_path) {
  // Written from its parts, as lifting left them: the text is not joined first.
  const std::optional<PartedText> text = translate_input_to_parts(run, input_path);
  return text && write_output(run, input_path + ".c", *text);
}

int run_translator(int argc, char **argv) {
  // A reader that went away or a file-size limit must fail a write, not kill the run: the run
  // ends with status 0, and a write that fails removes its incomplete file.
  make_failed_writes_errors();
  // Traces can be as long as the whole text; a large buffer turns each into a few bulk writes.
  static char stdout_buffer[1 << 20];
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
    std::fputs("memory error\n", stdout);
  }
  return 0;
}

} // namespace clift
