// runtime_heap.cpp -- the ZYM_HeapVar* operations, on the runtime's heap
// table.
#include <string>

#include "host/errors.hpp"
#include "host/runtime.hpp"

using namespace zym;

extern "C" {

zym_heapvar* ZYM_HeapVarNew(int kind, zym_var* value, int take_over, int action) {
  if (kind != ZYM_T_PTR && kind != ZYM_T_OBJREF) {
    report(action, err::WrongType,
           std::string("a heap variable is a pointer or an object (got kind ") + type_name_of(kind) + ")");
    return nullptr;
  }
  if (kind == ZYM_T_OBJREF && (!value || value->type != ZYM_T_STRUCT || (value->flags & ZYM_V_ARRAY) ||
                               !value->value.arr || !value->value.arr->def || !value->value.arr->def->is_class)) {
    report(action, err::WrongType, "an object must hold one structure of a class (got " + describe_var(value) + ")");
    return nullptr;
  }
  const bool take = value && take_over == 1 && (value->flags & ZYM_V_TEMP);
  const bool holds_array = value && ((value->flags & ZYM_V_ARRAY) || value->type == ZYM_T_STRUCT);
  // A structure taken over keeps its data where it is; when that is a
  // record's room, the record becomes the heap variable's.
  HeapRecord* r = rt().heap.create(static_cast<uint8_t>(kind), take && holds_array ? value->value.arr : nullptr);
  zym_var* into = &r->hv.var;
  if (!value) return &r->hv;
  if (take) {
    *into = *value;
    into->flags = static_cast<uint8_t>(value->flags & ~ZYM_V_TEMP);
    value->type = ZYM_T_UNDEF;
    value->flags = ZYM_V_TEMP;
    value->value = {};
  } else {
    copy_var(*value, *into);
    into->flags = static_cast<uint8_t>(into->flags & ~ZYM_V_TEMP);
  }
  return &r->hv;
}

zym_heapvar* ZYM_HeapVarHashFind(zym_hvid hvid) { return heap_find(hvid); }

zym_heapvar* const* ZYM_HeapVarTable(void) {
  static_assert(offsetof(HeapRecord, hv) == 0);
  heap_record(0);  // makes the runtime, and with it the table, when there is none yet
  return reinterpret_cast<zym_heapvar* const*>(g_heap_slots);
}

zym_heapvar* ZYM_HeapVarNewStruct(const zym_structdef* def, int action) {
  if (!def) {
    report(action, err::BadDefinition, "a structure heap variable needs a structure definition");
    return nullptr;
  }
  // The same value ZYM_MakeTempStructVector makes, built where it will live:
  // a small structure in the new record's own room.
  zym_var v{};
  v.type = ZYM_T_STRUCT;
  v.flags = ZYM_V_STRUCT;
  v.value.arr = new_array(ZYM_T_STRUCT, def, 1);
  HeapRecord* r;
  try {
    r = rt().heap.create(ZYM_T_PTR, v.value.arr);
  } catch (...) {
    release_var(&v);
    throw;
  }
  r->hv.var = v;
  return &r->hv;
}

void ZYM_HeapVarDelete(zym_hvid hvid, int options, int action) {
  (void)options;
  (void)action;
  rt().heap.remove(hvid);
}

}  // extern "C"
