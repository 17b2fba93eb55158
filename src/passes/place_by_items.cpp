// clift-build's layout of the generated functions: each prototype goes right before the item that
// holds its lambda and each definition right after it, inside the same conditional groups.
//
// An item is a top-level declaration or function definition: the text from the end of the one
// before (a ';' or a function body's '}' outside all brackets, or a directive line that stands
// between two items) to the end of its own. A '{' outside brackets opens a function's body when
// the code before it, directive lines aside, ends with a ')' that closes no attribute, and the
// item holds no '=' outside brackets (an initializer, a compound literal). A directive line
// between items that holds a lambda (a #define) is an item of its own; a lambda nested in another
// belongs to the outer one's item.
//
// The pass reads the text as lifting leaves it with names marked (Options::mark_names): the
// prototypes, newest first, the input with a name and a name mark in place of each lambda, then
// the definitions in the order of their numbers. Each prototype and definition starts with the
// function mark of its lambda, and the name mark after the lambda's name names the same entry of
// the line origins, which pairs the two. The input is read as C (literals, comments, brackets and
// directive lines, with the runs of code inside brackets skipped a block at a time), so that the
// item and the conditional groups opened inside it are known at each name; the definitions that
// hold names are read for their directive lines, the groups of the lambdas nested there.
//
// A lambda inside groups that open within its item (a branch of a function body, an entry of a
// table under #ifdef) gets its prototype and definition wrapped in the same groups: each group's
// directive lines, from its #if up to the branch that holds the lambda, then an #endif, so the
// conditions are evaluated again where the functions stand. Brackets that a group's branches
// leave open count as its first branch leaves them, and a group of one branch that leaves them
// unbalanced (an extern "C" { for C++) as if it held none, and what follows it begins an item.
// An item whose head stands in a group's branches and whose body follows the group takes in the
// group, unless an item has ended inside it. An item that begins in one group and ends in another,
// a body with a '{' first (after K&R declarations), a lambda whose name stands in a literal, a
// comment or a signature, and a text whose layout is not the one described keep the layout of
// clift: prototype on top of the text, definition at its end.
//
// The placed text points into the lifted text's parts; what placement writes itself (line ends,
// the groups' lines, and for #line directives a line mark after each run of placed functions that
// says where the text goes on) goes into blocks of its own. The name marks, whose work is done,
// are left out. Marks are read past as if they were not there wherever the code decides, so that
// the placed text without its marks is the same whatever marks the lifted text holds.
#include "passes/passes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "passes/line_marks.h"
#include "text/scans.h"
#include "text/text.h"

namespace clift {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_mark_of_kind(std::string_view text, std::size_t at, MarkKind kind) {
  return at + line_mark_size <= text.size() && text[at] == '\0' &&
         mark_kind(text.data() + at) == kind;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// A generated function in the lifted text, where its texts stand, and where it goes.
struct Function {
  std::size_t origin = 0;          // the entry of line_origins that its mark names
  std::size_t prototype_begin = 0; // up to the first ')' after it, and ";\n"
  std::size_t prototype_end = 0;
  std::size_t definition_begin = 0; // its end is where the next one begins, or the text's
  std::size_t item = npos;          // of Placement::items; npos: clift's layout
  std::size_t groups = npos;        // of Placement::groups, or npos when it stands in none
};

// Conditional groups that generated functions stand in: the directive lines that open them, from
// each #if up to the branch in hand, each with its line end, and how many #endif close them.
struct GroupLines {
  std::string lines;
  std::size_t count = 0;
};

// An item that holds lambdas: where its text begins and ends in the input, and whether its groups
// balance, so that functions may stand before and after it. Once the item has ended, begin and end
// are where its functions go (see placed_item_begin and placed_item_end), found while its bytes
// are at hand, and begin_on_line and end_on_line tell whether a line begins there.
struct Item {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool sound = true;
  bool begin_on_line = true;
  bool end_on_line = true;
  // Its functions, in the order of their numbers: Placement::order[first .. first + count).
  std::size_t first = 0;
  std::size_t count = 0;
};

// For #line directives, of an item that has ended: whether the input after the functions before
// it, and after those after it, needs a line mark to say where it goes on, and the places of the
// input there.
struct ItemPlaces {
  bool resume_at_begin = false;
  bool resume_at_end = false;
  Location begin;
  Location end;
};

struct Placement {
  std::vector<Function> functions; // in the order of their numbers
  std::size_t input_begin = 0;
  std::size_t input_end = 0;
  std::vector<Item> items;
  std::vector<ItemPlaces> places; // of each item, with #line directives
  std::vector<GroupLines> groups;
  std::vector<std::size_t> order;      // the functions placed by items, item by item
  std::vector<std::size_t> name_marks; // where they stand in the input and the definitions
  // The names that stand in definitions: where, in which function's definition, and of which
  // function; in the order of the text.
  struct Nested {
    std::size_t at;
    std::size_t outer;
    std::size_t inner;
  };
  std::vector<Nested> nested;
  std::size_t text_size = 0;
  // What the lines of groups repeated around placed functions may still take: as much as the text
  // and a megabyte.
  std::size_t group_room = 0;
  // The function that function_of_origin found last, which the next name most likely follows;
  // a hint that changes no result.
  mutable std::size_t last_named = static_cast<std::size_t>(-1);
};

// The lifted text as the parts lifting left, addressed by offsets into their concatenation. A
// mark may be cut between two parts.
struct LiftedParts {
  const std::vector<std::string_view> &parts;
  std::vector<std::size_t> starts; // of each part, and the text's size last
  // The parts part_at found last, in turn: the prototypes, the input and the definitions are each
  // read front to back, and a search most often ends in or next to one of these.
  mutable std::array<std::size_t, 4> found{};
  mutable std::size_t next_slot = 0;
};

LiftedParts index_parts(const std::vector<std::string_view> &parts) {
  LiftedParts lifted{parts, {}, {}, 0};
  reserve_room(lifted.starts, parts.size() + 1);
  std::size_t at = 0;
  for (const std::string_view part : parts) {
    lifted.starts.push_back(at);
    at += part.size();
  }
  lifted.starts.push_back(at);
  return lifted;
}

std::size_t lifted_size(const LiftedParts &lifted) {
  return lifted.starts.back();
}

// The part that holds offset at, which is below the text's size.
std::size_t part_at(const LiftedParts &lifted, std::size_t at) {
  const std::vector<std::size_t> &starts = lifted.starts;
  const auto holds = [&](std::size_t part) {
    return part + 1 < starts.size() && starts[part] <= at && at < starts[part + 1];
  };
  for (std::size_t &found : lifted.found) {
    if (holds(found))
      return found;
    if (holds(found + 1))
      return ++found;
    if (found > 0 && holds(found - 1))
      return --found;
  }
  std::size_t &slot = lifted.found[lifted.next_slot++ % lifted.found.size()];
  slot = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end() - 1, at) -
                                  starts.begin() - 1);
  return slot;
}

