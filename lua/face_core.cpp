// face_core.cpp -- what the Lua module glintwork needs of the host beyond
// the library zym: Lua functions as closure behaviours (made, blocked,
// disconnected, bound by name), sends that say what happened, and restores
// that list the closures left without a function. Offered to glintwork.lua
// as the preloaded table "glintwork.core"; not a library of its own.
#include <memory>
#include <string>

#include "host/framework.hpp"
#include "host/send_report.hpp"
#include "lua/convert.hpp"
#include "lua/handles.hpp"
#include "lua/library.hpp"
#include "lua/lzym.hpp"

namespace zymlua {

namespace {

std::shared_ptr<LuaRoutine> routine_of(lua_State* L, int index, const std::string& name) {
  auto r = std::make_shared<LuaRoutine>();
  r->name = name;
  r->ref = make_ref(L, index);
  r->home = main_thread(L);
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kObjectCacheRef);
  r->handle_cache = static_cast<int>(lua_tointeger(L, -1));
  lua_pop(L, 1);
  track_routine(r);
  return r;
}

// The callable of the functions at `fn` (the program's) and `adapter`,
// which hands data that is an object or a table over as glintwork values
// and answers a query with the function's result.
zym::Callback callback_of(lua_State* L, int fn, int adapter, const std::string& name) {
  return closure_callback(routine_of(L, fn, name), routine_of(L, adapter, name));
}

std::string closure_name(const std::string& message, const std::string& name) {
  return name.empty() ? "the closure for " + message : name;
}

// core.on(handler, message, fn, adapter, name, register) -> behaviour HVID
void core_on(lua_State* L, Results& out) {
  zym_hvid handler = lua_isnil(L, 1) ? 0 : checked_object(L, 1, "glintwork.on");
  std::string message = arg_string(L, 2, "glintwork.on");
  if (lua_type(L, 3) != LUA_TFUNCTION || lua_type(L, 4) != LUA_TFUNCTION)
    throw UsageError("glintwork.on: the behaviour must be a function");
  zym::ConnectOptions options;
  if (!lua_isnil(L, 5)) options.name = arg_string(L, 5, "glintwork.on");
  options.register_now = lua_toboolean(L, 6) != 0;
  zym::Callback cb = callback_of(L, 3, 4, closure_name(message, options.name));
  out.push_back(Out::integer_of(static_cast<int64_t>(zym::host().on(handler, message, cb, options).hvid())));
}

// core.bind(name, fn, adapter): every closure behaviour of that name calls fn.
void core_bind(lua_State* L, Results&) {
  std::string name = arg_string(L, 1, "glintwork.bind");
  if (lua_type(L, 2) != LUA_TFUNCTION || lua_type(L, 3) != LUA_TFUNCTION)
    throw UsageError("glintwork.bind: argument 2 must be a function");
  zym::host().bind(name, callback_of(L, 2, 3, name));
}

// core.unbind(name) -> {behaviour HVID, ...}: the closures left without a function
void core_unbind(lua_State* L, Results& out) {
  Out list = Out::table();
  for (const zym::Connection& c : zym::host().unbind(arg_string(L, 1, "glintwork.unbind")))
    list.append(Out::integer_of(static_cast<int64_t>(c.hvid())));
  out.push_back(std::move(list));
}

zym::Connection connection_arg(lua_State* L) {
  return zym::Connection(static_cast<zym_hvid>(arg_integer(L, 1, "glintwork connection")));
}

void core_connected(lua_State* L, Results& out) { out.push_back(Out::boolean(connection_arg(L).connected())); }
void core_blocked(lua_State* L, Results& out) { out.push_back(Out::boolean(connection_arg(L).blocked())); }
void core_block(lua_State* L, Results&) { connection_arg(L).block(); }
void core_unblock(lua_State* L, Results&) { connection_arg(L).unblock(); }
void core_disconnect(lua_State* L, Results&) { connection_arg(L).disconnect(); }

// core.restore(path, pass) -> {name = value}, {{behaviour, message, handler, name}, ...}
void core_restore(lua_State* L, Results& out) {
  std::string path = arg_string(L, 1, "glintwork.restore");
  zym::RestoreOptions options;
  options.run_restore_pass = lua_toboolean(L, 2) != 0;
  std::vector<zym::UnboundClosure> unbound;
  out.push_back(restore_values(path, options, unbound));
  Out list = Out::table();
  for (const zym::UnboundClosure& u : unbound) {
    Out item = Out::table();
    item.add("behaviour", Out::integer_of(static_cast<int64_t>(u.behaviour)));
    item.add("message", Out::string(u.message));
    item.add("handler", u.handler != 0 ? Out::integer_of(static_cast<int64_t>(u.handler)) : Out::nil());
    item.add("name", u.name.empty() ? Out::nil() : Out::string(u.name));
    list.append(std::move(item));
  }
  out.push_back(std::move(list));
}

// What glintwork.lua gives core.init: the function every failure of a send
// goes through before it is raised (so that it reads as the module's other
// errors do), its wrappers by HVID (the send's upvalue), the function that
// makes one, and the one that makes a table of wrappers into host form.
char kLift = 0, kWrapFn = 0, kUnwrapFn = 0;
// The slot of a wrapper (a table) that holds its zym handle.
char kRawKey = 0;

// The zym handle a wrapper at `index` stands for, in its place; a table
// that is no wrapper goes through the module's unwrap. Lua context.
void unwrap_arg(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TTABLE) return;
  if (lua_rawgetp(L, index, &kRawKey) != LUA_TNIL) {
    lua_replace(L, index);
    return;
  }
  lua_pop(L, 1);
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kUnwrapFn) != LUA_TFUNCTION) {
    lua_pop(L, 1);
    return;
  }
  lua_pushvalue(L, index);
  lua_call(L, 1, 1);
  lua_replace(L, index);
}

