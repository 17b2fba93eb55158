#include "passes/line_marks.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <iterator>
#include <optional>
#include <tuple>
#include <vector>

#include "text/scans.h"

namespace clift {

namespace {

constexpr unsigned index_bits = 7; // in each byte after the kind

// The first line start at index or after it; text.size() when there is none.
std::size_t line_start_from(std::string_view text, std::size_t index) {
  if (index == 0 || index >= text.size() || text[index - 1] == '\n')
    return std::min(index, text.size());
  const void *end = std::memchr(text.data() + index, '\n', text.size() - index);
  return end ? static_cast<const char *>(end) - text.data() + 1 : text.size();
}

// Where the bytes of the expanded text stand in the user's files, asked for indices in order: the
// span that holds the last one asked for and the line ends from its start up to it.
struct SpanWalk {
  const SourceMap &map;
  std::string_view text;
  std::size_t span = 0;
  std::size_t counted = 0;   // line ends are counted from the span's start up to here
  std::size_t line_ends = 0; // between the span's start and counted
  std::size_t cut = 0;       // for line starts: the input's cuts before the last one
};

// Moves the walk on to index, not before the last one, and returns the span that holds it.
const Span &walk_to(SpanWalk &walk, std::size_t index) {
  const std::vector<Span> &spans = walk.map.spans;
  while (walk.span + 1 < spans.size() && spans[walk.span + 1].start <= index) {
    ++walk.span;
    walk.counted = spans[walk.span].start;
    walk.line_ends = 0;
  }
  walk.line_ends += count_line_ends(walk.text.substr(walk.counted, index - walk.counted));
  walk.counted = index;
  return spans[walk.span];
}

// Where the line that starts at index start stands.
Location origin_of_line(SpanWalk &walk, std::size_t start) {
  const Span &span = walk_to(walk, start);
  std::size_t line = span.line + walk.line_ends;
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

// The indices of the expanded text where its bytes may stop following on, in order.
struct Breaks {
  std::vector<std::size_t> spans; // where each span begins
  std::vector<std::size_t> cuts;  // where each removed comment that held line ends stood
};

Breaks breaks_in_bytes(const SourceMap &map, std::string_view text) {
  Breaks breaks;
  const std::vector<Span> &spans = map.spans;
  for (const Span &span : spans)
    breaks.spans.push_back(span.start);
  // A cut at an input offset lies in the span of the input that holds the offset, or in a
  // directive line that a splice replaced, just before the next one.
  std::size_t s = 0;
  for (const Cut &cut : map.cuts) {
    for (;; ++s) {
      while (s < spans.size() && spans[s].file != 0)
        ++s;
      if (s == spans.size())
        break;
      const std::size_t end = s + 1 < spans.size() ? spans[s + 1].start : text.size();
      if (cut.at <= spans[s].offset + (end - spans[s].start))
        break;
    }
    if (s == spans.size())
      break;
    const Span &span = spans[s];
    breaks.cuts.push_back(
        std::min(span.start + (cut.at > span.offset ? cut.at - span.offset : 0), text.size()));
  }
  return breaks;
}

// The line starts of the expanded text where lines may stop following on: where each span
// begins, and the first one after each removed comment. In order.
std::vector<std::size_t> breaks_in_lines(const Breaks &breaks, std::string_view text) {
  std::vector<std::size_t> starts;
  for (const std::size_t at : breaks.spans)
    starts.push_back(line_start_from(text, at));
  // The cuts come in order, many may share a line, and the line end found last serves them all.
  std::size_t next_start = 0;
  for (const std::size_t at : breaks.cuts) {
    if (at >= text.size())
      next_start = text.size();
    else if (at + 1 > next_start)
      next_start = line_start_from(text, at + 1);
    starts.push_back(next_start);
  }
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  return starts;
}

// Where the byte at index stands.
Location place_of_byte(SpanWalk &walk, std::size_t index) {
  const Span &span = walk_to(walk, index);
  return place_in_span(walk.map, span, index, walk.line_ends);
}

bool is_word_byte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// The breaks after which a line's bytes no longer stand where its first byte does, with the place
// of the byte there, in order: a removed comment anywhere (at a line's start too, since the line
// carries the comment's first line), a splice that begins or ends inside a line. A mark there
// gives the bytes after it their own place, so that a lambda is placed on its own line. A break
// before a '(' or inside a word, where a mark would change what lifting sees, moves on past the
// '(' or the word: a '(' may follow a '{' already, or come to follow one when the body of a lambda
// that starts with it goes into its definition's braces; none is needed where only blanks are left
// on the line (the next line does not follow on and gets a line mark), and none may go there,
// behind a backslash that continues the line.
std::vector<std::pair<std::size_t, Location>>
breaks_inside_lines(const SourceMap &map, const Breaks &breaks, std::string_view text) {
  std::vector<std::size_t> at_bytes;
  for (const std::size_t at : breaks.spans)
    if (at > 0 && at < text.size() && text[at - 1] != '\n')
      at_bytes.push_back(at);
  for (const std::size_t at : breaks.cuts)
    if (at < text.size())
      at_bytes.push_back(at);
  std::sort(at_bytes.begin(), at_bytes.end());
  at_bytes.erase(std::unique(at_bytes.begin(), at_bytes.end()), at_bytes.end());
  std::vector<std::pair<std::size_t, Location>> inside;
  SpanWalk walk{map, text};
  // The breaks come in order and many may share a word or a stretch of blanks, which each is
  // read through once: the word ends at word_end, the blanks run up to blanks_end.
  std::size_t word_end = 0;
  std::size_t blanks_end = 0;
  for (std::size_t at : at_bytes) {
    if (text[at] == '(') {
      ++at;
    } else if (at > 0 && is_word_byte(text[at - 1])) {
      for (word_end = std::max(word_end, at);
           word_end < text.size() && is_word_byte(text[word_end]);)
        ++word_end;
      at = word_end;
    }
    for (blanks_end = std::max(blanks_end, at);
         blanks_end < text.size() && is_blank(text[blanks_end]);)
      ++blanks_end;
    if (blanks_end == text.size() || text[blanks_end] == '\n' ||
        (!inside.empty() && inside.back().first >= at))
      continue;
    inside.emplace_back(at, place_of_byte(walk, at));
  }
  return inside;
}

} // namespace

MarkKind mark_kind(const char *mark) {
  return static_cast<MarkKind>(static_cast<unsigned char>(mark[1]) & 0x7f);
}

std::size_t mark_origin(const char *mark) {
  std::size_t index = 0;
  for (std::size_t k = line_mark_size - 1; k >= 2; --k)
    index = index << index_bits | (static_cast<unsigned char>(mark[k]) & 0x7f);
  return index;
}

const Location &mark_place(const Run &run, const char *mark) {
  return run.file.sources.line_origins[mark_origin(mark)];
}

void append_line_mark(Run &run, std::string &out, MarkKind kind, const Location &place) {
  append_mark_of_origin(out, kind, run.file.sources.line_origins.size());
  run.file.sources.line_origins.push_back(place);
}

void append_mark_of_origin(std::string &out, MarkKind kind, std::size_t index) {
  char mark[line_mark_size];
  mark[0] = '\0';
  mark[1] = static_cast<char>(0x80 | static_cast<unsigned char>(kind));
  for (std::size_t k = 2; k < line_mark_size; ++k, index >>= index_bits)
    mark[k] = static_cast<char>(0x80 | (index & 0x7f));
  out.append(mark, line_mark_size);
}

std::string mark_lines(Run &run, std::string text) {
  SourceMap &map = run.file.sources;
  map.line_origins.clear();
  // Inside a line, a count mark: the bytes after it, and the lines after them, go on from its
  // place, while the line itself keeps the place of its first byte.
  const Breaks breaks = breaks_in_bytes(map, text);
  const std::vector<std::pair<std::size_t, Location>> inside =
      breaks_inside_lines(map, breaks, text);
  // Each line start that does not stand where the marks before it say gets a line mark: where
  // the last mark, of either kind, stands, as many lines on as line ends lie between.
  std::vector<std::pair<std::size_t, Location>> marks;
  SpanWalk walk{map, text};
  Location follows{0, 1};
  std::size_t follows_at = 0;
  std::size_t next_inside = 0;
  for (const std::size_t start : breaks_in_lines(breaks, text)) {
    if (start >= text.size())
      break;
    for (; next_inside < inside.size() && inside[next_inside].first < start; ++next_inside)
      std::tie(follows_at, follows) = inside[next_inside];
    follows.line += count_line_ends(std::string_view(text).substr(follows_at, start - follows_at));
    follows_at = start;
    const Location origin = origin_of_line(walk, start);
    if (!same_place(origin, follows))
      marks.emplace_back(start, origin);
    follows = origin;
  }
  if (marks.empty() && inside.empty())
    return text;
  // A count mark cannot start the text: the first line then needs a line mark of its own.
  if (!inside.empty() && inside.front().first == 0 && (marks.empty() || marks.front().first != 0)) {
    SpanWalk first{map, text};
    marks.insert(marks.begin(), {0, origin_of_line(first, 0)});
  }
  std::string marked;
  reserve_room(marked, text.size() + (marks.size() + inside.size()) * line_mark_size);
  std::size_t copied = 0;
  next_inside = 0;
  const auto put_mark = [&](std::size_t at, MarkKind kind, const Location &place) {
    marked.append(text, copied, at - copied);
    copied = at;
    append_line_mark(run, marked, kind, place);
  };
  for (const auto &[start, origin] : marks) {
    // At the same index, the line mark comes first: it names the line.
    for (; next_inside < inside.size() && inside[next_inside].first < start; ++next_inside)
      put_mark(inside[next_inside].first, MarkKind::count, inside[next_inside].second);
    put_mark(start, MarkKind::line, origin);
  }
  for (; next_inside < inside.size(); ++next_inside)
    put_mark(inside[next_inside].first, MarkKind::count, inside[next_inside].second);
  marked.append(text, copied, std::string::npos);
  return marked;
}

Location read_marks_to(const Run &run, MarkReader &reader, std::string_view text, std::size_t at) {
  if (at > reader.through) {
    const std::size_t from = reader.through;
    const char *found = find_last_byte(text.substr(from, at - from), '\0');
    if (found) {
      const std::size_t mark = static_cast<std::size_t>(found - text.data());
      reader.base = mark_place(run, text.data() + mark);
      reader.line_ends =
          count_line_ends(text.substr(mark + line_mark_size, at - mark - line_mark_size));
    } else {
      reader.line_ends += count_line_ends(text.substr(from, at - from));
    }
    reader.through = at;
  }
  return {reader.base.file, reader.base.line + reader.line_ends};
}

void append_unmarked_parts(const std::vector<std::string_view> &parts,
                           std::vector<std::string_view> &out) {
  std::size_t skip = 0; // of a mark that the part before cut short
  for (std::string_view part : parts) {
    const std::size_t skipped = std::min(skip, part.size());
    part.remove_prefix(skipped);
    skip -= skipped;
    for (std::size_t mark = part.find('\0'); mark != std::string_view::npos;
         mark = part.find('\0')) {
      if (mark > 0)
        out.push_back(part.substr(0, mark));
      const std::size_t here = std::min(part.size() - mark, line_mark_size);
      skip = line_mark_size - here;
      part.remove_prefix(mark + here);
    }
    if (!part.empty())
      out.push_back(part);
  }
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

} // namespace clift