// The first offset at or after from that holds byte, or npos.
std::size_t find_in_parts(const LiftedParts &lifted, char byte, std::size_t from) {
  if (from >= lifted_size(lifted))
    return npos;
  for (std::size_t part = part_at(lifted, from); part < lifted.parts.size(); ++part) {
    const std::string_view bytes = lifted.parts[part];
    const std::size_t skip = from > lifted.starts[part] ? from - lifted.starts[part] : 0;
    const std::size_t found = bytes.find(byte, skip);
    if (found != npos)
      return lifted.starts[part] + found;
  }
  return npos;
}

// The bytes [begin, end): a view into a part where one holds them all, else copied into scratch.
std::string_view bytes_of(const LiftedParts &lifted, std::size_t begin, std::size_t end,
                          std::string &scratch) {
  if (begin >= end)
    return {};
  std::size_t part = part_at(lifted, begin);
  if (end <= lifted.starts[part + 1])
    return lifted.parts[part].substr(begin - lifted.starts[part], end - begin);
  scratch.clear();
  scratch.reserve(end - begin);
  for (; part < lifted.parts.size() && lifted.starts[part] < end; ++part) {
    const std::size_t from = std::max(begin, lifted.starts[part]) - lifted.starts[part];
    const std::size_t to = std::min(end, lifted.starts[part + 1]) - lifted.starts[part];
    scratch.append(lifted.parts[part].substr(from, to - from));
  }
  return scratch;
}

// Whether a mark of kind starts at offset at, and the entry of line_origins it names.
bool is_lifted_mark(const LiftedParts &lifted, std::size_t at, MarkKind kind,
                    std::size_t *origin = nullptr) {
  if (at + line_mark_size > lifted_size(lifted))
    return false;
  std::string scratch;
  const std::string_view mark = bytes_of(lifted, at, at + line_mark_size, scratch);
  if (mark[0] != '\0' || mark_kind(mark.data()) != kind)
    return false;
  if (origin)
    *origin = mark_origin(mark.data());
  return true;
}

char lifted_byte(const LiftedParts &lifted, std::size_t at) {
  const std::size_t part = part_at(lifted, at);
  return lifted.parts[part][at - lifted.starts[part]];
}

// Calls visit(offset, mark) with each mark from offset from on, in order, while it returns true;
// mark points to the mark's bytes.
template <typename Visit>
void for_each_mark(const LiftedParts &lifted, std::size_t from, Visit visit) {
  if (from >= lifted_size(lifted))
    return;
  char joined[line_mark_size]; // a mark that parts cut
  for (std::size_t part = part_at(lifted, from); part < lifted.parts.size(); ++part) {
    const std::string_view bytes = lifted.parts[part];
    const std::size_t start = lifted.starts[part];
    for (std::size_t at = bytes.find('\0', from > start ? from - start : 0); at != npos;
         at = bytes.find('\0', at + line_mark_size)) {
      const char *mark = bytes.data() + at;
      if (at + line_mark_size > bytes.size()) {
        std::size_t copied = 0;
        for (std::size_t next = part; next < lifted.parts.size() && copied < line_mark_size;
             ++next) {
          const std::string_view piece =
              next == part ? bytes.substr(at) : lifted.parts[next].substr(0);
          const std::size_t take = std::min(piece.size(), line_mark_size - copied);
          std::memcpy(joined + copied, piece.data(), take);
          copied += take;
        }
        if (copied < line_mark_size)
          return;
        mark = joined;
      }
      if (!visit(start + at, mark))
        return;
    }
    // The rest of a mark that this part cuts holds no NUL: the next part is searched from its
    // front.
    from = 0;
  }
}

