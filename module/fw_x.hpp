// fw_x.hpp -- the pattern every class of the module is written in: the
// instance through which internal operations reach an object, field access
// at fixed positions, results for the host, and the INIT keyword record
// with the keyword entries every class's INIT list is built from.
//
// An instance is derived afresh from the object's HVID at every method
// entry and after every call back into the host that may run host code
// (a method or routine call, creating or destroying an object): such a call
// may destroy the object, so its data address is never kept across one.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "module/fw_routines.hpp"
#include "module/zym_host.h"
#include "module/zym_host_layout.hpp"

// `Base` is one of the bases of `Class`, near or far, and not itself.
template <class Base, class Class>
concept FwBaseOf = std::is_base_of_v<Base, Class> && !std::is_same_v<Base, Class>;

// The two words through which internal operations reach an object: the
// address of its first field and its HVID, typed by the object's class.
// Each class is named by an empty struct whose C++ base is its base class's
// name (the tree the classes draw in fw/fw_instances.hpp), and its instance
// is FwInstanceOf that name. Every class's instance has the same two words,
// so an instance converts of itself to its bases' (an upcast, checked by the
// compiler against the tree) and to nothing else: an instance is made only
// by the class check below (a class's `<Class>_from_hvid`, or
// fw_class_instance_if), which asks the host what the object is; a
// downcast goes there too, by the HVID. An upcast is always inlined: it
// costs nothing in any build.
template <class Class>
struct FwInstanceOf {
  unsigned char* data;
  zym_hvid hvid;

  template <FwBaseOf<Class> Base>
  [[gnu::always_inline]] constexpr operator FwInstanceOf<Base>() const noexcept {
    return {data, hvid};
  }
};

// Whether an instance of `Class` may be passed where one of `Base` is asked.
template <class Class, class Base>
inline constexpr bool fw_upcasts_to = std::is_convertible_v<FwInstanceOf<Class>, FwInstanceOf<Base>>;

// The address of field `root_field` in the object that `record` holds,
// which must be the first field of the object's root class (`root_class`).
// An object whose structure lacks that field is of an unrelated class:
// reported as a wrong-class error rather than read through a null address.
unsigned char* fw_object_data(const zym_heapvar* record, const char* root_field, const char* root_class);

// A class that an object must be where its fields are read beyond those of
// the object's root: reaching a behaviour's or a handler's fields in an
// object of another class would read past its structure. `exact` caches the
// class's own definition at first use (definitions live as long as the
// process), so an object of exactly that class costs one comparison and only
// a subclass asks the host. `derived` keeps the last few subclasses the host
// confirmed (a class's bases never change once it is defined): a dispatch
// meets the same behaviour classes again and again, and more than one at
// a time -- a delayed behaviour and the object-method behaviour it arms
// are two -- which a single remembered subclass would make ask the host,
// by the class's name, at every turn.
inline constexpr int kFwDerivedKept = 4;
struct FwClass {
  const char* name;   // the class: "ZYMFWMESSAGEHANDLER"
  const char* label;  // as reports name it: "ZYMfwMessageHandler"
  const zym_structdef* exact;
  const zym_structdef* derived[kFwDerivedKept] = {};
  int next_derived = 0;  // the slot the next confirmed subclass takes
};
static_assert(kFwDerivedKept == 4, "fw_is_a compares each kept subclass in place");

// Whether the object `record` holds is of class `cls` or derived from it.
// The remembered definitions (the class's own and the kept subclasses) are
// compared here; anything else (the first check of a class, another
// subclass) asks the host.
bool fw_is_a_asking(const zym_heapvar* record, FwClass& cls);
inline bool fw_is_a(const zym_heapvar* record, FwClass& cls) {
  if (record->var.type == ZYM_T_STRUCT && record->var.value.arr != nullptr) {
    const zym_structdef* def = record->var.value.arr->def;
    if (def != nullptr && (def == cls.exact || def == cls.derived[0] || def == cls.derived[1] ||
                           def == cls.derived[2] || def == cls.derived[3]))
      return true;
  }
  return fw_is_a_asking(record, cls);
}

// The wrong-class message (-497) with `role` and the class's label; unwinds.
[[noreturn]] void fw_wrong_class(const char* role, const FwClass& cls);

