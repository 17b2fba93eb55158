// Ropes: texts as balanced trees of stretches of blocks that never change. Cutting a stretch out
// of a rope, joining two ropes, finding the first "{(" and finding where a bracket scan brings the
// depth to zero each take steps that grow with the logarithm of the length, not with the length:
// every node keeps how the bracket scan moves across the bytes under it, and whether they hold
// "{(". Lambda lifting's rope tier keeps the text in two (see RopeTier), so that a lambda whose
// text is long (a deep nest, or one without its bracket that swallows the rest) moves into its
// definition without a copy and is scanned without reading again what the scan of the lambda
// around it read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "passes/passes.h"

namespace clift {

/// How a stretch of bytes moves a bracket scan (see BracketScan): for a scan that enters it
/// unquoted ([0]) and one that enters it quoted ([1]), the change of depth across it and the
/// lowest change after any of its bytes (0 or less), so that a scan entering at depth d brings the
/// depth to 0 inside it exactly when d + lowest <= 0. Also whether it holds "{(", and its first and
/// last bytes, so that two stretches can tell whether they form one where they meet; whether it
/// holds a NUL and how many line ends, so that line marks are read across it without its bytes.
struct StretchSummary {
  std::int64_t change[2] = {0, 0};
  std::int64_t lowest[2] = {0, 0};
  bool flips = false;          ///< holds an odd number of double quotes
  bool holds_opener = false;   ///< "{(" lies inside
  bool holds_nul = false;      ///< a NUL, which opens a line mark, lies inside
  std::uint64_t line_ends = 0; ///< '\n' bytes inside
  bool empty = true;
  char first = 0;
  char last = 0;
};

/// The summary of the bytes.
StretchSummary summarize_stretch(std::string_view bytes);

/// The summary of a stretch followed by another.
StretchSummary join_summaries(const StretchSummary &front, const StretchSummary &back);

/// The summaries of a block's whole stretches of 256 bytes, each made when first asked for.
struct BlockSummaries {
  std::vector<StretchSummary> stretches;
  std::vector<bool> known;
};

/// A block of bytes that is only ever appended to: what was written never changes. Nodes hold
/// offsets into it, not pointers, so the string may move its bytes as it grows. Blocks of 256
/// bytes and more get summaries when a scan or a cut first needs them (not safe to share between
/// threads, which lifting never does).
struct RopeBlock {
  std::string bytes;
  mutable std::unique_ptr<BlockSummaries> summaries;
};

struct RopeNode;
/// A rope; null is the empty one. Nodes are shared between ropes and never change. A node counts
/// the ropes that hold it, without atomic steps: lifting shares no rope between threads.
class Rope {
public:
  Rope() = default;
  Rope(std::nullptr_t) {}
  Rope(const Rope &other) : node_(other.node_) { hold(); }
  Rope(Rope &&other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
  Rope &operator=(Rope other) noexcept {
    std::swap(node_, other.node_);
    return *this;
  }
  ~Rope() { release(); }

  /// The rope of a node just made, which it then holds.
  static Rope holding(RopeNode *node);

  const RopeNode *operator->() const { return node_; }
  explicit operator bool() const { return node_ != nullptr; }

private:
  void hold() const;
  void release();
  RopeNode *node_ = nullptr;
};

/// A node: a leaf, bytes from..from+size of a block, or two ropes one after the other.
///
/// Invariants: a leaf is never empty and covers at most 4096 bytes; an inner node has both
/// children, its size is the sum of theirs, its height one more than the taller one's, and the
/// heights of its children differ by one at most; summary is that of its bytes.
struct RopeNode {
  Rope left, right;
  std::shared_ptr<const RopeBlock> block;
  std::size_t from = 0;
  std::size_t size = 0;
  int height = 0;
  StretchSummary summary;
  mutable std::size_t holders = 0; ///< the ropes that hold this node
};

inline Rope Rope::holding(RopeNode *node) {
  Rope rope;
  rope.node_ = node;
  rope.hold();
  return rope;
}
inline void Rope::hold() const {
  if (node_)
    ++node_->holders;
}
inline void Rope::release() {
  if (node_ && --node_->holders == 0)
    delete node_; // which releases its children
  node_ = nullptr;
}

/// A rope of the bytes from index from on, in a block of their own (which keeps those before).
Rope rope_of(std::string bytes, std::size_t from = 0);

/// A rope of bytes from..from+size of block.
Rope rope_of_block(const std::shared_ptr<const RopeBlock> &block, std::size_t from,
                   std::size_t size);

/// The number of bytes of rope.
std::size_t rope_size(const Rope &rope);

/// The bytes of front followed by those of back.
Rope join_ropes(const Rope &front, const Rope &back);

/// The bytes of rope before index at, and those from at on.
std::pair<Rope, Rope> split_rope(const Rope &rope, std::size_t at);

/// The bytes of rope at begin..end.
Rope subrope(const Rope &rope, std::size_t begin, std::size_t end);

/// The index of the first "{(" in rope that starts at from or later, or npos.
std::size_t find_opener_in_rope(const Rope &rope, std::size_t from);

/// The index of the first byte c in rope at begin..end, or npos.
std::size_t find_byte_in_rope(const Rope &rope, char c, std::size_t begin, std::size_t end);

/// Scans rope on from index from in the state of scan; returns the index of the byte at which the
/// depth falls to 0, or npos with scan then holding the state after the rope's last byte.
std::size_t scan_rope(const Rope &rope, std::size_t from, BracketScan &scan);

/// The last NUL of a rope, and how many line ends follow it.
struct LastNul {
  std::size_t at = std::string_view::npos; ///< its index, or npos when there is none...
  std::uint64_t line_ends_after = 0;       ///< ... then the line ends of the whole rope
};

/// The last NUL of rope's bytes before index end (all of them when end is npos), found in steps
/// that grow with the logarithm of its length.
LastNul find_last_nul(const Rope &rope, std::size_t end = std::string_view::npos);

/// Appends the bytes of rope at begin..end to out.
void append_rope_bytes(std::string &out, const Rope &rope, std::size_t begin, std::size_t end);

/// Appends the stretches of bytes of rope in order to out, as views into its blocks.
void append_rope_stretches(const Rope &rope, std::vector<std::string_view> &out);

} // namespace clift
