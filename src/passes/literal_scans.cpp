#include "passes/literal_scans.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "passes/passes.h"
#include "text/scans.h"
#include "text/text.h"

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

// True when a "//" or "/*" starts at text[at]. Comment removal reads the bytes as they stand, so
// the two need not be one C token.
bool starts_comment(std::string_view text, std::size_t at) {
  return at + 1 < text.size() && text[at] == '/' && (text[at + 1] == '/' || text[at + 1] == '*');
}

// Index of the quote that closes the literal opened by the quote at text[open], or of the line
// end or text end that comes first (a literal never closed ends with its line, as in C); sets
// marker to the index of the first "//" or "/*" that starts inside, npos when there is none.
std::size_t literal_close(std::string_view text, std::size_t open, std::size_t &marker) {
  const char quote = text[open];
  marker = npos;
  std::size_t at = open + 1;
  while (at < text.size()) {
    const char c = text[at];
    if (c == quote || c == '\n')
      return at;
    if (c != '\\') {
      if (c == '/' && marker == npos && starts_comment(text, at))
        marker = at;
      ++at;
      continue;
    }
    const std::size_t joined = after_splices(text, at);
    if (joined != at) {
      at = joined;
      continue;
    }
    // An escape takes the next byte of the joined line, whatever it is.
    at = after_splices(text, at + 1);
    if (marker == npos && starts_comment(text, at))
      marker = at;
    ++at;
  }
  return text.size();
}

// The size of the character literal at text[at] when it holds a bracket or a double quote, also
// written '\"' (lifting knows no escapes, so its '"' hides brackets all the same); else 0.
std::size_t bracket_literal_size(std::string_view text, std::size_t at) {
  if (at + 2 < text.size() && text[at] == '\'' && text[at + 2] == '\'' &&
      std::string_view("(){}[]\"").find(text[at + 1]) != npos)
    return 3;
  if (text.substr(at, 4) == "'\\\"'")
    return 4;
  return 0;
}

// Index of the first bracket literal at or after from, npos when there is none.
std::size_t next_bracket_literal(std::string_view text, std::size_t from) {
  for (std::size_t at = text.find('\'', from); at != npos; at = text.find('\'', at + 1))
    if (bracket_literal_size(text, at) != 0)
      return at;
  return npos;
}

// True when the code before[..] and after[..], once nothing stands between them, read as one
// token where a blank kept them two: two bytes of words or numbers, the two bytes of a punctuator
// of C (or the start of a comment), or a number and a '.' that goes on with it (1 .5, . 5).
bool joins(std::string_view before, std::string_view after) {
  const char a = before.back();
  const char b = after.front();
  if (is_word_byte(a) && is_word_byte(b))
    return true;
  if (a == '.' && is_digit(b))
    return true;
  if (b == '.' && is_word_byte(a)) {
    std::size_t word = before.size();
    while (word > 0 && is_word_byte(before[word - 1]))
      --word;
    return is_digit(before[word]);
  }
  static constexpr std::string_view pairs[] = {
      "->", "++", "--", "<<", ">>", "<=", ">=", "==", "!=", "&&", "||", "*=", "/=", "%=",
      "+=", "-=", "&=", "^=", "|=", "##", "<:", ":>", "<%", "%>", "%:", "//", "/*"};
  const char pair[] = {a, b};
  for (const std::string_view known : pairs)
    if (known == std::string_view(pair, 2))
      return true;
  return false;
}

// True when the line from text[from] on holds code: the line that C takes into the "//" comment
// before it, whose backslash continues it, and comment removal keeps. Blanks and comments that
// end on the line are no code; a "/*" that it does not close is, since C never opens it.
bool holds_code_before_comment(std::string_view text, std::size_t from) {
  for (;;) {
    while (from < text.size() && std::string_view(" \t\f\v\r").find(text[from]) != npos)
      ++from;
    if (from == text.size() || text[from] == '\n' || text.substr(from, 2) == "//")
      return false;
    if (text.substr(from, 2) != "/*")
      return true;
    const std::size_t close = text.find("*/", from + 2);
    const std::size_t line_end = text.find('\n', from);
    if (close == npos || (line_end != npos && close > line_end))
      return true;
    from = close + 2;
  }
}

// The line of the input where comment removal stands, having kept text[0..kept).
Location kept_line(LiteralWatch &watch, std::string_view text, std::size_t kept,
                   std::size_t removed_line_ends) {
  watch.kept_lines += count_line_ends(text.substr(watch.kept_through, kept - watch.kept_through));
  watch.kept_through = kept;
  return {0, 1 + watch.kept_lines + removed_line_ends};
}

