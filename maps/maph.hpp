// maph.hpp -- the heap map: an ordered map from HVID keys to HVID values
// over the heap-resident red-black tree, saved and restored by the host
// together with whatever holds its handle.
//
// A map handle is the HVID of the tree's head, an entry handle the HVID of
// a leaf; the map handle is also the end marker (what maphBegin and maphEnd
// give for an empty map). An entry handle stays valid until its entry is
// erased or the map freed; erasing one entry leaves every other valid.
//
// The map stores no comparison: each user picks one per map and passes it
// to every search (maphInsert, maphFind). Keys in a map are distinct. The
// map never creates, copies or deletes the heap variables that keys and
// values name: its users own them.
//
// Walking: from maphBegin by maphNext until the map handle comes back.
// Both check the link they follow (map_rbh_next_leaf): a list that loops,
// or leads into another tree or to something that is no node, as a map
// restored from a file may, is reported (free-text code, unwinding)
// instead of walked without end. A walk that erases an entry takes the
// next one first: erasing one entry leaves every other entry handle valid.
#pragma once

#include <cstdint>

#include "maps/rbh.hpp"

zym_hvid maphInit();
// The first entry; the map handle when empty. A handle that names no
// tree's head is reported.
zym_hvid maphBegin(zym_hvid map);
zym_hvid maphNext(zym_hvid map, zym_hvid entry);  // the entry after; the map handle after the last
zym_hvid maphEnd(zym_hvid map);                   // last entry (not past the end); the map handle when empty
uint32_t maphSize(zym_hvid map);                  // walks the entries
int32_t maphEmpty(zym_hvid map);                  // 1 when the map has no entry
// Replaces an entry whose key compares equal: the new entry is a new leaf
// and the old entry's handle names nothing afterwards. Returns the new
// entry. Searches once; if the comparison or the creation of the new
// records unwinds, the map is as it was.
zym_hvid maphInsert(zym_hvid map, zym_hvid key, zym_hvid value, RbhCompare compare);
zym_hvid maphFind(zym_hvid map, zym_hvid key, RbhCompare compare);  // 0 when absent, or for map 0
// A search against a key the caller holds in its own form (see
// RbhCompareTo). With *found 1 the result is the entry; with 0 it is the
// position the key belongs at, for maphInsertAt.
zym_hvid maphSearch(zym_hvid map, RbhCompareTo compare, const void* search, int32_t* found);
// maphSearch with compare(stored) a function object, made in place at every
// level instead of called through a pointer: the same comparisons, results
// and reports.
template <class CompareStored>
zym_hvid maphSearchBy(zym_hvid map, CompareStored compare, int32_t* found) {
  return map_rbh_find_gkey_by(map, compare, found);
}
namespace maph_detail {
// The insertion at the place a search gave: just before an equal key's
// entry (found), which then goes, or where the key belongs. The new leaf
// goes in first, so no comparison runs between the erasure and the
// insertion, and a failed creation leaves the old entry in place.
inline zym_hvid insert_found(zym_hvid at, int32_t found, zym_hvid key, zym_hvid value) {
  zym_hvid entry = map_rbh_insert_b(at, key, value);
  if (found) map_rbh_delete_node(at);
  return entry;
}
}  // namespace maph_detail
// maphInsert with the comparison as such a function object (compare(stored)
// is compare(key, stored)): the same entry, the same shape and the same
// reports.
template <class CompareStored>
zym_hvid maphInsertBy(zym_hvid map, zym_hvid key, zym_hvid value, CompareStored compare) {
  int32_t found = 0;
  zym_hvid at = map_rbh_find_gkey_by(map, compare, &found);
  return maph_detail::insert_found(at, found, key, value);
}
// Inserts a key absent from the map at the position a maphSearch for it
// gave, with no second search: the entry lands where maphInsert would put
// it, so the tree takes the same shape. Nothing may have changed the map's
// entries since that search. Returns the new entry; if the creation of the
// new records unwinds, the map is as it was.
zym_hvid maphInsertAt(zym_hvid position, zym_hvid key, zym_hvid value);
// `entry`, an entry handle maphInsert gave for `key` in `map` and kept
// since, when it still is that entry; else 0. Anything may have erased or
// replaced it meanwhile: it must be a live leaf holding `key`, linked both
// ways with its neighbours on the leaf list and with its parent (or be the
// root under map's head). Those are the records its erasure reads first,
// so the check costs no load of its own. The climb to the head is not
// taken: it costs as much as the search it spares. No tree operation moves
// a leaf into another tree and HVIDs are never given twice, so only
// records rewritten behind the tree's back could make a leaf that passes
// belong elsewhere, damage a search does not tell either (rbh.hpp). Never
// reports. Like maphFind it remembers what it found for a maphErase that
// follows.
zym_hvid maphEntryIn(zym_hvid map, zym_hvid entry, zym_hvid key);
// The entry of a map that holds exactly one, checked as the leaf list's
// walk checks it (the head's first leaf links back to the head and on to
// it) and as a search reaches it (the root, under the head): 0 when the map
// holds none or more, or when any of that fails. Never reports.
inline zym_hvid maphSoleEntry(zym_hvid map) {
  const ZYM_MAP_RBH_NODE* head = map_rbh_find_record(map);
  if (head == nullptr || !head->STATUS4 || head->FLINK == map) return 0;
  const zym_hvid leaf = head->FLINK;
  if (head->BLINK != leaf || head->PARENT != leaf) return 0;
  const ZYM_MAP_RBH_NODE* n = map_rbh_find_record(leaf);
  if (n == nullptr || n->STATUS1 || n->STATUS4 || !n->STATUS3) return 0;
  return n->FLINK == map && n->BLINK == map && n->PARENT == map ? leaf : 0;
}
void maphErase(zym_hvid entry);  // nothing for 0
void maphFree(zym_hvid map);     // nothing for 0; keys and values are not touched
// The entry's value and key; 0 for 0. Inline: what a walk reads at each
// entry.
inline zym_hvid maphData(zym_hvid entry) { return entry == 0 ? 0 : map_rbh_deref(entry)->VAL; }
inline zym_hvid maphKey(zym_hvid entry) { return entry == 0 ? 0 : map_rbh_deref(entry)->KEY; }
