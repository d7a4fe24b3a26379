// fw_kinds.cpp -- names, calls by name (resolving and keeping what a name
// names), the routine behaviours' life and setter arguments shared by the
// behaviour kinds.
#include "fw/fw_kinds.hpp"

#include "fw/fw_behavior.hpp"
#include "fw/fw_ident.hpp"
#include "module/zym_unwind.hpp"

// ---- a routine name held in a string field ---------------------------------------

void fw_name_set(unsigned char* data, size_t position, const zym_string& name) {
  zym_string copy = name;
  ZYM_StrDup(&copy, 1);  // copied before the old text goes: `name` may share it
  fw_name_release(data, position);
  fw_set_field(data, position, copy);
}

void fw_name_store(unsigned char* data, size_t position, const char* text) {
  fw_name_release(data, position);
  zym_string s;
  ZYM_StrStore(&s, text);
  fw_set_field(data, position, s);
}

void fw_name_release(unsigned char* data, size_t position) {
  zym_string s = fw_field<zym_string>(data, position);
  ZYM_StrDelete(&s, 1);
  fw_set_field(data, position, s);
}

// ---- what a behaviour keeps resolved ------------------------------------------------

void fw_call_routine_resolving(zym_hvid behaviour, const zym_string& name, bool as_function, zym_var** argv) {
  // An empty name is no routine's: the stored road reports it.
  const zym_resolved* r = name.length != 0 ? ZYM_RoutineResolveStored(&name, ZYM_ACT_UNWIND) : nullptr;
  if (r == nullptr) {
    zym_call call{};
    call.is_function = as_function ? 1 : 0;
    call.argc = 1;
    call.argv = argv;
    ZYM_InterpCallStored(&call, &name);  // which reports a name no routine has
    return;
  }
  // Kept before the call, which may destroy the behaviour (its CLEANUP
  // then drops the entry).
  fw_resolved_keep(behaviour, fw_name_key(name), nullptr, r);
  ZYM_InterpCallResolved(r, as_function ? 1 : 0, 1, argv);
}

void fw_call_method_resolving(zym_hvid behaviour, zym_heapvar* object, const zym_string* name, zym_var* arg) {
  const zym_structdef* cls = fw_record_class(object);
  // A name that cannot be a method's is reported like a method the target
  // lacks, by the stored road: a behaviour that could never call anything
  // does not pass in silence. So is a method the class does not have.
  const zym_resolved* r = behaviour != 0 && cls != nullptr && name->length != 0
                              ? ZYM_MethodResolveStored(name, cls, ZYM_ACT_UNWIND)
                              : nullptr;
  if (r == nullptr) {
    fw_call_on_live(object, name, arg);
    return;
  }
  // Resolving makes and frees no heap variable: `object` is still live.
  fw_resolved_keep(behaviour, fw_name_key(*name), cls, r);
  zym_var* argv[2] = {arg, nullptr};
  ZYM_ObjCallResolved(ZYM_ACT_UNWIND, r, object, 0, arg != nullptr ? 1 : 0, argv);
}

// ---- a behaviour that runs the routine its string field names ---------------------

int32_t fw_routine_behav_init(const FwRoutineBehav& kind, BehaviorInstance b, const FwKeywordFields* k) {
  if (k->shared_present) fw_refuse_nul_name(k->shared_string());  // before anything is set up
  if (behavior_init(b, k) == 0) return 0;
  // Registering may have run host code.
  b = fw_class_instance_from_hvid<fw_class::Behavior>(b.hvid, kind.cls, "object");
  fw_set_field<int32_t>(b.data, kind.version, 1);
  fw_name_store(b.data, kind.name, kind.default_name);
  if (k->shared_present) fw_name_set(b.data, kind.name, k->shared_string());
  return 1;
}

void fw_routine_behav_cleanup(const FwRoutineBehav& kind, BehaviorInstance b) {
  fw_resolved_forget(b.hvid);
  fw_name_release(b.data, kind.name);
  behavior_cleanup(b);
}

void fw_routine_behav_restore(const FwRoutineBehav& kind, BehaviorInstance b) {
  behavior_restore(b);
  b = fw_class_instance_from_hvid<fw_class::Behavior>(b.hvid, kind.cls, "object");
  if (fw_field<int32_t>(b.data, kind.version) >= 1) return;  // the restored name stays
  fw_set_field<int32_t>(b.data, kind.version, 1);
  fw_name_store(b.data, kind.name, kind.default_name);
}

// ---- a method named by a message identifier --------------------------------------

zym_string fw_ident_name_or_error(zym_hvid ident) {
  const zym_string* text = fwIdent_string(ident);
  return text != nullptr ? *text : ZYM_StrToSTRING("ERROR")->value.s;
}

// ---- string arguments of setters ---------------------------------------------------

zym_string fw_name_arg(const zym_var* v, const char* label) {
  if (v->type != ZYM_T_STRING) zym_unwind(ZYM_MSG_NOT_STRING, label);
  if (v->flags & ZYM_V_NOTSCALAR) zym_unwind_value(ZYM_MessageVE_NOTSCALAR, v);
  fw_refuse_nul_name(v->value.s);
  return v->value.s;
}

void fw_refuse_nul_name(const zym_string& name) { ZYM_StrRefuseNul(&name, "the name", ZYM_ACT_UNWIND); }
