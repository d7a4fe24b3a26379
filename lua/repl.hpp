// repl.hpp -- the zym command's interactive prompt.
#pragma once

#include <lua.hpp>

namespace zymcmd {

// Reads, runs and prints until end of input. Lines typed at a terminal are
// edited with readline and kept in a history file between runs; from a pipe
// they are read plainly, with the prompt still shown.
void repl(lua_State* L);

}  // namespace zymcmd
