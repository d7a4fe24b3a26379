// boundary_lua_to_host.cpp -- Lua calling the host: the trampolines of the
// library's functions, the protected pushes of their results, a host error
// in its Lua form, and registry references made under protection. See
// boundary.hpp for the rules every function here keeps.
#include <cassert>
#include <utility>

#include "lua/boundary.hpp"
#include "lua/boundary_crossing.hpp"
#include "lua/convert.hpp"
#include "lua/handles.hpp"

namespace zymlua {

lua_State* entry_detail::g_current = nullptr;
int entry_detail::g_handler = 0;
zym::Value entry_detail::g_result;

namespace {

using entry_detail::g_current;
using entry_detail::is_plain;
using entry_detail::push_caught;
using entry_detail::push_plain;

// ---- pushing (protected context, destructor-free) -------------------------------

void push_out(lua_State* L, const Out& o, int argbase);

void push_table(lua_State* L, const Out& o, int argbase) {
  int n = static_cast<int>(o.items.size());
  lua_createtable(L, o.keys.empty() ? n : 0, o.keys.empty() ? 0 : n);
  for (size_t i = 0; i < o.items.size(); ++i) {
    if (o.keys.empty()) {
      push_out(L, o.items[i], argbase);
      lua_rawseti(L, -2, static_cast<lua_Integer>(i) + 1);
      continue;
    }
    lua_pushlstring(L, o.keys[i].data(), o.keys[i].size());
    push_out(L, o.items[i], argbase);
    lua_rawset(L, -3);
  }
}

void push_out(lua_State* L, const Out& o, int argbase) {
  luaL_checkstack(L, 4, "zym results");
  switch (o.kind) {
    case Out::Kind::Nil: lua_pushnil(L); break;
    case Out::Kind::Boolean: lua_pushboolean(L, o.integer != 0); break;
    case Out::Kind::Integer: lua_pushinteger(L, o.integer); break;
    case Out::Kind::Number: lua_pushnumber(L, o.number); break;
    case Out::Kind::String: lua_pushlstring(L, o.text.data(), o.text.size()); break;
    case Out::Kind::Value: push_value(L, o.value); break;
    case Out::Kind::Object: push_object(L, static_cast<zym_hvid>(o.integer)); break;
    case Out::Kind::Pointer: push_pointer(L, static_cast<zym_hvid>(o.integer)); break;
    case Out::Kind::Arg: lua_pushvalue(L, argbase + static_cast<int>(o.integer)); break;
    case Out::Kind::Typed: push_typed(L, o.owned); break;
    case Out::Kind::Box: push_box(L, o.text); break;
    case Out::Kind::Closure:
      for (int a : o.upvalue_args) lua_pushvalue(L, argbase + a);
      lua_pushcclosure(L, o.function, static_cast<int>(o.upvalue_args.size()));
      break;
    case Out::Kind::Table: push_table(L, o, argbase); break;
  }
}

int results_pusher(lua_State* L) {
  const Results* r = static_cast<const Results*>(lua_touserdata(L, 1));
  luaL_checkstack(L, static_cast<int>(r->size()) + 4, "zym results");
  for (const Out& o : *r) push_out(L, o, 1);
  return static_cast<int>(r->size());
}

bool uses_args(const Out& o) {
  if (o.kind == Out::Kind::Arg || o.kind == Out::Kind::Closure) return true;
  for (const Out& item : o.items)
    if (uses_args(item)) return true;
  return false;
}

bool is_plain(const Out& o) {
  switch (o.kind) {
    case Out::Kind::Nil:
    case Out::Kind::Boolean:
    case Out::Kind::Integer:
    case Out::Kind::Number: return true;
    case Out::Kind::Value: return is_plain(o.value);
    default: return false;
  }
}

void push_plain(lua_State* L, const Out& o) {
  switch (o.kind) {
    case Out::Kind::Boolean: lua_pushboolean(L, o.integer != 0); break;
    case Out::Kind::Integer: lua_pushinteger(L, o.integer); break;
    case Out::Kind::Number: lua_pushnumber(L, o.number); break;
    case Out::Kind::Value: push_plain(L, o.value); break;
    default: lua_pushnil(L); break;
  }
}

// Pushes `r` above the original `nargs` arguments; -1 with the error on top
// when Lua could not allocate them. The entry made room for the copies.
int push_results(lua_State* L, int nargs, const Results& r) {
  if (r.empty()) return 0;
  // Plain results need no protected call: pushing them cannot fail (the
  // entry made room for a few).
  bool plain = r.size() <= 4;
  for (const Out& o : r) plain = plain && is_plain(o);
  if (plain) {
    for (const Out& o : r) push_plain(L, o);
    return static_cast<int>(r.size());
  }
  int copies = 0;  // the pusher sees only its own arguments: hand it the caller's when needed
  for (const Out& o : r)
    if (uses_args(o)) copies = nargs;
  lua_pushcfunction(L, results_pusher);
  lua_pushlightuserdata(L, const_cast<Results*>(&r));
  for (int i = 1; i <= copies; ++i) lua_pushvalue(L, i);
  if (lua_pcall(L, copies + 1, LUA_MULTRET, 0) != LUA_OK) return -1;
  return lua_gettop(L) - nargs;
}

struct HostErrorParts {
  const std::string* message;  // where, then the error's message; by length: it may hold NUL bytes
  const zym::Error* error;
};

int host_error_pusher(lua_State* L) {
  const HostErrorParts* p = static_cast<const HostErrorParts*>(lua_touserdata(L, 1));
  const zym::Error& e = *p->error;
  lua_createtable(L, 0, 4);
  lua_pushlstring(L, p->message->data(), p->message->size());
  lua_setfield(L, -2, "message");
  lua_pushlstring(L, e.text().data(), e.text().size());
  lua_setfield(L, -2, "text");
  lua_pushinteger(L, e.code());
  lua_setfield(L, -2, "code");
  lua_pushlstring(L, e.routine().data(), e.routine().size());
  lua_setfield(L, -2, "routine");
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kErrorMeta);
  lua_setmetatable(L, -2);
  return 1;
}

// Leaves the Lua form of `e` on top.
void push_host_error(lua_State* L, const zym::Error& e) {
  if (e.code() == kLuaErrorCode && push_pending_error(L)) return;  // a Lua error on its way back: raised as it was
  std::string message = where(L) + e.message();
  HostErrorParts parts{&message, &e};
  lua_pushcfunction(L, host_error_pusher);
  lua_pushlightuserdata(L, &parts);
  lua_pcall(L, 1, 1, 0);  // on failure the memory error is on top instead
}

void push_message(lua_State* L, const std::string& text) {
  Results r;
  r.push_back(Out::string(where(L) + text));
  if (push_results(L, 0, r) < 0) return;  // the memory error is on top
}

int tostring_thunk(lua_State* L) {
  luaL_tolstring(L, 1, nullptr);
  return 1;
}

}  // namespace

