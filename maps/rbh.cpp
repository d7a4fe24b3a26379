// rbh.cpp -- the heap-resident red-black tree: node storage in host heap
// variables, search, insertion, rebalancing, deletion, freeing, the two
// path checks and the debug printer.
#include "maps/rbh.hpp"

#include <cstdio>
#include <cstdlib>

#include "maps/heapvar_guard.hpp"
#include "module/zym_unwind.hpp"

const zym_tag_def map_rbh_node_tags[] = {
    {"FLINK", nullptr, ZYM_T_PTR, 0},
    {"BLINK", nullptr, ZYM_T_PTR, 0},
    {"PARENT", nullptr, ZYM_T_PTR, 0},
    {"KEY", nullptr, ZYM_T_PTR, 0},
    {"VAL", nullptr, ZYM_T_PTR, 0},
    {"STATUS0", nullptr, ZYM_T_BYTE, 0},
    {"STATUS1", nullptr, ZYM_T_BYTE, 0},
    {"STATUS2", nullptr, ZYM_T_BYTE, 0},
    {"STATUS3", nullptr, ZYM_T_BYTE, 0},
    {"STATUS4", nullptr, ZYM_T_BYTE, 0},
    {nullptr, nullptr, 0, 0},
};

namespace {

using Node = ZYM_MAP_RBH_NODE;

// Reports with the free-text code and unwinds.
[[noreturn]] void report(const char* text) { zym_unwind(ZYM_MSG_FREE_TEXT, text); }

[[noreturn]] void report(const char* format, zym_hvid hvid) {
  zym_unwind(ZYM_MSG_FREE_TEXT, format, static_cast<unsigned>(hvid));
}

// A climb from a node towards the root that takes more steps than any
// sound tree has levels goes round a loop of PARENT links (a tree restored
// from a file may hold any), and is reported instead.
constexpr int kMaxDepth = kRbhMaxDepth;

[[noreturn]] void report_loop_above(zym_hvid start) {
  report("the path from heap tree node 0x%x to its root loops", start);
}

using rbh_detail::heap_table;
using rbh_detail::node_def;
using rbh_detail::peek;

// The definition, or null when the host refuses it (a different structure
// already holds the name); never reports, so that lookups need not unwind.
const zym_structdef* lookup_node_struct() {
  const zym_structdef* def =
      ZYM_MakeStructInternal(kRbhNodeStructName, ZYM_DEF_RECORD, map_rbh_node_tags, ZYM_DEF_SHARED);
  if (def != nullptr) node_def = def;
  return def;
}

const zym_structdef* define_node_struct() {
  if (node_def != nullptr) return node_def;
  const zym_structdef* def = lookup_node_struct();
  if (def == nullptr) report("ZYM_MAP_RBH_NODE: the host refused the node structure");
  return def;
}

long creations_left = -1;  // test support: -1 never refuses

// The node record of h: the common case inline (peek), everything else
// through map_rbh_deref, which reports.
inline Node* N(zym_hvid h) {
  if (__builtin_expect(heap_table != nullptr && node_def != nullptr, 1))
    return rbh_detail::node(h, heap_table, node_def);
  return map_rbh_deref(h);
}

inline bool is_head(zym_hvid h) { return N(h)->STATUS4 != 0; }

using rbh_detail::prefetch;

// ---- the leaf list ------------------------------------------------------------

// Links n into the leaf list immediately before p.
void map_list_insert(zym_hvid n, zym_hvid p) {
  ++rbh_detail::list_changes;
  zym_hvid before = N(p)->BLINK;
  Node* nn = N(n);
  nn->FLINK = p;
  nn->BLINK = before;
  N(before)->FLINK = n;
  N(p)->BLINK = n;
}

// Joins n's neighbours to each other; n's own links stay as they were.
void map_list_delete_item(zym_hvid n) {
  ++rbh_detail::list_changes;
  Node* nn = N(n);
  zym_hvid before = nn->BLINK, after = nn->FLINK;
  N(before)->FLINK = after;
  N(after)->BLINK = before;
}

// ---- node kinds -----------------------------------------------------------------

void map_rbh_mk_new_ext(zym_hvid key, zym_hvid value, zym_hvid* out) {
  *out = 0;
  zym_hvid leaf = map_rbh_new();
  Node* n = N(leaf);
  n->KEY = key;
  n->VAL = value;
  n->STATUS0 = 0;
  n->STATUS1 = 0;
  n->STATUS3 = 0;
  n->STATUS4 = 0;
  *out = leaf;
}

// ---- boundary ancestors -----------------------------------------------------------

// The nearest ancestor that has x on the leftmost path of its right
// subtree (whose VAL must name x when x is that subtree's smallest leaf);
// the head when x lies on the tree's leftmost path.
zym_hvid map_rbh_lprev(zym_hvid x) {
  zym_hvid cur = x;
  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth) report_loop_above(x);
    Node* c = N(cur);
    if (c->STATUS4) return cur;
    if (c->STATUS3) return c->PARENT;  // climbed to the root: the head
    if (!c->STATUS2) return c->PARENT;
    cur = c->PARENT;
  }
}

