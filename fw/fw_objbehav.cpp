// fw_objbehav.cpp -- the object-method behaviour: its class, its target and
// method name, and its EXECUTE, which calls the method through the host.
#include "fw/fw_objbehav.hpp"

#include "fw/fw_behavior.hpp"
#include "fw/fw_ident.hpp"
#include "fw/fw_kinds.hpp"

// Defines the ZYMFWOBJBEHAV class for the host and implements its methods in two layers. The ZYM_
// entries turn the argument vector into an instance and plain values, then hand over to objbehav_
// operations that work on the instance's data. INIT sets up the inherited behaviour before this
// class's version, target and method identifier; EXECUTE reads the last two to make its call;
// CLEANUP gives the identifier up before the inherited cleanup runs; RESTORE renews it. A dispatch
// can skip the argument vector and enter through objbehav_execute_on.
static const zym_tag_def objBehav_Tags[] = {
    {"ZYMFWBEHAVIOR", nullptr, 0, ZYM_TAG_INHERITS},
    {"ZYMFWOBJBEHAV_VERSION", nullptr, ZYM_T_LONG, 0},
    {"OBJECT", nullptr, ZYM_T_OBJREF, 0},
    {"METH_IDENT", nullptr, ZYM_T_PTR, 0},
    {nullptr, nullptr, 0, 0},
};

const zym_kw_def objBehav_InitKeywords[] = {kFwKwFirst,  kFwKwHandler,  kFwKwMessageString, kFwKwMethod,
                                            kFwKwObject, kFwKwRegister, kFwKwScope,         kFwKwLast};

FwClass objBehav_Class = {kObjBehavClass, "ZYMfwObjBehav", nullptr};

// The tag order has to agree with the offsets written out in the header: version at 32, OBJECT at
// 36, METH_IDENT at 40. Adding or moving a tag means changing those constants too.
void ZYMfwObjBehavStartup() { ZYM_MakeStructInternal(kObjBehavClass, ZYM_DEF_CLASS, objBehav_Tags, 0); }

// The class's routines, functions before procedures, as the registration tables list them.
static const FwRoutine objBehav_Routines[] = {
    fw_routine(ZYM_fwObjBehav_Init, "ZYMFWOBJBEHAV::INIT", 1, 1),
    fw_routine(ZYM_fwObjBehav_Method, "ZYMFWOBJBEHAV::METHOD", 1, 1),
    fw_routine(ZYM_fwObjBehav_Object, "ZYMFWOBJBEHAV::OBJECT", 1, 1),
    fw_routine(ZYM_fwObjBehav_Cleanup, "ZYMFWOBJBEHAV::CLEANUP", 1, 1),
    fw_routine(ZYM_fwObjBehav_Execute, "ZYMFWOBJBEHAV::EXECUTE", 1, 2, objbehav_execute_on),
    fw_routine(ZYM_fwObjBehav_Restore, "ZYMFWOBJBEHAV::RESTORE", 1, 1),
    fw_routine(ZYM_fwObjBehav_SetMethod, "ZYMFWOBJBEHAV::SETMETHOD", 2, 2),
    fw_routine(ZYM_fwObjBehav_SetObject, "ZYMFWOBJBEHAV::SETOBJECT", 2, 2),
};

FwRoutineList ZYMfwObjBehavRoutines() { return objBehav_Routines; }

ObjBehavInstance ObjBehav_from_hvid(zym_hvid hvid) {
  return fw_class_instance_from_hvid<fw_class::ObjBehav>(hvid, objBehav_Class, "object");
}

ObjBehavInstance ObjBehav_from_vptr(const zym_var* v) { return ObjBehav_from_hvid(fw_objref_arg(v)); }

// ---- internal operations ------------------------------------------------------------

int32_t objbehav_init(ObjBehavInstance b, const FwKeywordFields* k) {
  if (k->shared_present) fw_refuse_nul_name(k->shared_string());  // before anything is set up
  // A 0 from the inherited init stops here, with none of this class's own fields written.
  if (behavior_init(b, k) == 0) return 0;
  b = ObjBehav_from_hvid(b.hvid);  // registering may have run host code
  fw_set_field<int32_t>(b.data, kObjBehavVersion, 1);
  // The placeholder goes in even when METHOD is given, so the field holds an identifier before
  // anything reads, replaces or releases it.
  fw_ident_field_store(b.data, kObjBehavMethod, kUninitializedMethod);
  fw_set_field<zym_hvid>(b.data, kObjBehavObject, 0);
  // The shared string is the METHOD keyword's text here. With METHOD='Update' and no OBJECT, the
  // instance ends up with version 1, target 0 and the identifier of Update.
  if (k->shared_present) objbehav_setMeth(b, k->shared_string());
  if (k->object_present) objbehav_setObj(b, k->object);
  return 1;
}

