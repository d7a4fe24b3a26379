// preload.cpp -- `require "glintwork"` inside the zym command: the Lua
// module's text is built in, so no search path need name where it lies;
// and the offering of a loader to require in general.
#include <cstddef>

#include "lua/library.hpp"
#include "lua/lzym.hpp"

namespace zymlua {

extern const char kGlintworkSource[];
extern const size_t kGlintworkSourceSize;

namespace {

int load_glintwork(lua_State* L) {
  if (luaL_loadbuffer(L, kGlintworkSource, kGlintworkSourceSize, "@glintwork.lua") != LUA_OK) return lua_error(L);
  lua_pushvalue(L, 1);  // the module's name, as require gives it to a file
  lua_call(L, 1, 1);
  return 1;
}

}  // namespace

void preload(lua_State* L, const char* name, lua_CFunction loader) {
  luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_PRELOAD_TABLE);
  lua_pushcfunction(L, loader);
  lua_setfield(L, -2, name);
  lua_pop(L, 1);
}

void preload_glintwork(lua_State* L) { preload(L, "glintwork", load_glintwork); }

}  // namespace zymlua
