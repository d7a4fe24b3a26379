// embed_host.cpp -- zym::Host: the embedding API over the runtime. Every
// public call here is one command (see CommandScope).
#include <dlfcn.h>

#include <algorithm>

#include "host/embed.hpp"
#include "host/errors.hpp"
#include "host/objects.hpp"
#include "host/runtime.hpp"

namespace zym {

namespace {

zym_var* named_var(const std::string& name, bool create) {
  Runtime& R = rt();
  auto it = R.named.find(name);
  if (it != R.named.end()) return it->second.get();
  if (!create) raise(err::NoSuchVariable, "no variable named " + shown(name));
  if (name.empty()) raise(err::BadName, "a variable needs a name");
  refuse_nul(name, "the variable name");
  auto v = std::make_unique<zym_var>();
  zym_var* out = v.get();
  R.named.emplace(name, std::move(v));
  return out;
}

// The named variables one call receives by reference, lent to it for as
// long as it runs (see Runtime::lent).
class LentVars {
 public:
  LentVars() = default;
  LentVars(const LentVars&) = delete;
  LentVars& operator=(const LentVars&) = delete;
  ~LentVars() {
    Runtime& R = rt();
    for (zym_var* v : vars_) {
      auto it = R.lent.find(v);
      if (--it->second > 0) continue;
      R.lent.erase(it);
      auto gone = std::find_if(R.unnamed.begin(), R.unnamed.end(), [&](const auto& u) { return u.get() == v; });
      if (gone == R.unnamed.end()) continue;
      release_var(v);
      R.unnamed.erase(gone);
    }
  }
  zym_var* lend(zym_var* v) {
    vars_.reserve(vars_.size() + 1);  // the count below is then always undone
    ++rt().lent[v];
    vars_.push_back(v);
    return v;
  }

 private:
  std::vector<zym_var*> vars_;
};

// What a call by name was given: its arguments and keywords.
struct NamedArgs {
  const std::vector<Arg>& args;
  const std::vector<Keyword>& kws;
};

// The arguments of a call by name: references lent to the call, values in
// temporaries, keywords in a list of their own.
class CallArgs {
 public:
  explicit CallArgs(const NamedArgs& given) {
    for (const Arg& a : given.args) argv_.push_back(arg_var(a));
    argv_.push_back(nullptr);
    for (const Keyword& k : given.kws) {
      refuse_nul(k.name, "the keyword");
      kw_.items.push_back({k.name, arg_var(k.value)});
    }
  }
  int argc() const { return static_cast<int>(argv_.size() - 1); }
  zym_var** argv() { return argv_.data(); }
  const zym_kwargs* kw() const { return &kw_; }

 private:
  LentVars lent_;  // first: given back also when making the others fails
  std::vector<zym_var*> argv_;
  zym_kwargs kw_;

  // A named variable itself for a reference, a temporary holding the value
  // otherwise.
  zym_var* arg_var(const Arg& a) {
    if (a.is_ref()) return lent_.lend(named_var(a.name(), true));
    zym_var* t = rt().temps.get();
    value_to_var(a.value(), t);
    return t;
  }
};

// Positional values as a call's arguments. The usual few are variables of
// the call's own, marked temporary and lent to the pool while the call runs
// (a callee may take one over or free it as any temporary): a scalar costs
// no temporary and no allocation. More come from the pool.
class ValueArgs {
 public:
  // `values`: a span of Values, or anything else indexed the same way
  // (GivenValues).
  template <class Values>
  explicit ValueArgs(const Values& values) : argc_(static_cast<int>(values.size())) {
    if (values.size() >= kInline) {
      many_.resize(values.size() + 1);
      argv_ = many_.data();
      for (size_t i = 0; i < values.size(); ++i) {
        zym_var* t = rt().temps.get();  // reclaimed with the command if a later one fails
        value_to_var(values[i], t);
        argv_[i] = t;
      }
    } else if (!values.empty()) {
      for (size_t i = 0; i < values.size(); ++i) {
        own_[i] = zym_var{};
        own_[i].flags = ZYM_V_TEMP;
        inline_[i] = &own_[i];
        if (store_plain(values[i], &own_[i])) continue;
        try {
          if (!store_string(values[i], &own_[i], rt().strings)) value_to_var(values[i], &own_[i]);
        } catch (...) {
          release_own(i);
          throw;
        }
      }
      lent_ = {own_, values.size(), nullptr};
      rt().temps.lend(lent_);
    }
    argv_[values.size()] = nullptr;
  }
  [[gnu::always_inline]] ~ValueArgs() {
    if (lent_.count == 0) return;
    rt().temps.unlend(lent_);
    release_own(lent_.count);
  }
  ValueArgs(const ValueArgs&) = delete;
  ValueArgs& operator=(const ValueArgs&) = delete;
  int argc() const { return argc_; }
  zym_var** argv() { return argv_; }
  const zym_kwargs* kw() const { return nullptr; }