// The mirror image: the nearest ancestor whose KEY must name x.
zym_hvid map_rbh_rprev(zym_hvid x) {
  zym_hvid cur = x;
  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth) report_loop_above(x);
    Node* c = N(cur);
    if (c->STATUS4) return cur;
    if (c->STATUS3) return c->PARENT;
    if (c->STATUS2) return c->PARENT;
    cur = c->PARENT;
  }
}

// Sets the VAL of x's lprev to `val` unless that is the head. The lprev is
// the head exactly when x lies on the tree's leftmost path, that is when
// the leftmost leaf below x (`leftmost`, x itself for a leaf) is the first
// leaf, whose BLINK is the head: one lookup tells, where the climb takes
// one per level. Taking from the front (erasing ascending keys, inserting
// descending ones) then costs no walk to the root.
void set_lprev_val(zym_hvid x, zym_hvid leftmost, zym_hvid val) {
  if (is_head(N(leftmost)->BLINK)) return;
  zym_hvid q = map_rbh_lprev(x);
  if (!is_head(q)) N(q)->VAL = val;
}

// The mirror image: sets the KEY of x's rprev to `key` unless that is the
// head, which it is exactly when the rightmost leaf below x (`rightmost`)
// is the last leaf, whose FLINK is the head. Taking from the back (erasing
// descending keys) then costs no walk to the root either.
void set_rprev_key(zym_hvid x, zym_hvid rightmost, zym_hvid key) {
  if (is_head(N(rightmost)->FLINK)) return;
  zym_hvid r = map_rbh_rprev(x);
  if (!is_head(r)) N(r)->KEY = key;
}

// ---- rotation ------------------------------------------------------------------------

/*
 * Rotates at n: d not 0 makes n's left child y rise, d == 0 its right child.
 *
 *        n              y                 n                y
 *       / \            / \               / \              / \
 *      y   c   d!=0   a   n             a   y    d==0    n   c
 *     / \     ----->     / \               / \  ----->  / \
 *    a   b              b   c             b   c        a   b
 *
 * No colour, KEY or VAL changes: the leaves keep their order and every
 * internal node still stands between the same two neighbouring leaves.
 */
void map_rbh_single_rotate(zym_hvid n, int d) {
  Node* nn = N(n);
  zym_hvid x = nn->PARENT;
  bool was_root = nn->STATUS3 != 0;
  bool was_left = nn->STATUS2 != 0;
  zym_hvid y;
  if (d != 0) {
    y = nn->FLINK;
    Node* yn = N(y);
    zym_hvid b = yn->BLINK;
    nn->FLINK = b;
    Node* bn = N(b);
    bn->STATUS2 = 1;
    bn->PARENT = n;
    yn->BLINK = n;
    nn->STATUS2 = 0;
  } else {
    y = nn->BLINK;
    Node* yn = N(y);
    zym_hvid b = yn->FLINK;
    nn->BLINK = b;
    Node* bn = N(b);
    bn->STATUS2 = 0;
    bn->PARENT = n;
    yn->FLINK = n;
    nn->STATUS2 = 1;
  }
  Node* yn = N(y);
  yn->PARENT = x;
  nn->PARENT = y;
  Node* xn = N(x);
  if (was_root) {
    xn->PARENT = y;
    nn->STATUS3 = 0;
    nn->STATUS4 = 0;
    yn->STATUS3 = 1;
  } else if (was_left) {
    xn->FLINK = y;
    yn->STATUS2 = 1;
  } else {
    xn->BLINK = y;
    yn->STATUS2 = 0;
  }
}

