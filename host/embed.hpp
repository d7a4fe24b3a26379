// embed.hpp -- the host's embedding API: what a C++ host program (a test, an
// example, the Lua binding) uses to drive the host.
//
// One host per process, reached through zym::host(). Every call is one
// command: temporaries the host made during it and did not hand back are
// reclaimed when it returns, also when it throws. A report the host raises
// (message action 2) reaches the caller as zym::Error.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "host/embed_value.hpp"
#include "module/zym_host.h"

namespace zym {

class ArgVarsLoan;

// Positional arguments made in place, for a caller that makes the same
// calls through handles again and again from numbers and text of its own
// (the Lua binding): each goes straight into a variable of the call, a
// string copied from the caller's bytes, without a Value made for it. At
// most kMax: one more is an Error (err::ArgCount), the list left as it
// was. The variables are lent to the call as its own, as for the calls
// through handles with values; what they hold goes with the list.
class ArgVars {
 public:
  static constexpr int kMax = 7;
  ArgVars() = default;
  ArgVars(const ArgVars&) = delete;
  ArgVars& operator=(const ArgVars&) = delete;
  ~ArgVars() {
    if (strings_) release();
  }
  int size() const { return n_; }
  void add_undef() { next(); }
  void add_byte(uint8_t v) { set(next(), ZYM_T_BYTE).value.b = v; }
  void add_long32(int32_t v) { set(next(), ZYM_T_LONG).value.l = v; }
  void add_long64(int64_t v) { set(next(), ZYM_T_LONG64).value.l64 = v; }
  void add_real(double v) { set(next(), ZYM_T_DOUBLE).value.d = v; }
  void add_string(std::string_view text);  // a copy of the bytes, NULs and all

 private:
  friend class ArgVarsLoan;  // the host's, lending them to a call
  zym_var& next() {
    if (n_ == kMax) [[unlikely]]
      full();
    zym_var& v = vars_[n_];
    argv_[n_++] = &v;
    v = zym_var{};
    v.flags = ZYM_V_TEMP;
    return v;
  }
  static zym_var& set(zym_var& v, uint8_t type) {
    v.type = type;
    return v;
  }
  void release();
  [[noreturn]] static void full();

  zym_var vars_[kMax];
  zym_var* argv_[kMax + 1];
  int n_ = 0;
  bool strings_ = false;  // whether any holds a string, to release
};

struct Routine;

// A routine resolved once by name, for calls made often: a call through it
// neither upper-cases nor looks up the name. Routines stay defined for the
// life of the process, so a handle never goes stale.
class RoutineHandle {
 public:
  RoutineHandle() = default;  // names nothing: a call through it is an Error
  explicit operator bool() const { return routine_ != nullptr; }

 private:
  friend class Host;
  explicit RoutineHandle(const Routine* r) : routine_(r) {}
  const Routine* routine_ = nullptr;
};

// A method word interned once, for any class: a call through it finds the
// method along the object's class chain without upper-casing or hashing
// the name. It needs no class to have the method yet.
class MethodHandle {
 public:
  MethodHandle() = default;  // names nothing: a call through it is an Error
  explicit operator bool() const { return word_ != 0; }

 private:
  friend class Host;
  explicit MethodHandle(zym_ident word) : word_(word) {}
  zym_ident word_ = 0;
};

class Host;
class Object;

// A callable as a binding hands it over: `call` runs with the context and
// the message's data, the host variable itself (null when the message
// carries none), once per send that reaches the behaviour. `drop`, when
// set, runs once when nothing uses the callable any more (its behaviour
// destroyed, the session reset, its name bound again): what `ctx` holds is
// released there. A callable never runs on a destroyed behaviour.
struct Callback {
  void (*call)(void* ctx, zym_var* data) = nullptr;
  void* ctx = nullptr;
  void (*drop)(void* ctx) = nullptr;
};

// A borrowed reference to an object: an HVID and nothing owned. It
// converts from an HVID and from an owning Object, so that every call
// taking one takes either.
class ObjectRef {
 public:
  ObjectRef() = default;
  ObjectRef(zym_hvid hvid) noexcept : hvid_(hvid) {}  // NOLINT: an HVID is a reference
  ObjectRef(const Object& owner) noexcept;            // NOLINT: borrowing is implicit
  zym_hvid hvid() const noexcept { return hvid_; }
  explicit operator bool() const noexcept { return hvid_ != 0; }
  bool alive() const;  // still names a live object
  Value call(std::string_view method, std::vector<Arg> args = {}, std::vector<Keyword> kws = {}) const;
  Value field(std::string_view tag) const;
  void set_field(std::string_view tag, const Value& v) const;
  friend bool operator==(ObjectRef a, ObjectRef b) noexcept { return a.hvid_ == b.hvid_; }

