/*
 * Removes comments in a walk with three states that looks one byte ahead for a marker. The line
 * end after a line comment is kept, and a comment still open at the end of the text is dropped up
 * to there.
 */
#include "reference/reference_models.h"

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

} // namespace clift_reference
