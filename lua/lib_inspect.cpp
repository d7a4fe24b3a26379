// lib_inspect.cpp -- zym.inspect(path): a save file as a Lua table, read
// without restoring anything.
//
// References in the file name heap variables of the session that saved it,
// not of this one, so they come as {ptr = hvid} or {objref = hvid} rather
// than as handles (which would name whatever has that HVID here).
#include "lua/library.hpp"

namespace zymlua {

namespace {

Out saved_value(const zym::Value& v);

Out reference(const char* kind, zym_hvid hvid) {
  Out t = Out::table();
  t.add(kind, Out::integer_of(hvid));
  return t;
}

Out saved_fields(const zym::Value& v) {
  Out t = Out::table();
  for (const zym::Field& f : v.fields()) t.add(f.tag, saved_value(f.value));
  return t;
}

Out saved_value(const zym::Value& v) {
  if (v.is_array()) {
    Out list = Out::table();
    for (const zym::Value& e : v.elements()) list.append(saved_value(e));
    return list;
  }
  switch (v.type()) {
    case zym::Type::Undef: return Out::nil();
    case zym::Type::Byte:
    case zym::Type::Int:
    case zym::Type::Long:
    case zym::Type::Long64: return Out::integer_of(v.integer());
    case zym::Type::Double: return Out::number_of(v.real());
    case zym::Type::String: return Out::string(v.string());
    case zym::Type::Ptr: return reference("ptr", v.hvid());
    case zym::Type::ObjRef: return reference("objref", v.hvid());
    case zym::Type::Struct: return saved_fields(v);
  }
  return Out::nil();
}

std::string type_words(const zym::Value& v) {
  std::string name = zym::type_name(v.type());
  return v.is_array() ? name + " array" : name;
}

Out heap_entry(const zym::SavedHeapVar& h) {
  Out e = Out::table();
  e.add("hvid", Out::integer_of(h.hvid));
  if (h.kind == zym::Type::Undef) {
    e.add("kind", Out::string("dangling"));
    return e;
  }
  e.add("kind", Out::string(h.kind == zym::Type::ObjRef ? "object" : "pointer"));
  e.add("held", Out::boolean((h.flags & ZYM_HV_HELD) != 0));
  if (h.kind == zym::Type::ObjRef) {
    e.add("class", Out::string(h.value.struct_name()));
    e.add("fields", saved_fields(h.value));
    return e;
  }
  e.add("type", Out::string(type_words(h.value)));
  if (h.value.is_struct()) {
    e.add("structure", Out::string(h.value.struct_name()));
    e.add("fields", saved_fields(h.value));
    return e;
  }
  if (h.value.type() == zym::Type::Struct && !h.value.elements().empty())
    e.add("structure", Out::string(h.value.elements()[0].struct_name()));
  e.add("value", saved_value(h.value));
  return e;
}

}  // namespace

// zym.inspect(path) -> {version, size, checksum, roots = {name = value}, heap = {...}}
void lib_inspect(lua_State* L, Results& out) {
  zym::SaveFileInfo info = zym::host().inspect(arg_string(L, 1, "zym.inspect"));
  Out t = Out::table();
  t.add("version", Out::integer_of(info.version));
  t.add("size", Out::integer_of(static_cast<int64_t>(info.size)));
  t.add("checksum", Out::integer_of(info.checksum));
  Out roots = Out::table();
  for (const auto& [name, value] : info.roots) roots.add(name, saved_value(value));
  t.add("roots", std::move(roots));
  Out heap = Out::table();
  for (const zym::SavedHeapVar& h : info.heap) heap.append(heap_entry(h));
  t.add("heap", std::move(heap));
  out.push_back(std::move(t));
}

}  // namespace zymlua
