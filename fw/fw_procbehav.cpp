// fw_procbehav.cpp -- the procedure behaviour: its class, its name field and
// its EXECUTE, which runs the named procedure through the host.
#include "fw/fw_procbehav.hpp"

#include "fw/fw_behavior.hpp"
#include "fw/fw_kinds.hpp"

// Defines the ZYMFWPROCBEHAV class, a behaviour whose own state is a version and a procedure name
// kept as a string. INIT, CLEANUP and RESTORE are delegated to helpers shared through a
// descriptor, while reading, setting and running the name are done here. The name is read from the
// field at each EXECUTE, so a SETPROC takes effect from the next one.
static const zym_tag_def procBehav_Tags[] = {
    {"ZYMFWBEHAVIOR", nullptr, 0, ZYM_TAG_INHERITS},     {"ZYMFWPROCBEHAV_TOP", nullptr, ZYM_T_DOUBLE, 0},
    {"ZYMFWPROCBEHAV_VERSION", nullptr, ZYM_T_LONG, 0},  {"PROC_STRING", nullptr, ZYM_T_STRING, 0},
    {"ZYMFWPROCBEHAV_BOTTOM", nullptr, ZYM_T_DOUBLE, 0}, {nullptr, nullptr, 0, 0},
};

const zym_kw_def procBehav_InitKeywords[] = {kFwKwFirst,    kFwKwHandler, kFwKwMessageString, kFwKwProcedure,
                                             kFwKwRegister, kFwKwScope,   kFwKwLast};

void ZYMfwProcBehavStartup() { ZYM_MakeStructInternal(kProcBehavClass, ZYM_DEF_CLASS, procBehav_Tags, 0); }

// The class's routines, functions before procedures, as the registration tables list them.
static const FwRoutine procBehav_Routines[] = {
    fw_routine(ZYM_fwProcBehav_Init, "ZYMFWPROCBEHAV::INIT", 1, 1),
    fw_routine(ZYM_fwProcBehav_Proc, "ZYMFWPROCBEHAV::PROC", 1, 1),
    fw_routine(ZYM_fwProcBehav_Cleanup, "ZYMFWPROCBEHAV::CLEANUP", 1, 1),
    fw_routine(ZYM_fwProcBehav_Execute, "ZYMFWPROCBEHAV::EXECUTE", 1, 2, procbehav_execute_on),
    fw_routine(ZYM_fwProcBehav_Restore, "ZYMFWPROCBEHAV::RESTORE", 1, 1),
    fw_routine(ZYM_fwProcBehav_SetProc, "ZYMFWPROCBEHAV::SETPROC", 2, 2),
};

FwRoutineList ZYMfwProcBehavRoutines() { return procBehav_Routines; }

FwClass procBehav_Class = {kProcBehavClass, "ZYMfwProcBehav", nullptr};

// Tells the shared fw_routine_behav_ helpers what differs for this class: its class, where its
// version and name fields lie, and the default name. The offsets must follow the tag table, or
// init, cleanup and restore would work on the wrong fields.
static const FwRoutineBehav procBehav_Kind = {procBehav_Class, kProcBehavVersion, kProcBehavName,
                                              kProcBehavDefaultName};

ProcBehavInstance ProcBehav_from_hvid(zym_hvid hvid) {
  return fw_class_instance_from_hvid<fw_class::ProcBehav>(hvid, procBehav_Class, "object");
}

ProcBehavInstance ProcBehav_from_vptr(const zym_var* v) { return ProcBehav_from_hvid(fw_objref_arg(v)); }

// ---- internal operations ------------------------------------------------------------

int32_t procbehav_init(ProcBehavInstance b, const FwKeywordFields* k) {
  return fw_routine_behav_init(procBehav_Kind, b, k);
}

// Unlike the object-method behaviour, which keeps an identifier, this one stores the name itself
// in the object's string field.
void procbehav_setProc(ProcBehavInstance b, const zym_string& name) { fw_name_set(b.data, kProcBehavName, name); }

// The string is read by value straight from the field and nothing here duplicates its text, so do
// not count on it after the name is set again or the object is cleaned up.
zym_string procbehav_proc(ProcBehavInstance b) { return fw_field<zym_string>(b.data, kProcBehavName); }

// No outcome is looked at, so this behaviour does not unregister itself here, whatever became of
// the call. The instance is not touched afterwards either.
void procbehav_execute(ProcBehavInstance b, zym_var* data) { fw_call_routine(b.hvid, procbehav_proc(b), false, data); }

void procbehav_cleanup(ProcBehavInstance b) { fw_routine_behav_cleanup(procBehav_Kind, b); }

void procbehav_restore(ProcBehavInstance b) { fw_routine_behav_restore(procBehav_Kind, b); }

// ---- method entries -------------------------------------------------------------------

zym_var* ZYM_fwProcBehav_Init(int argc, zym_var** argv, const zym_kwargs* kw) {
  return fw_init_entry(argc, argv, kw, procBehav_InitKeywords, ProcBehav_from_vptr, procbehav_init);
}

void ZYM_fwProcBehav_Cleanup(int, zym_var** argv) { procbehav_cleanup(ProcBehav_from_vptr(argv[0])); }

void ZYM_fwProcBehav_Execute(int argc, zym_var** argv) {
  // With only the object passed, argc is 1 and the procedure is run with null data; with 2,
  // argv[1] is handed on.
  procbehav_execute(ProcBehav_from_vptr(argv[0]), argc > 1 ? argv[1] : nullptr);
}

void procbehav_execute_on(zym_heapvar* self, zym_var* data) {
  ProcBehavInstance b = fw_instance_on_record<fw_class::ProcBehav>(self, procBehav_Class);
  // Makes the same call as procbehav_execute, on an instance taken from the record instead of an
  // HVID lookup; a change to one has to be made in the other.
  fw_call_routine(b.hvid, procbehav_proc(b), false, data);
}

void ZYM_fwProcBehav_Restore(int, zym_var** argv) { procbehav_restore(ProcBehav_from_vptr(argv[0])); }

zym_var* ZYM_fwProcBehav_Proc(int, zym_var** argv) {
  return fw_result_string(procbehav_proc(ProcBehav_from_vptr(argv[0])));
}

void ZYM_fwProcBehav_SetProc(int, zym_var** argv) {
  // Converted first, so the instance is looked up only once the name is ready to store.
  zym_string name = fw_name_arg(argv[1], "ZYMfwProcBehav::SetProc");
  procbehav_setProc(ProcBehav_from_vptr(argv[0]), name);
}
