// fw_delaybehav.cpp -- the delayed behaviour: its class, its stored target
// and method, and the sub-behaviour it creates, arms, fires through and
// destroys.
#include "fw/fw_delaybehav.hpp"

#include "fw/fw_behavior.hpp"
#include "fw/fw_hashndlr.hpp"
#include "fw/fw_ident.hpp"
#include "fw/fw_kinds.hpp"
#include "fw/fw_objbehav.hpp"
#include "fw/fw_saveable.hpp"
#include "module/zym_unwind.hpp"

static const zym_tag_def delayBehav_Tags[] = {
    {"ZYMFWBEHAVIOR", nullptr, 0, ZYM_TAG_INHERITS},
    {"ZYMFWDELAYBEHAV_VERSION", nullptr, ZYM_T_LONG, 0},
    {"OBJECT", nullptr, ZYM_T_OBJREF, 0},
    {"METH_IDENT", nullptr, ZYM_T_PTR, 0},
    {"SUB_BEHAVIOR", nullptr, ZYM_T_OBJREF, 0},
    {nullptr, nullptr, 0, 0},
};

const zym_kw_def delayBehav_InitKeywords[] = {
    kFwKwFirst,  kFwKwDelayMessageString, kFwKwHandler, kFwKwMessageString, kFwKwMethod,
    kFwKwObject, kFwKwRegister,           kFwKwScope,   kFwKwLast};

FwClass delayBehav_Class = {kDelayBehavClass, "ZYMfwDelayBehav", nullptr};

// The method the sub-behaviour calls on its owner when the delay message
// comes: by name, so a subclass's own DELAYEXECUTE is the one that runs.
static constexpr const char* kDelayExecute = "DELAYEXECUTE";

void ZYMfwDelayBehavStartup() { ZYM_MakeStructInternal(kDelayBehavClass, ZYM_DEF_CLASS, delayBehav_Tags, 0); }

// The class's routines, functions before procedures, as the registration tables list them.
// EXECUTE and DELAYEXECUTE let a dispatch's data through.
static const FwRoutine delayBehav_Routines[] = {
    fw_routine(ZYM_fwDelayBehav_Init, "ZYMFWDELAYBEHAV::INIT", 1, 1),
    fw_routine(ZYM_fwDelayBehav_Cleanup, "ZYMFWDELAYBEHAV::CLEANUP", 1, 1),
    fw_routine(ZYM_fwDelayBehav_DelayExec, "ZYMFWDELAYBEHAV::DELAYEXECUTE", 1, 2),
    fw_routine(ZYM_fwDelayBehav_Execute, "ZYMFWDELAYBEHAV::EXECUTE", 1, 2),
    fw_routine(ZYM_fwDelayBehav_Restore, "ZYMFWDELAYBEHAV::RESTORE", 1, 1),
    fw_routine(ZYM_fwDelayBehav_SetMethod, "ZYMFWDELAYBEHAV::SETMETHOD", 2, 2),
};

FwRoutineList ZYMfwDelayBehavRoutines() { return delayBehav_Routines; }

DelayBehavInstance DelayBehav_from_hvid(zym_hvid hvid) {
  return fw_class_instance_from_hvid<fw_class::DelayBehav>(hvid, delayBehav_Class, "object");
}

DelayBehavInstance DelayBehav_from_vptr(const zym_var* v) { return DelayBehav_from_hvid(fw_objref_arg(v)); }

static zym_hvid sub_behavior(DelayBehavInstance b) { return fw_field<zym_hvid>(b.data, kDelayBehavSub); }

// ---- internal operations ------------------------------------------------------------

