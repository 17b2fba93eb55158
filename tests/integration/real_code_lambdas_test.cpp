// Real code turned into C with lambdas, built by clift-build with its defaults.
//
// What a user does to C written elsewhere, done here by a small converter: a static function
// defined at file level that the file names once more after its definition (a call, or a callback
// passed or stored), whose signature holds no brackets and whose body holds nothing that the
// language's rules forbid, goes, and that one use becomes the lambda {(RET:PARAMS) BODY}; a call
// f(a, b) so becomes {(...) ...}(a, b). The converter works on the text without its comments,
// removed as C reads them. Files of tests/realcode (cJSON, inih, chibicc and three stb
// libraries) so converted are written as NAME.cl, translated by clift-build without options and
// compiled with a driver, a main of this file that exercises them (chibicc, a compiler, is a
// program of its own and compiles a small C file). The program built from the original files is
// the reference: built with gcc and with clang, the converted program prints the same bytes and
// draws no warning that the original does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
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

const fs::path real_code_dir = clift_test::real_code_folder();

// --- The converter -------------------------------------------------------------------------------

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
        if (c == '"' &&
            ((text[i] == '/' && (next == '/' || next == '*')) || (text[i] == '{' && next == '(')))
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
    return list()[k].kind == Token::punct &&
           std::string("()[]{}").find(spelled(k)) != std::string::npos;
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
  // without parentheses or literals, and a body that does not call the function itself and holds no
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
      if (list()[k].kind == Token::literal || list()[k].kind == Token::directive || is(k, "(") ||
          is(k, ")"))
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
  // level (which go, in prototypes): after the definition, inside groups opened as all those that
  // the definition stands in, not after "." or "->" (a member) nor before ":" (a label); and when
  // no directive names it. use is then that token.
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

// --- What the converter makes of small files -----------------------------------------------------

struct ConverterCase {
  const char *what;
  const char *c;        // the C file
  const char *expected; // with lambdas; nullptr when nothing changes but for the comments
};

