// fw_delayargbehav.hpp -- ZYMFWDELAYARGBEHAV, the delayed behaviour that
// carries a number from arming to firing: it keeps the largest number it
// was armed with since it last fired and hands it to the stored method.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fw/fw_instances.hpp"
#include "module/fw_x.hpp"

// Field positions, after the delayed behaviour's fields.
inline constexpr size_t kDelayArgBehavVersion = 48;  // 32-bit integer
inline constexpr size_t kDelayArgBehavArg = 52;      // 32-bit integer: the largest number since firing

inline constexpr const char* kDelayArgBehavClass = "ZYMFWDELAYARGBEHAV";

extern FwClass delayArgBehav_Class;
extern const zym_kw_def delayArgBehav_InitKeywords[];

void ZYMfwDelayArgBehavStartup();
// The class's routines, which the registration tables join.
FwRoutineList ZYMfwDelayArgBehavRoutines();

DelayArgBehavInstance DelayArgBehav_from_hvid(zym_hvid hvid);
DelayArgBehavInstance DelayArgBehav_from_vptr(const zym_var* v);

// Internal operations.
int32_t delayargbehav_init(DelayArgBehavInstance b, const FwKeywordFields* k);
void delayargbehav_cleanup(DelayArgBehavInstance b);
void delayargbehav_execute(DelayArgBehavInstance b, int32_t number);  // arms, keeps the larger number
// Fires with the number kept, disarms and sets it back to 0; when the
// method destroyed the behaviour, nothing more is done.
void delayargbehav_delayexecute(DelayArgBehavInstance b);
void delayargbehav_resetArg(DelayArgBehavInstance b);

// Method entries.
zym_var* ZYM_fwDelayArgBehav_Init(int argc, zym_var** argv, const zym_kwargs* kw);
void ZYM_fwDelayArgBehav_Cleanup(int argc, zym_var** argv);
void ZYM_fwDelayArgBehav_Execute(int argc, zym_var** argv);
void ZYM_fwDelayArgBehav_DelayExec(int argc, zym_var** argv);