// ---- rebalancing after an insertion -----------------------------------------------

// x is the new red internal node. Loop invariant: x is red, and the only
// possible violation of rule 4 is between x and its parent.
void map_rbh_recolor(zym_hvid x) {
  const zym_hvid start = x;
  zym_hvid p, g;
  for (int depth = 0;; depth += 2) {
    if (depth > kMaxDepth) report_loop_above(start);
    Node* xn = N(x);
    if (xn->STATUS3) {
      xn->STATUS0 = 0;
      return;
    }
    p = xn->PARENT;
    Node* pn = N(p);
    if (!pn->STATUS0) return;
    if (pn->STATUS3) {
      pn->STATUS0 = 0;
      return;
    }
    g = pn->PARENT;
    Node* gn = N(g);
    zym_hvid u = pn->STATUS2 ? gn->BLINK : gn->FLINK;
    Node* un = N(u);
    if (!un->STATUS0) break;
    //        G(b)            G(r)        the red moves up two levels:
    //       /    \          /    \       a black height is unchanged
    //     P(r)   U(r) ->  P(b)   U(b)
    //     |               |
    //     X(r)            X(r)
    pn->STATUS0 = 0;
    gn->STATUS0 = 1;
    un->STATUS0 = 0;
    x = g;
  }
  if (N(x)->STATUS2 == N(p)->STATUS2) {
    /*
     *         G            P         X and P on the same side:
     *        / \          / \        one rotation at G
     *       P   U  ->    X   G
     *      /                  \
     *     X                    U
     */
    map_rbh_single_rotate(g, N(x)->STATUS2);
    N(p)->STATUS0 = 0;
    N(g)->STATUS0 = 1;
    return;
  }
  /*
   *        G           G           X       X on the inner side:
   *       / \         / \         / \      X rises twice
   *      P   U  ->   X   U  ->   P   G
   *       \         /                 \
   *        X       P                   U
   */
  map_rbh_single_rotate(p, N(x)->STATUS2);
  map_rbh_single_rotate(g, N(x)->STATUS2);
  N(x)->STATUS0 = 0;
  N(g)->STATUS0 = 1;
}

// Makes the internal node `n` (already created, all zero) above the
// neighbouring leaves a (left) and b (right), in the place under x of the
// node that had side `was_left` there, and rebalances from it.
zym_hvid map_rbh_mk_new_int(zym_hvid n, zym_hvid a, zym_hvid b, zym_hvid x, bool was_left) {
  Node* nn = N(n);
  nn->STATUS1 = 1;
  nn->STATUS0 = 1;
  nn->STATUS3 = 0;
  nn->STATUS4 = 0;
  nn->FLINK = a;
  nn->BLINK = b;
  nn->PARENT = x;
  nn->KEY = a;
  nn->VAL = b;
  Node* an = N(a);
  an->PARENT = n;
  an->STATUS2 = 1;
  Node* bn = N(b);
  bn->PARENT = n;
  bn->STATUS2 = 0;
  Node* xn = N(x);
  if (xn->STATUS4) {
    xn->PARENT = n;
    nn->STATUS3 = 1;
  } else if (was_left) {
    nn->STATUS2 = 1;
    xn->FLINK = n;
  } else {
    nn->STATUS2 = 0;
    xn->BLINK = n;
  }
  map_rbh_recolor(n);
  return n;
}

// ---- search ---------------------------------------------------------------------------

// Unsigned HVID order as a type of its own, so that a search given it
// compares in place instead of calling through a pointer.
struct HvidOrder {
  int operator()(zym_hvid a, zym_hvid b) const { return (a > b) - (a < b); }
};
constexpr HvidOrder hvid_order;

using rbh_detail::find;

// ---- deletion rebalancing -----------------------------------------------------------

inline zym_hvid sibling_of(zym_hvid x, zym_hvid p) {
  Node* pn = N(p);
  return N(x)->STATUS2 ? pn->BLINK : pn->FLINK;
}

inline bool is_red(zym_hvid h) { return N(h)->STATUS0 != 0; }

