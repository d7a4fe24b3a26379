// map.hpp -- the in-memory map: an ordered map from opaque keys to opaque
// data in module memory, over the general-key red-black tree.
//
// A map handle is the tree's head and an entry handle one of its leaves.
// The map handle is also the end marker: following `flink` from it visits
// the entries in ascending order and comes back to it, `blink` goes the
// other way. An entry handle stays valid until its entry is erased or the
// map freed; erasing one entry leaves every other handle valid, so a walk
// may erase the entry it stands on after stepping back to the node before.
//
// The map stores no comparison: each search takes one, called as
// compare(search key, stored key), and every call on one map must pass the
// same. Keys are distinct. Keys and data belong to the caller, who releases
// what they refer to before erasing an entry or freeing the map.
#pragma once

#include <cstdint>

#include "maps/rb.hpp"

using MapHandle = MapRbNode*;
using MapEntry = MapRbNode*;

// A new empty map.
MapHandle mapInit();
// The first / last entry; the map handle itself when the map is empty.
MapEntry mapBegin(MapHandle m);
MapEntry mapEnd(MapHandle m);
// Walks the whole map: no count is kept.
int32_t mapSize(MapHandle m);
int32_t mapEmpty(MapHandle m);
// An entry whose key compares equal is replaced by the new entry, and its
// handle becomes invalid. Either the new entry is in and the old one gone,
// or (when the host unwinds from a failed allocation or comparison) the map
// is as it was.
MapEntry mapInsert(MapHandle m, void* key, void* data, MapRbCompare compare);
// The entry whose key compares equal, else null; null for a null map.
MapEntry mapFind(MapHandle m, void* key, MapRbCompare compare);
// No effect for null.
void mapErase(MapEntry e);
void mapFree(MapHandle m);
// The entry's data / key; null for a null entry.
void* mapData(MapEntry e);
void* mapKey(MapEntry e);