 private:
  static constexpr size_t kInline = 8;
  void release_own(size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (holds_data(own_[i])) release_held(own_[i]);
  }
  // The variable goes with the call: of a string, only its slot is given back.
  [[gnu::noinline]] static void release_held(zym_var& v) {
    if (v.type == ZYM_T_STRING && !(v.flags & ZYM_V_ARRAY)) rt().strings.release(v.value.s);
    else release_var(&v);
  }
  int argc_;
  TempPool::Lent lent_;
  zym_var* inline_[kInline];
  zym_var own_[kInline - 1];
  std::vector<zym_var*> many_;
  zym_var** argv_ = inline_;
};

}  // namespace

// The values of a by-name call's arguments when none is a reference, for
// ValueArgs: such a call is made as the same call through a handle.
struct GivenValues {
  const std::vector<Arg>& args;
  size_t size() const { return args.size(); }
  bool empty() const { return args.empty(); }
  const Value& operator[](size_t i) const { return args[i].value(); }
  bool all_values() const {
    for (const Arg& a : args)
      if (a.is_ref()) return false;
    return true;
  }
};

// A caller's ArgVars lent to the pool while the call runs, as ValueArgs
// lends its own; the caller's list releases what they hold.
class ArgVarsLoan {
 public:
  explicit ArgVarsLoan(ArgVars& args) : argv_(args.argv_), lent_{args.vars_, size_t(args.n_), nullptr} {
    argv_[args.n_] = nullptr;
    if (lent_.count > 0) rt().temps.lend(lent_);
  }
  ~ArgVarsLoan() {
    if (lent_.count > 0) rt().temps.unlend(lent_);
  }
  ArgVarsLoan(const ArgVarsLoan&) = delete;
  ArgVarsLoan& operator=(const ArgVarsLoan&) = delete;
  int argc() const { return static_cast<int>(lent_.count); }
  zym_var** argv() { return argv_; }
  const zym_kwargs* kw() const { return nullptr; }

