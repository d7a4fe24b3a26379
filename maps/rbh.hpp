// rbh.hpp -- the heap-resident red-black tree: a leaf-oriented red-black
// tree whose every node (head, internal node, leaf) is a host pointer heap
// variable holding one ZYM_MAP_RBH_NODE record, linked by HVID.
//
// The entries sit in the leaves; internal nodes only route searches; the
// leaves are also chained in key order on a circular doubly linked list
// that passes through the head. The head's HVID is the tree's handle and
// the end marker of that list. Because every link is a host pointer field,
// a tree is saved and restored by the host with whatever refers to its head.
//
// Invariants of a tree with n entries (checked by map_rbh_check):
//   1. n leaves and, when n >= 1, n - 1 internal nodes, each with exactly
//      two children.
//   2. From the head's FLINK along FLINK the leaf list visits every leaf
//      once in ascending key order and comes back to the head; BLINK runs
//      the other way.
//   3. An internal node's KEY names the rightmost leaf of its left subtree
//      (its routing leaf), its VAL the leftmost leaf of its right subtree;
//      the two are neighbours on the leaf list. Keys on the left are not
//      greater than the routing leaf's key, keys on the right are greater.
//   4. Leaves are black; a red node has two black children; every path from
//      a node down to a leaf below it passes the same number of black nodes.
//      The root may be red after a deletion.
//   5. Exactly one node has STATUS3 (root): the head's PARENT, whose PARENT
//      is the head. Only the head has STATUS4.
//
// Keys and values are HVIDs (or 0) that the tree never creates, copies,
// looks into or deletes: they belong to the tree's users.
//
// A node is looked up by HVID for nearly every field access, and no record
// address is kept across a call that can run host code (creating or
// deleting a heap variable, a comparison callback).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "module/zym_host.h"
#include "module/zym_host_layout.hpp"

// The node record as the host lays the structure out: every field at its
// natural alignment. Field names are the structure's tag names.
struct ZYM_MAP_RBH_NODE {
  zym_hvid FLINK;   // leaf: next leaf; internal: left child; head: first leaf
  zym_hvid BLINK;   // leaf: previous leaf; internal: right child; head: last leaf
  zym_hvid PARENT;  // the head for the root; head: the root
  zym_hvid KEY;     // leaf: the key; internal: routing leaf; head: 0
  zym_hvid VAL;     // leaf: the value; internal: leftmost leaf on the right
  uint8_t STATUS0;  // 1 red, 0 black
  uint8_t STATUS1;  // 1 internal node
  uint8_t STATUS2;  // 1 left child of its parent
  uint8_t STATUS3;  // 1 root
  uint8_t STATUS4;  // 1 head
};

static_assert(offsetof(ZYM_MAP_RBH_NODE, FLINK) == 0);
static_assert(offsetof(ZYM_MAP_RBH_NODE, BLINK) == 4);
static_assert(offsetof(ZYM_MAP_RBH_NODE, PARENT) == 8);
static_assert(offsetof(ZYM_MAP_RBH_NODE, KEY) == 12);
static_assert(offsetof(ZYM_MAP_RBH_NODE, VAL) == 16);
static_assert(offsetof(ZYM_MAP_RBH_NODE, STATUS0) == 20);
static_assert(offsetof(ZYM_MAP_RBH_NODE, STATUS1) == 21);
static_assert(offsetof(ZYM_MAP_RBH_NODE, STATUS2) == 22);
static_assert(offsetof(ZYM_MAP_RBH_NODE, STATUS3) == 23);
static_assert(offsetof(ZYM_MAP_RBH_NODE, STATUS4) == 24);

inline constexpr const char* kRbhNodeStructName = "ZYM_MAP_RBH_NODE";

// The tag list the node structure is defined from, in field order, ending
// with a null name.
extern const zym_tag_def map_rbh_node_tags[];

// compare(search key, stored key): negative when the search key orders
// first, 0 when equal, positive when after. It may call the host and
// unwind; it must not change the tree.
using RbhCompare = int (*)(zym_hvid search, zym_hvid stored);
// The same against a search key the caller holds in a form of its own
// (`search`, passed through untouched), so that what a search needs of it
// is worked out once per search instead of at every comparison.
using RbhCompareTo = int (*)(const void* search, zym_hvid stored);

