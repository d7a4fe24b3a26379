// lib_tools.cpp -- seeing what the framework does: zym.graph, the handler
// forest as DOT text or a picture, and zym.trace, the road of every send.
#include "lua/handles.hpp"
#include "lua/library.hpp"

namespace zymlua {

// zym.graph() -> DOT text; zym.graph(path) writes .dot/.gv text or renders
// .svg/.png, and returns nothing.
void lib_graph(lua_State* L, Results& out) {
  if (arg_is_nil(L, 1)) {
    out.push_back(Out::string(zym::host().graph()));
    return;
  }
  zym::host().graph(arg_string(L, 1, "zym.graph"));
}

// zym.trace(on): each send's steps on standard error while on.
void lib_trace(lua_State* L, Results&) {
  if (lua_type(L, 1) != LUA_TBOOLEAN)
    throw UsageError(std::string("zym.trace: argument 1 must be a boolean (got ") + lua_kind(L, 1) + ")");
  zym::host().trace(lua_toboolean(L, 1) != 0);
}

}  // namespace zymlua