// Where the lambda whose "{(" stands at text[open] ends as C reads it, looked for before limit
// only: the bracket that balances its '{', with the brackets inside string and character literals
// (escapes and all) not counted; npos when none does there.
std::size_t lambda_end_as_c_reads(std::string_view text, std::size_t open, std::size_t limit) {
  std::size_t depth = 0;
  for (std::size_t at = open; at < limit; ++at) {
    const char c = text[at];
    if (c == '"' || c == '\'') {
      for (++at; at < limit && text[at] != c && text[at] != '\n'; ++at)
        if (text[at] == '\\')
          ++at;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if ((c == ')' || c == ']' || c == '}') && --depth == 0) {
      return at;
    }
  }
  return npos;
}

// The first '\"' inside a string literal of text[from..to), as C reads the literals; npos when
// there is none.
std::size_t first_escaped_quote(std::string_view text, std::size_t from, std::size_t to) {
  for (std::size_t at = from; at < to; ++at) {
    const char c = text[at];
    if (c != '"' && c != '\'')
      continue;
    for (++at; at < to && text[at] != c && text[at] != '\n'; ++at) {
      if (text[at] != '\\')
        continue;
      if (c == '"' && at + 1 < to && text[at + 1] == '"')
        return at;
      ++at;
    }
  }
  return npos;
}

} // namespace

LiteralWatch begin_literal_watch(std::string_view text) {
  LiteralWatch watch;
  watch.double_quote = text.find('"');
  watch.single_quote = text.find('\'');
  return watch;
}

void watch_code(Run &run, LiteralWatch &watch, std::string_view text, std::size_t first,
                std::size_t last, std::size_t kept, std::size_t removed_line_ends) {
  for (;;) {
    const std::size_t from = std::max(watch.from, first);
    if (watch.double_quote < from)
      watch.double_quote = text.find('"', from);
    if (watch.single_quote < from)
      watch.single_quote = text.find('\'', from);
    const std::size_t open = std::min(watch.double_quote, watch.single_quote);
    if (open >= last)
      break;
    std::size_t marker;
    const std::size_t close = literal_close(text, open, marker);
    if (marker != npos) {
      Location where = kept_line(watch, text, kept, removed_line_ends);
      where.line += count_line_ends(text.substr(first, marker - first));
      report(run,
             text[marker + 1] == '/' ? Problem::line_comment_in_literal
                                     : Problem::block_comment_in_literal,
             text[open] == '"' ? "string" : "character", 0, &where);
    }
    watch.from = close < text.size() && text[close] != '\n' ? close + 1 : close;
  }
  watch.from = std::max(watch.from, last);
}

void watch_comment(Run &run, LiteralWatch &watch, std::string_view text,
                   const RemovedComment &comment, std::size_t kept, std::size_t removed_line_ends) {
  if (watch.from > comment.begin)
    return; // inside a literal
  std::optional<Problem> problem;
  if (comment.block && comment.end == comment.begin + 3 && text[comment.begin + 2] == '/') {
    problem = Problem::short_block_comment; // "/*/", whose '*' closes it too
  } else if (!comment.block) {
    std::size_t last = comment.end;
    if (last > comment.begin + 2 && text[last - 1] == '\r')
      --last;
    if (last > comment.begin + 2 && text[last - 1] == '\\' &&
        holds_code_before_comment(text, comment.end + 1))
      problem = Problem::continued_line_comment;
  }
  if (comment.block && kept > 0 && comment.end < text.size() &&
      joins(text.substr(0, kept), text.substr(comment.end)))
    problem = problem ? problem : Problem::comment_joins_tokens;
  if (!problem)
    return;
  const Location where = kept_line(watch, text, kept, removed_line_ends);
  report(run, *problem, "", 0, &where);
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
    for (; literal != npos && literal < end;
         literal = next_bracket_literal(text, literal + bracket_literal_size(text, literal))) {
      continue_bracket_scan(text.substr(scanned, literal - scanned), before_literal);
      scanned = literal;
      if (before_literal.quoted)
        continue;
      if (!indexed) {
        lines = index_lines(text);
        indexed = true;
      }
      const Location where = locate(run.file.sources, lines, literal + 1);
      const char bracket = text[literal + bracket_literal_size(text, literal) - 2];
      report(run,
             bracket == '"' ? Problem::quote_literal_in_lambda : Problem::bracket_literal_in_lambda,
             std::string(1, bracket), 0, &where);
    }
    from = end + 1;
  }
}

void warn_of_escaped_quotes_in_lambdas(Run &run, std::string_view text) {
  if (text.find("\\\"") == npos)
    return;
  LineIndex lines; // made at the first warning
  bool indexed = false;
  for (std::size_t open = find_lambda_opener(text, 0); open != npos;) {
    BracketScan scan;
    const std::size_t close = continue_bracket_scan(text.substr(open + 1), scan);
    const std::size_t end = close == npos ? text.size() : open + 1 + close;
    // C's reading, up to lifting's end and its byte: the two differ unless C ends there too, or
    // neither ends at all.
    const std::size_t c_end = lambda_end_as_c_reads(text, open, std::min(end + 1, text.size()));
    const bool differ = close == npos ? c_end != npos : c_end != end;
    const std::size_t escaped =
        differ ? first_escaped_quote(text, open, std::min(end, c_end)) : npos;
    if (escaped != npos) {
      if (!indexed) {
        lines = index_lines(text);
        indexed = true;
      }
      const Location where = locate(run.file.sources, lines, escaped + 1);
      report(run, Problem::escaped_quote_in_lambda, "", 0, &where);
    }
    // Lambdas inside this one are in what it compared; the next is after it.
    open = end < text.size() ? find_lambda_opener(text, end + 1) : npos;
  }
}

} // namespace clift
