// The state of lambda lifting, for lift_lambdas.cpp and for the tests that check its invariants
// after every round (see PassObserver). lift_lambdas.cpp's head comment tells how it works.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "passes/line_marks.h"
#include "passes/rope.h"
#include "passes/run.h"

namespace clift {

// Prototypes that hold no "{(", never searched again: bytes holds them oldest first, each from its
// entry in starts on, and the text reads them newest first.
//
// Invariants: starts begins with 0 when it is not empty and rises, every entry below
// bytes.size(); bytes holds no "{(".
struct PrototypeStack {
  std::string bytes;
  std::vector<std::size_t> starts;
};

// A stretch of the text that the flat tier searches front to back: source[0..cursor] is searched,
// and its bytes, with names in place of the lambdas found, are the lifted part; source[cursor..]
// is still to search. The lifted part is lifted, or, for the input lifted in place,
// source[0..written]: written over the front of source, which was read already.
//
// Invariants: cursor <= source.size(); the lifted part holds no "{("; in place, lifted is empty
// and written <= cursor (a name is written only where it fits: see write_name_in_place).
struct FlatStretch {
  std::string source;
  std::size_t cursor = 0;
  std::string lifted;
  bool in_place = false;
  std::size_t written = 0;
  // With lines tracked: where the bytes of source stand, read up to the search.
  MarkReader reader;
};

// The flat tier, which lifts ordinary text in one pass: the text reads the prototypes newest
// first, the input's stretch, then the definitions' stretch, a queue that takes each new
// definition at its back and is searched once the input is.
//
// Invariants: no "{(" lies in the prototypes, nor before the search: while the input is searched
// the definitions are all unsearched (their cursor is 0); once it is done, the rest of its source
// (source[cursor..], kept where it lifts in place) is searched too. No "{(" forms where two
// stretches meet: prototypes and definitions end with a line end, and definitions begin with one.
struct FlatTier {
  PrototypeStack prototypes;
  FlatStretch input;
  FlatStretch definitions;
  bool input_searched = false;
};

// The rope tier, to which the flat tier hands over at the first lambda that does not fit it: the
// whole text as two ropes, the searched part, then the rest, whose front every round searches.
// Keeping the searched part apart keeps the rope that rounds cut small: it only grows at its ends.
//
// Invariants: both ropes are sound (see RopeNode); searched holds no "{(", and none forms where
// the two meet (searched ends with a name, a mark or a line end, or else unsearched begins with the
// definitions' line end).
struct RopeTier {
  Rope searched;
  Rope unsearched;
};

// Room set aside, from the size of the text in hand, for the prototypes and the definitions of
// the flat tier, given to each once it grows to 64 kB (see give_room_to_grown_blocks): until then
// they grow as they fill, and one that gets this far most likely fills its room, while capacity
// never written costs no memory and growing would copy.
struct ReservedRoom {
  std::size_t prototypes;
  std::size_t definitions;
};

// The state of one call of lift_lambdas: the flat tier until it hands over, then the rope tier.
struct Lifting {
  Lifting(Run &run, std::size_t given_size)
      : run(run), given_size(given_size), room{given_size / 4, given_size / 2},
        name_buffer(run.options.lambda_name + std::string(20, '0')) {}

  Run &run;
  bool in_rope = false;
  FlatTier flat;
  RopeTier rope;
  std::size_t given_size; // of the text lifting was given
  ReservedRoom room;
  // The block the rope tier writes its short stretches into (prototypes, names, definitions with
  // short bodies) one after the other, until it is full: see written_rope.
  std::shared_ptr<RopeBlock> arena;
  std::string mark; // with lines tracked: the mark that names the line of the lambda's "{("
  // run.options.lambda_name, then room for the number of the lambda taken up last (20 digits at
  // most)
  std::string name_buffer;
  bool lifted_any = false; // a lambda was taken up
};

/// The lifted part of a stretch, and the part still to search.
std::string_view lifted_part(const FlatStretch &stretch);
std::string_view unsearched_part(const FlatStretch &stretch);

/// The kth prototype of a stack, oldest first.
std::string_view stacked_prototype(const PrototypeStack &stack, std::size_t k);

} // namespace clift
