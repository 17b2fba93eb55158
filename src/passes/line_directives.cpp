// Writing a text with line marks so that a C compiler gives each byte the place its marks give it.
//
// The compiler numbers lines by counting line ends from the last #line directive it obeyed; the
// marks say where each byte stands (see line_marks.h). The writer follows both as it copies the
// text and mends every place where they part, in the mildest form the C around it allows:
//
// - A byte further on in the same file (a removed comment or a lifted lambda held line ends) gets
//   the line ends back, right where they were lost: plain ones between tokens of code and in block
//   comments, a backslash and a line end inside a directive line, a token or a literal, which the
//   compiler joins again before it reads anything (so a #define stays one directive and a macro's
//   arguments hold no directive); in a line comment they wait for its end.
// - A byte in another file or on an earlier line, or a generated function far from the line before
//   it, gets a #line directive in front of its line, or of the rest of its line where that is code
//   between tokens; where no directive may stand (inside a directive line, a literal or a comment),
//   at the next line start that takes one.
// - A directive in a group that #if skips is ignored, so after the #elif, #else or #endif that ends
//   a group in which one stood, a directive says again where the text stands.
//
// Without its directives the output is the text without its marks, but for the line ends put back.
// The scan stops only at the bytes that change how the C around reads: quotes, '/', '#' and "%:",
// marks, and in comments, literals and directive lines what ends them; lines are counted in bulk.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "passes/line_marks.h"
#include "text/scans.h"

namespace clift {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// A function this many lines on from where the compiler stands gets line ends, not a directive.
constexpr std::size_t function_gap_in_lines = 8;

// Index of the first byte of bytes at or after from that is one of Wanted, or npos; adds the line
// ends before it to line_ends.
template <char... Wanted>
std::size_t find_any_of(std::string_view bytes, std::size_t from, std::size_t &line_ends) {
  const std::size_t start = std::min(from, bytes.size());
  const std::size_t at = find_any_counting_line_ends<Wanted...>(
      bytes.data() + start, bytes.data() + bytes.size(), line_ends);
  return start + at == bytes.size() ? npos : start + at;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// True when a token of C can neither go on across c nor begin with it and take in what is before.
bool separates_tokens(char c) {
  return is_blank(c) || c == '\n' || std::strchr("()[]{},;~", c) != nullptr;
}

bool is_mark_at(std::string_view text, std::size_t at) {
  return at < text.size() && text[at] == '\0';
}

// What the C around a byte is.
enum class Context { code, string, character, line_comment, block_comment };

// The index after the backslashes at text index at that join lines (blanks may stand between one
// and its line end, as compilers allow); adds the line ends they join to line_ends.
std::size_t past_splices(std::string_view text, std::size_t at, std::size_t &line_ends) {
  while (at < text.size() && text[at] == '\\') {
    std::size_t end = at + 1;
    while (end < text.size() && is_blank(text[end]))
      ++end;
    if (end == text.size() || text[end] != '\n')
      break;
    ++line_ends;
    at = end + 1;
  }
  return at;
}

} // namespace

Conditional conditional_of(std::string_view text, std::size_t hash) {
  std::size_t at = hash + 1;
  for (std::size_t ignored = 0; at < text.size();) {
    if (is_blank(text[at])) {
      ++at;
    } else if (is_mark_at(text, at)) {
      at += line_mark_size;
    } else if (text.substr(at, 2) == "/*") {
      const std::size_t end = text.find("*/", at + 2);
      at = end == std::string_view::npos ? text.size() : end + 2;
    } else if (const std::size_t after = past_splices(text, at, ignored); after != at) {
      at = after;
    } else {
      break;
    }
  }
  std::size_t end = at;
  while (end < text.size() && text[end] >= 'a' && text[end] <= 'z')
    ++end;
  const std::string_view word = text.substr(std::min(at, text.size()), end - at);
  if (word == "if" || word == "ifdef" || word == "ifndef")
    return Conditional::opens;
  if (word == "elif" || word == "else" || word == "elifdef" || word == "elifndef")
    return Conditional::turns;
  if (word == "endif")
    return Conditional::closes;
  return Conditional::none;
}

bool is_spliced(std::string_view text, std::size_t end) {
  std::size_t at = end;
  while (at > 0 && is_blank(text[at - 1]))
    --at;
  return at > 0 && text[at - 1] == '\\';
}

namespace {

struct Writer {
  const Run &run;
  std::string_view text;
  DirectedText &directed;
  std::vector<std::string> names; // the files' names as C literals
  std::size_t block_size;
  std::string *block = nullptr; // of directed.directives, the one in hand
  std::size_t block_used = 0;
  std::size_t taken = 0; // the text before this is in parts, but for its marks

