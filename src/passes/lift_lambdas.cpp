// Lambda lifting.
//
// A lambda is a stretch of text that begins with "{(" and ends at the bracket that balances its
// "{". Between the "{(" and the lambda's first ")" lies the signature, split at its first ":" into
// return type and parameter list; after that ")" lies the body, up to the balancing bracket.
// Nothing is parsed: "{(" counts wherever it stands, and bracket kinds are not matched.
//
// Each lambda is replaced by a generated name (_lambda0, _lambda1, ... numbered across the whole
// run), its prototype goes on top of the whole text and its definition at the very end. Then the
// search for the next "{(" starts again from the first byte of the whole text, so it looks at the
// new prototype and at the definitions made so far as well. That is how nesting works: a lambda
// inside another's body travels with that body into the definition at the end and is found there
// in a later round. It also means that any "{(" a prototype or definition happens to contain is
// lifted in turn, and that a lambda without a balancing bracket swallows the rest of the text.
//
// Done literally, every round copies the whole text and searches it from the top, which is
// quadratic. Two facts make it linear without changing a byte of the result:
//
// - Before the lambda just lifted, the text holds no "{(" (the search found the first one), and
//   the name that replaces it starts with '_' and ends with a digit, so it cannot form one with
//   its neighbours. Only the new prototype on top is unsearched; below it the search may resume
//   right after the name.
// - The text is kept as a list of pieces: the prototypes (newest first), the input's text, and the
//   definitions (oldest first). A round appends the name to the lifted front of its piece, puts
//   the prototype in front of the list and the definition behind it; nothing is rebuilt. No piece
//   boundary can form "{(" either: prototypes and definitions end with a line end, definitions
//   start with one, and a piece cut short ends with a name. Prototypes without "{(" (nearly all)
//   pile up in one piece at the front, definitions in one piece at the back, so that a round
//   costs no allocation of its own.
//
// The search therefore keeps a stack of places where searching must go on: the newest prototype
// on top, the pieces it interrupted beneath, and at the bottom the frontier, behind which every
// piece is still unsearched. Everything that no place of the stack covers is known to be clean.
#include "passes/passes.h"

#include <array>
#include <cstdio>
#include <list>

namespace clift {

std::uint64_t lambda_counter = 0;

namespace {

// A stretch of the text: the part already searched and lifted, done[done_from..], then the part
// still to search, src[pos..]. A stack of searched prototypes instead holds them oldest first in
// src, each from its entry in stacked on, and reads newest first.
struct Piece {
  std::string done;
  std::size_t done_from = 0;
  std::string src;
  std::size_t pos = 0;
  std::vector<std::size_t> stacked;
  bool definitions = false; // later definitions join this piece
  bool swallowed = false;   // wholly inside a lambda that ran past its own piece
};
using Pieces = std::list<Piece>;

std::string_view done_part(const Piece &piece) {
  return std::string_view(piece.done).substr(piece.done_from);
}
std::string_view rest_part(const Piece &piece) {
  return std::string_view(piece.src).substr(piece.pos);
}

// Bracket counting that can go on from one stretch of bytes to the next.
struct BracketScan {
  std::size_t depth = 1;
  bool quoted = false;
};

enum ByteKind : unsigned char { plain, opener, closer, quote };

constexpr std::array<ByteKind, 256> byte_kinds = [] {
  std::array<ByteKind, 256> kinds{};
  kinds['('] = kinds['{'] = kinds['['] = opener;
  kinds[')'] = kinds['}'] = kinds[']'] = closer;
  kinds['"'] = quote;
  return kinds;
}();

// Scans bytes on from the state in scan; returns the index at which the depth falls to 0, or npos
// when the bytes end first.
std::size_t continue_bracket_scan(std::string_view bytes, BracketScan &scan) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    switch (byte_kinds[static_cast<unsigned char>(bytes[i])]) {
    case plain:
      break;
    case quote:
      scan.quoted = !scan.quoted;
      break;
    case opener:
      scan.depth += !scan.quoted;
      break;
    case closer:
      if (!scan.quoted && --scan.depth == 0)
        return i;
      break;
    }
  }
  return std::string_view::npos;
}

