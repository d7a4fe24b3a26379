// fw_funcbehav.hpp -- ZYMFWFUNCBEHAV, the behaviour that calls a host
// function named by a string it keeps, with the message's data as the
// function's one argument; the function's value is dropped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fw/fw_instances.hpp"
#include "module/fw_x.hpp"

// Field positions, after the behaviour's fields.
inline constexpr size_t kFuncBehavTop = 32;      // double, never read or written
inline constexpr size_t kFuncBehavVersion = 40;  // 32-bit integer
inline constexpr size_t kFuncBehavName = 44;     // FUNC_STRING, a host string the object owns
inline constexpr size_t kFuncBehavBottom = 56;   // double, never read or written

inline constexpr const char* kFuncBehavClass = "ZYMFWFUNCBEHAV";
inline constexpr const char* kFuncBehavDefaultName = "UnitializedFuncedure";

extern FwClass funcBehav_Class;
extern const zym_kw_def funcBehav_InitKeywords[];

void ZYMfwFuncBehavStartup();
// The class's routines, which the registration tables join.
FwRoutineList ZYMfwFuncBehavRoutines();

FuncBehavInstance FuncBehav_from_hvid(zym_hvid hvid);
FuncBehavInstance FuncBehav_from_vptr(const zym_var* v);

// Internal operations.
int32_t funcbehav_init(FuncBehavInstance b, const FwKeywordFields* k);
void funcbehav_cleanup(FuncBehavInstance b);
void funcbehav_restore(FuncBehavInstance b);
// Calls the function with `data` (null: none). `b` is not used after the
// call, which may destroy it.
void funcbehav_execute(FuncBehavInstance b, zym_var* data);
zym_string funcbehav_func(FuncBehavInstance b);  // the field's descriptor, text shared
void funcbehav_setFunc(FuncBehavInstance b, const zym_string& name);

// Method entries.
zym_var* ZYM_fwFuncBehav_Init(int argc, zym_var** argv, const zym_kwargs* kw);
void ZYM_fwFuncBehav_Cleanup(int argc, zym_var** argv);
void ZYM_fwFuncBehav_Execute(int argc, zym_var** argv);
// EXECUTE as a dispatch runs it, on the behaviour's record (ZYM_SysRtnOnRecord).
void funcbehav_execute_on(zym_heapvar* self, zym_var* data);
void ZYM_fwFuncBehav_Restore(int argc, zym_var** argv);
zym_var* ZYM_fwFuncBehav_Func(int argc, zym_var** argv);
void ZYM_fwFuncBehav_SetFunc(int argc, zym_var** argv);