// The function whose mark names origin, or npos.
std::size_t function_of_origin(const Placement &placement, std::size_t origin) {
  const std::vector<Function> &functions = placement.functions;
  // Names mostly come in the order of their numbers: the one after the last found first.
  std::size_t &last = placement.last_named;
  if (last + 1 < functions.size() && functions[last + 1].origin == origin)
    return ++last;
  const auto found =
      std::lower_bound(functions.begin(), functions.end(), origin,
                       [](const Function &function, std::size_t o) { return function.origin < o; });
  if (found == functions.end() || found->origin != origin)
    return npos;
  return last = static_cast<std::size_t>(found - functions.begin());
}

// Reads the layout lifting left: false when the text is not laid out as described on top.
bool read_lifted_layout(const LiftedParts &lifted, std::size_t lambdas, Placement &placement) {
  std::vector<Function> &functions = placement.functions;
  reserve_room(functions, lambdas);
  std::size_t at = 0;
  std::size_t origin = 0;
  const auto add_prototype = [&](std::size_t end) {
    Function function;
    function.origin = origin;
    function.prototype_begin = at;
    function.prototype_end = end;
    functions.push_back(function);
    at = end;
  };
  // Neither a return type nor a parameter list holds a ')'.
  for (std::size_t part = 0; at < lifted_size(lifted);) {
    // Most often a prototype is a part of its own, read without looking for its part.
    const std::string_view bytes = lifted.parts[part].substr(at - lifted.starts[part]);
    const std::size_t close =
        bytes.size() > line_mark_size && bytes[0] == '\0' ? bytes.find(')', line_mark_size) : npos;
    if (close != npos && close + 2 < bytes.size() &&
        mark_kind(bytes.data()) == MarkKind::function) {
      if (bytes[close + 1] != ';' || bytes[close + 2] != '\n')
        return false;
      origin = mark_origin(bytes.data());
      add_prototype(at + close + 3);
      if (at == lifted.starts[part + 1])
        ++part;
      continue;
    }
    if (!is_lifted_mark(lifted, at, MarkKind::function, &origin))
      break;
    const std::size_t cut_close = find_in_parts(lifted, ')', at);
    if (cut_close == npos || cut_close + 3 > lifted_size(lifted) ||
        lifted_byte(lifted, cut_close + 1) != ';' || lifted_byte(lifted, cut_close + 2) != '\n')
      return false;
    add_prototype(cut_close + 3);
    if (at < lifted_size(lifted))
      part = part_at(lifted, at);
  }
  std::reverse(functions.begin(), functions.end());
  placement.input_begin = at;
  placement.input_end = lifted_size(lifted);
  std::size_t next = 0;
  bool sound = true;
  for_each_mark(lifted, at, [&](std::size_t nul, const char *mark) {
    if (mark_kind(mark) == MarkKind::name && next > 0) {
      placement.nested.push_back({nul, next - 1, function_of_origin(placement, mark_origin(mark))});
      return true;
    }
    if (mark_kind(mark) != MarkKind::function)
      return true;
    if (lifted_byte(lifted, nul - 1) != '\n' || next == functions.size() ||
        functions[next].origin != mark_origin(mark))
      return sound = false;
    if (next == 0)
      placement.input_end = nul - 1;
    functions[next++].definition_begin = nul - 1;
    return true;
  });
  if (!sound)
    return false;
  placement.text_size = lifted_size(lifted);
  placement.group_room = placement.text_size + (std::size_t{1} << 20);
  return next == functions.size() && next > 0;
}

// Where the definition of function k ends.
std::size_t definition_end(const Placement &placement, std::size_t k) {
  return k + 1 < placement.functions.size() ? placement.functions[k + 1].definition_begin
                                            : placement.text_size;
}

// The function whose name the name mark at text index at follows, or npos.
std::size_t function_named_at(const Placement &placement, std::string_view text, std::size_t at) {
  return function_of_origin(placement, mark_origin(text.data() + at));
}

// The end of the directive line whose '#' stands at hash: its line end, or the text's end;
// backslashes join lines.
std::size_t directive_end(std::string_view text, std::size_t hash, std::size_t to) {
  for (std::size_t from = hash;;) {
    const std::size_t end = text.find('\n', from);
    if (end == npos || end >= to)
      return to;
    if (!is_spliced(text, end))
      return end;
    from = end + 1;
  }
}

// Appends line to out without its marks, and a line end.
void append_directive(std::string &out, std::string_view line) {
  for (std::size_t mark = line.find('\0'); mark != npos; mark = line.find('\0')) {
    out.append(line.substr(0, mark));
    line.remove_prefix(std::min(line.size(), mark + line_mark_size));
  }
  out.append(line);
  out.push_back('\n');
}

// A conditional group open where the scan stands: its directive lines up to the branch in hand,
// and the bracket depth where it opened and where its first branch ended.
struct Group {
  std::string lines;
  std::size_t open_depth = 0;
  std::size_t first_branch_depth = npos;
  // Where its #if line begins, when that stands between items, and how many items with code had
  // ended before it: an item may take in the group only while none has ended in it.
  std::size_t open_at = npos;
  std::size_t items_ended = 0;
  // The bytes of the lines of this group and of every group around it, with an "#endif\n" each.
  std::size_t wrap_size = 0;
};

