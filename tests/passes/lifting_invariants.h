// The invariants of lifting's state, for the observer that tests pass to the passes.
#pragma once

#include "passes/lifting.h"

namespace clift_test {

/// Checks the invariants written at the types of clift::Lifting's tiers; throws
/// std::logic_error naming the first that does not hold.
void check_lifting_invariants(const clift::Lifting &lifting);

} // namespace clift_test
