// rbh_check.cpp -- the whole-tree checker of the heap-resident red-black
// tree.
#include "maps/rbh_check.hpp"

#include <cstdio>
#include <vector>

namespace {

using Node = ZYM_MAP_RBH_NODE;

// Eleven bytes are the most a 32-bit HVID needs ("0x", eight digits and the terminator), so the
// 16-byte buffer never truncates.
std::string hex(zym_hvid h) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", h);
  return buf;
}

// run() checks the head, then lets subtree() recurse from the root, which collects leaves_ in tree
// order and counts internals. The list and key checks come last because they rely on every
// collected leaf having a record. An instance serves one run, since nothing clears the counts.
class Checker {
 public:
  explicit Checker(zym_hvid head) : head_(head) {}

  // Keeps only the first problem, so a later failure cannot hide the cause. Returning false lets
  // each check leave with `return fail(...)`.
  bool fail(const std::string& what) {
    if (problem.empty()) problem = what;
    return false;
  }

  const Node* record(zym_hvid h, const char* role) {
    const Node* n = map_rbh_find_record(h);
    if (n == nullptr) fail(std::string(role) + " " + hex(h) + " names no node record");
    return n;
  }

  // Called before the flags are read, so that the later tests against zero see only 0 or 1.
  bool bytes_sound(zym_hvid h, const Node* n) {
    const uint8_t s[5] = {n->STATUS0, n->STATUS1, n->STATUS2, n->STATUS3, n->STATUS4};
    for (int i = 0; i < 5; ++i)
      if (s[i] > 1) return fail("node " + hex(h) + ": STATUS" + std::to_string(i) + " is " + std::to_string(s[i]));
    return true;
  }

  // Walks the subtree of `h`; gives its black height, its leftmost and
  // rightmost leaves, and appends its leaves in order.
  bool subtree(zym_hvid h, zym_hvid parent, bool is_left, bool is_root, int depth, int32_t* black, zym_hvid* first,
               zym_hvid* last) {
    // Bounds the recursion. A red-black tree of n leaves is at most about 2*log2(n) deep, so
    // 32-bit HVIDs allow about 64 levels and 128 is never reached by a valid tree.
    if (depth > 128) return fail("the tree is deeper than any valid tree: a cycle");
    const Node* n = record(h, "tree node");
    if (n == nullptr || !bytes_sound(h, n)) return false;
    if (n->STATUS4) return fail("node " + hex(h) + " below the root has the head flag");
    if ((n->STATUS3 != 0) != is_root) return fail("node " + hex(h) + ": root flag " + std::to_string(n->STATUS3));
    // Together with the side flag this also catches a node linked from two places, as it can name
    // only one parent and one side.
    if (n->PARENT != parent) return fail("node " + hex(h) + ": PARENT " + hex(n->PARENT) + ", expected " + hex(parent));
    // The root is exempt: it hangs from the head and is on neither side.
    if (!is_root && (n->STATUS2 != 0) != is_left) return fail("node " + hex(h) + ": wrong side flag");
    if (!n->STATUS1) {
      if (n->STATUS0) return fail("leaf " + hex(h) + " is red");
      *black = 1;
      *first = *last = h;
      leaves_.push_back(h);
      return true;
    }
    // An internal node reuses the leaf's list and entry fields: FLINK and BLINK hold its children,
    // KEY and VAL the HVIDs of two leaves.
    zym_hvid left = n->FLINK, right = n->BLINK, routing = n->KEY, after = n->VAL;
    bool red = n->STATUS0 != 0;
    int32_t lb = 0, rb = 0;
    zym_hvid lfirst = 0, llast = 0, rfirst = 0, rlast = 0;
    // Left before right, which is what puts leaves_ in ascending tree order.
    if (!subtree(left, h, true, false, depth + 1, &lb, &lfirst, &llast)) return false;
    if (!subtree(right, h, false, false, depth + 1, &rb, &rfirst, &rlast)) return false;
    // Both lookups succeed here, because the recursion has already found each child's record.
    if (red && (map_rbh_find_record(left)->STATUS0 || map_rbh_find_record(right)->STATUS0))
      return fail("red node " + hex(h) + " has a red child");
    // A leaf counts 1, so a red node over two leaves has height 1 and a black one 2; those two as
    // siblings are still unequal and fail.
    if (lb != rb)
      return fail("node " + hex(h) + ": black heights " + std::to_string(lb) + " and " + std::to_string(rb));
    if (routing != llast)
      return fail("node " + hex(h) + ": KEY " + hex(routing) + ", rightmost leaf on the left is " + hex(llast));
    if (after != rfirst)
      return fail("node " + hex(h) + ": VAL " + hex(after) + ", leftmost leaf on the right is " + hex(rfirst));
    *black = lb + (red ? 0 : 1);
    *first = lfirst;
    *last = rlast;
    ++internals;
    return true;
  }

