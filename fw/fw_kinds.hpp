// fw_kinds.hpp -- what the behaviour kinds share: a routine name kept in an
// object as a host string and the routine run by that name, the life of a
// behaviour that keeps one, a method run by the name an identifier holds on
// a target object (both run as kept resolved for the behaviour while that
// holds, fw_resolved.hpp), and the string arguments their setters take.
#pragma once

#include <cstddef>

#include "fw/fw_ident.hpp"
#include "fw/fw_instances.hpp"
#include "fw/fw_resolved.hpp"
#include "module/fw_x.hpp"

// ---- a routine name held in a string field ---------------------------------------

// Field `position` of `data` becomes an owned copy of `text` / of `name`.
// Whatever the field held before is released first, so a field that is
// written again (a setter, a restore that fills in a default) leaks nothing.
void fw_name_store(unsigned char* data, size_t position, const char* text);
void fw_name_set(unsigned char* data, size_t position, const zym_string& name);
// Releases the field's text; the field reads as the empty string after.
void fw_name_release(unsigned char* data, size_t position);

// Runs the routine called `name` through the host, as a function (its
// result is dropped by the host) or as a procedure, with `data` as its one
// argument, or with none when `data` is null, for the behaviour
// `behaviour`, which keeps the routine resolved (fw_resolved.hpp): what the
// name names now is found at every call, by its generation, without a
// lookup by name. A name that is not valid or names no routine is the
// host's report, which unwinds, and so is any error the routine raises.
// May run any host code. Inline: it is all of a routine behaviour's
// EXECUTE.
void fw_call_routine_resolving(zym_hvid behaviour, const zym_string& name, bool as_function, zym_var** argv);
inline void fw_call_routine(zym_hvid behaviour, const zym_string& name, bool as_function, zym_var* data) {
  // One argument declared even without data: a null entry ends the list.
  zym_var* argv[2] = {data, nullptr};
  if (name.length != 0) [[likely]]
    if (const zym_resolved* r = fw_resolved_find(behaviour, fw_name_key(name), nullptr); r != nullptr) [[likely]] {
      ZYM_InterpCallResolved(r, as_function ? 1 : 0, 1, argv);
      return;
    }
  fw_call_routine_resolving(behaviour, name, as_function, argv);
}

// ---- a behaviour that runs the routine its string field names ---------------------

// What tells the procedure behaviour and the function behaviour apart as
// they are made, given back and restored: their class, the positions of
// their version and name fields, and the name a new one holds.
struct FwRoutineBehav {
  FwClass& cls;
  size_t version;
  size_t name;
  const char* default_name;
};

// Such a behaviour's internal init, cleanup and restore, each after the
// behaviour's own. Init takes the name from the shared keyword when given;
// a restore keeps a restored name and fills in the default for an object
// from before the class had its fields.
int32_t fw_routine_behav_init(const FwRoutineBehav& kind, BehaviorInstance b, const FwKeywordFields* k);
void fw_routine_behav_cleanup(const FwRoutineBehav& kind, BehaviorInstance b);
void fw_routine_behav_restore(const FwRoutineBehav& kind, BehaviorInstance b);

// ---- a method named by a message identifier --------------------------------------

// The method name an identifier field reads as: its string, or "ERROR"
// (owned by a temporary of this command) when it has none.
zym_string fw_ident_name_or_error(zym_hvid ident);

enum class FwMethodCall {
  kNoTarget,  // `target` names no live object: nothing was called
  kNoName,    // the identifier has lost its string: nothing was called
  kCalled,
};

// The string identifier `ident` holds, from its record in the host's table
// (`record`, null when none): read in place when it is a scalar string,
// else fwIdent_string's answer.
inline const zym_string* fw_ident_text_at_hand(zym_hvid ident, const zym_heapvar* record) {
  if (record != nullptr && record->kind == ZYM_T_PTR && record->var.type == ZYM_T_STRING &&
      (record->var.flags & ZYM_V_NOTSCALAR) == 0) [[likely]]
    return &record->var.value.s;
  return fwIdent_string(ident);
}

// The class of the object a live record holds (null when it holds none),
// read at the descriptor's fixed place when the host keeps it there, so
// that it need not wait for the array pointer.
inline const zym_structdef* fw_record_class(const zym_heapvar* record) {
  if (record->var.type != ZYM_T_STRUCT) return nullptr;
  const auto* own = reinterpret_cast<const zym_array*>(reinterpret_cast<const char*>(record) + ZYM_HV_DESC);
  const zym_array* arr = record->var.value.arr;
  if (arr == own) [[likely]]
    return own->def;
  return arr != nullptr ? arr->def : nullptr;
}

// Calls the method named by identifier `ident` on object `target` as a
// procedure, with `arg` as its one argument or none when `arg` is null.
// With a behaviour (`behaviour` not 0), which keeps the method resolved
// for the target's class (fw_resolved.hpp), the method is run on the
// target in one frame, without a lookup by name. A name that is not a
// valid method name, a target without such a method, and errors the
// method raises are the host's reports, which unwind. May run any host
// code. Inline: it is all of an object-method behaviour's EXECUTE.
void fw_call_method_resolving(zym_hvid behaviour, zym_heapvar* object, const zym_string* name, zym_var* arg);
inline FwMethodCall fw_call_named_method(zym_hvid behaviour, zym_hvid target, zym_hvid ident, zym_var* arg) {
  zym_heapvar* const* table = host_layout::heap_table_asked();
  zym_heapvar* object = table[target];
  if (object == nullptr || object->kind != ZYM_T_OBJREF) return FwMethodCall::kNoTarget;
  const zym_string* name = fw_ident_text_at_hand(ident, table[ident]);
  if (name == nullptr) return FwMethodCall::kNoName;
  // Reading the identifier makes and frees no heap variable: `object` is
  // still the live record just found.
  const zym_structdef* cls = fw_record_class(object);
  if (behaviour != 0 && name->length != 0) [[likely]]
    if (const zym_resolved* r = fw_resolved_find(behaviour, fw_name_key(*name), cls); r != nullptr && cls != nullptr)
        [[likely]] {
      zym_var* argv[2] = {arg, nullptr};
      ZYM_ObjCallResolved(ZYM_ACT_UNWIND, r, object, 0, arg != nullptr ? 1 : 0, argv);
      return FwMethodCall::kCalled;
    }
  fw_call_method_resolving(behaviour, object, name, arg);
  return FwMethodCall::kCalled;
}

// ---- string arguments of setters ---------------------------------------------------

// A setter's name argument: a string scalar. Another type raises the
// class's message -175 with `label`; a string array the host's not-scalar
// report; a name holding a NUL byte (which would be called by the part
// before it) the host's report of it. Each unwinds before anything changes.
zym_string fw_name_arg(const zym_var* v, const char* label);
// The last of those checks, for a name given as a keyword.
void fw_refuse_nul_name(const zym_string& name);
