// boundary_crossing.hpp -- what the two directions of the boundary share:
// the Lua error now crossing the host on its way back to Lua, and a text of
// any Lua value made under protection.
#pragma once

#include <lua.hpp>

#include <string>

namespace zymlua {

// A Lua error raised in a Lua routine the host called is kept aside while
// it crosses the host as a zym::Error; the trampoline that catches that
// error raises the Lua value again unchanged. Pushes that value (nil for a
// nil error) and forgets it: false, pushing nothing, when none is kept.
bool push_pending_error(lua_State* L);

// A readable text of the value at `index`, whatever it is.
std::string protected_tostring(lua_State* L, int index);

}  // namespace zymlua
