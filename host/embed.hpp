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

#include "module/zym_host.h"

namespace zym {

// A report from the host: its message code, its text, and the routine that
// was running (upper case, "" at command level).
class Error : public std::exception {
 public:
  Error(int code, std::string text, std::string routine);
  int code() const noexcept { return code_; }
  const std::string& text() const noexcept { return text_; }
  const std::string& routine() const noexcept { return routine_; }
  const char* what() const noexcept override { return what_.c_str(); }  // "ROUTINE: text"
  const std::string& message() const noexcept { return what_; }         // the same, NUL bytes and all

 private:
  int code_;
  std::string text_, routine_, what_;
};

enum class Type : uint8_t {
  Undef = ZYM_T_UNDEF,
  Byte = ZYM_T_BYTE,
  Int = ZYM_T_INT,
  Long = ZYM_T_LONG,
  Double = ZYM_T_DOUBLE,
  String = ZYM_T_STRING,
  Struct = ZYM_T_STRUCT,
  Ptr = ZYM_T_PTR,
  ObjRef = ZYM_T_OBJREF,
  Long64 = ZYM_T_LONG64
};

const char* type_name(Type t);  // "32-bit integer", "object reference", ...

// A name or text that a caller gave, as a report quotes it: NUL bytes
// shown as \0, and no more than kShownLength bytes of it (a 1 MB name
// would make a 1 MB report otherwise).
inline constexpr size_t kShownLength = 200;
std::string shown(std::string_view given);

struct Field;

// A value held by a host program, independent of the host's own variables:
// a scalar, a one-dimensional array of one scalar type, or a structure
// (named, or anonymous with name ""). Copies are deep.
//
// A scalar is held in the value itself and made, moved and dropped inline:
// calls pass and return scalars by the million, so only a string, an array
// or a structure pays for what it owns.
class Value {
 public:
  Value() noexcept {}  // undefined
  Value(const Value& other) : type_(other.type_), array_(other.array_), bits_(other.bits_) {
    if (other.owns()) copy_owned(other);
  }
  Value(Value&& other) noexcept : type_(other.type_), array_(other.array_), bits_(other.bits_) {
    if (other.owns()) move_owned(other);
  }
  Value& operator=(const Value& other) {
    if (this != &other) *this = Value(other);
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this == &other) return *this;
    if (owns()) drop_owned();
    type_ = other.type_;
    array_ = other.array_;
    bits_ = other.bits_;
    if (other.owns()) move_owned(other);
    return *this;
  }
  ~Value() {
    if (owns()) drop_owned();
  }

  static Value byte(uint8_t v) noexcept { return Value(Type::Byte, v); }
  static Value int16(int16_t v) noexcept { return Value(Type::Int, v); }
  static Value long32(int32_t v) noexcept { return Value(Type::Long, v); }
  static Value long64(int64_t v) noexcept { return Value(Type::Long64, v); }
  static Value real(double v) noexcept { return Value(Type::Double, std::bit_cast<int64_t>(v)); }
  static Value string(std::string_view v);
  static Value ptr(zym_hvid v) noexcept { return Value(Type::Ptr, v); }
  static Value objref(zym_hvid v) noexcept { return Value(Type::ObjRef, v); }
  // Every element must be a scalar of type `element`.
  static Value array(Type element, std::vector<Value> elements);
  static Value structure(std::string name, std::vector<Field> fields);
  // Makes this value the string `text`, in the room it holds already when it
  // is a string: a value that receives string after string allocates only
  // when one is longer than any before.
  void set_string(std::string_view text);

  Type type() const { return type_; }  // the element type for an array
  bool is_array() const { return array_; }
  bool is_struct() const { return type_ == Type::Struct && !array_; }
  bool is_undef() const { return type_ == Type::Undef; }

  int64_t integer() const {  // byte, 16-, 32-, 64-bit
    if (!array_ && is_integer(type_)) return bits_;
    refuse("an integer");
  }
  double real() const {  // any number
    if (!array_ && type_ == Type::Double) return std::bit_cast<double>(bits_);
    if (!array_ && is_integer(type_)) return static_cast<double>(bits_);
    refuse("a number");
  }
  const std::string& string() const {  // string
    if (!is_plain_string()) refuse("a string");
    return owned_.text;
  }
  zym_hvid hvid() const {             // pointer, object reference
    if (!array_ && (type_ == Type::Ptr || type_ == Type::ObjRef)) return static_cast<zym_hvid>(bits_);
    refuse("a pointer or object reference");
  }
  const std::vector<Value>& elements() const;      // array
  const std::string& struct_name() const;          // structure
  const std::vector<Field>& fields() const;        // structure
  const Value* field(std::string_view tag) const;  // by tag, any case

  bool operator==(const Value& other) const;
  std::string describe() const;  // readable, for messages and printing

 private:
  Value(Type t, int64_t bits) noexcept : type_(t), bits_(bits) {}
  static bool is_integer(Type t) { return t == Type::Byte || t == Type::Int || t == Type::Long || t == Type::Long64; }
  [[noreturn]] void refuse(const char* wanted) const;
  // What the value owns besides its scalar bits: an array's elements, a
  // string's text, or a structure's name and fields (one at most).
  bool owns() const { return array_ || type_ == Type::String || type_ == Type::Struct; }
  bool is_plain_string() const { return type_ == Type::String && !array_; }
  void copy_owned(const Value& from);
  void move_owned(Value& from) noexcept;  // leaves `from` undefined
  void drop_owned() noexcept;

  struct Record {
    std::string name;
    std::vector<Field> fields;
  };
  union Owned {
    Owned() noexcept {}
    ~Owned() {}
    std::string text;
    std::vector<Value> elements;
    Record record;
  };

