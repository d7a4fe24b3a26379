// embed_value.cpp -- the embedding API's value types: zym::Error,
// zym::Value, zym::Args and the type names used in texts.
#include <cstdio>

#include "host/errors.hpp"
#include "host/runtime.hpp"

namespace zym {

Error::Error(int code, std::string text, std::string routine)
    : code_(code), text_(std::move(text)), routine_(std::move(routine)) {
  // The message quotes a long routine name cut short; routine() keeps it whole.
  what_ = routine_.empty() ? text_ : shown(routine_) + ": " + text_;
}

const char* type_name(Type t) { return type_name_of(static_cast<int>(t)); }

size_t Stats::memory_blocks() const {
  size_t n = 0;
  for (const auto& [label, m] : memory) n += m.blocks;
  return n;
}

namespace {

[[noreturn]] void not_a(const Value& v, const char* wanted) {
  throw Error(err::WrongType, std::string(wanted) + " is required (got " + v.describe() + ")", "");
}

bool is_integer(Type t) { return t == Type::Byte || t == Type::Int || t == Type::Long || t == Type::Long64; }

}  // namespace

Value Value::byte(uint8_t v) {
  Value x;
  x.type_ = Type::Byte;
  x.int_ = v;
  return x;
}
Value Value::int16(int16_t v) {
  Value x;
  x.type_ = Type::Int;
  x.int_ = v;
  return x;
}
Value Value::long32(int32_t v) {
  Value x;
  x.type_ = Type::Long;
  x.int_ = v;
  return x;
}
Value Value::long64(int64_t v) {
  Value x;
  x.type_ = Type::Long64;
  x.int_ = v;
  return x;
}
Value Value::real(double v) {
  Value x;
  x.type_ = Type::Double;
  x.real_ = v;
  return x;
}
Value Value::string(std::string_view v) {
  Value x;
  x.type_ = Type::String;
  x.text_ = v;
  return x;
}
Value Value::ptr(zym_hvid v) {
  Value x;
  x.type_ = Type::Ptr;
  x.int_ = v;
  return x;
}
Value Value::objref(zym_hvid v) {
  Value x;
  x.type_ = Type::ObjRef;
  x.int_ = v;
  return x;
}

Value Value::array(Type element, std::vector<Value> elements) {
  if (element == Type::Undef) throw Error(err::WrongType, "an array needs an element type", "");
  for (const Value& e : elements) {
    bool fits = element == Type::Struct ? e.is_struct() : (!e.is_array() && e.type() == element);
    if (!fits)
      throw Error(err::WrongType, std::string("an array of ") + type_name(element) + " cannot hold " + e.describe(),
                  "");
  }
  Value x;
  x.type_ = element;
  x.array_ = true;
  x.elements_ = std::move(elements);
  return x;
}

Value Value::structure(std::string name, std::vector<Field> fields) {
  Value x;
  x.type_ = Type::Struct;
  x.text_ = upper(name);
  x.fields_ = std::move(fields);
  return x;
}

int64_t Value::integer() const {
  if (array_ || !is_integer(type_)) not_a(*this, "an integer");
  return int_;
}

double Value::real() const {
  if (array_) not_a(*this, "a number");
  if (type_ == Type::Double) return real_;
  if (is_integer(type_)) return static_cast<double>(int_);
  not_a(*this, "a number");
}

const std::string& Value::string() const {
  if (array_ || type_ != Type::String) not_a(*this, "a string");
  return text_;
}

zym_hvid Value::hvid() const {
  if (array_ || (type_ != Type::Ptr && type_ != Type::ObjRef)) not_a(*this, "a pointer or object reference");
  return static_cast<zym_hvid>(int_);
}

const std::vector<Value>& Value::elements() const {
  if (!array_) not_a(*this, "an array");
  return elements_;
}

const std::string& Value::struct_name() const {
  if (!is_struct()) not_a(*this, "a structure");
  return text_;
}

const std::vector<Field>& Value::fields() const {
  if (!is_struct()) not_a(*this, "a structure");
  return fields_;
}

const Value* Value::field(std::string_view tag) const {
  if (!is_struct()) return nullptr;
  for (const Field& f : fields_)
    if (NoCaseEq{}(f.tag, tag)) return &f.value;
  return nullptr;
}

bool Value::operator==(const Value& o) const {
  if (type_ != o.type_ || array_ != o.array_ || int_ != o.int_ || text_ != o.text_) return false;
  if (!(real_ == o.real_ || (real_ != real_ && o.real_ != o.real_))) return false;
  if (elements_ != o.elements_ || fields_.size() != o.fields_.size()) return false;
  for (size_t i = 0; i < fields_.size(); ++i)
    if (!NoCaseEq{}(fields_[i].tag, o.fields_[i].tag) || !(fields_[i].value == o.fields_[i].value)) return false;
  return true;
}

std::string Value::describe() const {
  if (array_) {
    std::string out = std::string(type_name(type_)) + " array [";
    for (size_t i = 0; i < elements_.size(); ++i) out += (i ? ", " : "") + elements_[i].describe();
    return out + "]";
  }
  switch (type_) {
    case Type::Undef: return "undefined";
    case Type::Byte:
    case Type::Int:
    case Type::Long:
    case Type::Long64: return std::string(type_name(type_)) + " " + std::to_string(int_);
    case Type::Double: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "double %.17g", real_);
      return buf;
    }
    case Type::String: return "string \"" + text_ + "\"";
    case Type::Ptr: return "pointer " + std::to_string(int_);
    case Type::ObjRef: return "object reference " + std::to_string(int_);
    case Type::Struct: {
      std::string out = "structure " + (text_.empty() ? std::string("(anonymous)") : text_) + " {";
      for (size_t i = 0; i < fields_.size(); ++i)
        out += (i ? ", " : "") + upper(fields_[i].tag) + ": " + fields_[i].value.describe();
      return out + "}";
    }
  }
  return "unknown";
}

// ---- Args ----------------------------------------------------------------------

Value Args::get(size_t i) const {
  if (i >= size()) raise(err::ArgCount, "argument " + std::to_string(i + 1) + " was not given");
  return var_to_value(argv_[i]);
}

void Args::set(size_t i, const Value& v) const {
  if (i >= size()) raise(err::ArgCount, "argument " + std::to_string(i + 1) + " was not given");
  value_to_var(v, argv_[i]);
}

zym_hvid Args::self() const {
  if (size() == 0 || argv_[0]->type != ZYM_T_OBJREF) raise(err::NotObjRef, "a method's object is required");
  return argv_[0]->value.hvid;
}

std::vector<std::string> Args::keyword_names() const {
  std::vector<std::string> out;
  if (kw_)
    for (const auto& item : kw_->items) out.push_back(item.name);
  return out;
}

std::optional<Value> Args::keyword(std::string_view name) const {
  if (!kw_) return std::nullopt;
  for (const auto& item : kw_->items)
    if (NoCaseEq{}(item.name, name)) return var_to_value(item.var);
  return std::nullopt;
}

}  // namespace zym
