// fw_ident.hpp -- the message identifier registry: one pointer heap
// variable per distinct message string in a session ("FWIdent"),
// reference-counted, collected when nobody holds it (nor a running send
// marks it in use), and the rollover that replaces a restored identifier by
// the session's own; and the helpers through which objects set, store,
// release and read the identifiers they keep in their pointer fields.
//
// An identifier is the HVID of a pointer heap variable, marked held by the
// module (0x40), whose value is a scalar host string: the message string.
// Objects keep identifiers in their pointer fields and compare them by that
// string (messageIdentCompare), so two identifiers holding equal strings,
// a restored one and the registry's own, find the same table entry.
//
// Invariants (fwIdent_check verifies them):
//  1) The registry holds at most one entry per distinct string, in
//     ascending string order; its key block owns a copy of the string.
//  2) An entry's identifier names a live pointer heap variable, marked
//     held, holding a scalar string equal to the entry's key (unless a
//     host program deleted it).
//  3) The garbage list holds each HVID once, and none of them is an
//     identifier of the registry.
//  4) The hash index (fw_ident_index.hpp) records exactly the registry's
//     entries, each with its key's characters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fw/fw_ident_index.hpp"
#include "maps/map.hpp"
#include "module/fw_routines.hpp"
#include "module/fw_text.hpp"
#include "module/fw_x.hpp"
#include "module/zym_host.h"

// One registry entry's data: the identifier and the references held on it.
// The count is not kept from going below 0; such an entry is collected
// like one at 0.
struct FwIdentRecord {
  zym_hvid identifier;
  int32_t count;
};
static_assert(sizeof(FwIdentRecord) == 8);

// The registry (keys: key blocks, addresses of a zym_string that owns its
// text; data: FwIdentRecord*) and the garbage list (keys: HVIDs held in the
// key word; data: 0). Null until first needed; reach them through
// IdentList and IdentGarbageList.
extern MapHandle _fw_IdentList_;
extern MapHandle _fw_IdentGarbageList_;

// The two maps, each created when absent.
MapHandle IdentList();
MapHandle IdentGarbageList();

// ---- the registry -----------------------------------------------------------

// The identifier for string `s`, created on its first request; takes one
// reference on it.
zym_hvid fwIdent_get(const zym_string& s);

// The registry's identifier for the string that `hvid` holds, with one
// reference taken on it; 0 when `hvid` names no heap variable. An
// identifier that is not the registry's own (a restored one, marked held)
// goes on the garbage list, once, and is deleted at the next collection; a
// pointer not marked held is a program's and is left alone. A heap variable
// that holds anything but a scalar string is refused (the host's string
// error, unwinds) and nothing changes.
zym_hvid fwIdent_rollover(zym_hvid hvid);

// What a restored holder does with the identifier it holds one reference
// on: fwIdent_rollover, except that an identifier that already is the
// registry's own (an object restored a second time, by a second restore
// pass or by its owner and the pass both) keeps the one reference its
// holder counts instead of taking another that nothing would give back.
zym_hvid fwIdent_renew(zym_hvid hvid);

// One reference more / less on the entry of the string that `hvid` holds
// (found by the string: for a replaced identifier, the registry's own
// entry changes). Nothing happens when `hvid` names no heap variable or its
// string has no entry; a heap variable holding anything but a scalar
// string is refused as in fwIdent_rollover. What "FWIDENT_ACQUIRE" and
// "FWIDENT_RELEASE" do.
void fwIdent_acquireHVID(zym_hvid hvid);
void fwIdent_releaseString(zym_hvid hvid);

// The reference an object, a table key or a call gives back: one less on
// the entry only when `hvid` is the registry's own identifier. A restored
// identifier that no restore has replaced yet was never counted in this
// session: a restored object destroyed before its RESTORE, or a restored
// handler unscoping a key, must not take the reference of this session's
// holders of the same string. Otherwise as fwIdent_releaseString.
void fwIdent_releaseHVID(zym_hvid hvid);

// Deletes every identifier on the garbage list, then every entry whose
// count is 0 or below, or every entry when `force` is not 0. The registry
// map itself stays.
void fwIdent_garbageCollect(int32_t force);

// A new identifier heap variable for the string of key block `key`, and a
// new record (count 0) for it.
FwIdentRecord* fwIdent_new(const zym_string* key);
inline void fwIdent_acquire(FwIdentRecord* record) { ++record->count; }
inline void fwIdent_release(FwIdentRecord* record) { --record->count; }

