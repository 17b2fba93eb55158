#include "passes/passes.h"

namespace clift {

std::string strip_comments(std::string text) {
  enum class State { code, line_comment, block_comment };
  State state = State::code;
  const std::size_t size = text.size();
  std::size_t write = 0;
  // text[size] is the string's NUL, which matches no marker.
  for (std::size_t read = 0; read < size;) {
    const char c = text[read];
    const char next = text[read + 1];
    switch (state) {
    case State::code:
      if (c == '/' && next == '/') {
        state = State::line_comment;
        ++read;
      } else if (c == '/' && next == '*') {
        // The '*' is read again inside the comment, so "/*/" is a whole comment.
        state = State::block_comment;
        ++read;
      } else {
        text[write++] = text[read++];
      }
      break;
    case State::line_comment:
      if (c == '\n') {
        state = State::code;
        text[write++] = text[read++];
      } else {
        ++read;
      }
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
  text.resize(write);
  return text;
}

} // namespace clift
