// fw_delaybehav.hpp -- ZYMFWDELAYBEHAV, the behaviour that arms when it is
// executed and, on the next dispatch of a second message (the delay
// message), calls a stored method on a stored target once and disarms. The
// waiting is done by a sub-behaviour it owns: an object-method behaviour
// whose target is the delayed behaviour and whose method is DELAYEXECUTE.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fw/fw_instances.hpp"
#include "module/fw_x.hpp"

// Field positions, after the behaviour's fields.
inline constexpr size_t kDelayBehavVersion = 32;  // 32-bit integer
inline constexpr size_t kDelayBehavObject = 36;   // object reference: the target, not owned
inline constexpr size_t kDelayBehavMethod = 40;   // pointer: identifier of the method name, one reference held
inline constexpr size_t kDelayBehavSub = 44;      // object reference: the sub-behaviour, owned

inline constexpr const char* kDelayBehavClass = "ZYMFWDELAYBEHAV";

extern FwClass delayBehav_Class;
extern const zym_kw_def delayBehav_InitKeywords[];

void ZYMfwDelayBehavStartup();
// The class's routines, which the registration tables join.
FwRoutineList ZYMfwDelayBehavRoutines();

DelayBehavInstance DelayBehav_from_hvid(zym_hvid hvid);
DelayBehavInstance DelayBehav_from_vptr(const zym_var* v);

// Internal operations.
int32_t delaybehav_init(DelayBehavInstance b, const FwKeywordFields* k);
void delaybehav_cleanup(DelayBehavInstance b);
void delaybehav_restore(DelayBehavInstance b);
void delaybehav_execute(DelayBehavInstance b);  // arms
// Fires: the stored method on the target with `arg` (null: none), then
// disarms; when the method destroyed the behaviour, nothing more is done.
void delaybehav_delayexecute(DelayBehavInstance b, zym_var* arg);
void delaybehav_setMeth(DelayBehavInstance b, const zym_string& name);
void delaybehav_setObj(DelayBehavInstance b, zym_hvid target);
void delaybehav_setDelayString(DelayBehavInstance b, const zym_string& message);
void delaybehav_createSubBehav(DelayBehavInstance b);
void delaybehav_destroySubBehav(DelayBehavInstance b);

// Method entries.
zym_var* ZYM_fwDelayBehav_Init(int argc, zym_var** argv, const zym_kwargs* kw);
void ZYM_fwDelayBehav_Cleanup(int argc, zym_var** argv);
void ZYM_fwDelayBehav_Execute(int argc, zym_var** argv);
void ZYM_fwDelayBehav_DelayExec(int argc, zym_var** argv);
void ZYM_fwDelayBehav_Restore(int argc, zym_var** argv);
void ZYM_fwDelayBehav_SetMethod(int argc, zym_var** argv);