 private:
  zym_hvid hvid_ = 0;
};

// An owned object: move-only, destroyed (CLEANUP, then gone) when the
// handle goes, as std::unique_ptr deletes. release() gives the HVID up
// without destroying it. An error raised by the CLEANUP of a handle that
// goes out of scope is swallowed, as a destructor must; reset() reports it.
class Object {
 public:
  Object() = default;
  explicit Object(zym_hvid owned) noexcept : hvid_(owned) {}
  Object(Object&& other) noexcept : hvid_(other.release()) {}
  Object& operator=(Object&& other) noexcept {
    if (this != &other) {
      destroy_quietly();
      hvid_ = other.release();
    }
    return *this;
  }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  ~Object() { destroy_quietly(); }

  zym_hvid hvid() const noexcept { return hvid_; }
  ObjectRef ref() const noexcept { return ObjectRef(hvid_); }
  explicit operator bool() const noexcept { return hvid_ != 0; }
  [[nodiscard]] zym_hvid release() noexcept {
    zym_hvid h = hvid_;
    hvid_ = 0;
    return h;
  }
  // Destroys the object now (errors reach the caller) and holds `other`.
  void reset(zym_hvid other = 0);
  bool alive() const { return ref().alive(); }
  Value call(std::string_view method, std::vector<Arg> args = {}, std::vector<Keyword> kws = {}) const {
    return ref().call(method, std::move(args), std::move(kws));
  }
  Value field(std::string_view tag) const { return ref().field(tag); }
  void set_field(std::string_view tag, const Value& v) const { ref().set_field(tag, v); }

 private:
  void destroy_quietly() noexcept;
  zym_hvid hvid_ = 0;
};

inline ObjectRef::ObjectRef(const Object& owner) noexcept : hvid_(owner.hvid()) {}

// A closure behaviour made by Host::on. Small, copyable, owning nothing:
// copies name the same behaviour. Every member is safe on a behaviour that
// is gone (disconnected, destroyed, its session reset): connected() and
// blocked() are false, the rest do nothing.
class Connection {
 public:
  Connection() = default;
  explicit Connection(zym_hvid behaviour) noexcept : behaviour_(behaviour) {}
  zym_hvid hvid() const noexcept { return behaviour_; }
  bool connected() const;
  void disconnect() const;  // destroys the behaviour
  void block() const;       // it stays registered and is passed by
  void unblock() const;
  bool blocked() const;
  friend bool operator==(const Connection& a, const Connection& b) noexcept { return a.behaviour_ == b.behaviour_; }

 private:
  zym_hvid behaviour_ = 0;
};

// Disconnects its connection when it goes: move-only, as a scoped
// connection of the signal libraries.
class ScopedConnection {
 public:
  ScopedConnection() = default;
  ScopedConnection(Connection c) noexcept : c_(c) {}  // NOLINT: made from what on() gives
  ScopedConnection(ScopedConnection&& other) noexcept : c_(other.release()) {}
  ScopedConnection& operator=(ScopedConnection&& other) noexcept {
    if (this != &other) {
      disconnect_quietly();
      c_ = other.release();
    }
    return *this;
  }
  ScopedConnection(const ScopedConnection&) = delete;
  ScopedConnection& operator=(const ScopedConnection&) = delete;
  ~ScopedConnection() { disconnect_quietly(); }
  const Connection& get() const noexcept { return c_; }
  const Connection* operator->() const noexcept { return &c_; }
  Connection release() noexcept {
    Connection c = c_;
    c_ = Connection();
    return c;
  }

