// ds_map.cpp -- the keyed data map class ZYMDSMAP.
#include "ds/ds_map.hpp"

#include <cassert>
#include <vector>

#include "maps/heapvar_guard.hpp"
#include "maps/maph.hpp"
#include "module/fw_msg_block.hpp"
#include "module/fw_text.hpp"
#include "module/fw_x.hpp"
#include "module/zym_host_layout.hpp"
#include "module/zym_unwind.hpp"

static const zym_tag_def dsMap_Tags[] = {
    {"ZYMDSMAP_VERSION", nullptr, ZYM_T_LONG, 0},
    {"THE_MAP", nullptr, ZYM_T_PTR, 0},
    {nullptr, nullptr, 0, 0},
};

void ZYMdsMapStartup() { ZYM_MakeStructInternal(kDsMapClass, ZYM_DEF_CLASS, dsMap_Tags, 0); }

// The class's routines, functions before procedures, as the registration tables list them.
static const FwRoutine dsMap_Routines[] = {
    fw_routine(ZYM_dsMap_Init, "ZYMDSMAP::INIT", 1, 1),
    fw_routine(ZYM_dsMap_GetData, "ZYMDSMAP::GETDATA", 2, 2),
    fw_routine(ZYM_dsMap_GetKeys, "ZYMDSMAP::GETKEYS", 1, 2),
    fw_routine(ZYM_dsMap_GetSize, "ZYMDSMAP::GETSIZE", 1, 1),
    fw_routine(ZYM_dsMap_KeyExists, "ZYMDSMAP::KEYEXISTS", 2, 2),
    fw_routine(ZYM_dsMap_Cleanup, "ZYMDSMAP::CLEANUP", 1, 1),
    fw_routine(ZYM_dsMap_Insert, "ZYMDSMAP::INSERT", 3, 3),
    fw_routine(ZYM_dsMap_Remove, "ZYMDSMAP::REMOVE", 2, 2),
};

FwRoutineList ZYMdsMapRoutines() { return dsMap_Routines; }

namespace {

// Where ZYMDSMAP_VERSION lies in the data of the last few classes whose
// objects came to a method: every method finds its instance by that field's
// name, which the host answers by searching the structure's fields, a
// string comparison each, on every call. A class keeps its fields and its
// definition for the life of the process, so the place found once for a
// definition holds for all its objects. A class without the field is
// refused each time, as the host answers, and never kept.
struct KnownClass {
  const zym_structdef* def;
  size_t offset;  // from the start of the object's data
};
constexpr int kKnownClasses = 4;
KnownClass g_known[kKnownClasses] = {};
int g_next_known = 0;

unsigned char* root_field(zym_heapvar* record) {
  if (record->var.type != ZYM_T_STRUCT || record->var.value.arr == nullptr) [[unlikely]]
    return fw_object_data(record, kDsMapRootField, kDsMapClass);
  const zym_structdef* def = record->var.value.arr->def;
  unsigned char* data = fw_record_data(record);
  for (const KnownClass& k : g_known)
    if (k.def == def) [[likely]]
      return data + k.offset;
  unsigned char* field = fw_object_data(record, kDsMapRootField, kDsMapClass);
  g_known[g_next_known] = {def, static_cast<size_t>(field - data)};
  g_next_known = (g_next_known + 1) % kKnownClasses;
  return field;
}

}  // namespace

DSMapInstance DSMap_from_hvid(zym_hvid hvid) { return DSMapInstance{root_field(fw_object_record(hvid)), hvid}; }

DSMapInstance DSMap_from_vptr(const zym_var* v) { return DSMap_from_hvid(fw_objref_arg(v)); }

// ---- heap variables and keys -------------------------------------------------------

zym_hvid dsMap_makeHeapVar(const zym_var* v) {
  return ZYM_HeapVarNew(ZYM_T_PTR, const_cast<zym_var*>(v), 0, ZYM_ACT_UNWIND)->hvid;
}

void dsMap_deleteHeapVar(zym_hvid hvid) { ZYM_HeapVarDelete(hvid, 0, 0); }

zym_var* dsMap_makeVar(zym_hvid hvid) {
  // Read from the host's table directly: a search looks up a key heap
  // variable at every comparison.
  zym_heapvar* record = host_layout::heap_table_asked()[hvid];
  if (record == nullptr) zym_unwind_block(zym_glintwork_msg_block, ZYM_M_GLINTWORK_DSMAP_HEAPDEREFERR);
  return &record->var;
}

