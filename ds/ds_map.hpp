// ds_map.hpp -- ZYMDSMAP, the keyed data map: copies of host values kept
// under scalar string keys, in the host's string order, in a heap map that
// the host's save and restore carry whole with the object.
//
// The object owns its heap map (THE_MAP) and, for every entry, two pointer
// heap variables: one holding a copy of the key string, one a copy of the
// value. INSERT makes them, REMOVE and CLEANUP delete them; callers only
// ever receive copies. A keyed operation searches with the key argument's
// own text and makes no heap variable for it: only a new entry's key and
// value are copied. A copy made is given back when an error unwinds
// before the entry holds it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fw/fw_instances.hpp"
#include "module/fw_x.hpp"

// Field positions from the object's data, which starts at ZYMDSMAP_VERSION.
inline constexpr size_t kDsMapVersion = 0;  // 32-bit integer: 1 once INIT has run
inline constexpr size_t kDsMapTheMap = 4;   // pointer: the heap map's handle; 0 before INIT

inline constexpr const char* kDsMapClass = "ZYMDSMAP";
inline constexpr const char* kDsMapRootField = "ZYMDSMAP_VERSION";

void ZYMdsMapStartup();
// The class's routines, which the registration tables join.
FwRoutineList ZYMdsMapRoutines();

// The object's instance; its class is not tested beyond having the root's
// first field, so subclasses (a host program's included) are accepted.
DSMapInstance DSMap_from_hvid(zym_hvid hvid);
DSMapInstance DSMap_from_vptr(const zym_var* v);

// Internal operations. Every one but init and cleanup needs the live map
// INIT made: before INIT, and after CLEANUP, each reports that (free-text
// code, unwinding) instead of reaching a record that does not exist.
// `key` is a scalar string (the method entries check it).
int32_t dsMap_init(DSMapInstance self);
void dsMap_cleanup(DSMapInstance self);  // nothing when there is no live map
void dsMap_insert(DSMapInstance self, const zym_var* key, const zym_var* value);
void dsMap_remove(DSMapInstance self, const zym_var* key);
uint8_t dsMap_keyExists(DSMapInstance self, const zym_var* key);
zym_var* dsMap_data(DSMapInstance self, const zym_var* key);  // a copy, or an undefined temporary
zym_var* dsMap_keys(DSMapInstance self);                      // string array in key order; "" when empty
uint32_t dsMap_size(DSMapInstance self);

// The pieces the operations are built from.
zym_hvid dsMap_find(zym_hvid map, zym_hvid key);  // the entry, or 0
zym_hvid dsMap_makeHeapVar(const zym_var* v);     // a new pointer heap variable holding a copy
void dsMap_deleteHeapVar(zym_hvid hvid);
// The variable that heap variable `hvid` holds; "ZYMdsMap heap dereference
// error" from the module's block (unwinding) when it no longer exists.
zym_var* dsMap_makeVar(zym_hvid hvid);
// compare(search key, stored key) by the strings the two hold. A key heap
// variable that holds no string is reported (string required).
int dsMap_compare(zym_hvid search, zym_hvid stored);

// Method entries.
zym_var* ZYM_dsMap_Init(int argc, zym_var** argv);
void ZYM_dsMap_Cleanup(int argc, zym_var** argv);
void ZYM_dsMap_Insert(int argc, zym_var** argv);
void ZYM_dsMap_Remove(int argc, zym_var** argv);
zym_var* ZYM_dsMap_KeyExists(int argc, zym_var** argv);
zym_var* ZYM_dsMap_GetData(int argc, zym_var** argv);
// With a second argument, that variable becomes a 32-bit integer holding
// the number of entries. It must be one the caller sees change (a named
// variable or a by-reference argument): a temporary is refused before
// anything is done.
zym_var* ZYM_dsMap_GetKeys(int argc, zym_var** argv);
zym_var* ZYM_dsMap_GetSize(int argc, zym_var** argv);