// The record of string `s`'s entry, or null: takes no reference.
FwIdentRecord* fwIdent_find(const zym_string& s);

// One reference taken for the length of a call (a message given as a
// string, in a call nested too deep to hold its entry in use: see
// g_fwIdentInUse below), given back by fwIdent_giveBack. It remembers the entry it took
// from, so that giving back looks nothing up again while that entry is
// sure to be the one a lookup would find: no collection has run since, and
// the identifier's heap variable still holds the very string it held
// (same slot and generation: the same characters). In every other case
// (an EXECUTE collected, or a host program deleted or changed the
// identifier) it gives back as fwIdent_releaseHVID does.
struct FwIdentTaken {
  zym_hvid identifier = 0;
  FwIdentRecord* record = nullptr;
  uint32_t collections = 0;
  zym_string text{};  // the identifier's descriptor when taken
};
inline FwIdentTaken fwIdent_take(const zym_string& s);
inline void fwIdent_giveBack(const FwIdentTaken& taken);

// Collections run so far: bumped by every fwIdent_garbageCollect, the only
// step that erases entries.
extern uint32_t g_fwIdentCollections;

// The entries that the sends running now found for their message strings,
// the innermost send's last. A collection that is not forced keeps them,
// whatever their counts, as it would keep an entry such a send held a
// counted reference on; so a send holds its entry for its length with no
// count to take and no check to make when it gives it back. A send nested
// deeper than the room here takes a counted reference (fwIdent_take). A
// forced collection that frees such an entry leaves null in its place.
inline constexpr uint32_t kFwIdentInUse = 64;
extern FwIdentRecord* g_fwIdentInUse[kFwIdentInUse];
extern uint32_t g_fwIdentInUseDepth;
// The entry of `s` when the index has no recent one of it: found by hash,
// or made. Takes no reference.
FwIdentRecord* fwIdent_findOrAdd(const zym_string& s);
// fwIdent_giveBack for a reference whose entry may have gone.
void fwIdent_giveBackChanged(const FwIdentTaken& taken);

// ---- orders -----------------------------------------------------------------

// The registry's order: two zym_string addresses by the host's string
// comparison.
int fwIdentCompare(void* search, void* stored);
// The garbage list's order: two HVIDs held in the key words. Ordered as
// unsigned numbers: a signed difference wraps for HVIDs that lie more than
// 2^31 apart and would break the tree's order.
int fwIdentHVIDCompare(void* search, void* stored);
// The order of two identifiers by the strings they hold, for the handlers'
// tables. An identifier whose heap variable is gone raises the module's
// "FWIdent corruption"; one holding anything but a scalar string the host's
// string error. Both unwind.
int messageIdentCompare(zym_hvid a, zym_hvid b);

// messageIdentCompare(search, stored) made in place at every level of a
// table search (maphSearchBy), for one search identifier: its string is
// looked up at the first comparison only, and each stored identifier's
// heap variable and characters are read without a call. The same results,
// and the same reports in the same order, as messageIdentCompare gives at
// each comparison. Good for one search: nothing may run host code between
// its comparisons.
class FwIdentOrder {
 public:
  explicit FwIdentOrder(zym_hvid search) : search_(search) {}
  int operator()(zym_hvid stored) {
    if (!looked_up_) [[unlikely]]
      look_up();
    const zym_string* sb = stored == search_ ? string_ : stored_string(stored);
    if (string_ == nullptr || sb == nullptr) [[unlikely]]
      report_corruption();
    if (stored == search_) return 0;
    return fw_compare_chars(chars_, string_->length, fw_string_text(*sb), sb->length);
  }

 private:
  // fwIdent_requireString, answered inline for a live scalar string.
  static const zym_string* stored_string(zym_hvid ident);
  void look_up();
  [[noreturn]] static void report_corruption();

  zym_hvid search_;
  bool looked_up_ = false;
  const zym_string* string_ = nullptr;  // the search identifier's, null when it has none
  const char* chars_ = nullptr;
};

// ---- reading an identifier --------------------------------------------------
//
// Both give the address of the string inside the identifier's heap
// variable: it stays valid while that heap variable lives, so read it
// before any call that may run host code, and copy the descriptor (or make
// an owned copy with ZYM_StrDup) to keep it.

