// fw_funcbehav.cpp -- the function behaviour: its class, its name field and
// its EXECUTE, which calls the named function through the host.
#include "fw/fw_funcbehav.hpp"

#include "fw/fw_behavior.hpp"
#include "fw/fw_kinds.hpp"

// The order and types of these tags must give the positions the header states: with a 12-byte
// string descriptor, the doubles fall at 32 and 56, the version at 40 and FUNC_STRING at 44.
// Change both together, or reads land on the wrong bytes.
static const zym_tag_def funcBehav_Tags[] = {
    {"ZYMFWBEHAVIOR", nullptr, 0, ZYM_TAG_INHERITS},     {"ZYMFWFUNCBEHAV_TOP", nullptr, ZYM_T_DOUBLE, 0},
    {"ZYMFWFUNCBEHAV_VERSION", nullptr, ZYM_T_LONG, 0},  {"FUNC_STRING", nullptr, ZYM_T_STRING, 0},
    {"ZYMFWFUNCBEHAV_BOTTOM", nullptr, ZYM_T_DOUBLE, 0}, {nullptr, nullptr, 0, 0},
};

const zym_kw_def funcBehav_InitKeywords[] = {kFwKwFirst,    kFwKwFunction, kFwKwHandler, kFwKwMessageString,
                                             kFwKwRegister, kFwKwScope,    kFwKwLast};

void ZYMfwFuncBehavStartup() { ZYM_MakeStructInternal(kFuncBehavClass, ZYM_DEF_CLASS, funcBehav_Tags, 0); }

// The class's routines, functions before procedures, as the registration tables list them.
static const FwRoutine funcBehav_Routines[] = {
    fw_routine(ZYM_fwFuncBehav_Init, "ZYMFWFUNCBEHAV::INIT", 1, 1),
    fw_routine(ZYM_fwFuncBehav_Func, "ZYMFWFUNCBEHAV::FUNC", 1, 1),
    fw_routine(ZYM_fwFuncBehav_Cleanup, "ZYMFWFUNCBEHAV::CLEANUP", 1, 1),
    fw_routine(ZYM_fwFuncBehav_Execute, "ZYMFWFUNCBEHAV::EXECUTE", 1, 2, funcbehav_execute_on),
    fw_routine(ZYM_fwFuncBehav_Restore, "ZYMFWFUNCBEHAV::RESTORE", 1, 1),
    fw_routine(ZYM_fwFuncBehav_SetFunc, "ZYMFWFUNCBEHAV::SETFUNC", 2, 2),
};

FwRoutineList ZYMfwFuncBehavRoutines() { return funcBehav_Routines; }

FwClass funcBehav_Class = {kFuncBehavClass, "ZYMfwFuncBehav", nullptr};

static const FwRoutineBehav funcBehav_Kind = {funcBehav_Class, kFuncBehavVersion, kFuncBehavName,
                                              kFuncBehavDefaultName};

FuncBehavInstance FuncBehav_from_hvid(zym_hvid hvid) {
  return fw_class_instance_from_hvid<fw_class::FuncBehav>(hvid, funcBehav_Class, "object");
}

FuncBehavInstance FuncBehav_from_vptr(const zym_var* v) { return FuncBehav_from_hvid(fw_objref_arg(v)); }

// ---- internal operations ------------------------------------------------------------

int32_t funcbehav_init(FuncBehavInstance b, const FwKeywordFields* k) {
  return fw_routine_behav_init(funcBehav_Kind, b, k);
}

void funcbehav_setFunc(FuncBehavInstance b, const zym_string& name) { fw_name_set(b.data, kFuncBehavName, name); }

zym_string funcbehav_func(FuncBehavInstance b) { return fw_field<zym_string>(b.data, kFuncBehavName); }

void funcbehav_execute(FuncBehavInstance b, zym_var* data) { fw_call_routine(b.hvid, funcbehav_func(b), true, data); }

void funcbehav_cleanup(FuncBehavInstance b) { fw_routine_behav_cleanup(funcBehav_Kind, b); }

void funcbehav_restore(FuncBehavInstance b) { fw_routine_behav_restore(funcBehav_Kind, b); }

// ---- method entries -------------------------------------------------------------------

zym_var* ZYM_fwFuncBehav_Init(int argc, zym_var** argv, const zym_kwargs* kw) {
  return fw_init_entry(argc, argv, kw, funcBehav_InitKeywords, FuncBehav_from_vptr, funcbehav_init);
}

void ZYM_fwFuncBehav_Cleanup(int, zym_var** argv) { funcbehav_cleanup(FuncBehav_from_vptr(argv[0])); }

void ZYM_fwFuncBehav_Execute(int argc, zym_var** argv) {
  // argc counts the object itself: 1 means no data and the function runs without an argument, 2
  // means argv[1] is passed on.
  funcbehav_execute(FuncBehav_from_vptr(argv[0]), argc > 1 ? argv[1] : nullptr);
}

void funcbehav_execute_on(zym_heapvar* self, zym_var* data) {
  FuncBehavInstance b = fw_instance_on_record<fw_class::FuncBehav>(self, funcBehav_Class);
  fw_call_routine(b.hvid, funcbehav_func(b), true, data);
}

void ZYM_fwFuncBehav_Restore(int, zym_var** argv) { funcbehav_restore(FuncBehav_from_vptr(argv[0])); }

zym_var* ZYM_fwFuncBehav_Func(int, zym_var** argv) {
  return fw_result_string(funcbehav_func(FuncBehav_from_vptr(argv[0])));
}

void ZYM_fwFuncBehav_SetFunc(int, zym_var** argv) {
  // The name is taken before the object is looked up, so an argument refused here leaves the
  // stored name as it was.
  zym_string name = fw_name_arg(argv[1], "ZYMfwFuncBehav::SetFunc");
  funcbehav_setFunc(FuncBehav_from_vptr(argv[0]), name);
}