 private:
  zym_var** argv_;
  TempPool::Lent lent_;
};

namespace {

// A call's result put into `out` once the routine has returned: the
// variable an entry gave back (a string into the room `out` has), what a
// C++ function gave back directly (the call put it there), or undefined.
void take_result(const Routine& r, zym_var* result, Value& out) {
  if (!result) {
    if (r.entry || !r.is_function) out = Value();
    return;
  }
  if (result->type == ZYM_T_STRING && !(result->flags & ZYM_V_ARRAY)) out.set_string(string_text(result->value.s));
  else out = var_to_value(result);
  rt().temps.put(result);  // when it is a temporary
}

// The routine run by the host's call core, the one the module's calls
// reach too, and its result taken: one function per kind of call, the same
// for every source of arguments.
void call_routine_into(const Routine& r, int argc, zym_var** argv, const zym_kwargs* kw, Value& out) {
  take_result(r, call_routine(r, argc, argv, kw, &out), out);
}

void call_method_into(HeapRecord* self, const Routine& r, int argc, zym_var** argv, const zym_kwargs* kw, Value& out) {
  take_result(r, call_method_on(self, r, argc, argv, kw, &out), out);
}

// The one road of every call through this API once its routine, and for a
// method its live object `self`, are known: the arguments made of what was
// given by `Source` (CallArgs, ValueArgs, ArgVarsLoan), then the call.
// Making the arguments runs no host code and frees no record: `self` is
// still the object's when the method is called.
template <class Source, class Given>
[[gnu::always_inline]] inline void run_call(const Routine& r, HeapRecord* self, Given& given, Value& out) {
  Source call(given);
  if (self != nullptr) call_method_into(self, r, call.argc(), call.argv(), call.kw(), out);
  else call_routine_into(r, call.argc(), call.argv(), call.kw(), out);
}

const zym_structdef* class_named(std::string_view cls) {
  const zym_structdef* d = rt().structs.find(cls);
  if (!d || !d->is_class) raise(err::NoSuchClass, "no class named " + shown(upper(cls)));
  return d;
}

const zym_structdef* object_class(zym_hvid obj) {
  zym_heapvar* hv = ZYM_ObjValidate(obj, ZYM_ACT_UNWIND);
  return hv->var.value.arr->def;
}

// The live object's record, found once for the whole call; anything else
// is reported as ZYM_ObjValidate reports it.
HeapRecord* object_record(zym_hvid obj) {
  HeapRecord* rec = heap_record(obj);
  if (!rec || rec->hv.kind != ZYM_T_OBJREF) [[unlikely]]
    ZYM_ObjValidate(obj, ZYM_ACT_UNWIND);
  return rec;
}

[[noreturn, gnu::cold]] void no_method(const zym_structdef* cls, std::string_view method) {
  raise(err::NoSuchMethod, "class " + cls->name + " has no method " + shown(upper(method)));
}

// A method call through a handle on the live object `rec`: the record is
// found once for the whole call.
template <class Source, class Given>
[[gnu::always_inline]] inline void method_on(HeapRecord* rec, zym_ident word, Given& args, Value& out) {
  CommandScope command;
  const zym_structdef* cls = rec->hv.var.value.arr->def;
  const Routine* r = find_method(rt().routines, cls, word);
  if (!r) no_method(cls, *rt().idents.name(word));
  run_call<Source>(*r, rec, args, out);
}

// A routine call through a handle.
template <class Source, class Given>
[[gnu::always_inline]] inline void routine_on(const Routine& r, Given& args, Value& out) {
  CommandScope command;
  run_call<Source>(r, nullptr, args, out);
}

zym_heapvar* live_heap_var(zym_hvid hvid) {
  zym_heapvar* hv = rt().heap.find(hvid);
  if (!hv) raise(err::NoSuchHeapVar, "HVID " + std::to_string(hvid) + " names no live heap variable");
  return hv;
}

int run_load(zym_load_fn load) {
  CommandScope command;
  return load();
}

}  // namespace

int Host::load_module(const std::string& path) {
  host_thread_only();
  refuse_nul(path, "the module path");
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    raise(err::ModuleLoad, "cannot load module " + path + ": " + (why ? why : "unknown reason"));
  }
  // The loader hands back the same handle for a library already loaded;
  // running its ZYM_Load again would only find its names taken.
  for (const LoadedModule& m : rt().modules) {
    if (m.handle == handle) {
      dlclose(handle);
      raise(err::ModuleLoad, "module " + path + " is already loaded (as " + m.name + ")");
    }
  }
  dlerror();
  auto load = reinterpret_cast<zym_load_fn>(dlsym(handle, "ZYM_Load"));
  if (!load) {
    const char* why = dlerror();
    std::string text = "module " + path + " has no ZYM_Load: " + (why ? why : "symbol not found");
    dlclose(handle);
    raise(err::ModuleLoad, text);
  }
  auto reset = reinterpret_cast<zym_reset_fn>(dlsym(handle, "ZYM_ResetSession"));
  // The library stays loaded for the life of the process: its classes and
  // routines stay defined.
  rt().modules.push_back({path, handle, reset});
  return run_load(load);
}

int Host::load_module(std::string name, zym_load_fn load, zym_reset_fn reset) {
  host_thread_only();
  if (!load) raise(err::ModuleLoad, "module " + name + " has no ZYM_Load");
  rt().modules.push_back({std::move(name), nullptr, reset});
  return run_load(load);
}

void Host::define_procedure(const std::string& name, Procedure fn, uint16_t min_args, uint16_t max_args,
                            bool keywords) {
  host_thread_only();
  if (!fn) raise(err::BadDefinition, "procedure " + upper(name) + " has no body");
  auto r = make_routine(name, false, min_args, max_args, keywords);
  r->procedure = std::move(fn);
  rt().routines.add(std::move(r));
}

void Host::define_function(const std::string& name, Function fn, uint16_t min_args, uint16_t max_args, bool keywords) {
  host_thread_only();
  if (!fn) raise(err::BadDefinition, "function " + upper(name) + " has no body");
  auto r = make_routine(name, true, min_args, max_args, keywords);
  r->function = std::move(fn);
  rt().routines.add(std::move(r));
}