// The characters of host string `s`, read from the host's string table in
// place: no call for what the table answers at once, ZYM_StrText (which
// reports a stale string) for the rest. Valid as ZYM_StrText's answer is.
inline const char* fw_string_text(const zym_string& s) {
  if (s.length == 0) return "";
  if (const char* chars = host_layout::string_chars(s); chars != nullptr) [[likely]]
    return chars;
  return ZYM_StrText(&s);
}

// The live object `hvid`: what ZYM_ObjValidate finds, with its check made
// here, so that a dispatch validates each behaviour with two loads instead
// of a call into the host. Anything else (and the first lookup) asks the
// host, which reports what `hvid` names and unwinds.
zym_heapvar* fw_object_record_asking(zym_hvid hvid);
inline zym_heapvar* fw_object_record(zym_hvid hvid) {
  if (host_layout::heap_table != nullptr) [[likely]] {
    zym_heapvar* record = host_layout::heap_table[hvid];
    if (record != nullptr && record->kind == ZYM_T_OBJREF) [[likely]]
      return record;
  }
  return fw_object_record_asking(hvid);
}

// The data of the structure a heap variable holds. The host keeps a small
// one in the heap variable's own room, its descriptor and data at fixed
// places (ZYM_HV_DESC, ZYM_HV_DATA), which is told by comparing addresses:
// the data's address is then known from the heap variable's alone, so a
// walk from object to object (a chain of handlers) reads each one's fields
// without first waiting for the descriptor's two pointers.
inline unsigned char* fw_record_data(zym_heapvar* record) {
  auto* base = reinterpret_cast<unsigned char*>(record);
  if (record->var.value.arr == reinterpret_cast<zym_array*>(base + ZYM_HV_DESC)) [[likely]]
    return base + ZYM_HV_DATA;
  return static_cast<unsigned char*>(record->var.value.arr->data);
}

// The live object `hvid` without a report: null when `hvid` names no live
// object (0 included), as ZYM_ObjValidate with ZYM_ACT_NULL answers.
inline zym_heapvar* fw_live_object(zym_hvid hvid) {
  zym_heapvar* record = host_layout::heap_table_asked()[hvid];
  return record != nullptr && record->kind == ZYM_T_OBJREF ? record : nullptr;
}

// Whether `hvid` names a live heap variable, asked without a report: two
// loads when the host's table has it, else the host's answer.
inline bool fw_names_live(zym_hvid hvid) {
  if (host_layout::heap_table != nullptr && host_layout::heap_table[hvid] != nullptr) [[likely]]
    return true;
  return ZYM_ObjValidate(hvid, ZYM_ACT_NULL) != nullptr;
}

// The live object `hvid` of class `cls` (or a subclass), as its heap
// variable: the host's validation error when it names no object, the
// wrong-class message when it is of another class. What a method call
// through the host takes, so that a call needs one validation, not two.
inline zym_heapvar* fw_class_record_from_hvid(zym_hvid hvid, FwClass& cls, const char* role) {
  zym_heapvar* record = fw_object_record(hvid);
  if (!fw_is_a(record, cls)) fw_wrong_class(role, cls);
  return record;
}

// The same checks, giving the instance of `Class`, whose run-time record
// `cls` is: a class's `<Class>_from_hvid`. Every framework class starts with
// the restorable base, whose first field is at the start of the object's
// data.
template <class Class>
inline FwInstanceOf<Class> fw_class_instance_from_hvid(zym_hvid hvid, FwClass& cls, const char* role) {
  zym_heapvar* record = fw_class_record_from_hvid(hvid, cls, role);
  return FwInstanceOf<Class>{fw_record_data(record), hvid};
}
// The same without a report, for a walk or a check that must not unwind:
// true, with `*self` the instance of the live object `record` holds; false,
// and `*self` untouched, when `record` is null (no live object) or of
// another class.
template <class Class>
inline bool fw_class_instance_if(zym_heapvar* record, FwClass& cls, FwInstanceOf<Class>* self) {
  if (record == nullptr || !fw_is_a(record, cls)) return false;
  *self = FwInstanceOf<Class>{fw_record_data(record), record->hvid};
  return true;
}

