// Lambda lifting.
//
// A lambda is a stretch of text that begins with "{(" and ends at the bracket that balances its
// "{". Between the "{(" and the lambda's first ")" lies the signature, split at its first ":" into
// return type and parameter list; after that ")" lies the body, up to the balancing bracket.
// Nothing is parsed: "{(" counts wherever it stands, and bracket kinds are not matched.
//
// Each lambda is replaced by a generated name (run.options.lambda_name followed by a number:
// _lambda0, _lambda1, ... numbered across the whole run, unless the driver numbers each file from
// 0), its prototype goes on top of the whole text and its definition at the very end. Then the
// search for the next "{(" starts again from the first byte of the whole text, so it looks at the
// new prototype and at the definitions made so far as well. That is how nesting works: a lambda
// inside another's body travels with that body into the definition at the end and is found there in
// a later round. It also means that any "{(" a prototype or definition happens to contain is lifted
// in turn, and that a lambda without a balancing bracket swallows the rest of the text.
//
// Done literally, every round copies the whole text and searches it from the top, which is
// quadratic. Three things make it linear without changing a byte of the result:
//
// - Before the lambda just lifted, the text holds no "{(" (the search found the first one), and
//   the name that replaces it starts with '_' or a letter and ends with a digit, so it cannot form
//   one with its neighbours. Only the new prototype on top is unsearched; below it the search may
//   resume right after the name.
// - The text is kept as a list of pieces, each in one role with a type of its own (see Piece): the
//   prototypes (newest first), the input's text, and the definitions (oldest first). A round
//   appends the name to the lifted front of its piece, puts the prototype in front of the list and
//   the definition behind it; nothing is rebuilt. No piece boundary can form "{(" either:
//   prototypes and definitions end with a line end, definitions start with one, and a piece cut
//   short ends with a name. Prototypes without "{(" (nearly all) pile up in a stack at the front,
//   definitions in one piece at the back, so that a round costs no allocation of its own. A
//   prototype that holds "{(" leaves the stack as a lone prototype, searched first; the prototypes
//   of its own lambdas start a second stack in front of it, and once it is searched, it and that
//   stack join the stack behind it.
// - A lambda whose text is long lies in the definitions (the first one around a deep nest, or one
//   without its bracket, is lifted from the input once and flat). Its definition would copy that
//   text again, and a later round would scan it again, so that each level of a nest would read
//   all the levels inside it. So the definitions keep such definitions in a rope (rope.h): a
//   balanced tree of stretches of blocks that never change, whose every node knows how the
//   bracket scan moves across it. A long lambda found there is cut out, its body moved into its
//   definition and its end found, each in a number of steps that grows with the logarithm of the
//   rope's length; a lambda from a piece before the definitions that runs into them takes what it
//   swallows of them the same way. Short definitions, nearly all, stay flat in the piece's source.
//
// The search therefore keeps a stack of places where searching must go on: the newest prototype
// on top, the pieces it interrupted beneath, and at the bottom the frontier, behind which every
// piece is still unsearched. Everything that no place of the stack covers is known to be clean.
//
// When lines are tracked, for messages that name the user's file and line, every lambda has a
// place: the index in the given text of the '{' of its own "{(", wherever it is found. A prototype
// or a definition copies stretches of its lambda's text (return type, parameters, body), so a lone
// prototype and the piece of definitions keep runs (see PlaceRun) that say where in the given text
// their bytes stand, made from the runs of the lambda's text. Only bytes still to be searched need
// their places: a lifted part and a stack hold no "{(", and none can form across a boundary, so a
// lambda that swallows such a part takes no runs for it. Of the bytes lifting writes itself, only
// the '{' after a definition's parameters can start a "{(" (when the body starts with '('): it
// stands at the place of the lambda it was written for. The problems of lambdas are held back and
// told once lifting is done, in the order of their places, since a nested lambda is found after
// the lambdas below it. A place becomes a file and line only then, by counting the given text's
// line ends. Once the input's piece is searched its source is held on while the definitions are
// searched; when a lambda is found there, which may have a problem, the positions of the given
// text's line ends take its place.
#include "passes/passes.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <list>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <variant>

#include "passes/lifting.h"
#include "passes/line_marks.h"
#include "passes/rope.h"
#include "text/scans.h"