static std::vector<std::pair<std::string, int>> own_fields(const std::vector<FieldDef>& fields) {
  std::vector<std::pair<std::string, int>> out;
  for (const FieldDef& f : fields) {
    refuse_nul(f.tag, "the field name");
    out.emplace_back(f.tag, static_cast<int>(f.type));
  }
  return out;
}

void Host::define_struct(const std::string& name, const std::vector<FieldDef>& fields) {
  host_thread_only();
  refuse_nul(name, "the structure name");
  rt().structs.define(name, false, "", own_fields(fields));
}

void Host::define_class(const ClassDef& def) {
  host_thread_only();
  Runtime& R = rt();
  refuse_nul(def.name, "the class name");
  if (R.structs.find(def.name))
    raise(err::NameTaken, "a structure or class named " + upper(def.name) + " is already defined");
  if (!def.base.empty()) class_named(def.base);
  // Every method is checked before anything is defined.
  std::vector<std::unique_ptr<Routine>> methods;
  for (const RoutineDef& m : def.methods) {
    if ((m.procedure != nullptr) == (m.function != nullptr))
      raise(err::BadDefinition,
            upper(def.name) + "::" + upper(m.name) + " needs exactly one body, a procedure or a function");
    auto r = make_routine(def.name + "::" + m.name, m.function != nullptr, m.min_args, m.max_args, m.keywords);
    for (const auto& other : methods)
      if (other->name == r->name) raise(err::NameTaken, r->name + " is defined twice");
    r->procedure = m.procedure;
    r->function = m.function;
    methods.push_back(std::move(r));
  }
  R.structs.define(def.name, true, def.base, own_fields(def.fields));
  for (auto& r : methods) R.routines.add(std::move(r));
}

bool Host::routine_exists(std::string_view name) const {
  host_thread_only();
  return rt().routines.find(name) != nullptr;
}

std::vector<std::string> Host::routines() const {
  host_thread_only();
  return rt().routines.names();
}

Value Host::call(std::string_view routine, std::vector<Arg> args, std::vector<Keyword> kws) {
  host_thread_only();  // before the name's cache is read
  // The name is looked for, never interned: a name nothing has is no
  // routine's, and a miss leaves the table of names as it was.
  zym_ident id = rt().idents.find_given(routine);
  const Routine* r = rt().routines.find(id);
  if (GivenValues given{args}; r && kws.empty() && given.all_values()) {
    Value out;
    routine_on<ValueArgs>(*r, given, out);
    return out;
  }
  CommandScope command;
  if (!r) raise(err::NoSuchRoutine, "no routine named " + shown(upper(routine)));
  NamedArgs named{args, kws};
  Value out;
  run_call<CallArgs>(*r, nullptr, named, out);
  return out;
}

Value Host::call(std::string_view routine, std::initializer_list<Value> args) {
  host_thread_only();
  const Routine* r = rt().routines.find(rt().idents.find_given(routine));
  if (!r) raise(err::NoSuchRoutine, "no routine named " + shown(upper(routine)));
  Value out;
  std::span<const Value> values(args.begin(), args.size());
  routine_on<ValueArgs>(*r, values, out);
  return out;
}

RoutineHandle Host::routine_handle(std::string_view routine) const {
  host_thread_only();
  const Routine* r = rt().routines.find(routine);
  if (!r) raise(err::NoSuchRoutine, "no routine named " + shown(upper(routine)));
  return RoutineHandle(r);
}

Value Host::call(RoutineHandle routine, std::span<const Value> args) {
  host_thread_only();
  if (!routine) raise(err::NoSuchRoutine, "the routine handle names no routine");
  Value out;
  routine_on<ValueArgs>(*routine.routine_, args, out);
  return out;
}

void Host::call(RoutineHandle routine, ArgVars& args, Value& out) {
  host_thread_only();
  if (!routine) raise(err::NoSuchRoutine, "the routine handle names no routine");
  routine_on<ArgVarsLoan>(*routine.routine_, args, out);
}

zym_hvid Host::create(std::string_view cls, std::vector<Keyword> kws) {
  CommandScope command;
  const zym_structdef* d = class_named(cls);
  const std::vector<Arg> none;
  CallArgs call(NamedArgs{none, kws});
  return create_object(d, call.kw());
}

void Host::destroy(zym_hvid obj) {
  CommandScope command;
  destroy_object(obj);
}

