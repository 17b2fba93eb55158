// Checks of ropes for the tests: their invariants, and their stretches as a list.
#include "passes/rope_checks.h"

#include <algorithm>
#include <cstdlib>

namespace clift_test {

using clift::join_summaries;
using clift::Rope;
using clift::StretchSummary;
using clift::summarize_stretch;

namespace {

// True when both summaries say the same of their stretches.
bool same_summary(const StretchSummary &a, const StretchSummary &b) {
  // The two entries of change and lowest are for a scan that enters the stretch outside quotes (0)
  // and inside them (1).
  return a.change[0] == b.change[0] && a.change[1] == b.change[1] && a.lowest[0] == b.lowest[0] &&
         a.lowest[1] == b.lowest[1] && a.flips == b.flips && a.holds_opener == b.holds_opener &&
         a.holds_nul == b.holds_nul && a.line_ends == b.line_ends && a.empty == b.empty &&
         a.first == b.first && a.last == b.last;
}

} // namespace

bool rope_is_sound(const Rope &rope) {
  if (!rope)
    return true;
  // A node with a block is a leaf: no children, height 0 and 1 to 4096 bytes. The range is tested
  // before substr uses it, and the summary is computed afresh from the bytes.
  if (rope->block)
    return !rope->left && !rope->right && rope->size > 0 && rope->size <= 4096 &&
           rope->height == 0 && rope->from + rope->size <= rope->block->bytes.size() &&
           same_summary(rope->summary,
                        summarize_stretch(
                            std::string_view(rope->block->bytes).substr(rope->from, rope->size)));
  // Both children are tested for null before they are read. Heights 2 and 3 give a sound node of
  // height 4, while 1 and 3 are too far apart. The summary is joined from the children's stored
  // ones, which is enough because the recursion then checks those down to the leaves.
  return rope->left && rope->right && rope->size == rope->left->size + rope->right->size &&
         rope->height == 1 + std::max(rope->left->height, rope->right->height) &&
         std::abs(rope->left->height - rope->right->height) <= 1 &&
         same_summary(rope->summary, join_summaries(rope->left->summary, rope->right->summary)) &&
         rope_is_sound(rope->left) && rope_is_sound(rope->right);
}

// The views own nothing, so they must not outlive the blocks they point into.
std::vector<std::string_view> rope_stretches(const Rope &rope) {
  std::vector<std::string_view> stretches;
  clift::append_rope_stretches(rope, stretches);
  return stretches;
}

} // namespace clift_test
