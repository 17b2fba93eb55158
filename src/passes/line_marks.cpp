#include "passes/line_marks.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace clift {

namespace {

constexpr unsigned mark_bits = 7; // per byte after the NUL

void append_mark(std::string &out, std::size_t number) {
  char mark[line_mark_size];
  mark[0] = '\0';
  for (std::size_t k = 1; k < line_mark_size; ++k, number >>= mark_bits)
    mark[k] = static_cast<char>(0x80 | (number & 0x7f));
  out.append(mark, line_mark_size);
}

std::size_t mark_number(const char *mark) {
  std::size_t number = 0;
  for (std::size_t k = line_mark_size - 1; k >= 1; --k)
    number = number << mark_bits | (static_cast<unsigned char>(mark[k]) & 0x7f);
  return number;
}

// Where the lines of the expanded text start in the user's files, asked for each line start in
// turn.
struct OriginWalk {
  const SourceMap &map;
  std::string_view text;
  std::size_t span = 0;
  std::size_t span_line_ends = 0; // between the span's start and the last line start asked for
  std::size_t cut = 0;            // the input's cuts before the last line start asked for
};

Location origin_of_line(OriginWalk &walk, std::size_t start) {
  const std::vector<Span> &spans = walk.map.spans;
  bool moved = start == 0;
  while (walk.span + 1 < spans.size() && spans[walk.span + 1].start <= start) {
    ++walk.span;
    moved = true;
  }
  const Span &span = spans[walk.span];
  if (moved)
    walk.span_line_ends = count_line_ends(walk.text.substr(span.start, start - span.start));
  else
    ++walk.span_line_ends; // one line end lies between two line starts
  std::size_t line = span.line + walk.span_line_ends;
  if (span.file == 0) {
    // A comment removed right before the line's first byte began on the line this one joins, so
    // only those before it count. The input's offsets grow from span to span.
    const std::size_t offset = span.offset + (start - span.start);
    const std::vector<Cut> &cuts = walk.map.cuts;
    while (walk.cut < cuts.size() && cuts[walk.cut].at < offset)
      ++walk.cut;
    if (walk.cut > 0)
      line += cuts[walk.cut - 1].lines_through;
  }
  return {span.file, line};
}

} // namespace

std::string mark_lines(Run &run, std::string_view text) {
  std::vector<Location> &origins = run.sources.line_origins;
  origins.clear();
  const std::size_t line_ends = count_line_ends(text);
  const std::size_t lines = line_ends + (!text.empty() && text.back() != '\n');
  origins.reserve(lines);
  std::string marked;
  marked.reserve(text.size() + lines * line_mark_size);
  OriginWalk walk{run.sources, text};
  for (std::size_t start = 0; start < text.size();) {
    const char *end = static_cast<const char *>(
        std::memchr(text.data() + start, '\n', text.size() - start));
    const std::size_t next = end ? static_cast<std::size_t>(end - text.data()) + 1 : text.size();
    append_mark(marked, origins.size());
    origins.push_back(origin_of_line(walk, start));
    marked.append(text, start, next - start);
    start = next;
  }
  return marked;
}

std::string_view last_line_mark(std::string_view bytes) {
  const void *found = memrchr(bytes.data(), '\0', bytes.size());
  if (!found)
    return {};
  return bytes.substr(static_cast<const char *>(found) - bytes.data(), line_mark_size);
}

std::size_t skip_blanks_and_marks(std::string_view bytes, std::size_t from) {
  while (from < bytes.size()) {
    if (bytes[from] == '\0')
      from += line_mark_size;
    else if (std::isspace(static_cast<unsigned char>(bytes[from])))
      ++from;
    else
      break;
  }
  return std::min(from, bytes.size());
}

std::string c_string_literal(std::string_view path) {
  std::string literal = "\"";
  char previous = '\0';
  for (const char c : path) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || (c == '?' && previous == '?')) {
      literal.push_back('\\'); // a ?? could begin a trigraph
      literal.push_back(c);
    } else if (byte < 0x20 || byte == 0x7f) {
      const char octal[] = {'\\', static_cast<char>('0' + (byte >> 6)),
                            static_cast<char>('0' + ((byte >> 3) & 7)),
                            static_cast<char>('0' + (byte & 7))};
      literal.append(octal, sizeof octal);
    } else {
      literal.push_back(c);
    }
    previous = c;
  }
  literal.push_back('"');
  return literal;
}

std::string write_line_directives(const Run &run, std::string_view text) {
  const std::vector<Location> &origins = run.sources.line_origins;
  std::vector<std::string> names(run.sources.files.size()); // literals, made when first needed
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  // Where the compiler is: once a directive is written, the line that starts at index synced is
  // its line `line` of file `file`.
  bool directed = false;
  std::size_t file = 0;
  std::size_t line = 0;
  std::size_t synced = 0;
  std::size_t copied = 0; // the text before it is in out, but for the marks
  bool marked = false;    // a mark was met
  for (std::size_t at = text.find('\0'); at != std::string_view::npos;
       at = text.find('\0', copied)) {
    // Only the first mark of a line counts, and its line starts at start. The last mark met ends
    // at copied: when no line end follows it, this mark is on its line.
    std::size_t start = at;
    if (at > 0 && text[at - 1] != '\n') {
      const void *line_end = memrchr(text.data() + copied, '\n', at - copied);
      if (!line_end && marked) {
        out.append(text, copied, at - copied);
        copied = at + line_mark_size;
        continue;
      }
      start = line_end ? static_cast<const char *>(line_end) - text.data() + 1 : 0;
    }
    const Location origin = origins[mark_number(text.data() + at)];
    if (directed)
      line += count_line_ends(text.substr(synced, start - synced));
    synced = start;
    if (!directed || origin.file != file || origin.line != line) {
      std::string &name = names[origin.file];
      if (name.empty())
        name = c_string_literal(run.sources.files[origin.file].name);
      out.append(text, copied, start - copied);
      copied = start;
      out.append("#line ").append(std::to_string(origin.line)).append(" ").append(name);
      out.push_back('\n');
      directed = true;
      file = origin.file;
      line = origin.line;
    }
    out.append(text, copied, at - copied);
    copied = at + line_mark_size;
    marked = true;
  }
  out.append(text, copied, std::string_view::npos);
  return out;
}

void unmark_line_index(LineIndex &lines) {
  // The line end j has the mark of every line up to its own in front of it.
  for (std::size_t j = 0; j < lines.ends.size(); ++j)
    lines.ends[j] -= line_mark_size * (j + 1);
}

std::size_t unmarked_index(const LineIndex &lines, std::size_t index) {
  // Line ends before index, counted by where they stand in the marked text.
  std::size_t low = 0;
  std::size_t high = lines.ends.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (lines.ends[mid] + line_mark_size * (mid + 1) < index)
      low = mid + 1;
    else
      high = mid;
  }
  return index - line_mark_size * (low + 1);
}

} // namespace clift