 private:
  void disconnect_quietly() noexcept;
  Connection c_;
};

struct ConnectOptions {
  // The name under which a program gives the callable again after a
  // restore (Host::bind); "" for a callable that cannot come back.
  std::string name;
  bool register_now = true;  // false: made unregistered (REGISTER it later)
};

// How a send ended, as the module reports it: whether some handler scoped
// the message, which one, and how many behaviours ran there (a blocked
// closure behaviour, or one whose callable was not given again after a
// restore, is passed by and not counted).
struct [[nodiscard]] SendOutcome {
  bool handled = false;
  zym_hvid handler = 0;
  uint32_t ran = 0;
  explicit operator bool() const noexcept { return handled; }
};

// A closure behaviour that a restore brought back without a callable: it
// stays registered, is passed by and counts as not run, until Host::bind
// gives its name a callable.
struct UnboundClosure {
  zym_hvid behaviour = 0;
  std::string message;
  zym_hvid handler = 0;  // its MYHANDLER; 0: the top-level handler
  std::string name;      // "" when it was made without one: it cannot come back
};

struct RestoreOptions {
  bool run_restore_pass = true;  // the module's restore pass over the restored objects
};

struct RestoreResult {
  std::vector<std::string> names;       // the named variables restored
  std::vector<UnboundClosure> unbound;  // ascending behaviour HVID
};

struct RestoredObjects {
  std::vector<Object> objects;  // in the order they were saved
  std::vector<UnboundClosure> unbound;
};

namespace detail {
// The message's data as the C++ adapter of Host::on hands it over: a
// number read in place, anything else copied.
// Out of line, so that a callable's call keeps a small frame.
[[gnu::noinline]] inline Value data_copied(zym_var* data) { return Args(1, &data, nullptr).get(0); }
inline Value data_value(zym_var* data) {
  if (!data) return Value();
  if (!(data->flags & ZYM_V_NOTSCALAR)) {
    // The usual data first: a send's 32-bit integer.
    if (data->type == ZYM_T_LONG) [[likely]]
      return Value::long32(data->value.l);
    if (data->type == ZYM_T_DOUBLE) return Value::real(data->value.d);
    if (data->type == ZYM_T_OBJREF) return Value::objref(data->value.hvid);
  }
  return data_copied(data);
}

template <class F>
struct CallableBox {
  F fn;
  static void call(void* ctx, zym_var* data) {
    F& f = static_cast<CallableBox*>(ctx)->fn;
    if constexpr (std::is_invocable_v<F&, Value&>) {
      Value v = data_value(data);
      f(v);
    } else {
      static_assert(std::is_invocable_v<F&>, "a behaviour's callable takes zym::Value& or nothing");
      f();
    }
  }
  static void drop(void* ctx) { delete static_cast<CallableBox*>(ctx); }
};

template <class F>
Callback make_callback(F&& fn) {
  using Box = CallableBox<std::decay_t<F>>;
  return Callback{&Box::call, new Box{std::forward<F>(fn)}, &Box::drop};
}
}  // namespace detail

class Host {
 public:
  // Modules. Loads a shared library and calls its ZYM_Load, whose result it
  // returns; a library that cannot be loaded or lacks ZYM_Load is an Error
  // carrying the loader's text. The in-process form takes the entry points.
  int load_module(const std::string& path);
  int load_module(std::string name, zym_load_fn load, zym_reset_fn reset);

  // Host-program routines and classes.
  void define_procedure(const std::string& name, Procedure fn, uint16_t min_args = 0, uint16_t max_args = 255,
                        bool keywords = false);
  void define_function(const std::string& name, Function fn, uint16_t min_args = 0, uint16_t max_args = 255,
                       bool keywords = false);
  void define_struct(const std::string& name, const std::vector<FieldDef>& fields);
  void define_class(const ClassDef& def);
  bool routine_exists(std::string_view name) const;
  std::vector<std::string> routines() const;  // every registered name, upper case

  // Calls by name. A procedure gives an undefined value.
  Value call(std::string_view routine, std::vector<Arg> args = {}, std::vector<Keyword> kws = {});
  // Positional values alone: made as the call through a handle makes them,
  // without a list of the caller's to allocate.
  Value call(std::string_view routine, std::initializer_list<Value> args);
  // The same through a handle, with positional values: scalar arguments
  // and results allocate nothing. A name that is not a routine is an Error.
  RoutineHandle routine_handle(std::string_view routine) const;
  Value call(RoutineHandle routine, std::span<const Value> args);
  Value call(RoutineHandle routine, std::initializer_list<Value> args = {}) {
    return call(routine, std::span<const Value>(args.begin(), args.size()));
  }
  // The same with arguments made in place, the result put into `out` as
  // call_method_if_live does.
  void call(RoutineHandle routine, ArgVars& args, Value& out);