void objbehav_setMeth(ObjBehavInstance b, const zym_string& name) { fw_ident_field_set(b.data, kObjBehavMethod, name); }

zym_string objbehav_meth(ObjBehavInstance b) {
  return fw_ident_name_or_error(fw_field<zym_hvid>(b.data, kObjBehavMethod));
}

// Only the HVID is stored, without a check or a reference, so the target can disappear later;
// EXECUTE is where that is noticed.
void objbehav_setObj(ObjBehavInstance b, zym_hvid target) { fw_set_field(b.data, kObjBehavObject, target); }

zym_hvid objbehav_obj(ObjBehavInstance b) { return fw_field<zym_hvid>(b.data, kObjBehavObject); }

// All of EXECUTE, for both of its entries.
[[gnu::always_inline]] static inline void execute(ObjBehavInstance b, zym_var* data) {
  // The stored identifier is passed as it is, so no name string is built for each call.
  FwMethodCall call = fw_call_named_method(b.hvid, objbehav_obj(b), fw_field<zym_hvid>(b.data, kObjBehavMethod), data);
  // Nothing ran when the target is gone, so `b` is still as it was.
  if (call == FwMethodCall::kNoTarget) [[unlikely]]
    behavior_unregister(b);
}

void objbehav_execute(ObjBehavInstance b, zym_var* data) { execute(b, data); }

// The identifier is released while the instance has not yet been through the inherited cleanup,
// which therefore comes last.
void objbehav_cleanup(ObjBehavInstance b) {
  fw_resolved_forget(b.hvid);
  fw_ident_field_release(b.data, kObjBehavMethod);
  behavior_cleanup(b);
}

void objbehav_restore(ObjBehavInstance b) {
  behavior_restore(b);
  // Looked up again so that the field accesses below do not rely on a data pointer taken before
  // the inherited restore.
  b = ObjBehav_from_hvid(b.hvid);
  // An instance at version 0 is raised to 1 and loses its target; one already at 1 keeps the
  // target it was saved with.
  if (fw_field<int32_t>(b.data, kObjBehavVersion) < 1) {
    fw_set_field<int32_t>(b.data, kObjBehavVersion, 1);
    fw_set_field<zym_hvid>(b.data, kObjBehavObject, 0);
  }
  // Done for either version. The renewed identifier may differ from the saved one, so the result
  // has to be written back.
  fw_set_field(b.data, kObjBehavMethod, fwIdent_renew(fw_field<zym_hvid>(b.data, kObjBehavMethod)));
}

// ---- method entries -------------------------------------------------------------------

zym_var* ZYM_fwObjBehav_Init(int argc, zym_var** argv, const zym_kwargs* kw) {
  return fw_init_entry(argc, argv, kw, objBehav_InitKeywords, ObjBehav_from_vptr, objbehav_init);
}

void ZYM_fwObjBehav_Cleanup(int, zym_var** argv) { objbehav_cleanup(ObjBehav_from_vptr(argv[0])); }

void ZYM_fwObjBehav_Execute(int argc, zym_var** argv) {
  // argv[0] is the object itself, so argc is 1 when EXECUTE is called without data, and the
  // operation then gets null.
  objbehav_execute(ObjBehav_from_vptr(argv[0]), argc > 1 ? argv[1] : nullptr);
}

void objbehav_execute_on(zym_heapvar* self, zym_var* data) {
  // The record is already in hand, so the instance is built from it instead of being looked up by
  // HVID.
  execute(fw_instance_on_record<fw_class::ObjBehav>(self, objBehav_Class), data);
}

void ZYM_fwObjBehav_Restore(int, zym_var** argv) { objbehav_restore(ObjBehav_from_vptr(argv[0])); }

zym_var* ZYM_fwObjBehav_Method(int, zym_var** argv) {
  return fw_result_string(objbehav_meth(ObjBehav_from_vptr(argv[0])));
}

void ZYM_fwObjBehav_SetMethod(int, zym_var** argv) {
  // The name is converted before the instance is looked up, so no instance data pointer is held
  // across the conversion.
  zym_string name = fw_name_arg(argv[1], "ZYMfwObjBehav::SetMethod");
  objbehav_setMeth(ObjBehav_from_vptr(argv[0]), name);
}

zym_var* ZYM_fwObjBehav_Object(int, zym_var** argv) {
  return fw_result_objref(objbehav_obj(ObjBehav_from_vptr(argv[0])));
}

void ZYM_fwObjBehav_SetObject(int, zym_var** argv) {
  zym_hvid target = fw_require_objref(argv[1], "ZYMfwObjBehav::SetObject");
  objbehav_setObj(ObjBehav_from_vptr(argv[0]), target);
}