// The instance of the record a method of class `cls` is run on (a record
// entry, ZYM_SysRtnOnRecord): the host found the record as a live object
// of that class or of one derived from it, which a debug build checks.
template <class Class>
inline FwInstanceOf<Class> fw_instance_on_record(zym_heapvar* record, [[maybe_unused]] FwClass& cls) {
  assert(fw_is_a(record, cls));
  return FwInstanceOf<Class>{fw_record_data(record), record->hvid};
}

// The HVID held by an object-reference argument, checked as above: every
// method entry asks it of its object, so the check is made in place and
// only its reports are out of line.
[[noreturn]] void fw_objref_arg_refused(const zym_var* v);
inline zym_hvid fw_objref_arg(const zym_var* v) {
  if (v->type != ZYM_T_OBJREF || (v->flags & ZYM_V_NOTSCALAR)) [[unlikely]]
    fw_objref_arg_refused(v);
  return v->value.hvid;
}

// The live object `hvid` (the host's validation error unwinds otherwise)
// as the instance of `Class`, for a class whose objects are told by the
// root's first field alone (a subclass in a host program included), as
// fw_object_data checks it. The second form takes the object named by `v`,
// which must be a scalar object reference (reported otherwise: a number is
// never taken for an HVID).
template <class Class>
inline FwInstanceOf<Class> fw_instance_from_hvid(zym_hvid hvid, const char* root_field, const char* root_class) {
  return {fw_object_data(ZYM_ObjValidate(hvid, ZYM_ACT_UNWIND), root_field, root_class), hvid};
}
template <class Class>
inline FwInstanceOf<Class> fw_instance_from_vptr(const zym_var* v, const char* root_field, const char* root_class) {
  return fw_instance_from_hvid<Class>(fw_objref_arg(v), root_field, root_class);
}

// A method entry's typed argument: a scalar string, or a scalar object
// reference. Anything else raises the class's message with the routine's
// label ("ZYMfwBehavior::SetMessageString"), which unwinds. An array of the
// right type is refused too: its value is no single string or HVID.
zym_string fw_require_string(const zym_var* v, const char* label);
zym_hvid fw_require_objref(const zym_var* v, const char* label);

// The live heap variable `hvid` of either kind: a pointer heap variable
// that an object owns (a stored result or response) as well as an object.
// One that no longer exists gets the host's validation error, which
// unwinds. The host's object validation itself refuses pointer heap
// variables, so it cannot serve for these.
zym_heapvar* fw_heapvar_validate(zym_hvid hvid);

// The one door through which the module calls a method by name: the method
// word `method` (interned) of the object `record` holds, found by the host
// along the object's class chain, so that the most derived one runs (a
// host-program subclass's included), as a procedure. `record` is a live
// object's, just had from ZYM_ObjValidate or checked on the host's table,
// with nothing run since that can make or free a heap variable. `argv`
// holds `argc` arguments after the object and a null entry; the second
// form passes `arg` alone, or nothing when it is null. May run any host
// code: no instance survives it. These are the module's only calls of
// ZYM_ObjCallMethodOnLive and ZYM_ObjCallMethodStored.
inline void fw_call_on_live(zym_heapvar* record, zym_ident method, int argc, zym_var** argv) {
  ZYM_ObjCallMethodOnLive(ZYM_ACT_UNWIND, method, record, 0, argc, argv);
}
inline void fw_call_on_live(zym_heapvar* record, zym_ident method, zym_var* arg) {
  zym_var* argv[2] = {arg, nullptr};
  fw_call_on_live(record, method, arg != nullptr ? 1 : 0, argv);
}
// The same with the method named by a host string (ZYM_ObjCallMethodStored),
// which the host resolves once and keeps with the string.
inline void fw_call_on_live(zym_heapvar* record, const zym_string* method, zym_var* arg) {
  zym_var* argv[2] = {arg, nullptr};
  ZYM_ObjCallMethodStored(ZYM_ACT_UNWIND, method, record, 0, arg != nullptr ? 1 : 0, argv);
}

// A method word as the host interns it. The host keeps its names for the
// process, so a method the module calls on every object it meets is
// interned once, at its class's start-up.
inline zym_ident fw_method_word(const char* method) { return ZYM_IdentHash(method, 0, 0, ZYM_ACT_UNWIND); }

