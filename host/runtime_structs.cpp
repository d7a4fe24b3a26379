// runtime_structs.cpp -- adding a named definition, which interns its
// name and tells the routines of a new class, and the ZYM_* operations on
// structure definitions that reach the runtime.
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

const zym_structdef* ZYM_ObjRuntimeDefine(zym_ident class_name) {
  const std::string* name = rt().idents.name(class_name);
  if (!name) return nullptr;
  const zym_structdef* d = rt().structs.find(*name);
  return d && d->is_class ? d : nullptr;
}

}  // extern "C"
