// Lambda lifting.
//
// A lambda is a stretch of text that begins with "{(" and ends at the bracket that balances its
// "{". Between the "{(" and the lambda's first ")" lies the signature, split at its first ":" into
// return type and parameter list; after that ")" lies the body, up to the balancing bracket.
// Nothing is parsed: "{(" counts wherever it stands, and bracket kinds are not matched.
//
// Each round takes the first "{(" of the whole text: the lambda there is replaced by a generated
// name (run.options.lambda_name followed by a number: _lambda0, _lambda1, ... numbered across the
// whole run, unless the driver numbers each file from 0), its prototype goes on top of the whole
// text and its definition at the very end. The next round searches again from the first byte of
// the whole text, so it looks at the new prototype and at the definitions made so far as well.
// That is how nesting works: a lambda inside another's body travels with that body into the
// definition at the end and is found there in a later round. It also means that any "{(" a
// prototype or definition happens to contain is lifted in turn, and that a lambda without a
// balancing bracket swallows the rest of the text (its last byte taken for the bracket).
//
// Done literally, every round copies the whole text and searches it from the top, which is
// quadratic. Two facts let the search go on where it stopped instead: before the lambda just
// lifted the text holds no "{(" (the search found the first one), and the name that replaces it
// starts with '_' or a letter and ends with a digit, so it cannot form one with its neighbours.
// Only the new prototype on top is unsearched, and the text after the name.
//
// Lifting runs in two tiers, with one hand-off between them:
//
// - The flat tier (FlatTier) lifts ordinary text in one pass over plain strings: the prototypes
//   pile up in a stack, the input is searched front to back, its lifted part growing behind the
//   search (written over the input's own front when lines are not tracked), and the definitions
//   form a queue, appended to at its back and searched front to back once the input is done. A
//   round costs what it reads and writes, and nothing is rebuilt. This holds while every lambda
//   ends inside the stretch it starts in (the input, or the queue), its prototype holds no "{("
//   (so that nothing above the search is left to find), and a lambda found in the queue is not
//   long: a lambda of a deep nest holds all the levels inside it, and copying and scanning each
//   level again would grow with the square of the depth.
// - The first lambda that breaks one of these hands the whole text over to the rope tier
//   (RopeTier), once, which lifts everything that is left. The text is then kept in ropes
//   (rope.h): balanced trees of stretches of blocks that never change, whose every node knows how
//   the bracket scan moves across it, whether "{(" lies inside, and where its line marks are. One
//   rope holds what the search has passed, the other the rest. Each round finds the first "{(" of
//   the rest, skipping what is known to hold none, cuts the lambda out, moves its body into its
//   definition at the end of the rest, the text before it to the searched rope and its prototype
//   to the front of that, each step taking a number of node visits that grows with the logarithm
//   of the length; only the bytes lifting writes itself (prototype, name, the fixed parts of the
//   definition) are new, and each new leaf is summarized once, when it is made. A prototype that
//   holds "{(" puts the searched text back in front of the rest, since a lambda in it may run on
//   into that text.
//
// When lines are tracked, the text carries line marks (line_marks.h), and lifting keeps them true:
// each prototype and definition starts with a mark that names the line of its lambda's "{(", a
// count mark after a name says where the text goes on when the lambda spanned lines, and the
// input gets a mark of its own once prototypes stand before it. A lambda's problem is reported at
// the place the marks give its "{(", and held back by the run to be told in the order of the
// lines, since a nested lambda is found after those around it.
#include "passes/passes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "passes/lifting.h"
#include "passes/line_marks.h"
#include "passes/rope.h"
#include "text/scans.h"

