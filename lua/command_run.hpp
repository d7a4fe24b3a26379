// command_run.hpp -- running Lua code for the zym command and reporting an
// uncaught error as "zym: message" with a traceback on standard error.
#pragma once

#include <lua.hpp>

namespace zymcmd {

// Calls the function below its `narg` arguments on the stack with a
// traceback handler; on failure reports the error and returns its status.
int call_reporting(lua_State* L, int narg, int nres);

// Reports the error value on top (a load failure, say) and pops it.
void report_error(lua_State* L);

}  // namespace zymcmd
