// lib_open.cpp -- the library table `zym` and the handles' metatables.
#include "lua/boundary.hpp"
#include "lua/handles.hpp"
#include "lua/library.hpp"
#include "lua/lzym.hpp"

namespace zymlua {

void push_inner_traceback(lua_State* L) { push_inner_traceback_slot(L); }

namespace {

// Its address is the registry key of the sentinel userdata. A value there tells luaopen_zym() that
// this state already has its metatables and caches.
const char kStateSentinel = 0;

// "call" and "version" are not listed, as luaopen_zym() adds them by hand. The null pair ends the
// list, here and in the tables below.
const luaL_Reg kFunctions[] = {{"new", entry<lib_new>},
                               {"destroy", entry<lib_destroy>},
                               {"callkw", entry<lib_callkw>},
                               {"method", entry<lib_method>},
                               {"var", entry<lib_var>},
                               {"procedure", entry<lib_procedure>},
                               {"func", entry<lib_func>},
                               {"class", entry<lib_class>},
                               {"exists", entry<lib_exists>},
                               {"byte", entry<lib_byte>},
                               {"int", entry<lib_int>},
                               {"long", entry<lib_long>},
                               {"long64", entry<lib_long64>},
                               {"double", entry<lib_double>},
                               {"objref", entry<lib_objref>},
                               {"array", entry<lib_array>},
                               {"type", entry<lib_type>},
                               {"ptr", entry<lib_ptr>},
                               {"deref", entry<lib_deref>},
                               {"assign", entry<lib_assign>},
                               {"free", entry<lib_free>},
                               {"field", entry<lib_field>},
                               {"setfield", entry<lib_setfield>},
                               {"valid", entry<lib_valid>},
                               {"isa", entry<lib_isa>},
                               {"classof", entry<lib_classof>},
                               {"hvid", entry<lib_hvid>},
                               {"stats", entry<lib_stats>},
                               {"save", entry<lib_save>},
                               {"restore", entry<lib_restore>},
                               {"reset", entry<lib_reset>},
                               {"load", entry<lib_load>},
                               {"routines", entry<lib_routines>},
                               {"inspect", entry<lib_inspect>},
                               {"graph", entry<lib_graph>},
                               {"trace", entry<lib_trace>},
                               {nullptr, nullptr}};

// __index is missing because open_state() sets it to the table of method callers. There is no
// __newindex, so obj.x = 1 raises a Lua error; fields are written through zym.setfield. No __gc is
// needed, since the handle owns nothing.
const luaL_Reg kObjectMethods[] = {{"__eq", entry<ref_eq>}, {"__tostring", entry<object_tostring>}, {nullptr, nullptr}};
// Lua tries __eq only for two userdata that are not the same one, so a handle compared with a
// number or nil is simply unequal and ref_eq is not run.
const luaL_Reg kPointerMethods[] = {{"__index", entry<pointer_index>},
                                    {"__newindex", entry<pointer_newindex>},
                                    {"__eq", entry<ref_eq>},
                                    {"__tostring", entry<pointer_tostring>},
                                    {nullptr, nullptr}};
const luaL_Reg kBoxMethods[] = {{"__index", entry<box_index>},
                                {"__newindex", entry<box_newindex>},
                                {"__tostring", entry<box_tostring>},
                                {"__gc", box_gc},
                                {nullptr, nullptr}};
// typed_gc is registered directly, without entry<>, like box_gc above. It is what frees the Value
// that push_typed() hands over.
const luaL_Reg kTypedMethods[] = {{"__tostring", entry<typed_tostring>}, {"__gc", typed_gc}, {nullptr, nullptr}};
const luaL_Reg kArgBoxMethods[] = {{"__index", entry<argbox_index>},
                                   {"__newindex", entry<argbox_newindex>},
                                   {"__tostring", entry<argbox_tostring>},
                                   {nullptr, nullptr}};

// Host errors are tables {message, text, code, routine}; they print as
// their message.
int error_tostring(lua_State* L) {
  // A message that is absent or no string is covered by the literal, which lands on top and so
  // becomes the result. A number counts as no string here.
  lua_getfield(L, 1, "message");
  if (lua_type(L, -1) != LUA_TSTRING) lua_pushliteral(L, "(host error)");
  return 1;
}

// Lua calls this when either operand is a host error, so both sides are converted: "failed: " ..
// err and err .. 5 both work, and a nil operand joins as "nil" instead of raising.
int error_concat(lua_State* L) {
  luaL_tolstring(L, 1, nullptr);
  luaL_tolstring(L, 2, nullptr);
  lua_concat(L, 2);
  return 1;
}

const luaL_Reg kErrorMethods[] = {{"__tostring", error_tostring}, {"__concat", error_concat}, {nullptr, nullptr}};

// A finaliser may run on any thread of the state, so the main thread is looked up in the registry
// and stands for the state in state_closed().
int sentinel_gc(lua_State* L) {
  lua_State* main = nullptr;
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
  main = lua_tothread(L, -1);
  lua_pop(L, 1);
  state_closed(main);
  return 0;
}

// The __metatable field also makes Lua's setmetatable refuse a table that carries it.
// lua_getmetatable() in C ignores the field, so test_handle() still compares the real table. The
// final store pops the table and leaves the stack balanced.
void new_meta(lua_State* L, const char* key, const luaL_Reg* methods, const char* name) {
  lua_newtable(L);
  luaL_setfuncs(L, methods, 0);
  lua_pushstring(L, name);
  lua_setfield(L, -2, "__name");
  lua_pushstring(L, name);
  lua_setfield(L, -2, "__metatable");  // getmetatable shows the name; the table stays ours
  lua_rawsetp(L, LUA_REGISTRYINDEX, key);
}

// Mode "v" makes the values weak: an entry goes once nothing else holds its handle or caller, and
// the next lookup makes a new one.
void new_cache(lua_State* L, const char* key) {
  lua_newtable(L);
  lua_createtable(L, 0, 1);
  lua_pushliteral(L, "v");
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
  lua_rawsetp(L, LUA_REGISTRYINDEX, key);
}

// Called as a plain function by luaopen_zym(), once per state, so the returned 0 has no effect and
// each step must leave the stack as it found it. The metatables come first because the later steps
// and the method callers fetch them from the registry.
int open_state(lua_State* L) {
  new_meta(L, &kObjectMeta, kObjectMethods, "zym object");
  new_meta(L, &kPointerMeta, kPointerMethods, "zym pointer");
  new_meta(L, &kBoxMeta, kBoxMethods, "zym variable");
  new_meta(L, &kTypedMeta, kTypedMethods, "zym typed value");
  new_meta(L, &kArgBoxMeta, kArgBoxMethods, "zym argument");
  // Built without new_meta(), so it has no __metatable field and getmetatable on a host error
  // gives this table itself.
  lua_newtable(L);
  luaL_setfuncs(L, kErrorMethods, 0);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kErrorMeta);
  new_cache(L, &kObjectCache);
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kObjectCache);
  // luaL_ref() pops the cache and files it under a free integer, which is then stored under
  // kObjectCacheRef for routine_of() to read. Both keys lead to the same table, so replacing the
  // cache under one alone would split it.
  lua_pushinteger(L, luaL_ref(L, LUA_REGISTRYINDEX));
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kObjectCacheRef);
  new_cache(L, &kPointerCache);
  new_cache(L, &kMethodCache);  // weak too: a caller nobody holds can go
  // obj.NAME looks in the method callers first, so obj:NAME(...) costs the
  // call alone once its caller exists; a missing one is made there.
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kMethodCache);
  // The method cache has the weak metatable from new_cache(), and __index joins __mode there. On a
  // missing name Lua calls make_method_caller with the cache and the key; it stores the new
  // caller, so the next lookup is a plain table hit.
  lua_getmetatable(L, -1);
  lua_pushcfunction(L, make_method_caller);
  lua_setfield(L, -2, "__index");
  lua_pop(L, 1);
  // The insert puts the metatable beneath the method cache, so that lua_setfield() takes the cache
  // as the value of __index. The pop then removes the metatable.
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kObjectMeta);
  lua_insert(L, -2);
  lua_setfield(L, -2, "__index");
  lua_pop(L, 1);
  open_routine_cache(L);
  // Finalised last at lua_close (it is marked first): then nothing of the
  // state may be called by the host any more.
  lua_newuserdatauv(L, 1, 0);
  // __gc has to be in the metatable before lua_setmetatable() runs, because Lua marks an object
  // for finalisation only at that moment.
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, sentinel_gc);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  // Keeps the sentinel alive until the state closes. Being stored last, it also shows that all
  // steps above succeeded: had one raised an error, the key would still be nil and the next load
  // would start again.
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kStateSentinel);
  return 0;
}

// Turns a C++ exception into a result, so that none passes through Lua's C frames and the caller
// raises its Lua error only after the handler has been left.
bool mark_open(lua_State* L) noexcept {
  try {
    open_boundary(L);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

}  // namespace zymlua

int luaopen_zym(lua_State* L) {
  using namespace zymlua;
  // A second load in the same state finds the sentinel and builds only a new library table. The
  // metatables stay the same, so handles made earlier are still recognised.
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kStateSentinel);
  bool fresh = lua_isnil(L, -1);
  lua_pop(L, 1);
  if (fresh) {
    open_state(L);
    if (!mark_open(L)) return luaL_error(L, "zym: out of memory");
  }
  preload_core(L);  // for the Lua module glintwork
  luaL_newlib(L, kFunctions);
  push_lib_call(L);
  lua_setfield(L, -2, "call");
  lua_pushliteral(L, "glintwork 0.1.0");
  lua_setfield(L, -2, "version");
  return 1;
}