// Fields at their fixed positions. Copying keeps the access well defined
// whatever the alignment of the host's data block.
template <class T>
inline T fw_field(const unsigned char* data, size_t position) {
  T value;
  std::memcpy(&value, data + position, sizeof value);
  return value;
}

template <class T>
inline void fw_set_field(unsigned char* data, size_t position, T value) {
  std::memcpy(data + position, &value, sizeof value);
}

// Function results: fresh temporaries of the given type.
zym_var* fw_result_long(int32_t value);
zym_var* fw_result_byte(uint8_t value);
zym_var* fw_result_objref(zym_hvid value);
zym_var* fw_result_ptr(zym_hvid value);
zym_var* fw_result_string(const zym_string& value);  // the temporary owns a copy

// ---- the INIT keyword record ------------------------------------------------

// What an internal init receives: the record without its leading host word.
// A present flag is non-zero when its keyword was given; SCOPE and REGISTER
// count only when not 0 (their lists zero them when absent).
struct FwKeywordFields {
  int32_t handler_present;
  zym_hvid handler;
  int32_t messagestring_present;
  zym_string messagestring;
  int32_t scope_present;
  int32_t scope;
  int32_t register_present;
  int32_t register_value;
  int32_t shared_present;
  // METHOD, FUNCTION or PROCEDURE (a host string) or RESPONSE (the address
  // of the caller's variable), by class. Twelve raw bytes: a union with a
  // pointer would widen and realign the slot and move every later field.
  unsigned char shared[12];
  int32_t object_present;
  zym_hvid object;
  int32_t delaymessagestring_present;
  zym_string delaymessagestring;

  zym_string shared_string() const {
    zym_string s;
    std::memcpy(&s, shared, sizeof s);
    return s;
  }
  zym_var* response() const {
    zym_var* v;
    std::memcpy(&v, shared, sizeof v);
    return v;
  }
};

// The one record every INIT method's keywords are processed into. The host
// writes a variable's address into the shared slot, so a record on the
// stack is declared alignas(8) (FW_INIT_KEYWORDS_ALIGN); the type itself
// keeps the record's 84 bytes.
struct FwInitKeywords {
  int32_t host_word;  // non-zero: ZYM_KWFree must release something
  FwKeywordFields fields;
};
#define FW_INIT_KEYWORDS_ALIGN alignas(8)

static_assert(sizeof(zym_string) == 12);
static_assert(sizeof(void*) <= sizeof(FwKeywordFields::shared));
static_assert(sizeof(FwInitKeywords) == 84);
static_assert(offsetof(FwInitKeywords, host_word) == 0);
static_assert(offsetof(FwInitKeywords, fields) == 4);
static_assert(offsetof(FwInitKeywords, fields.handler_present) == 4);
static_assert(offsetof(FwInitKeywords, fields.handler) == 8);
static_assert(offsetof(FwInitKeywords, fields.messagestring_present) == 12);
static_assert(offsetof(FwInitKeywords, fields.messagestring) == 16);
static_assert(offsetof(FwInitKeywords, fields.scope_present) == 28);
static_assert(offsetof(FwInitKeywords, fields.scope) == 32);
static_assert(offsetof(FwInitKeywords, fields.register_present) == 36);
static_assert(offsetof(FwInitKeywords, fields.register_value) == 40);
static_assert(offsetof(FwInitKeywords, fields.shared_present) == 44);
static_assert(offsetof(FwInitKeywords, fields.shared) == 48);
static_assert(offsetof(FwInitKeywords, fields.object_present) == 60);
static_assert(offsetof(FwInitKeywords, fields.object) == 64);
static_assert(offsetof(FwInitKeywords, fields.delaymessagestring_present) == 68);
static_assert(offsetof(FwInitKeywords, fields.delaymessagestring) == 72);

// ---- keyword list entries ---------------------------------------------------

// One entry per keyword, shared by every class's INIT list, so that the
// lists cannot disagree about where a keyword lands. A class's list lives
// in the class's own file: the leading empty entry, its keywords in
// alphabetical order, the closing null entry.
inline constexpr uint16_t kFwKwMask = 1;

constexpr zym_kw_def fw_keyword(const char* name, uint8_t type, uint16_t flags, size_t present, size_t value) {
  return zym_kw_def{name, type, kFwKwMask, flags, static_cast<uint32_t>(present), static_cast<uint32_t>(value)};
}

