// command_run.cpp -- protected calls with a traceback, and error reports.
// Runs in Lua's context: no C++ object with a destructor lives here.
#include "lua/command_run.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "lua/lzym.hpp"

namespace zymcmd {

namespace {

// Ctrl-C while Lua code runs stops that code with an error, as a Lua
// interpreter does: the handler only arms a hook, which raises the error at
// the next Lua instruction (never inside host code).
lua_State* g_running = nullptr;

void stop_hook(lua_State* L, lua_Debug*) {
  lua_sethook(L, nullptr, 0, 0);
  luaL_error(L, "interrupted");
}

void on_interrupt(int signal) {
  std::signal(signal, SIG_DFL);  // a second Ctrl-C ends the command
  lua_sethook(g_running, stop_hook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, 1);
}

int traceback(lua_State* L) {
  const char* msg = lua_tostring(L, 1);  // a string, or a number made one
  if (msg == nullptr) {
    if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING)
      msg = lua_tostring(L, -1);
    else
      msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
  }
  luaL_traceback(L, L, msg, 1);
  // An error raised in a Lua routine that the host called also shows where
  // it was raised; the traceback kept for it starts with the same message.
  zymlua::push_inner_traceback(L);
  if (lua_type(L, -1) == LUA_TSTRING && std::strncmp(lua_tostring(L, -1), msg, std::strlen(msg)) == 0) {
    const char* inner = lua_tostring(L, -1) + std::strlen(msg);
    lua_pop(L, 1);
    lua_pushfstring(L, "\nraised inside a routine called by the host:%s", inner);
    lua_concat(L, 2);
  } else {
    lua_pop(L, 1);
  }
  return 1;
}

}  // namespace

void report_error(lua_State* L) {
  const char* msg = lua_tostring(L, -1);
  if (msg == nullptr) msg = "(error object is not a string)";
  std::fflush(stdout);  // what the code wrote before it failed comes first
  std::fprintf(stderr, "zym: %s\n", msg);
  std::fflush(stderr);
  lua_pop(L, 1);
}

int call_reporting(lua_State* L, int narg, int nres) {
  int base = lua_gettop(L) - narg;
  lua_pushcfunction(L, traceback);
  lua_insert(L, base);
  // Where an earlier command's error was raised is no part of this one's report.
  zymlua::push_inner_traceback(L);
  lua_pop(L, 1);
  lua_State* outer = g_running;
  g_running = L;
  void (*previous)(int) = std::signal(SIGINT, on_interrupt);
  int status = lua_pcall(L, narg, nres, base);
  std::signal(SIGINT, previous);
  g_running = outer;
  lua_remove(L, base);
  if (status != LUA_OK) report_error(L);
  return status;
}

}  // namespace zymcmd
