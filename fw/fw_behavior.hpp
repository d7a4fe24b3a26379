// fw_behavior.hpp -- ZYMFWBEHAVIOR, the base of every behaviour: the
// message it answers, whether it is registered, its registration along the
// chain of handlers, and EXECUTE, which the framework always runs by name so
// that a subclass's own runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "maps/rbh.hpp"
#include "module/fw_x.hpp"
#include "module/zym_host.h"

// Field positions, after the handler holder's.
inline constexpr size_t kBehaviorVersion = 20;  // 32-bit integer
inline constexpr size_t kIsRegistered = 24;     // byte, read signed: non-zero while registered
inline constexpr size_t kMessIdent = 28;        // pointer: the message identifier, one reference held

inline constexpr const char* kBehaviorClass = "ZYMFWBEHAVIOR";
extern FwClass behavior_Class;

extern const zym_kw_def behavior_InitKeywords[];

void ZYMfwBehaviorStartup();
// The class's routines, which the registration tables join.
FwRoutineList ZYMfwBehaviorRoutines();

// The live behaviour `hvid`; an object of another class gets the
// wrong-class message (-497) with role "object".
FwInstance Behavior_from_hvid(zym_hvid hvid);
FwInstance Behavior_from_vptr(const zym_var* v);
// The same for an argument that must be a behaviour, the role naming it in
// the wrong-class message ("behavior" for ADDBEHAVIOR's).
FwInstance Behavior_from_role(const zym_var* v, const char* role);
FwInstance HasAHandler_from_Behavior(FwInstance self);

// Internal operations.
int32_t behavior_init(FwInstance self, const FwKeywordFields* kw);
void behavior_cleanup(FwInstance self);
void behavior_restore(FwInstance self);
// Replaces the message; a registered behaviour stays where it is held.
void behavior_setMessString(FwInstance self, const zym_string& s);
// A new temporary string: the message string, or "ERROR" when the
// identifier's heap variable is gone.
zym_var* behavior_messString(FwInstance self);
void behavior_execute(FwInstance self);
// Runs the object's most derived EXECUTE through the host, with `data` as
// its one argument, or none when null. Runs host code: no instance
// survives it.
void behavior_call_execute(FwInstance self, zym_var* data);
// The same for the behaviour `hvid` as a dispatch holds it: validated and
// its class checked (-497, role "object") once, on the record the call
// itself is made with, which the host then takes as checked. Inline: a
// dispatch runs it once per behaviour.
extern zym_ident behavior_executeName;  // "EXECUTE", interned at start-up
inline void behavior_call_execute(zym_hvid hvid, zym_var* data) {
  zym_heapvar* record = fw_class_record_from_hvid(hvid, behavior_Class, "object");
  zym_var* argv[2] = {data, nullptr};
  ZYM_ObjCallMethodOnLive(ZYM_ACT_UNWIND, behavior_executeName, record, 0, data != nullptr ? 1 : 0, argv);
}

// Registration (the placement rule is the message handler's).
void behavior_register(FwInstance self);    // nothing when registered
void behavior_unregister(FwInstance self);  // nothing when not registered
void behavior_reregister(FwInstance self);  // when registered: unregister, register
int32_t behavior_isRegistered(FwInstance self);
void behavior_setRegistered(FwInstance self, int32_t flag);
zym_hvid behavior_messIdent(FwInstance self);
// The identifier to place the behaviour by; a behaviour whose CLEANUP has
// run has none and is refused with a report that says so (-3, unwinds).
zym_hvid behavior_liveMessIdent(FwInstance self);
// The inner maps' order: ascending HVID. Compared as unsigned numbers: a
// signed difference wraps for HVIDs more than 2^31 apart and would break
// the tree's order. It is the tree's own HVID order, so that a search
// through a behaviour table compares in place instead of through a call.
inline constexpr RbhCompare behavior_compare = map_rbh_hcmp;

// Method entries.
zym_var* ZYM_fwBehavior_Init(int argc, zym_var** argv, const zym_kwargs* kw);
void ZYM_fwBehavior_Cleanup(int argc, zym_var** argv, const zym_kwargs* kw);
void ZYM_fwBehavior_Restore(int argc, zym_var** argv);
void ZYM_fwBehavior_Register(int argc, zym_var** argv);
void ZYM_fwBehavior_Unregister(int argc, zym_var** argv);
zym_var* ZYM_fwBehavior_IsRegistered(int argc, zym_var** argv);
zym_var* ZYM_fwBehavior_MessageString(int argc, zym_var** argv);
void ZYM_fwBehavior_SetMessageString(int argc, zym_var** argv);
void ZYM_fwBehavior_Execute(int argc, zym_var** argv);