// ---- nodes ------------------------------------------------------------------

// The record of node `node`. A HVID that names no live node record (a node
// deleted behind the tree's back, a key taken for a node) is reported with
// message code -3 and unwinds; it is never read through.
inline ZYM_MAP_RBH_NODE* map_rbh_deref(zym_hvid node);
// The same without a report: null when `node` names no live node record.
// Inline for a node made or restored by the host in its record's room (all
// of them, in practice); anything else, and the first lookup, is answered
// out of line.
inline ZYM_MAP_RBH_NODE* map_rbh_find_record(zym_hvid node);
// A new all-zero node: no links, key 0, value 0, every status byte 0.
zym_hvid map_rbh_new();
// The leaf list's walk, for trees restored from a file as well: each link
// is checked before it is followed. The record it names must be the head
// again, or a leaf (no internal node, no head) whose BLINK names the record
// the link came from; anything else means the list loops or runs into
// something that is not its own, and the walk reports it with the
// free-text code, naming the head. As every leaf reached names the one
// before it, no leaf is reached twice: a walk from the head ends within as
// many steps as there are records, and keeps nothing.
//
// The leaf after `leaf` on tree `head`'s list (the head after the last);
// the first leaf, or the head when empty, for `leaf` the head itself.
zym_hvid map_rbh_next_leaf(zym_hvid head, zym_hvid leaf);
// Appends to `keys` the keys of the leaves from `leaf`, the first leaf
// (what map_rbh_next_leaf gives from the head), along the leaf list until
// the head `head` comes back (nothing when `leaf` is the head), in order,
// and to `leaves` the leaves themselves: one walk, each node looked up
// inline, each link checked as map_rbh_next_leaf checks it. A node on the
// way that names no live record is reported as map_rbh_deref reports it.
void map_rbh_append_leaves(zym_hvid head, zym_hvid leaf, std::vector<zym_hvid>& keys, std::vector<zym_hvid>& leaves);
// Whether the leaf list of `head` is still exactly `leaves` holding `keys`
// (as map_rbh_append_leaves gave them): the fields a walk reads, read
// without its chain of dependent loads, as every next leaf is known before
// the one before it is read. False, with no report, also when a node is
// gone or its value is not where the host put it; a walk then tells.
bool map_rbh_leaves_hold(zym_hvid head, const std::vector<zym_hvid>& leaves, const std::vector<zym_hvid>& keys);
// Unsigned order of two HVIDs: -1, 0 or 1.
int map_rbh_hcmp(zym_hvid a, zym_hvid b);

// How many times a leaf has been linked into or taken out of the leaf list
// of any tree in this process. While the count reads what it read when a
// copy of a tree's keys was made, no tree operation has changed the tree's
// leaf list, and as HVIDs are never given twice a tree made later is never
// taken for one that is gone. A node deleted or replaced behind the tree's
// back (a host program can free or assign any pointer) moves no count:
// map_rbh_leaves_hold tells whether the copy still stands.
inline uint64_t map_rbh_list_changes();

// No sound tree is deeper: a tree of 2^32 nodes has at most 64 levels. A
// walk down or up a tree that takes more steps goes round a loop of links.
inline constexpr int kRbhMaxDepth = 128;

