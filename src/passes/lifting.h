// The state of lambda lifting, for lift_lambdas.cpp and for the tests that check its invariants
// after every round (see PassObserver). lift_lambdas.cpp's head comment tells how it works.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "passes/line_marks.h"
#include "passes/rope.h"
#include "passes/run.h"

namespace clift {

// Where a stretch of bytes stands in the text that lifting was given: from offset on, up to the
// next run's offset, the bytes of the text that the run describes stand at indices place,
// place + 1, ... of the given text (a lambda's place is such an index, that of the '{' of its
// "{("; a Location, file and line, is made of it only when a message is told).
struct PlaceRun {
  std::size_t offset;
  std::size_t place;
};

// The runs of a text, at rising offsets, the first at offset 0.
using PlaceRuns = std::vector<PlaceRun>;

// The roles a piece of the text plays, each with what only it keeps.

// Searched prototypes without "{(", never searched again: bytes holds them oldest first, each from
// its entry in starts on, and the text reads them newest first.
struct PrototypeStack {
  std::string bytes;
  std::vector<std::size_t> starts;
};

// One prototype out of a stack: one that holds "{(", searched before everything behind it, its
// text in source and, when lines are tracked, the runs of its places; or one that a lambda running
// into its stack took apart, clean, its text in lifted and no runs.
struct LonePrototype {
  PlaceRuns places;
};

// The text that lifting was given. While lines are not tracked it starts out lifting in place:
// its lifted part is written over the front of source, which it has read already, as
// source[lifted_from..written], and lifted stays empty; so lifted_from <= written <= cursor. The
// part is never longer than what was read, since a name is written only where it fits; a name
// that does not fit moves the part to lifted and ends lifting in place for good (see
// write_name_in_place).
struct InputText {
  bool in_place = false;
  std::size_t written = 0;
};

// The definitions so far, oldest first, as one stream of bytes; new ones are appended. The long
// ones, those of lambdas with long texts, lie in a rope between lifted and source:
// unsearched_rope, still to search, holds the stream from offset unsearched_rope_offset on. Then
// source holds the definitions made since; source_offset is the stream offset of source[0] (the
// bytes before it were dropped from its front or moved to the rope). The lifted part starts with a
// rope too, lifted_rope, before lifted[lifted_from..]: what is searched of unsearched_rope goes
// there without a copy.
struct Definitions {
  Rope unsearched_rope;
  std::size_t unsearched_rope_offset = 0;
  Rope lifted_rope;
  std::size_t source_offset = 0;
  // Kept when lines are tracked: the runs of the places of the definitions, by stream offset.
  PlaceRuns places;
  std::size_t next_place = 0; // runs before this one start at or before the search position
};

using Role = std::variant<PrototypeStack, LonePrototype, InputText, Definitions>;

// A piece of the text in one of the roles. All but a stack are a stretch: the part already
// searched and lifted, lifted[lifted_from..], then the part still to search, source[cursor..];
// the definitions read lifted_rope, lifted[lifted_from..], unsearched_rope, source[cursor..]. A
// stack keeps its bytes in its role and leaves the stretch empty.
//
// Invariants, which the tests check after every round (tests/passes/lifting_invariants.cpp):
// - In text order come prototype stacks and lone prototypes (newest first), then the input, then
//   the definitions; there is at most one input piece and at most one definitions piece, the last.
// - No lifted part (lifted_rope, lifted[lifted_from..]) and no prototype stack holds "{(", and
//   no "{(" is split between two stretches that follow each other in the text, but inside a rope,
//   which is searched across its stretches. A stack's prototypes start at 0 and at rising offsets
//   of its bytes; the runs of places of the definitions start at rising offsets.
// - Ropes are sound (see RopeNode); unsearched_rope ends where source[cursor] stands in the stream
//   of definitions: unsearched_rope_offset + its size = source_offset + cursor.
// - The search places (see Lifting::search_places) stand on pieces other than stacks, in text order
//   from the top of their stack down; every piece before the frontier that is no search place
//   holds nothing left to search.
struct Piece {
  explicit Piece(Role role) : role(std::move(role)) {}

