// A model of clift-build's placement of generated functions, written apart from the product: it
// takes the output in clift's layout, finds the functions by their names and the items by reading
// the text a byte at a time, and builds the placed text by copies.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "reference/reference_models.h"

namespace clift_reference {

namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

bool word_byte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// An open conditional group: its directive lines so far, the depth where it opened and where its
// first branch ended.
struct OpenGroup {
  std::string lines;
  std::size_t open_depth;
  std::size_t first_branch_depth;
  std::size_t open_at = none;  // its #if line, when that stands between items ...
  std::size_t items_ended = 0; // ... and the items ended before it
};

struct Groups {
  std::vector<OpenGroup> open;
  bool underflow = false;
  bool reverted = false; // the last #endif closed one branch that left brackets open
};

enum Kind { not_conditional, opens, turns, closes };

// The directive's word comes after blanks, block comments and backslashes that join lines.
Kind kind_of(const std::string &line) {
  std::size_t at = 1;
  while (at < line.size()) {
    if (blank(line[at])) {
      ++at;
    } else if (line.compare(at, 2, "/*") == 0) {
      const std::size_t end = line.find("*/", at + 2);
      at = end == std::string::npos ? line.size() : end + 2;
    } else if (line[at] == '\\') {
      std::size_t end = at + 1;
      while (end < line.size() && blank(line[end]))
        ++end;
      if (end == line.size() || line[end] != '\n')
        break;
      at = end + 1;
    } else {
      break;
    }
  }
  std::string word;
  while (at < line.size() && line[at] >= 'a' && line[at] <= 'z')
    word += line[at++];
  if (word == "if" || word == "ifdef" || word == "ifndef")
    return opens;
  if (word == "elif" || word == "else" || word == "elifdef" || word == "elifndef")
    return turns;
  if (word == "endif")
    return closes;
  return not_conditional;
}

Kind apply(Groups &groups, const std::string &line, std::size_t &depth) {
  const Kind kind = kind_of(line);
  groups.reverted = false;
  if (kind == opens) {
    groups.open.push_back({line + "\n", depth, none});
  } else if (kind != not_conditional && groups.open.empty()) {
    groups.underflow = true;
  } else if (kind == turns) {
    OpenGroup &group = groups.open.back();
    group.lines += line + "\n";
    if (group.first_branch_depth == none)
      group.first_branch_depth = depth;
    depth = group.open_depth;
  } else if (kind == closes) {
    const OpenGroup &group = groups.open.back();
    groups.reverted = group.first_branch_depth == none && depth != group.open_depth;
    depth = group.first_branch_depth == none ? group.open_depth : group.first_branch_depth;
    groups.open.pop_back();
  }
  return kind;
}

// The end of the directive line whose '#' is at hash: its line end not after a backslash.
std::size_t line_end_of(const std::string &text, std::size_t hash, std::size_t to) {
  std::size_t at = hash;
  while (true) {
    while (at < to && text[at] != '\n')
      ++at;
    if (at == to)
      return to;
    std::size_t back = at;
    while (back > hash && blank(text[back - 1]))
      --back;
    if (text[back - 1] != '\\')
      return at;
    ++at;
  }
}

// The index after the comment at at, or at when none starts there.
std::size_t after_comment(const std::string &text, std::size_t at, std::size_t to) {
  if (at + 1 >= to || text[at] != '/')
    return at;
  if (text[at + 1] == '*') {
    for (std::size_t i = at + 2; i + 1 < to; ++i)
      if (text[i] == '*' && text[i + 1] == '/')
        return i + 2;
    return to;
  }
  if (text[at + 1] != '/')
    return at;
  for (std::size_t i = at + 2; i < to; ++i)
    if (text[i] == '\n' && text[i - 1] != '\\')
      return i;
  return to;
}

struct Function {
  std::string prototype;
  std::string definition; // with its leading line end
  std::size_t item = none;
  std::string group_lines;
  std::size_t group_count = 0;
};

struct Item {
  std::size_t begin;
  std::size_t end = 0;
  bool sound = true;
};

// The number of the generated name that starts at at in text, or none. The text names none
// itself, so a name may stand next to a word of the text's, written right before or after the
// lambda.
std::size_t name_at(const std::string &text, std::size_t at, const std::string &stem,
                    std::uint64_t first, std::size_t count) {
  if (text.compare(at, stem.size(), stem) != 0)
    return none;
  // Digits of the text's own may follow the name: the longest run that numbers a lambda is it.
  const std::size_t digits = at + stem.size();
  std::size_t end = digits;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) &&
         end - digits < 20)
    ++end;
  for (; end > digits; --end) {
    std::uint64_t number = 0;
    for (std::size_t d = digits; d < end; ++d)
      number = number * 10 + static_cast<std::uint64_t>(text[d] - '0');
    if (number >= first && number - first < count && (end - digits == 1 || text[digits] != '0'))
      return static_cast<std::size_t>(number - first);
  }
  return none;
}

} // namespace