// Every path through x has one black node fewer than the paths beside it.
void delete_fixup(zym_hvid x) {
  Node* xn = N(x);
  zym_hvid p = xn->PARENT;
  Node* pn = N(p);
  zym_hvid w = xn->STATUS2 ? pn->BLINK : pn->FLINK;
  // Loop invariant: x's subtree is one black short. With P, W and W's
  // children all black, W turns red and the shortage moves up to P. The
  // loop calls nothing that can change a record, so it keeps the records.
  const zym_hvid start = x;
  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth) report_loop_above(start);
    if (pn->STATUS0) break;
    Node* wn = N(w);
    if (wn->STATUS0) break;
    if (!wn->STATUS1) break;
    if (is_red(wn->FLINK) || is_red(wn->BLINK)) break;
    wn->STATUS0 = 1;
    x = p;
    xn = pn;
    if (xn->STATUS3) return;
    p = xn->PARENT;
    pn = N(p);
    w = xn->STATUS2 ? pn->BLINK : pn->FLINK;
  }
  if (!is_red(p) && is_red(w)) {
    /*
     *      P(b)            W(b)        a red sibling: rotate it up so that
     *     /    \          /    \       x gets a black sibling under a red P
     *    X     W(r) ->  P(r)    F
     *         /  \     /  \
     *        Nn   F   X    Nn
     */
    map_rbh_single_rotate(p, !N(x)->STATUS2);
    N(p)->STATUS0 = 1;
    N(w)->STATUS0 = 0;
    w = sibling_of(x, p);
  }
  if (!N(w)->STATUS1) report("DELETION ERROR: sibling not internal");
  Node* wn = N(w);
  bool x_left = N(x)->STATUS2 != 0;
  zym_hvid near = x_left ? wn->FLINK : wn->BLINK;
  zym_hvid far = x_left ? wn->BLINK : wn->FLINK;
  if (is_red(far)) {
    /*
     *      P(?)              W(?)        far nephew red: one rotation at P
     *     /    \            /    \       gives x's side the black it lacks
     *    X     W(b)  ->   P(b)   F(b)
     *         /  \       /  \
     *        Nn  F(r)   X    Nn
     */
    map_rbh_single_rotate(p, !x_left);
    N(far)->STATUS0 = 0;
    N(w)->STATUS0 = N(p)->STATUS0;
    N(p)->STATUS0 = 0;
    return;
  }
  if (!is_red(near)) {
    // Both nephews black: only a red P can give x's side its black.
    if (is_red(w) || !is_red(p)) report("DELETION ERROR: 2.3c not quite right");
    N(p)->STATUS0 = 0;
    N(w)->STATUS0 = 1;
    return;
  }
  /*
   *      P(?)              Nn(b)      near nephew red, far black:
   *     /    \            /    \      Nn rises twice
   *    X     W(b)  ->   P(?)   W(?)
   *         /  \        /  \   /  \
   *      Nn(r)  F      X   .  .    F
   */
  map_rbh_single_rotate(w, x_left);
  map_rbh_single_rotate(p, !x_left);
  N(near)->STATUS0 = 0;
  if (is_red(p)) N(w)->STATUS0 = 1;
}

// ---- printing ---------------------------------------------------------------------------

char colour_letter(const Node* n) { return n->STATUS0 ? 'R' : 'B'; }
char side_letter(const Node* n) { return n->STATUS2 ? 'l' : 'r'; }
// A negative indentation prints no spaces, as in the in-memory printers
// (printf would take a negative width as that many spaces, left-aligned).
int pad(int indent) { return indent > 0 ? indent : 0; }

}  // namespace

// ---- nodes ------------------------------------------------------------------------------

ZYM_MAP_RBH_NODE* rbh_detail::find_record_asking(zym_hvid node) {
  if (heap_table == nullptr) heap_table = ZYM_HeapVarTable();
  zym_heapvar* hv = heap_table[node];
  if (hv == nullptr || hv->var.type != ZYM_T_STRUCT) return nullptr;
  const zym_array* a = hv->var.value.arr;
  if (a == nullptr || a->count < 1 || a->data == nullptr) return nullptr;
  if (a->def != node_def) {
    // First lookup in this process (a restored tree), or not a node.
    if (a->def == nullptr || lookup_node_struct() != a->def) return nullptr;
  }
  return static_cast<ZYM_MAP_RBH_NODE*>(a->data);
}

void rbh_detail::report_no_node(zym_hvid node) { report("map_rbh_deref: 0x%x names no heap tree node", node); }

