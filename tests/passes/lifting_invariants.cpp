// The invariants of lifting's state, written at clift::FlatTier, clift::FlatStretch,
// clift::PrototypeStack and clift::RopeTier, checked after every round.
#include "passes/lifting_invariants.h"

#include <stdexcept>
#include <string>

#include "passes/rope_checks.h"

namespace clift_test {

using namespace clift;

namespace {

// Throwing ends the check at the first broken rule, so later checks can lean on earlier ones.
[[noreturn]] void invariant_broken(const char *what) {
  throw std::logic_error(std::string("lifting invariant broken: ") + what);
}

bool holds_opener(std::string_view bytes) {
  return bytes.find("{(") != std::string_view::npos;
}

void check_stack(const PrototypeStack &stack) {
  if (holds_opener(stack.bytes))
    invariant_broken("\"{(\" in the prototypes");
  const std::vector<std::size_t> &starts = stack.starts;
  if (!starts.empty() && starts.front() != 0)
    invariant_broken("prototypes that do not start with a prototype");
  // Starts must rise strictly and stay below the end, so no prototype is empty: with 20 bytes,
  // starts 0 and 12 pass, while 0, 12, 12 or 0, 20 fail. check_flat depends on this when it reads
  // the last byte of each prototype.
  for (std::size_t k = 0; k < starts.size(); ++k)
    if ((k > 0 && starts[k] <= starts[k - 1]) || starts[k] >= stack.bytes.size())
      invariant_broken("prototypes out of place");
}

void check_stretch(const FlatStretch &stretch) {
  if (stretch.cursor > stretch.source.size())
    invariant_broken("a cursor past the source");
  // In place, the lifted bytes share the source's buffer, so the separate string stays empty and
  // the write position may not overtake the cursor, or unread bytes would be lost.
  if (stretch.in_place && (!stretch.lifted.empty() || stretch.written > stretch.cursor))
    invariant_broken("a stretch lifted in place whose lifted part is out of place");
  if (holds_opener(lifted_part(stretch)))
    invariant_broken("\"{(\" in a lifted part");
}

void check_flat(const FlatTier &flat) {
  check_stack(flat.prototypes);
  check_stretch(flat.input);
  check_stretch(flat.definitions);
  const FlatStretch &definitions = flat.definitions;
  if (!flat.input_searched && (definitions.cursor != 0 || !definitions.lifted.empty()))
    invariant_broken("definitions searched before the input");
  if (flat.input_searched && !unsearched_part(flat.input).empty() && !flat.input.in_place &&
      !flat.input.lifted.empty())
    invariant_broken("an input searched whose rest was not moved to its lifted part");
  // The text up to the search holds no "{(", none forms where stretches meet, and the stretches
  // of the definitions begin and end with a line end.
  std::string text;
  // The stack is read from its top down, because the prototype pushed last stands first in the
  // text: _lambda1 comes before _lambda0.
  for (std::size_t k = flat.prototypes.starts.size(); k-- > 0;) {
    const std::string_view prototype = stacked_prototype(flat.prototypes, k);
    if (prototype.back() != '\n')
      invariant_broken("a prototype that does not end with a line end");
    text.append(prototype);
  }
  text.append(lifted_part(flat.input));
  // Marks how much of the joined text has been searched. It stops after the input's lifted part
  // while the input is being searched, and moves past the definitions' lifted part afterwards.
  std::size_t searched = text.size();
  text.append(unsearched_part(flat.input));
  if (flat.input_searched)
    searched = text.size();
  const std::size_t definitions_start = text.size();
  text.append(lifted_part(definitions));
  if (flat.input_searched)
    searched = text.size();
  text.append(unsearched_part(definitions));
  // The extra byte catches a pair split by the mark: with searched at 5, a '{' at 4 and a '(' at 5
  // are found, but an opener starting at 5 is still allowed. At the end of the text substr just
  // takes what is there.
  if (holds_opener(std::string_view(text).substr(0, searched + 1)))
    invariant_broken("\"{(\" before the search");
  if (text.size() > definitions_start && (text[definitions_start] != '\n' || text.back() != '\n') &&
      !(lifted_part(definitions).empty() && unsearched_part(definitions).empty()))
    invariant_broken("definitions that do not begin and end with a line end");
}

void check_rope(const RopeTier &rope) {
  // Soundness comes first because the steps below rely on the sizes and summaries of the nodes.
  if (!rope_is_sound(rope.searched) || !rope_is_sound(rope.unsearched))
    invariant_broken("a rope that is not sound");
  std::string searched;
  append_rope_bytes(searched, rope.searched, 0, rope_size(rope.searched));
  if (holds_opener(searched))
    invariant_broken("\"{(\" in the searched part");
  // The flat copy covers pairs split between nodes of the searched rope, which leaves only the
  // seam between the two ropes. An empty unsearched rope is null and has no first byte.
  if (!searched.empty() && searched.back() == '{' && rope.unsearched &&
      rope.unsearched->summary.first == '(')
    invariant_broken("\"{(\" where the searched and the unsearched part meet");
}

} // namespace

void check_lifting_invariants(const Lifting &lifting) {
  if (lifting.in_rope)
    check_rope(lifting.rope);
  else
    check_flat(lifting.flat);
}

} // namespace clift_test