  bool run(RbhCompare compare, bool allow_equal) {
    const Node* h = record(head_, "head");
    if (h == nullptr || !bytes_sound(head_, h)) return false;
    if (!h->STATUS4) return fail("head " + hex(head_) + " lacks the head flag");
    if (h->STATUS0 || h->STATUS1 || h->STATUS2 || h->STATUS3)
      return fail("head " + hex(head_) + " has a flag besides the head flag");
    if (h->KEY != 0) return fail("head's KEY is " + hex(h->KEY) + ", not 0");
    if (h->VAL != 0) return fail("head's VAL is " + hex(h->VAL) + ", not 0");
    // An empty tree's head is its own parent. The counts and the black height then stay 0.
    if (h->PARENT == head_) {
      if (h->FLINK != head_ || h->BLINK != head_)
        return fail("empty tree's head does not name itself in FLINK and BLINK");
      return true;
    }
    zym_hvid first = 0, last = 0;
    if (!subtree(h->PARENT, head_, false, true, 0, &black_height, &first, &last)) return false;
    // The leaf list, both ways, against the tree's own order.
    zym_hvid cur = head_;
    // One step more than there are leaves, to check the link that closes the ring: for leaves A
    // and B the steps are head to A, A to B and B to head. `next` is compared first, so its record
    // is known to exist when BLINK is read.
    for (size_t i = 0; i <= leaves_.size(); ++i) {
      const Node* c = map_rbh_find_record(cur);
      zym_hvid next = c->FLINK;
      zym_hvid expected = i < leaves_.size() ? leaves_[i] : head_;
      if (next != expected) return fail("FLINK of " + hex(cur) + " is " + hex(next) + ", expected " + hex(expected));
      if (map_rbh_find_record(next)->BLINK != cur) return fail("BLINK of " + hex(next) + " is not " + hex(cur));
      cur = next;
    }
    if (compare != nullptr) {
      // Neighbours are enough, given that `compare` is a consistent ordering.
      for (size_t i = 1; i < leaves_.size(); ++i) {
        int c = compare(map_rbh_find_record(leaves_[i - 1])->KEY, map_rbh_find_record(leaves_[i])->KEY);
        if (c > 0 || (c == 0 && !allow_equal))
          return fail("keys out of order at leaves " + hex(leaves_[i - 1]) + " and " + hex(leaves_[i]));
      }
    }
    // A tree whose internal nodes all have two children has one leaf more than internal nodes, for
    // example 3 leaves and 2 internals.
    if (internals + 1 != leaves_.size()) return fail("internal node count does not match the leaves");
    return true;
  }

  std::string problem;
  uint32_t internals = 0;
  int32_t black_height = 0;
  std::vector<zym_hvid> leaves_;

 private:
  zym_hvid head_;
};

}  // namespace

RbhCheckResult map_rbh_check(zym_hvid head, RbhCompare compare, bool allow_equal) {
  Checker c(head);
  // The returned bool is dropped because `problem` carries the same answer. After a failure the
  // counts cover only what was walked before it.
  c.run(compare, allow_equal);
  RbhCheckResult r;
  r.problem = c.problem;
  r.leaves = static_cast<uint32_t>(c.leaves_.size());
  r.internals = c.internals;
  r.black_height = c.black_height;
  return r;
}
