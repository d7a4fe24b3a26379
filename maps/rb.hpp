// rb.hpp -- the in-memory red-black tree: a leaf-oriented red-black tree in
// module memory whose leaves also form a circular, key-ordered list through
// the tree's head.
//
// The entries sit in the leaves; internal nodes only route searches and
// refer to the two leaves on either side of the boundary they stand for.
// The head is the tree's handle and the end marker of the leaf list.
//
// Invariants of a tree with n entries (the code refers to them by number):
//  1) n leaves and, when n >= 1, n - 1 internal nodes; every internal node
//     has exactly two children.
//  2) From the head, `flink` visits every leaf once in ascending key order
//     and comes back to the head; `blink` runs the other way.
//  3) An internal node's `key` refers to the rightmost leaf of its left
//     subtree, its `val` to the leftmost leaf of its right subtree; the two
//     are neighbours in the leaf list. Left-subtree keys are not greater
//     than the `key` leaf's key, right-subtree keys are greater.
//  4) Leaves are black; a red node has two black children; every path from
//     a node down to a leaf below it passes the same number of black nodes.
//     The root may be red after a deletion; insertion blackens it.
//  5) Exactly one node has `root` set: the head's `parent`, whose own
//     `parent` is the head. Only the head has `head` set.
//
// Keys and values are words that belong to the caller: the tree never
// copies, frees or looks at them except through the comparison of its key
// kind. Nodes come from the host's allocator. Every misuse is reported
// through the host (free-text message, unwinding) before anything changes.
#pragma once

#include <cstdint>

// One node: the head, an internal node or a leaf.
//
//             leaf                  internal node            head
//  flink      next leaf (or head)   left child               first leaf
//  blink      previous leaf         right child              last leaf
//  parent     parent (head: root)   parent (head: root)      the root
//  key        the entry's key       its `key` leaf (3)       ""
//  val        the entry's value     its `val` leaf (3)       unused
//
// An empty tree's head refers to itself through flink, blink and parent.
struct MapRbNode {
  MapRbNode* flink;
  MapRbNode* blink;
  MapRbNode* parent;
  unsigned red : 1;       // 1 red, 0 black
  unsigned internal : 1;  // internal node (never the head)
  unsigned left : 1;      // its parent's left child; meaningless for the root
  unsigned root : 1;
  unsigned head : 1;
  void* key;
  void* val;
};

// A general key's order: compare(search key, stored key) is negative when
// the search key orders first, 0 when equal, positive when after.
using MapRbCompare = int (*)(void* search_key, void* stored_key);

// The two fixed orders as general comparisons: NUL-terminated strings by
// strcmp, and signed 32-bit integers held in the key word.
int map_rb_compare_string(void* search_key, void* stored_key);
int map_rb_compare_integer(void* search_key, void* stored_key);

// Integer keys live in the key word itself.
inline void* map_rb_ikey_word(int32_t key) { return reinterpret_cast<void*>(static_cast<intptr_t>(key)); }
inline int32_t map_rb_ikey_of(const void* word) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(word)); }

// ---- trees ---------------------------------------------------------------

// The head of a new empty tree.
MapRbNode* map_make_rb();

// Frees every node of the tree, deleting the leaves from the front one at
// a time; keys and values are not touched.
void map_rb_free_tree(MapRbNode* head);

// ---- search --------------------------------------------------------------
//
// A search returns the leaf holding a key equal to the search key (found
// 1), else the leaf with the smallest greater key, else the head (found 0):
// the node before which the key belongs. A key at or beyond the greatest
// stored key costs one comparison; any other search at most one more than
// the tree's depth.

MapRbNode* map_rb_find_key_n(MapRbNode* head, const char* key, int32_t* found);
MapRbNode* map_rb_find_key(MapRbNode* head, const char* key);
MapRbNode* map_rb_find_ikey_n(MapRbNode* head, int32_t key, int32_t* found);
MapRbNode* map_rb_find_ikey(MapRbNode* head, int32_t key);
MapRbNode* map_rb_find_gkey_n(MapRbNode* head, void* key, MapRbCompare compare, int32_t* found);
MapRbNode* map_rb_find_gkey(MapRbNode* head, void* key, MapRbCompare compare);

// ---- insertion -----------------------------------------------------------
//
// Insertion never compares: the position must be the node a search for the
// key returned. Both new nodes are obtained before the tree is touched, so
// an allocation failure (reported and unwound by the host) leaves the tree
// as it was and leaks nothing.

// A new leaf immediately before `position` (a leaf, or the head: the back).
MapRbNode* map_rb_insert_b(MapRbNode* position, void* key, void* val);
// A new leaf immediately after `node` (a leaf, or the head: the front).
MapRbNode* map_rb_insert_a(MapRbNode* node, void* key, void* val);
// A new leaf at the place a search for the key finds.
MapRbNode* map_rb_insert(MapRbNode* head, const char* key, void* val);
MapRbNode* map_rb_inserti(MapRbNode* head, int32_t key, void* val);
MapRbNode* map_rb_insertg(MapRbNode* head, void* key, void* val, MapRbCompare compare);

// ---- deletion and access -------------------------------------------------

// Removes a leaf. Frees exactly that leaf and its parent internal node;
// every other leaf keeps its place, key and value.
void map_rb_delete_node(MapRbNode* leaf);

void* map_rb_val(const MapRbNode* leaf);

// Black nodes / all nodes from a leaf up to the root, both included.
int32_t map_rb_nblack(const MapRbNode* leaf);
int32_t map_rb_plength(const MapRbNode* leaf);

// ---- printing (standard output) ------------------------------------------
//
// Given a head: the head line, then the whole tree from the root. Given a
// node: its subtree, children before their parent, `indent` spaces before
// the node's line and two more per level below. Addresses are printed in
// full, never cut to 32 bits.

void map_rb_print_tree(const MapRbNode* node, int indent);   // keys as strings
void map_rb_iprint_tree(const MapRbNode* node, int indent);  // keys as integers

// ---- operations the tree is made of --------------------------------------
//
// Exposed for the tree's tests and for readers following the algorithms;
// they keep the invariants only as parts of the operations above.

// Links n into the leaf list immediately before p.
void map_list_insert(MapRbNode* n, MapRbNode* p);
// Joins n's two neighbours; n's own links stay as they were.
void map_list_delete_item(MapRbNode* n);
// A new red internal node above the neighbouring leaves a (left) and b
// (right), in the place under x of the node whose `left` flag was
// `was_left`; rebalances from it and returns it.
MapRbNode* map_rb_mk_new_int(MapRbNode* a, MapRbNode* b, MapRbNode* x, int was_left);
// The nearest ancestor having x on the leftmost path of its right subtree
// (whose `val` refers to x when x is a leaf), or the head when x is on the
// tree's leftmost path. rb_rprev is the mirror image (its `key`).
MapRbNode* rb_lprev(MapRbNode* x);
MapRbNode* rb_rprev(MapRbNode* x);
// Rebalances after an insertion, from the new red internal node.
void map_rb_recolor(MapRbNode* x);
// Rotates at n: direction not 0 raises n's left child, 0 its right child.
void map_rb_single_rotate(MapRbNode* n, int direction);