namespace rbh_detail {
inline uint64_t list_changes = 0;

// The host's heap-variable table, so that a lookup is an indexed load
// instead of a call into the host library; and the node structure as the
// host defined it, so that a lookup can tell a node record from any other
// heap variable (the host keeps a definition for the life of the process).
// Null until the first lookup or node creation sets them.
using host_layout::heap_table;
inline const zym_structdef* node_def = nullptr;

// The node record of h, found in `table` and checked against `def` (both
// known to be set), when h is a live node in its record's room; null
// otherwise, with no report.
// A node made or restored by the host lies in its record's own room.
inline ZYM_MAP_RBH_NODE* peek(zym_hvid h, zym_heapvar* const* table, const zym_structdef* def) {
  return static_cast<ZYM_MAP_RBH_NODE*>(host_layout::own_room_data(table[h], def));
}

ZYM_MAP_RBH_NODE* find_record_asking(zym_hvid node);
[[noreturn]] void report_no_node(zym_hvid node);  // the report of map_rbh_deref
[[noreturn]] void report_search_on_non_head();    // the report of map_rbh_find_gkey_to
// A search of tree `head` met a link that loops or leaves the tree.
[[noreturn]] void report_broken_search(zym_hvid head);

// Starts loading h's record and data, which the host keeps within
// ZYM_HV_SPAN bytes of its heap variable, without waiting for them: a
// search does it for both children while it compares, so that the next
// level's record is on its way whichever side the search takes.
inline void prefetch(zym_heapvar* const* table, zym_hvid h) { host_layout::prefetch_record(table, h); }

// The node record of h: the common case inline, everything else through
// map_rbh_deref, which reports.
inline ZYM_MAP_RBH_NODE* node(zym_hvid h, zym_heapvar* const* table, const zym_structdef* def) {
  if (ZYM_MAP_RBH_NODE* n = peek(h, table, def); __builtin_expect(n != nullptr, 1)) return n;
  return map_rbh_deref(h);
}

// Whether record n is a leaf: neither an internal node nor a head.
inline bool is_leaf(const ZYM_MAP_RBH_NODE* n) { return (n->STATUS1 | n->STATUS4) == 0; }

// The search every entry runs, compare(key, stored) at each level: with
// *found 1 the leaf holding the key, else the node before which it
// belongs. hn is the head's record, checked to be a head. A comparison
// given as a function object is made in place, without a call.
//
// A tree restored from a file may hold any links. A step down that reaches
// a head, a routing leaf that is no leaf, and a descent deeper than any
// sound tree (a child link that climbs back up the tree) are reported, so
// every search ends. A child link into another tree is not told here:
// checking each node's PARENT against the node above made erasing in
// ascending order 40% slower; such a search ends in the other tree, and
// the leaf list's walk and the checker tell the damage.
template <class Compare>
zym_hvid find(zym_hvid head, const ZYM_MAP_RBH_NODE* hn, zym_hvid key, Compare compare, int32_t* found) {
  if (hn->PARENT == head) return head;  // empty
  // The head was found, so the table and the definition are known; held in
  // registers of the search's own, where the globals would be read again
  // after every comparison that calls out.
  zym_heapvar* const* const table = heap_table;
  const zym_structdef* const def = node_def;
  zym_hvid last = hn->BLINK;
  zym_hvid at = hn->PARENT;
  const ZYM_MAP_RBH_NODE* ln = node(last, table, def);
  if (!is_leaf(ln) || ln->FLINK != head) [[unlikely]]
    report_broken_search(head);
  int c = compare(key, ln->KEY);
  if (c == 0) {
    *found = 1;
    return last;
  }
  if (c > 0) return head;
  // Every stored key but the greatest routes one internal node on its own
  // search path, so the leaf reached is never compared.
  for (int depth = 0;; ++depth) {
    ZYM_MAP_RBH_NODE* n = node(at, table, def);
    if (n->STATUS4 || depth > kRbhMaxDepth) [[unlikely]]
      report_broken_search(head);
    if (!n->STATUS1) return at;
    zym_hvid routing = n->KEY, left = n->FLINK, right = n->BLINK;
    prefetch(table, routing);
    prefetch(table, left);
    prefetch(table, right);
    const ZYM_MAP_RBH_NODE* rn = node(routing, table, def);
    if (!is_leaf(rn)) [[unlikely]]
      report_broken_search(head);
    c = compare(key, rn->KEY);
    if (c == 0) {
      *found = 1;
      return routing;
    }
    at = c < 0 ? left : right;
  }
}
}  // namespace rbh_detail

inline uint64_t map_rbh_list_changes() { return rbh_detail::list_changes; }