const ConverterCase converter_cases[] = {
    {"a call", "static int twice(int x) { return 2 * x; }\nint f(int y) { return twice(y) + 1; }\n",
     "\nint f(int y) { return {(int:int x)  return 2 * x; }(y) + 1; }\n"},
    {"a callback, its prototype removed",
     "#include <stdlib.h>\n"
     "static int by_value(const void *a, const void *b);\n"
     "static int by_value(const void *a,\n"
     "                    const void *b) {\n"
     "  return *(const int *)a - *(const int *)b;\n"
     "}\n"
     "void sort(int *v, size_t n) { qsort(v, n, sizeof *v, by_value); }\n",
     "#include <stdlib.h>\n\n\n"
     "void sort(int *v, size_t n) { qsort(v, n, sizeof *v, {(int:const void *a, const void *b) \n"
     "  return *(const int *)a - *(const int *)b;\n"
     "}); }\n"},
    {"a callback stored in a table",
     "struct s { int (*cb)(int); };\n"
     "static int inc(int x) { return x + 1; }\n"
     "static struct s table = {inc};\n",
     "struct s { int (*cb)(int); };\n\n"
     "static struct s table = {{(int:int x)  return x + 1; }};\n"},
    {"a function holding a lambda becomes one in turn; \"inline\" stays",
     "static inline int inner(int x) { return x + 1; }\n"
     "static int outer(int x) { return inner(x) * 2; }\n"
     "int f(void) { return outer(3); }\n",
     "\n\nint f(void) { return {(int:int x)  return {(inline int:int x)  return x + 1; }(x) * 2; "
     "}(3); }\n"},
    {"a function used twice stays, the one it alone uses goes",
     "static int one(void) { return 1; }\n"
     "static int two(void) { return one() + 1; }\n"
     "int three(void) { return two() + two(); }\n",
     "\nstatic int two(void) { return {(int:void)  return 1; }() + 1; }\n"
     "int three(void) { return two() + two(); }\n"},
    {"variadic parameters and a static local",
     "static void zero(int *out, ...) { *out = 0; }\n"
     "static int counted(int n) { static int calls; calls += n; return calls; }\n"
     "void f(int *o) { zero(o, 1, 2); }\n"
     "int g(void) { return counted(2); }\n",
     "\n\nvoid f(int *o) { {(void:int *out, ...)  *out = 0; }(o, 1, 2); }\n"
     "int g(void) { return {(int:int n)  static int calls; calls += n; return calls; }(2); }\n"},
    {"an array parameter",
     "static int first(const int v[2]) { return v[0]; }\nint f(const int *v) { return first(v); "
     "}\n",
     "\nint f(const int *v) { return {(int:const int v[2])  return v[0]; }(v); }\n"},
    {"#if groups in the body",
     "static int sq(int x) {\n#if SLOW\n  return x * x * 1;\n#else\n  return x * x;\n#endif\n}\n"
     "int f(int x) { return sq(x); }\n",
     "\nint f(int x) { return {(int:int x) \n#if SLOW\n  return x * x * 1;\n#else\n  return x * "
     "x;\n#endif\n}(x); }\n"},
    {"a definition and a use in groups opened alike",
     "#ifndef NO_ONE\nstatic int one(void) { return 1; }\n#endif\n"
     "#ifndef NO_ONE\nint f(void) { return one(); }\n#endif\n",
     "#ifndef NO_ONE\n\n#endif\n#ifndef NO_ONE\nint f(void) { return {(int:void)  return 1; }(); "
     "}\n#endif\n"},
    {"a use outside the definition's group",
     "#ifdef A\nstatic int one(void) { return 1; }\n#endif\nint f(void) { return one(); }\n",
     nullptr},
    {"a use in the #else group of the definition's",
     "#ifdef A\nstatic int one(void) { return 1; }\n#else\nint f(void) { return one(); }\n#endif\n",
     nullptr},
    {"a use before the definition",
     "static int later(void);\nint g(void) { return later(); }\nstatic int later(void) { return 2; "
     "}\n",
     nullptr},
    {"recursion",
     "static int fact(int n) { return n < 2 ? 1 : n * fact(n - 1); }\n"
     "int f(void) { return fact(5); }\n",
     nullptr},
    {"a character literal of a bracket",
     "static int is_close(int c) { return c == '}'; }\n"
     "int f(int c) { return is_close(c); }\n",
     nullptr},
    {"a string literal with a double quote",
     "static const char *quote(void) { return \"\\\"\"; }\n"
     "const char *f(void) { return quote(); }\n",
     nullptr},
    {"a string literal of brackets",
     "static const char *brackets(void) { return \"(}]\"; }\n"
     "const char *f(void) { return brackets(); }\n",
     "\nconst char *f(void) { return {(const char *:void)  return \"(}]\"; }(); }\n"},
    {"a function pointer parameter",
     "static int apply(int (*f)(int), int x) { return f(x); }\n"
     "int g(int (*f)(int)) { return apply(f, 1); }\n",
     nullptr},
    {"a use in a directive",
     "static int one(void) { return 1; }\n#define ONE one()\nint f(void) { return ONE; }\n",
     nullptr},
    {"__func__", "static void say(void) { puts(__func__); }\nint main(void) { say(); }\n", nullptr},
    {"a member of the same name",
     "struct s { int inc; };\nstatic int inc(int x) { return x + 1; }\n"
     "int f(struct s *p) { return p->inc + inc(1); }\n",
     nullptr},
    {"a #if 0 group in the body",
     "static int one(void) {\n#if 0\n  '(';\n#endif\n  return 1;\n}\nint f(void) { return one(); "
     "}\n",
     nullptr},
    {"comments, markers in a literal and a \"{(\" of plain C",
     "static const char *url(void) { return \"http://x/*y*/\"; } // a comment\n"
     "/* a block\n   comment */ static int a[2] = {(int)1, 2};\n"
     "const char *f(void) { return url(); }\n",
     " \n \n static int a[2] = { (int)1, 2};\n"
     "const char *f(void) { return {(const char *:void)  return \"http:/\" \"/x/\" \"*y*/\"; }(); "
     "}\n"},
};

TEST(RealCodeLambdas, ConverterMakesLambdasWhereTheRulesAllow) {
  for (const ConverterCase &c : converter_cases) {
    SCOPED_TRACE(c.what);
    const Converted converted = with_lambdas(c.c);
    EXPECT_EQ(converted.text, c.expected ? c.expected : stripped(c.c));
  }
}

// --- Real code -----------------------------------------------------------------------------------

