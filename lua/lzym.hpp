// lzym.hpp -- opening the Lua library `zym` in a Lua state, for the zym
// command and for any C++ program that embeds Lua beside the host.
#pragma once

#include <lua.hpp>

// Pushes the library table; use with luaL_requiref(L, "zym", luaopen_zym, 1).
// Call it once per state, from any of its threads; the host must outlive the
// state or the state must be closed first (routines it defined then fail
// with an error).
int luaopen_zym(lua_State* L);

namespace zymlua {
// Pushes the traceback of the last Lua error that went through the host
// (where it was raised, inside a routine the host called), or nil when
// there was none since the last push. Raises only on memory errors.
void push_inner_traceback(lua_State* L);

// Offers the built-in Lua module `glintwork` to require (package.preload).
// Needs the package library open; raises only on memory errors.
void preload_glintwork(lua_State* L);
}  // namespace zymlua