// A readable text of the value at `index`, whatever it is.
std::string protected_tostring(lua_State* L, int index) {
  index = lua_absindex(L, index);
  if (lua_type(L, index) == LUA_TSTRING) {
    size_t n = 0;
    const char* s = lua_tolstring(L, index, &n);
    return std::string(s, n);
  }
  lua_pushcfunction(L, tostring_thunk);
  lua_pushvalue(L, index);
  std::string text = "(an error object that cannot be shown)";
  if (lua_pcall(L, 1, 1, 0) == LUA_OK && lua_type(L, -1) == LUA_TSTRING) {
    size_t n = 0;
    const char* s = lua_tolstring(L, -1, &n);
    text.assign(s, n);
  }
  lua_pop(L, 1);
  return text;
}

// ---- Out -------------------------------------------------------------------------------

namespace {
// The results that are a kind and one integer (a truth value, a number, an
// HVID, a stack index).
Out with_integer(Out::Kind kind, int64_t n) {
  Out o;
  o.kind = kind;
  o.integer = n;
  return o;
}
// The results that are a kind and a text (a string, a variable's name).
Out with_text(Out::Kind kind, std::string text) {
  Out o;
  o.kind = kind;
  o.text = std::move(text);
  return o;
}
}  // namespace

Out Out::boolean(bool b) { return with_integer(Kind::Boolean, b); }
Out Out::integer_of(int64_t n) { return with_integer(Kind::Integer, n); }
Out Out::number_of(double d) {
  Out o;
  o.kind = Kind::Number;
  o.number = d;
  return o;
}
Out Out::string(std::string s) { return with_text(Kind::String, std::move(s)); }
Out Out::of(zym::Value v) {
  Out o;
  o.kind = Kind::Value;
  o.value = std::move(v);
  return o;
}
Out Out::object(zym_hvid h) { return with_integer(Kind::Object, h); }
Out Out::pointer(zym_hvid h) { return with_integer(Kind::Pointer, h); }
Out Out::arg(int index) { return with_integer(Kind::Arg, index); }
Out Out::typed(zym::Value v) {
  Out o;
  o.kind = Kind::Typed;
  o.owned = std::make_unique<zym::Value>(std::move(v));  // made here, where a throw is safe
  return o;
}
Out Out::box(std::string name) { return with_text(Kind::Box, std::move(name)); }
Out Out::closure(lua_CFunction f, std::vector<int> upvalue_args) {
  Out o;
  o.kind = Kind::Closure;
  o.function = f;
  o.upvalue_args = std::move(upvalue_args);
  return o;
}
Out Out::table() {
  Out o;
  o.kind = Kind::Table;
  return o;
}
Out& Out::add(std::string key, Out item) {
  assert(keys.size() == items.size());
  keys.push_back(std::move(key));
  items.push_back(std::move(item));
  return *this;
}
Out& Out::append(Out item) {
  assert(keys.empty());
  items.push_back(std::move(item));
  return *this;
}

