// rbh_check.hpp -- the whole-tree checker of the heap-resident red-black
// tree: every invariant listed in rbh.hpp, verified from the records alone.
#pragma once

#include <cstdint>
#include <string>

#include "maps/rbh.hpp"

struct RbhCheckResult {
  std::string problem;  // empty when the tree is sound
  uint32_t leaves = 0;
  uint32_t internals = 0;
  int32_t black_height = 0;  // black nodes from any leaf up to the root, both included
  bool ok() const { return problem.empty(); }
};

// Checks the tree whose head is `head`: node records alive and of the node
// structure, status bytes 0 or 1, head and root flags, the head's KEY and VAL 0, parent links and
// sides, two children per internal node, red-black colouring and equal
// black heights, routing references (KEY and VAL of each internal node
// naming the neighbouring leaves at its boundary), the leaf list in both
// directions against the tree's own leaf order, and, given `compare`, the
// keys ascending along the list (strictly, unless `allow_equal`). Reports
// the first problem found; never unwinds, never loops on a broken tree.
RbhCheckResult map_rbh_check(zym_hvid head, RbhCompare compare = nullptr, bool allow_equal = false);
