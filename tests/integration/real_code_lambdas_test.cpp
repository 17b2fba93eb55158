// Real code turned into C with lambdas, built by clift-build with its defaults.
//
// What a user does to C written elsewhere, done here by a small converter: a static function
// defined at file level that the file names once more after its definition (a call, or a callback
// passed or stored), whose signature holds no brackets and whose body holds nothing that the
// language's rules forbid, goes, and that one use becomes the lambda {(RET:PARAMS) BODY}; a call
// f(a, b) so becomes {(...) ...}(a, b). The converter works on the text without its comments,
// removed as C reads them. Files of ../shared/realcode (cJSON, inih, chibicc and three stb
// libraries) so converted are written as NAME.cl, translated by clift-build without options and
// compiled with a driver, a main of this file that exercises them (chibicc, a compiler, is a
// program of its own and compiles a small C file). The program built from the original files is
// the reference: built with gcc and with clang, the converted program prints the same bytes and
// draws no warning that the original does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using clift_test::read_file;
using clift_test::run_shell;
using clift_test::RunResult;
using clift_test::write_file;

const fs::path real_code_dir =
    (fs::path(CLIFT_SOURCE_DIR) / ".." / "shared" / "realcode").lexically_normal();

// --- The converter
// -------------------------------------------------------------------------------------

// text without its comments, read as C reads them (string and character literals, lines joined by
// a backslash): a block comment becomes a blank and the line ends it spans, a line comment goes up
// to its line end. What clift would still read otherwise is mended on the way: a "//", "/*" or
// "{(" inside a string literal is split into two literals ("http:/" "/x"), and a "{" right before
// a "(" gets a blank between them.
std::string stripped(const std::string &text) {
  std::string out;
  const std::size_t size = text.size();
  const auto at = [&](std::size_t i) { return i < size ? text[i] : '\0'; };
  for (std::size_t i = 0; i < size;) {
    const char c = text[i];
    if (c == '/' && at(i + 1) == '/') {
      for (; i < size && text[i] != '\n'; ++i)
        if (text[i] == '\\' && at(i + 1) == '\n')
          out += '\n', ++i;
    } else if (c == '/' && at(i + 1) == '*') {
      const std::size_t end = std::min(text.find("*/", i + 2), size);
      out += ' ';
      for (; i < end; ++i)
        if (text[i] == '\n')
          out += '\n';
      i = std::min(end + 2, size);
    } else if (c == '"' || c == '\'') {
      out += text[i++];
      for (; i < size && text[i] != c && text[i] != '\n'; ++i) {
        if (text[i] == '\\' && i + 1 < size)
          out += text[i++];
        out += text[i];
        const char next = at(i + 1);
        if (c == '"' && ((text[i] == '/' && (next == '/' || next == '*')) ||
                         (text[i] == '{' && next == '(')))
          out += "\" \"";
      }
      if (i < size)
        out += text[i++];
    } else {
      if (c == '(' && !out.empty() && out.back() == '{')
        out += ' ';
      out += text[i++];
    }
  }
  return out;
}

// A token of stripped C text: a word (an identifier or a number), a literal, a directive line with
// its continuation lines, or one other byte.
struct Token {
  enum Kind { word, literal, directive, punct } kind;
  std::size_t begin, end;
  int depth;          // of the brackets around it; a bracket stands outside itself
  std::size_t groups; // the #if groups it stands in, as an index of Tokens::group_stacks
};

struct Tokens {
  std::vector<Token> list;
  // The stacks of #if groups, outermost first, that tokens stand in, each group as the lines that
  // open it: "#ifdef X", or "#if A" then "#else" for the #else group, without blanks. Two groups
  // with the same lines hold code that is compiled alike, as long as no macro changes between.
  std::vector<std::vector<std::string>> group_stacks;
};

bool is_word_byte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The line without blanks: "# if defined(X)" gives "#ifdefined(X)".
std::string squeezed(const std::string &line) {
  std::string out;
  for (const char c : line)
    if (c != ' ' && c != '\t')
      out += c;
  return out;
}

