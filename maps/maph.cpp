// maph.cpp -- the heap map over the heap-resident red-black tree.
#include "maps/maph.hpp"

#include "module/zym_unwind.hpp"

// Taking an entry out and putting the same key back at once (a behaviour
// unregistered and registered again) finds its place twice over: the
// search for the key before the erasure, and the insertion's search for
// the same place after it. In a map ordered by HVID (map_rbh_hcmp, whose
// comparisons read nothing and report nothing) the erasure of an entry a
// search has just found remembers the record after it, which is where its
// key belongs once it is gone; an insertion of that key into that map with
// no leaf linked or unlinked anywhere since goes in before that record
// without a search, as maphInsert would put it, so the tree takes the same
// shape. A record freed or rewritten behind the tree's back moves no
// count: the place is used only when its two records are still live
// neighbours on the leaf list with the key ordering between them, and the
// insertion searches otherwise.
namespace {
struct FoundEntry {
  zym_hvid map = 0;  // 0: nothing remembered
  zym_hvid entry = 0;
  uint64_t changes = 0;  // map_rbh_list_changes at the search
};
struct ErasedPlace {
  zym_hvid map = 0;  // 0: nothing remembered
  zym_hvid key = 0;
  zym_hvid next = 0;     // the record after the erased leaf: a leaf, or the head
  uint64_t changes = 0;  // map_rbh_list_changes after the erasure
};
FoundEntry last_found;
ErasedPlace last_erased;

// Whether `key` still belongs immediately before record `next` of `map`:
// `next` is the head or a leaf with a greater key, the record before it a
// leaf with a smaller key (or the head) that links to it. Reads records,
// never reports.
bool place_holds(zym_hvid map, zym_hvid next, zym_hvid key) {
  const ZYM_MAP_RBH_NODE* n = map_rbh_find_record(next);
  if (n == nullptr || n->STATUS1) return false;
  if (next == map ? !n->STATUS4 : (n->STATUS4 || n->KEY <= key)) return false;
  const zym_hvid before = n->BLINK;
  const ZYM_MAP_RBH_NODE* b = map_rbh_find_record(before);
  if (b == nullptr || b->STATUS1 || b->FLINK != next) return false;
  return before == map ? b->STATUS4 != 0 : !b->STATUS4 && b->KEY < key;
}
}  // namespace

zym_hvid maphInit() { return map_make_rbh(); }

zym_hvid maphBegin(zym_hvid map) {
  if (!map_rbh_deref(map)->STATUS4) zym_unwind(ZYM_MSG_FREE_TEXT, "heap map 0x%x is not the head of a heap tree", map);
  return map_rbh_next_leaf(map, map);
}

zym_hvid maphNext(zym_hvid map, zym_hvid entry) { return map_rbh_next_leaf(map, entry); }

zym_hvid maphEnd(zym_hvid map) { return map_rbh_deref(map)->BLINK; }

uint32_t maphSize(zym_hvid map) {
  uint32_t count = 0;
  for (zym_hvid e = maphBegin(map); e != map; e = maphNext(map, e)) ++count;
  return count;
}

int32_t maphEmpty(zym_hvid map) { return map_rbh_deref(map)->FLINK == map ? 1 : 0; }

zym_hvid maphInsert(zym_hvid map, zym_hvid key, zym_hvid value, RbhCompare compare) {
  if (last_erased.map == map && last_erased.key == key && compare == map_rbh_hcmp &&
      last_erased.changes == map_rbh_list_changes()) {
    last_erased.map = 0;
    if (place_holds(map, last_erased.next, key)) return map_rbh_insert_b(last_erased.next, key, value);
  }
  int32_t found = 0;
  zym_hvid at = map_rbh_find_gkey_n(map, key, compare, &found);
  return maph_detail::insert_found(at, found, key, value);
}

zym_hvid maphFind(zym_hvid map, zym_hvid key, RbhCompare compare) {
  if (map == 0) return 0;
  int32_t found = 0;
  zym_hvid at = map_rbh_find_gkey_n(map, key, compare, &found);
  if (!found) return 0;
  if (compare == map_rbh_hcmp) last_found = {map, at, map_rbh_list_changes()};
  return at;
}

zym_hvid maphSearch(zym_hvid map, RbhCompareTo compare, const void* search, int32_t* found) {
  return map_rbh_find_gkey_to(map, compare, search, found);
}

zym_hvid maphInsertAt(zym_hvid position, zym_hvid key, zym_hvid value) {
  return map_rbh_insert_b(position, key, value);
}

zym_hvid maphEntryIn(zym_hvid map, zym_hvid entry, zym_hvid key) {
  if (map == 0 || entry == 0) return 0;
  const ZYM_MAP_RBH_NODE* n = map_rbh_find_record(entry);
  if (n == nullptr || n->STATUS1 || n->STATUS4 || n->KEY != key) return 0;
  const ZYM_MAP_RBH_NODE* next = map_rbh_find_record(n->FLINK);
  const ZYM_MAP_RBH_NODE* before = map_rbh_find_record(n->BLINK);
  const ZYM_MAP_RBH_NODE* parent = map_rbh_find_record(n->PARENT);
  if (next == nullptr || next->BLINK != entry || before == nullptr || before->FLINK != entry || parent == nullptr)
    return 0;
  if (n->STATUS3 ? n->PARENT != map || !parent->STATUS4 || parent->PARENT != entry
                 : !parent->STATUS1 || (n->STATUS2 ? parent->FLINK : parent->BLINK) != entry)
    return 0;
  last_found = {map, entry, map_rbh_list_changes()};
  return entry;
}

void maphErase(zym_hvid entry) {
  if (entry == 0) return;
  const FoundEntry found = last_found;
  last_found.map = 0;
  last_erased.map = 0;
  if (found.map == 0 || found.entry != entry || found.changes != map_rbh_list_changes()) {
    map_rbh_delete_node(entry);
    return;
  }
  // The entry a search of `found.map` has just given, with nothing changed
  // since: the map it is erased from is known.
  const ZYM_MAP_RBH_NODE* n = map_rbh_deref(entry);
  const zym_hvid key = n->KEY, next = n->FLINK;
  map_rbh_delete_node(entry);
  last_erased = {found.map, key, next, map_rbh_list_changes()};
}

void maphFree(zym_hvid map) {
  if (map != 0) map_rbh_free_tree(map);
}
