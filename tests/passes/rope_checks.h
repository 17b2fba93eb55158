// Checks of ropes for the tests.
#pragma once

#include <string_view>
#include <vector>

#include "passes/rope.h"

namespace clift_test {

/// Checks the invariants written at clift::RopeNode of every node of rope; false when one does not
/// hold.
bool rope_is_sound(const clift::Rope &rope);

/// The stretches of bytes of rope in order, as views into its blocks.
std::vector<std::string_view> rope_stretches(const clift::Rope &rope);

} // namespace clift_test
