// runtime_structs.cpp -- adding a named definition, which interns its
// name and tells the routines of a new class, and the ZYM_* operations on
// structure definitions and fields, on the runtime.
#include <cstring>
#include <string>

#include "host/errors.hpp"
#include "host/runtime.hpp"

namespace zym {

const zym_structdef* StructRegistry::add(std::unique_ptr<zym_structdef>& def) {
  if (const zym_structdef* old = find(def->name)) {
    if (same_fields(*old, *def)) return old;
    raise(err::BadDefinition, "structure " + def->name + " is already defined differently");
  }
  def->ident = rt().idents.intern(def->name);
  const zym_structdef* out = def.get();
  std::string key = def->name;
  named_.emplace(std::move(key), std::move(def));
  if (out->is_class) rt().routines.changed();
  return out;
}

}  // namespace zym

using namespace zym;

extern "C" {

const zym_structdef* ZYM_MakeStructInternal(const char* name, int kind, const zym_tag_def* tags, int options) {
  (void)options;  // a definition may always be asked for again
  try {
    return rt().structs.define(name, kind, tags);
  } catch (const Error& e) {
    report(ZYM_ACT_NULL, e.code(), e.text());
    return nullptr;
  }
}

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
  if (element < 0 || static_cast<uint32_t>(element) >= a->count) {
    report(action, err::OutOfRange,
           "element " + std::to_string(element) + " is outside the " + std::to_string(a->count) + " elements");
    return nullptr;
  }
  return static_cast<char*>(a->data) + static_cast<size_t>(element) * a->elem_size + f->offset;
}

int ZYM_ObjContainsClassByStr(const zym_structdef* cls, const char* name, int options, int reserved, int action) {
  (void)options;
  (void)reserved;
  (void)action;
  return cls && name && cls->inherits(name) ? 1 : 0;
}

const zym_structdef* ZYM_ObjRuntimeDefine(zym_ident class_name) {
  const std::string* name = rt().idents.name(class_name);
  if (!name) return nullptr;
  const zym_structdef* d = rt().structs.find(*name);
  return d && d->is_class ? d : nullptr;
}

}  // extern "C"