int32_t delaybehav_init(DelayBehavInstance b, const FwKeywordFields* k) {
  if (k->shared_present) fw_refuse_nul_name(k->shared_string());  // before anything is set up
  if (behavior_init(b, k) == 0) return 0;
  b = DelayBehav_from_hvid(b.hvid);  // registering may have run host code
  fw_set_field<int32_t>(b.data, kDelayBehavVersion, 1);
  fw_ident_field_store(b.data, kDelayBehavMethod, kUninitializedMethod);
  fw_set_field<zym_hvid>(b.data, kDelayBehavObject, 0);
  // INIT run again: the sub-behaviour an earlier INIT made goes first (with
  // its registration when armed), or it would stay behind and keep firing.
  if (ZYM_ObjValidate(sub_behavior(b), ZYM_ACT_NULL) != nullptr) {
    delaybehav_destroySubBehav(b);
    b = DelayBehav_from_hvid(b.hvid);
  }
  delaybehav_createSubBehav(b);
  b = DelayBehav_from_hvid(b.hvid);
  // The delay message is awaited on the chain given now, whatever handler
  // the behaviour itself is given later.
  if (k->handler_present) hasahandler_setHandler(HasAHandler_from_hvid(sub_behavior(b)), k->handler);
  if (k->shared_present) delaybehav_setMeth(b, k->shared_string());
  if (k->object_present) delaybehav_setObj(b, k->object);
  if (k->delaymessagestring_present) delaybehav_setDelayString(b, k->delaymessagestring);
  return 1;
}

void delaybehav_createSubBehav(DelayBehavInstance b) {
  zym_var* cls = ZYM_StrToSTRING(kObjBehavClass);
  zym_var* new_args[2] = {cls, nullptr};
  zym_var* made = ZYM_ObjNew(1, new_args, nullptr);
  zym_hvid sub = made->value.hvid;
  ZYM_Deltmp(made);
  ZYM_Deltmp(cls);
  b = DelayBehav_from_hvid(b.hvid);  // the sub-behaviour's INIT ran
  fw_set_field(b.data, kDelayBehavSub, sub);
  ObjBehavInstance s = ObjBehav_from_hvid(sub);
  objbehav_setObj(s, b.hvid);
  zym_string method;
  ZYM_StrStore(&method, kDelayExecute);
  objbehav_setMeth(s, method);
  ZYM_StrDelete(&method, 1);
}

void delaybehav_destroySubBehav(DelayBehavInstance b) {
  zym_var* sub = fw_result_objref(sub_behavior(b));
  zym_var* destroy_args[2] = {sub, nullptr};
  ZYM_ObjDestroy(1, destroy_args, nullptr);  // its CLEANUP unregisters it when armed
  ZYM_Deltmp(sub);
}

void delaybehav_setMeth(DelayBehavInstance b, const zym_string& name) {
  fw_ident_field_set(b.data, kDelayBehavMethod, name);
}

void delaybehav_setObj(DelayBehavInstance b, zym_hvid target) { fw_set_field(b.data, kDelayBehavObject, target); }

void delaybehav_setDelayString(DelayBehavInstance b, const zym_string& message) {
  behavior_setMessString(Behavior_from_hvid(sub_behavior(b)), message);
}

void delaybehav_execute(DelayBehavInstance b) {
  zym_hvid sub = sub_behavior(b);
  // A handler lists the sub-behaviour among its behaviours, so a program may
  // destroy it. With nothing left to fire, the behaviour leaves its trigger
  // message, as it does when its target is gone, rather than fail every
  // send of the trigger (and the behaviours after it). One whose CLEANUP has
  // run (no message string) is refused below, as every use of it is.
  if (fw_live_object(sub) == nullptr && behavior_messIdent(b) != 0) {
    behavior_unregister(b);
    return;
  }
  behavior_register(Behavior_from_hvid(sub));
}