  Type type_ = Type::Undef;
  bool array_ = false;
  int64_t bits_ = 0;  // an integer, an HVID, or a double's bits
  Owned owned_;
};

struct Field {
  std::string tag;
  Value value;
};

// A positional or keyword argument: a named variable, passed by reference
// (what the callee writes, the caller sees), or a value, passed as a
// temporary.
class Arg {
 public:
  Arg(Value v) : value_(std::move(v)) {}  // NOLINT: a value converts implicitly
  static Arg ref(std::string name) {
    Arg a{Value{}};
    a.name_ = std::move(name);
    return a;
  }
  static Arg ref(std::string_view name) { return ref(std::string(name)); }
  static Arg ref(const char* name) { return ref(std::string(name)); }
  bool is_ref() const { return !name_.empty(); }
  const std::string& name() const { return name_; }
  const Value& value() const { return value_; }

 private:
  std::string name_;
  Value value_;
};

struct Keyword {
  std::string name;
  Arg value;
};

// What a C++ routine or method sees of its call: the positional arguments
// (for a method the object itself first), each the caller's own variable.
class Args {
 public:
  Args(int argc, zym_var** argv, const zym_kwargs* kw) : argc_(argc), argv_(argv), kw_(kw) {}
  size_t size() const { return static_cast<size_t>(argc_); }
  zym_var* raw(size_t i) const { return argv_[i]; }
  Value get(size_t i) const {  // a copy of argument i
    // A number is read in place: routines read their arguments by the
    // million, and nothing here can fail.
    if (i < size() && !(argv_[i]->flags & ZYM_V_NOTSCALAR)) {
      const zym_var& v = *argv_[i];
      switch (v.type) {
        case ZYM_T_BYTE: return Value::byte(v.value.b);
        case ZYM_T_INT: return Value::int16(v.value.i);
        case ZYM_T_LONG: return Value::long32(v.value.l);
        case ZYM_T_LONG64: return Value::long64(v.value.l64);
        case ZYM_T_DOUBLE: return Value::real(v.value.d);
        default: break;
      }
    }
    return copy_of(i);
  }
  void set(size_t i, const Value& v) const;  // writes into the caller's variable
  zym_hvid self() const;                     // a method's object
  const zym_kwargs* keywords() const { return kw_; }
  std::optional<Value> keyword(std::string_view name) const;  // exact name, any case
  std::vector<std::string> keyword_names() const;             // as the caller wrote them, in order
  bool has_keywords() const;                                  // any given

 private:
  Value copy_of(size_t i) const;  // get() for anything else, and its report

  int argc_;
  zym_var** argv_;
  const zym_kwargs* kw_;
};

using Procedure = std::function<void(Args&)>;
using Function = std::function<Value(Args&)>;

struct FieldDef {
  std::string tag;
  Type type;
};

struct RoutineDef {
  std::string name;     // for a method, the method word alone ("EXECUTE")
  Procedure procedure;  // exactly one of the two is set
  Function function;
  uint16_t min_args = 0;  // the object itself counted for a method
  uint16_t max_args = 255;
  bool keywords = false;  // accepts keywords
};

struct ClassDef {
  std::string name;
  std::string base;              // "" for a root class; may be a module class
  std::vector<FieldDef> fields;  // the class's own fields, after the base's
  std::vector<RoutineDef> methods;
};

// Live counts, for "this operation leaves nothing behind".
struct Stats {
  size_t heap_vars = 0;       // live heap variables, held ones included
  size_t held_heap_vars = 0;  // of those, held by a module (flag 0x40)
  size_t temporaries = 0;     // live temporaries
  size_t named_vars = 0;
  // Memory the heap-variable table's slots hold (8 bytes per HVID, writable
  // 64 KiB at a time where HVIDs are live or about to be given).
  size_t heap_table_bytes = 0;
  // Memory the heap variables' records take (64, 96 or 128 bytes each, by
  // what they hold).
  size_t heap_record_bytes = 0;
  struct Memory {
    size_t blocks = 0;
    size_t bytes = 0;
  };
  std::map<std::string, Memory> memory;  // by label; "" for unlabelled blocks
  size_t memory_blocks() const;
};

// One live heap variable, as the heap listing shows it.
struct HeapEntry {
  zym_hvid hvid = 0;
  bool object = false;     // an object (else a pointer heap variable)
  bool held = false;       // held by a module (flag 0x40): a root, never a leak
  std::string class_name;  // an object's class
};

// A save file as Host::inspect reads it: checked as a restore checks it,
// with nothing restored. References inside values are the HVIDs the file
// was saved with; they name nothing in this session.
struct SavedHeapVar {
  zym_hvid hvid = 0;        // as saved
  Type kind = Type::Undef;  // Ptr, ObjRef (an object), or Undef: dangling (named, gone when saved)
  uint8_t flags = 0;        // the heap variable's flags (0x40: held by a module)
  Value value;              // an object's is its structure, named by its class
};

struct SaveFileInfo {
  uint32_t version = 0;
  uint64_t size = 0;                                 // bytes in the file
  uint32_t checksum = 0;                             // of the data, verified
  std::vector<std::pair<std::string, Value>> roots;  // the named values, in file order
  std::vector<SavedHeapVar> heap;                    // every heap variable, ascending HVID
};

// Refusals and failures the host can be told to produce, for tests.
struct Faults {
  bool refuse_message_blocks = false;
  bool refuse_function_tables = false;
  bool refuse_procedure_tables = false;
  long fail_alloc_after = -1;  // ZYM_MemAlloc fails after this many successes; -1 never
};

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
