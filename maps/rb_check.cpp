// rb_check.cpp -- the whole-tree checker of the in-memory red-black tree.
#include "maps/rb_check.hpp"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Deeper than any tree that fits in memory: 4) bounds the depth by twice
// the black height, itself at most the bit count of the entry count.
constexpr int kMaxDepth = 2 * 64 + 2;

// A message longer than 255 characters is cut short by vsnprintf, not overrun. The return copies
// the local buffer into the string.
std::string rb_fault(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

uintptr_t rb_addr(const void* n) { return reinterpret_cast<uintptr_t>(n); }

// Filled only when a subtree passes. The parent then compares its children's end leaves and
// heights without walking them again.
struct Subtree {
  const MapRbNode* first = nullptr;  // its leftmost leaf
  const MapRbNode* last = nullptr;   // its rightmost leaf
  int black_height = 0;              // black nodes on every path down, n included
};

// One object serves one check, because leaves_ and internals_ only grow. subtree() must have
// succeeded from the root before leaf_list() or key_order() runs, since both take leaves_ as the
// complete tree order.
class TreeWalk {
 public:
  explicit TreeWalk(const MapRbNode* head) : head_(head) {}

  // Records a fault for subtree(); formatting only on the way out.
  template <class... Args>
  bool fail(const char* format, Args... args) {
    fault_ = rb_fault(format, args...);
    return false;
  }

  // Checks the subtree of n, which hangs under `parent` on the side given
  // (ignored for the root); false with fault() set at the first fault.
  bool subtree(const MapRbNode* n, const MapRbNode* parent, bool is_left, bool is_root, int depth, Subtree& out) {
    if (n == nullptr) return fail("node under 0x%" PRIxPTR " is null", rb_addr(parent));
    // The root is at depth 0 and each level adds one, so the recursion ends at depth 131 at the
    // latest, whatever the links do.
    if (depth > kMaxDepth) return fail("tree deeper than %d: a cycle", kMaxDepth);
    if (n->head) return fail("node 0x%" PRIxPTR " inside the tree has `head` set", rb_addr(n));
    // A node reached from two different parents fails here on one of the visits, as it has a
    // single parent link. With the `left` test below, which catches one child hung on both sides,
    // this keeps a leaf from being collected twice.
    if (n->parent != parent)
      return fail("node 0x%" PRIxPTR ": parent link 0x%" PRIxPTR ", expected 0x%" PRIxPTR, rb_addr(n),
                  rb_addr(n->parent), rb_addr(parent));
    if (n->root != is_root) return fail("node 0x%" PRIxPTR ": `root` is %d", rb_addr(n), int(n->root));
    if (!is_root && n->left != is_left)
      return fail("node 0x%" PRIxPTR ": `left` is %d on the %s side", rb_addr(n), int(n->left),
                  is_left ? "left" : "right");
    if (!n->internal) {
      if (n->red) return fail("leaf 0x%" PRIxPTR " is red", rb_addr(n));
      leaves_.push_back(n);
      // A leaf is both ends of its own subtree and counts itself as one black node.
      out = {n, n, 1};
      return true;
    }
    ++internals_;
    // The children are looked at before their own visit, so null is tested here; the recursion
    // below reports a null child.
    if (n->red && ((n->flink != nullptr && n->flink->red) || (n->blink != nullptr && n->blink->red)))
      return fail("red node 0x%" PRIxPTR " has a red child", rb_addr(n));
    Subtree l, r;
    // Left goes before right so that leaves_ fills in tree order. The || stops at a fault on the
    // left, so a later one cannot overwrite it.
    if (!subtree(n->flink, n, true, false, depth + 1, l) || !subtree(n->blink, n, false, false, depth + 1, r))
      return false;
    if (l.black_height != r.black_height)
      return fail("internal node 0x%" PRIxPTR ": black heights %d left, %d right", rb_addr(n), l.black_height,
                  r.black_height);
    // Only addresses are compared, so a wrong reference is reported without being followed.
    if (n->key != l.last)
      return fail("internal node 0x%" PRIxPTR ": key refers to 0x%" PRIxPTR
                  ", not to its left subtree's last leaf 0x%" PRIxPTR,
                  rb_addr(n), rb_addr(n->key), rb_addr(l.last));
    if (n->val != r.first)
      return fail("internal node 0x%" PRIxPTR ": val refers to 0x%" PRIxPTR
                  ", not to its right subtree's first leaf 0x%" PRIxPTR,
                  rb_addr(n), rb_addr(n->val), rb_addr(r.first));
    // A red node adds nothing: over two leaves of height 1, a red parent has height 1 and a black
    // one 2.
    out = {l.first, r.last, l.black_height + (n->red ? 0 : 1)};
    return true;
  }

  // The leaf list against the leaves in tree order, both ways round.
  std::string leaf_list() const {
    const MapRbNode* n = head_->flink;
    for (const MapRbNode* leaf : leaves_) {
      if (n != leaf)
        return rb_fault("leaf list: 0x%" PRIxPTR " where the tree has 0x%" PRIxPTR, rb_addr(n), rb_addr(leaf));
      if (n->flink == nullptr || n->flink->blink != n)
        return rb_fault("leaf list: the node after 0x%" PRIxPTR " does not link back", rb_addr(n));
      n = n->flink;
    }
    // Catches extra nodes linked in after the last leaf.
    if (n != head_) return rb_fault("leaf list: does not come back to the head after the last leaf");
    n = head_->blink;
    // The address test comes first, so `blink` is read only from a node already known to be a leaf
    // of the tree.
    for (auto it = leaves_.rbegin(); it != leaves_.rend(); ++it, n = n->blink)
      if (n != *it || n->blink == nullptr)
        return rb_fault("leaf list backwards: 0x%" PRIxPTR " where the tree has 0x%" PRIxPTR, rb_addr(n), rb_addr(*it));
    if (n != head_) return rb_fault("leaf list backwards: does not come back to the head");
    return {};
  }

  // Comparing neighbours is enough for a consistent order. The later key is passed as the search
  // key, so a negative result means descending. For keys 3, 5, 5 the results are positive, then 0,
  // which passes only with `allow_equal`.
  std::string key_order(MapRbCompare compare, bool allow_equal) const {
    for (size_t i = 1; i < leaves_.size(); ++i)
      if (int c = compare(leaves_[i]->key, leaves_[i - 1]->key); c < 0 || (c == 0 && !allow_equal))
        return rb_fault("keys out of order at leaf %zu (0x%" PRIxPTR ")", i, rb_addr(leaves_[i]));
    return {};
  }

  const std::string& fault() const { return fault_; }
  size_t leaves() const { return leaves_.size(); }
  size_t internals() const { return internals_; }

 private:
  const MapRbNode* head_;
  std::vector<const MapRbNode*> leaves_;
  size_t internals_ = 0;
  std::string fault_;
};

}  // namespace

