// Texts and the primitives through which every stage reads, cuts and splices them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "text/system.h"

namespace clift {

/// True for a decimal digit, whatever the locale.
inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

/// True for a byte of a C identifier (a letter, a digit or '_'), whatever the locale.
inline bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_';
}

/// Returns text with the range first..last (both included) replaced by insert. Callers
/// guarantee first <= last + 1 <= text.size().
std::string replace_range(std::string text, std::string_view insert, std::size_t first,
                          std::size_t last);

/// Reserves room for at least count values in block, a string or a vector, without ever
/// shrinking it (a string's reserve may shrink it to fit); a block of 4 MB or more is to be backed
/// by large pages (see advise_large_pages).
template <typename Block> void reserve_room(Block &block, std::size_t count) {
  if (count <= block.capacity())
    return;
  block.reserve(count);
  const std::size_t bytes = block.capacity() * sizeof(typename Block::value_type);
  if (bytes >= (std::size_t{4} << 20))
    advise_large_pages(block.data(), bytes);
}

/// The bytes of a UTF-8 byte order mark, which editors may put at the start of a file.
constexpr std::string_view utf8_byte_order_mark = "\xEF\xBB\xBF";

/// Takes a UTF-8 byte order mark off the start of text; true when there was one.
bool remove_byte_order_mark(std::string &text);

/// Turns the size bytes at data, as read from a file, into what the platform's text mode reads
/// where it transforms files: every CR byte dropped, the text ending before the first byte 26
/// (Ctrl-Z). Returns the size left.
std::size_t read_as_text_mode(char *data, std::size_t size);

} // namespace clift
