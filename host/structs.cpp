// structs.cpp -- structure layout, the definition registry, and the ZYM_*
// operations on fields and class tests (adding a named definition, and the
// operations that reach the runtime, are in runtime_structs.cpp).
#include "host/structs.hpp"

#include <cassert>
#include <cctype>
#include <cstring>

#include "host/errors.hpp"

namespace zym {

// Lays out structure definitions, keeps them in a registry and resolves field tags to addresses. A
// define() or anonymous() call builds a fresh zym_structdef, has lay_out() fill in its offsets,
// then offers it to the registry, which either takes it over or returns an equal definition it
// already holds. Tag lookups go through zym_structdef::find, whose offset ZYM_StructGetTagAddress
// adds to an element's start. A base must be registered before anything that inherits from it,
// since its finished layout is copied into the derived one.
size_t NoCaseHash::operator()(std::string_view s) const noexcept {
  size_t h = 1469598103934665603ull;  // FNV-1a over upper-cased bytes
  // Folds case exactly as NoCaseEq does: keys that compare equal must hash alike, or a map holding
  // "POINT" would miss "Point".
  for (char c : s) h = (h ^ static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)))) * 1099511628211ull;
  return h;
}

bool NoCaseEq::operator()(std::string_view a, std::string_view b) const noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string describe_var(const zym_var* v) {
  if (!v) return "nothing";
  std::string out;
  if (v->type == ZYM_T_STRUCT) {
    const zym_array* a = v->value.arr;
    std::string name = a && a->def && !a->def->name.empty() ? a->def->name : "anonymous";
    out = "structure " + name;
    if (v->flags & ZYM_V_ARRAY) out += " array";
  } else {
    out = type_name_of(v->type);
    if (v->flags & ZYM_V_ARRAY) out += " array";
  }
  if (v->flags & ZYM_V_FILE) out += " (file)";
  return out;
}

uint32_t type_size(int type) {
  switch (type) {
    case ZYM_T_BYTE: return 1;
    case ZYM_T_INT: return 2;
    case ZYM_T_LONG:
    case ZYM_T_PTR:
    case ZYM_T_OBJREF: return 4;
    case ZYM_T_DOUBLE:
    case ZYM_T_LONG64: return 8;
    case ZYM_T_STRING: return sizeof(zym_string);
    // Zero doubles as "not a field type", which lay_out() refuses; a nested structure ends up here
    // too.
    default: return 0;
  }
}

uint32_t type_align(int type) {
  switch (type) {
    case ZYM_T_STRING: return 4;
    default: return type_size(type);
  }
}

void lay_out(zym_structdef& def, const std::vector<std::pair<std::string, int>>& own) {
  // With a base of one 32-bit integer and one byte, `end` is 5 and `size` 8, so a derived byte
  // field lands at 5.
  uint32_t at = def.base ? def.base->end : 0;
  def.align = def.base ? def.base->align : 1;
  // Inherited fields keep their index and offset, so an offset found through the base also fits a
  // derived value.
  if (def.base) def.fields = def.base->fields;
  for (const auto& [tag, type] : own) {
    uint32_t size = type_size(type);
    // Must come before the rounding below: such a type also has alignment 0, which would be a
    // division by zero.
    if (size == 0)
      raise(err::BadDefinition,
            "field " + upper(tag) + " has a type a structure cannot hold (" + type_name_of(type) + ")");
    if (tag.empty()) raise(err::BadDefinition, "a field without a name");
    // The list already holds the base's fields, so a derived structure cannot reuse an inherited
    // tag either, whatever its case.
    for (const FieldLayout& f : def.fields)
      if (NoCaseEq{}(f.tag, tag)) raise(err::BadDefinition, "field " + upper(tag) + " is defined twice");
    uint32_t align = type_align(type);
    // Rounds up to a multiple of the alignment: at 5 with alignment 4 gives 8 / 4 * 4 = 8, while 8
    // stays 8.
    at = (at + align - 1) / align * align;
    def.fields.push_back({upper(tag), type, at, size});
    at += size;
    if (align > def.align) def.align = align;
  }
  def.end = at;
  // A double followed by a byte ends at 9 and is padded to 16, which keeps the double of the next
  // array element aligned.
  def.size = (at + def.align - 1) / def.align * def.align;
  if (def.size == 0) def.size = def.align;  // an empty record still takes room
  def.by_tag.clear();
  def.string_offsets.clear();
  for (uint32_t i = 0; i < def.fields.size(); ++i) {
    def.by_tag.emplace(def.fields[i].tag, i);
    if (def.fields[i].type == ZYM_T_STRING) def.string_offsets.push_back(def.fields[i].offset);
  }
}