std::string map_rb_check(const MapRbNode* head, MapRbCompare compare, bool allow_equal) {
  if (head == nullptr) return "null head";
  if (!head->head) return rb_fault("0x%" PRIxPTR " is not a head", rb_addr(head));
  if (head->internal || head->root || head->red)
    return rb_fault("head 0x%" PRIxPTR " has a flag other than `head` set", rb_addr(head));
  if (head->key == nullptr || static_cast<const char*>(head->key)[0] != '\0')
    return "the head's key is not the empty string";
  if (head->parent == head) {
    if (head->flink != head || head->blink != head) return "empty tree whose leaf list is not empty";
    return {};
  }
  TreeWalk walk(head);
  Subtree all;
  // Passing the head as the expected parent and true for `is_root` checks invariant 5) at the top;
  // the side argument is ignored there.
  if (!walk.subtree(head->parent, head, false, true, 0, all)) return walk.fault();
  // A root that is itself a leaf gives 0 + 1 == 1.
  if (walk.internals() + 1 != walk.leaves())
    return rb_fault("%zu leaves but %zu internal nodes", walk.leaves(), walk.internals());
  std::string fault = walk.leaf_list();
  // Order is checked last and only without an earlier fault, so the caller's comparison never sees
  // keys from a tree already found damaged.
  if (fault.empty() && compare != nullptr) fault = walk.key_order(compare, allow_equal);
  return fault;
}
