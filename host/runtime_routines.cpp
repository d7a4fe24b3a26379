// runtime_routines.cpp -- routines on the runtime: making one and finding
// one by name (the names are the runtime's), calls by name with their
// argument checks, method lookup along a class chain, and the module's
// routine operations: ZYM_SysRtnAdd, record entries (ZYM_SysRtnOnRecord),
// calls by name or stored name, what a module keeps resolved and its
// generation (ZYM_RoutineGeneration, ZYM_RoutineResolveStored,
// ZYM_MethodResolveStored, ZYM_InterpCallResolved), ZYM_StrRefuseNul.
#include <sys/resource.h>

#include <cassert>
#include <unordered_set>

#include "host/errors.hpp"
#include "host/runtime.hpp"

namespace zym {

const Routine* RoutineRegistry::find(std::string_view name) const {
  zym_ident id = rt().idents.find(name);
  return id ? find(id) : nullptr;
}

std::unique_ptr<Routine> make_routine(const std::string& name, bool is_function, uint16_t min_args, uint16_t max_args,
                                      bool keywords) {
  if (!valid_routine_name(name)) raise(err::BadName, "\"" + shown(name) + "\" is not a valid routine name");
  if (min_args > max_args)
    raise(err::BadDefinition, upper(name) + ": at least " + std::to_string(min_args) + " and at most " +
                                  std::to_string(max_args) + " arguments cannot both hold");
  auto r = std::make_unique<Routine>();
  r->name = upper(name);
  r->ident = rt().idents.intern(r->name);
  if (rt().routines.find(r->ident)) raise(err::NameTaken, "a routine named " + r->name + " is already defined");
  // The method words a name can be called by are interned with it ("A::B"
  // gives "B"), so that a word nothing interned is no method of any class:
  // a call by a name that is nobody's need not intern it to find so.
  for (size_t at = r->name.find("::"); at != std::string::npos; at = r->name.find("::", at + 2))
    rt().idents.intern(std::string_view(r->name).substr(at + 2));
  r->is_function = is_function;
  r->min_args = min_args;
  r->max_args = max_args;
  r->keywords = keywords;
  return r;
}

namespace {

// What a call without keywords passes its routine: constant, so no call
// asks whether it is made yet.
constinit const zym_kwargs kNoKeywords{};

std::string count_range(const Routine& r) {
  if (r.min_args == r.max_args) return std::to_string(r.min_args);
  return std::to_string(r.min_args) + " to " + std::to_string(r.max_args);
}

}  // namespace

namespace {

// Half the thread's stack (the program's own frames, and the unwinding of a
// refused call, need the rest); 32 MiB when the stack is unlimited.
uintptr_t stack_allowance() {
  struct rlimit lim {};
  uintptr_t size = 8u << 20;
  if (getrlimit(RLIMIT_STACK, &lim) == 0) {
    if (lim.rlim_cur == RLIM_INFINITY) size = 64u << 20;
    else size = static_cast<uintptr_t>(lim.rlim_cur);
  }
  return size / 2;
}

}  // namespace

// The reports of enter_routine(), kept out of its fast path.
[[noreturn, gnu::cold, gnu::noinline]] void call_refused(const Routine& r, int argc, zym_var** argv,
                                                         const zym_kwargs* kw, bool too_deep) {
  if (too_deep)
    throw Error(err::TooDeep, "calls are nested too deeply (" + std::to_string(rt().calls.size()) + " levels)", r.name);
  if (argc < r.min_args || argc > r.max_args)
    throw Error(
        err::ArgCount,
        std::to_string(argc) + (argc == 1 ? " argument" : " arguments") + " given, " + count_range(r) + " accepted",
        r.name);
  if (kw && !kw->items.empty() && !r.keywords)
    throw Error(err::NoKeywords, "takes no keywords (got " + kw->items.front().name + ")", r.name);
  for (int i = 0; i < argc; ++i)
    if (!argv[i]) throw Error(err::ArgCount, "argument " + std::to_string(i + 1) + " is missing", r.name);
  throw Error(err::ArgCount, "the call cannot be made", r.name);
}

namespace {

// The last hop of every call, on the runtime the caller has at hand:
// inlined into call_routine and call_method_on, so that a method call is
// one frame of the host's. `present` says whether every argument is there
// when the caller knows it already (-1: looked at here).
[[gnu::always_inline]] inline zym_var* enter_routine(Runtime& R, const Routine& r, int argc, zym_var** argv,
                                                     const zym_kwargs* kw, Value* direct, int present = -1,
                                                     bool dropped = false) {
  auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  bool too_deep = false;
  if (R.calls.empty()) {
    R.stack_base = here;
    if (!R.stack_limit) R.stack_limit = stack_allowance();
  } else {
    too_deep = R.stack_base > here && R.stack_base - here > R.stack_limit;
  }
  bool ok = !too_deep && argc >= r.min_args && argc <= r.max_args && (r.keywords || !kw || kw->items.empty());
  if (present < 0)
    for (int i = 0; ok && i < argc; ++i) ok = argv[i] != nullptr;
  else ok = ok && present != 0;
  if (!ok) [[unlikely]]
    call_refused(r, argc, argv, kw, too_deep);
  const zym_kwargs* kwl = kw ? kw : &kNoKeywords;
  RoutineFrame frame(R.calls, r);
  if (r.entry) {
    if (r.is_function) {
      if (r.keywords) return reinterpret_cast<zym_function_kw_entry>(r.entry)(argc, argv, kwl);
      return reinterpret_cast<zym_function_entry>(r.entry)(argc, argv);
    }
    if (r.keywords) reinterpret_cast<zym_procedure_kw_entry>(r.entry)(argc, argv, kwl);
    else reinterpret_cast<zym_procedure_entry>(r.entry)(argc, argv);
    return nullptr;
  }
  Args args(argc, argv, kwl);
  if (r.is_function) {
    Value v = r.function(args);
    // A scalar always has a host form; arrays and structures are checked
    // by storing them, as for any caller. A scalar nobody takes goes here.
    if (dropped && !v.is_array() && !v.is_struct()) return nullptr;
    if (direct && !v.is_array() && !v.is_struct()) {
      *direct = std::move(v);
      return nullptr;
    }
    zym_var* out = R.temps.get();
    value_to_var(v, out);
    return out;
  }
  r.procedure(args);
  return nullptr;
}

}  // namespace

zym_var* call_routine(const Routine& r, int argc, zym_var** argv, const zym_kwargs* kw, Value* direct) {
  return enter_routine(rt(), r, argc, argv, kw, direct);
}

const Routine* resolve_method(const zym_structdef* cls, zym_ident method) {
  Runtime& R = rt();
  if (cls->methods_epoch != R.routines.epoch()) {
    cls->methods.clear();
    cls->method_slots.fill({});
    cls->methods_epoch = R.routines.epoch();
  }
  // A few direct-mapped slots in front of the map: a class's hot methods
  // (EXECUTE, RESTORE ...) are found without hashing.
  auto& slot = cls->method_slots[method % cls->method_slots.size()];
  if (slot.first == method) return slot.second;
  auto it = cls->methods.find(method);
  const Routine* found = nullptr;
  if (it != cls->methods.end()) {
    found = it->second;
  } else if (const std::string* word = R.idents.name(method)) {
    for (const zym_structdef* d = cls; d && !found; d = d->base) {
      zym_ident id = R.idents.find(d->name + "::" + *word);
      if (id) found = R.routines.find(id);
    }
    cls->methods.emplace(method, found);
  }
  slot = {method, found};
  return found;
}

// Marks the object's record active for the call, so that deleting the
// object inside it defers freeing the data until the call returns.
class ActiveObject {
 public:
  ActiveObject(HeapTable& heap, HeapRecord* r) : heap_(heap), r_(r) { heap_.enter(r_); }
  ~ActiveObject() { heap_.leave(r_); }
  ActiveObject(const ActiveObject&) = delete;
  ActiveObject& operator=(const ActiveObject&) = delete;

