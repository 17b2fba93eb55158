// Texts and the primitives through which every stage reads, cuts and splices them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace clift {

/// Returns text with the range first..last (both included) replaced by insert. Callers
/// guarantee first <= last + 1 <= text.size().
std::string replace_range(std::string text, std::string_view insert, std::size_t first,
                          std::size_t last);

/// Reserves room for at least count values in block, a string or a vector, without ever
/// shrinking it (a string's reserve may shrink it to fit).
template <typename Block> void reserve_room(Block &block, std::size_t count) {
  if (count > block.capacity())
    block.reserve(count);
}

/// Turns the size bytes at data, as read from a file, into what the platform's text mode reads
/// where it transforms files: every CR byte dropped, the text ending before the first byte 26
/// (Ctrl-Z). Returns the size left.
std::size_t read_as_text_mode(char *data, std::size_t size);

/// The number of line ends (bytes 10) in bytes.
std::size_t count_line_ends(std::string_view bytes);

/// The last byte of bytes that equals byte, or null when there is none.
const char *find_last_byte(std::string_view bytes, char byte);

} // namespace clift