// Replaces a stack of prototypes by one piece per prototype, newest first, and returns the first.
Pieces::iterator unstack_prototypes(Pieces &pieces, Pieces::iterator stack) {
  Pieces::iterator first = stack;
  std::size_t end = stack->src.size();
  for (auto start = stack->stacked.rbegin(); start != stack->stacked.rend(); ++start) {
    Pieces::iterator piece = pieces.insert(stack, Piece{});
    piece->done = stack->src.substr(*start, end - *start);
    end = *start;
    if (first == stack)
      first = piece;
  }
  pieces.erase(stack);
  return first;
}

// The text of a lambda that starts at src index start of piece and runs past the piece's end. Cuts
// it out of the pieces that follow, erasing those it covers whole, and drops the search places
// that lay in them.
std::string cut_spanning_lambda(Pieces &pieces, Pieces::iterator piece, std::size_t start,
                                BracketScan scan, std::vector<Pieces::iterator> &frames) {
  std::string lambda = piece->src.substr(start);
  piece->pos = piece->src.size();
  Pieces::iterator next = std::next(piece);
  for (; next != pieces.end(); ++next) {
    if (!next->stacked.empty())
      next = unstack_prototypes(pieces, next);
    const std::string_view done = done_part(*next);
    std::size_t at = continue_bracket_scan(done, scan);
    if (at != std::string_view::npos) {
      lambda.append(done.substr(0, at + 1));
      next->done_from += at + 1;
      break;
    }
    lambda.append(done);
    const std::string_view rest = rest_part(*next);
    at = continue_bracket_scan(rest, scan);
    if (at != std::string_view::npos) {
      lambda.append(rest.substr(0, at + 1));
      next->done.clear();
      next->done_from = 0;
      next->pos += at + 1;
      break;
    }
    lambda.append(rest);
    next->swallowed = true;
  }
  // The swallowed pieces lie right after this one, so their places sit right beneath it.
  frames.pop_back();
  while (!frames.empty() && frames.back()->swallowed)
    frames.pop_back();
  frames.push_back(piece);
  pieces.erase(std::next(piece), next);
  return lambda;
}

// Moves what is left to search of a piece behind its lifted part, releasing the source.
void settle_piece(Piece &piece) {
  if (piece.done.empty())
    return;
  piece.done.append(piece.src, piece.pos, std::string::npos);
  piece.src = std::string();
  piece.pos = 0;
}

// Puts a prototype on top of the text: into the stack in front when it is clean, else as a piece
// of its own that must be searched next.
void push_prototype(Pieces &pieces, std::vector<Pieces::iterator> &frames, std::string prototype) {
  if (prototype.find("{(") != std::string::npos) {
    pieces.push_front(Piece{});
    pieces.front().src = std::move(prototype);
    frames.push_back(pieces.begin());
    return;
  }
  if (pieces.front().stacked.empty())
    pieces.push_front(Piece{});
  Piece &stack = pieces.front();
  stack.stacked.push_back(stack.src.size());
  stack.src.append(prototype);
  stack.pos = stack.src.size();
}

// Puts a definition at the end of the text, where the search will come to it.
void push_definition(Pieces &pieces, const std::string &definition) {
  if (!pieces.back().definitions) {
    pieces.push_back(Piece{});
    pieces.back().definitions = true;
  }
  pieces.back().src.append(definition);
}

