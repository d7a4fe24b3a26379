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
// through map_rbh_deref, which reports. The host's table is known by then:
// every operation finds its first node through map_rbh_deref, which asks
// the host for the table the first time, so the lookups after it test
// nothing of their own.
inline Node* N(zym_hvid h) { return rbh_detail::node(h, heap_table, node_def); }

inline bool is_head(zym_hvid h) { return N(h)->STATUS4 != 0; }

// ---- the leaf list ------------------------------------------------------------

// Links n (record nn) into the leaf list immediately before p (record pn).
void map_list_insert(zym_hvid n, Node* nn, zym_hvid p, Node* pn) {
  ++rbh_detail::list_changes;
  zym_hvid before = pn->BLINK;
  nn->FLINK = p;
  nn->BLINK = before;
  N(before)->FLINK = n;
  pn->BLINK = n;
}

// Joins the neighbours of the leaf whose record is nn to each other; its
// own links stay as they were.
void map_list_delete_item(const Node* nn) {
  ++rbh_detail::list_changes;
  zym_hvid before = nn->BLINK, after = nn->FLINK;
  N(before)->FLINK = after;
  N(after)->BLINK = before;
}

// ---- node kinds -----------------------------------------------------------------

// The new leaf whose record is nn (made all zero: a black leaf) holds key
// and value.
void map_rbh_mk_new_ext(Node* nn, zym_hvid key, zym_hvid value) {
  nn->KEY = key;
  nn->VAL = value;
}

// ---- boundary ancestors -----------------------------------------------------------

// The nearest ancestor that has x on the leftmost path of its right
// subtree (whose VAL must name x when x is that subtree's smallest leaf);
// the head when x lies on the tree's leftmost path.
// xn is x's record.
zym_hvid map_rbh_lprev(zym_hvid x, const Node* xn) {
  zym_hvid cur = x;
  const Node* c = xn;
  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth) report_loop_above(x);
    if (c->STATUS4) return cur;
    if (c->STATUS3) return c->PARENT;  // climbed to the root: the head
    if (!c->STATUS2) return c->PARENT;
    cur = c->PARENT;
    c = N(cur);
  }
}

// The mirror image: the nearest ancestor whose KEY must name x.
zym_hvid map_rbh_rprev(zym_hvid x, const Node* xn) {
  zym_hvid cur = x;
  const Node* c = xn;
  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth) report_loop_above(x);
    if (c->STATUS4) return cur;
    if (c->STATUS3) return c->PARENT;
    if (c->STATUS2) return c->PARENT;
    cur = c->PARENT;
    c = N(cur);
  }
}

// Sets the VAL of x's lprev to `val` unless that is the head. The lprev is
// the head exactly when x lies on the tree's leftmost path, that is when
// the leftmost leaf below x (record ln, x itself for a leaf) is the first
// leaf, whose BLINK is the head: one lookup tells, where the climb takes
// one per level. Taking from the front (erasing ascending keys, inserting
// descending ones) then costs no walk to the root. xn and ln are the
// records of x and of that leaf, which the caller has at hand.
void set_lprev_val(zym_hvid x, const Node* xn, const Node* ln, zym_hvid val) {
  if (is_head(ln->BLINK)) return;
  Node* qn = N(map_rbh_lprev(x, xn));
  if (!qn->STATUS4) qn->VAL = val;
}

