// fw_saveable.cpp -- the restorable base class and the restore pass.
#include "fw/fw_saveable.hpp"

#include <vector>

#include "module/fw_x.hpp"
#include "module/zym_unwind.hpp"

static const zym_tag_def saveable_Tags[] = {
    {"ZYMFWSAVEABLE_TOP", nullptr, ZYM_T_DOUBLE, 0},
    {"ZYMFWSAVEABLE_VERSION", nullptr, ZYM_T_LONG, 0},
    {nullptr, nullptr, 0, 0},
};

static zym_ident saveable_restoreName = 0;
void (*saveable_ahead)(zym_hvid object) = nullptr;

void ZYMfwSaveableStartup() {
  ZYM_MakeStructInternal(kSaveableClass, ZYM_DEF_CLASS, saveable_Tags, 0);
  saveable_restoreName = fw_method_word("RESTORE");
}

// The class's routines, functions before procedures, as the registration tables list them.
static const FwRoutine saveable_Routines[] = {
    fw_routine(ZYM_fwSaveable_Init, "ZYMFWSAVEABLE::INIT", 1, 1),
    fw_routine(ZYM_fwSaveable_Cleanup, "ZYMFWSAVEABLE::CLEANUP", 1, 1),
    fw_routine(ZYM_fwSaveable_Restore, "ZYMFWSAVEABLE::RESTORE", 1, 1),
    fw_routine(ZYM_fwSaveable_DoRestore, "ZYMFWSAVEABLE::DORESTORE", 1, 1),
    fw_routine(ZYM_fwSaveable_ResetRestored, "ZYMFWSAVEABLE::RESETRESTORED", 1, 1),
    fw_routine(ZYM_fwSaveable_RestoreArray, "ZYMFWSAVEABLERESTOREARRAY", 1, 1),
};

FwRoutineList ZYMfwSaveableRoutines() { return saveable_Routines; }

SaveableInstance Saveable_from_hvid(zym_hvid hvid) {
  return fw_object_data(ZYM_ObjValidate(hvid, ZYM_ACT_UNWIND), kSaveableRootField, kSaveableClass);
}

SaveableInstance Saveable_from_vptr(const zym_var* v) { return Saveable_from_hvid(fw_objref_arg(v)); }

// ---- internal operations ------------------------------------------------------------

int32_t saveable_init(SaveableInstance data) {
  fw_set_field<int32_t>(data, kSaveableVersion, 1);
  return 1;  // the marker stays as the host made it: 0.0
}

void saveable_cleanup(SaveableInstance) {}

void saveable_restore(SaveableInstance data) {
  if (fw_field<int32_t>(data, kSaveableVersion) < 1) fw_set_field<int32_t>(data, kSaveableVersion, 1);
  // Marked first, so a request for this object that arises while the rest
  // of its restore chain runs finds it done.
  saveable_setRestored(data, 1);
}

void saveable_setRestored(SaveableInstance data, int32_t flag) {
  fw_set_field<double>(data, kSaveableTop, flag != 0 ? 1.0 : 0.0);
}

int32_t saveable_isRestored(SaveableInstance data) { return fw_field<double>(data, kSaveableTop) == 1.0 ? 1 : 0; }

void saveable_doRestore(SaveableInstance data, zym_hvid hvid) {
  if (saveable_isRestored(data)) return;
  // By name, so that a subclass written in a host program runs its own.
  zym_var* no_args[1] = {nullptr};
  fw_call_on_live(ZYM_ObjValidate(hvid, ZYM_ACT_UNWIND), saveable_restoreName, 0, no_args);
}

// ---- method entries -------------------------------------------------------------------

zym_var* ZYM_fwSaveable_Init(int, zym_var** argv) { return ZYM_GettmpLong(saveable_init(Saveable_from_vptr(argv[0]))); }

void ZYM_fwSaveable_Cleanup(int, zym_var** argv) { saveable_cleanup(Saveable_from_vptr(argv[0])); }