namespace {
[[noreturn]] void report_broken_list(zym_hvid head) {
  report("the leaf list of heap tree 0x%x loops or leaves the tree", head);
}
}  // namespace

zym_hvid map_rbh_next_leaf(zym_hvid head, zym_hvid leaf) {
  zym_hvid next = N(leaf)->FLINK;
  if (next == head) return next;
  const Node* n = N(next);
  if (!rbh_detail::is_leaf(n) || n->BLINK != leaf) [[unlikely]]
    report_broken_list(head);
  return next;
}

void map_rbh_append_leaves(zym_hvid head, zym_hvid leaf, std::vector<zym_hvid>& keys, std::vector<zym_hvid>& leaves) {
  for (zym_hvid e = leaf, before = head; e != head;) {
    const Node* n = N(e);
    if (!rbh_detail::is_leaf(n) || n->BLINK != before) [[unlikely]]
      report_broken_list(head);
    keys.push_back(n->KEY);
    leaves.push_back(e);
    before = e;
    e = n->FLINK;
  }
}

bool map_rbh_leaves_hold(zym_hvid head, const std::vector<zym_hvid>& leaves, const std::vector<zym_hvid>& keys) {
  if (heap_table == nullptr || node_def == nullptr) return false;
  const Node* h = peek(head, heap_table, node_def);
  if (h == nullptr) return false;
  zym_hvid next = h->FLINK;
  for (size_t i = 0; i < leaves.size(); ++i) {
    // The leaf is read before its predecessor's link is known to lead to
    // it: the comparison only confirms what the loads already fetched.
    const Node* n = peek(leaves[i], heap_table, node_def);
    if (leaves[i] != next || n == nullptr || n->KEY != keys[i]) return false;
    next = n->FLINK;
  }
  return next == head;
}

zym_hvid map_rbh_new() {
  if (creations_left == 0) report("map_rbh_new: node creation refused");
  zym_hvid hvid = ZYM_HeapVarNewStruct(define_node_struct(), ZYM_ACT_UNWIND)->hvid;
  if (creations_left > 0) --creations_left;
  return hvid;
}

int map_rbh_hcmp(zym_hvid a, zym_hvid b) { return hvid_order(a, b); }

void map_rbh_fail_creation_after(long count) { creations_left = count < 0 ? -1 : count; }

// ---- trees --------------------------------------------------------------------------------

zym_hvid map_make_rbh() {
  zym_hvid head = map_rbh_new();
  Node* n = N(head);
  n->FLINK = head;
  n->BLINK = head;
  n->PARENT = head;
  n->KEY = 0;
  n->VAL = 0;
  n->STATUS4 = 1;
  return head;
}

zym_hvid map_rbh_find_gkey_n(zym_hvid head, zym_hvid key, RbhCompare compare, int32_t* found) {
  *found = 0;
  const Node* hn = N(head);
  if (!hn->STATUS4) report("map_rbh_find_gkey_n called on non-head");
  // HVID order, what most maps are ordered by, is compared in place: no
  // call per level, and the step down can take either side without a jump.
  if (compare == map_rbh_hcmp) return find(head, hn, key, hvid_order, found);
  return find(head, hn, key, compare, found);
}

zym_hvid map_rbh_find_gkey(zym_hvid head, zym_hvid key, RbhCompare compare) {
  int32_t found;
  return map_rbh_find_gkey_n(head, key, compare, &found);
}

void rbh_detail::report_search_on_non_head() { report("map_rbh_find_gkey_to called on non-head"); }

void rbh_detail::report_broken_search(zym_hvid head) {
  report("a search of heap tree 0x%x meets a link that loops or leaves the tree", head);
}

zym_hvid map_rbh_find_gkey_to(zym_hvid head, RbhCompareTo compare, const void* search, int32_t* found) {
  return map_rbh_find_gkey_by(
      head, [compare, search](zym_hvid stored) { return compare(search, stored); }, found);
}

zym_hvid map_rbh_find_key_n(zym_hvid head, zym_hvid key, int32_t* found) {
  *found = 0;
  const Node* hn = N(head);
  if (!hn->STATUS4) report("map_rbh_find_key_n called on non-head 0x%x", head);
  return find(head, hn, key, hvid_order, found);
}

zym_hvid map_rbh_find_key(zym_hvid head, zym_hvid key) {
  int32_t found;
  return map_rbh_find_key_n(head, key, &found);
}

