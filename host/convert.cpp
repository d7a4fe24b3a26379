// convert.cpp -- between host variables and the embedding API's zym::Value.
#include <cmath>
#include <cstring>

#include "host/errors.hpp"
#include "host/runtime.hpp"

namespace zym {

namespace {

// Converts in both directions between the host's tagged variables and the self-contained Value of
// the embedding API. Going in, value_to_var picks or creates a structure definition where one is
// needed, allocates storage and fills it through store_field, which checks each value against the
// field's type. Coming out, var_to_value copies scalars, array elements and structure fields into
// Values that own their data. Failures are raised as errors, and a half-built array or structure
// is released first.
template <class T>
T load(const void* at) {
  T v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// Writes exactly sizeof(T) bytes at any alignment. Callers must therefore cast to the field's own
// width first: an int64_t put into a 2-byte field would overwrite its neighbours.
template <class T>
void put(void* at, T v) {
  std::memcpy(at, &v, sizeof v);
}

[[noreturn]] void cannot(const std::string& what, const char* wanted, const Value& v) {
  raise(err::WrongType, what + ": " + wanted + " is required (got " +
                            (v.is_array() ? std::string("an array") : type_name(v.type())) + ")");
}

int64_t integral(const Value& v, const std::string& what) {
  if (v.is_array()) cannot(what, "a number", v);
  switch (v.type()) {
    case Type::Byte:
    case Type::Int:
    case Type::Long:
    case Type::Long64: return v.integer();
    case Type::Double: {
      // Fractions are dropped toward zero: 3.9 gives 3 and -3.9 gives -3.
      double d = std::trunc(v.real());
      // Written as a negated range test so that NaN, which fails every comparison, is refused too.
      // The limits lie just inside the 64-bit range, which keeps the cast below defined.
      if (!(d >= -9.2e18 && d <= 9.2e18))
        raise(err::OutOfRange, what + ": " + std::to_string(v.real()) + " is out of range");
      return static_cast<int64_t>(d);
    }
    default: cannot(what, "a number", v);
  }
}

// The range is tested after truncation, so 255.9 fits a byte as 255 while 256 is refused.
int64_t ranged(const Value& v, const std::string& what, int64_t lo, int64_t hi, const char* name) {
  int64_t n = integral(v, what);
  if (n < lo || n > hi) raise(err::OutOfRange, what + ": " + std::to_string(n) + " does not fit " + name);
  return n;
}

std::vector<std::pair<std::string, int>> field_types(const std::vector<Field>& fields) {
  std::vector<std::pair<std::string, int>> out;
  for (const Field& f : fields) {
    if (f.value.is_array() || f.value.is_struct())
      raise(err::BadDefinition, "field " + upper(f.tag) + ": a structure field holds one scalar");
    out.emplace_back(f.tag, static_cast<int>(f.value.type()));
  }
  return out;
}

const zym_structdef* def_for(const Value& v) {
  Runtime& R = rt();
  if (v.struct_name().empty()) return R.structs.anonymous(field_types(v.fields()));
  // An existing definition wins over the value's own field types; fill_struct then converts to the
  // declared ones. Only an unknown name is defined from the value.
  if (const zym_structdef* d = R.structs.find(v.struct_name())) return d;
  return R.structs.define(v.struct_name(), false, "", field_types(v.fields()));
}

// Fields are matched by tag, not position, and those the value omits keep what the storage already
// held. An error can leave earlier fields written, so callers release the whole structure.
void fill_struct(const zym_structdef* def, unsigned char* data, const Value& v) {
  for (const Field& f : v.fields()) {
    const FieldLayout* fl = def->find(std::string_view(f.tag));
    if (!fl)
      raise(err::NoSuchField, "structure " + (def->name.empty() ? std::string("(anonymous)") : def->name) +
                                  " has no field " + upper(f.tag));
    store_field(fl->type, data + fl->offset, f.value, "field " + fl->tag);
  }
}

Value struct_value(const zym_structdef* def, const unsigned char* data) {
  std::vector<Field> fields;
  for (const FieldLayout& f : def->fields) fields.push_back({f.tag, field_value(f.type, data + f.offset)});
  return Value::structure(def->name, std::move(fields));
}

}  // namespace

// field_value() where the caller is hot: a call's scalar argument is read
// this way, in place.
[[gnu::always_inline]] inline Value scalar_at(int type, const void* at) {
  switch (type) {
    case ZYM_T_BYTE: return Value::byte(load<uint8_t>(at));
    case ZYM_T_INT: return Value::int16(load<int16_t>(at));
    case ZYM_T_LONG: return Value::long32(load<int32_t>(at));
    case ZYM_T_LONG64: return Value::long64(load<int64_t>(at));
    case ZYM_T_DOUBLE: return Value::real(load<double>(at));
    case ZYM_T_STRING: return Value::string(string_text(load<zym_string>(at)));
    case ZYM_T_PTR: return Value::ptr(load<zym_hvid>(at));
    case ZYM_T_OBJREF: return Value::objref(load<zym_hvid>(at));
    default: return Value();
  }
}

Value field_value(int type, const void* at) { return scalar_at(type, at); }

// Overwrites a field whose type is fixed. Checks and conversions come before the write, so a
// refused value leaves the old content in place.
void store_field(int type, void* at, const Value& v, const std::string& what) {
  switch (type) {
    case ZYM_T_BYTE: put(at, static_cast<uint8_t>(ranged(v, what, 0, 255, "a byte"))); return;
    case ZYM_T_INT: put(at, static_cast<int16_t>(ranged(v, what, INT16_MIN, INT16_MAX, "a 16-bit integer"))); return;
    case ZYM_T_LONG: put(at, static_cast<int32_t>(ranged(v, what, INT32_MIN, INT32_MAX, "a 32-bit integer"))); return;
    case ZYM_T_LONG64: put(at, integral(v, what)); return;
    case ZYM_T_DOUBLE:
      if (v.is_array() || v.type() == Type::String || v.type() == Type::Ptr || v.type() == Type::ObjRef ||
          v.type() == Type::Undef || v.type() == Type::Struct)
        cannot(what, "a number", v);
      put(at, v.real());
      return;
    case ZYM_T_STRING: {
      if (v.is_array() || v.type() != Type::String) cannot(what, "a string", v);
      // The new string is made before the old one is released, so a failure here keeps the field
      // intact. The field must already hold a valid descriptor, since that is what gets released.
      zym_string s = rt().strings.make(v.string());
      rt().strings.release(load<zym_string>(at));
      put(at, s);
      return;
    }
    case ZYM_T_PTR:
    case ZYM_T_OBJREF:
      // Both kinds carry an HVID but are not interchangeable. Whether the HVID is still live is
      // not checked here.
      if (v.is_array() || static_cast<int>(v.type()) != type)
        cannot(what, type == ZYM_T_PTR ? "a pointer" : "an object reference", v);
      put(at, v.hvid());
      return;
    default: raise(err::WrongType, what + ": the host cannot store a " + type_name_of(type));
  }
}

void value_to_var(const Value& v, zym_var* out) {
  uint8_t temp = out->flags & ZYM_V_TEMP;
  // A fresh temporary, the usual target, holds nothing to release.
  if (out->type != ZYM_T_UNDEF || (out->flags & ZYM_V_ARRAY)) release_var(out);
  if (!v.is_array() && v.type() != Type::Struct) {
    // A scalar goes into `out` member by member: built in a local and
    // copied whole, its type byte would be read back by a wider load right
    // after it was stored, which stalls every call.
    if (!store_plain(v, out)) store_string(v, out, rt().strings);
    out->flags = temp;
    out->reserved = 0;
    return;
  }
  zym_var made{};
  if (v.is_array()) {
    const auto& els = v.elements();
    if (v.type() == Type::Struct) {
      if (els.empty()) raise(err::WrongType, "an empty array of structures has no structure to hold");
      const zym_structdef* def = def_for(els.front());
      zym_array* a = new_array(ZYM_T_STRUCT, def, static_cast<uint32_t>(els.size()));
      made.type = ZYM_T_STRUCT;
      made.flags = ZYM_V_STRUCT | ZYM_V_ARRAY;
      made.value.arr = a;
      try {
        for (size_t i = 0; i < els.size(); ++i)
          fill_struct(def, static_cast<unsigned char*>(a->data) + i * a->elem_size, els[i]);
      } catch (...) {
        release_var(&made);
        throw;
      }
    } else {
      int type = static_cast<int>(v.type());
      zym_array* a = new_array(type, nullptr, static_cast<uint32_t>(els.size()));
      made.type = static_cast<uint8_t>(type);
      made.flags = ZYM_V_ARRAY;
      made.value.arr = a;
      try {
        for (size_t i = 0; i < els.size(); ++i)
          store_field(type, static_cast<unsigned char*>(a->data) + i * a->elem_size, els[i],
                      "element " + std::to_string(i));
      } catch (...) {
        release_var(&made);
        throw;
      }
    }
  } else {
    // A structure.
    const zym_structdef* def = def_for(v);
    made.value.arr = new_array(ZYM_T_STRUCT, def, 1);
    made.flags = ZYM_V_STRUCT;
    made.type = ZYM_T_STRUCT;
    try {
      fill_struct(def, static_cast<unsigned char*>(made.value.arr->data), v);
    } catch (...) {
      release_var(&made);
      throw;
    }
  }
  *out = made;
  out->flags |= temp;
}

Value var_to_value(const zym_var* v) {
  if (!v) return Value();
  if (v->type != ZYM_T_STRUCT && !(v->flags & ZYM_V_ARRAY)) [[likely]]
    return scalar_at(v->type, &v->value);  // undefined too
  if (v->type == ZYM_T_STRUCT) {
    const zym_array* a = v->value.arr;
    // A structure variable without storage or definition reads as undefined.
    if (!a || !a->def) return Value();
    auto* data = static_cast<const unsigned char*>(a->data);
    if (!(v->flags & ZYM_V_ARRAY)) return struct_value(a->def, data);
    std::vector<Value> els;
    // The index is widened before multiplying so that a large offset does not wrap at 32 bits:
    // 700000 elements of 8000 bytes reach 5.6 billion.
    for (uint32_t i = 0; i < a->count; ++i) els.push_back(struct_value(a->def, data + size_t(i) * a->elem_size));
    return Value::array(Type::Struct, std::move(els));
  }
  const zym_array* a = v->value.arr;  // an array of scalars
  std::vector<Value> els;
  // Without storage the result is an empty array that still carries its element type.
  if (a)
    for (uint32_t i = 0; i < a->count; ++i)
      els.push_back(field_value(v->type, static_cast<const unsigned char*>(a->data) + size_t(i) * a->elem_size));
  return Value::array(static_cast<Type>(v->type), std::move(els));
}

}  // namespace zym