inline ZYM_MAP_RBH_NODE* map_rbh_find_record(zym_hvid node) {
  using namespace rbh_detail;
  if (heap_table != nullptr && node_def != nullptr) [[likely]]
    if (ZYM_MAP_RBH_NODE* n = peek(node, heap_table, node_def); n != nullptr) [[likely]]
      return n;
  return find_record_asking(node);
}

// Inline as every tree operation looks its nodes up through it: the lookup
// is a few loads, the call around it cost as much again.
inline ZYM_MAP_RBH_NODE* map_rbh_deref(zym_hvid node) {
  ZYM_MAP_RBH_NODE* n = map_rbh_find_record(node);
  if (n == nullptr) [[unlikely]]
    rbh_detail::report_no_node(node);
  return n;
}

// ---- trees ------------------------------------------------------------------

// A new empty tree: a head naming itself in FLINK, BLINK and PARENT.
zym_hvid map_make_rbh();

// Searches. With *found 1 the result is the leaf holding the key; with 0
// it is the leaf with the smallest greater key, or the head when no stored
// key is greater: the node before which the key belongs. A key at or
// beyond the greatest costs one comparison.
zym_hvid map_rbh_find_gkey_n(zym_hvid head, zym_hvid key, RbhCompare compare, int32_t* found);
zym_hvid map_rbh_find_gkey(zym_hvid head, zym_hvid key, RbhCompare compare);
// The search of map_rbh_find_gkey_n, comparing with compare(search, stored).
zym_hvid map_rbh_find_gkey_to(zym_hvid head, RbhCompareTo compare, const void* search, int32_t* found);
// The same search with compare(stored) a function object the caller's code
// holds, made in place at every level where a pointer would be called:
// the same comparisons in the same order, and the same reports.
template <class CompareStored>
zym_hvid map_rbh_find_gkey_by(zym_hvid head, CompareStored compare, int32_t* found) {
  *found = 0;
  const ZYM_MAP_RBH_NODE* hn = map_rbh_deref(head);
  if (!hn->STATUS4) rbh_detail::report_search_on_non_head();
  return rbh_detail::find(
      head, hn, 0, [&compare](zym_hvid, zym_hvid stored) { return compare(stored); }, found);
}
zym_hvid map_rbh_find_key_n(zym_hvid head, zym_hvid key, int32_t* found);  // by map_rbh_hcmp
zym_hvid map_rbh_find_key(zym_hvid head, zym_hvid key);

// Insertions; each returns the new leaf. insert_b puts it immediately
// before `position` (a leaf, or the head: at the end); insert_a
// immediately after `node` (a leaf, or the head: at the front). Both nodes
// an insertion needs are created before the tree is touched, so a failed
// creation leaves the tree as it was. No key is compared: the position
// must keep the leaf list in order.
zym_hvid map_rbh_insert_b(zym_hvid position, zym_hvid key, zym_hvid value);
zym_hvid map_rbh_insert_a(zym_hvid node, zym_hvid key, zym_hvid value);
zym_hvid map_rbh_insert(zym_hvid head, zym_hvid key, zym_hvid value);  // by HVID order
zym_hvid map_rbh_insertg(zym_hvid head, zym_hvid key, zym_hvid value, RbhCompare compare);

// Deletes a leaf: its heap variable and its parent's go, every other leaf
// stays where it is.
void map_rbh_delete_node(zym_hvid leaf);
// Deletes every node of the tree, leaves first from the front, then the
// head. The heap variables named by keys and values are not touched.
void map_rbh_free_tree(zym_hvid head);

zym_hvid map_rbh_val(zym_hvid leaf);
// Black nodes / all nodes from a leaf up to the root, both included.
int32_t map_rbh_nblack(zym_hvid leaf);
int32_t map_rbh_plength(zym_hvid leaf);

// Debug printer, to standard output: the head line, then every node with
// children before their parent, two more spaces of indentation per level.
// Node references and keys are HVIDs, shown as 0x%x (32 bits: full width).
void map_rbh_print_tree(zym_hvid node, int indent);

// Test support: node creation refuses (reports and unwinds) after `count`
// more successful creations; -1 (the default) never refuses. Lets tests
// show that a failed creation leaves a tree unchanged.
void map_rbh_fail_creation_after(long count);
