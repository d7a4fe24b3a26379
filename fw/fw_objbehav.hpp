// fw_objbehav.hpp -- ZYMFWOBJBEHAV, the behaviour that calls a named method
// of a target object it does not own; a behaviour whose target is gone
// withdraws from its handler at its next execution.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fw/fw_instances.hpp"
#include "module/fw_x.hpp"

// Field positions, after the behaviour's fields.
inline constexpr size_t kObjBehavVersion = 32;  // 32-bit integer
inline constexpr size_t kObjBehavObject = 36;   // object reference: the target, not owned
inline constexpr size_t kObjBehavMethod = 40;   // pointer: identifier of the method name, one reference held

inline constexpr const char* kObjBehavClass = "ZYMFWOBJBEHAV";
inline constexpr const char* kUninitializedMethod = "UnitializedMethod";

extern FwClass objBehav_Class;
extern const zym_kw_def objBehav_InitKeywords[];

void ZYMfwObjBehavStartup();
// The class's routines, which the registration tables join.
FwRoutineList ZYMfwObjBehavRoutines();

ObjBehavInstance ObjBehav_from_hvid(zym_hvid hvid);
ObjBehavInstance ObjBehav_from_vptr(const zym_var* v);

// Internal operations.
int32_t objbehav_init(ObjBehavInstance b, const FwKeywordFields* k);
void objbehav_cleanup(ObjBehavInstance b);
void objbehav_restore(ObjBehavInstance b);
// Calls the method on the target with `data` (null: none), or unregisters
// the behaviour when the target is gone. `b` is not used after the call,
// which may destroy it.
void objbehav_execute(ObjBehavInstance b, zym_var* data);
zym_string objbehav_meth(ObjBehavInstance b);  // the name, text shared; "ERROR" when it is gone
void objbehav_setMeth(ObjBehavInstance b, const zym_string& name);
zym_hvid objbehav_obj(ObjBehavInstance b);
void objbehav_setObj(ObjBehavInstance b, zym_hvid target);

// Method entries.
zym_var* ZYM_fwObjBehav_Init(int argc, zym_var** argv, const zym_kwargs* kw);
void ZYM_fwObjBehav_Cleanup(int argc, zym_var** argv);
void ZYM_fwObjBehav_Execute(int argc, zym_var** argv);
// EXECUTE as a dispatch runs it, on the behaviour's record (ZYM_SysRtnOnRecord).
void objbehav_execute_on(zym_heapvar* self, zym_var* data);
void ZYM_fwObjBehav_Restore(int argc, zym_var** argv);
zym_var* ZYM_fwObjBehav_Method(int argc, zym_var** argv);
void ZYM_fwObjBehav_SetMethod(int argc, zym_var** argv);
zym_var* ZYM_fwObjBehav_Object(int argc, zym_var** argv);
void ZYM_fwObjBehav_SetObject(int argc, zym_var** argv);