// The groups open where a scan stands, and what a directive line does to them. Brackets that a
// branch leaves open are taken from the first branch; a group of one branch that leaves them
// unbalanced (an extern "C" { for C++) leaves the depth as it found it.
struct Groups {
  std::vector<Group> open;
  bool underflow = false; // a branch or #endif found no group open
  bool reverted = false;  // the #endif last applied ended one branch that left brackets open

  // Applies the directive line; returns what it did.
  Conditional apply(std::string_view line, std::size_t &depth) {
    const Conditional kind = conditional_of(line, 0);
    reverted = false;
    if (kind == Conditional::opens) {
      const std::size_t around = open.empty() ? 0 : open.back().wrap_size;
      open.push_back(Group{{}, depth, npos, npos, 0, 0});
      append_directive(open.back().lines, line);
      open.back().wrap_size = around + open.back().lines.size() + 7; // and its "#endif\n"
    } else if (kind != Conditional::none && open.empty()) {
      underflow = true;
    } else if (kind == Conditional::turns) {
      Group &group = open.back();
      const std::size_t before = group.lines.size();
      append_directive(group.lines, line);
      group.wrap_size += group.lines.size() - before;
      if (group.first_branch_depth == npos)
        group.first_branch_depth = depth;
      depth = group.open_depth;
    } else if (kind == Conditional::closes) {
      const Group &group = open.back();
      reverted = group.first_branch_depth == npos && depth != group.open_depth;
      depth = group.first_branch_depth == npos ? group.open_depth : group.first_branch_depth;
      open.pop_back();
    }
    return kind;
  }
};

// Puts function in the groups of outer (npos: none), then in those open from level base on; false
// when the lines that would wrap it no longer fit in what is left of placement.group_room, so that
// it keeps clift's layout: groups nested deep around many lambdas would otherwise make an output
// that grows with the square of the input.
bool set_groups(Placement &placement, Function &function, std::size_t outer,
                const std::vector<Group> &open, std::size_t base) {
  function.groups = outer;
  if (open.size() <= base)
    return true;
  // Reckoned from the sizes kept by level: a lambda that finds no room costs no more than one
  // that stands in no group.
  std::size_t size = open.back().wrap_size - (base > 0 ? open[base - 1].wrap_size : 0);
  if (outer != npos)
    size += placement.groups[outer].lines.size() + 7 * placement.groups[outer].count;
  if (2 * size > placement.group_room) { // around the prototype and the definition
    function.groups = npos;
    return false;
  }
  placement.group_room -= 2 * size;
  GroupLines lines = outer == npos ? GroupLines{} : placement.groups[outer];
  for (std::size_t level = base; level < open.size(); ++level)
    lines.lines += open[level].lines;
  lines.count += open.size() - base;
  function.groups = placement.groups.size();
  placement.groups.push_back(std::move(lines));
  return true;
}

// The index after the literal that opens with the quote at at: its closing quote, or the line
// end that a backslash does not join.
std::size_t past_literal(std::string_view text, std::size_t at, std::size_t to) {
  const char quote = text[at];
  for (std::size_t i = at + 1; i < to; ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == quote)
      return i + 1;
    else if (text[i] == '\n')
      return i;
  }
  return to;
}

// The index after the comment that opens with the '/' at at, or at when none does.
std::size_t past_comment(std::string_view text, std::size_t at, std::size_t to) {
  if (at + 1 >= to)
    return at;
  if (text[at + 1] == '*') {
    const std::size_t end = text.find("*/", at + 2);
    return end == npos || end + 2 > to ? to : end + 2;
  }
  if (text[at + 1] != '/')
    return at;
  for (std::size_t from = at + 2;;) {
    const std::size_t end = text.find('\n', from);
    if (end == npos || end >= to)
      return to;
    if (text[end - 1] != '\\')
      return end;
    from = end + 1;
  }
}

// True when a mark ends right before text index at, not before floor.
bool mark_ends_at(std::string_view text, std::size_t at, std::size_t floor) {
  return at >= floor + line_mark_size && text[at - line_mark_size] == '\0';
}

// Back from at over blanks and marks, not before floor.
std::size_t back_over_blanks(std::string_view text, std::size_t at, std::size_t floor) {
  while (true) {
    if (at > floor && is_blank(text[at - 1]))
      --at;
    else if (mark_ends_at(text, at, floor))
      at -= line_mark_size;
    else
      return at;
  }
}

// Where the line of the '#' at text index hash begins, when only blanks and marks stand before
// it there, so that it begins a directive line; npos otherwise. Lines begin at floor too. Reads
// back only over the blanks and marks, however long the line.
std::size_t directive_line_begin(std::string_view text, std::size_t floor, std::size_t hash) {
  const std::size_t at = back_over_blanks(text, hash, floor);
  return at == floor || text[at - 1] == '\n' ? at : npos;
}

// The index of the first byte of code in text[from..to), past blanks, line ends, marks and
// comments; to when there is none.
std::size_t first_code(std::string_view text, std::size_t from, std::size_t to) {
  while (from < to) {
    const char c = text[from];
    if (c == '\0') {
      from += line_mark_size;
    } else if (is_blank(c) || c == '\n') {
      ++from;
    } else if (c == '/') {
      const std::size_t after = past_comment(text, from, to);
      if (after == from)
        return from;
      from = after;
    } else {
      return from;
    }
  }
  return to;
}