// The string that identifier `ident` holds, or null when `ident` names no
// heap variable or one that holds anything but a scalar string. For readers
// that show a placeholder ("ERROR") instead.
// Read at every call of a method a behaviour names: two loads, no call.
inline const zym_string* fwIdent_string(zym_hvid ident) {
  const zym_heapvar* record = host_layout::heap_table_asked()[ident];
  if (record == nullptr || record->kind != ZYM_T_PTR || record->var.type != ZYM_T_STRING ||
      (record->var.flags & ZYM_V_NOTSCALAR) != 0)
    return nullptr;
  return &record->var.value.s;
}

// The same for an identifier that came from outside (a pointer argument):
// null only when `ident` names no heap variable; one holding anything but a
// scalar string is refused with the host's string error (unwinds), so it is
// never read as a string.
const zym_string* fwIdent_requireString(zym_hvid ident);

inline const zym_string* FwIdentOrder::stored_string(zym_hvid ident) {
  if (host_layout::heap_table != nullptr) [[likely]] {
    const zym_heapvar* record = host_layout::heap_table[ident];
    if (record == nullptr) return nullptr;
    if (record->kind == ZYM_T_PTR && record->var.type == ZYM_T_STRING && (record->var.flags & ZYM_V_NOTSCALAR) == 0)
        [[likely]]
      return &record->var.value.s;
  }
  return fwIdent_requireString(ident);  // which reports what is not a string
}

// The entry of `s`, made on its first request; takes no reference.
inline FwIdentRecord* fwIdent_record(const zym_string& s) {
  auto* record = static_cast<FwIdentRecord*>(identIndex_findRecent({fw_string_text(s), s.length}));
  if (record == nullptr) [[unlikely]]
    record = fwIdent_findOrAdd(s);
  return record;
}

// The same with one reference taken.
inline FwIdentRecord* fwIdent_takeRecord(const zym_string& s) {
  FwIdentRecord* record = fwIdent_record(s);
  fwIdent_acquire(record);
  return record;
}

inline FwIdentTaken fwIdent_take(const zym_string& s) {
  FwIdentRecord* record = fwIdent_takeRecord(s);
  FwIdentTaken taken;
  taken.record = record;
  taken.identifier = record->identifier;
  taken.collections = g_fwIdentCollections;
  if (const zym_string* held = fwIdent_string(taken.identifier)) taken.text = *held;
  return taken;
}

inline void fwIdent_giveBack(const FwIdentTaken& taken) {
  if (taken.collections == g_fwIdentCollections && taken.text.length != 0) [[likely]] {
    const zym_string* held = fwIdent_string(taken.identifier);
    if (held != nullptr && held->length == taken.text.length && held->handle == taken.text.handle &&
        held->reserved == taken.text.reserved) [[likely]] {
      fwIdent_release(taken.record);
      return;
    }
  }
  fwIdent_giveBackChanged(taken);
}

// ---- an identifier held in an object's pointer field --------------------------

// A new temporary string, the caller's own: the string of identifier
// `ident`, or "ERROR" when it has none (0, or its heap variable is gone).
zym_var* fw_ident_string_result(zym_hvid ident);

// Field `position` of `data` becomes the identifier of `name` / of `text`,
// with one reference taken (before the old one goes back: the same string
// keeps its entry); the reference on the identifier it held (if any) is
// given back.
void fw_ident_field_set(unsigned char* data, size_t position, const zym_string& name);
void fw_ident_field_store(unsigned char* data, size_t position, const char* text);
// Gives the field's reference back and sets it to 0, so that a CLEANUP
// called by a program and again when the host destroys the object gives
// it back once: a second time would take one that another holder counts.
void fw_ident_field_release(unsigned char* data, size_t position);

// ---- checker ----------------------------------------------------------------

// Null when the registry and the garbage list keep the invariants above,
// else what is wrong.
const char* fwIdent_check();

// ---- routine entries ----------------------------------------------------------

zym_var* ZYM_fwIdent_getIdent(int argc, zym_var** argv);       // "GET_FWIDENT"
zym_var* ZYM_fwIdent_rolloverIdent(int argc, zym_var** argv);  // "ROLLOVER_FWIDENT"
void ZYM_fwIdent_acquire(int argc, zym_var** argv);            // "FWIDENT_ACQUIRE"
void ZYM_fwIdent_release(int argc, zym_var** argv);            // "FWIDENT_RELEASE"
void ZYM_fwIdent_garbageCollection(int argc, zym_var** argv);  // "FWIDENT_GC"

// The registry's routines, which the registration tables join.
FwRoutineList ZYMfwIdentRoutines();