int dsMap_compare(zym_hvid search, zym_hvid stored) {
  const zym_var* a = dsMap_makeVar(search);
  const zym_var* b = dsMap_makeVar(stored);
  if (a->type != ZYM_T_STRING) zym_unwind_value(ZYM_MessageVE_REQSTR, a);
  if (b->type != ZYM_T_STRING) zym_unwind_value(ZYM_MessageVE_REQSTR, b);
  return ZYM_StrCmp(&a->value.s, &b->value.s);
}

namespace {

// A search key's text, found once per search: each comparison then reads
// only the stored key's heap variable and string.
struct SearchText {
  const char* text;
  uint32_t length;
};

// `v` holds a string (a key argument, or a key heap variable's variable).
SearchText search_text(const zym_var* v) {
  if (v->type != ZYM_T_STRING) zym_unwind_value(ZYM_MessageVE_REQSTR, v);
  return {ZYM_StrText(&v->value.s), v->value.s.length};
}

// dsMap_compare's order, byte-wise as ZYM_StrCmp, of the search key's
// text against a stored key, made in place at every level of a search.
// The host's two tables are read once for the whole search, where each
// comparison read both from memory and tested them again.
struct CompareToStored {
  SearchText search;
  zym_heapvar* const* table;
  const zym_strslot* const* pages;
  int operator()(zym_hvid stored) const {
    const zym_heapvar* record = table[stored];
    const zym_var* b = record != nullptr ? &record->var : dsMap_makeVar(stored);  // which reports
    if (b->type != ZYM_T_STRING) zym_unwind_value(ZYM_MessageVE_REQSTR, b);
    const zym_string& s = b->value.s;
    const char* chars = s.length == 0 ? "" : host_layout::string_chars(s, pages);
    if (chars == nullptr) [[unlikely]]
      chars = fw_string_text(s);  // reports a stale one
    return fw_compare_chars(search.text, search.length, chars, s.length);
  }
};

// The search every keyed operation makes, with the key argument itself:
// the entry (*found 1), or the position at which the key belongs.
zym_hvid search(zym_hvid map, const zym_var* key, int32_t* found) {
  static const zym_strslot* const* const pages = ZYM_StrTable();
  return maphSearchBy(map, CompareToStored{search_text(key), host_layout::heap_table_asked(), pages}, found);
}

zym_hvid find(zym_hvid map, const zym_var* key) {
  int32_t found = 0;
  zym_hvid at = search(map, key, &found);
  return found ? at : 0;
}

}  // namespace

zym_hvid dsMap_find(zym_hvid map, zym_hvid key) {
  if (map == 0) return 0;  // as maphFind answers for no map
  return find(map, dsMap_makeVar(key));
}

