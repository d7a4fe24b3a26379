// objects.cpp -- objects: creation with INIT, validation, destruction with
// the most derived CLEANUP (and the module's hook for an object dropped
// after a failed INIT, ZYM_ObjOnDropped), and method calls by name, by a
// stored name and by a method kept resolved, run on the object's record
// where the method takes it.
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <vector>

#include "host/errors.hpp"
#include "host/handler_closures.hpp"
#include "host/objects.hpp"
#include "host/runtime.hpp"

namespace zym {

namespace {

// Creates, validates and destroys objects and calls their methods by name. An object is a heap
// record holding a one-element structure array, and its HVID is what callers keep. Creation
// registers the record before INIT runs, so INIT can use the object, and removes it again if INIT
// unwinds or refuses. Destruction runs CLEANUP first and then removes the record, even when
// CLEANUP throws. Both method-call entries check or assume a live record and then share
// call_on_live, whose refusals go through report with the caller's action.
zym_ident word(const char* w) {
  static_assert(sizeof(zym_ident) == 4);
  return rt().idents.intern(w);
}

// Null unless the heap variable is an object with its structure array in place, so callers can
// test one pointer instead of each step on the way to the definition.
const zym_structdef* class_of(const zym_heapvar* hv) {
  if (!hv || hv->kind != ZYM_T_OBJREF || hv->var.type != ZYM_T_STRUCT || !hv->var.value.arr) return nullptr;
  return hv->var.value.arr->def;
}

// An INIT result of numeric zero refuses the object; anything else accepts it.
bool refused(const zym_var* result) {
  // Arrays, structures and other non-scalars accept the object, as does a string, even the text
  // "0"; only the numeric types below can refuse.
  if (!result || (result->flags & ZYM_V_NOTSCALAR)) return false;
  switch (result->type) {
    case ZYM_T_BYTE: return result->value.b == 0;
    case ZYM_T_INT: return result->value.i == 0;
    case ZYM_T_LONG: return result->value.l == 0;
    case ZYM_T_LONG64: return result->value.l64 == 0;
    case ZYM_T_DOUBLE: return result->value.d == 0;
    default: return false;
  }
}

void release_result(zym_var* v) {
  if (v) rt().temps.put(v);
}

std::vector<zym_dropped_fn>& dropped_hooks() {
  static std::vector<zym_dropped_fn> hooks;
  return hooks;
}

// Nobody holds the HVID of an object whose INIT failed: it goes, without
// CLEANUP, once the modules have given back what their INITs took for it.
void drop_unmade(zym_hvid id) {
  Runtime& R = rt();
  for (zym_dropped_fn hook : dropped_hooks()) {
    HeapRecord* rec = R.heap.record(id);
    if (!rec) break;
    try {
      hook(&rec->hv);
    } catch (...) {  // the INIT's failure is the one reported
    }
  }
  if (R.heap.record(id)) R.heap.remove(id);
}

}  // namespace

zym_hvid create_object(const zym_structdef* cls, const zym_kwargs* kw) {
  assert(cls && cls->is_class);
  Runtime& R = rt();
  const Routine* init = resolve_method(cls, word("INIT"));
  if (!init && kw && !kw->items.empty())
    raise(err::NoKeywords, "class " + cls->name + " has no INIT to take the keyword " + kw->items.front().name);
  zym_array* a = new_array(ZYM_T_STRUCT, cls, 1);
  HeapRecord* rec = R.heap.create(ZYM_T_OBJREF, a);
  rec->hv.var.type = ZYM_T_STRUCT;
  rec->hv.var.flags = ZYM_V_STRUCT;
  rec->hv.var.value.arr = a;
  zym_hvid id = rec->hv.hvid;
  if (!init) return id;
  zym_var* result = nullptr;
  try {
    result = call_method_on(rec, *init, 0, nullptr, kw);
  } catch (...) {
    drop_unmade(id);  // a failed creation leaves nothing behind
    throw;
  }
  bool no = init->is_function && refused(result);
  release_result(result);
  if (no) {
    drop_unmade(id);
    return 0;
  }
  return id;
}

void destroy_object(zym_hvid hvid) {
  Runtime& R = rt();
  HeapRecord* rec = R.heap.record(hvid);
  if (!rec) return;  // gone already
  if (rec->hv.kind != ZYM_T_OBJREF)
    raise(err::NotObjRef, "HVID " + std::to_string(hvid) + " names a pointer heap variable, not an object");
  if (rec->destroying()) return;  // its CLEANUP is running and asked again
  rec->set_destroying(true);
  const zym_structdef* cls = class_of(&rec->hv);
  const Routine* cleanup = cls ? resolve_method(cls, word("CLEANUP")) : nullptr;
  if (cleanup) {
    try {
      release_result(call_method_on(rec, *cleanup, 0, nullptr, nullptr));
    } catch (...) {
      // Destroyed means gone, even when its CLEANUP failed.
      R.heap.remove(hvid);
      try {
        handler_gone(hvid);
      } catch (...) {  // the CLEANUP's failure is the one reported
      }
      throw;
    }
  }
  R.heap.remove(hvid);
  // The closure behaviours made on it go with it.
  handler_gone(hvid);
}

// The reports of ZYM_ObjValidate and ZYM_ObjCallMethod, kept out of their
// fast paths.
[[gnu::cold, gnu::noinline]] void not_an_object(zym_hvid hvid, const zym_heapvar* hv, int action) {
  // hv tells the last two cases apart: non-null means the HVID is live but names a pointer
  // variable, null means nothing live has that HVID.
  if (hvid == 0) report(action, err::NoSuchObject, "the null object reference names no object");
  else if (hv)
    report(action, err::NoSuchObject, "HVID " + std::to_string(hvid) + " names a pointer heap variable, not an object");
  else report(action, err::NoSuchObject, "HVID " + std::to_string(hvid) + " names no live object");
}

// Reports why a method call was refused and returns null for the caller to pass on, since report
// can return for some actions. The callers leave cls and r null where they have none; the default
// case reads r->name, so r must be set for any code not listed.
[[gnu::cold, gnu::noinline]] zym_var* method_call_refused(int action, int code, zym_ident method,
                                                          const zym_structdef* cls, const Routine* r, int argc) {
  const std::string* word = rt().idents.name(method);
  // A method number with no known word is shown as a hash sign and the number, for example #57.
  std::string shown = word ? *word : std::string(1, '#').append(std::to_string(method));
  switch (code) {
    case err::NoSuchObject:
      report(action, code, "method " + shown + " called on something that is not a live object");
      break;
    case err::ArgCount:
      report(action, code,
             "method " + shown + " called with " + std::to_string(argc) + " arguments and no argument list");
      break;
    case err::NoSuchMethod:
      report(action, code, "class " + (cls ? cls->name : std::string("(none)")) + " has no method " + shown);
      break;
    default: report(action, code, r->name + " is a procedure and gives no result to take"); break;
  }
  return nullptr;
}

// A host method that takes its record (a dispatch's EXECUTE to a closure
// behaviour) runs in place when the call is one it takes: the registry
// holds it to a procedure taking the object with or without one argument.
inline bool takes_record(const Routine& r, const zym_kwargs* kw, int argc, zym_var** argv) {
  return r.on_record && !kw && (argc == 0 || (argc == 1 && argv[0] != nullptr));
}

// A method call on the live object `rec`, from the argument list on.
[[gnu::always_inline]] inline zym_var* call_on_live(int action, zym_ident method, HeapRecord* rec, int is_function,
                                                    int argc, zym_var** argv, const zym_kwargs* kw) {
  if (argc < 0 || (argc > 0 && !argv)) [[unlikely]]
    return method_call_refused(action, err::ArgCount, method, nullptr, nullptr, argc);
  const zym_structdef* cls = class_of(&rec->hv);
  const Routine* r = cls ? find_method(rt().routines, cls, method) : nullptr;
  if (!r) [[unlikely]]
    return method_call_refused(action, err::NoSuchMethod, method, cls, nullptr, argc);
  if (is_function && !r->is_function) [[unlikely]]
    return method_call_refused(action, err::NotAFunction, method, cls, r, argc);
  if (takes_record(*r, kw, argc, argv)) return r->on_record(*r, &rec->hv, argc == 1 ? argv[0] : nullptr);
  zym_var* result = call_method_on(rec, *r, argc, argv, kw);
  if (!is_function) {
    release_result(result);
    return nullptr;
  }
  return result;
}

// What ZYM_ObjCallMethodOnLive does past its fast path, out of line: a
// method not in its class's slots yet, and every call to refuse.
[[gnu::noinline]] zym_var* call_on_live_generic(int action, zym_ident method, HeapRecord* rec, int is_function,
                                                int argc, zym_var** argv) {
  return call_on_live(action, method, rec, is_function, argc, argv, nullptr);
}

// The method `r`, found and checked for the call, run on `rec` the
// generic way.
[[gnu::noinline]] zym_var* call_found(HeapRecord* rec, const Routine& r, int is_function, int argc, zym_var** argv) {
  zym_var* result = call_method_on(rec, r, argc, argv, nullptr);
  if (!is_function) {
    release_result(result);
    return nullptr;
  }
  return result;
}

// The method `r` of the live object `rec`, found and checked for the call
// (a function when one is asked for), run on the record when it takes it
// and the generic way otherwise: by call_found, so that every road out is
// a jump or a return, or `in_frame`, with the generic call in this frame
// (for a caller that has nothing else to do).
template <bool in_frame = false>
[[gnu::always_inline]] inline zym_var* call_checked(HeapRecord* rec, const Routine& r, int is_function, int argc,
                                                    zym_var** argv) {
  if (takes_record(r, nullptr, argc, argv)) return r.on_record(r, &rec->hv, argc == 1 ? argv[0] : nullptr);
  if constexpr (!in_frame) return call_found(rec, r, is_function, argc, argv);
  zym_var* result = call_method_on(rec, r, argc, argv, nullptr);
  if (!is_function) {
    release_result(result);
    return nullptr;
  }
  return result;
}

// The method `method` for the live object `rec` when its class's method
// slots have it at hand; null otherwise (a "none" kept there included).
// Loads and compares only.
[[gnu::always_inline]] inline const Routine* method_at_hand(const HeapRecord* rec, zym_ident method) {
  const zym_structdef* cls = class_of(&rec->hv);
  if (!cls || !g_runtime || cls->methods_epoch != g_runtime->routines.epoch()) return nullptr;
  const auto& slot = cls->method_slots[method % cls->method_slots.size()];
  return slot.first == method ? slot.second : nullptr;
}

// A call of a record entry that run_record_entry does not make in place,
// made the generic way, which makes it or reports.
[[gnu::noinline, gnu::cold]] zym_var* run_record_entry_generic(const Routine& r, zym_heapvar* self, zym_var* arg) {
  zym_var* argv[2] = {arg, nullptr};
  static_assert(offsetof(HeapRecord, hv) == 0);
  release_result(call_method_on(reinterpret_cast<HeapRecord*>(self), r, arg ? 1 : 0, argv, nullptr));
  return nullptr;
}

zym_var* run_record_entry(const Routine& r, zym_heapvar* self, zym_var* arg) {
  Runtime& R = *g_runtime;  // a method was found: the runtime is made
  auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  const int given = arg != nullptr ? 2 : 1;
  // The stack's rule is every call's last hop's (enter_routine).
  if (R.calls.empty() || (R.stack_base > here && R.stack_base - here > R.stack_limit) || given < r.min_args ||
      given > r.max_args) [[unlikely]]
    return run_record_entry_generic(r, self, arg);
  RoutineFrame frame(R.calls, r);
  r.record_entry(self, arg);
  return nullptr;
}

}  // namespace zym

