#include "passes/literal_scans.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "passes/passes.h"

namespace clift {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Index of the first byte at or after at that starts no backslash-newline (with or without a
// carriage return before the line end): C joins the lines there before it reads literals.
std::size_t after_splices(std::string_view text, std::size_t at) {
  while (at < text.size() && text[at] == '\\') {
    if (at + 1 < text.size() && text[at + 1] == '\n')
      at += 2;
    else if (at + 2 < text.size() && text[at + 1] == '\r' && text[at + 2] == '\n')
      at += 3;
    else
      break;
  }
  return at;
}

// Index of the quote that closes the literal opened by the quote at text[open], or of the line
// end or text end that comes first (a literal never closed ends with its line, as in C).
std::size_t literal_close(std::string_view text, std::size_t open) {
  const char quote = text[open];
  std::size_t at = open + 1;
  while (at < text.size()) {
    const char c = text[at];
    if (c == quote || c == '\n')
      return at;
    if (c != '\\') {
      ++at;
      continue;
    }
    const std::size_t joined = after_splices(text, at);
    // An escape takes the next byte of the joined line, whatever it is.
    at = joined != at ? joined : after_splices(text, at + 1) + 1;
  }
  return text.size();
}

// Index of the first "//" or "/*" whose '/' lies in text[first..last), npos when there is none.
// Comment removal reads the bytes as they stand, so the two need not be one C token.
std::size_t comment_marker(std::string_view text, std::size_t first, std::size_t last) {
  const std::string_view inside = text.substr(first, last - first);
  for (std::size_t at = inside.find('/'); at != npos; at = inside.find('/', at + 1))
    if (first + at + 1 < text.size() &&
        (text[first + at + 1] == '/' || text[first + at + 1] == '*'))
      return first + at;
  return npos;
}

// The next place of byte at or after a point that only moves on: searched again only once the
// point has passed it, so that each byte kind reads the text once.
struct NextPlace {
  char byte;
  std::size_t at;
};

std::size_t next_place(std::string_view text, NextPlace &next, std::size_t from) {
  if (next.at < from) // npos, none left, is never below
    next.at = text.find(next.byte, from);
  return next.at;
}

// True when the three bytes at text[at] are a bracket or a double quote in single quotes.
bool is_bracket_literal(std::string_view text, std::size_t at) {
  return at + 2 < text.size() && text[at] == '\'' && text[at + 2] == '\'' &&
         std::string_view("(){}[]\"").find(text[at + 1]) != npos;
}

// Index of the first bracket literal at or after from, npos when there is none.
std::size_t next_bracket_literal(std::string_view text, std::size_t from) {
  for (std::size_t at = text.find('\'', from); at != npos; at = text.find('\'', at + 1))
    if (is_bracket_literal(text, at))
      return at;
  return npos;
}

} // namespace

void warn_of_comments_in_literals(Run &run, std::string_view text) {
  NextPlace quote{'"', text.find('"')};
  NextPlace apostrophe{'\'', text.find('\'')};
  NextPlace slash{'/', text.find('/')};
  // The line of counted, which goes on from one warning to the next.
  std::size_t counted = 0;
  std::size_t line = 1;
  std::size_t at = 0;
  for (;;) {
    at = std::min({next_place(text, quote, at), next_place(text, apostrophe, at),
                   next_place(text, slash, at)});
    if (at == npos)
      return;
    if (text[at] == '/') {
      const char next = at + 1 < text.size() ? text[at + 1] : '\0';
      if (next == '/') {
        at = std::min(text.find('\n', at + 2), text.size());
      } else if (next == '*') {
        // As in comment removal, the opening '*' may close the comment too.
        const std::size_t close = text.find("*/", at + 1);
        at = close == npos ? text.size() : close + 2;
      } else {
        ++at;
      }
      continue;
    }
    const std::size_t close = literal_close(text, at);
    const std::size_t marker = comment_marker(text, at + 1, close);
    if (marker != npos) {
      line += count_line_ends(text.substr(counted, marker - counted));
      counted = marker;
      const Location where{0, line};
      report(run,
             text[marker + 1] == '/' ? Problem::line_comment_in_literal
                                     : Problem::block_comment_in_literal,
             text[at] == '"' ? "string" : "character", 0, &where);
    }
    at = close < text.size() && text[close] != '\n' ? close + 1 : close;
  }
}

void warn_of_bracket_literals_in_lambdas(Run &run, std::string_view text) {
  std::size_t literal = next_bracket_literal(text, 0);
  LineIndex lines; // made at the first warning
  bool indexed = false;
  std::size_t from = 0;
  while (literal != npos) {
    const std::size_t open = find_lambda_opener(text, from);
    if (open == npos)
      return;
    if (literal < open) {
      literal = next_bracket_literal(text, open);
      continue;
    }
    // Lifting counts from the '{', whose '(' opens the second bracket; a lambda never closed runs
    // to the end of the text.
    BracketScan whole;
    const std::size_t close = continue_bracket_scan(text.substr(open + 1), whole);
    const std::size_t end = close == npos ? text.size() : open + 1 + close;
    BracketScan before_literal;
    std::size_t scanned = open + 1;
    for (; literal != npos && literal < end; literal = next_bracket_literal(text, literal + 3)) {
      continue_bracket_scan(text.substr(scanned, literal - scanned), before_literal);
      scanned = literal;
      if (before_literal.quoted)
        continue;
      if (!indexed) {
        lines = index_lines(text);
        indexed = true;
      }
      const Location where = locate(run.sources, lines, literal + 1);
      const char bracket = text[literal + 1];
      report(run,
             bracket == '"' ? Problem::quote_literal_in_lambda : Problem::bracket_literal_in_lambda,
             std::string(1, bracket), 0, &where);
    }
    from = end + 1;
  }
}

} // namespace clift
