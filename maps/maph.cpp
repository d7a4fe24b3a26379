// maph.cpp -- the heap map over the heap-resident red-black tree.
#include "maps/maph.hpp"

#include "module/zym_unwind.hpp"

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
  int32_t found = 0;
  zym_hvid at = map_rbh_find_gkey_n(map, key, compare, &found);
  // The new leaf goes in before the old one is erased: the one search has
  // given its place (just before an equal key, or where the key belongs),
  // so no comparison runs between the erasure and the insertion, and a
  // failed creation leaves the old entry in place.
  zym_hvid entry = map_rbh_insert_b(at, key, value);
  if (found) map_rbh_delete_node(at);
  return entry;
}

zym_hvid maphFind(zym_hvid map, zym_hvid key, RbhCompare compare) {
  if (map == 0) return 0;
  int32_t found = 0;
  zym_hvid at = map_rbh_find_gkey_n(map, key, compare, &found);
  return found ? at : 0;
}

zym_hvid maphSearch(zym_hvid map, RbhCompareTo compare, const void* search, int32_t* found) {
  return map_rbh_find_gkey_to(map, compare, search, found);
}

zym_hvid maphInsertAt(zym_hvid position, zym_hvid key, zym_hvid value) {
  return map_rbh_insert_b(position, key, value);
}

void maphErase(zym_hvid entry) {
  if (entry != 0) map_rbh_delete_node(entry);
}

void maphFree(zym_hvid map) {
  if (map != 0) map_rbh_free_tree(map);
}

zym_hvid maphData(zym_hvid entry) { return entry == 0 ? 0 : map_rbh_deref(entry)->VAL; }

zym_hvid maphKey(zym_hvid entry) { return entry == 0 ? 0 : map_rbh_deref(entry)->KEY; }