  // Objects.
  zym_hvid create(std::string_view cls, std::vector<Keyword> kws = {});  // 0: INIT gave 0
  void destroy(zym_hvid obj);
  Value call_method(zym_hvid obj, std::string_view method, std::vector<Arg> args = {}, std::vector<Keyword> kws = {});
  Value call_method(zym_hvid obj, std::string_view method, std::initializer_list<Value> args);
  // A method word as a handle: an invalid name is an Error.
  MethodHandle method_handle(std::string_view method);
  Value call_method(zym_hvid obj, MethodHandle method, std::span<const Value> args);
  Value call_method(zym_hvid obj, MethodHandle method, std::initializer_list<Value> args = {}) {
    return call_method(obj, method, std::span<const Value>(args.begin(), args.size()));
  }
  // The same for a caller that reports a gone object in its own words:
  // nothing (and nothing is called) when `obj` is not a live object.
  std::optional<Value> call_method_if_live(zym_hvid obj, MethodHandle method, std::span<const Value> args);
  // The same with arguments made in place and the result put into `out` (a
  // string into the room it has): false, and `out` untouched, when `obj` is
  // not a live object. `out` is written once, after the method has returned
  // (undefined for a procedure), so it may be a place that calls nested in
  // this one use too.
  bool call_method_if_live(zym_hvid obj, MethodHandle method, ArgVars& args, Value& out);
  Value field(zym_hvid obj, std::string_view tag) const;
  // Writes one field, converted to its declared type; a value that does
  // not convert is an Error and leaves the field as it was.
  void set_field(zym_hvid obj, std::string_view tag, const Value& v);
  bool is_object(zym_hvid hvid) const;
  bool is_a(zym_hvid obj, std::string_view cls) const;
  std::string class_of(zym_hvid obj) const;  // "" when not an object

  // Named variables (the session's own).
  void set_var(const std::string& name, const Value& v);
  Value get_var(const std::string& name) const;
  bool has_var(const std::string& name) const;
  void delete_var(const std::string& name);
  std::vector<std::string> var_names() const;

  // Heap.
  zym_hvid new_pointer(const Value& v);
  Value deref(zym_hvid ptr) const;
  void assign(zym_hvid ptr, const Value& v);
  void free_pointer(zym_hvid ptr);  // a held heap variable or an object is refused
  bool is_heap_var(zym_hvid hvid) const;
  void advance_hvid(zym_hvid next);  // the next HVID given is at least `next`
  zym_hvid next_hvid() const;

  // Save and restore named variables with all they reach.
  void save(const std::string& path, const std::vector<std::string>& names);
  std::vector<std::string> restore(const std::string& path);  // the names restored
  // Reads a save file without restoring it: no class need be defined, and
  // the session is left as it was. A damaged file throws the Error a
  // restore would give.
  SaveFileInfo inspect(const std::string& path) const;

  // Sessions: each module's ZYM_ResetSession, then every heap variable,
  // temporary and named variable goes. Routines and classes stay.
  void reset_session();

  // Seeing the framework at work. graph() draws the session's message
  // handlers as Graphviz DOT text: each handler under its handler (the
  // top-level handler at the root), the messages it scopes, the behaviours
  // it holds for each and what they call, and framework objects whose
  // handler is gone. graph(path) writes it to a .dot or .gv file, or
  // renders it to .svg or .png with Graphviz's dot; the file appears whole
  // or not at all. Drawing changes nothing in the session.
  std::string graph() const;
  void graph(const std::string& path) const;
  // While on, every send reports each step of its road to `sink`, one
  // indented line each (standard error when no sink is given).
  void trace(bool on, std::function<void(const std::string& line)> sink = {});
  bool tracing() const;

  Stats stats() const;
  std::vector<HeapEntry> heap_listing() const;  // every live heap variable, ascending HVID
  void set_faults(const Faults& f);

  // ---- programs' face: owned objects, closures as behaviours, sends that
  // say what happened, and objects saved as a set. Documented in
  // docs/embedding.md with what each returns and throws.

  // An owned object of class `cls`, its INIT run with the keywords; empty
  // when INIT gave 0.
  Object make(std::string_view cls, std::vector<Keyword> kws = {});