namespace {

zym_hvid the_map(DSMapInstance self) { return fw_field<zym_hvid>(self.data, kDsMapTheMap); }

bool is_live_map(zym_hvid map) {
  const ZYM_MAP_RBH_NODE* head = map == 0 ? nullptr : map_rbh_find_record(map);
  return head != nullptr && head->STATUS4 == 1;
}

// The object's map, which must be live: not 0 (before INIT) and not the
// deleted head that CLEANUP leaves behind. The running routine, which the
// host names in the report, is the method that was refused.
zym_hvid live_map(DSMapInstance self) {
  zym_hvid map = the_map(self);
  if (map == 0) zym_unwind(ZYM_MSG_FREE_TEXT, "the map is not set up: INIT has not run on this object");
  if (!is_live_map(map)) zym_unwind(ZYM_MSG_FREE_TEXT, "the map is gone: CLEANUP has run on this object");
  return map;
}

// Whether heap variable `hv` is of the kind every key and value copy is: a
// pointer heap variable that no module holds and that is no heap tree's
// node. A map restored from a damaged file may name anything there (an
// object, an identifier, a record of a map); the map neither deletes nor
// writes what it did not make.
bool is_copy(const zym_heapvar* hv) {
  // A tree's record always holds a structure: a copy of a scalar needs no
  // look at the tree's records.
  return hv != nullptr && hv->kind == ZYM_T_PTR && (hv->flags & ZYM_HV_HELD) == 0 &&
         (hv->var.type != ZYM_T_STRUCT || map_rbh_find_record(hv->hvid) == nullptr);
}

void delete_copy(zym_hvid hvid) {
  if (is_copy(host_layout::heap_table_asked()[hvid])) dsMap_deleteHeapVar(hvid);
}

// The variable of an entry's value copy, for reading it or writing it in
// place: "ZYMdsMap heap dereference error" when it is gone or is no copy.
zym_var* stored_value(zym_hvid hvid) {
  zym_heapvar* record = host_layout::heap_table_asked()[hvid];
  if (!is_copy(record)) zym_unwind_block(zym_glintwork_msg_block, ZYM_M_GLINTWORK_DSMAP_HEAPDEREFERR);
  return &record->var;
}

// Deletes the map's records and every entry's value and key heap
// variables. The copies are collected first and deleted after the
// records, so nothing is deleted under the walk or the freeing. Should
// freeing the records report a broken tree, the copies go all the same.
void release_map(zym_hvid map) {
  std::vector<zym_hvid> copies;
  for (zym_hvid e = maphBegin(map); e != map; e = maphNext(map, e)) {
    const ZYM_MAP_RBH_NODE* leaf = map_rbh_deref(e);
    copies.push_back(leaf->VAL);
    copies.push_back(leaf->KEY);
  }
  try {
    maphFree(map);
  } catch (...) {
    for (zym_hvid c : copies) delete_copy(c);
    throw;
  }
  for (zym_hvid c : copies) delete_copy(c);
}

}  // namespace

// ---- internal operations ------------------------------------------------------------

int32_t dsMap_init(DSMapInstance self) {
  zym_hvid old = the_map(self);
  zym_hvid map = maphInit();
  fw_set_field<zym_hvid>(self.data, kDsMapTheMap, map);
  fw_set_field<int32_t>(self.data, kDsMapVersion, 1);
  // INIT run again on a live map: its entries would otherwise be left in
  // the heap with nothing naming them.
  if (is_live_map(old)) release_map(old);
  return 1;
}

void dsMap_cleanup(DSMapInstance self) {
  zym_hvid map = the_map(self);
  if (!is_live_map(map)) return;  // never set up, or cleaned up already
  release_map(map);               // THE_MAP keeps naming the deleted head
}

// A keyed operation searches with the key argument's own text and makes
// no lookup key: a search spends no HVID, so read-only lookups never use
// up the 32-bit HVIDs, which are not given twice. Only a new entry gets a
// copy of the key.

void dsMap_insert(DSMapInstance self, const zym_var* key, const zym_var* value) {
  zym_hvid map = live_map(self);
  int32_t found = 0;
  zym_hvid at = search(map, key, &found);
  if (found) {
    // Replaced in place: the entry keeps its key and value heap variables.
    ZYM_VarCopy_strip(value, stored_value(maphData(at)), 0);
    return;
  }
  // Copying the key and the value makes heap variables and runs no host
  // code that could change the map, so the search's position still holds.
  HeapVarGuard stored_key(dsMap_makeHeapVar(key));
  HeapVarGuard stored(dsMap_makeHeapVar(value));
  maphInsertAt(at, stored_key.get(), stored.get());
  [[maybe_unused]] const zym_hvid entry_key = stored_key.get();
  stored_key.keep();
  stored.keep();
#ifndef NDEBUG
  // The new entry keeps the stored key as its own. A tree from a damaged
  // file may have taken the entry where its search cannot find it: that is
  // the file's fault, so it is reported, never asserted.
  if (maphKey(find(map, key)) != entry_key)
    zym_unwind(ZYM_MSG_FREE_TEXT, "the map's tree is damaged: the entry just made for a key is not found by it");
#endif
}

void dsMap_remove(DSMapInstance self, const zym_var* key) {
  zym_hvid entry = find(live_map(self), key);
  if (entry == 0) return;
  const ZYM_MAP_RBH_NODE* leaf = map_rbh_deref(entry);
  zym_hvid stored_key = leaf->KEY, stored = leaf->VAL;
  maphErase(entry);
  delete_copy(stored);
  delete_copy(stored_key);
}

uint8_t dsMap_keyExists(DSMapInstance self, const zym_var* key) { return find(live_map(self), key) != 0 ? 1 : 0; }