// A directive's keyword: "if" for "#  if X".
std::string directive_keyword(const std::string &line) {
  const std::size_t begin = std::min(line.find_first_not_of(" \t", 1), line.size());
  std::size_t end = begin;
  while (end < line.size() && std::isalpha(static_cast<unsigned char>(line[end])))
    ++end;
  return line.substr(begin, end - begin);
}

bool is_conditional(const std::string &keyword) {
  return keyword == "if" || keyword == "ifdef" || keyword == "ifndef" || keyword == "elif" ||
         keyword == "else" || keyword == "endif";
}

// The tokens of stripped text, without those of the groups that no C compiler reads: #if 0 and
// those for C++ alone.
Tokens tokenize(const std::string &text) {
  Tokens tokens;
  std::vector<std::string> stack;
  std::vector<bool> unread; // for each open group: whether no compiler reads it
  int depth = 0;
  tokens.group_stacks.push_back(stack);
  const std::size_t size = text.size();
  bool line_start = true;
  for (std::size_t i = 0; i < size;) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      line_start = line_start || c == '\n';
      ++i;
      continue;
    }
    Token t{Token::punct, i, i + 1, depth, tokens.group_stacks.size() - 1};
    if (c == '#' && line_start) {
      while (t.end < size && text[t.end] != '\n')
        t.end += text[t.end] == '\\' ? 2 : 1;
      t.end = std::min(t.end, size);
      t.kind = Token::directive;
      const std::string line = text.substr(i, t.end - i);
      const std::string keyword = directive_keyword(line);
      const std::string words = squeezed(line);
      const bool opens = keyword == "if" || keyword == "ifdef" || keyword == "ifndef";
      std::string opening;
      if (is_conditional(keyword) && !opens && !stack.empty()) {
        opening = stack.back() + "\n";
        stack.pop_back();
        unread.pop_back();
      }
      if (is_conditional(keyword) && keyword != "endif") {
        stack.push_back(opening + words);
        unread.push_back(opens && (words == "#if0" || words == "#ifdef__cplusplus" ||
                                   words == "#ifdefined(__cplusplus)"));
      }
      if (is_conditional(keyword)) {
        tokens.group_stacks.push_back(stack);
        t.groups = tokens.group_stacks.size() - 1;
      }
    } else if (c == '"' || c == '\'') {
      while (t.end < size && text[t.end] != c && text[t.end] != '\n')
        t.end += text[t.end] == '\\' ? 2 : 1;
      t.end = std::min(t.end + 1, size);
      t.kind = Token::literal;
    } else if (is_word_byte(c)) {
      // A number such as 1.5 is one word.
      while (t.end < size && (is_word_byte(text[t.end]) ||
                              (text[t.end] == '.' && std::isdigit(static_cast<unsigned char>(c)))))
        ++t.end;
      t.kind = Token::word;
    }
    line_start = t.kind == Token::directive;
    i = t.end;
    if (t.kind != Token::directive && std::find(unread.begin(), unread.end(), true) != unread.end())
      continue;
    if (c == '(' || c == '[' || c == '{')
      ++depth;
    else if (c == ')' || c == ']' || c == '}')
      t.depth = --depth;
    tokens.list.push_back(t);
  }
  return tokens;
}

// A function defined at file level, as indexes of its tokens.
struct Definition {
  std::size_t first; // of its declaration specifiers
  std::size_t name;
  std::size_t open, close; // "(" and ")" around its parameters
  std::size_t body, end;   // "{" and "}"
};

// A token range, both ends included.
using Range = std::pair<std::size_t, std::size_t>;

// Stripped text in which static functions become lambdas one at a time, so that a function
// holding lambdas may become one in turn.
class Converter {
public:
  explicit Converter(std::string text) : text_(std::move(text)), tokens_(tokenize(text_)) {}

  // Makes the first function that qualifies a lambda at its use and returns its name; "" when
  // none qualifies.
  std::string convert_one() {
    for (std::size_t k = 1; k < list().size(); ++k) {
      Definition d;
      std::vector<Range> prototypes;
      std::size_t use = 0;
      if (definition_at(k, d) && convertible(d) && single_use(d, prototypes, use)) {
        const std::string name = spelled(d.name);
        replace(d, prototypes, use);
        return name;
      }
    }
    return "";
  }

