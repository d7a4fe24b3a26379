// fw_behavior.hpp -- ZYMFWBEHAVIOR, the base of every behaviour: the
// message it answers, whether it is registered, its registration along the
// chain of handlers, and EXECUTE, which the framework always runs by name so
// that a subclass's own runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>

#include "maps/rbh.hpp"
#include "fw/fw_instances.hpp"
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
BehaviorInstance Behavior_from_hvid(zym_hvid hvid);
BehaviorInstance Behavior_from_vptr(const zym_var* v);
// The same for an argument that must be a behaviour, the role naming it in
// the wrong-class message ("behavior" for ADDBEHAVIOR's).
BehaviorInstance Behavior_from_role(const zym_var* v, const char* role);

// Internal operations.
int32_t behavior_init(BehaviorInstance self, const FwKeywordFields* kw);
void behavior_cleanup(BehaviorInstance self);
void behavior_restore(BehaviorInstance self);
// Replaces the message; a registered behaviour stays where it is held.
void behavior_setMessString(BehaviorInstance self, const zym_string& s);
// A new temporary string: the message string, or "ERROR" when the
// identifier's heap variable is gone.
zym_var* behavior_messString(BehaviorInstance self);
void behavior_execute(BehaviorInstance self);
// Runs the object's most derived EXECUTE through the host, with `data` as
// its one argument, or none when null. Runs host code: no instance
// survives it.
void behavior_call_execute(BehaviorInstance self, zym_var* data);
// The same for the behaviour `hvid` as a dispatch holds it: validated and
// its class checked (-497, role "object") once, on the record the call
// itself is made with, which the host then takes as checked. Inline: a
// dispatch runs it once per behaviour.
extern zym_ident behavior_executeName;  // "EXECUTE", interned at start-up
inline void behavior_call_execute(zym_hvid hvid, zym_var* data) {
  fw_call_on_live(fw_class_record_from_hvid(hvid, behavior_Class, "object"), behavior_executeName, data);
}

// The same, for a dispatch: false, and nothing runs, when `hvid` names
// nothing (a table from a damaged file; a destroy takes a behaviour out of
// every table that holds it).
inline bool behavior_call_execute_if_live(zym_hvid hvid, zym_var* data) {
  if (!fw_names_live(hvid)) [[unlikely]]
    return false;
  behavior_call_execute(hvid, data);
  return true;
}

// The steps of a CLEANUP, each run whatever failed before it: the host
// destroys the object all the same, and what a CLEANUP does not give back
// is never given back. The first failure is reported once all have run.
class CleanupSteps {
 public:
  template <class Step>
  void run(Step&& step) {
    try {
      step();
    } catch (...) {
      if (!failed_) failed_ = std::current_exception();
    }
  }
  void finish() {
    if (failed_) std::rethrow_exception(failed_);
  }

 private:
  std::exception_ptr failed_;
};

// Registration (the placement rule is the message handler's).
void behavior_register(BehaviorInstance self);    // nothing when registered
void behavior_unregister(BehaviorInstance self);  // nothing when not registered
void behavior_reregister(BehaviorInstance self);  // when registered: unregister, register
int32_t behavior_isRegistered(BehaviorInstance self);
void behavior_setRegistered(BehaviorInstance self, int32_t flag);
zym_hvid behavior_messIdent(BehaviorInstance self);
// The identifier to place the behaviour by; a behaviour whose CLEANUP has
// run has none and is refused with a report that says so (-3, unwinds).
zym_hvid behavior_liveMessIdent(BehaviorInstance self);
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