zym_var* dsMap_data(DSMapInstance self, const zym_var* key) {
  zym_var* result = ZYM_Gettmp();
  result->type = ZYM_T_UNDEF;
  zym_hvid entry = find(live_map(self), key);
  if (entry != 0) ZYM_VarCopy(stored_value(maphData(entry)), result);
  return result;
}

zym_var* dsMap_keys(DSMapInstance self) {
  zym_hvid map = live_map(self);
  uint32_t n = maphSize(map);
  if (n < 1) {
    zym_var* empty = ZYM_Gettmp();
    empty->type = ZYM_T_STRING;
    ZYM_StrStore(&empty->value.s, "");
    return empty;
  }
  zym_var* result = nullptr;
  auto* elements = static_cast<zym_string*>(ZYM_MakeTempVector(ZYM_T_STRING, n, 1, &result));
  uint32_t i = 0;
  for (zym_hvid e = maphBegin(map); e != map; e = maphNext(map, e)) {
    const zym_var* k = dsMap_makeVar(map_rbh_deref(e)->KEY);
    if (k->type != ZYM_T_STRING) zym_unwind_value(ZYM_MessageVE_REQSTR, k);
    // Copied before it goes into the array, so the array never holds the
    // key's own text, also when the copy unwinds.
    zym_string copy = k->value.s;
    ZYM_StrDup(&copy, 1);
    assert(i < n);  // the walk and the size agree: the array has no room past them
    elements[i++] = copy;
  }
  assert(i == n);
  return result;
}

uint32_t dsMap_size(DSMapInstance self) { return maphSize(live_map(self)); }

// ---- method entries -------------------------------------------------------------------

namespace {

// A key argument: a scalar string. An array is refused even when it holds
// strings; its value is no single key.
const zym_var* key_arg(const zym_var* v) {
  if (v->flags & ZYM_V_NOTSCALAR) zym_unwind_value(ZYM_MessageVE_NOTSCALAR, v);
  if (v->type != ZYM_T_STRING) zym_unwind_value(ZYM_MessageVE_REQSTR, v);
  return v;
}

}  // namespace

zym_var* ZYM_dsMap_Init(int, zym_var** argv) { return fw_result_long(dsMap_init(DSMap_from_vptr(argv[0]))); }

void ZYM_dsMap_Cleanup(int, zym_var** argv) { dsMap_cleanup(DSMap_from_vptr(argv[0])); }

void ZYM_dsMap_Insert(int, zym_var** argv) {
  const zym_var* key = key_arg(argv[1]);
  dsMap_insert(DSMap_from_vptr(argv[0]), key, argv[2]);
}

void ZYM_dsMap_Remove(int, zym_var** argv) {
  const zym_var* key = key_arg(argv[1]);
  dsMap_remove(DSMap_from_vptr(argv[0]), key);
}

zym_var* ZYM_dsMap_KeyExists(int, zym_var** argv) {
  zym_var* result = fw_result_byte(0);
  const zym_var* key = key_arg(argv[1]);
  result->value.b = dsMap_keyExists(DSMap_from_vptr(argv[0]), key);
  return result;
}

zym_var* ZYM_dsMap_GetData(int, zym_var** argv) {
  const zym_var* key = key_arg(argv[1]);
  return dsMap_data(DSMap_from_vptr(argv[0]), key);
}

zym_var* ZYM_dsMap_GetKeys(int argc, zym_var** argv) {
  zym_var* count = argc == 2 ? argv[1] : nullptr;
  if (count != nullptr && (count->flags & ZYM_V_TEMP))
    zym_unwind(ZYM_MSG_FREE_TEXT,
               "the second argument receives the number of keys: it must be a variable, not a value");
  DSMapInstance self = DSMap_from_vptr(argv[0]);
  zym_var* result = dsMap_keys(self);
  if (count != nullptr) {
    int32_t n = static_cast<int32_t>(dsMap_size(self));
    ZYM_Delvar(count);
    count->type = ZYM_T_LONG;
    count->value.l = n;
  }
  return result;
}

zym_var* ZYM_dsMap_GetSize(int, zym_var** argv) {
  return fw_result_long(static_cast<int32_t>(dsMap_size(DSMap_from_vptr(argv[0]))));
}