  Role role;
  std::string lifted;
  std::size_t lifted_from = 0;
  std::string source;
  std::size_t cursor = 0;
  // With line marks: where the bytes of source stand, read up to the search (while
  // unsearched_rope holds bytes, where its first byte stands), and where the first byte of the
  // lifted part stands.
  MarkReader reader;
  Location lifted_front{0, 1};
};

// The role of piece when it plays R, or null.
template <class R> R *as(Piece &piece) {
  return std::get_if<R>(&piece.role);
}
template <class R> const R *as(const Piece &piece) {
  return std::get_if<R>(&piece.role);
}
template <class R> bool plays(const Piece &piece) {
  return std::holds_alternative<R>(piece.role);
}
// The role of a piece that its caller knows to play it.
inline Definitions &definitions_of(Piece &piece) {
  return std::get<Definitions>(piece.role);
}
inline PrototypeStack &stack_of(Piece &piece) {
  return std::get<PrototypeStack>(piece.role);
}

using Pieces = std::list<Piece>;

// With lines tracked, the text that lifting was given, in which every lambda's place is an index:
// the source of the input's piece while that holds it, else the positions of its line ends.
struct GivenText {
  Piece *input = nullptr;            // null once lines holds the index
  bool input_searched = false;       // input is searched: it holds its source only for this
  const SourceMap *marked = nullptr; // with line marks, the map that says where they stand
  LineIndex lines;                   // of the text without them
};

// Room set aside, from the size of the text in hand, for a stack of prototypes and a piece of
// definitions, given to the first of each that grows to 64 kB (see give_room_to_grown_blocks):
// until then they grow as they fill, and one that gets this far most likely fills its room, while
// capacity never written costs no memory and growing would copy. Later ones grow as they fill,
// since a reservation each would add up with their number.
struct ReservedRoom {
  std::size_t prototypes;
  std::size_t definitions;
};

// A problem of a lambda, held back to be told in the order of the places (see GivenText).
struct LambdaProblem {
  std::size_t place;
  Problem problem;
  std::string name;
};

// The state of one call of lift_lambdas.
struct Lifting {
  Lifting(Run &run, std::size_t given_size)
      : run(run), given_size(given_size), room{given_size / 4, given_size / 2},
        name_buffer(run.options.lambda_name + std::string(20, '0')) {}

  Run &run;
  Pieces pieces;
  // Where the search must go on, the place searched first last. The bottom one is the frontier:
  // the pieces after it are not searched yet, those between two places are clean.
  std::vector<Pieces::iterator> search_places;
  std::size_t given_size; // of the text lifting was given
  ReservedRoom room;
  GivenText given;
  std::string copied; // a lambda's text, when it cannot be looked at where it stands
  Rope long_lambda;   // a lambda's text, when it lies in the definitions' rope
  // The fixed parts of long definitions, one after the other: a block that only grows, so that
  // none of them needs a block of its own.
  std::shared_ptr<RopeBlock> arena;
  std::string mark; // with line marks: the one that names the lambda's own line
  // run.options.lambda_name, then room for the number of the lambda taken up last (20 digits at
  // most)
  std::string name_buffer;
  bool lifted_any = false; // a lambda was taken up
  // Of the lambda just cut out: whether its brackets never balance and, when lines are tracked,
  // the runs of its text's places.
  bool unclosed = false;
  PlaceRuns lambda_places;
  std::vector<LambdaProblem> problems; // held back while lines are tracked
};

/// The lifted part of a stretch, and the part still to search.
std::string_view lifted_part(const Piece &piece);
std::string_view unsearched_part(const Piece &piece);

/// The kth prototype of a stack, oldest first.
std::string_view stacked_prototype(const PrototypeStack &stack, std::size_t k);

} // namespace clift