 private:
  HeapTable& heap_;
  HeapRecord* r_;
};

namespace {

// A call with more arguments than call_method_on keeps on its stack: the
// list, the object first, on the heap.
[[gnu::noinline]] zym_var* call_method_with_many(const Routine& r, zym_var* self, int argc, zym_var** argv,
                                                 const zym_kwargs* kw, Value* direct) {
  std::vector<zym_var*> all(static_cast<size_t>(argc) + 2);
  all[0] = self;
  for (int i = 0; i < argc; ++i) all[static_cast<size_t>(i) + 1] = argv[i];
  all.back() = nullptr;
  return call_routine(r, argc + 1, all.data(), kw, direct);
}

}  // namespace

zym_var* call_method_on(HeapRecord* rec, const Routine& r, int argc, zym_var** argv, const zym_kwargs* kw,
                        Value* direct) {
  Runtime& R = rt();
  ActiveObject active(R.heap, rec);
  zym_var self{};
  self.type = ZYM_T_OBJREF;
  self.value.hvid = rec->hv.hvid;
  // The usual one or two arguments are placed and looked at one by one,
  // without a loop over the list the object heads.
  constexpr int kInline = 8;
  zym_var* all[kInline + 1];
  all[0] = &self;
  bool present = true;
  switch (argc) {
    case 0: break;
    case 1:
      all[1] = argv[0];
      present = argv[0] != nullptr;
      break;
    case 2:
      all[1] = argv[0];
      all[2] = argv[1];
      present = (argv[0] != nullptr) & (argv[1] != nullptr);
      break;
    default:
      if (argc >= kInline) return call_method_with_many(r, &self, argc, argv, kw, direct);
      for (int i = 0; i < argc; ++i) {
        all[i + 1] = argv[i];
        present = present && argv[i] != nullptr;
      }
  }
  all[argc + 1] = nullptr;
  return enter_routine(R, r, argc + 1, all, kw, direct, present ? 1 : 0);
}

// ZYM_InterpCallFromSysproc on a call record, once its routine `r` is
// known, with the routine run in place: the module's calls by name are one
// frame of the host's.
[[gnu::always_inline]] inline void interp_call_found(Runtime& R, const Routine* r, zym_call* call) {
  if (call->is_function && !r->is_function) [[unlikely]]
    raise(err::NotAFunction, r->name + " is a procedure and gives no result to take");
  if (call->argc > 0 && !call->argv) [[unlikely]]
    raise(err::ArgCount, r->name + " called with " + std::to_string(call->argc) + " arguments and no argument list");
  // A null entry ends the arguments: a caller that declares one argument
  // and has no value for it (a behaviour run without data) passes null in
  // its place, and the routine is called without that argument.
  int argc = 0;
  while (argc < call->argc && call->argv[argc]) ++argc;
  // Nobody takes the result of a call made this way: a C++ function's
  // scalar result is dropped where it lands, without a temporary. A
  // procedure has none to drop.
  if (!r->is_function) {
    enter_routine(R, *r, argc, call->argv, nullptr, nullptr, 1);
    return;
  }
  zym_var* result = enter_routine(R, *r, argc, call->argv, nullptr, nullptr, 1, true);
  if (result) R.temps.put(result);
}

// ZYM_InterpCallFromSysproc on a call record: its routine looked up by
// identifier, then run as above.
[[gnu::always_inline]] inline void interp_call(Runtime& R, zym_call* call) {
  const Routine* r = R.routines.find(call->routine);
  if (!r) [[unlikely]] {
    const std::string* name = R.idents.name(call->routine);
    raise(err::NoSuchRoutine,
          "no routine named " + (name ? *name : std::string(1, '#').append(std::to_string(call->routine))));
  }
  interp_call_found(R, r, call);
}

}  // namespace zym