  // Every call above that takes a name or a path as const std::string&
  // takes a std::string_view too (and a C string, which would otherwise
  // fit both): the same call.
  int load_module(std::string_view path);
  int load_module(const char* path) { return load_module(std::string_view(path)); }
  int load_module(std::string_view name, zym_load_fn load, zym_reset_fn reset);
  int load_module(const char* name, zym_load_fn load, zym_reset_fn reset) {
    return load_module(std::string_view(name), load, reset);
  }
  void define_procedure(std::string_view name, Procedure fn, uint16_t min_args = 0, uint16_t max_args = 255,
                        bool keywords = false);
  void define_procedure(const char* name, Procedure fn, uint16_t min_args = 0, uint16_t max_args = 255,
                        bool keywords = false) {
    define_procedure(std::string_view(name), std::move(fn), min_args, max_args, keywords);
  }
  void define_function(std::string_view name, Function fn, uint16_t min_args = 0, uint16_t max_args = 255,
                       bool keywords = false);
  void define_function(const char* name, Function fn, uint16_t min_args = 0, uint16_t max_args = 255,
                       bool keywords = false) {
    define_function(std::string_view(name), std::move(fn), min_args, max_args, keywords);
  }
  void define_struct(std::string_view name, const std::vector<FieldDef>& fields);
  void define_struct(const char* name, const std::vector<FieldDef>& fields) {
    define_struct(std::string_view(name), fields);
  }
  void set_var(std::string_view name, const Value& v);
  void set_var(const char* name, const Value& v) { set_var(std::string_view(name), v); }
  Value get_var(std::string_view name) const;
  Value get_var(const char* name) const { return get_var(std::string_view(name)); }
  bool has_var(std::string_view name) const;
  bool has_var(const char* name) const { return has_var(std::string_view(name)); }
  void delete_var(std::string_view name);
  void delete_var(const char* name) { delete_var(std::string_view(name)); }
  void save(std::string_view path, const std::vector<std::string>& names);
  void save(const char* path, const std::vector<std::string>& names) { save(std::string_view(path), names); }
  std::vector<std::string> restore(std::string_view path);
  std::vector<std::string> restore(const char* path) { return restore(std::string_view(path)); }
  SaveFileInfo inspect(std::string_view path) const;
  SaveFileInfo inspect(const char* path) const { return inspect(std::string_view(path)); }
  void graph(std::string_view path) const;
  void graph(const char* path) const { graph(std::string_view(path)); }

  // A behaviour held for `message` from `handler` (0: none, the top-level
  // handler holds it) whose EXECUTE calls `fn` with the message's data: any
  // callable taking zym::Value& (a copy of the data, the callable's to keep)
  // or nothing.
  template <class F>
  Connection on(ObjectRef handler, std::string_view message, F&& fn, const ConnectOptions& options = {}) {
    return on(handler, message, detail::make_callback(std::forward<F>(fn)), options);
  }
  // The same with a raw callback, which is the host's from here on (its
  // drop runs also when this throws).
  Connection on(ObjectRef handler, std::string_view message, Callback raw, const ConnectOptions& options = {});
  // Gives the callable of every closure behaviour named `name`, restored,
  // to be restored or made by on() with that name (which gives up its own
  // callable for it): the last one given holds.
  template <class F>
  void bind(std::string_view name, F&& fn) {
    bind(name, detail::make_callback(std::forward<F>(fn)));
  }
  void bind(std::string_view name, Callback raw);
  // Takes the name's callable back: every closure behaviour of the name is
  // passed by (not run, not counted) until the name is bound again. Returns
  // those behaviours, ascending, so that none is left without a callable
  // unnoticed.
  std::vector<Connection> unbind(std::string_view name);
  bool bound(std::string_view name) const;

  // SENDMESSAGE on `handler`, and what the module reported of it.
  SendOutcome send(ObjectRef handler, std::string_view message);
  SendOutcome send(ObjectRef handler, std::string_view message, const Value& data);
  // The report of the last send that finished, made by any caller.
  SendOutcome last_send() const;
  // A query for `message` sent from `handler` (0: from the top-level
  // handler): the answer a behaviour gave, or nothing when none answered.
  std::optional<Value> ask(ObjectRef handler, std::string_view message);

  // Restore with options (by default the module's restore pass runs over
  // the restored objects), and the closure behaviours left without a
  // callable. restore(path) above is this without the pass.
  RestoreResult restore(std::string_view path, const RestoreOptions& options);
  // A set of objects, with everything they reach, to a file; and back.
  void save_objects(std::string_view path, const std::vector<ObjectRef>& objects);
  RestoredObjects restore_objects(std::string_view path, const RestoreOptions& options = {});
};

Host& host();

}  // namespace zym