namespace clift {

std::string_view lifted_part(const Piece &piece) {
  if (const InputText *input = as<InputText>(piece); input && input->in_place)
    return std::string_view(piece.source)
        .substr(piece.lifted_from, input->written - piece.lifted_from);
  return std::string_view(piece.lifted).substr(piece.lifted_from);
}
std::string_view unsearched_part(const Piece &piece) {
  return std::string_view(piece.source).substr(piece.cursor);
}

// The prototype at index k of a stack, counted from the oldest.
std::string_view stacked_prototype(const PrototypeStack &stack, std::size_t k) {
  const std::size_t end = k + 1 < stack.starts.size() ? stack.starts[k + 1] : stack.bytes.size();
  return std::string_view(stack.bytes).substr(stack.starts[k], end - stack.starts[k]);
}

namespace {

// Gives back the source of a piece that holds nothing more to search.
void release_source(Piece &piece) {
  std::string().swap(piece.source); // assigning an empty string would keep the block
  piece.cursor = 0;
}

// Replaces the given text by the index of its lines, and releases it when nothing else needs it.
void index_given(GivenText &given) {
  given.lines = index_lines(given.input->source);
  if (given.marked)
    unmark_line_index(*given.marked, given.lines);
  if (given.input_searched)
    release_source(*given.input);
  given.input = nullptr;
}

// Appends run to runs, in place of a last run at the same offset, which it would hide.
void push_run(PlaceRuns &runs, PlaceRun run) {
  if (!runs.empty() && runs.back().offset == run.offset)
    runs.back() = run;
  else
    runs.push_back(run);
}

// The index of the last of runs that starts at or before offset.
std::size_t run_before(const PlaceRuns &runs, std::size_t offset) {
  const auto after =
      std::upper_bound(runs.begin(), runs.end(), offset,
                       [](std::size_t at, const PlaceRun &run) { return at < run.offset; });
  assert(after != runs.begin());
  return after == runs.begin() ? 0 : static_cast<std::size_t>(after - runs.begin()) - 1;
}

// Appends to out the runs of the bytes from offset from up to to of the text that runs describes,
// runs[first] the last run at or before from, as the bytes of out's text from offset at on.
void append_runs(PlaceRuns &out, const PlaceRuns &runs, std::size_t first, std::size_t from,
                 std::size_t to, std::size_t at) {
  if (from >= to)
    return;
  push_run(out, {at, runs[first].place + (from - runs[first].offset)});
  for (std::size_t k = first + 1; k < runs.size() && runs[k].offset < to; ++k)
    push_run(out, {at + (runs[k].offset - from), runs[k].place});
}

// The index of the last run of the definitions' places that starts at or before stream offset at.
// The definitions are searched front to back, so at is never before an offset asked for earlier;
// the runs before the one found are not needed again, and go once they outnumber the rest.
std::size_t definitions_run(Definitions &defs, std::size_t at) {
  PlaceRuns &places = defs.places;
  while (defs.next_place < places.size() && places[defs.next_place].offset <= at)
    ++defs.next_place;
  // Every definition where a "{(" may be found has runs from its first byte on, and the first run
  // stands at stream offset 0.
  assert(defs.next_place > 0);
  if (defs.next_place == 0)
    return 0;
  if (2 * (defs.next_place - 1) > places.size()) {
    places.erase(places.begin(), places.begin() + static_cast<std::ptrdiff_t>(defs.next_place - 1));
    defs.next_place = 1;
  }
  return defs.next_place - 1;
}

// Appends to out the runs of the definitions' bytes from stream offset from up to to, as the bytes
// of out's text from offset at on.
void append_definitions_runs(PlaceRuns &out, Definitions &defs, std::size_t from, std::size_t to,
                             std::size_t at) {
  if (from < to)
    append_runs(out, defs.places, definitions_run(defs, from), from, to, at);
}

// Appends to out the runs of piece's source[from..to], bytes still to search, as the bytes of out's
// text from offset at on.
void append_source_runs(PlaceRuns &out, Piece &piece, std::size_t from, std::size_t to,
                        std::size_t at) {
  if (from >= to)
    return;
  if (plays<InputText>(piece)) {
    push_run(out, {at, from}); // the input's source is the given text
  } else if (Definitions *defs = as<Definitions>(piece)) {
    append_definitions_runs(out, *defs, defs->source_offset + from, defs->source_offset + to, at);
  } else {
    const PlaceRuns &runs = std::get<LonePrototype>(piece.role).places;
    append_runs(out, runs, run_before(runs, from), from, to, at);
  }
}

// Where the byte at stream offset at of the definitions, one still to search, stands in the given
// text.
std::size_t definitions_place(Definitions &defs, std::size_t at) {
  const PlaceRun &run = defs.places[definitions_run(defs, at)];
  return run.place + (at - run.offset);
}

// Where the byte at source index at of piece, one still to search, stands in the given text.
std::size_t source_place(Piece &piece, std::size_t at) {
  if (plays<InputText>(piece))
    return at;
  if (Definitions *defs = as<Definitions>(piece))
    return definitions_place(*defs, defs->source_offset + at);
  const PlaceRuns &runs = std::get<LonePrototype>(piece.role).places;
  const PlaceRun &run = runs[run_before(runs, at)];
  return run.place + (at - run.offset);
}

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

// Replaces a stack of prototypes by one piece per prototype, newest first, and returns the first
// of them, or the piece after the stack when it was empty.
Pieces::iterator unstack_prototypes(Pieces &pieces, Pieces::iterator stack) {
  const PrototypeStack &prototypes = stack_of(*stack);
  for (std::size_t k = prototypes.starts.size(); k-- > 0;)
    pieces.insert(stack, Piece{LonePrototype{}})->lifted = stacked_prototype(prototypes, k);
  const std::size_t count = prototypes.starts.size();
  Pieces::iterator first = pieces.erase(stack);
  return std::prev(first, static_cast<std::ptrdiff_t>(count));
}

// With line marks: after the name that piece's lifted part ends with, the text goes on at after;
// when that is not where the lambda began (at before), a count mark says so.
void count_on_after_name(Run &run, Piece &piece, const Location &before, const Location &after) {
  if (before.file != after.file || before.line != after.line)
    append_line_mark(run, piece.lifted, MarkKind::count, after);
}

// Moves the definitions' lifted[lifted_from..] to the back of their lifted rope, without a copy.
void move_done_to_rope(Piece &piece) {
  Definitions &defs = definitions_of(piece);
  const std::size_t size = piece.lifted.size() - piece.lifted_from;
  if (size > 0) {
    auto block = std::make_shared<RopeBlock>();
    std::size_t from = piece.lifted_from;
    // A string with much more room than bytes is copied, so that the rope keeps no room.
    if (piece.lifted.capacity() > 2 * size + 64) {
      block->bytes.assign(piece.lifted, from, size);
      from = 0;
    } else {
      block->bytes = std::move(piece.lifted);
    }
    defs.lifted_rope = join_ropes(defs.lifted_rope, rope_of_block(block, from, size));
  }
  piece.lifted = std::string();
  piece.lifted_from = 0;
}

// Moves what is left to search of the definitions' flat part, from source index from on, to the
// back of their rope, without a copy: source becomes a block of the rope.
void move_rest_to_rope(Piece &piece, std::size_t from) {
  Definitions &defs = definitions_of(piece);
  if (from < piece.source.size()) {
    if (!defs.unsearched_rope)
      defs.unsearched_rope_offset = defs.source_offset + from;
    auto block = std::make_shared<RopeBlock>();
    const std::size_t size = piece.source.size() - from;
    block->bytes = std::move(piece.source);
    defs.unsearched_rope = join_ropes(defs.unsearched_rope, rope_of_block(block, from, size));
    defs.source_offset += block->bytes.size();
  } else {
    defs.source_offset += piece.source.size();
  }
  piece.source = std::string();
  piece.cursor = 0;
  piece.reader.through = 0;
}

// A rope of bytes, written at the end of arena, a block that only grows up to the room it was
// given and is then followed by a new one: a block never moves its bytes, and goes once no rope
// holds any of them.
Rope arena_rope(std::shared_ptr<RopeBlock> &arena, std::string_view bytes) {
  constexpr std::size_t room = 4096;
  if (!arena || arena->bytes.capacity() - arena->bytes.size() < bytes.size()) {
    arena = std::make_shared<RopeBlock>();
    arena->bytes.reserve(std::max(room, bytes.size()));
  }
  const std::size_t from = arena->bytes.size();
  arena->bytes.append(bytes);
  return rope_of_block(arena, from, bytes.size());
}

// Where the byte stands at which a reader of marks stands.
Location place_of(const MarkReader &reader) {
  return {reader.base.file, reader.base.line + reader.line_ends};
}

// Where the bytes of rope leave a reader of marks that stood at its first byte: at the place of
// its last mark, or where it stood, as many lines on as line ends follow.
Location read_rope_marks(const Run &run, MarkReader &reader, const Rope &rope) {
  const LastNul last = find_last_nul(rope);
  if (last.at == std::string_view::npos) {
    reader.line_ends += last.line_ends_after;
  } else {
    std::string mark; // a mark lies whole in one stretch of a rope, and holds no line end
    append_rope_bytes(mark, rope, last.at, last.at + line_mark_size);
    MarkReader part{reader.base, reader.line_ends, 0};
    read_marks_to(run, part, mark, mark.size());
    reader.base = part.base;
    reader.line_ends = last.line_ends_after;
  }
  return place_of(reader);
}

// The text of a lambda that started before the definitions and runs into them: before, the bytes
// it took of the pieces before them, then what it takes of the definitions, which are the last
// piece; took_all says whether it takes them whole. As in cut_spanning_lambda, with line marks a
// count mark after the name in piece says where the text goes on, and places, unless null, takes
// the runs of what it takes still to search.
Rope cut_into_definitions(Run &run, std::shared_ptr<RopeBlock> &arena, Piece &piece,
                          Piece &definitions, BracketScan scan, std::string before, bool &took_all,
                          PlaceRuns *places) {
  Definitions &defs = definitions_of(definitions);
  const std::size_t before_size = before.size();
  // A short stretch goes to the arena; a long one keeps its block, but not the room its appends
  // left in it.
  if (before.size() >= 4096)
    before.shrink_to_fit();
  Rope lambda = before.size() < 4096 ? arena_rope(arena, before) : rope_of(std::move(before));
  move_done_to_rope(definitions);
  move_rest_to_rope(definitions, definitions.cursor);
  std::size_t at = scan_rope(defs.lifted_rope, 0, scan);
  took_all = false;
  if (at != std::string_view::npos) {
    auto [taken, rest] = split_rope(defs.lifted_rope, at + 1);
    defs.lifted_rope = rest;
    if (run.options.line_directives) {
      MarkReader reader{definitions.lifted_front, 0, 0};
      definitions.lifted_front = read_rope_marks(run, reader, taken);
    }
    lambda = join_ropes(lambda, taken);
  } else {
    const std::size_t done_size = rope_size(defs.lifted_rope);
    lambda = join_ropes(lambda, defs.lifted_rope);
    defs.lifted_rope = nullptr;
    at = scan_rope(defs.unsearched_rope, 0, scan);
    const std::size_t size =
        at == std::string_view::npos ? rope_size(defs.unsearched_rope) : at + 1;
    if (places)
      append_definitions_runs(*places, defs, defs.unsearched_rope_offset,
                              defs.unsearched_rope_offset + size, before_size + done_size);
    auto [taken, rest] = split_rope(defs.unsearched_rope, size);
    if (run.options.line_directives)
      definitions.lifted_front = read_rope_marks(run, definitions.reader, taken);
    defs.unsearched_rope = rest;
    defs.unsearched_rope_offset += size;
    lambda = join_ropes(lambda, taken);
    took_all = at == std::string_view::npos;
  }
  if (run.options.line_directives && !took_all)
    count_on_after_name(run, piece, Location{no_parent, 0}, definitions.lifted_front);
  return lambda;
}

// The text of a lambda that starts at source index start of piece and runs past the piece's end,
// cut out of the pieces that follow: the one it ends in keeps what follows its end, and the ones
// before that, which it covers whole, are left for the caller to erase. A prototype stack it runs
// into is first taken apart into one lone prototype each, since it may end inside one; with line
// marks, a count mark after the name says where the text goes on. Returns the lambda and the
// first piece it did not take whole; a lambda that runs into the definitions, which keep their
// long part in a rope, is left in long_lambda as a rope instead, and the text returned is empty.
// The first piece returned is the end of the pieces when the lambda is never closed. Unless null,
// places takes the runs of the lambda's bytes that were still to search.
std::pair<std::string, Pieces::iterator>
cut_spanning_lambda(Run &run, Pieces &pieces, Pieces::iterator piece, std::size_t start,
                    BracketScan scan, Rope &long_lambda, std::shared_ptr<RopeBlock> &arena,
                    PlaceRuns *places) {
  if (places)
    append_source_runs(*places, *piece, start, piece->source.size(), 0);
  std::string lambda = piece->source.substr(start);
  piece->cursor = piece->source.size();
  Pieces::iterator next = std::next(piece);
  for (; next != pieces.end(); ++next) {
    // A stack is taken apart first: an empty one gives the piece after it, the definitions maybe.
    if (plays<PrototypeStack>(*next) && (next = unstack_prototypes(pieces, next)) == pieces.end())
      break;
    if (plays<Definitions>(*next)) {
      // They are the last piece; what the lambda takes of them stays in ropes.
      if (run.observer)
        run.observer->lifting.bytes_copied += lambda.size();
      bool took_all = false;
      long_lambda = cut_into_definitions(run, arena, *piece, *next, scan, std::move(lambda),
                                         took_all, places);
      return {std::string(), took_all ? std::next(next) : next};
    }
    const std::string_view lifted = lifted_part(*next);
    std::size_t at = continue_bracket_scan(lifted, scan);
    if (run.observer)
      run.observer->lifting.bytes_scanned += at == std::string_view::npos ? lifted.size() : at + 1;
    if (at != std::string_view::npos) {
      lambda.append(lifted.substr(0, at + 1));
      if (run.options.line_directives) {
        MarkReader reader{next->lifted_front, 0, next->lifted_from};
        next->lifted_front = read_marks_to(run, reader, next->lifted, next->lifted_from + at + 1);
        count_on_after_name(run, *piece, Location{no_parent, 0}, next->lifted_front);
      }
      next->lifted_from += at + 1;
      break;
    }
    lambda.append(lifted);
    const std::string_view rest = unsearched_part(*next);
    at = continue_bracket_scan(rest, scan);
    if (run.observer)
      run.observer->lifting.bytes_scanned += at == std::string_view::npos ? rest.size() : at + 1;
    if (places)
      append_source_runs(*places, *next, next->cursor,
                         at == std::string_view::npos ? next->source.size() : next->cursor + at + 1,
                         lambda.size());
    if (at != std::string_view::npos) {
      lambda.append(rest.substr(0, at + 1));
      next->lifted.clear();
      next->lifted_from = 0;
      if (InputText *input = as<InputText>(*next))
        input->written = 0;
      next->cursor += at + 1;
      if (run.options.line_directives) {
        next->lifted_front = read_marks_to(run, next->reader, next->source, next->cursor);
        count_on_after_name(run, *piece, Location{no_parent, 0}, next->lifted_front);
      }
      break;
    }
    lambda.append(rest);
  }
  if (run.observer)
    run.observer->lifting.bytes_copied += lambda.size();
  return {std::move(lambda), next};
}

// Erases the pieces from after piece up to next, which a lambda that started in piece took whole,
// with the search places that lay in them; the search goes on in piece.
void erase_swallowed(Pieces &pieces, Pieces::iterator piece, Pieces::iterator next,
                     std::vector<Pieces::iterator> &search_places, GivenText *given) {
  // The search places run in text order from the top down, and piece is on top: those in the
  // swallowed pieces sit right beneath it, in the order of the pieces.
  search_places.pop_back();
  for (Pieces::iterator swallowed = std::next(piece); swallowed != next; ++swallowed) {
    if (!search_places.empty() && search_places.back() == swallowed)
      search_places.pop_back();
    // The lambda's definition may hold lambdas of its own, which take its place in the given text.
    if (given && given->input == &*swallowed)
      index_given(*given);
  }
  search_places.push_back(piece);
  pieces.erase(std::next(piece), next);
}

// Moves what is left to search of a piece behind its lifted part, releasing the source when
// anything was lifted from it, unless it must be held.
void move_rest_to_lifted(Run &run, Piece &piece, bool hold_source = false) {
  if (piece.lifted.empty())
    return;
  if (run.observer)
    run.observer->lifting.bytes_copied += piece.source.size() - piece.cursor;
  piece.lifted.append(piece.source, piece.cursor, std::string::npos);
  piece.cursor = piece.source.size();
  if (!hold_source)
    release_source(piece);
}

// The stack of prototypes on top of the text, made when the top is something else.
PrototypeStack &top_prototypes(Pieces &pieces) {
  if (!plays<PrototypeStack>(pieces.front()))
    pieces.push_front(Piece{PrototypeStack{}});
  return stack_of(pieces.front());
}

// The piece at the end of the text that takes new definitions, made when the end is something
// else.
Piece &end_definitions(Pieces &pieces) {
  if (!plays<Definitions>(pieces.back()))
    pieces.push_back(Piece{Definitions{}});
  return pieces.back();
}

// Gives block the room set aside in room once it has grown to 64 kB; true when it did.
bool take_room_when_grown(std::string &block, std::size_t &room) {
  if (room == 0 || block.size() < (std::size_t{1} << 16))
    return false;
  reserve_room(block, std::exchange(room, 0));
  return true;
}

// Gives the room set aside to the stack of prototypes on top and the definitions at the end when
// they have grown to it. Only between rounds, when no view points into their blocks: a lambda
// found in the definitions is read where it stands while its definition is built.
void give_room_to_grown_blocks(Pieces &pieces, ReservedRoom &room) {
  if (PrototypeStack *stack = as<PrototypeStack>(pieces.front());
      stack && take_room_when_grown(stack->bytes, room.prototypes))
    reserve_room(stack->starts, stack->bytes.capacity() / 32); // as many prototypes of 32 bytes
  if (plays<Definitions>(pieces.back()))
    take_room_when_grown(pieces.back().source, room.definitions);
}

// Keeps the memory of deep nesting linear: drops the searched front of the definitions once it
// outweighs the rest. With lambdas nested deep, each definition holds nearly all of the one
// before, and keeping them all would take memory that grows with the square of the depth. With
// line marks, the mark of the line the search stands on is taken from the front first.
void drop_searched_definitions(Run &run, Piece &piece) {
  if (piece.cursor > piece.source.size() / 2) {
    if (run.observer)
      run.observer->lifting.bytes_copied += piece.source.size() - piece.cursor;
    if (run.options.line_directives) {
      read_marks_to(run, piece.reader, piece.source, piece.cursor);
      piece.reader.through = 0;
    }
    piece.source.erase(0, piece.cursor);
    definitions_of(piece).source_offset += piece.cursor;
    piece.cursor = 0;
  }
}

// Once a prototype that was searched before anything else is done with, it joins the stack of
// prototypes behind it, and the stack that its own lambdas' prototypes started in front of it
// joins that one too: otherwise every such prototype would leave two pieces behind for good.
// Both are clean and searched by nobody, so only their bytes move.
void fold_into_stack(Pieces &pieces, Pieces::iterator searched, PassObserver *observer) {
  const Pieces::iterator behind = std::next(searched);
  if (behind == pieces.end() || !plays<PrototypeStack>(*behind))
    return;
  PrototypeStack &stack = stack_of(*behind);
  stack.starts.push_back(stack.bytes.size());
  stack.bytes.append(lifted_part(*searched)).append(unsearched_part(*searched));
  if (observer)
    observer->lifting.bytes_copied +=
        lifted_part(*searched).size() + unsearched_part(*searched).size();
  if (searched != pieces.begin() && plays<PrototypeStack>(*std::prev(searched))) {
    // The prototypes in front are newer: they go on top, oldest first as a stack holds them.
    const Pieces::iterator front = std::prev(searched);
    const PrototypeStack &newer = stack_of(*front);
    const std::size_t shift = stack.bytes.size();
    for (const std::size_t at : newer.starts)
      stack.starts.push_back(shift + at);
    stack.bytes.append(newer.bytes);
    if (observer)
      observer->lifting.bytes_copied += newer.bytes.size();
    pieces.erase(front);
  }
  pieces.erase(searched);
}

// A prototype that holds "{(" is searched before anything else: it leaves the stack as a lone
// prototype on top, the new top search place. stack is the one on top, which the prototype was
// just pushed on; places are the runs of its bytes' places when lines are tracked.
void search_prototype_first(Pieces &pieces, PrototypeStack &stack,
                            std::vector<Pieces::iterator> &search_places, PlaceRuns places) {
  Piece prototype{LonePrototype{std::move(places)}};
  prototype.source = stack.bytes.substr(stack.starts.back());
  stack.bytes.resize(stack.starts.back());
  stack.starts.pop_back();
  pieces.push_front(std::move(prototype));
  search_places.push_back(pieces.begin());
}

// The text of piece in order, as views of its stretches, appended to out: a stack's prototypes
// newest first; the definitions' ropes where they stand.
void append_piece_stretches(const Piece &piece, std::vector<std::string_view> &out) {
  if (const PrototypeStack *stack = as<PrototypeStack>(piece)) {
    for (std::size_t k = stack->starts.size(); k-- > 0;)
      out.push_back(stacked_prototype(*stack, k));
    return;
  }
  const Definitions *defs = as<Definitions>(piece);
  if (defs)
    append_rope_stretches(defs->lifted_rope, out);
  if (const std::string_view lifted = lifted_part(piece); !lifted.empty())
    out.push_back(lifted);
  if (defs)
    append_rope_stretches(defs->unsearched_rope, out);
  if (const std::string_view rest = unsearched_part(piece); !rest.empty())
    out.push_back(rest);
}

// Where the lambda that stands at index place of the given text stands in the user's files.
Location locate_given(const Run &run, GivenText &given, std::size_t place) {
  if (given.input)
    index_given(given);
  if (given.marked)
    place = unmarked_index(*given.marked, place);
  return locate(run.file.sources, given.lines, place);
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
// tail to definitions, where M is mark and X is prefix, or nothing when R begins with the word
// static or extern; when R holds a ';', X goes after the last one, before the function's own type.
// The tail (the body and ";}\n", or nothing for a caller that adds them) joins the same growth of
// the definitions.
template <typename... Tail>
void emit_function(std::string_view name, std::string_view prefix, std::string_view mark,
                   std::string_view return_type, std::string_view parameters,
                   std::string &prototypes, std::string &definitions, const Tail &...tail) {
  const FunctionHead head = split_function_head(prefix, return_type);
  append_parts(prototypes, mark, head.declarations, head.prefix, head.return_type, " ", name, "(",
               parameters, ");\n");
  append_parts(definitions, "\n", mark, head.declarations, head.prefix, head.return_type, " ", name,
               "(", parameters, "){", tail...);
}

// Splits the lambda text (from its "{(" to its balancing bracket) into return type, parameters
// and body and appends its prototype to prototypes and its definition to definitions, each with
// prefix before the return type unless that begins with a storage class, and mark (a line mark
// or nothing) in front; returns the problem that prevents it, if any. lambda must not lie in
// either string.
std::optional<Problem> build_lifted_function(std::string_view lambda, std::string_view name,
                                             std::string_view prefix, std::string_view mark,
                                             std::string &prototypes, std::string &definitions) {
  const std::size_t close = lambda.find(')');
  if (close == std::string_view::npos)
    return Problem::lambda_without_parenthesis;
  const std::string_view signature = lambda.substr(2, close - 2);
  // Everything after the ')' but the balancing bracket; empty when the lambda ends at the ')'.
  const std::string_view body =
      close + 2 <= lambda.size() ? lambda.substr(close + 1, lambda.size() - close - 2) : "";
  const std::size_t colon = signature.find(':');
  if (colon == std::string_view::npos)
    return Problem::lambda_without_colon;
  emit_function(name, prefix, mark, signature.substr(0, colon), signature.substr(colon + 1),
                prototypes, definitions, body, ";}\n");
  return std::nullopt;
}

// Where the parts of a lambda's text and of its generated function lie: the ':' and the first ')'
// of its signature and its size; the length of the declarations its return type opens with, and
// of the prefix written after them. And where a "{(" may be found in the function: in the return
// type or the parameters (then its prototype holds one too), or where the body starts with '('.
struct FunctionParts {
  std::size_t colon = 0;
  std::size_t close = 0;
  std::size_t size = 0;
  std::size_t declarations = 0;
  std::size_t prefix = 0;
  bool signature_opens = false;
  bool body_opens = false;
};

FunctionParts function_parts(std::string_view prefix, std::string_view return_type,
                             std::size_t colon, std::size_t close, std::size_t size,
                             bool signature_opens, bool body_opens) {
  const FunctionHead head = split_function_head(prefix, return_type);
  return {colon,           close,     size, head.declarations.size(), head.prefix.size(),
          signature_opens, body_opens};
}

// Appends to out the runs of the prototype (or, when definition is set, the definition) of the
// lambda whose text's runs are lambda, written from offset at of out's text on as
// emit_function lays it out: mark, declarations, prefix, own
// return type, " ", name, "(", parameters, ");\n" (or "\n" first, and "){", body, ";}\n" last).
// place is the lambda's own: the '{' before the body stands there, and so does the function's first
// byte when out holds no runs yet. Only bytes where a "{(" may start are given their runs: the
// others stand where the run before them says, which nothing asks.
void append_function_runs(PlaceRuns &out, const PlaceRuns &lambda, const FunctionParts &parts,
                          std::size_t place, std::size_t at, bool definition, std::size_t mark_size,
                          std::size_t name_size) {
  const auto copied = [&](std::size_t from, std::size_t to, std::size_t to_at) {
    if (from < to)
      append_runs(out, lambda, run_before(lambda, from), from, to, to_at);
  };
  if (out.empty())
    push_run(out, {at, place});
  std::size_t p = at + (definition ? 1 : 0) + mark_size;
  const std::size_t own_type = 2 + parts.declarations;
  if (parts.signature_opens)
    copied(2, own_type, p);
  p += parts.declarations + parts.prefix;
  if (parts.signature_opens)
    copied(own_type, parts.colon, p);
  p += parts.colon - own_type + 1 + name_size + 1;
  if (parts.signature_opens)
    copied(parts.colon + 1, parts.close, p);
  p += parts.close - parts.colon - 1;
  if (!definition)
    return;
  if (parts.body_opens)
    push_run(out, {p + 1, place});
  const std::size_t body_end = parts.close + 2 <= parts.size ? parts.size - 1 : parts.close + 1;
  copied(parts.close + 1, body_end, p + 2);
}

// Moves the search on from the top place, which holds no further "{(": to the place beneath it,
// or for the frontier to the piece after it. False when nothing is left to search.
bool move_search_on(Lifting &lifting) {
  GivenText &given = lifting.given;
  const Pieces::iterator piece = lifting.search_places.back();
  const bool hold = given.input == &*piece && !piece->lifted.empty();
  given.input_searched = given.input_searched || hold;
  move_rest_to_lifted(lifting.run, *piece, hold);
  if (lifting.search_places.size() > 1) {
    lifting.search_places.pop_back();
    if (plays<LonePrototype>(*piece))
      fold_into_stack(lifting.pieces, piece, lifting.run.observer);
  } else if (std::next(piece) != lifting.pieces.end()) {
    lifting.search_places.back() = std::next(piece); // the frontier moves on to the definitions
  } else {
    return false;
  }
  return true;
}

// The name of the lambda taken up next, which uses up its number; valid until the next one.
std::string_view next_name(Lifting &lifting) {
  std::string &name = lifting.name_buffer;
  const std::size_t stem = lifting.run.options.lambda_name.size();
  const char *name_end =
      std::to_chars(name.data() + stem, name.data() + name.size(), lifting.run.lambda_counter++)
          .ptr;
  return std::string_view(name.data(), static_cast<std::size_t>(name_end - name.data()));
}

// A lambda just taken up: its name, where it stands (see GivenText) and, with line marks, the
// place of its "{(" in the user's files.
struct TakenLambda {
  std::string_view name;
  std::size_t place = 0;
  Location line_place;
};

// A lambda taken up: numbered, and with line marks given the mark of its line, which stands at
// line_place (read only with line marks).
TakenLambda name_next_lambda(Lifting &lifting, const Location &line_place) {
  TakenLambda taken;
  if (lifting.run.options.line_directives) {
    taken.line_place = line_place;
    lifting.mark.clear();
    append_line_mark(lifting.run, lifting.mark, MarkKind::function, taken.line_place);
  }
  taken.name = next_name(lifting);
  if (lifting.run.observer)
    ++lifting.run.observer->lifting.lambdas;
  return taken;
}

// Takes up the lambda whose "{(" stands at source index start of the top search place: numbers it,
// makes the mark of its line, moves the text before it to the lifted part, followed by its name
// (in place, the name follows once the lambda's text is used: see write_name_in_place), and finds
// where it stands (see GivenText).
TakenLambda take_lambda_at(Lifting &lifting, std::size_t start) {
  Run &run = lifting.run;
  const Pieces::iterator piece = lifting.search_places.back();
  TakenLambda taken = name_next_lambda(
      lifting, run.options.line_directives ? read_marks_to(run, piece->reader, piece->source, start)
                                           : Location{});
  if (run.observer)
    run.observer->lifting.bytes_copied += start - piece->cursor + taken.name.size();
  InputText *input = as<InputText>(*piece);
  if (input && input->in_place) {
    // The name is written once the lambda's text, which it may cover, has been used.
    const std::size_t gap = start - piece->cursor;
    if (input->written != piece->cursor)
      std::memmove(piece->source.data() + input->written, piece->source.data() + piece->cursor,
                   gap);
    input->written += gap;
    taken.place = start;
    return taken;
  }
  if (piece->lifted.empty()) {
    const std::size_t room = lifting.given_size;
    reserve_room(piece->lifted,
                 input ? room + room / 2 + 64 : piece->source.size() - piece->cursor);
    // Prototypes will stand before the input's first line, which then needs a mark of its own.
    if (run.options.line_directives && input && piece->cursor == 0 && piece->source[0] != '\0')
      append_line_mark(run, piece->lifted, MarkKind::line, Location{0, 1});
  }
  append_parts(piece->lifted,
               std::string_view(piece->source).substr(piece->cursor, start - piece->cursor),
               taken.name);
  if (lifting.given.input_searched && lifting.given.input)
    index_given(lifting.given); // a lambda found after the input's piece is searched
  // Taken before a piece that takes new definitions may drop its front.
  taken.place = run.options.track_lines ? source_place(*piece, start) : start;
  return taken;
}

// The text of the lambda taken up at source index start of the top search place, removed from the
// text, with the pieces it swallowed whole: the search goes on after it. It points into the
// piece, where room for its definition is set aside first when that piece takes definitions, or
// into lifting.copied when it ran past the piece; when it ran into the definitions, it is in
// lifting.long_lambda instead (see cut_spanning_lambda), which the caller cleared.
std::string_view cut_out_lambda(Lifting &lifting, std::size_t start, const TakenLambda &taken) {
  Run &run = lifting.run;
  const Pieces::iterator piece = lifting.search_places.back();
  BracketScan scan;
  const std::size_t end =
      continue_bracket_scan(std::string_view(piece->source).substr(start + 1), scan);
  if (run.observer)
    run.observer->lifting.bytes_scanned +=
        end == std::string_view::npos ? piece->source.size() - start : end + 2;
  PlaceRuns *const places = run.options.track_lines ? &lifting.lambda_places : nullptr;
  lifting.lambda_places.clear();
  if (end == std::string_view::npos) {
    Pieces::iterator next;
    std::tie(lifting.copied, next) = cut_spanning_lambda(
        run, lifting.pieces, piece, start, scan, lifting.long_lambda, lifting.arena, places);
    lifting.unclosed = next == lifting.pieces.end();
    erase_swallowed(lifting.pieces, piece, next, lifting.search_places,
                    run.options.track_lines ? &lifting.given : nullptr);
    return lifting.copied;
  }
  lifting.unclosed = false;
  if (places)
    append_source_runs(*places, *piece, start, start + end + 2, 0);
  if (plays<Definitions>(*piece)) {
    // The definition goes to the end of this very piece: with room for it set aside first, its
    // bytes stay where they are while it is appended, and the lambda is read where it stands.
    const std::size_t needed = piece->source.size() + end + 2 + lifting.mark.size() +
                               run.options.function_prefix.size() + taken.name.size() + 8;
    if (piece->source.capacity() < needed)
      piece->source.reserve(std::max(needed, 2 * piece->source.capacity()));
  }
  const std::string_view lambda = std::string_view(piece->source).substr(start, end + 2);
  piece->cursor = start + end + 2;
  if (run.options.line_directives)
    count_on_after_name(run, *piece, taken.line_place,
                        read_marks_to(run, piece->reader, piece->source, piece->cursor));
  return lambda;
}

// Reports a problem of the lambda just taken up, at once, or once lifting is done when lines are
// tracked (see tell_lambda_problems).
void report_lambda_problem(Lifting &lifting, Problem problem, const TakenLambda &taken) {
  Run &run = lifting.run;
  if (!run.options.track_lines)
    report(run, problem, taken.name, 0, nullptr);
  else
    lifting.problems.push_back({taken.place, problem, std::string(taken.name)});
}

// Reports why the lambda just taken up cannot be split; its name stays where it stood, and there is
// nothing to declare or define. Otherwise, in the compiler style, reports a lambda whose brackets
// never balance, which is lifted all the same: clift takes the text's last byte for its bracket.
void report_signature_or_brackets(Lifting &lifting, std::optional<Problem> problem,
                                  const TakenLambda &taken) {
  if (problem)
    report_lambda_problem(lifting, *problem, taken);
  else if (lifting.unclosed && lifting.run.options.style == MessageStyle::compiler)
    report_lambda_problem(lifting, Problem::lambda_unclosed, taken);
}

// Tells the problems held back, in the order in which their lambdas stand in the given text.
void tell_lambda_problems(Lifting &lifting) {
  std::stable_sort(
      lifting.problems.begin(), lifting.problems.end(),
      [](const LambdaProblem &a, const LambdaProblem &b) { return a.place < b.place; });
  for (const LambdaProblem &problem : lifting.problems) {
    const Location where = locate_given(lifting.run, lifting.given, problem.place);
    report(lifting.run, problem.problem, problem.name, 0, &where);
  }
  lifting.problems.clear();
}

// The runs of the places of the prototype of the lambda just lifted, which holds "{(", when lines
// are tracked.
PlaceRuns prototype_runs(const Lifting &lifting, const FunctionParts &parts,
                         const TakenLambda &taken) {
  PlaceRuns runs;
  if (lifting.run.options.track_lines)
    append_function_runs(runs, lifting.lambda_places, parts, taken.place, 0, false,
                         lifting.mark.size(), taken.name.size());
  return runs;
}

// Puts the prototype of the lambda on top of the text and its definition at the end, or reports
// why it cannot be split; a prototype that holds "{(" is searched next.
void add_lifted_function(Lifting &lifting, std::string_view lambda, const TakenLambda &taken) {
  Run &run = lifting.run;
  PrototypeStack &stack = top_prototypes(lifting.pieces);
  Piece &ends = end_definitions(lifting.pieces);
  Definitions &defs = definitions_of(ends);
  // The searched front of the definitions goes before the build, so that the new definition is
  // not moved with what follows the front, unless the lambda stands in it.
  const std::less_equal<const char *> at_or_before;
  const bool in_definitions = at_or_before(ends.source.data(), lambda.data()) &&
                              at_or_before(lambda.data(), ends.source.data() + ends.source.size());
  if (!in_definitions)
    drop_searched_definitions(run, ends);
  const std::size_t prototype = stack.bytes.size();
  const std::size_t definition = defs.source_offset + ends.source.size();
  const std::optional<Problem> problem = build_lifted_function(
      lambda, taken.name, run.options.function_prefix, lifting.mark, stack.bytes, ends.source);
  const bool opens =
      !problem && find_lambda_opener(stack.bytes, prototype) != std::string_view::npos;
  // Only a definition where a "{(" may be found needs the places of its bytes: one whose
  // prototype holds one, whose body starts with '(' or holds one; the others stand where the run
  // before them says, which nothing asks.
  FunctionParts parts;
  bool placed = false;
  if (!problem && run.options.track_lines) {
    // Read while the lambda's text stands where it stood.
    const std::size_t close = lambda.find(')');
    const bool body_opens = close + 2 < lambda.size() && lambda[close + 1] == '(';
    placed = opens || body_opens || find_lambda_opener(lambda, 1) != std::string_view::npos;
    if (placed) {
      const std::size_t colon = lambda.find(':', 2);
      parts = function_parts(run.options.function_prefix, lambda.substr(2, colon - 2), colon, close,
                             lambda.size(), opens, body_opens);
    }
  }
  if (in_definitions)
    drop_searched_definitions(run, ends);
  if (run.observer)
    run.observer->lifting.bytes_copied +=
        stack.bytes.size() - prototype + defs.source_offset + ends.source.size() - definition;
  report_signature_or_brackets(lifting, problem, taken);
  if (problem)
    return;
  stack.starts.push_back(prototype);
  if (placed)
    append_function_runs(defs.places, lifting.lambda_places, parts, taken.place, definition, true,
                         lifting.mark.size(), taken.name.size());
  else if (run.options.track_lines && defs.places.empty())
    push_run(defs.places, {definition, taken.place}); // the first run stands at offset 0
  if (opens)
    search_prototype_first(lifting.pieces, stack, lifting.search_places,
                           prototype_runs(lifting, parts, taken));
}

// True when the lambda at start of the definitions' flat part does not end within
// run.options.long_lambda_bytes: it goes to the rope, where its text moves and is scanned without
// being read again.
bool runs_long(Run &run, const Piece &piece, std::size_t start) {
  const std::size_t long_lambda_bytes = run.options.long_lambda_bytes;
  const std::string_view after = std::string_view(piece.source).substr(start + 1);
  if (after.size() <= long_lambda_bytes)
    return false;
  if (run.observer)
    run.observer->lifting.bytes_scanned += long_lambda_bytes;
  BracketScan scan;
  return continue_bracket_scan(after.substr(0, long_lambda_bytes), scan) == std::string_view::npos;
}

// Fronts of the definitions' rope up to this long, such as the start of a definition before the
// lambda in its body, are copied to the lifted part: each copy is short, and the rope of the lifted
// part stays short.
constexpr std::size_t copied_front = 256;

// Moves the first n bytes of the definitions' rope to the back of their lifted part, without a
// copy when they are many, reading the marks among them.
void move_rope_front_to_lifted(Run &run, Piece &piece, std::size_t n) {
  Definitions &defs = definitions_of(piece);
  auto [front, rest] = split_rope(defs.unsearched_rope, n);
  if (run.options.line_directives)
    read_rope_marks(run, piece.reader, front);
  if (n <= copied_front) {
    append_rope_bytes(piece.lifted, front, 0, n);
    if (run.observer)
      run.observer->lifting.bytes_copied += n;
  } else {
    move_done_to_rope(piece);
    defs.lifted_rope = join_ropes(defs.lifted_rope, front);
  }
  defs.unsearched_rope = rest;
  defs.unsearched_rope_offset += n;
}

// As take_lambda_at, for the lambda whose "{(" stands at index start of the definitions' rope.
TakenLambda take_long_lambda_at(Lifting &lifting, std::size_t start) {
  Run &run = lifting.run;
  Piece &piece = *lifting.search_places.back();
  const std::size_t at = definitions_of(piece).unsearched_rope_offset + start;
  move_rope_front_to_lifted(run, piece, start);
  TakenLambda taken = name_next_lambda(lifting, place_of(piece.reader));
  piece.lifted.append(taken.name);
  if (run.observer)
    run.observer->lifting.bytes_copied += taken.name.size();
  if (lifting.given.input_searched && lifting.given.input)
    index_given(lifting.given); // a lambda found after the input's piece is searched
  if (run.options.track_lines)
    taken.place = definitions_place(definitions_of(piece), at);
  return taken;
}

// Moves the text of the lambda that now opens the definitions' rope into lifting.long_lambda. The
// definitions are the last piece: a lambda that does not end in them runs to the text's last byte.
void cut_out_long_lambda(Lifting &lifting, const TakenLambda &taken) {
  Run &run = lifting.run;
  Piece &piece = *lifting.search_places.back();
  Definitions &defs = definitions_of(piece);
  BracketScan scan;
  std::size_t end = scan_rope(defs.unsearched_rope, 1, scan);
  if (end == std::string_view::npos && piece.cursor < piece.source.size()) {
    const std::size_t scanned = rope_size(defs.unsearched_rope);
    move_rest_to_rope(piece, piece.cursor);
    end = scan_rope(defs.unsearched_rope, scanned, scan);
  }
  lifting.unclosed = end == std::string_view::npos;
  if (lifting.unclosed)
    end = rope_size(defs.unsearched_rope) - 1;
  lifting.lambda_places.clear();
  if (run.options.track_lines)
    append_definitions_runs(lifting.lambda_places, defs, defs.unsearched_rope_offset,
                            defs.unsearched_rope_offset + end + 1, 0);
  std::tie(lifting.long_lambda, defs.unsearched_rope) = split_rope(defs.unsearched_rope, end + 1);
  defs.unsearched_rope_offset += end + 1;
  if (run.options.line_directives)
    count_on_after_name(run, piece, taken.line_place,
                        read_rope_marks(run, piece.reader, lifting.long_lambda));
}

// As add_lifted_function, for lifting.long_lambda: the body moves into the definition as a part of
// the rope, which the definition joins at the end of the text.
void add_long_lifted_function(Lifting &lifting, const TakenLambda &taken) {
  Run &run = lifting.run;
  PrototypeStack &stack = top_prototypes(lifting.pieces);
  Piece &ends = end_definitions(lifting.pieces);
  Definitions &defs = definitions_of(ends);
  const Rope &lambda = lifting.long_lambda;
  const std::size_t size = rope_size(lambda);
  const std::size_t close = find_byte_in_rope(lambda, ')', 0, size);
  if (close == std::string_view::npos)
    return report_signature_or_brackets(lifting, Problem::lambda_without_parenthesis, taken);
  const std::size_t colon = find_byte_in_rope(lambda, ':', 2, close);
  if (colon == std::string_view::npos)
    return report_signature_or_brackets(lifting, Problem::lambda_without_colon, taken);
  report_signature_or_brackets(lifting, std::nullopt, taken);
  std::string signature;
  append_rope_bytes(signature, lambda, 2, close);
  const std::string_view return_type = std::string_view(signature).substr(0, colon - 2);
  const std::string_view parameters = std::string_view(signature).substr(colon - 1);
  const std::size_t prototype = stack.bytes.size();
  std::string head;
  emit_function(taken.name, run.options.function_prefix, lifting.mark, return_type, parameters,
                stack.bytes, head);
  const std::size_t body_end = close + 2 <= size ? size - 1 : close + 1;
  if (run.observer)
    run.observer->lifting.bytes_copied +=
        signature.size() + (stack.bytes.size() - prototype) + head.size() + 3;
  Rope definition;
  if (body_end - (close + 1) <= copied_front) {
    // A short body is copied, so that the definition is one stretch of the arena.
    append_rope_bytes(head, lambda, close + 1, body_end);
    if (run.observer)
      run.observer->lifting.bytes_copied += body_end - (close + 1);
    definition = arena_rope(lifting.arena, head.append(";}\n"));
  } else {
    definition = join_ropes(
        join_ropes(arena_rope(lifting.arena, head), subrope(lambda, close + 1, body_end)),
        arena_rope(lifting.arena, ";}\n"));
  }
  move_rest_to_rope(ends, ends.cursor);
  if (!defs.unsearched_rope)
    defs.unsearched_rope_offset = defs.source_offset;
  const bool opens = find_lambda_opener(stack.bytes, prototype) != std::string_view::npos;
  const FunctionParts parts =
      run.options.track_lines
          ? function_parts(run.options.function_prefix, return_type, colon, close, size, opens,
                           close + 2 < size &&
                               find_byte_in_rope(lambda, '(', close + 1, close + 2) !=
                                   std::string_view::npos)
          : FunctionParts{};
  if (run.options.track_lines)
    append_function_runs(defs.places, lifting.lambda_places, parts, taken.place, defs.source_offset,
                         true, lifting.mark.size(), taken.name.size());
  defs.unsearched_rope = join_ropes(defs.unsearched_rope, definition);
  defs.source_offset += rope_size(definition);
  stack.starts.push_back(prototype);
  if (opens)
    search_prototype_first(lifting.pieces, stack, lifting.search_places,
                           prototype_runs(lifting, parts, taken));
}

// Writes the name of the lambda just lifted from the input's piece, which lifts in place, after
// the part lifted so far; where it does not fit in what was read, the lifted part moves to a block
// of its own and the piece goes on as any other.
void write_name_in_place(Lifting &lifting, Piece &piece, std::string_view name) {
  InputText &input = std::get<InputText>(piece.role);
  if (input.written + name.size() <= piece.cursor) {
    std::memcpy(piece.source.data() + input.written, name.data(), name.size());
    input.written += name.size();
    return;
  }
  const std::size_t room = lifting.given_size;
  reserve_room(piece.lifted, room + room / 2 + 64);
  piece.lifted.assign(piece.source, 0, input.written).append(name);
  input.in_place = false;
  input.written = 0;
}

// The text in order, as parts of the pieces, which the parts then keep.
PartedText parts_of_pieces(Pieces &pieces) {
  auto kept = std::make_shared<Pieces>(std::move(pieces)); // a list moves without its nodes
  PartedText text;
  // A stack gives a part per prototype, any other piece at most four outside its ropes: enough
  // for all the parts but those of ropes, which the dense files never make.
  std::size_t count = 0;
  for (const Piece &piece : *kept)
    count += plays<PrototypeStack>(piece) ? std::get<PrototypeStack>(piece.role).starts.size() : 4;
  reserve_room(text.parts, count);
  for (const Piece &piece : *kept)
    append_piece_stretches(piece, text.parts);
  text.owners.push_back(std::move(kept));
  return text;
}

// One round in the definitions' rope, which the search reaches before their flat part: lifts the
// first lambda there, or moves the rope, which holds none, to the lifted part.
void lift_in_rope(Lifting &lifting, Piece &piece) {
  const Rope &rope = definitions_of(piece).unsearched_rope;
  const std::size_t start = find_opener_in_rope(rope, 0);
  if (start == std::string_view::npos) {
    move_rope_front_to_lifted(lifting.run, piece, rope_size(rope));
    return;
  }
  lifting.lifted_any = true;
  const TakenLambda taken = take_long_lambda_at(lifting, start);
  cut_out_long_lambda(lifting, taken);
  add_long_lifted_function(lifting, taken);
}

// One round in the flat part of the top search place: lifts the next lambda there, or moves the
// search on when there is none. False when nothing is left to search.
bool lift_in_flat(Lifting &lifting, Piece &piece) {
  Run &run = lifting.run;
  const std::size_t start = find_lambda_opener(piece.source, piece.cursor);
  if (run.observer)
    run.observer->lifting.bytes_scanned +=
        (start == std::string::npos ? piece.source.size() : start) -
        std::min(piece.cursor, piece.source.size());
  if (start == std::string::npos)
    return move_search_on(lifting);
  lifting.lifted_any = true;
  const TakenLambda taken = take_lambda_at(lifting, start);
  if (plays<Definitions>(piece) && runs_long(run, piece, start)) {
    move_rest_to_rope(piece, start);
    cut_out_long_lambda(lifting, taken);
    add_long_lifted_function(lifting, taken);
    return true;
  }
  lifting.long_lambda = nullptr;
  const std::string_view lambda = cut_out_lambda(lifting, start, taken);
  if (lifting.long_lambda) // it ran into the definitions
    add_long_lifted_function(lifting, taken);
  else
    add_lifted_function(lifting, lambda, taken);
  if (const InputText *input = as<InputText>(piece); input && input->in_place)
    write_name_in_place(lifting, piece, taken.name);
  return true;
}

// Lifts every lambda of text, one round at a time; the result is in lifting's pieces.
void lift_all(Lifting &lifting, std::string text) {
  Run &run = lifting.run;
  Pieces &pieces = lifting.pieces;
  pieces.push_back(Piece{InputText{!run.options.track_lines, 0}});
  pieces.back().source = std::move(text);
  lifting.search_places.push_back(pieces.begin());
  if (run.options.track_lines)
    lifting.given.input = &pieces.back();
  if (run.options.line_directives)
    lifting.given.marked = &run.file.sources;
  for (bool more = true; more;) {
    give_room_to_grown_blocks(pieces, lifting.room);
    Piece &piece = *lifting.search_places.back();
    if (const Definitions *defs = as<Definitions>(piece); defs && defs->unsearched_rope)
      lift_in_rope(lifting, piece);
    else
      more = lift_in_flat(lifting, piece);
    if (run.observer && run.observer->after_lifting_round)
      run.observer->after_lifting_round(lifting);
  }
  tell_lambda_problems(lifting);
  if (lifting.given.input_searched && lifting.given.input)
    release_source(*lifting.given.input);
}

} // namespace

PartedText lift_lambdas(Run &run, std::string text) {
  const std::size_t size = text.size();
  Lifting lifting(run, size);
  lift_all(lifting, std::move(text));
  if (!lifting.lifted_any) {
    PartedText same; // no lambda: the very same text
    auto text = std::make_shared<std::string>(std::move(lifting.pieces.front().source));
    same.parts.emplace_back(*text);
    same.owners.push_back(std::move(text));
    return same;
  }
  return parts_of_pieces(lifting.pieces);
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

} // namespace clift
