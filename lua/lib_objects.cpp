// lib_objects.cpp -- objects: creating, destroying, calling methods by name,
// reading and writing fields, class tests.
#include <unordered_map>

#include "lua/convert.hpp"
#include "lua/handles.hpp"
#include "lua/library.hpp"

namespace zymlua {

void lib_new(lua_State* L, Results& out) {
  std::string cls = arg_string(L, 1, "zym.new");
  std::vector<zym::Keyword> kws = to_keywords(L, 2, "zym.new: argument 2");
  if (lua_gettop(L) > 2) throw UsageError("zym.new: takes a class name and a table of keywords");
  out.push_back(Out::object(zym::host().create(cls, std::move(kws))));  // nil when INIT gave 0
}

void lib_destroy(lua_State* L, Results&) {
  // Destroying what is already gone does nothing, as in the host; a handle
  // from an earlier session names nothing here either.
  RefUd* r = test_object(L, 1);
  if (r == nullptr) bad_argument(L, 1, "zym.destroy", "an object");
  if (!object_fault(*r).empty()) return;
  zym::host().destroy(r->hvid);
}

void lib_field(lua_State* L, Results& out) {
  zym_hvid obj = checked_object(L, 1, "zym.field");
  out.push_back(Out::of(zym::host().field(obj, arg_string(L, 2, "zym.field"))));
}

void lib_setfield(lua_State* L, Results&) {
  zym_hvid obj = checked_object(L, 1, "zym.setfield");
  std::string tag = arg_string(L, 2, "zym.setfield");
  zym::host().set_field(obj, tag, to_value(L, 3, "zym.setfield: argument 3"));
}

void lib_isa(lua_State* L, Results& out) {
  RefUd* r = test_object(L, 1);
  std::string cls = arg_string(L, 2, "zym.isa");
  out.push_back(Out::boolean(r != nullptr && object_fault(*r).empty() && zym::host().is_a(r->hvid, cls)));
}

void lib_classof(lua_State* L, Results& out) {
  zym_hvid obj = checked_object(L, 1, "zym.classof");
  out.push_back(Out::string(zym::host().class_of(obj)));
}

// zym.method(obj, name, keywords, ...): a method call with keywords.
void lib_method(lua_State* L, Results& out) {
  zym_hvid obj = checked_object(L, 1, "zym.method");
  std::string name = arg_string(L, 2, "zym.method");
  std::vector<zym::Keyword> kws = to_keywords(L, 3, "zym.method: argument 3");
  std::vector<zym::Arg> args = args_from(L, 4, "zym.method");
  out.push_back(Out::of(zym::host().call_method(obj, name, std::move(args), std::move(kws))));
}

namespace {

// Method handles of the callers made so far, one per name: a caller's
// upvalue 2 is its handle's place here plus one, 0 until its first call,
// -1 when its name is no method word (such a caller goes by name, and the
// host says why). A caller collected and made again finds its name's place,
// so the list grows with the method words used, not with collections.
std::vector<zym::MethodHandle> g_method_handles;
std::unordered_map<std::string, lua_Integer> g_method_slots;

// The caller's method name, read in place (the upvalue keeps it): a long
// one costs no copy.
std::string_view caller_name(lua_State* L) {
  size_t n = 0;
  const char* s = lua_tolstring(L, lua_upvalueindex(1), &n);
  return {s, n};
}

zym::MethodHandle caller_handle(lua_State* L) {
  lua_Integer slot = lua_tointeger(L, lua_upvalueindex(2));
  // Beyond the list only when the debug library wrote the upvalue: then
  // the name is looked for again, as on a first call.
  if (size_t place = static_cast<size_t>(slot) - 1; place < g_method_handles.size()) return g_method_handles[place];
  if (slot < 0) return {};
  std::string_view name = caller_name(L);
  auto known = g_method_slots.find(std::string(name));
  if (known != g_method_slots.end()) {
    slot = known->second;
  } else {
    try {
      g_method_handles.push_back(zym::host().method_handle(name));
      slot = static_cast<lua_Integer>(g_method_handles.size());
      g_method_slots.emplace(std::string(name), slot);
    } catch (const zym::Error&) {
      slot = -1;  // not kept by name: any text may come here
    }
  }
  // Storing an integer into an upvalue allocates nothing, and the one slot
  // it passes through is among those Lua gives every C function.
  lua_pushinteger(L, slot);
  lua_replace(L, lua_upvalueindex(2));
  return slot > 0 ? g_method_handles[static_cast<size_t>(slot - 1)] : zym::MethodHandle();
}

}  // namespace

int make_method_caller(lua_State* L) {
  if (lua_type(L, 2) != LUA_TSTRING) return 0;  // nil
  lua_pushvalue(L, 2);
  lua_pushinteger(L, 0);
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kObjectMeta);
  lua_pushcclosure(L, &value_entry<method_call>, 3);
  lua_pushvalue(L, 2);
  lua_pushvalue(L, -2);
  lua_rawset(L, 1);
  return 1;
}

namespace {

[[noreturn]] void object_gone(std::string_view name, const std::string& fault) {
  throw UsageError("method " + std::string(name) + ": " + fault);
}

// The object handle the method is called on, or null: told by its mark,
// else test_object() with the objects' metatable at hand as the caller's
// upvalue 3.
RefUd* caller_object(lua_State* L) {
  if (RefUd* r = marked_object(L, 1)) return r;
  if (lua_type(L, 1) != LUA_TUSERDATA || !lua_getmetatable(L, 1)) return nullptr;
  bool same = lua_rawequal(L, -1, lua_upvalueindex(3));
  lua_pop(L, 1);
  return same ? static_cast<RefUd*>(lua_touserdata(L, 1)) : nullptr;
}

}  // namespace

void method_call(lua_State* L, zym::Value& out) {
  RefUd* r = caller_object(L);
  if (r == nullptr) {
    std::string name(caller_name(L));
    throw UsageError("method " + name + ": call it as obj:" + name + "(...) (argument 1 is " + lua_kind(L, 1) + ")");
  }
  if (r->session != session()) object_gone(caller_name(L), object_fault(*r));
  zym::MethodHandle method = caller_handle(L);
  {
    // Plain arguments cannot fail to convert, so the host's own check of
    // the object is the only one, as it would have come first.
    zym::ArgVars vars;
    if (method && plain_args(L, 2, lua_gettop(L), vars)) {
      if (zym::host().call_method_if_live(r->hvid, method, vars, out)) return;
      object_gone(caller_name(L), object_fault(*r));
    }
  }
  std::string_view name = caller_name(L);
  std::string fault = object_fault(*r);
  if (!fault.empty()) object_gone(name, fault);
  ArgValues values;
  if (method && values.fill(L, 2, "method ", name)) {
    out = zym::host().call_method(r->hvid, method, values.values());
    return;
  }
  std::string fn = "method " + std::string(name);
  out = zym::host().call_method(r->hvid, name, args_from(L, 2, fn.c_str()));
}

void object_tostring(lua_State* L, Results& out) {
  RefUd* r = test_object(L, 1);
  std::string fault = object_fault(*r);
  if (!fault.empty()) {
    out.push_back(Out::string("(" + fault + ")"));
    return;
  }
  out.push_back(Out::string(zym::host().class_of(r->hvid) + " #" + std::to_string(r->hvid)));
}

}  // namespace zymlua
