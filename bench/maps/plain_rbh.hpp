// plain_rbh.hpp -- the heap tree's algorithm over plain memory, an anchor
// for the heap map's benchmark: the same leaf-oriented red-black tree, the
// same node record, the same shapes and the same steps (ported line by line
// from maps/rbh.cpp), with every node in a 128-byte record of its own in one
// array, linked by 32-bit indices, and no checks. What the heap map costs
// beyond it is what keeping the nodes in host heap variables costs.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "maps/rbh.hpp"  // the node record

namespace plain_rbh {

using zym_hvid = uint32_t;  // an index into the records; 0 names none
using Node = ZYM_MAP_RBH_NODE;

// One node per record, as a heap variable's record holds one.
struct alignas(64) Record {
  Node node;
  unsigned char rest[128 - sizeof(Node)];
};
static_assert(sizeof(Record) == 128);

inline std::vector<Record> records(1);  // index 0: none
inline std::vector<zym_hvid> free_records;
inline uint64_t list_changes = 0;

inline Node* N(zym_hvid h) { return &records[h].node; }
inline void prefetch(zym_hvid h) { __builtin_prefetch(&records[h]); }
inline bool is_head(zym_hvid h) { return N(h)->STATUS4 != 0; }

inline zym_hvid make_node() {
  zym_hvid h;
  if (!free_records.empty()) {
    h = free_records.back();
    free_records.pop_back();
  } else {
    h = static_cast<zym_hvid>(records.size());
    records.emplace_back();
  }
  records[h] = Record{};
  return h;
}
inline void release(zym_hvid h) { free_records.push_back(h); }

[[noreturn]] inline void report(const char*) { std::abort(); }
[[noreturn]] inline void report(const char*, zym_hvid) { std::abort(); }

// ---- the leaf list ------------------------------------------------------------

// Links n into the leaf list immediately before p.
inline void map_list_insert(zym_hvid n, zym_hvid p) {
  ++list_changes;
  zym_hvid before = N(p)->BLINK;
  Node* nn = N(n);
  nn->FLINK = p;
  nn->BLINK = before;
  N(before)->FLINK = n;
  N(p)->BLINK = n;
}

// Joins n's neighbours to each other; n's own links stay as they were.
inline void map_list_delete_item(zym_hvid n) {
  ++list_changes;
  Node* nn = N(n);
  zym_hvid before = nn->BLINK, after = nn->FLINK;
  N(before)->FLINK = after;
  N(after)->BLINK = before;
}

// ---- node kinds -----------------------------------------------------------------

inline void map_rbh_mk_new_ext(zym_hvid key, zym_hvid value, zym_hvid* out) {
  *out = 0;
  zym_hvid leaf = make_node();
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
inline zym_hvid map_rbh_lprev(zym_hvid x) {
  zym_hvid cur = x;
  for (;;) {
    Node* c = N(cur);
    if (c->STATUS4) return cur;
    if (c->STATUS3) return c->PARENT;  // climbed to the root: the head
    if (!c->STATUS2) return c->PARENT;
    cur = c->PARENT;
  }
}

// The mirror image: the nearest ancestor whose KEY must name x.
inline zym_hvid map_rbh_rprev(zym_hvid x) {
  zym_hvid cur = x;
  for (;;) {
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
inline void set_lprev_val(zym_hvid x, zym_hvid leftmost, zym_hvid val) {
  if (is_head(N(leftmost)->BLINK)) {
    assert(is_head(map_rbh_lprev(x)));
    return;
  }
  zym_hvid q = map_rbh_lprev(x);
  if (!is_head(q)) N(q)->VAL = val;
}

// The mirror image: sets the KEY of x's rprev to `key` unless that is the
// head, which it is exactly when the rightmost leaf below x (`rightmost`)
// is the last leaf, whose FLINK is the head. Taking from the back (erasing
// descending keys) then costs no walk to the root either.
inline void set_rprev_key(zym_hvid x, zym_hvid rightmost, zym_hvid key) {
  if (is_head(N(rightmost)->FLINK)) {
    assert(is_head(map_rbh_rprev(x)));
    return;
  }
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
inline void map_rbh_single_rotate(zym_hvid n, int d) {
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
inline void map_rbh_recolor(zym_hvid x) {
  zym_hvid p, g;
  for (;;) {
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
inline zym_hvid map_rbh_mk_new_int(zym_hvid n, zym_hvid a, zym_hvid b, zym_hvid x, bool was_left) {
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
inline constexpr HvidOrder hvid_order;

template <class Compare>
inline zym_hvid find(zym_hvid head, const Node* hn, zym_hvid key, Compare compare, int32_t* found) {
  if (hn->PARENT == head) return head;  // empty
  // The head was found, so the table and the definition are known; held in
  // registers of the search's own, where the globals would be read again
  // after every comparison that calls out.
  zym_hvid last = hn->BLINK;
  zym_hvid at = hn->PARENT;
  int c = compare(key, N(last)->KEY);
  if (c == 0) {
    *found = 1;
    return last;
  }
  if (c > 0) return head;
  // Every stored key but the greatest routes one internal node on its own
  // search path, so the leaf reached is never compared.
  for (;;) {
    Node* n = N(at);
    if (!n->STATUS1) return at;
    zym_hvid routing = n->KEY, left = n->FLINK, right = n->BLINK;
    prefetch(routing);
    prefetch(left);
    prefetch(right);
    c = compare(key, N(routing)->KEY);
    if (c == 0) {
      *found = 1;
      return routing;
    }
    at = c < 0 ? left : right;
  }
}

// ---- deletion rebalancing -----------------------------------------------------------

inline zym_hvid sibling_of(zym_hvid x, zym_hvid p) {
  Node* pn = N(p);
  return N(x)->STATUS2 ? pn->BLINK : pn->FLINK;
}

inline bool is_red(zym_hvid h) { return N(h)->STATUS0 != 0; }

// Every path through x has one black node fewer than the paths beside it.
inline void delete_fixup(zym_hvid x) {
  Node* xn = N(x);
  zym_hvid p = xn->PARENT;
  Node* pn = N(p);
  zym_hvid w = xn->STATUS2 ? pn->BLINK : pn->FLINK;
  // Loop invariant: x's subtree is one black short. With P, W and W's
  // children all black, W turns red and the shortage moves up to P. The
  // loop calls nothing that can change a record, so it keeps the records.
  for (;;) {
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

inline zym_hvid map_make_rbh() {
  zym_hvid head = make_node();
  Node* n = N(head);
  n->FLINK = head;
  n->BLINK = head;
  n->PARENT = head;
  n->KEY = 0;
  n->VAL = 0;
  n->STATUS4 = 1;
  return head;
}

inline zym_hvid map_rbh_insert_b(zym_hvid position, zym_hvid key, zym_hvid value) {
  Node* pn = N(position);
  // An internal node has no place on the leaf list: linking before it
  // would break the tree.
  if (pn->STATUS1) report("map_rbh_insert_b called on an internal node 0x%x", position);
  bool at_head = pn->STATUS4 != 0;
  bool was_empty = at_head && pn->PARENT == position;

  // Both nodes first: a refused creation leaves the tree untouched.
  zym_hvid leaf;
  map_rbh_mk_new_ext(key, value, &leaf);
  zym_hvid inner = was_empty ? 0 : make_node();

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
    assert(is_head(map_rbh_rprev(leaf)));
    return leaf;
  }
  pn = N(position);
  pn->STATUS3 = 0;
  pn->STATUS4 = 0;
  map_rbh_mk_new_int(inner, leaf, position, pn->PARENT, pn->STATUS2 != 0);
  set_lprev_val(leaf, leaf, leaf);
  return leaf;
}

inline void map_rbh_delete_node(zym_hvid x) {
  Node* xn = N(x);
  if (xn->STATUS1) report("Cannot delete an internal node: 0x%x", x);
  if (xn->STATUS4) report("Cannot delete the head of an map_rbh_tree: 0x%x", x);

  map_list_delete_item(x);
  xn = N(x);
  zym_hvid p = xn->PARENT;
  if (xn->STATUS3) {  // the only entry
    N(p)->PARENT = p;
    release(x);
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
    release(p);
    release(x);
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
    prefetch(w);
    if (const Node* wn = N(w); wn != nullptr && wn->STATUS1) {
      prefetch(wn->FLINK);
      prefetch(wn->BLINK);
    }
  }
  if (p_left) {
    gn->FLINK = s;
    sn->STATUS2 = 1;
  } else {
    gn->BLINK = s;
    sn->STATUS2 = 0;
  }
  release(p);
  release(x);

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

inline void map_rbh_free_tree(zym_hvid head) {
  if (!is_head(head)) report("ERROR: map_rbh_free_tree called on a non-head node");
  for (zym_hvid first = N(head)->FLINK; first != head; first = N(head)->FLINK) map_rbh_delete_node(first);
  release(head);
}

// The map operations the benchmark times, by HVID order.
inline zym_hvid find_key(zym_hvid head, zym_hvid key) {
  int32_t found = 0;
  zym_hvid at = find(head, N(head), key, hvid_order, &found);
  return found ? at : 0;
}
inline void insert(zym_hvid head, zym_hvid key, zym_hvid value) {
  int32_t found = 0;
  zym_hvid at = find(head, N(head), key, hvid_order, &found);
  if (found) N(at)->VAL = value;
  else map_rbh_insert_b(at, key, value);
}

}  // namespace plain_rbh
