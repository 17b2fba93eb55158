#include "passes/rope.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "text/scans.h"

namespace clift {

namespace {

// Blocks are summarized in stretches of this many bytes, from their first byte on.
constexpr std::size_t stretch_bytes = 256;
constexpr std::size_t joined_by_copy = 1024;
// The most bytes a leaf covers: a leaf cut in two takes a new summary for each part, made of at
// most this many bytes (of at most 16 summaries of 256 bytes and two stretches shorter than that).
constexpr std::size_t leaf_bytes = 4096;
// A short rope joined to a longer one is copied into the longer one's end stretch when that is
// short too, so that the small stretches lifting writes next to each other (a name, the end of a
// definition) do not each take a leaf.
constexpr std::size_t joined_at_edge = 256;

// Adds byte k of bytes to summary, for a scan whose quote parity relative to one that entered the
// stretch unquoted is quoted.
inline void add_byte(StretchSummary &summary, unsigned &quoted, std::string_view bytes,
                     std::size_t k) {
  int step = 0;
  switch (bytes[k]) {
  case '\n':
    ++summary.line_ends;
    return;
  case '\0':
    summary.holds_nul = true;
    return;
  case '"':
    quoted ^= 1;
    return;
  case '(':
    if (k > 0 && bytes[k - 1] == '{')
      summary.holds_opener = true;
    [[fallthrough]];
  case '{':
  case '[':
    step = 1;
    break;
  case ')':
  case '}':
  case ']':
    step = -1;
    break;
  default:
    return;
  }
  // A scan that entered unquoted counts the brackets at even quotes, one that entered quoted
  // the others.
  summary.change[quoted] += step;
  summary.lowest[quoted] = std::min(summary.lowest[quoted], summary.change[quoted]);
}

} // namespace

StretchSummary summarize_stretch(std::string_view bytes) {
  StretchSummary summary;
  if (bytes.empty())
    return summary;
  unsigned quoted = 0; // relative to a scan that entered unquoted
  std::size_t k = 0;
  // Sixteen bytes at a time up to a block that holds a double quote, which changes the parity
  // within it; such a block goes byte by byte.
  while (bytes.size() - k >= 16) {
    const QuoteFreeBlocks run = summarize_quote_free_blocks(
        bytes.data() + k, bytes.data() + bytes.size(), k > 0 && bytes[k - 1] == '{');
    summary.lowest[quoted] = std::min(summary.lowest[quoted], summary.change[quoted] + run.lowest);
    summary.change[quoted] += run.change;
    summary.holds_opener = summary.holds_opener || run.holds_brace_paren;
    summary.holds_nul = summary.holds_nul || run.holds_nul;
    summary.line_ends += run.line_ends;
    k += run.length;
    if (bytes.size() - k < 16)
      break;
    for (const std::size_t stop = k + 16; k < stop; ++k)
      add_byte(summary, quoted, bytes, k);
  }
  for (; k < bytes.size(); ++k)
    add_byte(summary, quoted, bytes, k);
  summary.flips = quoted != 0;
  summary.empty = false;
  summary.first = bytes.front();
  summary.last = bytes.back();
  return summary;
}

namespace {

// The summary of the whole stretch of 256 bytes that starts at index at of block, made when first
// asked for.
const StretchSummary &stretch_summary(const RopeBlock &block, std::size_t at) {
  if (!block.summaries)
    block.summaries = std::make_unique<BlockSummaries>();
  BlockSummaries &summaries = *block.summaries;
  const std::size_t index = at / stretch_bytes;
  if (index >= summaries.stretches.size()) {
    const std::size_t count = block.bytes.size() / stretch_bytes;
    summaries.stretches.resize(count);
    summaries.known.resize(count, false);
  }
  if (!summaries.known[index]) {
    summaries.stretches[index] =
        summarize_stretch(std::string_view(block.bytes).substr(at, stretch_bytes));
    summaries.known[index] = true;
  }
  return summaries.stretches[index];
}

// Where the stretch that holds index p of a block ends, up to end at most; it is whole when it
// starts at a multiple of 256 and ends 256 bytes on.
std::size_t stretch_end(std::size_t p, std::size_t end) {
  return std::min(end, (p | (stretch_bytes - 1)) + 1);
}
bool whole_stretch(std::size_t p, std::size_t stop) {
  return stop - p == stretch_bytes;
}

// The summary of bytes begin..end of block: whole stretches by their summaries, the others read.
StretchSummary summarize_range(const RopeBlock &block, std::size_t begin, std::size_t end) {
  const std::string_view bytes(block.bytes);
  StretchSummary summary;
  for (std::size_t p = begin, stop; p < end; p = stop) {
    stop = stretch_end(p, end);
    summary = join_summaries(summary, whole_stretch(p, stop)
                                          ? stretch_summary(block, p)
                                          : summarize_stretch(bytes.substr(p, stop - p)));
  }
  return summary;
}

// Whether a scan at its state closes somewhere in a stretch of that summary.
bool closes_in(const StretchSummary &summary, const BracketScan &scan) {
  return static_cast<std::int64_t>(scan.depth) + summary.lowest[scan.quoted ? 1 : 0] <= 0;
}

// Moves the scan across a stretch of that summary, in which it does not close.
void step_over(const StretchSummary &summary, BracketScan &scan) {
  scan.depth =
      static_cast<std::size_t>(static_cast<std::int64_t>(scan.depth) + summary.change[scan.quoted]);
  scan.quoted = scan.quoted != summary.flips;
}

// Scans bytes begin..end of block on from scan, stepping over whole stretches that cannot close
// it; returns the index in the block of the byte at which the depth falls to 0, or npos.
std::size_t scan_block(const RopeBlock &block, std::size_t begin, std::size_t end,
                       BracketScan &scan) {
  const std::string_view bytes(block.bytes);
  for (std::size_t p = begin, stop; p < end; p = stop) {
    stop = stretch_end(p, end);
    if (whole_stretch(p, stop) && !closes_in(stretch_summary(block, p), scan)) {
      step_over(stretch_summary(block, p), scan);
      continue;
    }
    const std::size_t at = continue_bracket_scan(bytes.substr(p, stop - p), scan);
    if (at != std::string_view::npos)
      return p + at;
  }
  return std::string_view::npos;
}

// The last NUL of bytes begin..end of block, stepping back over whole stretches without one.
LastNul last_nul_in_block(const RopeBlock &block, std::size_t begin, std::size_t end) {
  const std::string_view bytes(block.bytes);
  LastNul last;
  for (std::size_t p = end, start; p > begin; p = start) {
    start = std::max(begin, (p - 1) & ~(stretch_bytes - 1));
    if (whole_stretch(start, p) && !stretch_summary(block, start).holds_nul) {
      last.line_ends_after += stretch_summary(block, start).line_ends;
      continue;
    }
    const std::string_view stretch = bytes.substr(start, p - start);
    const char *nul = find_last_byte(stretch, '\0');
    if (!nul) {
      last.line_ends_after += count_line_ends(stretch);
      continue;
    }
    last.at = static_cast<std::size_t>(nul - bytes.data());
    last.line_ends_after += count_line_ends(bytes.substr(last.at, p - last.at));
    return last;
  }
  return last;
}

// The leaf of bytes from..from+size of block, whose summary is given.
Rope leaf_of(std::shared_ptr<const RopeBlock> block, std::size_t from, std::size_t size,
             const StretchSummary &summary) {
  auto *leaf = new RopeNode;
  leaf->block = std::move(block);
  leaf->from = from;
  leaf->size = size;
  leaf->summary = summary;
  return Rope::holding(leaf);
}

int height_of(const Rope &rope) {
  return rope ? rope->height : -1;
}

// The node of two ropes, neither empty, whose heights differ by one at most.
Rope make_node(const Rope &left, const Rope &right) {
  auto *node = new RopeNode;
  node->size = left->size + right->size;
  node->height = 1 + std::max(left->height, right->height);
  node->summary = join_summaries(left->summary, right->summary);
  node->left = left;
  node->right = right;
  return Rope::holding(node);
}

// The node of two ropes whose heights differ by two at most, balanced by a rotation.
Rope balanced_node(const Rope &left, const Rope &right) {
  if (height_of(left) > height_of(right) + 1) {
    if (height_of(left->left) >= height_of(left->right))
      return make_node(left->left, make_node(left->right, right));
    return make_node(make_node(left->left, left->right->left),
                     make_node(left->right->right, right));
  }
  if (height_of(right) > height_of(left) + 1) {
    if (height_of(right->right) >= height_of(right->left))
      return make_node(make_node(left, right->left), right->right);
    return make_node(make_node(left, right->left->left),
                     make_node(right->left->right, right->right));
  }
  return make_node(left, right);
}

} // namespace

StretchSummary join_summaries(const StretchSummary &front, const StretchSummary &back) {
  if (front.empty)
    return back;
  if (back.empty)
    return front;
  StretchSummary joined;
  for (unsigned entered = 0; entered < 2; ++entered) {
    const unsigned state = entered ^ (front.flips ? 1u : 0u);
    joined.change[entered] = front.change[entered] + back.change[state];
    joined.lowest[entered] =
        std::min(front.lowest[entered], front.change[entered] + back.lowest[state]);
  }
  joined.flips = front.flips != back.flips;
  joined.holds_opener =
      front.holds_opener || back.holds_opener || (front.last == '{' && back.first == '(');
  joined.holds_nul = front.holds_nul || back.holds_nul;
  joined.line_ends = front.line_ends + back.line_ends;
  joined.empty = false;
  joined.first = front.first;
  joined.last = back.last;
  return joined;
}

Rope rope_of(std::string bytes, std::size_t from) {
  auto block = std::make_shared<RopeBlock>();
  block->bytes = std::move(bytes);
  return rope_of_block(block, from, block->bytes.size() - std::min(from, block->bytes.size()));
}

Rope rope_of_block(const std::shared_ptr<const RopeBlock> &block, std::size_t from,
                   std::size_t size) {
  if (size == 0)
    return nullptr;
  if (size <= leaf_bytes)
    return leaf_of(block, from, size, summarize_range(*block, from, from + size));
  // Halves at a multiple of leaf_bytes, so that the leaves cover whole stretches of the block's
  // summaries.
  std::size_t middle = (from + size / 2) & ~(leaf_bytes - 1);
  if (middle <= from)
    middle += leaf_bytes;
  return join_ropes(rope_of_block(block, from, middle - from),
                    rope_of_block(block, middle, from + size - middle));
}

std::size_t rope_size(const Rope &rope) {
  return rope ? rope->size : 0;
}

namespace {

// One leaf of the bytes of front followed by those of back, copied.
Rope copied_join(const Rope &front, const Rope &back) {
  std::string bytes;
  bytes.reserve(front->size + back->size);
  append_rope_bytes(bytes, front, 0, front->size);
  append_rope_bytes(bytes, back, 0, back->size);
  // The summary of the joined bytes is that of the two joined, not a new read of them.
  auto block = std::make_shared<RopeBlock>();
  block->bytes = std::move(bytes);
  const std::size_t size = block->bytes.size();
  return leaf_of(std::move(block), 0, size, join_summaries(front->summary, back->summary));
}

// The rope with its last leaf (or, when last is false, its first) replaced by one of the same
// height, a leaf too, made of it by edge.
template <typename Edge> Rope with_edge_leaf(const Rope &rope, bool last, const Edge &edge) {
  if (rope->block)
    return edge(rope);
  return last ? make_node(rope->left, with_edge_leaf(rope->right, last, edge))
              : make_node(with_edge_leaf(rope->left, last, edge), rope->right);
}

// The size of the last (or first) leaf of rope.
std::size_t edge_leaf_size(const Rope &rope, bool last) {
  const RopeNode *node = rope.operator->();
  while (!node->block)
    node = last ? node->right.operator->() : node->left.operator->();
  return node->size;
}

} // namespace

Rope join_ropes(const Rope &front, const Rope &back) {
  if (!front)
    return back;
  if (!back)
    return front;
  // Short ropes are joined by copying them into one stretch, so that no rope is made of many
  // short stretches, which would each take a node.
  if (front->size + back->size <= joined_by_copy)
    return copied_join(front, back);
  if (back->size < joined_at_edge && edge_leaf_size(front, true) + back->size <= joined_at_edge)
    return with_edge_leaf(front, true, [&](const Rope &leaf) { return copied_join(leaf, back); });
  if (front->size < joined_at_edge && edge_leaf_size(back, false) + front->size <= joined_at_edge)
    return with_edge_leaf(back, false, [&](const Rope &leaf) { return copied_join(front, leaf); });
  if (front->height > back->height + 1)
    return balanced_node(front->left, join_ropes(front->right, back));
  if (back->height > front->height + 1)
    return balanced_node(join_ropes(front, back->left), back->right);
  return make_node(front, back);
}

std::pair<Rope, Rope> split_rope(const Rope &rope, std::size_t at) {
  if (!rope || at == 0)
    return {nullptr, rope};
  if (at >= rope->size)
    return {rope, nullptr};
  if (rope->block)
    return {rope_of_block(rope->block, rope->from, at),
            rope_of_block(rope->block, rope->from + at, rope->size - at)};
  const std::size_t left = rope->left->size;
  if (at <= left) {
    auto [front, back] = split_rope(rope->left, at);
    return {front, join_ropes(back, rope->right)};
  }
  auto [front, back] = split_rope(rope->right, at - left);
  return {join_ropes(rope->left, front), back};
}

namespace {

// The bytes of rope before index at, or from at on (when front is false): as split_rope, without
// making the other side.
Rope rope_side(const Rope &rope, std::size_t at, bool front) {
  if (!rope || at == 0)
    return front ? nullptr : rope;
  if (at >= rope->size)
    return front ? rope : nullptr;
  if (rope->block)
    return front ? rope_of_block(rope->block, rope->from, at)
                 : rope_of_block(rope->block, rope->from + at, rope->size - at);
  const std::size_t left = rope->left->size;
  if (at <= left)
    return front ? rope_side(rope->left, at, front)
                 : join_ropes(rope_side(rope->left, at, front), rope->right);
  return front ? join_ropes(rope->left, rope_side(rope->right, at - left, front))
               : rope_side(rope->right, at - left, front);
}

} // namespace

Rope subrope(const Rope &rope, std::size_t begin, std::size_t end) {
  return rope_side(rope_side(rope, end, true), begin, false);
}

std::size_t find_opener_in_rope(const Rope &rope, std::size_t from) {
  if (!rope || from >= rope->size || (from == 0 && !rope->summary.holds_opener))
    return std::string_view::npos;
  if (rope->block)
    return find_lambda_opener(std::string_view(rope->block->bytes).substr(rope->from, rope->size),
                              from);
  const std::size_t left = rope->left->size;
  if (from < left) {
    const std::size_t at = find_opener_in_rope(rope->left, from);
    if (at != std::string_view::npos)
      return at;
    if (rope->left->summary.last == '{' && rope->right->summary.first == '(')
      return left - 1;
  }
  const std::size_t at = find_opener_in_rope(rope->right, from > left ? from - left : 0);
  return at == std::string_view::npos ? at : left + at;
}

std::size_t find_byte_in_rope(const Rope &rope, char c, std::size_t begin, std::size_t end) {
  end = std::min(end, rope_size(rope));
  if (begin >= end)
    return std::string_view::npos;
  if (rope->block) {
    const char *bytes = rope->block->bytes.data() + rope->from;
    const void *at = std::memchr(bytes + begin, c, end - begin);
    return at ? static_cast<std::size_t>(static_cast<const char *>(at) - bytes)
              : std::string_view::npos;
  }
  const std::size_t left = rope->left->size;
  if (begin < left) {
    const std::size_t at = find_byte_in_rope(rope->left, c, begin, end);
    if (at != std::string_view::npos)
      return at;
  }
  if (end <= left)
    return std::string_view::npos;
  const std::size_t at =
      find_byte_in_rope(rope->right, c, begin > left ? begin - left : 0, end - left);
  return at == std::string_view::npos ? at : left + at;
}

std::size_t scan_rope(const Rope &rope, std::size_t from, BracketScan &scan) {
  if (!rope || from >= rope->size)
    return std::string_view::npos;
  if (from == 0 && !closes_in(rope->summary, scan)) {
    step_over(rope->summary, scan);
    return std::string_view::npos;
  }
  if (rope->block) {
    const std::size_t at =
        scan_block(*rope->block, rope->from + from, rope->from + rope->size, scan);
    return at == std::string_view::npos ? at : at - rope->from;
  }
  const std::size_t left = rope->left->size;
  if (from < left) {
    const std::size_t at = scan_rope(rope->left, from, scan);
    if (at != std::string_view::npos)
      return at;
  }
  const std::size_t at = scan_rope(rope->right, from > left ? from - left : 0, scan);
  return at == std::string_view::npos ? at : left + at;
}

namespace {

// The last NUL of all of rope.
LastNul last_nul_of(const Rope &rope) {
  LastNul last;
  if (!rope)
    return last;
  if (!rope->summary.holds_nul) {
    last.line_ends_after = rope->summary.line_ends;
    return last;
  }
  if (rope->block) {
    last = last_nul_in_block(*rope->block, rope->from, rope->from + rope->size);
    last.at -= rope->from;
    return last;
  }
  if (rope->right->summary.holds_nul) {
    last = last_nul_of(rope->right);
    last.at += rope->left->size;
    return last;
  }
  last = last_nul_of(rope->left);
  last.line_ends_after += rope->right->summary.line_ends;
  return last;
}

} // namespace

LastNul find_last_nul(const Rope &rope, std::size_t end) {
  if (!rope || end == 0)
    return LastNul{};
  if (end >= rope->size)
    return last_nul_of(rope);
  if (rope->block) {
    LastNul last = last_nul_in_block(*rope->block, rope->from, rope->from + end);
    if (last.at != std::string_view::npos)
      last.at -= rope->from;
    return last;
  }
  const std::size_t left = rope->left->size;
  if (end <= left)
    return find_last_nul(rope->left, end);
  LastNul last = find_last_nul(rope->right, end - left);
  if (last.at != std::string_view::npos) {
    last.at += left;
    return last;
  }
  const std::uint64_t line_ends = last.line_ends_after;
  last = last_nul_of(rope->left);
  last.line_ends_after += line_ends;
  return last;
}

void append_rope_bytes(std::string &out, const Rope &rope, std::size_t begin, std::size_t end) {
  end = std::min(end, rope_size(rope));
  if (begin >= end)
    return;
  if (rope->block) {
    out.append(rope->block->bytes, rope->from + begin, end - begin);
    return;
  }
  const std::size_t left = rope->left->size;
  if (begin < left)
    append_rope_bytes(out, rope->left, begin, std::min(end, left));
  if (end > left)
    append_rope_bytes(out, rope->right, begin > left ? begin - left : 0, end - left);
}

void append_rope_stretches(const Rope &rope, std::vector<std::string_view> &out) {
  if (!rope)
    return;
  if (rope->block) {
    out.push_back(std::string_view(rope->block->bytes).substr(rope->from, rope->size));
    return;
  }
  append_rope_stretches(rope->left, out);
  append_rope_stretches(rope->right, out);
}

} // namespace clift
