/*
 * Splices text and strips what files carry besides it, editing the caller's buffer except in the
 * splice, which returns its own copy.
 */
#include "text/text.h"

#include <algorithm>
#include <cstring>

namespace clift {

std::string replace_range(std::string text, std::string_view insert, std::size_t first,
                          std::size_t last) {
  // Adding 1 first lets an empty range at 0, whose last has wrapped to the maximum, count 0 bytes.
  text.replace(first, last + 1 - first, insert);
  return text;
}

bool remove_byte_order_mark(std::string &text) {
  // A text shorter than the mark compares unequal, so it stays whole.
  if (text.compare(0, utf8_byte_order_mark.size(), utf8_byte_order_mark) != 0)
    return false;
  text.erase(0, utf8_byte_order_mark.size());
  return true;
}

std::size_t read_as_text_mode(char *data, std::size_t size) {
  if (const void *end = std::memchr(data, 26, size))
    size = static_cast<std::size_t>(static_cast<const char *>(end) - data);
  // Kept bytes move forward in place: "a\r\nb" gives 3, with stale bytes beyond.
  return static_cast<std::size_t>(std::remove(data, data + size, '\r') - data);
}

} // namespace clift