  const std::string &text() const { return text_; }

private:
  const std::vector<Token> &list() const { return tokens_.list; }
  std::string spelled(std::size_t k) const {
    return text_.substr(list()[k].begin, list()[k].end - list()[k].begin);
  }
  bool is(std::size_t k, const char *spelling) const {
    return k < list().size() && list()[k].kind != Token::literal && spelled(k) == spelling;
  }
  bool is_bracket(std::size_t k) const {
    return list()[k].kind == Token::punct && std::string("()[]{}").find(spelled(k)) != std::string::npos;
  }

  // The first token of the declaration that holds token k at file level: the one after the last
  // ";", "}" or directive there.
  std::size_t declaration_start(std::size_t k) const {
    while (k > 0 && list()[k - 1].depth == 0 && list()[k - 1].kind != Token::directive &&
           !is(k - 1, ";") && !is(k - 1, "}"))
      --k;
    return k;
  }

  // True when tokens [from, to) are words and "*", as declaration specifiers and pointers are, and
  // there is one at least.
  bool plain_specifiers(std::size_t from, std::size_t to) const {
    for (std::size_t k = from; k < to; ++k)
      if (list()[k].kind != Token::word && !is(k, "*"))
        return false;
    return from < to;
  }

  // The definition "SPECIFIERS NAME(PARAMETERS) {...}" whose "{" is token k.
  bool definition_at(std::size_t k, Definition &d) const {
    if (!is(k, "{") || list()[k].depth != 0 || !is(k - 1, ")"))
      return false;
    d.close = k - 1;
    d.open = d.close;
    while (d.open > 0 && !(is_bracket(d.open) && list()[d.open].depth == 0 &&
                           std::string("([{").find(spelled(d.open)) != std::string::npos))
      --d.open;
    if (d.open == 0 || !is(d.open, "(") || list()[d.open - 1].kind != Token::word)
      return false;
    d.name = d.open - 1;
    d.first = declaration_start(d.name);
    d.body = k;
    d.end = k + 1;
    while (d.end < list().size() && !(is(d.end, "}") && list()[d.end].depth == 0))
      ++d.end;
    return d.end < list().size();
  }

  // What a lambda can be made of: "static" among specifiers that are words and "*", parameters
  // without brackets or literals, and a body that does not call the function itself and holds no
  // character literal of a bracket or '"', no string literal with '"' in it, no directive but
  // those of #if groups that close in it, no group that no compiler reads, and no __func__, which
  // names the function it stands in.
  bool convertible(const Definition &d) const {
    bool is_static = false;
    for (std::size_t k = d.first; k < d.name; ++k)
      is_static = is_static || is(k, "static");
    if (!is_static || !plain_specifiers(d.first, d.name) || is(d.name, "main"))
      return false;
    for (std::size_t k = d.open + 1; k < d.close; ++k)
      if (list()[k].kind == Token::literal || list()[k].kind == Token::directive || is_bracket(k))
        return false;
    if (tokens_.group_stacks[list()[d.body].groups] != tokens_.group_stacks[list()[d.end].groups])
      return false;
    const std::string name = spelled(d.name);
    for (std::size_t k = d.body + 1; k < d.end; ++k) {
      const std::string s = spelled(k);
      switch (list()[k].kind) {
      case Token::word:
        if (s == name || s == "__func__" || s == "__FUNCTION__")
          return false;
        break;
      case Token::literal:
        if (s[0] == '\'' ? s.find_first_of("\"()[]{}") != std::string::npos
                         : s.find('"', 1) + 1 != s.size())
          return false;
        break;
      case Token::directive:
        if (!is_conditional(directive_keyword(s)))
          return false;
        break;
      case Token::punct:
        break;
      }
    }
    // Only blanks between the tokens: tokenize left nothing out.
    for (std::size_t k = d.body; k < d.end; ++k)
      if (text_.find_first_not_of(" \t\n\r\f\v", list()[k].end) != list()[k + 1].begin)
        return false;
    return true;
  }