bool same_fields(const zym_structdef& a, const zym_structdef& b) {
  // Bases are compared by address. Offsets need no comparison, as lay_out() derives them from the
  // base and the ordered types.
  if (a.fields.size() != b.fields.size() || a.base != b.base || a.is_class != b.is_class) return false;
  for (size_t i = 0; i < a.fields.size(); ++i)
    if (a.fields[i].tag != b.fields[i].tag || a.fields[i].type != b.fields[i].type) return false;
  return true;
}

const zym_structdef* StructRegistry::define(const char* name, int kind, const zym_tag_def* tags) {
  if (!name || !*name) raise(err::BadDefinition, "a structure needs a name");
  if (!tags) raise(err::BadDefinition, "structure " + upper(name) + " has no tag table");
  auto it = named_.find(std::string_view(name));
  // The same table under the same name is recognised by its address and not read again; a
  // different table is laid out and left to add() to judge.
  if (it != named_.end() && it->second->source == tags) return it->second.get();  // asked again
  auto def = std::make_unique<zym_structdef>();
  def->name = upper(name);
  def->is_class = kind == ZYM_DEF_CLASS;
  def->source = tags;
  std::vector<std::pair<std::string, int>> own;
  for (const zym_tag_def* t = tags; t->name; ++t) {
    if (t->dimensions)
      raise(err::BadDefinition, "field " + upper(t->name) + " of " + def->name + ": only scalar fields are supported");
    if (t->flags & ZYM_TAG_INHERITS) {
      // Base fields open the layout, so only the first entry may inherit, which also limits a
      // structure to one base.
      if (t != tags) raise(err::BadDefinition, def->name + ": an inherited structure must come first");
      def->base = find(t->name);
      if (!def->base) raise(err::BadDefinition, def->name + " inherits " + upper(t->name) + ", which is not defined");
      continue;
    }
    own.emplace_back(t->name, t->type);
  }
  lay_out(*def, own);
  // If add() returns an existing definition, `def` still owns the new one, which is freed on
  // return.
  return add(def);
}

const zym_structdef* StructRegistry::define(const std::string& name, bool is_class, const std::string& base,
                                            const std::vector<std::pair<std::string, int>>& fields) {
  if (name.empty()) raise(err::BadDefinition, "a structure needs a name");
  auto def = std::make_unique<zym_structdef>();
  def->name = upper(name);
  def->is_class = is_class;
  if (!base.empty()) {
    def->base = find(base);
    if (!def->base) raise(err::BadDefinition, def->name + " inherits " + upper(base) + ", which is not defined");
  }
  lay_out(*def, fields);
  return add(def);
}

const zym_structdef* StructRegistry::anonymous(const std::vector<std::pair<std::string, int>>& fields) {
  auto def = std::make_unique<zym_structdef>();
  lay_out(*def, fields);
  return add_anonymous(def);
}

const zym_structdef* StructRegistry::adopt(std::unique_ptr<zym_structdef>& def) {
  assert(!def->is_class);
  return def->name.empty() ? add_anonymous(def) : add(def);
}

const zym_structdef* StructRegistry::add_anonymous(std::unique_ptr<zym_structdef>& def) {
  // Equal field lists share one definition, found by a linear scan; on a match the caller keeps
  // `def`.
  for (const auto& d : anonymous_)
    if (same_fields(*d, *def)) return d.get();
  anonymous_.push_back(std::move(def));
  return anonymous_.back().get();
}