zym_hvid map_rbh_insert_b(zym_hvid position, zym_hvid key, zym_hvid value) {
  Node* pn = N(position);
  // An internal node has no place on the leaf list: linking before it
  // would break the tree.
  if (pn->STATUS1) report("map_rbh_insert_b called on an internal node 0x%x", position);
  bool at_head = pn->STATUS4 != 0;
  bool was_empty = at_head && pn->PARENT == position;

  // Both nodes first: a refused creation leaves the tree untouched.
  zym_hvid leaf;
  map_rbh_mk_new_ext(key, value, &leaf);
  HeapVarGuard leaf_guard(leaf);  // deleted when the second is refused
  zym_hvid inner = was_empty ? 0 : map_rbh_new();
  leaf_guard.keep();

  map_list_insert(leaf, position);
  if (was_empty) {
    N(position)->PARENT = leaf;
    Node* ln = N(leaf);
    ln->PARENT = position;
    ln->STATUS3 = 1;
    return leaf;
  }
  if (at_head) {
    zym_hvid m = N(leaf)->BLINK;  // the former last leaf
    Node* mn = N(m);
    mn->STATUS3 = 0;
    mn->STATUS4 = 0;
    map_rbh_mk_new_int(inner, m, leaf, mn->PARENT, mn->STATUS2 != 0);
    // The ancestor whose KEY would have to become the new leaf is its
    // rprev; but the leaf is the last one, so every node on its path is a
    // right child and that ancestor is always the head: no KEY changes.
    // Skipping the climb keeps appending in constant time apart from the
    // rebalancing, as in the in-memory tree.
    return leaf;
  }
  pn = N(position);
  pn->STATUS3 = 0;
  pn->STATUS4 = 0;
  map_rbh_mk_new_int(inner, leaf, position, pn->PARENT, pn->STATUS2 != 0);
  set_lprev_val(leaf, leaf, leaf);
  return leaf;
}

zym_hvid map_rbh_insert_a(zym_hvid node, zym_hvid key, zym_hvid value) {
  Node* n = N(node);
  if (n->STATUS1) report("map_rbh_insert_a called on an internal node 0x%x", node);
  return map_rbh_insert_b(n->FLINK, key, value);
}

zym_hvid map_rbh_insert(zym_hvid head, zym_hvid key, zym_hvid value) {
  return map_rbh_insert_b(map_rbh_find_key(head, key), key, value);
}

zym_hvid map_rbh_insertg(zym_hvid head, zym_hvid key, zym_hvid value, RbhCompare compare) {
  return map_rbh_insert_b(map_rbh_find_gkey(head, key, compare), key, value);
}

void map_rbh_delete_node(zym_hvid x) {
  Node* xn = N(x);
  if (xn->STATUS1) report("Cannot delete an internal node: 0x%x", x);
  if (xn->STATUS4) report("Cannot delete the head of an map_rbh_tree: 0x%x", x);

  map_list_delete_item(x);
  xn = N(x);
  zym_hvid p = xn->PARENT;
  if (xn->STATUS3) {  // the only entry
    N(p)->PARENT = p;
    ZYM_HeapVarDelete(x, 0, 0);
    return;
  }
  Node* pn = N(p);
  zym_hvid s = xn->STATUS2 ? pn->BLINK : pn->FLINK;
  if (pn->STATUS3) {  // s becomes the root, whatever its colour
    zym_hvid head = pn->PARENT;
    Node* sn = N(s);
    sn->PARENT = head;
    N(head)->PARENT = s;
    sn->STATUS3 = 1;
    ZYM_HeapVarDelete(p, 0, 0);
    ZYM_HeapVarDelete(x, 0, 0);
    return;
  }
  zym_hvid g = pn->PARENT;
  bool p_left = pn->STATUS2 != 0;
  bool p_red = pn->STATUS0 != 0;
  Node* sn = N(s);
  sn->PARENT = g;
  Node* gn = N(g);
  // A black parent leaves s's side a black short: the rebalancing then
  // reads s's new sibling and its children first. Starting to load them
  // now lets the two deletions run while they come in.
  zym_hvid w = p_left ? gn->BLINK : gn->FLINK;
  if (!p_red) {
    prefetch(heap_table, w);
    if (const Node* wn = peek(w, heap_table, node_def); wn != nullptr && wn->STATUS1) {
      prefetch(heap_table, wn->FLINK);
      prefetch(heap_table, wn->BLINK);
    }
  }
  if (p_left) {
    gn->FLINK = s;
    sn->STATUS2 = 1;
  } else {
    gn->BLINK = s;
    sn->STATUS2 = 0;
  }
  ZYM_HeapVarDelete(p, 0, 0);
  ZYM_HeapVarDelete(x, 0, 0);

  // The boundary references that named x name its successor on that side.
  sn = N(s);
  if (!sn->STATUS1) {
    set_lprev_val(s, s, s);
    set_rprev_key(s, s, s);
  } else if (sn->STATUS0) {
    // A red sibling of a leaf has two leaf children; turning it black
    // gives back the black node that the path lost.
    zym_hvid first = N(s)->FLINK;
    set_lprev_val(s, first, first);
    zym_hvid last = N(s)->BLINK;
    set_rprev_key(s, last, last);
    N(s)->STATUS0 = 0;
    return;
  } else {
    report("DELETION PROB -- sib is black, internal");
  }
  if (p_red) return;
  delete_fixup(s);
}

