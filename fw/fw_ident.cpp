// fw_ident.cpp -- the message identifier registry, its five routines and
// the helpers for an identifier held in an object's pointer field.
#include "fw/fw_ident.hpp"

#include <cstring>
#include <new>
#include <string>

#include "fw/fw_ident_index.hpp"
#include "maps/heapvar_guard.hpp"
#include "module/fw_msg_block.hpp"
#include "module/fw_x.hpp"
#include "module/zym_unwind.hpp"

MapHandle _fw_IdentList_ = nullptr;
MapHandle _fw_IdentGarbageList_ = nullptr;

namespace {

constexpr const char* kKeyLabel = "FW_Ident key";
constexpr const char* kDataLabel = "FW_Ident data";

// Runs `undo` when its scope is left by an unwinding report, that is
// unless keep() was called first: what a half-made entry holds goes back.
template <class Undo>
class UndoUnlessKept {
 public:
  explicit UndoUnlessKept(Undo undo) : undo_(undo) {}
  ~UndoUnlessKept() {
    if (!kept_) undo_();
  }
  void keep() { kept_ = true; }
  UndoUnlessKept(const UndoUnlessKept&) = delete;
  UndoUnlessKept& operator=(const UndoUnlessKept&) = delete;

 private:
  Undo undo_;
  bool kept_ = false;
};

void* hvid_word(zym_hvid hvid) { return reinterpret_cast<void*>(static_cast<uintptr_t>(hvid)); }
zym_hvid hvid_of(const void* word) { return static_cast<zym_hvid>(reinterpret_cast<uintptr_t>(word)); }

FwIdentRecord* record_of(MapEntry e) { return static_cast<FwIdentRecord*>(mapData(e)); }
zym_string* key_of(MapEntry e) { return static_cast<zym_string*>(mapKey(e)); }

bool holds_scalar_string(const zym_heapvar* record) {
  return record->kind == ZYM_T_PTR && record->var.type == ZYM_T_STRING && (record->var.flags & ZYM_V_NOTSCALAR) == 0;
}

// Gives back what one entry owns. `key` may hold the empty string.
void free_entry(zym_string* key, FwIdentRecord* record) {
  if (key != nullptr) {
    ZYM_StrDelete(key, 1);
    ZYM_MemFree(key, 0, 0);
  }
  if (record != nullptr) {
    ZYM_HeapVarDelete(record->identifier, 0, 0);
    ZYM_MemFree(record, 0, 0);
  }
}

// The registry's order with the search key given as its characters (an
// IdentText): the order of fwIdentCompare, the host's comparison of the
// characters as unsigned bytes, the shorter first on a common prefix,
// made here on the characters in place. fwIdent_check verifies the keys'
// order with the host's own comparison.
int text_compare(void* search, void* stored) {
  const auto* key = static_cast<const zym_string*>(stored);
  int c = static_cast<const IdentText*>(search)->text.compare(std::string_view(ZYM_StrText(key), key->length));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// A new entry for `s`, whose characters and hash are `t`. The index makes
// its room first; a failure after that gives back everything made here.
FwIdentRecord* add_entry(const zym_string& s, const IdentText& t) {
  int32_t found = 0;
  MapEntry position = map_rb_find_gkey_n(IdentList(), const_cast<IdentText*>(&t), text_compare, &found);
  identIndex_reserve();
  zym_string* key = nullptr;
  FwIdentRecord* record = nullptr;
  UndoUnlessKept pending([&] {
    free_entry(key, record);
    if (identIndex_size() == 0) identIndex_free();  // made for this entry alone
  });
  key = static_cast<zym_string*>(ZYM_MemAlloc(sizeof(zym_string), kKeyLabel, ZYM_ACT_UNWIND));
  *key = zym_string{};
  zym_string copy = s;
  ZYM_StrDup(&copy, 1);  // the key owns its text from here on
  *key = copy;
  record = fwIdent_new(key);
  // Nothing since the search has touched the registry: the position still
  // holds, and the entry needs no second search.
  identIndex_insert(map_rb_insert_b(position, key, record), t.hash);
  pending.keep();
  return record;
}

// The entry of the string that `hvid` holds, null when `hvid` names nothing
// or the string has no entry.
FwIdentRecord* record_of_hvid(zym_hvid hvid) {
  const zym_string* s = fwIdent_requireString(hvid);
  return s == nullptr ? nullptr : fwIdent_find(*s);
}

}  // namespace

// ---- the two maps -------------------------------------------------------------------

MapHandle IdentList() {
  if (_fw_IdentList_ == nullptr) _fw_IdentList_ = mapInit();
  return _fw_IdentList_;
}

MapHandle IdentGarbageList() {
  if (_fw_IdentGarbageList_ == nullptr) _fw_IdentGarbageList_ = mapInit();
  return _fw_IdentGarbageList_;
}

// ---- orders ---------------------------------------------------------------------------

int fwIdentCompare(void* search, void* stored) {
  return ZYM_StrCmp(static_cast<const zym_string*>(search), static_cast<const zym_string*>(stored));
}

int fwIdentHVIDCompare(void* search, void* stored) {
  zym_hvid a = hvid_of(search), b = hvid_of(stored);
  return a < b ? -1 : a > b ? 1 : 0;
}

int messageIdentCompare(zym_hvid a, zym_hvid b) {
  const zym_string* sa = fwIdent_requireString(a);
  // A table lookup that finds its key ends comparing the identifier with
  // itself (the registry's own, as a rule): one look-up is enough.
  const zym_string* sb = a == b ? sa : fwIdent_requireString(b);
  if (sa == nullptr || sb == nullptr) zym_unwind_block(zym_glintwork_msg_block, ZYM_M_GLINTWORK_FWMSG_IDCORRUPT);
  return a == b ? 0 : ZYM_StrCmp(sa, sb);
}

void FwIdentOrder::look_up() {
  string_ = stored_string(search_);  // fwIdent_requireString, inline for a live string
  if (string_ != nullptr) chars_ = fw_string_text(*string_);
  looked_up_ = true;
}

void FwIdentOrder::report_corruption() { zym_unwind_block(zym_glintwork_msg_block, ZYM_M_GLINTWORK_FWMSG_IDCORRUPT); }

// ---- reading an identifier ------------------------------------------------------------

const zym_string* fwIdent_requireString(zym_hvid ident) {
  const zym_heapvar* record = ZYM_HeapVarHashFind(ident);
  if (record == nullptr) return nullptr;
  if (!holds_scalar_string(record)) zym_unwind_value(ZYM_MessageVE_REQSTR, &record->var);
  return &record->var.value.s;
}

// ---- the registry ----------------------------------------------------------------------

// Entries are found through the index (its recent ones first); the map
// keeps their order.
FwIdentRecord* fwIdent_find(const zym_string& s) {
  if (void* recent = identIndex_findRecent({fw_string_text(s), s.length})) return static_cast<FwIdentRecord*>(recent);
  return static_cast<FwIdentRecord*>(identIndex_find(IdentText(s)));
}

uint32_t g_fwIdentCollections = 0;
FwIdentRecord* g_fwIdentInUse[kFwIdentInUse];
uint32_t g_fwIdentInUseDepth = 0;

FwIdentRecord* fwIdent_findOrAdd(const zym_string& s) {
  const IdentText t(s);  // the characters and their hash, for the index and the map alike
  auto* record = static_cast<FwIdentRecord*>(identIndex_find(t));
  return record != nullptr ? record : add_entry(s, t);
}

zym_hvid fwIdent_get(const zym_string& s) { return fwIdent_takeRecord(s)->identifier; }

void fwIdent_giveBackChanged(const FwIdentTaken& taken) { fwIdent_releaseHVID(taken.identifier); }

FwIdentRecord* fwIdent_new(const zym_string* key) {
  zym_var* text = ZYM_Gettmp();
  text->type = ZYM_T_STRING;
  text->value.s = *key;
  ZYM_StrDup(&text->value.s, 1);
  zym_heapvar* ident = ZYM_HeapVarNew(ZYM_T_PTR, text, 1, ZYM_ACT_UNWIND);
  ident->flags |= ZYM_HV_HELD;  // programs may read it, never free it
  if (text->flags & ZYM_V_TEMP) ZYM_Deltmp(text);
  const zym_hvid hvid = ident->hvid;
  HeapVarGuard orphan(hvid);
  auto* record = static_cast<FwIdentRecord*>(ZYM_MemAlloc(sizeof(FwIdentRecord), kDataLabel, ZYM_ACT_UNWIND));
  orphan.keep();
  record->identifier = hvid;
  record->count = 0;
  return record;
}

// The identifiers rolled over last and the registry entries they led to,
// one kept in the slot its HVID hashes to. A restore rolls over the same
// few identifiers once for every object and table that names them; while
// an identifier still holds the same characters and no registry entry or
// garbage list has gone since, its entry is the same and it is on the
// garbage list already.
namespace {
struct KeptRollover {
  zym_hvid from = 0;  // 0: nothing kept
  bool identifier = false;
  std::string text;
  FwIdentRecord* record = nullptr;
};
constexpr uint32_t kKeptRolloverBits = 6;
KeptRollover kept_rollovers[1u << kKeptRolloverBits];

KeptRollover& kept_slot(zym_hvid hvid) { return kept_rollovers[(hvid * 0x9E3779B1u) >> (32 - kKeptRolloverBits)]; }

FwIdentRecord* kept_rollover(zym_hvid hvid, const zym_string& s, bool identifier) {
  const KeptRollover& k = kept_slot(hvid);
  if (k.from != hvid || k.identifier != identifier || k.text.size() != s.length) return nullptr;
  if (s.length != 0 && std::memcmp(k.text.data(), fw_string_text(s), s.length) != 0) return nullptr;
  return k.record;
}
}  // namespace

zym_hvid fwIdent_rollover(zym_hvid hvid) {
  const zym_string* text = fwIdent_requireString(hvid);
  if (text == nullptr) return 0;
  // A copy of the descriptor: the text stays the heap variable's, which
  // lives on until the next collection at least.
  const zym_string s = *text;
  // Only an identifier, which the module marked held, is the registry's to
  // delete; a program's own pointer that holds a message string stays the
  // program's.
  const bool identifier = (ZYM_HeapVarHashFind(hvid)->flags & ZYM_HV_HELD) != 0;
  if (FwIdentRecord* record = kept_rollover(hvid, s, identifier)) {
    fwIdent_acquire(record);
    return record->identifier;
  }
  KeptRollover& kept = kept_slot(hvid);
  kept.from = 0;
  FwIdentRecord* record = fwIdent_takeRecord(s);
  const zym_hvid own = record->identifier;
  if (own != hvid && identifier) {
    // A caller that the garbage list's allocation unwinds gets no
    // identifier, so it holds no reference either.
    UndoUnlessKept taken([record] { fwIdent_release(record); });
    MapHandle garbage = IdentGarbageList();
    if (mapFind(garbage, hvid_word(hvid), fwIdentHVIDCompare) == nullptr)
      mapInsert(garbage, hvid_word(hvid), nullptr, fwIdentHVIDCompare);
    taken.keep();
  }
  try {
    kept.text.assign(fw_string_text(s), s.length);
  } catch (const std::bad_alloc&) {
    return own;  // kept nowhere: the next one looks it up again
  }
  kept.identifier = identifier;
  kept.record = record;
  kept.from = hvid;
  return own;
}

zym_hvid fwIdent_renew(zym_hvid hvid) {
  zym_hvid own = fwIdent_rollover(hvid);
  if (own != 0 && own == hvid) fwIdent_releaseHVID(own);
  return own;
}

void fwIdent_acquireHVID(zym_hvid hvid) {
  if (FwIdentRecord* record = record_of_hvid(hvid)) fwIdent_acquire(record);
}

void fwIdent_releaseString(zym_hvid hvid) {
  if (FwIdentRecord* record = record_of_hvid(hvid)) fwIdent_release(record);
}

void fwIdent_releaseHVID(zym_hvid hvid) {
  FwIdentRecord* record = record_of_hvid(hvid);
  if (record != nullptr && record->identifier == hvid) fwIdent_release(record);
}

namespace {
bool in_use(const FwIdentRecord* record) {
  for (uint32_t i = 0; i < g_fwIdentInUseDepth; ++i)
    if (g_fwIdentInUse[i] == record) return true;
  return false;
}
// A forced collection frees entries running sends hold in use: their marks
// go with them, or an entry made later in the freed record's memory would
// read as in use and outlive the collections meant to take it.
void forget_in_use(const FwIdentRecord* record) {
  for (uint32_t i = 0; i < g_fwIdentInUseDepth; ++i)
    if (g_fwIdentInUse[i] == record) g_fwIdentInUse[i] = nullptr;
}
}  // namespace

void fwIdent_garbageCollect(int32_t force) {
  ++g_fwIdentCollections;                             // what fwIdent_take remembered may go
  for (KeptRollover& k : kept_rollovers) k.from = 0;  // their entries, or the garbage list, may go
  if (_fw_IdentGarbageList_ != nullptr) {
    MapHandle garbage = _fw_IdentGarbageList_;
    for (MapEntry e = mapBegin(garbage); e != garbage; e = e->flink)
      ZYM_HeapVarDelete(hvid_of(mapKey(e)), 0, 0);  // whatever references remain
    _fw_IdentGarbageList_ = nullptr;
    mapFree(garbage);
  }
  MapHandle list = IdentList();
  for (MapEntry e = mapBegin(list); e != list; e = e->flink) {
    FwIdentRecord* record = record_of(e);
    if (force == 0 && (record->count > 0 || in_use(record))) continue;
    if (force != 0) forget_in_use(record);
    zym_string* key = key_of(e);
    identIndex_erase(e);
    MapEntry before = e->blink;  // may be the map handle
    mapErase(e);
    e = before;
    free_entry(key, record);
  }
  if (mapEmpty(list)) identIndex_free();
}

// ---- an identifier held in an object's pointer field ------------------------------------

zym_var* fw_ident_string_result(zym_hvid ident) {
  const zym_string* s = fwIdent_string(ident);
  return s != nullptr ? fw_result_string(*s) : ZYM_StrToSTRING("ERROR");
}

void fw_ident_field_set(unsigned char* data, size_t position, const zym_string& name) {
  zym_hvid old = fw_field<zym_hvid>(data, position);
  zym_hvid ident = fwIdent_get(name);  // taken first: the same name keeps its entry
  if (old != 0) fwIdent_releaseHVID(old);
  fw_set_field(data, position, ident);
}

void fw_ident_field_release(unsigned char* data, size_t position) {
  fwIdent_releaseHVID(fw_field<zym_hvid>(data, position));
  fw_set_field<zym_hvid>(data, position, 0);
}

void fw_ident_field_store(unsigned char* data, size_t position, const char* text) {
  zym_string s;
  ZYM_StrStore(&s, text);
  fw_ident_field_set(data, position, s);
  ZYM_StrDelete(&s, 1);
}

// ---- checker --------------------------------------------------------------------------

const char* fwIdent_check() {
  if (!identIndex_consistent()) return "the index is inconsistent";
  size_t entries = 0;
  if (_fw_IdentList_ != nullptr) {
    zym_string* previous = nullptr;
    for (MapEntry e = mapBegin(_fw_IdentList_); e != _fw_IdentList_; e = e->flink) {
      zym_string* key = key_of(e);
      const FwIdentRecord* record = record_of(e);
      if (key == nullptr || record == nullptr) return "an entry without key or record";
      if (key->length != 0 && key->kind != ZYM_STR_OWNED) return "a key does not own its string";
      // The registry's own order, which the in-place search must agree with.
      if (previous != nullptr && fwIdentCompare(previous, key) >= 0) return "keys are not in strictly ascending order";
      previous = key;
      ++entries;
      if (fwIdent_find(*key) != record) return "an entry is not found through the index";
      const zym_heapvar* ident = ZYM_HeapVarHashFind(record->identifier);
      if (ident == nullptr) continue;  // deleted by a host program: allowed
      if (!holds_scalar_string(ident)) return "an identifier does not hold a scalar string";
      if ((ident->flags & ZYM_HV_HELD) == 0) return "an identifier is not marked held";
      if (ZYM_StrCmp(&ident->var.value.s, key) != 0) return "an identifier holds another string than its key";
    }
  }
  if (entries != identIndex_size()) return "the index records other entries than the registry";
  if (_fw_IdentGarbageList_ != nullptr) {
    bool first = true;
    zym_hvid previous = 0;
    for (MapEntry e = mapBegin(_fw_IdentGarbageList_); e != _fw_IdentGarbageList_; e = e->flink) {
      zym_hvid hvid = hvid_of(mapKey(e));
      if (!first && previous >= hvid) return "the garbage list is not in strictly ascending order";
      first = false;
      previous = hvid;
      if (const zym_string* s = fwIdent_string(hvid)) {
        const FwIdentRecord* own = fwIdent_find(*s);
        if (own != nullptr && own->identifier == hvid) return "a registry identifier is on the garbage list";
      }
    }
  }
  return nullptr;
}

// ---- routine entries --------------------------------------------------------------------

namespace {

// The routines' arguments: a scalar of the one type each takes, refused
// before anything happens. An array of that type is refused too: its value
// is a descriptor, not a string or an HVID.
const zym_var* string_arg(const zym_var* v) {
  if (v->type != ZYM_T_STRING) zym_unwind_value(ZYM_MessageVE_REQSTR, v);
  if (v->flags & ZYM_V_NOTSCALAR) zym_unwind_value(ZYM_MessageVE_NOTSCALAR, v);
  return v;
}

zym_hvid pointer_arg(const zym_var* v) {
  if (v->type != ZYM_T_PTR) zym_unwind_value(ZYM_MessageVE_REQPTR, v);
  if (v->flags & ZYM_V_NOTSCALAR) zym_unwind_value(ZYM_MessageVE_NOTSCALAR, v);
  return v->value.hvid;
}

}  // namespace

zym_var* ZYM_fwIdent_getIdent(int, zym_var** argv) { return fw_result_ptr(fwIdent_get(string_arg(argv[0])->value.s)); }

zym_var* ZYM_fwIdent_rolloverIdent(int, zym_var** argv) {
  return fw_result_ptr(fwIdent_rollover(pointer_arg(argv[0])));
}

void ZYM_fwIdent_acquire(int, zym_var** argv) { fwIdent_acquireHVID(pointer_arg(argv[0])); }

void ZYM_fwIdent_release(int, zym_var** argv) { fwIdent_releaseString(pointer_arg(argv[0])); }

void ZYM_fwIdent_garbageCollection(int argc, zym_var** argv) {
  int32_t force = 0;
  if (argc == 1) {
    zym_var* converted = ZYM_CvtLng(1, argv);
    force = converted->value.l == 1 ? 1 : 0;  // only exactly 1 forces
    ZYM_Deltmp(converted);
  }
  fwIdent_garbageCollect(force);
}

// The registry's routines, functions before procedures, as the registration tables list them.
static const FwRoutine fwIdent_Routines[] = {
    fw_routine(ZYM_fwIdent_getIdent, "GET_FWIDENT", 1, 1),
    fw_routine(ZYM_fwIdent_rolloverIdent, "ROLLOVER_FWIDENT", 1, 1),
    fw_routine(ZYM_fwIdent_acquire, "FWIDENT_ACQUIRE", 1, 1),
    fw_routine(ZYM_fwIdent_release, "FWIDENT_RELEASE", 1, 1),
    fw_routine(ZYM_fwIdent_garbageCollection, "FWIDENT_GC", 0, 1),
};

FwRoutineList ZYMfwIdentRoutines() { return fwIdent_Routines; }
