// embed_value.cpp -- the embedding API's value types: zym::Error,
// zym::Value and the figures of zym::Stats.
#include <bit>
#include <cstdio>
#include <new>

#include "host/embed_value.hpp"
#include "host/message_codes.hpp"
#include "host/no_case.hpp"

namespace zym {

// The parameters are moved into the members before the body runs, so the message is built from the
// members. Routine "FOO" with text "bad" reads "FOO: bad"; an empty routine leaves the text alone.
Error::Error(int code, std::string text, std::string routine)
    : code_(code), text_(std::move(text)), routine_(std::move(routine)) {
  // The message quotes a long routine name cut short; routine() keeps it whole.
  what_ = routine_.empty() ? text_ : shown(routine_) + ": " + text_;
}

size_t Stats::memory_blocks() const {
  size_t n = 0;
  for (const auto& [label, m] : memory) n += m.blocks;
  return n;
}

// Throws on every path, which is why integer(), real() and hvid() need no return after calling it.
void Value::refuse(const char* wanted) const {
  throw Error(err::WrongType, std::string(wanted) + " is required (got " + describe() + ")", "");
}

// Builds into raw storage, so this value must own nothing live yet; the constructor has already
// copied the type and array flag. The array flag is tested first because an array of strings also
// has type String.
void Value::copy_owned(const Value& from) {
  if (from.array_) new (&owned_.elements) std::vector<Value>(from.owned_.elements);
  else if (from.type_ == Type::String) new (&owned_.text) std::string(from.owned_.text);
  else new (&owned_.record) Record(from.owned_.record);
}

void Value::move_owned(Value& from) noexcept {
  if (from.array_) new (&owned_.elements) std::vector<Value>(std::move(from.owned_.elements));
  else if (from.type_ == Type::String) new (&owned_.text) std::string(std::move(from.owned_.text));
  else new (&owned_.record) Record(std::move(from.owned_.record));
  // Must come last: it clears the type and array flag that the branches above read from the
  // source.
  from.drop_owned();
}

void Value::drop_owned() noexcept {
  if (array_) owned_.elements.~vector();
  else if (type_ == Type::String) owned_.text.~basic_string();
  else owned_.record.~Record();
  // Clearing the tags makes owns() false, so a later destructor or assignment does not destroy the
  // same member twice.
  type_ = Type::Undef;
  array_ = false;
  bits_ = 0;
}

Value Value::string(std::string_view v) {
  Value x;
  new (&x.owned_.text) std::string(v);
  // Set only once the text exists: if the allocation throws, x is still undefined and its
  // destructor touches nothing.
  x.type_ = Type::String;
  return x;
}

void Value::set_string(std::string_view text) {
  if (type_ == Type::String && !array_) owned_.text.assign(text);
  else *this = string(text);
}

Value Value::array(Type element, std::vector<Value> elements) {
  if (element == Type::Undef) throw Error(err::WrongType, "an array needs an element type", "");
  for (const Value& e : elements) {
    // Types must match exactly: a Long array takes long32(5) but refuses int16(5). Structures need
    // not share a name or fields, and an empty list passes.
    bool fits = element == Type::Struct ? e.is_struct() : (!e.is_array() && e.type() == element);
    if (!fits)
      throw Error(err::WrongType, std::string("an array of ") + type_name(element) + " cannot hold " + e.describe(),
                  "");
  }
  Value x;
  new (&x.owned_.elements) std::vector<Value>(std::move(elements));
  x.type_ = element;
  x.array_ = true;
  return x;
}

Value Value::structure(std::string name, std::vector<Field> fields) {
  Value x;
  // The name is stored in upper case but the tags as given, so tag comparisons have to ignore
  // case.
  new (&x.owned_.record) Record{upper(name), std::move(fields)};
  x.type_ = Type::Struct;
  return x;
}

const std::vector<Value>& Value::elements() const {
  if (!array_) refuse("an array");
  return owned_.elements;
}

const std::string& Value::struct_name() const {
  if (!is_struct()) refuse("a structure");
  return owned_.record.name;
}

const std::vector<Field>& Value::fields() const {
  if (!is_struct()) refuse("a structure");
  return owned_.record.fields;
}

// Gives null for a non-structure, where fields() throws. With duplicate tags the first wins. The
// pointer leads into this value and lasts only while its fields do.
const Value* Value::field(std::string_view tag) const {
  if (!is_struct()) return nullptr;
  for (const Field& f : owned_.record.fields)
    if (NoCaseEq{}(f.tag, tag)) return &f.value;
  return nullptr;
}

bool Value::operator==(const Value& o) const {
  // No numeric conversion: long32(5) and long64(5) differ.
  if (type_ != o.type_ || array_ != o.array_) return false;
  if (array_) return owned_.elements == o.owned_.elements;
  switch (type_) {
    case Type::Undef: return true;
    case Type::Double: {
      double a = std::bit_cast<double>(bits_), b = std::bit_cast<double>(o.bits_);
      // Comparing as doubles also makes 0.0 equal -0.0, whose bits differ.
      return a == b || (a != a && b != b);  // NaN equals NaN here: a value equals its copy
    }
    case Type::String: return owned_.text == o.owned_.text;
    case Type::Struct: {
      const Record &x = owned_.record, &y = o.owned_.record;
      if (x.name != y.name || x.fields.size() != y.fields.size()) return false;
      // Fields are compared by position, so the same fields in another order are unequal.
      for (size_t i = 0; i < x.fields.size(); ++i)
        if (!NoCaseEq{}(x.fields[i].tag, y.fields[i].tag) || !(x.fields[i].value == y.fields[i].value)) return false;
      return true;
    }
    default: return bits_ == o.bits_;
  }
}

std::string Value::describe() const {
  if (array_) {
    const std::vector<Value>& els = owned_.elements;
    std::string out = std::string(type_name(type_)) + " array [";
    for (size_t i = 0; i < els.size(); ++i) out += (i ? ", " : "") + els[i].describe();
    return out + "]";
  }
  switch (type_) {
    case Type::Undef: return "undefined";
    case Type::Byte:
    case Type::Int:
    case Type::Long:
    case Type::Long64: return std::string(type_name(type_)) + " " + std::to_string(bits_);
    case Type::Double: {
      char buf[40];
      // Seventeen significant digits tell any two doubles apart. The longest finite result, such
      // as -1.2345678901234567e-308, takes 24 characters, so with "double " and the terminator 32
      // of the 40 bytes are used.
      std::snprintf(buf, sizeof buf, "double %.17g", std::bit_cast<double>(bits_));
      return buf;
    }
    case Type::String: return "string \"" + owned_.text + "\"";
    case Type::Ptr: return "pointer " + std::to_string(bits_);
    case Type::ObjRef: return "object reference " + std::to_string(bits_);
    case Type::Struct: {
      const Record& r = owned_.record;
      std::string out = "structure " + (r.name.empty() ? std::string("(anonymous)") : r.name) + " {";
      for (size_t i = 0; i < r.fields.size(); ++i)
        out += (i ? ", " : "") + upper(r.fields[i].tag) + ": " + r.fields[i].value.describe();
      return out + "}";
    }
  }
  return "unknown";
}

}  // namespace zym