void map_rbh_free_tree(zym_hvid head) {
  if (!is_head(head)) report("ERROR: map_rbh_free_tree called on a non-head node");
  // Each deletion takes a record out, so the loop ends; the link to the
  // first leaf is checked, so that no other tree's leaf is taken.
  for (zym_hvid first = map_rbh_next_leaf(head, head); first != head; first = map_rbh_next_leaf(head, head))
    map_rbh_delete_node(first);
  ZYM_HeapVarDelete(head, 0, 0);
}

zym_hvid map_rbh_val(zym_hvid leaf) { return N(leaf)->VAL; }

int32_t map_rbh_nblack(zym_hvid leaf) {
  Node* n = N(leaf);
  if (n->STATUS4 || n->STATUS1) report("ERROR: map_rbh_nblack called on a non-external node 0x%x", leaf);
  int32_t count = 0;
  zym_hvid cur = leaf;
  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth) report_loop_above(leaf);
    n = N(cur);
    if (!n->STATUS0) ++count;
    if (n->STATUS3) return count;
    cur = n->PARENT;
  }
}

int32_t map_rbh_plength(zym_hvid leaf) {
  Node* n = N(leaf);
  if (n->STATUS4 || n->STATUS1) report("ERROR: map_rbh_plength called on a non-external node 0x%x", leaf);
  int32_t count = 0;
  for (zym_hvid cur = leaf;;) {
    if (count > kMaxDepth) report_loop_above(leaf);
    n = N(cur);
    ++count;
    if (n->STATUS3) return count;
    cur = n->PARENT;
  }
}

namespace {
void print_node(zym_hvid node, int indent, int depth) {
  const Node* n = N(node);
  if (n->STATUS4) {
    if (n->PARENT == node) {
      std::printf("tree 0x%x is empty\n", node);
      return;
    }
    std::printf("Head: 0x%x.  Root = 0x%x, < = 0x%x, > = 0x%x\n", node, n->PARENT, n->BLINK, n->FLINK);
    if (depth == 0) print_node(n->PARENT, 0, 1);  // a head met below a root is a loop: printed, not followed
    return;
  }
  if (n->STATUS1) {
    zym_hvid left = n->FLINK, right = n->BLINK;
    if (depth > kMaxDepth) {
      std::printf("%*s... deeper than any sound tree: its links loop\n", pad(indent), "");
      return;
    }
    print_node(left, indent + 2, depth + 1);
    print_node(right, indent + 2, depth + 1);
    n = N(node);
    std::printf("%*sInt node 0x%x: %c,%c: l=0x%x, r=0x%x, p=0x%x, lr=(0x%x,0x%x)\n", pad(indent), "", node,
                colour_letter(n), side_letter(n), n->FLINK, n->BLINK, n->PARENT, N(n->KEY)->KEY, N(n->VAL)->KEY);
    return;
  }
  std::printf("%*sExt node 0x%x: %c,%c: p=0x%x, <=0x%x, >=0x%x k=0x%x\n", pad(indent), "", node, colour_letter(n),
              side_letter(n), n->PARENT, n->BLINK, n->FLINK, n->KEY);
}
}  // namespace

void map_rbh_print_tree(zym_hvid node, int indent) { print_node(node, indent, 0); }
