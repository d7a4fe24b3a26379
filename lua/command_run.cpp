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

// Texts are handled by their lengths throughout: a message may hold NUL bytes.
int traceback(lua_State* L) {
  size_t n = 0;
  const char* msg = lua_tolstring(L, 1, &n);  // a string, or a number made one
  if (msg == nullptr) {
    if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) msg = lua_tolstring(L, -1, &n);
    else msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1)), n = std::strlen(msg);
  }
  lua_pushlstring(L, msg, n);
  lua_pushliteral(L, "\n");
  luaL_traceback(L, L, nullptr, 1);
  lua_concat(L, 3);
  // An error raised in a Lua routine that the host called also shows where
  // it was raised; the traceback kept for it starts with the same message.
  zymlua::push_inner_traceback(L);
  size_t inner_n = 0;
  const char* inner = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &inner_n) : nullptr;
  if (inner != nullptr && inner_n >= n && std::memcmp(inner, msg, n) == 0) {
    lua_pushliteral(L, "\nraised inside a routine called by the host:");
    lua_pushlstring(L, inner + n, inner_n - n);
    lua_remove(L, -3);  // the inner traceback itself
    lua_concat(L, 3);
  } else {
    lua_pop(L, 1);
  }
  return 1;
}

}  // namespace

void report_error(lua_State* L) {
  size_t n = 0;
  const char* msg = lua_tolstring(L, -1, &n);
  if (msg == nullptr) msg = "(error object is not a string)", n = std::strlen(msg);
  std::fflush(stdout);  // what the code wrote before it failed comes first
  std::fputs("zym: ", stderr);
  std::fwrite(msg, 1, n, stderr);
  std::fputc('\n', stderr);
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
