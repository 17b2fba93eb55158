#include "passes/passes.h"

#include <cstring>
#include <optional>

#include "passes/literal_scans.h"
#include "text/scans.h"

namespace clift {

namespace {

// Index of the first "*/" at or after from, or size when there is none.
std::size_t find_comment_close(const char *text, std::size_t from, std::size_t size) {
  while (from < size) {
    const void *star = std::memchr(text + from, '*', size - from);
    if (!star)
      break;
    const std::size_t at = static_cast<const char *>(star) - text;
    if (text[at + 1] == '/')
      return at;
    from = at + 1;
  }
  return size;
}

// Records that a comment holding line_ends line ends stood before byte at of the stripped text.
void note_cut(std::vector<Cut> &cuts, std::size_t at, std::size_t line_ends) {
  if (line_ends == 0)
    return;
  const std::size_t before = cuts.empty() ? 0 : cuts.back().lines_through;
  cuts.push_back({at, before + line_ends});
}

} // namespace

// The scanner's three states are code, line comment and block comment; each is left by a
// search for the one byte that can end it, and the code between comments moves down in blocks.
std::string strip_comments(Run &run, std::string text) {
  char *t = text.data();
  const std::size_t size = text.size();
  std::size_t read = 0;
  std::size_t write = 0;
  // With losses reported, the literals are read ahead of the removal, which shares its search for
  // comments; the bytes from read on are still as written.
  std::optional<LiteralWatch> watch;
  if (run.options.report_losses)
    watch = begin_literal_watch(text);
  std::size_t removed_line_ends = 0;
  while (read < size) {
    // Code, up to the next '/'.
    const void *slash = std::memchr(t + read, '/', size - read);
    const std::size_t stop = slash ? static_cast<const char *>(slash) - t : size;
    if (watch && may_start_literal(*watch, stop))
      watch_code(run, *watch, std::string_view(t, size), read, stop, write, removed_line_ends);
    if (write != read)
      std::memmove(t + write, t + read, stop - read);
    write += stop - read;
    read = stop;
    if (read == size)
      break;
    // t[size] is the string's NUL, which matches no marker.
    const char next = t[read + 1];
    if (next == '/') {
      // A line comment keeps its line end, which the next round copies as code.
      const void *line_end = std::memchr(t + read + 2, '\n', size - read - 2);
      const std::size_t end = line_end ? static_cast<const char *>(line_end) - t : size;
      if (watch)
        watch_comment(run, *watch, std::string_view(t, size), {read, end, false}, write,
                      removed_line_ends);
      read = end;
    } else if (next == '*') {
      // The opening '*' may serve as the closing one too: "/*/" is a whole comment.
      const std::size_t close = find_comment_close(t, read + 1, size);
      const std::size_t end = close == size ? size : close + 2;
      if (watch)
        watch_comment(run, *watch, std::string_view(t, size), {read, end, true}, write,
                      removed_line_ends);
      if (run.options.track_lines || watch) {
        const std::size_t line_ends = count_line_ends(std::string_view(t + read, end - read));
        if (run.options.track_lines)
          note_cut(run.file.sources.cuts, write, line_ends);
        removed_line_ends += line_ends;
      }
      read = end;
    } else {
      t[write++] = t[read++];
    }
  }
  text.resize(write);
  return text;
}

} // namespace clift