std::string place_by_items(const std::string &text, const std::string &stem, std::uint64_t first,
                           std::size_t count) {
  std::vector<Function> functions(count);
  // The prototypes, newest first, each ending at its first ')' and ";\n".
  std::size_t at = 0;
  for (std::size_t k = count; k-- > 0;) {
    const std::size_t close = text.find(')', at);
    if (close == std::string::npos || text.compare(close, 3, ");\n") != 0)
      return text;
    functions[k].prototype = text.substr(at, close + 3 - at);
    if (functions[k].prototype.find(stem + std::to_string(first + k) + "(") == std::string::npos)
      return text;
    at = close + 3;
  }
  const std::size_t input_begin = at;
  // Each definition starts with a line end and its prototype's head, in the order of numbers (the
  // '{' after the head may have gone with a lambda that a body starting with '(' made).
  std::vector<std::size_t> starts;
  for (std::size_t k = 0; k < count; ++k) {
    const std::string &prototype = functions[k].prototype;
    const std::string head = "\n" + prototype.substr(0, prototype.size() - 2);
    const std::size_t found = text.find(head, k == 0 ? input_begin : starts.back() + 1);
    if (found == std::string::npos)
      return text;
    starts.push_back(found);
  }
  if (count == 0)
    return text;
  for (std::size_t k = 0; k < count; ++k)
    functions[k].definition =
        text.substr(starts[k], (k + 1 < count ? starts[k + 1] : text.size()) - starts[k]);
  const std::string input = text.substr(input_begin, starts[0] - input_begin);

  // The input, a byte at a time.
  std::vector<Item> items;
  Groups groups;
  std::size_t depth = 0;
  std::size_t item_begin = 0;
  std::size_t item_base = 0;
  std::size_t item = none;
  bool equals = false;
  bool function_body = false;
  bool sound = true;
  std::size_t items_ended = 0; // by a ';' or a body's '}'
  const auto end_item = [&](std::size_t end) {
    if (item != none) {
      items[item].end = end;
      if (groups.open.size() != item_base || groups.underflow)
        items[item].sound = false;
    }
    item = none;
    item_begin = end;
    item_base = groups.open.size();
    groups.underflow = false;
    equals = function_body = false;
    sound = true;
  };
  const auto take_name = [&](std::size_t k) {
    if (item == none) {
      item = items.size();
      items.push_back({item_begin});
      items[item].sound = sound;
    }
    functions[k].item = item;
    for (std::size_t level = item_base; level < groups.open.size(); ++level)
      functions[k].group_lines += groups.open[level].lines;
    functions[k].group_count = groups.open.size() > item_base ? groups.open.size() - item_base : 0;
  };
  // True when only blanks, line ends and comments stand in input[from, to).
  const auto no_code = [&](std::size_t from, std::size_t to) {
    while (from < to) {
      if (blank(input[from]) || input[from] == '\n') {
        ++from;
        continue;
      }
      const std::size_t after = after_comment(input, from, to);
      if (after == from)
        return false;
      from = after;
    }
    return true;
  };
  std::size_t line_begin = 0;
  bool line_has_code = false;
  for (std::size_t i = 0; i < input.size();) {
    const char c = input[i];
    if (c == '\n') {
      line_begin = ++i;
      line_has_code = false;
      continue;
    }
    if (blank(c)) {
      ++i;
      continue;
    }
    if (c == '#' && !line_has_code) {
      const std::size_t end = line_end_of(input, i, input.size());
      const bool between = depth == 0 && no_code(item_begin, line_begin);
      if (between)
        end_item(line_begin);
      const std::string line = input.substr(i, end - i);
      for (std::size_t j = i; j < end; ++j) {
        const std::size_t k = name_at(input, j, stem, first, count);
        if (k != none)
          take_name(k);
      }
      const std::size_t level = groups.open.size();
      const std::size_t group_open_at =
          level > 0 && groups.open[level - 1].items_ended == items_ended
              ? groups.open[level - 1].open_at
              : none;
      const Kind kind = apply(groups, line, depth);
      if (kind == opens) {
        groups.open.back().open_at = between ? line_begin : none;
        groups.open.back().items_ended = items_ended;
      }
      const std::size_t after = end < input.size() ? end + 1 : end;
      const bool below =
          kind != not_conditional && kind != opens && (level <= item_base || groups.underflow);
      if (between) {
        if (item != none && kind != not_conditional)
          items[item].sound = false;
        groups.underflow = false;
        end_item(after);
      } else if (below && groups.reverted) {
        // Brackets that only the group opened: what follows is an item of its own.
        sound = false;
        if (item != none)
          items[item].sound = false;
        end_item(after);
      } else if (below && !groups.underflow && group_open_at != none && item == none) {
        // The item takes in the group it began in.
        item_begin = group_open_at;
        item_base = level - 1;
      } else if (below) {
        sound = false;
        if (item != none)
          items[item].sound = false;
      }
      i = end;
      continue;
    }
    line_has_code = true;
    if (c == '\'') {
      // C23's digit separator: a '\'' inside a number, a digit or hex digit after it.
      std::size_t start = i;
      while (start > 0 && (word_byte(input[start - 1]) || input[start - 1] == '.'))
        --start;
      if (start < i && std::isdigit(static_cast<unsigned char>(input[start])) &&
          i + 1 < input.size() && std::isxdigit(static_cast<unsigned char>(input[i + 1]))) {
        ++i;
        continue;
      }
    }
    if (c == '"' || c == '\'') {
      std::size_t j = i + 1;
      while (j < input.size() && input[j] != c && input[j] != '\n')
        j += input[j] == '\\' ? 2 : 1;
      i = j < input.size() && input[j] == c ? j + 1 : std::min(j, input.size());
      continue;
    }
    if (c == '/') {
      const std::size_t after = after_comment(input, i, input.size());
      i = after == i ? i + 1 : after;
      continue;
    }
    if (word_byte(c)) {
      for (; i < input.size() && word_byte(input[i]); ++i) {
        const std::size_t k = name_at(input, i, stem, first, count);
        if (k != none)
          take_name(k);
      }
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      if (depth == 0 && c == '{') {
        if (no_code(item_begin, i)) {
          sound = false;
          if (item != none)
            items[item].sound = false;
          function_body = true;
        } else if (!equals) {
          // Back over blanks, line ends and whole directive lines.
          std::size_t back = i;
          while (back > item_begin) {
            if (blank(input[back - 1])) {
              --back;
            } else if (input[back - 1] == '\n') {
              --back;
              std::size_t start = back;
              while (start > item_begin && input[start - 1] != '\n')
                --start;
              std::size_t first_byte = start;
              while (first_byte < back && blank(input[first_byte]))
                ++first_byte;
              if (first_byte < back && input[first_byte] == '#')
                back = start;
            } else {
              break;
            }
          }
          // The ')' closes parameters unless attribute or alignment parentheses.
          if (back > item_begin && input[back - 1] == ')') {
            std::size_t open = back - 1;
            for (std::size_t level = 0; open > item_begin; --open) {
              if (input[open] == ')')
                ++level;
              else if (input[open] == '(' && --level == 0)
                break;
            }
            std::size_t word_end = open;
            while (word_end > item_begin && blank(input[word_end - 1]))
              --word_end;
            std::size_t word_begin = word_end;
            while (word_begin > item_begin && word_byte(input[word_begin - 1]))
              --word_begin;
            const std::string word = input.substr(word_begin, word_end - word_begin);
            function_body = word != "__attribute__" && word != "__attribute" &&
                            word != "__declspec" && word != "_Alignas" && word != "alignas";
          }
        }
      }
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth > 0 && --depth == 0 && c == '}' && function_body) {
        ++items_ended;
        end_item(i + 1);
      }
    } else if (c == ';' && depth == 0) {
      ++items_ended;
      end_item(i + 1);
    } else if (c == '=' && depth == 0) {
      equals = true;
    }
    ++i;
  }
  if (item != none) {
    items[item].end = input.size();
    if (groups.open.size() != item_base || groups.underflow)
      items[item].sound = false;
  }

  // The lambdas named in definitions: the item of the one whose definition names them, and its
  // groups, then those opened in that body before the name.
  for (std::size_t outer = 0; outer < count; ++outer) {
    const std::string &definition = functions[outer].definition;
    Groups body;
    std::size_t body_depth = 0;
    bool at_line_start = false; // the definition's own first line is no directive line
    bool only_blanks = false;
    for (std::size_t i = 1; i < definition.size(); ++i) {
      const char c = definition[i];
      if (c == '\n') {
        at_line_start = only_blanks = true;
        continue;
      }
      // A directive line counts from its '#'; a name on it still counts.
      if (c == '#' && at_line_start && only_blanks) {
        const std::size_t end = line_end_of(definition, i, definition.size());
        apply(body, definition.substr(i, end - i), body_depth);
        at_line_start = false;
      }
      if (!blank(c))
        only_blanks = false;
      const std::size_t k = name_at(definition, i, stem, first, count);
      if (k == none || k <= outer || functions[outer].item == none || body.underflow)
        continue;
      functions[k].item = functions[outer].item;
      functions[k].group_lines = functions[outer].group_lines;
      functions[k].group_count = functions[outer].group_count;
      for (const OpenGroup &group : body.open)
        functions[k].group_lines += group.lines;
      functions[k].group_count += body.open.size();
    }
  }
  std::vector<std::vector<std::size_t>> held(items.size());
  for (std::size_t k = 0; k < count; ++k) {
    if (functions[k].item != none && !items[functions[k].item].sound)
      functions[k].item = none;
    if (functions[k].item != none)
      held[functions[k].item].push_back(k);
  }

  std::string out;
  for (std::size_t k = count; k-- > 0;)
    if (functions[k].item == none)
      out += functions[k].prototype;
  const auto line_start = [&](std::size_t i) { return i == 0 || input[i - 1] == '\n'; };
  const auto in_groups = [&](const Function &function, const std::string &bytes) {
    std::string wrapped = function.group_lines + bytes;
    for (std::size_t g = 0; g < function.group_count; ++g)
      wrapped += "#endif\n";
    return wrapped;
  };
  std::size_t taken = 0;
  for (std::size_t n = 0; n < items.size(); ++n) {
    if (held[n].empty())
      continue;
    // The functions stand before the item's first code, or its line when only blanks precede it
    // there, and after its end, or the line end that only blanks separate it from.
    std::size_t begin = items[n].begin;
    while (begin < items[n].end && (blank(input[begin]) || input[begin] == '\n'))
      ++begin;
    std::size_t start = begin;
    while (start > items[n].begin && blank(input[start - 1]))
      --start;
    if (start == items[n].begin || input[start - 1] == '\n')
      begin = start;
    std::size_t end = items[n].end;
    std::size_t after = end;
    while (after < input.size() && blank(input[after]))
      ++after;
    if (after < input.size() && input[after] == '\n')
      end = after + 1;
    out += input.substr(taken, begin - taken);
    if (!line_start(begin))
      out += "\n";
    for (const std::size_t k : held[n])
      out += in_groups(functions[k], functions[k].prototype);
    out += input.substr(begin, end - begin);
    if (!line_start(end))
      out += "\n";
    for (const std::size_t k : held[n])
      out += in_groups(functions[k], functions[k].definition.substr(1));
    taken = end;
  }
  out += input.substr(taken);
  for (std::size_t k = 0; k < count; ++k)
    if (functions[k].item == none)
      out += functions[k].definition;
  return out;
}

} // namespace clift_reference
