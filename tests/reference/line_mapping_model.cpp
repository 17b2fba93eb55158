#include "reference/reference_models.h"

#include <algorithm>

namespace clift_reference {

namespace {

// True for a line "#line N\n" or "#line N \"...\"\n".
bool is_line_directive(std::string_view line) {
  if (line.substr(0, 6) != "#line " || line.empty() || line.back() != '\n')
    return false;
  std::size_t at = 6;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9')
    ++at;
  return at > 6 && (at + 1 == line.size() ||
                    (line.substr(at, 2) == " \"" && line.substr(line.size() - 2) == "\"\n"));
}

} // namespace

bool adds_only_line_mapping(std::string_view directed, std::string_view plain) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < directed.size()) {
    if (i == 0 || directed[i - 1] == '\n') {
      const std::string_view line =
          directed.substr(i, std::min(directed.find('\n', i), directed.size() - 1) + 1 - i);
      if (is_line_directive(line) && plain.substr(j, line.size()) != line) {
        i += line.size();
        continue;
      }
    }
    const bool spliced_end =
        directed[i] == '\\' && i + 1 < directed.size() && directed[i + 1] == '\n';
    // A backslash and a line end that plain does not hold there too were put in.
    if (j < plain.size() && directed[i] == plain[j] &&
        !(spliced_end && (j + 1 >= plain.size() || plain[j + 1] != '\n'))) {
      ++i, ++j;
    } else if (directed[i] == '\n') {
      ++i;
    } else if (spliced_end) {
      i += 2;
    } else {
      return false;
    }
  }
  return j == plain.size();
}

} // namespace clift_reference
