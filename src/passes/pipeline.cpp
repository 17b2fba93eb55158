// The pipeline that both programs run over each input.
#include "passes/pipeline.h"

#include <cerrno>
#include <cstdio>

#include "passes/line_marks.h"
#include "passes/literal_scans.h"
#include "text/scans.h"
#include "text/system.h"
#include "text/text.h"

namespace clift {

namespace {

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
  if (run.options.take_out_byte_order_marks)
    run.file.byte_order_mark = remove_byte_order_mark(text);
  // The NUL's line is counted in the text as written, and told after the warnings of its lines.
  const std::size_t nul_line =
      run.options.report_losses && held_nul ? count_line_ends(text) + 1 : 0;
  text = strip_comments(run, std::move(text));
  if (nul_line != 0) {
    const Location where{0, nul_line};
    report(run, Problem::nul_byte, input_path, 0, &where);
  }
  text = expand_includes(run, std::move(text));
  if (run.options.report_losses) {
    warn_of_bracket_literals_in_lambdas(run, text);
    warn_of_escaped_quotes_in_lambdas(run, text);
  }
  if (run.options.track_lines)
    text = mark_lines(run, std::move(text));
  return text;
}

} // namespace

std::optional<PartedText> translate_input(Run &run, const std::string &input_path) {
  std::optional<std::string> text = read_and_expand(run, input_path);
  std::optional<PartedText> parted;
  if (text)
    parted = lift_lambdas(run, std::move(*text));
  tell_held_messages(run);
  return parted;
}

} // namespace clift