Value Host::call_method(zym_hvid obj, std::string_view method, std::vector<Arg> args, std::vector<Keyword> kws) {
  host_thread_only();
  // As call(): the word is looked for, never interned. Values alone and no
  // keywords make the call a handle makes.
  zym_ident word = rt().idents.find_given(method);
  if (GivenValues given{args}; word != 0 && kws.empty() && given.all_values()) {
    Value out;
    method_on<ValueArgs>(object_record(obj), word, given, out);
    return out;
  }
  CommandScope command;
  HeapRecord* rec = object_record(obj);
  const zym_structdef* cls = rec->hv.var.value.arr->def;
  const Routine* r = word != 0 ? find_method(rt().routines, cls, word) : nullptr;
  if (!r) no_method(cls, method);
  NamedArgs named{args, kws};
  Value out;
  run_call<CallArgs>(*r, rec, named, out);
  return out;
}

Value Host::call_method(zym_hvid obj, std::string_view method, std::initializer_list<Value> args) {
  host_thread_only();
  HeapRecord* rec = object_record(obj);
  zym_ident word = rt().idents.find_given(method);
  if (word == 0) no_method(rec->hv.var.value.arr->def, method);
  Value out;
  std::span<const Value> values(args.begin(), args.size());
  method_on<ValueArgs>(rec, word, values, out);
  return out;
}

MethodHandle Host::method_handle(std::string_view method) {
  host_thread_only();
  if (!valid_routine_name(method) || method.find(':') != std::string_view::npos)
    raise(err::BadName, "\"" + shown(method) + "\" is not a valid method name");
  return MethodHandle(rt().idents.intern(method));
}

Value Host::call_method(zym_hvid obj, MethodHandle method, std::span<const Value> args) {
  host_thread_only();
  if (!method) raise(err::NoSuchMethod, "the method handle names no method");
  Value out;
  method_on<ValueArgs>(object_record(obj), method.word_, args, out);
  return out;
}

std::optional<Value> Host::call_method_if_live(zym_hvid obj, MethodHandle method, std::span<const Value> args) {
  host_thread_only();
  if (!method) raise(err::NoSuchMethod, "the method handle names no method");
  HeapRecord* rec = heap_record(obj);
  if (!rec || rec->hv.kind != ZYM_T_OBJREF) return std::nullopt;
  Value out;
  method_on<ValueArgs>(rec, method.word_, args, out);
  return out;
}

bool Host::call_method_if_live(zym_hvid obj, MethodHandle method, ArgVars& args, Value& out) {
  host_thread_only();
  if (!method) raise(err::NoSuchMethod, "the method handle names no method");
  HeapRecord* rec = heap_record(obj);
  if (!rec || rec->hv.kind != ZYM_T_OBJREF) return false;
  method_on<ArgVarsLoan>(rec, method.word_, args, out);
  return true;
}

Value Host::field(zym_hvid obj, std::string_view tag) const {
  host_thread_only();
  const zym_structdef* cls = object_class(obj);
  const FieldLayout* f = cls->find(tag);
  if (!f) raise(err::NoSuchField, "class " + cls->name + " has no field " + shown(upper(tag)));
  const zym_heapvar* hv = rt().heap.find(obj);
  return field_value(f->type, static_cast<const unsigned char*>(hv->var.value.arr->data) + f->offset);
}

void Host::set_field(zym_hvid obj, std::string_view tag, const Value& v) {
  CommandScope command;
  const zym_structdef* cls = object_class(obj);
  const FieldLayout* f = cls->find(tag);
  if (!f) raise(err::NoSuchField, "class " + cls->name + " has no field " + shown(upper(tag)));
  zym_heapvar* hv = rt().heap.find(obj);
  store_field(f->type, static_cast<unsigned char*>(hv->var.value.arr->data) + f->offset, v, "field " + f->tag);
}

bool Host::is_object(zym_hvid hvid) const {
  host_thread_only();
  return ZYM_ObjValidate(hvid, ZYM_ACT_NULL) != nullptr;
}

bool Host::is_a(zym_hvid obj, std::string_view cls) const {
  host_thread_only();
  zym_heapvar* hv = ZYM_ObjValidate(obj, ZYM_ACT_NULL);
  return hv && hv->var.value.arr->def->inherits(cls);
}

std::string Host::class_of(zym_hvid obj) const {
  host_thread_only();
  zym_heapvar* hv = ZYM_ObjValidate(obj, ZYM_ACT_NULL);
  return hv ? hv->var.value.arr->def->name : std::string();
}