using namespace zym;

extern "C" {

uint64_t ZYM_RoutineGeneration = 1;

int ZYM_SysRtnAdd(const zym_routine_def* table, int is_function, int count) {
  Runtime& R = rt();
  if (is_function ? R.faults.refuse_function_tables : R.faults.refuse_procedure_tables) return 0;
  if (!table || count < 0) return 0;
  // Everything is checked before anything is registered: a table goes in whole or not at all.
  std::vector<std::unique_ptr<Routine>> made;
  std::unordered_set<std::string> names;
  try {
    for (int i = 0; i < count; ++i) {
      const zym_routine_def& d = table[i];
      if (!d.entry || !d.name) return 0;
      auto r = make_routine(d.name, is_function != 0, d.min_args, d.max_args, (d.flags & ZYM_RTN_KEYWORDS) != 0);
      if (!names.insert(r->name).second) return 0;
      r->entry = d.entry;
      made.push_back(std::move(r));
    }
  } catch (const Error&) {
    return 0;
  }
  for (auto& r : made) R.routines.add(std::move(r));
  return 1;
}

void ZYM_InterpCallFromSysproc(zym_call* call) {
  if (!call) raise(err::NoSuchRoutine, "a call needs a routine (got nothing)");
  interp_call(rt(), call);
}

void ZYM_InterpCallStored(zym_call* call, const zym_string* name) {
  if (!call || !name) raise(err::NoSuchRoutine, "a call needs a routine (got nothing)");
  Runtime& R = rt();
  call->routine = stored_word(R, *name, ZYM_ACT_UNWIND);
  // A valid name that no routine or method has was never interned: it is
  // reported in the words of a call by identifier, and not interned now.
  if (call->routine == 0) [[unlikely]]
    raise(err::NoSuchRoutine, "no routine named " + shown(upper(string_text(*name))));
  interp_call(R, call);
}

int ZYM_SysRtnOnRecord(const char* name, zym_record_entry entry) {
  if (!name || !entry) return 0;
  zym_ident id = rt().idents.find(upper(name));
  return id != 0 && rt().routines.attach_record_entry(id, entry) ? 1 : 0;
}

const zym_resolved* ZYM_RoutineResolveStored(const zym_string* name, int action) {
  if (!name) return nullptr;
  Runtime& R = rt();
  zym_ident id = stored_word(R, *name, action);
  return id != 0 ? reinterpret_cast<const zym_resolved*>(R.routines.find(id)) : nullptr;
}

void ZYM_InterpCallResolved(const zym_resolved* r, int is_function, int argc, zym_var** argv) {
  if (!r) raise(err::NoSuchRoutine, "a call needs a routine (got nothing)");
  if (argc < 0 || argc > UINT8_MAX) raise(err::ArgCount, std::to_string(argc) + " arguments cannot be passed");
  zym_call call{};
  call.is_function = is_function ? 1 : 0;
  call.argc = static_cast<uint8_t>(argc);
  call.argv = argv;
  interp_call_found(rt(), reinterpret_cast<const Routine*>(r), &call);
}

const zym_resolved* ZYM_MethodResolveStored(const zym_string* method, const zym_structdef* cls, int action) {
  if (!method || !cls) return nullptr;
  Runtime& R = rt();
  zym_ident word = stored_word(R, *method, action);
  return word != 0 ? reinterpret_cast<const zym_resolved*>(find_method(R.routines, cls, word)) : nullptr;
}

int ZYM_StrRefuseNul(const zym_string* s, const char* what, int action) {
  if (!s || s->length == 0) return 1;
  const std::string& text = string_text(*s);
  if (text.find('\0') == std::string::npos) return 1;
  report(action, err::BadName, std::string(what ? what : "the name") + " \"" + shown(text) + "\" holds a NUL byte");
  return 0;
}

}  // extern "C"