// Exercises cJSON and cJSON_Utils: parsing (a byte order mark, \u escapes with a surrogate pair,
// numbers), printing, lookups that ignore case, comparing, minifying, and JSON patches and
// pointers.
const char cjson_driver[] = R"c(#include <stdio.h>
#include <stdlib.h>

#include "cJSON.h"
#include "cJSON_Utils.h"

static void show(const char *label, const cJSON *item) {
  char *text = cJSON_PrintUnformatted(item);
  printf("%s: %s\n", label, text ? text : "(null)");
  cJSON_free(text);
}

int main(void) {
  const char *text = "\357\273\277{\"Name\": \"caf\\u00e9 \\ud83d\\ude00 \\\"q\\\"\\t\\n\","
                     " \"numbers\": [1, -2.5, 3e10, 0.1, 123456789012, 1e-7, -0],"
                     " \"nested\": {\"ok\": true, \"none\": null, \"list\": [\"b\", \"a\"]},"
                     " \"control\": \"\\u0001\\u001f\\/\"}";
  cJSON *root = cJSON_ParseWithOpts(text, NULL, 1);
  if (!root) {
    printf("parse error near %s\n", cJSON_GetErrorPtr());
    return 1;
  }
  char *formatted = cJSON_Print(root);
  printf("%s\n", formatted);
  cJSON_free(formatted);
  show("name", cJSON_GetObjectItem(root, "NAME"));
  printf("has nested: %d\n", cJSON_HasObjectItem(root, "NESTED"));
  const cJSON *numbers = cJSON_GetObjectItemCaseSensitive(root, "numbers");
  for (int i = 0; i < cJSON_GetArraySize(numbers); ++i)
    printf("number %d: %.17g\n", i, cJSON_GetNumberValue(cJSON_GetArrayItem(numbers, i)));
  char buffer[64];
  printf("preallocated: %d\n", cJSON_PrintPreallocated(root, buffer, (int)sizeof buffer, 0));
  printf("bad input parsed: %d\n", cJSON_Parse("{\"a\": [1, 2,, 3]}") != NULL);

  cJSON *made = cJSON_CreateObject();
  cJSON_AddNumberToObject(made, "pi", 3.14159);
  cJSON_AddStringToObject(made, "text", "line\nbreak \"quoted\" \\ \001");
  cJSON_AddItemToObject(made, "ints", cJSON_CreateIntArray((const int[]){3, 1, 2}, 3));
  cJSON_AddBoolToObject(made, "flag", 0);
  cJSON_AddNullToObject(made, "nothing");
  cJSON *copy = cJSON_Duplicate(made, 1);
  printf("copy equal: %d\n", cJSON_Compare(made, copy, 1));
  cJSON_ReplaceItemInObject(copy, "PI", cJSON_CreateNumber(2.71828));
  show("copy", copy);
  printf("copy equal after replace: %d\n", cJSON_Compare(made, copy, 1));

  char minified[] = "{ /" "* block *" "/ \"a\" : [ 1 , 2 ] , /" "/ line\n \"b\" : \" keep  it \" }";
  cJSON_Minify(minified);
  printf("minified: %s\n", minified);

  cJSON *patches = cJSONUtils_GeneratePatches(made, copy);
  show("patches", patches);
  cJSON *target = cJSON_Duplicate(made, 1);
  printf("apply: %d\n", cJSONUtils_ApplyPatches(target, patches));
  cJSON *more = cJSON_Parse("[{\"op\": \"add\", \"path\": \"/ints/1\", \"value\": 9},"
                            " {\"op\": \"remove\", \"path\": \"/ints/0\"},"
                            " {\"op\": \"move\", \"from\": \"/text\", \"path\": \"/moved\"},"
                            " {\"op\": \"copy\", \"from\": \"/pi\", \"path\": \"/ints/-\"},"
                            " {\"op\": \"test\", \"path\": \"/flag\", \"value\": false},"
                            " {\"op\": \"replace\", \"path\": \"/nothing\", \"value\": [true]}]");
  printf("apply more: %d\n", cJSONUtils_ApplyPatches(target, more));
  show("target", target);
  show("pointer /ints/2", cJSONUtils_GetPointer(target, "/ints/2"));
  show("pointer /moved", cJSONUtils_GetPointer(target, "/moved"));
  char *path = cJSONUtils_FindPointerFromObjectTo(target, cJSONUtils_GetPointer(target, "/ints/1"));
  printf("path: %s\n", path);
  cJSON_free(path);
  cJSON *merge = cJSON_Parse("{\"pi\": null, \"extra\": {\"deep\": 1}, \"flag\": true}");
  target = cJSONUtils_MergePatch(target, merge);
  cJSONUtils_SortObject(target);
  show("merged and sorted", target);
  cJSON *back = cJSONUtils_GenerateMergePatch(made, target);
  show("merge patch", back);

  cJSON_Delete(back);
  cJSON_Delete(merge);
  cJSON_Delete(more);
  cJSON_Delete(target);
  cJSON_Delete(patches);
  cJSON_Delete(copy);
  cJSON_Delete(made);
  cJSON_Delete(root);
  return 0;
}
)c";