// ---- entries ---------------------------------------------------------------------------

lua_State* current_state() { return g_current; }

std::string where(lua_State* L) {
  lua_Debug ar;
  if (lua_getstack(L, 1, &ar) && lua_getinfo(L, "Sl", &ar) && ar.currentline > 0)
    return std::string(ar.short_src) + ":" + std::to_string(ar.currentline) + ": ";
  return "";
}

void entry_detail::push_caught(lua_State* L) {
  try {
    throw;
  } catch (const zym::Error& e) {
    push_host_error(L, e);
  } catch (const UsageError& e) {
    push_message(L, e.what());
  } catch (const std::bad_alloc&) {
    push_message(L, "zym: out of memory");
  } catch (const std::exception& e) {
    push_message(L, std::string("zym: ") + e.what());
  } catch (...) {
    push_message(L, "zym: unknown failure in the host");
  }
}

int run_entry(lua_State* L, Body body) {
  int nargs = lua_gettop(L);
  return entry_detail::guarded(L, [&] {
    Results out;
    body(L, out);
    return push_results(L, nargs, out);
  });
}

int entry_detail::push_value_result(lua_State* L, zym::Value v) {
  Results out;
  out.push_back(Out::of(std::move(v)));
  return push_results(L, lua_gettop(L), out);
}

namespace {
int run_thunk(lua_State* L) {
  auto* job = static_cast<std::pair<lua_CFunction, void*>*>(lua_touserdata(L, 1));
  lua_pushlightuserdata(L, job->second);
  lua_replace(L, 1);
  return job->first(L);
}
}  // namespace

void protected_run(lua_State* L, lua_CFunction f, void* ud) {
  std::pair<lua_CFunction, void*> job{f, ud};
  lua_pushcfunction(L, run_thunk);
  lua_pushlightuserdata(L, &job);
  if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
    std::string text = protected_tostring(L, -1);
    lua_pop(L, 1);
    throw UsageError(text);
  }
}

namespace {
struct RefJob {
  int ref;
};
int ref_thunk(lua_State* L) {  // (job, value)
  RefJob* j = static_cast<RefJob*>(lua_touserdata(L, 1));
  lua_settop(L, 2);
  j->ref = luaL_ref(L, LUA_REGISTRYINDEX);
  return 0;
}
int unref_thunk(lua_State* L) {
  RefJob* j = static_cast<RefJob*>(lua_touserdata(L, 1));
  luaL_unref(L, LUA_REGISTRYINDEX, j->ref);
  return 0;
}
}  // namespace

int make_ref(lua_State* L, int index) {
  RefJob j{LUA_NOREF};
  index = lua_absindex(L, index);
  lua_pushcfunction(L, ref_thunk);
  lua_pushlightuserdata(L, &j);
  lua_pushvalue(L, index);  // the thunk sees only its own arguments
  if (lua_pcall(L, 2, 0, 0) != LUA_OK) {
    std::string text = protected_tostring(L, -1);
    lua_pop(L, 1);
    throw UsageError(text);
  }
  return j.ref;
}

void drop_ref(lua_State* L, int ref) {
  RefJob j{ref};
  protected_run(L, unref_thunk, &j);
}

}  // namespace zymlua