const zym_structdef* StructRegistry::find(std::string_view name) const {
  auto it = named_.find(name);
  return it == named_.end() ? nullptr : it->second.get();
}

std::vector<const zym_structdef*> StructRegistry::all() const {
  std::vector<const zym_structdef*> out;
  for (const auto& [n, d] : named_) out.push_back(d.get());
  return out;
}

}  // namespace zym

const zym::FieldLayout* zym_structdef::find(std::string_view tag) const {
  auto it = by_tag.find(tag);
  // Points into `fields`, and tag_cache holds on to such pointers, so the definition must not be
  // laid out again once lookups have begun.
  return it == by_tag.end() ? nullptr : &fields[it->second];
}

const zym::FieldLayout* zym_structdef::find(const char* tag) const {
  // Callers pass the same literal again and again (every instance access):
  // a hit costs a pointer compare and a short text compare, exact first
  // (tags are kept upper case, as callers mostly write them).
  size_t slot = (reinterpret_cast<uintptr_t>(tag) >> 3) % tag_cache.size();
  // Texts 8 bytes apart use neighbouring slots; those 64 bytes apart share one, and the later
  // lookup replaces the earlier.
  CacheEntry& e = tag_cache[slot];
  // The address alone proves nothing, since a buffer may be reused for another tag, so the text is
  // compared as well.
  if (e.key == tag && e.field &&
      (std::strcmp(tag, e.field->tag.c_str()) == 0 || strcasecmp(tag, e.field->tag.c_str()) == 0))
    return e.field;
  const zym::FieldLayout* f = find(std::string_view(tag));
  // Absent tags are not remembered and go through the map each time.
  if (f) e = {tag, f};
  return f;
}

bool zym_structdef::inherits(std::string_view class_name) const {
  // The walk starts at the definition itself, so a class counts as inheriting from itself.
  for (const zym_structdef* d = this; d; d = d->base)
    if (zym::NoCaseEq{}(d->name, class_name)) return true;
  return false;
}

using namespace zym;

extern "C" {

void* ZYM_StructGetTagAddress(const zym_var* v, const char* tag, int element, int options, int action) {
  (void)options;
  if (!v || v->type != ZYM_T_STRUCT || !v->value.arr || !v->value.arr->def) {
    report(action, err::WrongType,
           std::string("a structure is required to find field ") + (tag ? upper(tag) : "") + " (got " +
               describe_var(v) + ")");
    return nullptr;
  }
  const zym_array* a = v->value.arr;
  const FieldLayout* f = tag ? a->def->find(tag) : nullptr;
  if (!f) {
    // With the null action the caller tests for null itself (an object of an
    // unrelated class given where another is expected).
    report(action, err::NoSuchField,
           "structure " + (a->def->name.empty() ? std::string("(anonymous)") : a->def->name) + " has no field " +
               (tag ? upper(tag) : std::string("(none given)")));
    return nullptr;
  }
  // Elements count from 0. The sign is tested first because the cast would turn -1 into
  // 4294967295; an array of no elements refuses every index.
  if (element < 0 || static_cast<uint32_t>(element) >= a->count) {
    report(action, err::OutOfRange,
           "element " + std::to_string(element) + " is outside the " + std::to_string(a->count) + " elements");
    return nullptr;
  }
  // Element 2 of 16-byte elements with a field at offset 8 gives data + 40. The address lies in
  // the array's own storage and is good only as long as that is.
  return static_cast<char*>(a->data) + static_cast<size_t>(element) * a->elem_size + f->offset;
}

int ZYM_ObjContainsClassByStr(const zym_structdef* cls, const char* name, int options, int reserved, int action) {
  (void)options;
  (void)reserved;
  (void)action;
  // A null class or name simply answers 0, with no report.
  return cls && name && cls->inherits(name) ? 1 : 0;
}

}  // extern "C"