namespace clift {

std::string_view lifted_part(const FlatStretch &stretch) {
  if (stretch.in_place)
    return std::string_view(stretch.source).substr(0, stretch.written);
  return stretch.lifted;
}
std::string_view unsearched_part(const FlatStretch &stretch) {
  return std::string_view(stretch.source).substr(stretch.cursor);
}

std::string_view stacked_prototype(const PrototypeStack &stack, std::size_t k) {
  const std::size_t end = k + 1 < stack.starts.size() ? stack.starts[k + 1] : stack.bytes.size();
  return std::string_view(stack.bytes).substr(stack.starts[k], end - stack.starts[k]);
}

namespace {

enum ByteKind : unsigned char { plain, opener, closer, quote };

constexpr std::array<ByteKind, 256> byte_kinds = [] {
  std::array<ByteKind, 256> kinds{};
  kinds['('] = kinds['{'] = kinds['['] = opener;
  kinds[')'] = kinds['}'] = kinds[']'] = closer;
  kinds['"'] = quote;
  return kinds;
}();

} // namespace

std::size_t continue_bracket_scan(std::string_view bytes, BracketScan &scan) {
  std::size_t depth = scan.depth;
  bool quoted = scan.quoted;
  const unsigned char *const first = reinterpret_cast<const unsigned char *>(bytes.data());
  const unsigned char *const last = first + bytes.size();
  const unsigned char *p = first;
  while (p != last) {
    if (quoted) {
      // Nothing counts up to the quote that ends the stretch.
      const void *quote_at = std::memchr(p, '"', static_cast<std::size_t>(last - p));
      if (!quote_at) {
        p = last;
        break;
      }
      p = static_cast<const unsigned char *>(quote_at) + 1;
      quoted = false;
      continue;
    }
    // Whole blocks that hold no quote and cannot bring the depth to 0 go at once.
    const UnclosingBlocks run = count_unclosing_blocks(reinterpret_cast<const char *>(p),
                                                       reinterpret_cast<const char *>(last), depth);
    p += run.length;
    depth = run.depth;
    // Byte by byte through the block that stopped the skip, up to a quote at most.
    const unsigned char *const stop = last - p > 16 ? p + 16 : last;
    for (; p != stop; ++p) {
      const ByteKind kind = byte_kinds[*p];
      if (kind == plain)
        continue;
      if (kind == quote) {
        quoted = true;
        ++p;
        break;
      }
      if (kind == opener)
        ++depth;
      else if (--depth == 0)
        return static_cast<std::size_t>(p - first);
    }
  }
  scan = {depth, quoted};
  return std::string_view::npos;
}

std::size_t find_lambda_opener(std::string_view bytes, std::size_t from) {
  if (from >= bytes.size())
    return std::string_view::npos;
  const std::size_t at = find_brace_paren(bytes.data() + from, bytes.data() + bytes.size());
  return from + at == bytes.size() ? std::string_view::npos : from + at;
}

namespace {

// Copies part to to and returns the byte after it.
char *copy_part(char *to, std::string_view part) {
  if (!part.empty())
    std::memcpy(to, part.data(), part.size());
  return to + part.size();
}

// Appends all parts (views or literals) to out with a single growth. A template rather than a
// list of views: their sizes add up in registers, and a literal's copy is a store or two.
template <typename... Parts> void append_parts(std::string &out, const Parts &...parts) {
  const std::size_t old_size = out.size();
  out.resize(old_size + (std::string_view(parts).size() + ...));
  char *to = out.data() + old_size;
  ((to = copy_part(to, parts)), ...);
}

// The steps both tiers take.

// The name of the lambda taken up next, which uses up its number; valid until the next one.
std::string_view next_name(Lifting &lifting) {
  std::string &name = lifting.name_buffer;
  const std::size_t stem = lifting.run.options.lambda_name.size();
  const char *name_end =
      std::to_chars(name.data() + stem, name.data() + name.size(), lifting.run.lambda_counter++)
          .ptr;
  return std::string_view(name.data(), static_cast<std::size_t>(name_end - name.data()));
}

// A lambda just taken up: its name and, when lines are tracked, where its "{(" stands and the
// entry of run.file.sources.line_origins that the mark of its functions names.
struct TakenLambda {
  std::string_view name;
  Location line_place;
  std::size_t function_origin = 0;
};

// A lambda taken up: numbered, and when lines are tracked given the mark of its line, which stands
// at line_place.
TakenLambda take_up_lambda(Lifting &lifting, const Location &line_place) {
  TakenLambda taken;
  if (lifting.run.options.track_lines) {
    taken.line_place = line_place;
    taken.function_origin = lifting.run.file.sources.line_origins.size();
    lifting.mark.clear();
    append_line_mark(lifting.run, lifting.mark, MarkKind::function, line_place);
  }
  taken.name = next_name(lifting);
  lifting.lifted_any = true;
  if (lifting.run.observer)
    ++lifting.run.observer->lifting.lambdas;
  return taken;
}

// With lines tracked: after the name that out ends with, the text goes on at after; when that is
// not where the lambda began, a count mark says so. With names marked, a name mark comes first,
// which names the place of the lambda's functions.
void count_on_after_name(Run &run, std::string &out, const TakenLambda &taken,
                         const Location &after) {
  if (run.options.mark_names)
    append_mark_of_origin(out, MarkKind::name, taken.function_origin);
  if (!same_place(taken.line_place, after))
    append_line_mark(run, out, MarkKind::count, after);
}

// The mark that the input's first line needs when the first lambda is taken up, since prototypes
// will stand before it, unless the input starts with a mark of its own: nothing then, and nothing
// when lines are not tracked.
std::string input_front_mark(Run &run, char first_byte) {
  std::string mark;
  if (run.options.track_lines && first_byte != '\0')
    append_line_mark(run, mark, MarkKind::line, Location{0, 1});
  return mark;
}

// The signature of a lambda, read from its text up to its first ')' at least: where that ')'
// stands, and the return type and parameters, or the problem that keeps it from being split.
struct Signature {
  std::optional<Problem> problem;
  std::size_t close = 0;
  std::string_view return_type;
  std::string_view parameters;
};

Signature split_signature(std::string_view lambda) {
  Signature split;
  split.close = lambda.find(')');
  if (split.close == std::string_view::npos) {
    split.problem = Problem::lambda_without_parenthesis;
    return split;
  }
  const std::string_view signature = lambda.substr(2, split.close - 2);
  const std::size_t colon = signature.find(':');
  if (colon == std::string_view::npos) {
    split.problem = Problem::lambda_without_colon;
    return split;
  }
  split.return_type = signature.substr(0, colon);
  split.parameters = signature.substr(colon + 1);
  return split;
}

// Where the body of a lambda of size bytes ends whose first ')' stands at close: everything after
// the ')' but the balancing bracket, nothing when the lambda ends at the ')'.
std::size_t body_end(std::size_t close, std::size_t size) {
  return close + 2 <= size ? size - 1 : close + 1;
}

// Reports the problem of the lambda just taken up; when lines are tracked the run holds it back,
// to be told in the order of the lines.
void report_lambda_problem(Lifting &lifting, Problem problem, const TakenLambda &taken) {
  Run &run = lifting.run;
  report(run, problem, taken.name, 0, run.options.track_lines ? &taken.line_place : nullptr);
}

// True when the return type's first word (after blanks and line marks) is static or extern.
bool declares_storage_class(std::string_view return_type) {
  const std::string_view rest = return_type.substr(skip_blanks_and_marks(return_type));
  if (rest.size() < 6 || (rest.substr(0, 6) != "static" && rest.substr(0, 6) != "extern"))
    return false;
  const unsigned char after = rest.size() > 6 ? rest[6] : ' ';
  return !std::isalnum(after) && after != '_';
}

// What goes before a generated function's name: declarations the return type opens with, the
// prefix (none when the return type names a storage class) and the function's own type.
struct FunctionHead {
  std::string_view declarations;
  std::string_view prefix;
  std::string_view return_type;
};

FunctionHead split_function_head(std::string_view prefix, std::string_view return_type) {
  // The return type may open with declarations of its own (`struct pt; int`): the prefix goes
  // right before the function's own type, after the last ';' and the blanks that follow it.
  FunctionHead head{{}, prefix, return_type};
  if (prefix.empty())
    return head;
  const std::size_t semicolon = return_type.rfind(';');
  if (semicolon != std::string_view::npos) {
    // Blanks and line marks, which name the line of what follows them, stay before the prefix.
    std::size_t split = semicolon + 1;
    while (split < return_type.size()) {
      if (return_type[split] == '\0')
        split += line_mark_size;
      else if (return_type[split] == ' ' || return_type[split] == '\t' ||
               return_type[split] == '\n')
        ++split;
      else
        break;
    }
    split = std::min(split, return_type.size());
    head.declarations = return_type.substr(0, split);
    head.return_type = return_type.substr(split);
  }
  if (declares_storage_class(head.return_type))
    head.prefix = {};
  return head;
}

// Appends the prototype "MXR N(P);\n" to prototypes and the definition "\nMXR N(P){" followed by
// tail to definitions, where M is lifting.mark, X is the function prefix, or nothing when R begins
// with the word static or extern, and N the lambda's name; when R holds a ';', X goes after the
// last one, before the function's own type. The tail (the body and ";}\n", or nothing for a caller
// that adds them) joins the same growth of the definitions.
template <typename... Tail>
void emit_function(const Lifting &lifting, const TakenLambda &taken, const Signature &signature,
                   std::string &prototypes, std::string &definitions, const Tail &...tail) {
  const FunctionHead head =
      split_function_head(lifting.run.options.function_prefix, signature.return_type);
  append_parts(prototypes, lifting.mark, head.declarations, head.prefix, head.return_type, " ",
               taken.name, "(", signature.parameters, ");\n");
  append_parts(definitions, "\n", lifting.mark, head.declarations, head.prefix, head.return_type,
               " ", taken.name, "(", signature.parameters, "){", tail...);
}

// The flat tier.

// Gives back the source of a stretch that holds nothing more to search.
void release_source(FlatStretch &stretch) {
  std::string().swap(stretch.source); // assigning an empty string would keep the block
  stretch.cursor = 0;
}

// Moves what is left to search of a stretch behind its lifted part, releasing the source, when
// anything was lifted from it.
void move_rest_to_lifted(Run &run, FlatStretch &stretch) {
  if (stretch.lifted.empty())
    return;
  if (run.observer)
    run.observer->lifting.bytes_copied += stretch.source.size() - stretch.cursor;
  stretch.lifted.append(stretch.source, stretch.cursor, std::string::npos);
  release_source(stretch);
}

// Gives block the room set aside in room once it has grown to 64 kB; true when it did.
bool take_room_when_grown(std::string &block, std::size_t &room) {
  if (room == 0 || block.size() < (std::size_t{1} << 16))
    return false;
  reserve_room(block, std::exchange(room, 0));
  return true;
}

// Gives the room set aside to the prototypes and the definitions when they have grown to it. Only
// between rounds, when no view points into their blocks: a lambda found in the definitions is
// read where it stands while its definition is built.
void give_room_to_grown_blocks(FlatTier &flat, ReservedRoom &room) {
  PrototypeStack &stack = flat.prototypes;
  if (take_room_when_grown(stack.bytes, room.prototypes))
    reserve_room(stack.starts, stack.bytes.capacity() / 32); // as many prototypes of 32 bytes
  take_room_when_grown(flat.definitions.source, room.definitions);
}

// Keeps the memory of nesting linear: drops the searched front of the definitions once it
// outweighs the rest. With lambdas nested, each definition holds nearly all of the one before,
// and keeping them all would take memory that grows with the square of the depth. With lines
// tracked, the marks of the front are read first.
void drop_searched_definitions(Run &run, FlatStretch &definitions) {
  if (definitions.cursor <= definitions.source.size() / 2)
    return;
  if (run.observer)
    run.observer->lifting.bytes_copied += definitions.source.size() - definitions.cursor;
  if (run.options.track_lines) {
    read_marks_to(run, definitions.reader, definitions.source, definitions.cursor);
    definitions.reader.through = 0;
  }
  definitions.source.erase(0, definitions.cursor);
  definitions.cursor = 0;
}

// Room for the input's lifted part: the text lifting was given, and half as much again for the
// names and marks that lambdas leave in it; for a text whose functions are placed and then joined
// for #line directives, as much again, since the whole text is built in this block (room never
// written costs no memory).
std::size_t input_room(const Lifting &lifting) {
  const std::size_t given = lifting.given_size;
  const Options &options = lifting.run.options;
  return given + (options.mark_names && options.line_directives ? given : given / 2) + 64;
}

// Takes up the lambda whose "{(" stands at source index start of the stretch searched: numbers it,
// makes the mark of its line and moves the text before it to the lifted part, followed by its
// name (in place, the name follows once the lambda's text is used: see write_name_in_place).
TakenLambda take_in_flat(Lifting &lifting, FlatStretch &stretch, bool from_input,
                         std::size_t start) {
  Run &run = lifting.run;
  TakenLambda taken = take_up_lambda(
      lifting, run.options.track_lines ? read_marks_to(run, stretch.reader, stretch.source, start)
                                       : Location{});
  if (run.observer)
    run.observer->lifting.bytes_copied += start - stretch.cursor + taken.name.size();
  if (stretch.in_place) {
    const std::size_t gap = start - stretch.cursor;
    if (stretch.written != stretch.cursor)
      std::memmove(stretch.source.data() + stretch.written, stretch.source.data() + stretch.cursor,
                   gap);
    stretch.written += gap;
    return taken;
  }
  if (stretch.lifted.empty()) {
    reserve_room(stretch.lifted,
                 from_input ? input_room(lifting) : stretch.source.size() - stretch.cursor);
    if (from_input && stretch.cursor == 0)
      stretch.lifted.append(input_front_mark(run, stretch.source[0]));
  }
  append_parts(stretch.lifted,
               std::string_view(stretch.source).substr(stretch.cursor, start - stretch.cursor),
               taken.name);
  return taken;
}

// Writes the name of the lambda just lifted from a stretch that lifts in place after the part
// lifted so far; where it does not fit in what was read, the lifted part moves to a block of its
// own and the stretch goes on as any other.
void write_name_in_place(Lifting &lifting, FlatStretch &stretch, std::string_view name) {
  if (stretch.written + name.size() <= stretch.cursor) {
    std::memcpy(stretch.source.data() + stretch.written, name.data(), name.size());
    stretch.written += name.size();
    return;
  }
  reserve_room(stretch.lifted, input_room(lifting));
  stretch.lifted.assign(stretch.source, 0, stretch.written).append(name);
  stretch.in_place = false;
  stretch.written = 0;
}

void hand_over_to_rope(Lifting &lifting);

// One round of the flat tier: lifts the next lambda of the stretch searched, moves the search on
// from the input to the definitions, or hands over to the rope tier when the lambda does not fit.
// False when nothing is left to search.
bool lift_in_flat(Lifting &lifting) {
  Run &run = lifting.run;
  FlatTier &flat = lifting.flat;
  const bool in_input = !flat.input_searched;
  FlatStretch &stretch = in_input ? flat.input : flat.definitions;
  const std::size_t start = find_lambda_opener(stretch.source, stretch.cursor);
  if (run.observer)
    run.observer->lifting.bytes_scanned +=
        (start == std::string::npos ? stretch.source.size() : start) -
        std::min(stretch.cursor, stretch.source.size());
  if (start == std::string::npos) {
    move_rest_to_lifted(run, stretch);
    flat.input_searched = true;
    return in_input;
  }
  BracketScan scan;
  const std::size_t end =
      continue_bracket_scan(std::string_view(stretch.source).substr(start + 1), scan);
  if (run.observer)
    run.observer->lifting.bytes_scanned +=
        end == std::string_view::npos ? stretch.source.size() - start : end + 2;
  // A lambda of the definitions that runs long is likely the outer level of a nest.
  if (end == std::string_view::npos || (!in_input && end >= run.options.long_lambda_bytes)) {
    hand_over_to_rope(lifting);
    return true;
  }
  const std::size_t size = end + 2;
  std::string &definitions = flat.definitions.source;
  if (!in_input) {
    // The definition goes to the end of this very stretch: with room for it set aside first, the
    // lambda's bytes stay where they are while it is appended, and it is read where it stands.
    const std::size_t needed = definitions.size() + size + line_mark_size +
                               run.options.function_prefix.size() + lifting.name_buffer.size() + 8;
    if (definitions.capacity() < needed)
      definitions.reserve(std::max(needed, 2 * definitions.capacity()));
  }
  const std::string_view lambda = std::string_view(stretch.source).substr(start, size);
  const Signature signature = split_signature(lambda);
  if (!signature.problem &&
      (find_lambda_opener(signature.return_type, 0) != std::string_view::npos ||
       find_lambda_opener(signature.parameters, 0) != std::string_view::npos)) {
    hand_over_to_rope(lifting); // its prototype would need a search of its own
    return true;
  }
  const TakenLambda taken = take_in_flat(lifting, stretch, in_input, start);
  stretch.cursor = start + size;
  if (run.options.track_lines)
    count_on_after_name(run, stretch.lifted, taken,
                        read_marks_to(run, stretch.reader, stretch.source, stretch.cursor));
  if (signature.problem) {
    report_lambda_problem(lifting, *signature.problem, taken);
  } else {
    PrototypeStack &stack = flat.prototypes;
    const std::size_t prototype = stack.bytes.size();
    const std::size_t before = definitions.size();
    const std::size_t close = signature.close;
    emit_function(lifting, taken, signature, stack.bytes, definitions,
                  lambda.substr(close + 1, body_end(close, size) - close - 1), ";}\n");
    stack.starts.push_back(prototype);
    if (run.observer)
      run.observer->lifting.bytes_copied +=
          stack.bytes.size() - prototype + definitions.size() - before;
    if (!in_input)
      drop_searched_definitions(run, flat.definitions);
  }
  if (stretch.in_place)
    write_name_in_place(lifting, stretch, taken.name);
  return true;
}

// The rope tier.

// A rope of bytes that lifting writes, summarized once as it is made: short ones go to the end of
// lifting's arena, a block that only grows up to the room it was given and is then followed by a
// new one, so that they need no block of their own; a block never moves its bytes, and goes once
// no rope holds any of them.
Rope written_rope(Lifting &lifting, std::string_view bytes) {
  constexpr std::size_t room = 4096;
  if (bytes.empty())
    return nullptr;
  if (lifting.run.observer)
    lifting.run.observer->lifting.bytes_copied += bytes.size();
  std::shared_ptr<RopeBlock> &arena = lifting.arena;
  if (!arena || arena->bytes.capacity() - arena->bytes.size() < bytes.size()) {
    arena = std::make_shared<RopeBlock>();
    arena->bytes.reserve(std::max(room, bytes.size()));
  }
  const std::size_t from = arena->bytes.size();
  arena->bytes.append(bytes);
  return rope_of_block(arena, from, bytes.size());
}

// Hands the flat tier's text over to the rope tier, which lifts all that is left: what the flat
// tier's search has passed is searched, the rest is not.
void hand_over_to_rope(Lifting &lifting) {
  FlatTier &flat = lifting.flat;
  RopeTier &tier = lifting.rope;
  std::string prototypes;
  prototypes.reserve(flat.prototypes.bytes.size());
  for (std::size_t k = flat.prototypes.starts.size(); k-- > 0;)
    prototypes.append(stacked_prototype(flat.prototypes, k));
  if (lifting.run.observer)
    lifting.run.observer->lifting.bytes_copied += prototypes.size();
  Rope text = rope_of(std::move(prototypes));
  // The stretches in text order, each joined to the text so far; the one searched last ends the
  // searched part.
  const auto add_stretch = [&](FlatStretch &stretch, bool searched_last) {
    Rope lifted;
    Rope rest;
    if (stretch.in_place) {
      auto block = std::make_shared<RopeBlock>();
      block->bytes = std::move(stretch.source);
      lifted = rope_of_block(block, 0, stretch.written);
      rest = rope_of_block(block, stretch.cursor, block->bytes.size() - stretch.cursor);
    } else {
      lifted = rope_of(std::move(stretch.lifted));
      rest = rope_of(std::move(stretch.source), stretch.cursor);
    }
    text = join_ropes(text, lifted);
    if (searched_last)
      tier.searched = std::exchange(text, nullptr);
    text = join_ropes(text, rest);
  };
  add_stretch(flat.input, !flat.input_searched);
  add_stretch(flat.definitions, flat.input_searched);
  tier.unsearched = std::move(text);
  flat = FlatTier{};
  lifting.in_rope = true;
}

// Where the byte at index at of the unsearched text, not inside a mark, stands: at the place of
// the last mark before it, as many lines on as line ends lie between.
Location place_in_rope(const Run &run, const RopeTier &tier, std::size_t at) {
  LastNul last = find_last_nul(tier.unsearched, at);
  const Rope *marked = &tier.unsearched;
  if (last.at == std::string_view::npos) {
    const std::uint64_t line_ends = last.line_ends_after;
    last = find_last_nul(tier.searched);
    last.line_ends_after += line_ends;
    marked = &tier.searched;
  }
  if (last.at == std::string_view::npos)
    return {0, 1 + static_cast<std::size_t>(last.line_ends_after)};
  std::string mark; // a mark holds no line end
  append_rope_bytes(mark, *marked, last.at, last.at + line_mark_size);
  const Location &base = mark_place(run, mark.data());
  return {base.file, base.line + static_cast<std::size_t>(last.line_ends_after)};
}

// Bodies up to this long are copied into the stretch of their definition: each copy is short, and
// the rope stays made of few stretches.
constexpr std::size_t copied_body = 256;

// One round of the rope tier: lifts the first lambda of the unsearched text. False when there is
// none.
bool lift_in_rope(Lifting &lifting) {
  Run &run = lifting.run;
  RopeTier &tier = lifting.rope;
  const std::size_t start = find_opener_in_rope(tier.unsearched, 0);
  if (start == std::string_view::npos)
    return false;
  const bool first = !lifting.lifted_any; // then nothing is searched yet
  const char first_byte = tier.unsearched->summary.first;
  const bool track_lines = run.options.track_lines;
  const TakenLambda taken =
      take_up_lambda(lifting, track_lines ? place_in_rope(run, tier, start) : Location{});
  BracketScan scan;
  std::size_t end = scan_rope(tier.unsearched, start + 1, scan);
  const bool unclosed = end == std::string_view::npos;
  if (unclosed)
    end = rope_size(tier.unsearched) - 1;
  std::string name(taken.name);
  if (track_lines && !unclosed)
    count_on_after_name(run, name, taken, place_in_rope(run, tier, end + 1));
  auto [front, rest] = split_rope(tier.unsearched, start);
  auto [lambda, back] = split_rope(rest, end + 1 - start);
  rest = nullptr;
  tier.unsearched = nullptr;
  if (first)
    front = join_ropes(written_rope(lifting, input_front_mark(run, first_byte)), front);
  tier.searched = join_ropes(tier.searched, join_ropes(front, written_rope(lifting, name)));
  front = nullptr;
  const std::size_t size = rope_size(lambda);
  std::string signature_text; // the lambda's text up to its first ')'
  const std::size_t close = find_byte_in_rope(lambda, ')', 0, size);
  if (close != std::string_view::npos)
    append_rope_bytes(signature_text, lambda, 0, close + 1);
  const Signature signature = close == std::string_view::npos
                                  ? Signature{Problem::lambda_without_parenthesis, 0, {}, {}}
                                  : split_signature(signature_text);
  if (signature.problem) {
    report_lambda_problem(lifting, *signature.problem, taken);
    tier.unsearched = std::move(back);
    return true;
  }
  if (unclosed && run.options.style == MessageStyle::compiler)
    report_lambda_problem(lifting, Problem::lambda_unclosed, taken);
  std::string prototype;
  std::string head;
  emit_function(lifting, taken, signature, prototype, head);
  const std::size_t body_stop = body_end(close, size);
  Rope definition;
  if (body_stop - (close + 1) <= copied_body) {
    append_rope_bytes(head, lambda, close + 1, body_stop);
    definition = written_rope(lifting, head.append(";}\n"));
  } else {
    definition = join_ropes(written_rope(lifting, head), subrope(lambda, close + 1, body_stop));
    definition = join_ropes(definition, written_rope(lifting, ";}\n"));
  }
  Rope on_top = written_rope(lifting, prototype);
  tier.unsearched = join_ropes(back, definition);
  if (find_lambda_opener(prototype, 0) == std::string_view::npos) {
    tier.searched = join_ropes(on_top, tier.searched);
  } else {
    // The prototype is searched first, and a lambda in it may run on into what is searched.
    tier.unsearched = join_ropes(join_ropes(on_top, tier.searched), tier.unsearched);
    tier.searched = nullptr;
  }
  return true;
}

// The flat tier's text in order, as parts, which the parts then keep.
PartedText parts_of_flat(FlatTier &&tier) {
  PartedText text;
  auto kept = std::make_shared<FlatTier>(std::move(tier));
  FlatStretch &input = kept->input;
  // The input's lifted part, the largest, has a block of its own with room set aside: the text
  // may be joined in it.
  if (!input.in_place && !input.lifted.empty()) {
    text.roomy = std::make_shared<std::string>(std::move(input.lifted));
    input.lifted.clear();
  }
  const PrototypeStack &stack = kept->prototypes;
  reserve_room(text.parts, stack.starts.size() + 4);
  for (std::size_t k = stack.starts.size(); k-- > 0;)
    text.parts.push_back(stacked_prototype(stack, k));
  const auto add = [&](std::string_view part) {
    if (!part.empty())
      text.parts.push_back(part);
  };
  add(text.roomy ? std::string_view(*text.roomy) : lifted_part(input));
  add(unsearched_part(input));
  add(lifted_part(kept->definitions));
  add(unsearched_part(kept->definitions));
  text.owners.push_back(std::move(kept));
  return text;
}

// The rope tier's text, as parts, which the parts then keep.
PartedText parts_of_rope(RopeTier &&tier) {
  PartedText text;
  append_rope_stretches(tier.searched, text.parts);
  append_rope_stretches(tier.unsearched, text.parts);
  text.owners.push_back(std::make_shared<RopeTier>(std::move(tier)));
  return text;
}

// Lifts every lambda of text, one round at a time; the result is in lifting's tiers.
void lift_all(Lifting &lifting, std::string text) {
  Run &run = lifting.run;
  lifting.flat.input.source = std::move(text);
  lifting.flat.input.in_place = !run.options.track_lines;
  for (bool more = true; more;) {
    if (lifting.in_rope) {
      more = lift_in_rope(lifting);
    } else {
      give_room_to_grown_blocks(lifting.flat, lifting.room);
      more = lift_in_flat(lifting);
    }
    if (run.observer) {
      run.observer->lifting.rope_rounds += lifting.in_rope ? 1 : 0;
      if (run.observer->after_lifting_round)
        run.observer->after_lifting_round(lifting);
    }
  }
}

} // namespace

PartedText lift_lambdas(Run &run, std::string text) {
  Lifting lifting(run, text.size());
  lift_all(lifting, std::move(text));
  if (!lifting.lifted_any) {
    PartedText same; // no lambda: the very same text, which a join takes as it is
    same.roomy = std::make_shared<std::string>(std::move(lifting.flat.input.source));
    same.parts.emplace_back(*same.roomy);
    return same;
  }
  if (lifting.in_rope)
    return parts_of_rope(std::move(lifting.rope));
  return parts_of_flat(std::move(lifting.flat));
}

std::string joined_text(const std::vector<std::string_view> &parts) {
  std::size_t size = 0;
  for (const std::string_view part : parts)
    size += part.size();
  std::string joined(size, '\0');
  char *to = joined.data();
  for (const std::string_view part : parts)
    to = copy_part(to, part);
  return joined;
}

std::string joined_text(PartedText &&text) {
  std::size_t size = 0;
  for (const std::string_view part : text.parts)
    size += part.size();
  // A short string may keep its bytes inside itself, and they would move with it.
  if (!text.roomy || text.roomy.use_count() != 1 || text.roomy->capacity() < size ||
      text.roomy->capacity() < 64)
    return joined_text(text.parts);
  // The parts that lie in the roomy block must stand there in the order the text reads them:
  // each then moves to where the text holds it, those that move towards the front first, front to
  // back, then those that move towards the back, back to front, so that none is written over
  // before it moves. The other parts are copied around them.
  const char *const front = text.roomy->data();
  const std::size_t block_size = text.roomy->size();
  const auto in_block = [&](std::string_view part) {
    return !part.empty() && part.data() >= front && part.data() < front + block_size;
  };
  std::size_t last_end = 0;
  bool any = false;
  for (const std::string_view part : text.parts) {
    if (!in_block(part))
      continue;
    const std::size_t from = static_cast<std::size_t>(part.data() - front);
    if (from < last_end)
      return joined_text(text.parts);
    last_end = from + part.size();
    any = true;
  }
  if (!any)
    return joined_text(text.parts);
  // Where each part in the block stands, and where the text holds it.
  struct Move {
    std::size_t to;
    std::size_t from;
    std::size_t length;
  };
  std::vector<Move> moves;
  std::size_t at = 0;
  for (const std::string_view part : text.parts) {
    if (in_block(part))
      moves.push_back({at, static_cast<std::size_t>(part.data() - front), part.size()});
    at += part.size();
  }
  std::string joined = std::move(*text.roomy); // the block moves with it
  if (joined.size() < size)
    joined.resize(size);
  char *const block = joined.data();
  for (const Move &move : moves)
    if (move.to < move.from)
      std::memmove(block + move.to, block + move.from, move.length);
  for (auto move = moves.rbegin(); move != moves.rend(); ++move)
    if (move->to > move->from)
      std::memmove(block + move->to, block + move->from, move->length);
  at = 0;
  for (const std::string_view part : text.parts) {
    if (!in_block(part))
      copy_part(block + at, part);
    at += part.size();
  }
  joined.resize(size);
  text = PartedText{};
  return joined;
}

} // namespace clift