#define FW_AT(field) offsetof(FwInitKeywords, fields.field)

inline constexpr zym_kw_def kFwKwFirst{"", 0, 0, 0, 0, 0};
inline constexpr zym_kw_def kFwKwLast{nullptr, 0, 0, 0, 0, 0};

inline constexpr zym_kw_def kFwKwDelayMessageString =
    fw_keyword("DELAYMESSAGESTRING", ZYM_T_STRING, 0, FW_AT(delaymessagestring_present), FW_AT(delaymessagestring));
inline constexpr zym_kw_def kFwKwFunction =
    fw_keyword("FUNCTION", ZYM_T_STRING, 0, FW_AT(shared_present), FW_AT(shared));
inline constexpr zym_kw_def kFwKwHandler =
    fw_keyword("HANDLER", ZYM_T_OBJREF, 0, FW_AT(handler_present), FW_AT(handler));
inline constexpr zym_kw_def kFwKwMessageString =
    fw_keyword("MESSAGESTRING", ZYM_T_STRING, 0, FW_AT(messagestring_present), FW_AT(messagestring));
inline constexpr zym_kw_def kFwKwMethod = fw_keyword("METHOD", ZYM_T_STRING, 0, FW_AT(shared_present), FW_AT(shared));
inline constexpr zym_kw_def kFwKwObject = fw_keyword("OBJECT", ZYM_T_OBJREF, 0, FW_AT(object_present), FW_AT(object));
inline constexpr zym_kw_def kFwKwProcedure =
    fw_keyword("PROCEDURE", ZYM_T_STRING, 0, FW_AT(shared_present), FW_AT(shared));
inline constexpr zym_kw_def kFwKwRegister =
    fw_keyword("REGISTER", ZYM_T_LONG, ZYM_KW_ZERO_ABSENT, FW_AT(register_present), FW_AT(register_value));
inline constexpr zym_kw_def kFwKwResponse =
    fw_keyword("RESPONSE", ZYM_T_UNDEF, ZYM_KW_BY_ADDRESS, FW_AT(shared_present), FW_AT(shared));
inline constexpr zym_kw_def kFwKwScope =
    fw_keyword("SCOPE", ZYM_T_LONG, ZYM_KW_ZERO_ABSENT, FW_AT(scope_present), FW_AT(scope));

#undef FW_AT

// Checks a keyword list's form (leading entry, order, mask, offsets inside
// the record, a type for every value); null when sound, else what is wrong.
const char* fw_keyword_list_problem(const zym_kw_def* list);

// An INIT entry with keywords: processes them into a local record, derives
// the instance from the object (the one positional argument) and runs the
// class's internal init `init(<Class>Instance, FwKeywordFields*)`; returns
// a temporary 32-bit integer holding its 1 or 0. What the host allocated
// for the record is released also when the init unwinds.
template <class Instance, class Init>
zym_var* fw_init_entry(int argc, zym_var** argv, const zym_kwargs* kw, const zym_kw_def* list,
                       Instance (*from_vptr)(const zym_var*), Init init);

// Releases the host's keyword allocation when the record's host word says
// so, on every way out of the entry.
class FwKeywordRelease {
 public:
  explicit FwKeywordRelease(const FwInitKeywords& record) : record_(record) {}
  ~FwKeywordRelease() {
    if (record_.host_word != 0) ZYM_KWFree();
  }
  FwKeywordRelease(const FwKeywordRelease&) = delete;
  FwKeywordRelease& operator=(const FwKeywordRelease&) = delete;

 private:
  const FwInitKeywords& record_;
};

template <class Instance, class Init>
zym_var* fw_init_entry(int argc, zym_var** argv, const zym_kwargs* kw, const zym_kw_def* list,
                       Instance (*from_vptr)(const zym_var*), Init init) {
  FW_INIT_KEYWORDS_ALIGN FwInitKeywords record{};
  zym_var* plain[1] = {nullptr};
  FwKeywordRelease release(record);
  ZYM_KWProcessByOffset(argc, argv, kw, list, plain, 1, &record);
  Instance self = from_vptr(plain[0]);
  int32_t result = init(self, &record.fields);
  return fw_result_long(result);
}