// Parses ini texts with inih's string parsers: a byte order mark, comments, both separators, a
// continued value, an empty section, a line in error, a section never closed, a length.
const char inih_driver[] = R"c(#include <stdio.h>

#include "ini.h"

static int print_pair(void *user, const char *section, const char *name, const char *value) {
  int *count = user;
  printf("%d [%s] %s = '%s'\n", ++*count, section, name, value);
  return 1;
}

int main(void) {
  const char *text = "\357\273\277; a comment\n"
                     "top = level\n"
                     "[server]\n"
                     "host = example.org ; inline comment\n"
                     "port:8080\n"
                     "path = /a/b\n"
                     "  continued line\n"
                     "[ empty ]\n"
                     "[users]\n"
                     "name=  spaced out  \n"
                     "no equals here\n"
                     "[unclosed\n"
                     "key = last\n";
  int count = 0;
  printf("result %d\n", ini_parse_string(text, print_pair, &count));
  printf("result %d\n", ini_parse_string("", print_pair, &count));
  printf("result %d\n", ini_parse_string_length("a=1\nb=2\nc=3", 7, print_pair, &count));
  return 0;
}
)c";

// Packs rectangles with both heuristics, some of them empty.
const char stb_rect_pack_driver[] = R"c(#include <stdio.h>

#include "stb_rect_pack.h"

int main(void) {
  for (int heuristic = 0; heuristic < 2; ++heuristic) {
    stbrp_context context;
    stbrp_node nodes[64];
    stbrp_rect rects[30];
    for (int i = 0; i < 30; ++i) {
      rects[i].id = i;
      rects[i].w = (i * 7) % 13 + (i % 4 == 0 ? 0 : 1);
      rects[i].h = (i * 5) % 11 + 1;
    }
    stbrp_init_target(&context, 40, 36, nodes, 64);
    stbrp_setup_heuristic(&context, heuristic);
    printf("heuristic %d: all packed %d\n", heuristic, stbrp_pack_rects(&context, rects, 30));
    for (int i = 0; i < 30; ++i)
      printf("  rect %d %dx%d at %d,%d packed %d\n", rects[i].id, rects[i].w, rects[i].h,
             rects[i].x, rects[i].y, rects[i].was_packed);
  }
  return 0;
}
)c";

// Writes an image in memory in each of stb_image_write's formats with 1 to 4 components, and
// reads each back with stb_image.
const char stb_image_driver[] = R"c(#include <stdio.h>
#include <string.h>

#include "stb_image.h"
#include "stb_image_write.h"

struct bytes {
  unsigned char data[1 << 16];
  int size;
};

static void gather(void *context, void *data, int size) {
  struct bytes *out = context;
  if (out->size + size <= (int)sizeof out->data)
    memcpy(out->data + out->size, data, (size_t)size);
  out->size += size;
}

static unsigned long hash(const unsigned char *data, int size) {
  unsigned long h = 2166136261u;
  for (int i = 0; i < size; ++i)
    h = ((h ^ data[i]) * 16777619u) & 0xffffffffu;
  return h;
}