  // True when the function's name stands once outside its definition and its prototypes at file
  // level (which go, in prototypes), after the definition and in every #if group that the
  // definition stands in, and not beside "." or "->" (a member) nor before ":" (a label), and no
  // directive names it; use is then that token.
  bool single_use(const Definition &d, std::vector<Range> &prototypes, std::size_t &use) const {
    const std::string name = spelled(d.name);
    std::size_t uses = 0;
    for (std::size_t k = 0; k < list().size(); ++k) {
      if (k >= d.first && k <= d.end)
        continue;
      const std::string s = spelled(k);
      if (list()[k].kind == Token::directive) {
        for (std::size_t at = s.find(name); at != std::string::npos; at = s.find(name, at + 1))
          if ((at == 0 || !is_word_byte(s[at - 1])) &&
              (at + name.size() == s.size() || !is_word_byte(s[at + name.size()])))
            return false;
        continue;
      }
      if (list()[k].kind != Token::word || s != name)
        continue;
      // A prototype, "SPECIFIERS NAME(...);" at file level.
      if (list()[k].depth == 0 && is(k + 1, "(")) {
        std::size_t close = k + 2;
        while (close < list().size() && !(is(close, ")") && list()[close].depth == 0))
          ++close;
        const std::size_t first = declaration_start(k);
        if (is(close + 1, ";") && plain_specifiers(first, k)) {
          prototypes.emplace_back(first, close + 1);
          k = close + 1;
          continue;
        }
      }
      ++uses;
      use = k;
    }
    if (uses != 1 || use < d.end || is(use - 1, ".") || (is(use - 1, ">") && is(use - 2, "-")) ||
        is(use + 1, ":"))
      return false;
    const std::vector<std::string> &outer = tokens_.group_stacks[list()[d.first].groups];
    const std::vector<std::string> &inner = tokens_.group_stacks[list()[use].groups];
    return outer.size() <= inner.size() && std::equal(outer.begin(), outer.end(), inner.begin());
  }

  // The text between tokens from and to, neither included, with each run of blanks and line ends
  // one blank.
  std::string one_line(std::size_t from, std::size_t to) const {
    std::string out;
    for (std::size_t i = list()[from].end; i < list()[to].begin; ++i)
      if (!std::isspace(static_cast<unsigned char>(text_[i])))
        out += text_[i];
      else if (!out.empty() && out.back() != ' ')
        out += ' ';
    while (!out.empty() && out.back() == ' ')
      out.pop_back();
    return out;
  }

  // The use becomes the lambda; the definition and the prototypes go.
  void replace(const Definition &d, const std::vector<Range> &prototypes, std::size_t use) {
    std::string type;
    for (std::size_t k = d.first; k < d.name; ++k)
      if (!is(k, "static"))
        type += (type.empty() ? "" : " ") + spelled(k);
    const std::string lambda =
        "{(" + type + ":" + one_line(d.open, d.close) + ") " +
        text_.substr(list()[d.body].end, list()[d.end].begin - list()[d.body].end) + "}";
    std::vector<std::tuple<std::size_t, std::size_t, std::string>> edits{
        {list()[use].begin, list()[use].end, lambda},
        {list()[d.first].begin, list()[d.end].end, ""}};
    for (const auto &[first, last] : prototypes)
      edits.emplace_back(list()[first].begin, list()[last].end, "");
    // From the back, so that the offsets of those before stay as they are.
    std::sort(edits.begin(), edits.end());
    for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit)
      text_.replace(std::get<0>(*edit), std::get<1>(*edit) - std::get<0>(*edit),
                    std::get<2>(*edit));
    tokens_ = tokenize(text_);
  }

  std::string text_;
  Tokens tokens_;
};

struct Converted {
  std::string text;               // stripped, with the lambdas
  std::vector<std::string> names; // of the functions made lambdas, in the order made
};

Converted with_lambdas(const std::string &c_text) {
  Converter converter(stripped(c_text));
  Converted done;
  for (std::string name = converter.convert_one(); !name.empty(); name = converter.convert_one())
    done.names.push_back(name);
  done.text = converter.text();
  return done;
}