// The first index of the item's code at or after begin, or the start of its line when only
// blanks stand before it there.
std::size_t placed_item_begin(std::string_view text, std::size_t begin, std::size_t end) {
  std::size_t at = begin;
  while (at < end && (is_blank(text[at]) || text[at] == '\n' || text[at] == '\0'))
    at += text[at] == '\0' ? line_mark_size : 1;
  at = std::min(at, end);
  const std::size_t start = back_over_blanks(text, at, begin);
  if (start == begin || text[start - 1] == '\n')
    return start;
  return at;
}

// After the item's end, the start of the next line when only blanks stand before it.
std::size_t placed_item_end(std::string_view text, std::size_t end) {
  std::size_t at = end;
  while (at < text.size() && (is_blank(text[at]) || text[at] == '\0'))
    at += text[at] == '\0' ? line_mark_size : 1;
  return at < text.size() && text[at] == '\n' ? at + 1 : end;
}

bool at_line_start(std::string_view text, std::size_t at) {
  while (mark_ends_at(text, at, 0))
    at -= line_mark_size;
  return at == 0 || text[at - 1] == '\n';
}

// Reading the input as C, item by item.
struct InputScan {
  const Run &run;
  Placement &placement;
  std::string_view text;
  Groups groups;
  MarkReader reader; // where the items that have ended stand, for #line directives
  std::size_t depth = 0;
  // The item in hand: where it begins, the level of the groups it lies in, its entry of
  // placement.items once a name is found in it, and what its code so far says.
  std::size_t item_begin = 0;
  std::size_t item_base = 0;
  std::size_t item = npos;
  bool item_sound = true;         // the item in hand may have functions around it
  bool item_has_code = false;     // it holds code before no_code_before
  std::size_t no_code_before = 0; // the item holds no code before this, unless item_has_code
  bool equals = false;            // a '=' outside brackets
  bool function_body = false;     // the brackets open are a function's body
  std::size_t items_ended = 0;    // the items that a ';' or a body's '}' has ended so far

  // True when the item in hand holds code before text index at, which grows from call to call
  // within an item: each byte is read once for it.
  bool code_before(std::size_t at) {
    if (!item_has_code && no_code_before < at) {
      no_code_before = first_code(text, std::max(item_begin, no_code_before), at);
      item_has_code = no_code_before < at;
    }
    return item_has_code;
  }

  // The item in hand keeps clift's layout.
  void make_unsound() {
    item_sound = false;
    if (item != npos)
      placement.items[item].sound = false;
  }

  // Closes the entry of the item in hand, which ends at end.
  void close_item(std::size_t end) {
    Item &ended = placement.items[item];
    ended.sound = ended.sound && groups.open.size() == item_base && !groups.underflow;
    ended.begin = placed_item_begin(text, ended.begin, end);
    ended.end = placed_item_end(text, end);
    ended.begin_on_line = at_line_start(text, ended.begin);
    ended.end_on_line = at_line_start(text, ended.end);
    if (run.options.line_directives) {
      ItemPlaces places;
      places.resume_at_begin = !is_mark_of_kind(text, ended.begin, MarkKind::line);
      places.resume_at_end =
          ended.end < text.size() && !is_mark_of_kind(text, ended.end, MarkKind::line);
      places.begin = read_marks_to(run, reader, text, ended.begin);
      places.end = read_marks_to(run, reader, text, ended.end);
      placement.places.push_back(places); // items end in the order they begin
    }
  }

  void end_item(std::size_t end) {
    if (item != npos)
      close_item(end);
    item = npos;
    item_begin = end;
    item_base = groups.open.size();
    groups.underflow = false;
    equals = function_body = item_has_code = false;
    item_sound = true;
    no_code_before = end;
  }

  // The name whose name mark stands at at, in the item in hand.
  void take_name(std::size_t at) {
    placement.name_marks.push_back(placement.input_begin + at);
    const std::size_t function = function_named_at(placement, text, at);
    if (function == npos)
      return;
    if (item == npos) {
      item = placement.items.size();
      if (item == 0) // at most one item for each function
        reserve_room(placement.items, placement.functions.size());
      placement.items.push_back(Item{item_begin, 0, item_sound, true, true, 0, 0});
    }
    Function &named = placement.functions[function];
    named.item = set_groups(placement, named, npos, groups.open, item_base) ? item : npos;
  }

