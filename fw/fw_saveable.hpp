// fw_saveable.hpp -- ZYMFWSAVEABLE, the root of every framework class: the
// restored marker, RESTORE run at most once per restore pass, and the
// restore pass over an array of objects.
#pragma once

#include <cstddef>
#include <cstdint>

#include "module/fw_routines.hpp"
#include "module/zym_host.h"

// Field positions in every framework object.
inline constexpr size_t kSaveableTop = 0;      // double: 1.0 once restored in this pass
inline constexpr size_t kSaveableVersion = 8;  // 32-bit integer

inline constexpr const char* kSaveableClass = "ZYMFWSAVEABLE";
inline constexpr const char* kSaveableRootField = "ZYMFWSAVEABLE_TOP";

// This class's instance is the object's data address alone.
using SaveableInstance = unsigned char*;

void ZYMfwSaveableStartup();
// Told by the restore pass of the object it reaches a few objects from
// now, so that what that object's RESTORE looks up can be loading
// meanwhile; null: nobody asks. Set by a class started after this one.
extern void (*saveable_ahead)(zym_hvid object);
// The class's routines, which the registration tables join.
FwRoutineList ZYMfwSaveableRoutines();

SaveableInstance Saveable_from_hvid(zym_hvid hvid);
SaveableInstance Saveable_from_vptr(const zym_var* v);

// Internal operations.
int32_t saveable_init(SaveableInstance data);
void saveable_cleanup(SaveableInstance data);
void saveable_restore(SaveableInstance data);
// Runs the object's most derived RESTORE through the host unless it has run
// in this pass. `data` is not read after that call.
void saveable_doRestore(SaveableInstance data, zym_hvid hvid);
void saveable_setRestored(SaveableInstance data, int32_t flag);
int32_t saveable_isRestored(SaveableInstance data);

// Method entries and the restore-pass routine.
zym_var* ZYM_fwSaveable_Init(int argc, zym_var** argv);
void ZYM_fwSaveable_Cleanup(int argc, zym_var** argv);
void ZYM_fwSaveable_Restore(int argc, zym_var** argv);
void ZYM_fwSaveable_DoRestore(int argc, zym_var** argv);
void ZYM_fwSaveable_ResetRestored(int argc, zym_var** argv);
void ZYM_fwSaveable_RestoreArray(int argc, zym_var** argv);
