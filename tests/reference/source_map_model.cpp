/*
 * Carries the file and line of every byte through comment removal and include expansion. The bytes
 * and the places of a text run in parallel, so whatever adds or drops a byte must do the same to
 * its place. Bytes that are kept bring their places along, while a spliced file gets fresh ones,
 * counted from its own first line.
 */
#include "reference/reference_models.h"

namespace clift_reference {

PlacedText placed(const std::string &text, const std::string &file) {
  PlacedText out{text, {}};
  std::size_t line = 1;
  for (const char c : text) {
    out.places.push_back({file, line});
    line += c == '\n';
  }
  return out;
}

PlacedText strip_comments_placed(const PlacedText &in) {
  enum { code, line_comment, block_comment } state = code;
  PlacedText out;
  const std::string &t = in.bytes;
  for (std::size_t i = 0; i < t.size();) {
    const char next = i + 1 < t.size() ? t[i + 1] : '\0';
    if (state == code && t[i] == '/' && (next == '/' || next == '*')) {
      state = next == '/' ? line_comment : block_comment;
      // Only the slash is passed, so the second byte is examined again in the new state.
      ++i;
    } else if (state == code || (state == line_comment && t[i] == '\n')) {
      state = code;
      out.bytes += t[i];
      out.places.push_back(in.places[i]);
      ++i;
    } else if (state == block_comment && t[i] == '*' && next == '/') {
      state = code;
      i += 2;
    } else {
      ++i;
    }
  }
  return out;
}

PlacedText expand_includes_placed(PlacedText text,
                                  const std::map<std::string, std::string> &fixtures,
                                  const std::string &folder) {
  std::size_t mark = 0;
  for (std::size_t scan = 0; scan < text.bytes.size(); ++scan) {
    if (text.bytes[scan] == '#') {
      mark = scan + 1;
      continue;
    }
    if (text.bytes[scan] != '\n' || mark == 0)
      continue;
    const std::size_t first = mark - 1;
    mark = 0;
    const std::string line = text.bytes.substr(first, scan - first);
    const std::string keyword = "#includefx \"";
    if (line.compare(0, keyword.size(), keyword) != 0)
      continue;
    const std::size_t close = line.find('"', keyword.size());
    if (close == std::string::npos)
      continue;
    const auto fixture = fixtures.find(line.substr(keyword.size(), close - keyword.size()));
    if (fixture == fixtures.end())
      continue;
    const PlacedText included = placed(fixture->second, folder + "/" + fixture->first);
    // The range stops before the line end, which stays behind the spliced text.
    text.bytes.replace(first, scan - first, included.bytes);
    text.places.erase(text.places.begin() + first, text.places.begin() + scan);
    text.places.insert(text.places.begin() + first, included.places.begin(), included.places.end());
    // The loop's increment wraps this to 0, so directives inside the spliced text are expanded
    // too. Fixtures must therefore not include each other in a circle.
    scan = static_cast<std::size_t>(-1);
  }
  return text;
}

} // namespace clift_reference
