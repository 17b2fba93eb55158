#include "driver/driver.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "passes/pipeline.h"
#include "text/system.h"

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
  const int error_number = write_parts_and_close(
      fd, text.parts, text_mode_transforms ? LineEnds::crlf : LineEnds::as_they_are);
  if (error_number != 0) {
    report(run, Problem::file_write, output_path, error_number, nullptr);
    std::remove(output_path.c_str());
  }
  return true;
}

// Translates the file at input_path and writes input_path + ".c"; false when the run must end
// here.
bool translate_file(Run &run, const std::string &input_path) {
  // Written from its parts, as lifting left them: the text is not joined first.
  const std::optional<PartedText> text = translate_input(run, input_path);
  return text && write_output(run, input_path + ".c", *text);
}

} // namespace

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