int main(void) {
  enum { W = 23, H = 17 };
  static unsigned char pixels[W * H * 4];
  static float light[W * H * 3];
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 4; ++c) {
        pixels[(y * W + x) * 4 + c] = (unsigned char)((x * 11 + y * 7 + c * 60 + x * y) % 256);
        if (c < 3)
          light[(y * W + x) * 3 + c] = (float)(x + 1) * (float)(c + 1) / (float)(y + 2);
      }
  static const char *const formats[] = {"png", "bmp", "tga", "jpg", "hdr"};
  static struct bytes out;
  for (int comp = 1; comp <= 4; ++comp) {
    for (int format = 0; format < 5; ++format) {
      int written = 0;
      out.size = 0;
      stbi_flip_vertically_on_write(comp == 2);
      stbi_write_tga_with_rle = comp != 3;
      switch (format) {
      case 0: written = stbi_write_png_to_func(gather, &out, W, H, comp, pixels, W * comp); break;
      case 1: written = stbi_write_bmp_to_func(gather, &out, W, H, comp, pixels); break;
      case 2: written = stbi_write_tga_to_func(gather, &out, W, H, comp, pixels); break;
      case 3: written = stbi_write_jpg_to_func(gather, &out, W, H, comp, pixels, 40 + comp * 10); break;
      default: written = stbi_write_hdr_to_func(gather, &out, W, H, comp < 3 ? comp : 3, light);
      }
      printf("%s, %d components: written %d, %d bytes, hash %08lx\n", formats[format], comp,
             written, out.size, hash(out.data, out.size));
      int x = 0, y = 0, n = 0;
      const int info = stbi_info_from_memory(out.data, out.size, &x, &y, &n);
      printf("  info %d: %dx%d, %d components, hdr %d\n", info, x, y, n,
             stbi_is_hdr_from_memory(out.data, out.size));
      stbi_set_flip_vertically_on_load(comp == 4);
      if (format == 4) {
        float *read = stbi_loadf_from_memory(out.data, out.size, &x, &y, &n, 3);
        printf("  read %g %g %g\n", read[0], read[W * 3 + 4], read[W * H * 3 - 1]);
        stbi_image_free(read);
      } else {
        unsigned char *read = stbi_load_from_memory(out.data, out.size, &x, &y, &n, 4);
        printf("  read %s, hash %08lx\n", read ? "yes" : stbi_failure_reason(),
               read ? hash(read, x * y * 4) : 0ul);
        stbi_image_free(read);
      }
    }
  }
  return 0;
}
)c";

// A file for chibicc: structs passed and returned by value, a union, a VLA, case ranges, goto, a
// statement expression, macros that stringize and paste, and what its preprocessor defines.
const char chibicc_input[] = R"c(int printf(const char *fmt, ...);
typedef struct { int x, y; char name[8]; } Point;
union Bits { float f; unsigned u; };
enum Color { RED, GREEN = 5, BLUE };
static int table[] = {1, 2, 3, [6] = 7};
struct Big { long a, b, c; double d; };
#define SQUARE(x) ((x) * (x))
#define STR(x) #x
#define CAT(a, b) a##b
#define SHOW(...) printf(__VA_ARGS__)
#if defined(__chibicc__) && __STDC_VERSION__ >= 201112L
#define WHERE __FILE__ ":" STR(__LINE__)
#else
#define WHERE "elsewhere"
#endif

static struct Big make_big(long n) { struct Big b = {n, n + 1, n + 2, n / 2.0}; return b; }
static Point shift(Point p, int dx) { p.x += dx; return p; }

int vla(int n) {
  int a[n];
  for (int i = 0; i < n; i++)
    a[i] = SQUARE(i);
  return a[n - 1] + sizeof(a);
}

int classify(int c) {
  switch (c) {
  case 0: return RED;
  case 1 ... 3: return GREEN;
  default:
    if (c < 0)
      goto negative;
    return BLUE;
  }
negative:
  return -1;
}

int main(void) {
  Point p = {1, 2, "pt"};
  union Bits bits = {.f = 1.5f};
  struct Big big = make_big(10);
  _Bool flag = p.x < p.y;
  char *s = STR(hello   world) "\n" WHERE;
  int CAT(val, ue) = ({ int t = 3; t * 2; });
  unsigned long long ull = 0xffffffffffffULL >> 3;
  p = shift(p, 5);
  SHOW("%d %d %s %u %ld %f %d %s %d %llu %d\n", p.x, p.y, p.name, bits.u, big.c, big.d, flag, s,
       value, ull, __COUNTER__ + __COUNTER__);
  SHOW("%d %d %d %d\n", vla(4), classify(2), classify(-5), table[6]);
  return sizeof(struct Big) + _Alignof(double) + (3 > 2 ? 'a' : 'b') + L'x' + u'y' + sizeof(U"z");
}
)c";

