// The invariants of lifting's state, written at clift::Piece, checked after every round.
#include "passes/lifting_invariants.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "passes/rope_checks.h"

namespace clift_test {

using namespace clift;

namespace {

[[noreturn]] void invariant_broken(const char *what) {
  throw std::logic_error(std::string("lifting invariant broken: ") + what);
}

} // namespace

void check_lifting_invariants(const Lifting &lifting) {
  const Pieces &pieces = lifting.pieces;
  const auto stage = [](const Piece &piece) {
    return plays<InputText>(piece) ? 1 : plays<Definitions>(piece) ? 2 : 0;
  };
  int last_stage = 0;
  std::size_t inputs = 0;
  std::string text; // the whole text, with the indexes at which its stretches meet
  std::vector<std::size_t> meets;
  std::vector<const Piece *> order;
  for (const Piece &piece : pieces) {
    if (stage(piece) < last_stage)
      invariant_broken("pieces out of text order");
    last_stage = stage(piece);
    inputs += plays<InputText>(piece);
    if (plays<Definitions>(piece) && &piece != &pieces.back())
      invariant_broken("definitions before the last piece");
    if (const PrototypeStack *stack = as<PrototypeStack>(piece)) {
      if (!piece.lifted.empty() || !piece.source.empty() || piece.cursor != 0 ||
          piece.lifted_from != 0)
        invariant_broken("a prototype stack with a stretch");
      if (stack->bytes.find("{(") != std::string::npos)
        invariant_broken("\"{(\" in a prototype stack");
      const std::vector<std::size_t> &starts = stack->starts;
      if (!starts.empty() && starts.front() != 0)
        invariant_broken("a prototype stack that does not start with a prototype");
      for (std::size_t k = 0; k < starts.size(); ++k)
        if ((k > 0 && starts[k] <= starts[k - 1]) || starts[k] >= stack->bytes.size())
          invariant_broken("a prototype stack's prototypes out of place");
      for (std::size_t k = starts.size(); k-- > 0;) {
        text.append(stacked_prototype(*stack, k));
        meets.push_back(text.size());
      }
      order.push_back(&piece);
      continue;
    }
    if (lifted_part(piece).find("{(") != std::string_view::npos)
      invariant_broken("\"{(\" in a lifted part");
    if (const InputText *input = as<InputText>(piece); input && input->in_place) {
      if (!piece.lifted.empty() || piece.lifted_from > input->written ||
          input->written > piece.cursor)
        invariant_broken("an input lifted in place whose lifted part is out of place");
    }
    const Definitions *defs = as<Definitions>(piece);
    if (defs) {
      for (std::size_t k = 1; k < defs->places.size(); ++k)
        if (defs->places[k].offset < defs->places[k - 1].offset)
          invariant_broken("definitions' places out of order");
    }
    if (defs && defs->lifted_rope) {
      if (!rope_is_sound(defs->lifted_rope))
        invariant_broken("a lifted rope that is not sound");
      std::string lifted;
      append_rope_bytes(lifted, defs->lifted_rope, 0, rope_size(defs->lifted_rope));
      if (lifted.find("{(") != std::string::npos)
        invariant_broken("\"{(\" in a lifted rope");
      text.append(lifted);
      meets.push_back(text.size());
    }
    text.append(lifted_part(piece));
    meets.push_back(text.size());
    if (defs && defs->unsearched_rope) {
      if (!rope_is_sound(defs->unsearched_rope))
        invariant_broken("a rope that is not sound");
      if (defs->unsearched_rope_offset + rope_size(defs->unsearched_rope) !=
          defs->source_offset + piece.cursor)
        invariant_broken("the definitions' rope and src do not meet");
      // Inside the rope, which is searched across its stretches, a "{(" may be split.
      for (const std::string_view stretch : rope_stretches(defs->unsearched_rope))
        text.append(stretch);
      meets.push_back(text.size());
    }
    text.append(unsearched_part(piece));
    meets.push_back(text.size());
    order.push_back(&piece);
  }
  if (inputs > 1)
    invariant_broken("two input pieces");
  for (const std::size_t at : meets)
    if (at > 0 && at < text.size() && text[at - 1] == '{' && text[at] == '(')
      invariant_broken("\"{(\" split between two stretches");
  const auto index_of = [&](Pieces::const_iterator piece) {
    return static_cast<std::size_t>(std::find(order.begin(), order.end(), &*piece) - order.begin());
  };
  const std::vector<Pieces::iterator> &search_places = lifting.search_places;
  std::vector<bool> is_frame(order.size(), false);
  for (std::size_t k = 0; k < search_places.size(); ++k) {
    const std::size_t at = index_of(search_places[k]);
    if (at == order.size())
      invariant_broken("a search place in no piece");
    if (k > 0 && at >= index_of(search_places[k - 1]))
      invariant_broken("search places out of text order");
    if (plays<PrototypeStack>(*order[at]))
      invariant_broken("a search place on a prototype stack");
    is_frame[at] = true;
  }
  const std::size_t frontier =
      search_places.empty() ? order.size() : index_of(search_places.front());
  for (std::size_t at = 0; at < frontier; ++at) {
    const Piece &piece = *order[at];
    const Definitions *defs = as<Definitions>(piece);
    if (!is_frame[at] && !plays<PrototypeStack>(piece) &&
        (unsearched_part(piece).find("{(") != std::string_view::npos ||
         (defs && defs->unsearched_rope)))
      invariant_broken("\"{(\" left to find outside every search place");
  }
}
} // namespace clift_test
