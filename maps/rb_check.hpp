// rb_check.hpp -- the whole-tree checker of the in-memory red-black tree,
// which the tests run after every operation.
#pragma once

#include <string>

#include "maps/rb.hpp"

// Verifies every invariant of the tree whose head is given: the counts of
// leaves and internal nodes, the leaf list in both directions, the routing
// references of every internal node, the red-black rules and black heights,
// the flags and the parent links. With a comparison, also that the leaf
// list is in ascending key order: strictly, unless `allow_equal` (a tree
// whose users insert equal keys beside each other). Returns "" when all of it holds,
// else a description of the first fault found. Reads only; a damaged tree
// (a cycle, say) is reported, never walked for ever.
std::string map_rb_check(const MapRbNode* head, MapRbCompare compare = nullptr, bool allow_equal = false);