// A file of tests/realcode made lambdas.
struct Source {
  const char *file;           // in the real-code folder
  const char *implementation; // the macro a single-file library compiles its code under, or ""
  std::size_t least;          // the functions that the converter makes lambdas, at least
};

struct Project {
  const char *name;
  std::vector<Source> sources;
  const char *driver; // C with a main, built with the sources; "" for none
  const char *input;  // input.c, for the program; "" for none
  const char *run;    // the shell command that runs the program, prog
};

const Project projects[] = {
    {"cjson",
     {{"cjson/cJSON.c", "", 8}, {"cjson/cJSON_Utils.c", "", 5}},
     cjson_driver,
     "",
     "./prog"},
    {"inih", {{"inih/ini.c", "", 1}}, inih_driver, "", "./prog"},
    {"chibicc",
     {{"chibicc/codegen.c", "", 10},
      {"chibicc/hashmap.c", "", 2},
      {"chibicc/main.c", "", 12},
      {"chibicc/parse.c", "", 17},
      {"chibicc/preprocess.c", "", 17},
      {"chibicc/strings.c", "", 0},
      {"chibicc/tokenize.c", "", 10},
      {"chibicc/type.c", "", 0},
      {"chibicc/unicode.c", "", 1}},
     "",
     chibicc_input,
     "./prog -S -o - input.c && ./prog -E input.c"},
    {"stb_rect_pack",
     {{"stb/stb_rect_pack.h", "STB_RECT_PACK_IMPLEMENTATION", 4}},
     stb_rect_pack_driver,
     "",
     "./prog"},
    {"stb_image",
     {{"stb/stb_image.h", "STB_IMAGE_IMPLEMENTATION", 59},
      {"stb/stb_image_write.h", "STB_IMAGE_WRITE_IMPLEMENTATION", 7}},
     stb_image_driver,
     "",
     "./prog"},
};

// A tool's path as CMake found it; empty when it was not.
std::string tool(const std::string &found) {
  const std::string missing = "-NOTFOUND";
  const bool not_found = found.size() >= missing.size() &&
                         found.compare(found.size() - missing.size(), missing.size(), missing) == 0;
  return not_found ? "" : found;
}

struct Case {
  std::string name; // of the test: the compiler and the project
  const Project *project;
  std::string compiler; // its path; empty when it was not found
  std::string compiler_name;
};

void PrintTo(const Case &c, std::ostream *out) {
  *out << c.compiler_name << " " << c.project->name;
}

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const auto &[name, path] : {std::pair<std::string, std::string>{"gcc", tool(CLIFT_TEST_GCC)},
                                   {"clang", tool(CLIFT_TEST_CLANG)}})
    for (const Project &project : projects)
      all.push_back({name + "_" + project.name, &project, path, name});
  return all;
}

std::string quoted(const std::string &word) {
  std::string out = "'";
  for (const char c : word)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// How often needle stands in text.
std::size_t occurrences(const std::string &text, const std::string &needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++count;
  return count;
}

// The numbers N of the names STEM_lambdaN in text.
std::set<unsigned long> lambda_numbers(const std::string &text, const std::string &stem) {
  std::set<unsigned long> numbers;
  const std::string name = stem + "_lambda";
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    std::size_t end = at + name.size();
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
      ++end;
    if ((at == 0 || !is_word_byte(text[at - 1])) && end > at + name.size() &&
        (end == text.size() || !is_word_byte(text[end])))
      numbers.insert(std::stoul(text.substr(at + name.size(), end - at - name.size())));
  }
  return numbers;
}

struct Build {
  RunResult compiler;
  std::multiset<std::string> warnings; // each without its place: "TEXT [-WOPTION]"
};

// Compiles the files in folder dir, and the driver when there is one, into the program prog.
// A comment that GCC takes for a fall-through marker is removed with the others, by clift as by
// the converter; at level 5, only the attribute counts, in the original too.
Build build(const Case &c, const fs::path &dir, const std::vector<std::string> &files,
            const std::string &include_dir, bool werror) {
  std::string command = quoted(c.compiler) + " -std=c99 -Wall -Wextra" +
                        (c.compiler_name == "gcc" ? " -Wimplicit-fallthrough=5" : "") +
                        (werror ? " -Werror" : "") + " -I " + quoted(include_dir);
  for (const std::string &file : files)
    command += " " + file;
  command += std::string(*c.project->driver ? " ../driver.c" : "") + " -o prog -lm";
  Build built;
  built.compiler = run_shell(dir, command);
  std::istringstream lines(built.compiler.err);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t found = line.find(": warning: ");
    if (found != std::string::npos)
      built.warnings.insert(line.substr(found + 11));
  }
  return built;
}