  // The directive line [begin, end): an item of its own between items, else part of the one in
  // hand.
  void take_directive(std::size_t begin, std::size_t hash, std::size_t end) {
    const bool between_items = depth == 0 && !code_before(begin);
    if (between_items)
      end_item(begin);
    for (std::size_t nul = text.find('\0', hash); nul < end; nul = text.find('\0', nul + 1))
      if (is_mark_of_kind(text, nul, MarkKind::name))
        take_name(nul);
    const std::size_t level = groups.open.size();
    // The group that the line turns or ends, when the item may take it in.
    const std::size_t group_open_at = level > 0 && groups.open[level - 1].items_ended == items_ended
                                          ? groups.open[level - 1].open_at
                                          : npos;
    const Conditional kind = groups.apply(text.substr(hash, end - hash), depth);
    if (kind == Conditional::opens) {
      groups.open.back().open_at = between_items ? begin : npos;
      groups.open.back().items_ended = items_ended;
    }
    const bool leaves_group_around = kind != Conditional::none && kind != Conditional::opens &&
                                     (level <= item_base || groups.underflow);
    const std::size_t after = end < text.size() ? end + 1 : end;
    if (between_items) {
      if (item != npos && kind != Conditional::none)
        placement.items[item].sound = false; // a lambda in a condition
      groups.underflow = false;
      end_item(after);
    } else if (leaves_group_around && groups.reverted) {
      // The item opened brackets that only its group knew of (an extern "C" { for C++): what
      // follows begins an item of its own.
      if (item != npos)
        make_unsound();
      end_item(after);
    } else if (leaves_group_around && !groups.underflow && group_open_at != npos && item == npos) {
      // The item began in a group that this line turns or ends (a function's head in the
      // branches of #ifdef, its body after #endif): it takes in the whole group.
      item_begin = group_open_at;
      item_base = level - 1;
    } else if (leaves_group_around) {
      make_unsound();
    }
  }

  void scan(std::size_t from, std::size_t to);
  std::size_t step(std::size_t from, std::size_t to, std::size_t i);
};

// True when the code before text index at, past blanks, line ends, marks and directive lines,
// ends with a ')' that closes a parameter list rather than an attribute's or an alignment's
// parentheses (a '{' after those opens a struct's members). Reads back a line at most past the
// last line it skips, and over the parentheses.
bool follows_parameters(std::string_view text, std::size_t from, std::size_t at) {
  while (at > from) {
    const char c = text[at - 1];
    if (at >= from + line_mark_size && text[at - line_mark_size] == '\0') {
      at -= line_mark_size;
    } else if (is_blank(c)) {
      --at;
    } else if (c == '\n') {
      // The line before, when a directive line, is skipped whole.
      --at;
      const std::size_t newline = at > from ? text.rfind('\n', at - 1) : npos;
      const std::size_t line_begin = newline == npos || newline < from ? from : newline + 1;
      const std::size_t first =
          line_begin + skip_blanks_and_marks(text.substr(line_begin, at - line_begin));
      if (first < at && text[first] == '#')
        at = line_begin;
    } else if (c != ')') {
      return false;
    } else {
      break;
    }
  }
  if (at == from)
    return false;
  // The word before the parentheses that the ')' closes.
  std::size_t open = at - 1;
  for (std::size_t depth = 0; open > from; --open) {
    const char b = text[open];
    if (b == ')')
      ++depth;
    else if (b == '(' && --depth == 0)
      break;
  }
  std::size_t word_end = open;
  while (word_end > from && is_blank(text[word_end - 1]))
    --word_end;
  std::size_t word_begin = word_end;
  while (word_begin > from && is_word_byte(text[word_begin - 1]))
    --word_begin;
  const std::string_view word = text.substr(word_begin, word_end - word_begin);
  return word != "__attribute__" && word != "__attribute" && word != "__declspec" &&
         word != "_Alignas" && word != "alignas";
}

// True when the '\'' at text index at separates digits of a number (1'000), as C23 allows.
bool is_digit_separator(std::string_view text, std::size_t from, std::size_t at) {
  std::size_t start = at;
  while (start > from && (is_word_byte(text[start - 1]) || text[start - 1] == '.'))
    --start;
  return start < at && is_digit(text[start]) && at + 1 < text.size() &&
         std::isxdigit(static_cast<unsigned char>(text[at + 1]));
}

// The bytes that the scan of the input stops at; all others are read past.
constexpr auto scan_stops = [] {
  std::array<bool, 256> stops{};
  for (const unsigned char c : std::string_view("()[]{}\"'/#;="))
    stops[c] = true;
  stops[0] = true; // a mark
  return stops;
}();

// The index after the byte at i, a stop of the scan, once what it stands for is taken.
std::size_t InputScan::step(std::size_t from, std::size_t to, std::size_t i) {
  const char c = text[i];
  switch (c) {
  case '\0':
    if (is_mark_of_kind(text, i, MarkKind::name))
      take_name(i);
    return i + line_mark_size;
  case '#': {
    const std::size_t line_begin = directive_line_begin(text, from, i);
    if (line_begin == npos)
      return i + 1;
    const std::size_t end = directive_end(text, i, to);
    take_directive(line_begin, i, end);
    return end;
  }
  case '"':
    return past_literal(text, i, to);
  case '\'':
    return is_digit_separator(text, from, i) ? i + 1 : past_literal(text, i, to);
  case '/':
    return std::max(i + 1, past_comment(text, i, to));
  case '(':
  case '[':
  case '{':
    if (depth == 0 && c == '{') {
      // C declares nothing with a '{' first: a body after K&R parameter declarations, say, which
      // ends where its brackets do.
      if (!code_before(i)) {
        make_unsound();
        function_body = true;
      } else if (!equals && follows_parameters(text, item_begin, i)) {
        function_body = true;
      }
    }
    ++depth;
    return i + 1;
  case ')':
  case ']':
  case '}':
    if (depth > 0 && --depth == 0 && c == '}' && function_body) {
      ++items_ended;
      end_item(i + 1);
    }
    return i + 1;
  case ';':
    if (depth == 0) {
      ++items_ended;
      end_item(i + 1);
    }
    return i + 1;
  default: // '='
    if (depth == 0)
      equals = true;
    return i + 1;
  }
}