using namespace zym;

extern "C" {

zym_heapvar* ZYM_ObjValidate(zym_hvid hvid, int action) {
  zym_heapvar* hv = heap_find(hvid);
  // The kind test matters because pointer heap variables and objects share one HVID table, so a
  // live HVID alone does not prove an object.
  if (hv && hv->kind == ZYM_T_OBJREF) [[likely]]
    return hv;
  not_an_object(hvid, hv, action);
  return nullptr;
}

zym_var* ZYM_ObjNew(int argc, zym_var** argv, const zym_kwargs* kw) {
  if (argc < 1 || !argv || !argv[0]) raise(err::ArgCount, "a class name is required to create an object");
  const zym_var* name = argv[0];
  if (name->type != ZYM_T_STRING || (name->flags & ZYM_V_NOTSCALAR))
    raise(err::NotString, "a class name must be a string (got " + describe_var(name) + ")");
  const std::string& text = string_text(name->value.s);
  const zym_structdef* cls = rt().structs.find(text);
  if (!cls || !cls->is_class) raise(err::NoSuchClass, "no class named " + shown(upper(text)));
  // The object is created before the temporary is taken, so an INIT that unwinds leaves no unused
  // temporary behind.
  zym_hvid id = create_object(cls, kw);
  zym_var* out = rt().temps.get();
  out->type = ZYM_T_OBJREF;
  out->value.hvid = id;
  return out;
}

void ZYM_ObjOnDropped(zym_dropped_fn fn) {
  std::vector<zym_dropped_fn>& hooks = dropped_hooks();
  if (fn && std::find(hooks.begin(), hooks.end(), fn) == hooks.end()) hooks.push_back(fn);
}

void ZYM_ObjDestroy(int argc, zym_var** argv, const zym_kwargs* kw) {
  (void)kw;
  if (argc < 1 || !argv || !argv[0]) raise(err::ArgCount, "an object reference is required to destroy an object");
  const zym_var* v = argv[0];
  if (v->type != ZYM_T_OBJREF || (v->flags & ZYM_V_NOTSCALAR))
    raise(err::NotObjRef, "an object reference is required (got " + describe_var(v) + ")");
  destroy_object(v->value.hvid);
}

zym_var* ZYM_ObjCallMethod(int action, zym_ident method, zym_heapvar* obj, int is_function, int argc, zym_var** argv,
                           const zym_kwargs* kw, int reserved1, int reserved2) {
  (void)reserved1;
  (void)reserved2;
  // The record must be a live object's: a stale record is never read.
  HeapRecord* rec = obj && obj->hvid ? heap_record(obj->hvid) : nullptr;
  // The HVID in obj must lead back to obj itself. A copy of a zym_heapvar carries a live HVID but
  // has a different address, so it is refused, as is a pointer heap variable.
  if (!rec || &rec->hv != obj || rec->hv.kind != ZYM_T_OBJREF) [[unlikely]]
    return method_call_refused(action, err::NoSuchObject, method, nullptr, nullptr, argc);
  return call_on_live(action, method, rec, is_function, argc, argv, kw);
}

zym_var* ZYM_ObjCallMethodOnLive(int action, zym_ident method, zym_heapvar* obj, int is_function, int argc,
                                 zym_var** argv) {
  // The caller has just found obj in the table as an object; a debug build
  // holds it to that.
  assert(obj && obj->hvid && heap_find(obj->hvid) == obj && obj->kind == ZYM_T_OBJREF);
  static_assert(offsetof(HeapRecord, hv) == 0);
  auto* rec = reinterpret_cast<HeapRecord*>(obj);
  // A method at hand in its class's slots, called as it can be, leaves by
  // a jump on either road, so a dispatch's EXECUTE (a closure behaviour's
  // above all) makes no frame here; anything else is checked and reported
  // by the generic road.
  if (argc >= 0 && (argc == 0 || argv != nullptr))
    if (const Routine* r = method_at_hand(rec, method); r && (r->is_function || !is_function))
      return call_checked(rec, *r, is_function, argc, argv);
  return call_on_live_generic(action, method, rec, is_function, argc, argv);
}

zym_var* ZYM_ObjCallResolved(int action, const zym_resolved* resolved, zym_heapvar* obj, int is_function, int argc,
                             zym_var** argv) {
  assert(obj && obj->hvid && heap_find(obj->hvid) == obj && obj->kind == ZYM_T_OBJREF);
  const auto* r = reinterpret_cast<const Routine*>(resolved);
  if (!r || argc < 0 || (argc > 0 && !argv)) [[unlikely]]
    return method_call_refused(action, r ? err::ArgCount : err::NoSuchMethod, 0, class_of(obj), nullptr, argc);
  if (is_function && !r->is_function) [[unlikely]]
    return method_call_refused(action, err::NotAFunction, 0, class_of(obj), r, argc);
  return call_checked<true>(reinterpret_cast<HeapRecord*>(obj), *r, is_function, argc, argv);
}

zym_var* ZYM_ObjCallMethodStored(int action, const zym_string* method, zym_heapvar* obj, int is_function, int argc,
                                 zym_var** argv) {
  assert(obj && obj->hvid && heap_find(obj->hvid) == obj && obj->kind == ZYM_T_OBJREF);
  if (!method) [[unlikely]]
    return method_call_refused(action, err::NoSuchMethod, 0, class_of(obj), nullptr, argc);
  zym_ident word = stored_word(rt(), *method, action);
  if (word == 0) [[unlikely]] {
    // A valid name that was never interned: no class has the method. It is
    // reported as for any class without it, and not interned now.
    if (string_text(*method).empty() || !valid_routine_name(string_text(*method))) return nullptr;
    const zym_structdef* cls = class_of(obj);
    report(
        action, err::NoSuchMethod,
        "class " + (cls ? cls->name : std::string("(none)")) + " has no method " + shown(upper(string_text(*method))));
    return nullptr;
  }
  return call_on_live(action, word, reinterpret_cast<HeapRecord*>(obj), is_function, argc, argv, nullptr);
}

}  // extern "C"