std::string join_pieces(Pieces &pieces) {
  if (pieces.size() == 1 && pieces.front().done.empty() && pieces.front().pos == 0)
    return std::move(pieces.front().src);
  std::size_t size = 0;
  for (const Piece &piece : pieces)
    size += done_part(piece).size() +
            (piece.stacked.empty() ? rest_part(piece).size() : piece.src.size());
  std::string text;
  text.reserve(size);
  while (!pieces.empty()) {
    const Piece &piece = pieces.front();
    if (piece.stacked.empty()) {
      text.append(done_part(piece)).append(rest_part(piece));
    } else {
      std::size_t end = piece.src.size();
      for (auto start = piece.stacked.rbegin(); start != piece.stacked.rend(); ++start) {
        text.append(piece.src, *start, end - *start);
        end = *start;
      }
    }
    pieces.pop_front();
  }
  return text;
}

} // namespace

std::size_t find_closing_bracket(std::string_view text, std::size_t open) {
  BracketScan scan;
  const std::size_t at = continue_bracket_scan(text.substr(open + 1), scan);
  return at == std::string_view::npos ? text.size() - 1 : open + 1 + at;
}

LiftedFunction emit_lifted_function(std::string_view name, std::string_view return_type,
                                    std::string_view parameters, std::string_view body) {
  const std::size_t head = return_type.size() + name.size() + parameters.size() + 3;
  LiftedFunction lifted;
  lifted.prototype.reserve(head + 2);
  lifted.prototype.append(return_type).append(" ").append(name).append("(");
  lifted.prototype.append(parameters).append(");\n");
  lifted.definition.reserve(head + body.size() + 5);
  lifted.definition.append("\n").append(return_type).append(" ").append(name).append("(");
  lifted.definition.append(parameters).append("){").append(body).append(";}\n");
  return lifted;
}

std::optional<LiftedFunction> build_lifted_function(std::string_view lambda,
                                                    std::string_view name) {
  const std::size_t close = lambda.find(')');
  if (close == std::string_view::npos)
    return std::nullopt;
  const std::string_view signature = lambda.substr(2, close - 2);
  // Everything after the ')' but the balancing bracket; empty when the lambda ends at the ')'.
  const std::string_view body =
      close + 2 <= lambda.size() ? lambda.substr(close + 1, lambda.size() - close - 2) : "";
  const std::size_t colon = signature.find(':');
  if (colon == std::string_view::npos)
    return std::nullopt;
  return emit_lifted_function(name, signature.substr(0, colon), signature.substr(colon + 1), body);
}

std::string lift_lambdas(std::string text) {
  Pieces pieces;
  pieces.push_back(Piece{});
  pieces.back().src = std::move(text);
  std::vector<Pieces::iterator> frames{pieces.begin()};
  for (;;) {
    const Pieces::iterator piece = frames.back();
    const std::size_t start = piece->src.find("{(", piece->pos);
    if (start == std::string::npos) {
      settle_piece(*piece);
      if (frames.size() > 1)
        frames.pop_back();
      else if (std::next(piece) != pieces.end())
        frames.back() = std::next(piece); // the frontier moves on to the next definition
      else
        break;
      continue;
    }
    const std::string name = "_lambda" + std::to_string(lambda_counter++);
    if (piece->done.empty())
      piece->done.reserve(piece->src.size() - piece->pos);
    piece->done.append(piece->src, piece->pos, start - piece->pos).append(name);
    BracketScan scan;
    const std::size_t end =
        continue_bracket_scan(std::string_view(piece->src).substr(start + 1), scan);
    std::string spanning;
    std::string_view lambda;
    if (end != std::string_view::npos) {
      lambda = std::string_view(piece->src).substr(start, end + 2);
      piece->pos = start + end + 2;
    } else {
      spanning = cut_spanning_lambda(pieces, piece, start, scan, frames);
      lambda = spanning;
    }
    if (std::optional<LiftedFunction> lifted = build_lifted_function(lambda, name)) {
      // The lambda's text may lie in the piece that takes the definition; it is not used again.
      push_definition(pieces, lifted->definition);
      push_prototype(pieces, frames, std::move(lifted->prototype));
    } else {
      // The name stays where the lambda stood; there is nothing to declare or define.
      print_error("lambda signature", name);
    }
  }
  return join_pieces(pieces);
}

} // namespace clift
