// map.cpp -- the in-memory map over the general-key red-black tree.
#include "maps/map.hpp"

MapHandle mapInit() { return map_make_rb(); }

MapEntry mapBegin(MapHandle m) { return m->flink; }

MapEntry mapEnd(MapHandle m) { return m->blink; }

int32_t mapSize(MapHandle m) {
  int32_t count = 0;
  for (MapEntry e = m->flink; e != m; e = e->flink) ++count;
  return count;
}

int32_t mapEmpty(MapHandle m) { return m->flink == m ? 1 : 0; }

MapEntry mapInsert(MapHandle m, void* key, void* data, MapRbCompare compare) {
  int32_t found = 0;
  MapEntry at = map_rb_find_gkey_n(m, key, compare, &found);
  // The search has given the new entry's place: just before an equal key,
  // or the node before which the key belongs, which a second search of
  // the unchanged tree would give again. With an equal key the old entry is
  // erased only after the new one is in: a failure on the way (an
  // allocation) leaves the old entry in place instead of losing both. The
  // old key and data words are dropped unseen; what they refer to is the
  // caller's to release.
  MapEntry e = map_rb_insert_b(at, key, data);
  if (found) mapErase(at);
  return e;
}

MapEntry mapFind(MapHandle m, void* key, MapRbCompare compare) {
  if (m == nullptr) return nullptr;
  int32_t found = 0;
  MapEntry e = map_rb_find_gkey_n(m, key, compare, &found);
  return found ? e : nullptr;
}

void mapErase(MapEntry e) {
  if (e != nullptr) map_rb_delete_node(e);
}

void mapFree(MapHandle m) {
  if (m != nullptr) map_rb_free_tree(m);
}

void* mapData(MapEntry e) { return e != nullptr ? e->val : nullptr; }

void* mapKey(MapEntry e) { return e != nullptr ? e->key : nullptr; }
