// embed_value.hpp -- the embedding API's value types: zym::Error, the
// values a program passes and gets back (zym::Value), what a C++ routine
// sees of its call (zym::Args), the definitions a program gives (routines,
// classes), the figures it reads (Stats), the heap's listing and a save
// file's facts, and the faults a test asks for (Faults). Part of embed.hpp,
// apart so that the runtime's parts use them without the host's calls.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
  zym_hvid hvid() const {  // pointer, object reference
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

}  // namespace zym