// The mirror image: sets the KEY of x's rprev to `key` unless that is the
// head, which it is exactly when the rightmost leaf below x (record rn)
// is the last leaf, whose FLINK is the head. Taking from the back (erasing
// descending keys) then costs no walk to the root either.
void set_rprev_key(zym_hvid x, const Node* xn, const Node* rn, zym_hvid key) {
  if (is_head(rn->FLINK)) return;
  Node* qn = N(map_rbh_rprev(x, xn));
  if (!qn->STATUS4) qn->KEY = key;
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
 * nn is n's record. The rebalancing calls nothing that can run host code,
 * so the records its steps have found stay theirs throughout.
 */
void map_rbh_single_rotate(zym_hvid n, Node* nn, int d) {
  zym_hvid x = nn->PARENT;
  bool was_root = nn->STATUS3 != 0;
  bool was_left = nn->STATUS2 != 0;
  zym_hvid y;
  Node* yn;
  if (d != 0) {
    y = nn->FLINK;
    yn = N(y);
    zym_hvid b = yn->BLINK;
    nn->FLINK = b;
    Node* bn = N(b);
    bn->STATUS2 = 1;
    bn->PARENT = n;
    yn->BLINK = n;
    nn->STATUS2 = 0;
  } else {
    y = nn->BLINK;
    yn = N(y);
    zym_hvid b = yn->FLINK;
    nn->BLINK = b;
    Node* bn = N(b);
    bn->STATUS2 = 0;
    bn->PARENT = n;
    yn->FLINK = n;
    nn->STATUS2 = 1;
  }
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
// xn is x's record.
void map_rbh_recolor(zym_hvid x, Node* xn) {
  const zym_hvid start = x;
  zym_hvid p = 0, g = 0;
  Node *pn = nullptr, *gn = nullptr;
  for (int depth = 0;; depth += 2) {
    if (depth > kMaxDepth) report_loop_above(start);
    if (xn->STATUS3) {
      xn->STATUS0 = 0;
      return;
    }
    p = xn->PARENT;
    pn = N(p);
    if (!pn->STATUS0) return;
    if (pn->STATUS3) {
      pn->STATUS0 = 0;
      return;
    }
    g = pn->PARENT;
    gn = N(g);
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
    xn = gn;
  }
  if (xn->STATUS2 == pn->STATUS2) {
    /*
     *         G            P         X and P on the same side:
     *        / \          / \        one rotation at G
     *       P   U  ->    X   G
     *      /                  \
     *     X                    U
     */
    map_rbh_single_rotate(g, gn, xn->STATUS2);
    pn->STATUS0 = 0;
    gn->STATUS0 = 1;
    return;
  }
  /*
   *        G           G           X       X on the inner side:
   *       / \         / \         / \      X rises twice
   *      P   U  ->   X   U  ->   P   G
   *       \         /                 \
   *        X       P                   U
   */
  map_rbh_single_rotate(p, pn, xn->STATUS2);
  map_rbh_single_rotate(g, gn, xn->STATUS2);
  xn->STATUS0 = 0;
  gn->STATUS0 = 1;
}

// Makes the internal node `n` (already created, all zero) above the
// neighbouring leaves a (left, record an) and b (right, record bn), in the
// place under x of the node that had side `was_left` there, and rebalances
// from it.
zym_hvid map_rbh_mk_new_int(zym_hvid n, zym_hvid a, Node* an, zym_hvid b, Node* bn, zym_hvid x, bool was_left) {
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
  an->PARENT = n;
  an->STATUS2 = 1;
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
  map_rbh_recolor(n, nn);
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

inline bool is_red(zym_hvid h) { return N(h)->STATUS0 != 0; }

// Every path through x (record xn) has one black node fewer than the paths
// beside it.
void delete_fixup(zym_hvid x, Node* xn) {
  zym_hvid p = xn->PARENT;
  Node* pn = N(p);
  zym_hvid w = xn->STATUS2 ? pn->BLINK : pn->FLINK;
  // Loop invariant: x's subtree is one black short. With P, W and W's
  // children all black, W turns red and the shortage moves up to P.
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
  Node* wn = N(w);
  if (!pn->STATUS0 && wn->STATUS0) {
    /*
     *      P(b)            W(b)        a red sibling: rotate it up so that
     *     /    \          /    \       x gets a black sibling under a red P
     *    X     W(r) ->  P(r)    F
     *         /  \     /  \
     *        Nn   F   X    Nn
     */
    map_rbh_single_rotate(p, pn, !xn->STATUS2);
    pn->STATUS0 = 1;
    wn->STATUS0 = 0;
    w = xn->STATUS2 ? pn->BLINK : pn->FLINK;
    wn = N(w);
  }
  if (!wn->STATUS1) report("DELETION ERROR: sibling not internal");
  bool x_left = xn->STATUS2 != 0;
  zym_hvid near = x_left ? wn->FLINK : wn->BLINK;
  zym_hvid far = x_left ? wn->BLINK : wn->FLINK;
  Node* fn = N(far);
  if (fn->STATUS0) {
    /*
     *      P(?)              W(?)        far nephew red: one rotation at P
     *     /    \            /    \       gives x's side the black it lacks
     *    X     W(b)  ->   P(b)   F(b)
     *         /  \       /  \
     *        Nn  F(r)   X    Nn
     */
    map_rbh_single_rotate(p, pn, !x_left);
    fn->STATUS0 = 0;
    wn->STATUS0 = pn->STATUS0;
    pn->STATUS0 = 0;
    return;
  }
  Node* nn = N(near);
  if (!nn->STATUS0) {
    // Both nephews black: only a red P can give x's side its black.
    if (wn->STATUS0 || !pn->STATUS0) report("DELETION ERROR: 2.3c not quite right");
    pn->STATUS0 = 0;
    wn->STATUS0 = 1;
    return;
  }
  /*
   *      P(?)              Nn(b)      near nephew red, far black:
   *     /    \            /    \      Nn rises twice
   *    X     W(b)  ->   P(?)   W(?)
   *         /  \        /  \   /  \
   *      Nn(r)  F      X   .  .    F
   */
  map_rbh_single_rotate(w, wn, x_left);
  map_rbh_single_rotate(p, pn, !x_left);
  nn->STATUS0 = 0;
  if (pn->STATUS0) wn->STATUS0 = 1;
}

// s (record sn) took the place of its parent, which had colour red when
// p_red, under the parent's parent. The boundary references that named the
// deleted leaf name its successor on that side, and the black the path
// may have lost comes back.
void rebalance_after_unlink(zym_hvid s, Node* sn, bool p_red) {
  if (!sn->STATUS1) {
    set_lprev_val(s, sn, sn, s);
    set_rprev_key(s, sn, sn, s);
  } else if (sn->STATUS0) {
    // A red sibling of a leaf has two leaf children; turning it black
    // gives back the black node that the path lost.
    zym_hvid first = sn->FLINK;
    set_lprev_val(s, sn, N(first), first);
    zym_hvid last = sn->BLINK;
    set_rprev_key(s, sn, N(last), last);
    sn->STATUS0 = 0;
    return;
  } else {
    report("DELETION PROB -- sib is black, internal");
  }
  if (p_red) return;
  delete_fixup(s, sn);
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
  zym_hvid next = map_rbh_deref(leaf)->FLINK;
  if (next == head) return next;
  const Node* n = N(next);
  if (!rbh_detail::is_leaf(n) || n->BLINK != leaf) [[unlikely]]
    report_broken_list(head);
  return next;
}

void map_rbh_append_leaves(zym_hvid head, zym_hvid leaf, std::vector<zym_hvid>& keys, std::vector<zym_hvid>& leaves) {
  if (leaf != head) map_rbh_deref(leaf);  // the table known before the walk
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
  Node* n = map_rbh_deref(head);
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
  const Node* hn = map_rbh_deref(head);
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
  const Node* hn = map_rbh_deref(head);
  if (!hn->STATUS4) report("map_rbh_find_key_n called on non-head 0x%x", head);
  return find(head, hn, key, hvid_order, found);
}

zym_hvid map_rbh_find_key(zym_hvid head, zym_hvid key) {
  int32_t found;
  return map_rbh_find_key_n(head, key, &found);
}

zym_hvid map_rbh_insert_b(zym_hvid position, zym_hvid key, zym_hvid value) {
  Node* pn = map_rbh_deref(position);
  // An internal node has no place on the leaf list: linking before it
  // would break the tree.
  if (pn->STATUS1) report("map_rbh_insert_b called on an internal node 0x%x", position);
  bool at_head = pn->STATUS4 != 0;
  bool was_empty = at_head && pn->PARENT == position;

  // Both nodes first: a refused creation leaves the tree untouched.
  zym_hvid leaf = map_rbh_new();
  HeapVarGuard leaf_guard(leaf);  // deleted when the second is refused
  zym_hvid inner = was_empty ? 0 : map_rbh_new();
  leaf_guard.keep();

  // Found again after the creations, and kept from here on: the rest
  // calls nothing that can run host code.
  pn = N(position);
  Node* ln = N(leaf);
  map_rbh_mk_new_ext(ln, key, value);
  map_list_insert(leaf, ln, position, pn);
  if (was_empty) {
    pn->PARENT = leaf;
    ln->PARENT = position;
    ln->STATUS3 = 1;
    return leaf;
  }
  if (at_head) {
    zym_hvid m = ln->BLINK;  // the former last leaf
    Node* mn = N(m);
    mn->STATUS3 = 0;
    mn->STATUS4 = 0;
    map_rbh_mk_new_int(inner, m, mn, leaf, ln, mn->PARENT, mn->STATUS2 != 0);
    // The ancestor whose KEY would have to become the new leaf is its
    // rprev; but the leaf is the last one, so every node on its path is a
    // right child and that ancestor is always the head: no KEY changes.
    // Skipping the climb keeps appending in constant time apart from the
    // rebalancing, as in the in-memory tree.
    return leaf;
  }
  pn->STATUS3 = 0;
  pn->STATUS4 = 0;
  map_rbh_mk_new_int(inner, leaf, ln, position, pn, pn->PARENT, pn->STATUS2 != 0);
  set_lprev_val(leaf, ln, ln, leaf);
  return leaf;
}

zym_hvid map_rbh_insert_a(zym_hvid node, zym_hvid key, zym_hvid value) {
  Node* n = map_rbh_deref(node);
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
  Node* xn = map_rbh_deref(x);
  if (xn->STATUS1) report("Cannot delete an internal node: 0x%x", x);
  if (xn->STATUS4) report("Cannot delete the head of an map_rbh_tree: 0x%x", x);

  map_list_delete_item(xn);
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
  if (p_left) {
    gn->FLINK = s;
    sn->STATUS2 = 1;
  } else {
    gn->BLINK = s;
    sn->STATUS2 = 0;
  }
  // The leaf and its parent are out of the tree. Their heap variables go
  // once it is sound again, so that the rebalancing, which calls nothing
  // that can run host code, keeps the records it has found; they go as
  // well when it meets a broken tree and reports.
  HeapVarGuard leaf_guard(x);
  HeapVarGuard parent_guard(p);
  rebalance_after_unlink(s, sn, p_red);
  parent_guard.keep();
  leaf_guard.keep();
  ZYM_HeapVarDelete(p, 0, 0);
  ZYM_HeapVarDelete(x, 0, 0);
}

void map_rbh_free_tree(zym_hvid head) {
  if (!map_rbh_deref(head)->STATUS4) report("ERROR: map_rbh_free_tree called on a non-head node");
  // Each deletion takes a record out, so the loop ends; the link to the
  // first leaf is checked, so that no other tree's leaf is taken.
  for (zym_hvid first = map_rbh_next_leaf(head, head); first != head; first = map_rbh_next_leaf(head, head))
    map_rbh_delete_node(first);
  ZYM_HeapVarDelete(head, 0, 0);
}

zym_hvid map_rbh_val(zym_hvid leaf) { return map_rbh_deref(leaf)->VAL; }

int32_t map_rbh_nblack(zym_hvid leaf) {
  Node* n = map_rbh_deref(leaf);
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
  Node* n = map_rbh_deref(leaf);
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

void map_rbh_print_tree(zym_hvid node, int indent) {
  map_rbh_deref(node);  // the table known before the walk
  print_node(node, indent, 0);
}
