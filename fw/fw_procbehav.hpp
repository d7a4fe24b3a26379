// fw_procbehav.hpp -- ZYMFWPROCBEHAV, the behaviour that runs a host
// procedure named by a string it keeps, with the message's data as the
// procedure's one argument.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fw/fw_instances.hpp"
#include "module/fw_x.hpp"

// Field positions, after the behaviour's fields.
inline constexpr size_t kProcBehavTop = 32;      // double, never read or written
inline constexpr size_t kProcBehavVersion = 40;  // 32-bit integer
inline constexpr size_t kProcBehavName = 44;     // PROC_STRING, a host string the object owns
inline constexpr size_t kProcBehavBottom = 56;   // double, never read or written

inline constexpr const char* kProcBehavClass = "ZYMFWPROCBEHAV";
inline constexpr const char* kProcBehavDefaultName = "UnitializedProcedure";

extern FwClass procBehav_Class;
extern const zym_kw_def procBehav_InitKeywords[];

void ZYMfwProcBehavStartup();
// The class's routines, which the registration tables join.
FwRoutineList ZYMfwProcBehavRoutines();

ProcBehavInstance ProcBehav_from_hvid(zym_hvid hvid);
ProcBehavInstance ProcBehav_from_vptr(const zym_var* v);

// Internal operations.
int32_t procbehav_init(ProcBehavInstance b, const FwKeywordFields* k);
void procbehav_cleanup(ProcBehavInstance b);
void procbehav_restore(ProcBehavInstance b);
// Runs the procedure with `data` (null: none). `b` is not used after the
// call, which may destroy it.
void procbehav_execute(ProcBehavInstance b, zym_var* data);
zym_string procbehav_proc(ProcBehavInstance b);  // the field's descriptor, text shared
void procbehav_setProc(ProcBehavInstance b, const zym_string& name);

// Method entries.
zym_var* ZYM_fwProcBehav_Init(int argc, zym_var** argv, const zym_kwargs* kw);
void ZYM_fwProcBehav_Cleanup(int argc, zym_var** argv);
void ZYM_fwProcBehav_Execute(int argc, zym_var** argv);
// EXECUTE as a dispatch runs it, on the behaviour's record (ZYM_SysRtnOnRecord).
void procbehav_execute_on(zym_heapvar* self, zym_var* data);
void ZYM_fwProcBehav_Restore(int argc, zym_var** argv);
zym_var* ZYM_fwProcBehav_Proc(int argc, zym_var** argv);
void ZYM_fwProcBehav_SetProc(int argc, zym_var** argv);