void InputScan::scan(std::size_t from, std::size_t to) {
  item_begin = from;
  const char *const bytes = text.data();
  for (std::size_t i = from; i < to;) {
    // Inside brackets, where only brackets count, on to the next byte that does something else.
    if (depth > 0) {
      const CodeStop stop = find_code_stop(bytes + i, bytes + to, depth);
      i += stop.offset;
      depth = stop.depth;
      if (i < to)
        i = step(from, to, i);
    } else if (scan_stops[static_cast<unsigned char>(bytes[i])]) {
      i = step(from, to, i);
    } else {
      ++i;
    }
  }
  if (item != npos)
    close_item(to);
}

// Gives the lambdas named in the definition of outer, whose bytes are given, its item and their
// groups: its own, then those opened in the body around them. names are those of
// Placement::nested that stand in it, in order.
void place_nested(Placement &placement, std::size_t outer, std::string_view definition,
                  const Placement::Nested *names, const Placement::Nested *names_end) {
  const Function &holder = placement.functions[outer];
  const std::size_t begin = 1 + line_mark_size; // after the line end and the function's mark
  Groups groups;
  std::size_t depth = 0;
  std::size_t hash = definition.find('#', begin);
  for (; names != names_end; ++names) {
    const std::size_t at = names->at - holder.definition_begin;
    // The directive lines before the name.
    for (; hash < at; hash = definition.find('#', hash + 1)) {
      // The definition's first line, its head, holds no directive.
      const std::size_t line_begin = directive_line_begin(definition, 0, hash);
      if (line_begin == npos || line_begin < begin)
        continue;
      const std::size_t line_end = directive_end(definition, hash, definition.size());
      groups.apply(definition.substr(hash, line_end - hash), depth);
      hash = line_end;
    }
    if (names->inner == npos || names->inner <= outer || holder.item == npos || groups.underflow)
      continue;
    Function &inner = placement.functions[names->inner];
    if (set_groups(placement, inner, holder.groups, groups.open, 0))
      inner.item = holder.item;
  }
}

// The placed text as it is built: views of the lifted text and of the bytes placement adds, which
// go into blocks that never move once written.
struct PlacedText {
  const LiftedParts &lifted;
  const std::vector<std::size_t> &name_marks; // sorted
  std::size_t input_begin;
  std::size_t input_end;
  bool marks_after_input;    // name marks stand in definitions
  std::size_t next_mark = 0; // of name_marks: the first after the input taken so far
  std::vector<std::string_view> parts;
  std::shared_ptr<std::deque<std::string>> added;

  void push(std::string_view view) {
    if (view.empty())
      return;
    if (!parts.empty() && parts.back().data() + parts.back().size() == view.data())
      parts.back() = std::string_view(parts.back().data(), parts.back().size() + view.size());
    else
      parts.push_back(view);
  }

  // Takes the lifted bytes [begin, end) but for their name marks, whose work is done.
  void take(std::size_t begin, std::size_t end) {
    // Name marks stand in the input and, for nested lambdas, in the definitions: none in the
    // prototypes, none in the definitions of a text without nested lambdas.
    if (begin < input_begin || (begin >= input_end && !marks_after_input)) {
      take_stretch(begin, end);
      return;
    }
    // The input is taken front to back, between the functions' texts: its next name mark first.
    auto mark = name_marks.begin() + static_cast<std::ptrdiff_t>(next_mark);
    if (!(mark == name_marks.end() || *mark >= begin) ||
        !(mark == name_marks.begin() || mark[-1] < begin))
      mark = std::lower_bound(name_marks.begin(), name_marks.end(), begin);
    for (; mark != name_marks.end() && *mark < end; ++mark) {
      take_stretch(begin, *mark);
      begin = *mark + line_mark_size;
    }
    if (begin >= input_begin && begin < input_end)
      next_mark = static_cast<std::size_t>(mark - name_marks.begin());
    take_stretch(begin, end);
  }

  void take_stretch(std::size_t begin, std::size_t end) {
    if (begin >= end)
      return;
    for (std::size_t part = part_at(lifted, begin);
         part < lifted.parts.size() && lifted.starts[part] < end; ++part) {
      const std::size_t from = std::max(begin, lifted.starts[part]) - lifted.starts[part];
      const std::size_t to = std::min(end, lifted.starts[part + 1]) - lifted.starts[part];
      push(lifted.parts[part].substr(from, to - from));
    }
  }

  void add(std::string_view bytes) {
    constexpr std::size_t block_room = 1 << 14;
    if (added->empty() || added->back().capacity() - added->back().size() < bytes.size()) {
      added->emplace_back();
      added->back().reserve(std::max(block_room, bytes.size()));
    }
    std::string &block = added->back();
    const std::size_t from = block.size();
    block.append(bytes);
    push(std::string_view(block).substr(from));
  }
};

// Takes one of function's texts, in its groups.
void take_in_groups(PlacedText &placed, const Placement &placement, const Function &function,
                    std::size_t begin, std::size_t end) {
  if (function.groups == npos) {
    placed.take(begin, end);
    return;
  }
  const GroupLines &groups = placement.groups[function.groups];
  placed.add(groups.lines);
  placed.take(begin, end);
  for (std::size_t k = 0; k < groups.count; ++k)
    placed.add("#endif\n");
}