void Host::set_var(const std::string& name, const Value& v) {
  CommandScope command;
  zym_var made{};
  value_to_var(v, &made);  // the old value stays if this fails
  zym_var* into = named_var(name, true);
  release_var(into);
  *into = made;
}

Value Host::get_var(const std::string& name) const {
  host_thread_only();
  return var_to_value(named_var(name, false));
}

bool Host::has_var(const std::string& name) const {
  host_thread_only();
  return rt().named.count(name) != 0;
}

void Host::delete_var(const std::string& name) {
  host_thread_only();
  Runtime& R = rt();
  auto it = R.named.find(name);
  if (it == R.named.end()) return;
  if (R.lent.count(it->second.get())) {
    R.unnamed.push_back(std::move(it->second));  // a running call holds it: freed when that returns
  } else {
    release_var(it->second.get());
  }
  R.named.erase(it);
}

std::vector<std::string> Host::var_names() const {
  host_thread_only();
  std::vector<std::string> out;
  for (const auto& [name, v] : rt().named) out.push_back(name);
  return out;
}

zym_hvid Host::new_pointer(const Value& v) {
  CommandScope command;
  zym_var* t = rt().temps.get();
  value_to_var(v, t);
  return ZYM_HeapVarNew(ZYM_T_PTR, t, 1, ZYM_ACT_UNWIND)->hvid;
}

Value Host::deref(zym_hvid ptr) const {
  host_thread_only();
  return var_to_value(&live_heap_var(ptr)->var);
}

void Host::assign(zym_hvid ptr, const Value& v) {
  CommandScope command;
  zym_heapvar* hv = live_heap_var(ptr);
  if (hv->kind != ZYM_T_PTR)
    raise(err::NotPointer, "HVID " + std::to_string(ptr) + " names an object, not a pointer heap variable");
  // A module keeps its own structure in a held heap variable; host programs
  // may read it, but a write could break what the module relies on.
  if (hv->flags & ZYM_HV_HELD)
    raise(err::HeldHeapVar, "HVID " + std::to_string(ptr) + " is held by a module and cannot be assigned");
  zym_var made{};
  value_to_var(v, &made);
  release_var(&hv->var);
  hv->var = made;
}

void Host::free_pointer(zym_hvid ptr) {
  host_thread_only();
  zym_heapvar* hv = live_heap_var(ptr);
  if (hv->kind != ZYM_T_PTR)
    raise(err::NotPointer, "HVID " + std::to_string(ptr) + " names an object; destroy it instead of freeing it");
  if (hv->flags & ZYM_HV_HELD)
    raise(err::HeldHeapVar, "HVID " + std::to_string(ptr) + " is held by a module and cannot be freed");
  rt().heap.remove(ptr);
}

bool Host::is_heap_var(zym_hvid hvid) const {
  host_thread_only();
  return rt().heap.find(hvid) != nullptr;
}

void Host::advance_hvid(zym_hvid next) {
  host_thread_only();
  rt().heap.advance(next);
}

zym_hvid Host::next_hvid() const {
  host_thread_only();
  return rt().heap.next();
}

Stats Host::stats() const {
  host_thread_only();
  const Runtime& R = rt();
  Stats s;
  s.heap_vars = R.heap.live();
  s.held_heap_vars = R.heap.held();
  s.temporaries = R.temps.live();
  s.named_vars = R.named.size();
  s.heap_table_bytes = R.heap.table_bytes();
  s.heap_record_bytes = R.heap.record_bytes();
  s.memory = R.memory.counts();
  return s;
}

std::vector<HeapEntry> Host::heap_listing() const {
  host_thread_only();
  std::vector<HeapEntry> out;
  rt().heap.for_each([&](const zym_heapvar& hv) {
    HeapEntry e;
    e.hvid = hv.hvid;
    e.object = hv.kind == ZYM_T_OBJREF;
    e.held = (hv.flags & ZYM_HV_HELD) != 0;
    if (e.object && hv.var.type == ZYM_T_STRUCT && hv.var.value.arr && hv.var.value.arr->def)
      e.class_name = hv.var.value.arr->def->name;
    out.push_back(std::move(e));
  });
  return out;
}

void Host::set_faults(const Faults& f) {
  host_thread_only();
  rt().faults = f;
  rt().allocs_since_faults = 0;
}

Host& host() {
  static Host h;
  return h;
}

}  // namespace zym