void ZYM_fwSaveable_Restore(int, zym_var** argv) { saveable_restore(Saveable_from_vptr(argv[0])); }

void ZYM_fwSaveable_DoRestore(int, zym_var** argv) {
  SaveableInstance data = Saveable_from_vptr(argv[0]);
  saveable_doRestore(data, argv[0]->value.hvid);
}

void ZYM_fwSaveable_ResetRestored(int, zym_var** argv) { saveable_setRestored(Saveable_from_vptr(argv[0]), 0); }

// The saveable part of an object, as fw_object_data finds it, with the
// part's offset kept for the last few classes met: the pass meets the same
// few classes for every object, and a class's layout stays as defined for
// the life of the process.
namespace {
struct KeptOffset {
  const zym_structdef* def = nullptr;
  size_t offset = 0;
};
constexpr size_t kKeptOffsets = 4;
KeptOffset kept_offsets[kKeptOffsets];
size_t next_kept_offset = 0;

SaveableInstance saveable_part(const zym_heapvar* record) {
  const bool structure = record->var.type == ZYM_T_STRUCT && record->var.value.arr != nullptr;
  if (structure)
    for (const KeptOffset& k : kept_offsets)
      if (k.def == record->var.value.arr->def)
        return static_cast<unsigned char*>(record->var.value.arr->data) + k.offset;
  SaveableInstance data = fw_object_data(record, kSaveableRootField, kSaveableClass);
  if (structure) {
    const auto* base = static_cast<const unsigned char*>(record->var.value.arr->data);
    kept_offsets[next_kept_offset] = KeptOffset{record->var.value.arr->def, static_cast<size_t>(data - base)};
    next_kept_offset = (next_kept_offset + 1) % kKeptOffsets;
  }
  return data;
}
}  // namespace

void ZYM_fwSaveable_RestoreArray(int, zym_var** argv) {
  const zym_var* a = argv[0];
  if (a->type != ZYM_T_OBJREF) zym_unwind_value(ZYM_MessageVE_REQOBJREF, a);
  uint32_t count = 0;
  void* elements = nullptr;
  ZYM_VarGetData(a, &count, &elements, 0);
  // A RESTORE may reassign or free the array it was handed in; the pass
  // walks its own copy of the HVIDs.
  const zym_hvid* first = static_cast<const zym_hvid*>(elements);
  std::vector<zym_hvid> objects(first, first + count);

  // Every marker is cleared before any RESTORE runs: an object saved after
  // an earlier pass comes back marked. This is the first look at each
  // object since its file was read, far out of the caches: the record
  // of one a few further on starts loading meanwhile.
  constexpr size_t kRecordsAhead = 16;
  for (size_t i = 0; i < objects.size(); ++i) {
    if (i + kRecordsAhead < objects.size())
      if (const zym_heapvar* ahead = ZYM_HeapVarHashFind(objects[i + kRecordsAhead])) {
        __builtin_prefetch(ahead, 1);
        __builtin_prefetch(reinterpret_cast<const char*>(ahead) + 64, 1);  // its data
      }
    saveable_setRestored(saveable_part(ZYM_ObjValidate(objects[i], ZYM_ACT_UNWIND)), 0);
  }

  // A restored table's behaviours are near it in the array: what placing
  // them again looks up starts loading a few objects ahead.
  constexpr size_t kAhead = 8;
  for (size_t i = 0; i < objects.size(); ++i) {
    if (saveable_ahead != nullptr && i + kAhead < objects.size()) saveable_ahead(objects[i + kAhead]);
    const zym_hvid hvid = objects[i];
    zym_heapvar* record = ZYM_HeapVarHashFind(hvid);
    if (record == nullptr) continue;  // destroyed by an earlier element's RESTORE
    saveable_doRestore(saveable_part(record), record->hvid);
  }
}