class RealCodeLambdas : public testing::TestWithParam<Case> {};

TEST_P(RealCodeLambdas, ConvertedProgramPrintsWhatTheOriginalPrints) {
  const Case &c = GetParam();
  const Project &project = *c.project;
  ASSERT_TRUE(fs::is_directory(real_code_dir))
      << "no real code at " << real_code_dir.string() << ", which the source tree holds";
  if (c.compiler.empty())
    GTEST_SKIP() << c.compiler_name << " not found";
  clift_test::ScratchDir dir;
  const fs::path original = dir.path / "original", converted = dir.path / "converted";
  fs::create_directories(original);
  fs::create_directories(converted);
  write_file(dir.path / "driver.c", project.driver);
  std::vector<std::string> original_files, converted_files;
  const std::string include_dir =
      (real_code_dir / fs::path(project.sources.front().file).parent_path()).string();
  for (const Source &source : project.sources) {
    SCOPED_TRACE(source.file);
    const fs::path path = real_code_dir / source.file;
    ASSERT_TRUE(fs::is_regular_file(path)) << "no file " << path.string();
    const std::string text =
        (*source.implementation ? "#define " + std::string(source.implementation) + "\n" : "") +
        read_file(path);
    const std::string stem = path.stem().string();
    write_file(original / (stem + ".c"), text);
    original_files.push_back(stem + ".c");

    const Converted lambdas = with_lambdas(text);
    std::string names;
    for (const std::string &name : lambdas.names)
      names += " " + name;
    RecordProperty(stem + "_lambdas", static_cast<int>(lambdas.names.size()));
    EXPECT_GE(lambdas.names.size(), source.least) << "made lambdas:" << names;
    // One "{(" for each, and none of plain C.
    EXPECT_EQ(occurrences(lambdas.text, "{("), lambdas.names.size());
    write_file(converted / (stem + ".cl"), lambdas.text);
    const RunResult translated = clift_test::run_clift_build(converted, {stem + ".cl"});
    ASSERT_EQ(translated.status, 0) << translated.err;
    EXPECT_EQ(translated.err, "");
    const std::string output = read_file(converted / (stem + ".cl.c"));
    std::set<unsigned long> expected;
    for (unsigned long n = 0; n < lambdas.names.size(); ++n)
      expected.insert(n);
    EXPECT_EQ(lambda_numbers(output, stem), expected) << "made lambdas:" << names;
    EXPECT_EQ(occurrences(output, "{("), 0u);
    converted_files.push_back(stem + ".cl.c");
  }
  if (*project.input) {
    write_file(original / "input.c", project.input);
    write_file(converted / "input.c", project.input);
  }

  const Build reference = build(c, original, original_files, include_dir, false);
  ASSERT_EQ(reference.compiler.status, 0) << reference.compiler.err.substr(0, 4000);
  const Build built = build(c, converted, converted_files, include_dir, reference.warnings.empty());
  ASSERT_EQ(built.compiler.status, 0) << built.compiler.err.substr(0, 4000);
  std::multiset<std::string> unmatched = reference.warnings;
  for (const std::string &warning : built.warnings) {
    const auto found = unmatched.find(warning);
    if (found != unmatched.end())
      unmatched.erase(found);
    else
      ADD_FAILURE() << "a warning that the original does not draw: " << warning;
    EXPECT_EQ(warning.find("-Wunused-function"), std::string::npos) << warning;
  }

  const RunResult expected = run_shell(original, project.run);
  const RunResult got = run_shell(converted, project.run);
  EXPECT_EQ(expected.status, 0) << expected.err;
  EXPECT_EQ(got.status, expected.status) << got.err;
  EXPECT_FALSE(expected.out.empty());
  EXPECT_TRUE(got.out == expected.out) << "the converted program prints otherwise:\n"
                                       << got.out.substr(0, 4000);
}

INSTANTIATE_TEST_SUITE_P(RealCode, RealCodeLambdas, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

} // namespace
