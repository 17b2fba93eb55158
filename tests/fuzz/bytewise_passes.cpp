#include "bytewise_passes.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "passes/passes.h"

namespace clift_reference {

std::string strip_comments(std::string_view text) {
  enum class State { code, line_comment, block_comment };
  State state = State::code;
  std::string out;
  for (std::size_t read = 0; read < text.size();) {
    const char c = text[read];
    const char next = read + 1 < text.size() ? text[read + 1] : '\0';
    switch (state) {
    case State::code:
      if (c == '/' && (next == '/' || next == '*')) {
        state = next == '/' ? State::line_comment : State::block_comment;
        ++read;
      } else {
        out += text[read++];
      }
      break;
    case State::line_comment:
      if (c == '\n') {
        state = State::code;
        out += text[read];
      }
      ++read;
      break;
    case State::block_comment:
      if (c == '*' && next == '/') {
        state = State::code;
        read += 2;
      } else {
        ++read;
      }
      break;
    }
  }
  return out;
}

std::string expand_includes(clift::Run &run, std::string text) {
  // Every file spliced in so far, with the one that included it, and for every byte of the text
  // the file it came from.
  std::vector<clift::SourceFile> &files = run.sources.files;
  std::vector<std::size_t> file_of(text.size(), 0);
  std::size_t mark = 0; // index of the line's latest '#' plus one; 0 while there is none
  for (std::size_t scan = 0; scan < text.size(); ++scan) {
    if (text[scan] == '#') {
      mark = scan + 1;
      continue;
    }
    if (text[scan] != '\n' || mark == 0)
      continue;
    const std::size_t first = mark - 1;
    const std::size_t last = scan - 1;
    mark = 0;
    if (std::optional<clift::IncludedFile> included =
            clift::load_include(run, text, first, last, file_of[first])) {
      files.push_back({included->name, included->id, file_of[first]});
      file_of.erase(file_of.begin() + first, file_of.begin() + last + 1);
      file_of.insert(file_of.begin() + first, included->text.size(), files.size() - 1);
      text.replace(first, last + 1 - first, included->text);
      scan = static_cast<std::size_t>(-1); // the next byte examined is the first
    }
    std::fputs("_include_file:\n", run.trace);
    std::fwrite(text.data(), 1, text.size(), run.trace);
    std::fputc('\n', run.trace);
  }
  return text;
}

} // namespace clift_reference