  // Where the text stands: at text_place when text_place_ends line ends had been read, as many
  // lines on as have been read since; line_ends counts those before the byte in hand.
  Location text_place{0, 1};
  std::size_t text_place_ends = 0;
  std::size_t line_ends = 0;
  // Where the compiler stands, once a directive has named a file: in compiler_file, lines_behind
  // lines before the text (after it when negative).
  bool compiler_placed = false;
  std::size_t compiler_file = 0;
  long long lines_behind = 0;
  bool function_mark = false; // the last mark read starts a generated function
  bool directive_due = false; // for the next line start that takes one
  bool name_due = false;      // the compiler may be in another file than the writer counted

  // The C around the byte in hand.
  Context context = Context::code;
  bool in_directive = false; // a directive line, up to its end
  Conditional conditional = Conditional::none;
  std::size_t comment_end = npos;     // of the last block comment, and whether only blanks,
  bool comment_on_clean_line = false; // comments and marks stood before it on its line

  // How deep the groups of conditional directives around the byte in hand nest, and how many of
  // them, counted from the outermost, hold a directive that the writer put in: those need one
  // again where they end, since a compiler that skips a group skips its directives.
  std::size_t depth = 0;
  std::size_t directed_groups = 0;
};

void add_part(Writer &w, std::string_view part) {
  std::vector<std::string_view> &parts = w.directed.parts;
  // Marks copied with their text (a signature's, into a prototype and a definition) can outnumber
  // those made: the parts grow then, by doubling.
  if (parts.size() == parts.capacity())
    reserve_room(parts, 2 * parts.capacity());
  parts.push_back(part);
}

void take_text(Writer &w, std::size_t to) {
  if (to > w.taken)
    add_part(w, w.text.substr(w.taken, to - w.taken));
  w.taken = std::max(w.taken, to);
}

// Room for size bytes put into the output before text index at, which the caller fills: they make
// a part. A block is sized once, to its whole room, and filled from its front up to block_used.
char *insertion(Writer &w, std::size_t at, std::size_t size) {
  take_text(w, at);
  if (!w.block || w.block_used + size > w.block->size()) {
    w.block = &w.directed.directives.emplace_back();
    reserve_room(*w.block, std::max(w.block_size, size));
    w.block->resize(w.block->capacity());
    w.block_used = 0;
  }
  char *const room = w.block->data() + w.block_used;
  w.block_used += size;
  add_part(w, std::string_view(room, size));
  return room;
}

// Moves where the text stands on to the byte in hand.
void count_text_place(Writer &w) {
  w.text_place.line += w.line_ends - w.text_place_ends;
  w.text_place_ends = w.line_ends;
}

// Reads the marks that stand at at and returns the index after them.
std::size_t read_marks(Writer &w, std::size_t at) {
  while (is_mark_at(w.text, at)) {
    take_text(w, at);
    count_text_place(w);
    const Location &place = mark_place(w.run, w.text.data() + at);
    const long long counted = static_cast<long long>(w.text_place.line) - w.lines_behind;
    w.lines_behind = static_cast<long long>(place.line) - counted;
    w.text_place = place;
    w.function_mark = mark_kind(w.text.data() + at) == MarkKind::function;
    at += line_mark_size;
    w.text_place_ends = w.line_ends;
    w.taken = at;
  }
  return at;
}

bool in_step(const Writer &w) {
  return !w.directive_due && w.compiler_placed && w.compiler_file == w.text_place.file &&
         w.lines_behind == 0;
}

bool needs_directive(const Writer &w) {
  return w.directive_due || !w.compiler_placed || w.compiler_file != w.text_place.file ||
         w.lines_behind < 0 ||
         (w.function_mark && w.lines_behind > static_cast<long long>(function_gap_in_lines));
}

// Writes a directive for where the text stands before text index at, on a line of its own, which
// break_line begins, and names the file unless the compiler is in it already.
void write_directive(Writer &w, std::size_t at, bool break_line) {
  count_text_place(w);
  char number[24];
  const std::size_t digits = static_cast<std::size_t>(
      std::to_chars(number, std::end(number), w.text_place.line).ptr - number);
  const bool named = w.name_due || !w.compiler_placed || w.compiler_file != w.text_place.file;
  const std::string_view name = named ? std::string_view(w.names[w.text_place.file]) : "";
  const std::string_view head = break_line ? "\n#line " : "#line ";
  char *to = insertion(w, at, head.size() + digits + named + name.size() + 1);
  to = std::copy(head.begin(), head.end(), to);
  to = std::copy(number, number + digits, to);
  if (named)
    *to++ = ' ';
  to = std::copy(name.begin(), name.end(), to);
  *to = '\n';
  w.compiler_placed = true;
  w.compiler_file = w.text_place.file;
  w.lines_behind = 0;
  w.directive_due = w.name_due = false;
  w.directed_groups = w.depth;
}

// The byte of the output before text index at, which marks may precede.
char byte_before(const Writer &w, std::size_t at) {
  while (at >= line_mark_size && w.text[at - line_mark_size] == '\0')
    at -= line_mark_size;
  return at > 0 ? w.text[at - 1] : '\n';
}

// True when only blanks, marks and comments stand between the start of the logical line that
// holds text index at and at.
bool starts_logical_line(const Writer &w, std::size_t at) {
  for (;;) {
    if (at == 0)
      return true;
    const char c = w.text[at - 1];
    if (is_blank(c)) {
      --at;
    } else if (at >= line_mark_size && w.text[at - line_mark_size] == '\0') {
      at -= line_mark_size;
    } else if (c == '\n') {
      if (!is_spliced(w.text, at - 1))
        return true;
      at = w.text.rfind('\\', at - 1);
    } else if (c == '/' && at == w.comment_end) {
      return w.comment_on_clean_line;
    } else {
      return false;
    }
  }
}

// True when a line end put before text index at (marks stand right before it) leaves the tokens
// of code as they are and begins no directive line.
bool takes_plain_line_end(const Writer &w, std::size_t at) {
  if (w.context != Context::code || w.in_directive)
    return false;
  if (at < w.text.size() && !separates_tokens(w.text[at]) && !separates_tokens(byte_before(w, at)))
    return false;
  // A '#' after it would begin a directive line, unless one begins there already.
  std::size_t next = at;
  while (next < w.text.size() && (is_blank(w.text[next]) || is_mark_at(w.text, next)))
    next += w.text[next] == '\0' ? line_mark_size : 1;
  return next >= w.text.size() || (w.text[next] != '#' && w.text[next] != '%') ||
         starts_logical_line(w, at);
}

// Puts back the line ends by which the compiler is behind the text, before text index at.
void put_back_line_ends(Writer &w, std::size_t at) {
  static const std::string plain_ends(64, '\n');
  static const std::string spliced_ends = [] {
    std::string ends;
    for (int k = 0; k < 64; ++k)
      ends += "\\\n";
    return ends;
  }();
  const bool plain = at >= w.text.size() || takes_plain_line_end(w, at) ||
                     (w.context == Context::block_comment && byte_before(w, at) != '*');
  const std::string &ends = plain ? plain_ends : spliced_ends;
  const std::size_t each = plain ? 1 : 2;
  take_text(w, at);
  for (auto left = static_cast<std::size_t>(w.lines_behind); left > 0;) {
    const std::size_t count = std::min<std::size_t>(left, 64);
    add_part(w, std::string_view(ends).substr(0, count * each));
    left -= count;
  }
  w.lines_behind = 0;
}

// True when text index at (after marks) starts a line that is no continuation of a directive, in
// code.
bool at_line_start(const Writer &w, std::size_t at) {
  if (w.context != Context::code || w.in_directive)
    return false;
  while (at >= line_mark_size && w.text[at - line_mark_size] == '\0')
    at -= line_mark_size;
  return at == 0 || (w.text[at - 1] == '\n' && !is_spliced(w.text, at - 1));
}

// Brings the compiler in step with the text before text index at, where marks were just read.
void catch_up(Writer &w, std::size_t at) {
  if (!needs_directive(w)) {
    if (w.lines_behind > 0 && w.context != Context::line_comment)
      put_back_line_ends(w, at);
    return;
  }
  if (at_line_start(w, at))
    write_directive(w, at, false);
  else if (at < w.text.size() && takes_plain_line_end(w, at))
    write_directive(w, at, true);
  else
    w.directive_due = true;
}

// Handles the line end at text index end, which ends what stands open (a literal, a line comment,
// a directive line) unless a backslash joins it to the next line; returns the index after it.
std::size_t end_line(Writer &w, std::size_t end) {
  ++w.line_ends;
  if (is_spliced(w.text, end))
    return end + 1;
  w.context = Context::code;
  if (w.in_directive) {
    switch (w.conditional) {
    case Conditional::opens:
      ++w.depth;
      break;
    case Conditional::turns:
      if (w.depth > 0 && w.directed_groups == w.depth)
        w.directive_due = w.name_due = true;
      break;
    case Conditional::closes:
      if (w.depth > 0) {
        if (w.directed_groups == w.depth)
          w.directive_due = w.name_due = true;
        --w.depth;
        w.directed_groups = std::min(w.directed_groups, w.depth);
      }
      break;
    case Conditional::none:
      break;
    }
    w.in_directive = false;
    w.conditional = Conditional::none;
  }
  const std::size_t at = read_marks(w, end + 1);
  if (!in_step(w))
    catch_up(w, at);
  return at;
}

// Handles the marks at text index at; returns the index after them.
std::size_t handle_marks(Writer &w, std::size_t at) {
  at = read_marks(w, at);
  if (!in_step(w))
    catch_up(w, at);
  return at;
}

// Reads code from text index at to the next byte that matters; returns the index after it.
std::size_t scan_code(Writer &w, std::size_t at) {
  const std::string_view text = w.text;
  // Line ends matter only where they end a directive line or let a directive in.
  at = w.in_directive || w.directive_due || w.lines_behind > 0
           ? find_any_of<'\n', '"', '\'', '/', '#', '%', '\0'>(text, at, w.line_ends)
           : find_any_of<'"', '\'', '/', '#', '%', '\0'>(text, at, w.line_ends);
  if (at == npos)
    return text.size();
  switch (text[at]) {
  case '\0':
    return handle_marks(w, at);
  case '\n':
    return end_line(w, at);
  case '"':
    w.context = Context::string;
    return at + 1;
  case '\'':
    w.context = Context::character;
    return at + 1;
  case '/':
    if (at + 1 < text.size() && text[at + 1] == '/') {
      w.context = Context::line_comment;
      return at + 2;
    }
    if (at + 1 < text.size() && text[at + 1] == '*') {
      w.comment_on_clean_line = starts_logical_line(w, at);
      w.context = Context::block_comment;
      return at + 2;
    }
    return at + 1;
  case '%': // "%:" is '#' too
    if (at + 1 < text.size() && text[at + 1] == ':' && !w.in_directive &&
        starts_logical_line(w, at)) {
      w.in_directive = true;
      w.conditional = conditional_of(text, at + 1);
    }
    return at + 1;
  default: // '#'
    if (!w.in_directive && starts_logical_line(w, at)) {
      w.in_directive = true;
      w.conditional = conditional_of(text, at);
    }
    return at + 1;
  }
}

// Reads a string or character literal from text index at; returns the index after what it read.
std::size_t scan_literal(Writer &w, std::size_t at) {
  const std::string_view text = w.text;
  const char quote = w.context == Context::string ? '"' : '\'';
  at = quote == '"' ? find_any_of<'"', '\\', '\n', '\0'>(text, at, w.line_ends)
                    : find_any_of<'\'', '\\', '\n', '\0'>(text, at, w.line_ends);
  if (at == npos)
    return text.size();
  switch (text[at]) {
  case '\0':
    return handle_marks(w, at);
  case '\n': // a literal that its line does not close ends there
    return end_line(w, at);
  case '\\': {
    // A backslash that joins lines leaves the literal open; any other takes the byte after it as it
    // stands.
    if (const std::size_t after = past_splices(text, at, w.line_ends); after != at)
      return after;
    const std::size_t after = handle_marks(w, at + 1);
    return std::min(after + 1, text.size());
  }
  default:
    w.context = Context::code;
    return at + 1;
  }
}

std::size_t scan_line_comment(Writer &w, std::size_t at) {
  at = find_any_of<'\n', '\0'>(w.text, at, w.line_ends);
  if (at == npos)
    return w.text.size();
  if (w.text[at] == '\0')
    return handle_marks(w, at);
  return end_line(w, at); // a line end that a backslash joins leaves the comment open
}

std::size_t scan_block_comment(Writer &w, std::size_t at) {
  at = find_any_of<'*', '\0'>(w.text, at, w.line_ends);
  if (at == npos)
    return w.text.size();
  if (w.text[at] == '\0')
    return handle_marks(w, at);
  const std::size_t after = past_splices(w.text, at + 1, w.line_ends);
  if (after < w.text.size() && w.text[after] == '/') {
    w.context = Context::code;
    w.comment_end = after + 1;
    return after + 1;
  }
  return after;
}

} // namespace

void line_directive_parts(const Run &run, std::string_view text, DirectedText &directed) {
  if (text.empty())
    return;
  Writer w{run, text, directed, {}, 0};
  std::size_t longest_name = 0;
  for (const SourceFile &file : run.file.sources.files) {
    w.names.push_back(c_string_literal(file.name));
    longest_name = std::max(longest_name, w.names.back().size());
  }
  // Each mark makes one insertion at most, as does the text's start; the insertions go to blocks
  // that are never grown, so that parts can point into them, each with room for many. Most marks
  // make none, so a block is never larger than all could take, nor than 1 MB.
  const std::size_t marks = run.file.sources.line_origins.size();
  constexpr std::size_t longest_line = sizeof "\n#line 18446744073709551615 \n" - 1;
  w.block_size = std::min((marks + 2) * (longest_line + longest_name), std::size_t{1} << 20);
  reserve_room(directed.parts, directed.parts.size() + 2 * marks + 4);
  std::size_t at = handle_marks(w, 0);
  while (at < text.size()) {
    switch (w.context) {
    case Context::code:
      at = scan_code(w, at);
      break;
    case Context::string:
    case Context::character:
      at = scan_literal(w, at);
      break;
    case Context::line_comment:
      at = scan_line_comment(w, at);
      break;
    case Context::block_comment:
      at = scan_block_comment(w, at);
      break;
    }
  }
  take_text(w, text.size());
}

} // namespace clift