// Adds the line mark that says the input goes on from place.
void add_resume_mark(Run &run, PlacedText &placed, const Location &place) {
  std::string mark;
  append_line_mark(run, mark, MarkKind::line, place);
  placed.add(mark);
}

// Writes the placed text into placed: the prototypes that keep clift's layout, the input with
// each item's functions around it, then the definitions that keep clift's layout.
void write_placed(Run &run, const Placement &placement, std::string_view input,
                  PlacedText &placed) {
  const LiftedParts &lifted = placed.lifted;
  // Offsets into the input are the scan's plus input_begin.
  const std::size_t base = placement.input_begin;
  const std::vector<Function> &functions = placement.functions;
  // As many views as the parts of the text, one more for each stretch taken (which may cut a part
  // in two) and one for each run of bytes added; reserved at once, since the doubling would hold
  // two such vectors for a moment.
  {
    std::size_t views = lifted.parts.size() + 2 + functions.size(); // a name mark cuts one
    for (const Function &function : functions)
      views += 2 + (function.item != npos && function.groups != npos ? 4 : 0);
    for (const Item &item : placement.items)
      views += item.count == 0 ? 0 : 6;
    reserve_room(placed.parts, views);
  }
  for (std::size_t k = functions.size(); k-- > 0;)
    if (functions[k].item == npos)
      placed.take(functions[k].prototype_begin, functions[k].prototype_end);
  std::size_t taken = 0;
  for (const Item &item : placement.items) {
    if (item.count == 0)
      continue;
    const std::size_t *const first = placement.order.data() + item.first;
    const std::size_t *const last = first + item.count;
    const std::size_t begin = item.begin;
    const std::size_t end = item.end;
    placed.take(base + taken, base + begin);
    if (!item.begin_on_line)
      placed.add("\n");
    for (const std::size_t *k = first; k != last; ++k)
      take_in_groups(placed, placement, functions[*k], functions[*k].prototype_begin,
                     functions[*k].prototype_end);
    const ItemPlaces *const places =
        run.options.line_directives
            ? &placement.places[static_cast<std::size_t>(&item - placement.items.data())]
            : nullptr;
    if (places && places->resume_at_begin)
      add_resume_mark(run, placed, places->begin);
    placed.take(base + begin, base + end);
    if (!item.end_on_line)
      placed.add("\n");
    // Each definition's leading line end stays out: the line before has ended already.
    for (const std::size_t *k = first; k != last; ++k)
      take_in_groups(placed, placement, functions[*k], functions[*k].definition_begin + 1,
                     definition_end(placement, *k));
    if (places && places->resume_at_end)
      add_resume_mark(run, placed, places->end);
    taken = end;
  }
  placed.take(base + taken, base + input.size());
  for (std::size_t k = 0; k < functions.size(); ++k)
    if (functions[k].item == npos)
      placed.take(functions[k].definition_begin, definition_end(placement, k));
}

} // namespace

PartedText place_by_items(Run &run, PartedText text) {
  const LiftedParts lifted = index_parts(text.parts);
  Placement placement;
  if (!read_lifted_layout(lifted, run.lambda_counter, placement))
    return text;
  reserve_room(placement.name_marks, placement.functions.size()); // one name for each
  std::string input_copy; // where the input does not stand in one part
  const std::string_view input =
      bytes_of(lifted, placement.input_begin, placement.input_end, input_copy);
  InputScan scan{run, placement, input, {}, {}};
  scan.scan(0, input.size());
  std::string definition_copy;
  const std::vector<Placement::Nested> &nested = placement.nested;
  for (auto names = nested.begin(); names != nested.end();) {
    const std::size_t outer = names->outer;
    auto names_end = names;
    while (names_end != nested.end() && names_end->outer == outer)
      ++names_end;
    place_nested(placement, outer,
                 bytes_of(lifted, placement.functions[outer].definition_begin,
                          definition_end(placement, outer), definition_copy),
                 &*names, &*names_end);
    names = names_end;
  }
  for (const Placement::Nested &name : nested)
    placement.name_marks.push_back(name.at);
  for (Function &function : placement.functions) {
    if (function.item != npos && !placement.items[function.item].sound)
      function.item = npos;
    if (function.item != npos)
      ++placement.items[function.item].count;
  }
  std::size_t first = 0;
  for (Item &item : placement.items) {
    item.first = first;
    first += item.count;
    item.count = 0;
  }
  placement.order.resize(first);
  for (std::size_t k = 0; k < placement.functions.size(); ++k) {
    const std::size_t item = placement.functions[k].item;
    if (item != npos) {
      Item &holder = placement.items[item];
      placement.order[holder.first + holder.count++] = k;
    }
  }

  PlacedText placed{lifted,
                    placement.name_marks,
                    placement.input_begin,
                    placement.input_end,
                    !placement.nested.empty(),
                    0,
                    {},
                    std::make_shared<std::deque<std::string>>()};
  write_placed(run, placement, input, placed);
  PartedText parted;
  parted.parts = std::move(placed.parts);
  parted.owners = std::move(text.owners);
  parted.roomy = std::move(text.roomy);
  parted.owners.push_back(std::move(placed.added));
  return parted;
}

} // namespace clift