// h:send(message [, data]) -> handled, handler, ran. SENDMESSAGE as a method
// caller makes it, then the report the module made of that send: plain
// arguments go straight into the call's variables. Its upvalue is the
// table of wrappers by HVID.
int core_send(lua_State* L) {
  unwrap_arg(L, 1);
  if (lua_gettop(L) >= 3) unwrap_arg(L, 3);
  zym::SendOutcome report;
  auto send_now = [L, &report] {
    RefUd* r = marked_object(L, 1);
    if (r == nullptr) r = test_object(L, 1);
    if (r == nullptr) throw UsageError("glintwork.send: call it as h:send(message [, data]) on a handler");
    if (r->session != session()) throw UsageError("glintwork.send: " + object_fault(*r));
    if (lua_type(L, 2) != LUA_TSTRING) throw UsageError("glintwork.send: the message must be a string");
    static const zym::MethodHandle send = zym::host().method_handle(zym::framework::kSendMessage);
    zym::Value& out = entry_detail::g_result;  // a procedure's: nothing comes back
    bool done = false;
    {
      zym::ArgVars vars;
      if (plain_args(L, 2, lua_gettop(L), vars)) {
        preset_handler(L);  // for the closures the send runs
        if (!zym::host().call_method_if_live(r->hvid, send, vars, out))
          throw UsageError("glintwork.send: " + object_fault(*r));
        done = true;
      }
    }
    if (!done) {
      ArgValues values;
      if (values.fill(L, 2, "glintwork.send")) out = zym::host().call_method(r->hvid, send, values.values());
      else out = zym::host().call_method(r->hvid, zym::framework::kSendMessage, args_from(L, 2, "glintwork.send"));
    }
    report = zym::host().last_send();
    return 0;
  };
  const bool no_data = lua_isnoneornil(L, 3);
  int n = entry_detail::guarded(L, [&send_now, no_data] {
    try {
      return send_now();
    } catch (const zym::Error&) {
      if (no_data) zym::rethrow_dataless_send_failure();
      throw;
    }
  });
  if (n < 0) {  // every C++ object of the call is gone
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kLift) == LUA_TFUNCTION) {
      lua_insert(L, -2);
      lua_call(L, 1, 1);
    } else {
      lua_pop(L, 1);
    }
    return lua_error(L);
  }
  lua_pushboolean(L, report.handled);
  if (report.handler == 0) {
    lua_pushnil(L);
  } else if (lua_rawgeti(L, lua_upvalueindex(1), static_cast<lua_Integer>(report.handler)) == LUA_TNIL) {
    lua_pop(L, 1);  // no wrapper held for it yet: one is made
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kWrapFn);
    lua_pushinteger(L, static_cast<lua_Integer>(report.handler));
    lua_call(L, 1, 1);
  }
  lua_pushinteger(L, static_cast<lua_Integer>(report.ran));
  return 3;
}

// core.init(lift, wrapped, wrap_hvid, unwrap) -> the send
int core_init(lua_State* L) {
  for (int i = 1; i <= 4; ++i) luaL_checktype(L, i, i == 2 ? LUA_TTABLE : LUA_TFUNCTION);
  lua_pushvalue(L, 2);
  lua_pushcclosure(L, core_send, 1);
  lua_insert(L, 1);
  lua_remove(L, 3);
  char* keys[] = {&kLift, &kWrapFn, &kUnwrapFn};
  for (int i = 3; i >= 1; --i) lua_rawsetp(L, LUA_REGISTRYINDEX, keys[i - 1]);
  return 1;
}

// core.object(hvid [, gone]) -> the zym handle of a live object, or nil;
// with `gone` true, a handle also for one that went (it reports itself as
// destroyed), for a handler a send's report names.
void core_object(lua_State* L, Results& out) {
  auto h = static_cast<zym_hvid>(arg_integer(L, 1, "glintwork.object"));
  bool gone = lua_toboolean(L, 2) != 0;
  out.push_back(h != 0 && (gone || zym::host().is_object(h)) ? Out::object(h) : Out::nil());
}

const luaL_Reg kCore[] = {{"object", entry<core_object>},   {"init", core_init},
                          {"on", entry<core_on>},           {"bind", entry<core_bind>},
                          {"unbind", entry<core_unbind>},   {"connected", entry<core_connected>},
                          {"blocked", entry<core_blocked>}, {"block", entry<core_block>},
                          {"unblock", entry<core_unblock>}, {"disconnect", entry<core_disconnect>},
                          {"restore", entry<core_restore>}, {nullptr, nullptr}};

int open_core(lua_State* L) {
  luaL_newlib(L, kCore);
  lua_pushlightuserdata(L, &kRawKey);
  lua_setfield(L, -2, "RAWKEY");
  return 1;
}

}  // namespace

void preload_core(lua_State* L) { preload(L, "glintwork.core", open_core); }

}  // namespace zymlua