void delaybehav_delayexecute(DelayBehavInstance b, zym_var* arg) {
  zym_hvid self = b.hvid;
  // No behaviour given: a delayed call is made by name, keeping nothing.
  FwMethodCall call = fw_call_named_method(0, fw_field<zym_hvid>(b.data, kDelayBehavObject),
                                           fw_field<zym_hvid>(b.data, kDelayBehavMethod), arg);
  if (call == FwMethodCall::kNoTarget) behavior_unregister(b);
  // The method may have destroyed this behaviour; its CLEANUP then took the
  // sub-behaviour, and with it the registration, along.
  if (call == FwMethodCall::kCalled && fw_live_object(self) == nullptr) return;
  b = DelayBehav_from_hvid(self);
  zym_hvid sub = sub_behavior(b);
  if (fw_live_object(sub) != nullptr) behavior_unregister(Behavior_from_hvid(sub));
}

void delaybehav_cleanup(DelayBehavInstance b) {
  const zym_hvid self = b.hvid;
  fw_ident_field_release(b.data, kDelayBehavMethod);
  CleanupSteps steps;
  steps.run([&] { delaybehav_destroySubBehav(DelayBehav_from_hvid(self)); });
  steps.run([&] { behavior_cleanup(DelayBehav_from_hvid(self)); });
  steps.finish();
}

void delaybehav_restore(DelayBehavInstance b) {
  behavior_restore(b);
  // The sub-behaviour is restored with its owner, in every pass. A restore
  // pass clears the markers of the objects it is given only, and a sub-
  // behaviour saved after an earlier pass comes back marked: left so, it
  // would keep its old identifier and never be registered again.
  zym_hvid sub = sub_behavior(DelayBehav_from_hvid(b.hvid));
  if (ZYM_ObjValidate(sub, ZYM_ACT_NULL) != nullptr) {
    SaveableInstance sub_data = Saveable_from_hvid(sub);
    saveable_setRestored(sub_data, 0);
    saveable_doRestore(sub_data, sub);  // registers it again when it was armed
  } else {
    // None to restore: saved before the class had its fields, or destroyed
    // by a program. A new one, disarmed as INIT makes it (it needs no
    // restore), keeps the behaviour usable, and the pass going for the
    // objects after this one.
    delaybehav_createSubBehav(DelayBehav_from_hvid(b.hvid));
  }
  b = DelayBehav_from_hvid(b.hvid);
  if (fw_field<int32_t>(b.data, kDelayBehavVersion) < 1) fw_set_field<int32_t>(b.data, kDelayBehavVersion, 1);
  fw_set_field(b.data, kDelayBehavMethod, fwIdent_renew(fw_field<zym_hvid>(b.data, kDelayBehavMethod)));
}

// ---- method entries -------------------------------------------------------------------

zym_var* ZYM_fwDelayBehav_Init(int argc, zym_var** argv, const zym_kwargs* kw) {
  return fw_init_entry(argc, argv, kw, delayBehav_InitKeywords, DelayBehav_from_vptr, delaybehav_init);
}

void ZYM_fwDelayBehav_Cleanup(int, zym_var** argv) { delaybehav_cleanup(DelayBehav_from_vptr(argv[0])); }

// EXECUTE and DELAYEXECUTE let a dispatch's data through and ignore it.
void ZYM_fwDelayBehav_Execute(int, zym_var** argv) { delaybehav_execute(DelayBehav_from_vptr(argv[0])); }

void ZYM_fwDelayBehav_DelayExec(int, zym_var** argv) {
  delaybehav_delayexecute(DelayBehav_from_vptr(argv[0]), nullptr);
}

void ZYM_fwDelayBehav_Restore(int, zym_var** argv) { delaybehav_restore(DelayBehav_from_vptr(argv[0])); }

void ZYM_fwDelayBehav_SetMethod(int, zym_var** argv) {
  zym_var* name = argv[1];
  if (name->type != ZYM_T_STRING) zym_unwind_value(ZYM_MessageVE_REQSTR, name);
  if (name->flags & ZYM_V_NOTSCALAR) zym_unwind_value(ZYM_MessageVE_NOTSCALAR, name);
  fw_refuse_nul_name(name->value.s);
  delaybehav_setMeth(DelayBehav_from_vptr(argv[0]), *ZYM_VarGet1EltStringDesc(name, 0));
}
