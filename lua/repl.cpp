// repl.cpp -- the interactive prompt: an expression's values are printed,
// a statement is run, an unfinished chunk asks for more lines. Runs in Lua's
// context: plain C buffers only, no C++ object with a destructor.
#include "lua/repl.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <readline/history.h>
#include <readline/readline.h>

#include "lua/command_run.hpp"

namespace zymcmd {

namespace {

constexpr const char* kPrompt = "zym> ";
constexpr const char* kMorePrompt = "zym>> ";
constexpr int kHistoryLines = 1000;
constexpr size_t kLineMax = 4096;

bool g_terminal = false;
char g_history_path[4096] = "";

void history_path() {
  const char* explicit_path = std::getenv("ZYM_HISTORY");
  const char* home = std::getenv("HOME");
  if (explicit_path != nullptr && explicit_path[0] != '\0')
    std::snprintf(g_history_path, sizeof g_history_path, "%s", explicit_path);
  else if (home != nullptr && home[0] != '\0')
    std::snprintf(g_history_path, sizeof g_history_path, "%s/.zym_history", home);
}

// Pushes the next line without its newline; false at end of input.
bool read_line(lua_State* L, const char* prompt) {
  if (g_terminal) {
    char* line = readline(prompt);
    if (line == nullptr) return false;
    if (line[0] != '\0') {
      add_history(line);
      // At once, so a session ended by Ctrl-C or a crash keeps its lines.
      if (g_history_path[0] != '\0') append_history(1, g_history_path);
    }
    lua_pushstring(L, line);  // a memory error here leaks one line, nothing else
    std::free(line);
    return true;
  }
  static char buffer[kLineMax];
  std::fputs(prompt, stdout);
  std::fflush(stdout);
  // A line longer than the buffer is read in pieces and joined.
  int pieces = 0;
  while (std::fgets(buffer, sizeof buffer, stdin) != nullptr) {
    size_t n = std::strlen(buffer);
    bool whole = n > 0 && buffer[n - 1] == '\n';
    if (whole) buffer[--n] = '\0';
    lua_pushlstring(L, buffer, n);
    if (++pieces > 1) lua_concat(L, 2);
    if (whole) break;
  }
  return pieces > 0;
}

// The line on top compiled as "return line": an expression to print.
bool load_expression(lua_State* L) {
  const char* line = lua_tostring(L, -1);
  const char* code = lua_pushfstring(L, "return %s;", line);
  int status = luaL_loadbuffer(L, code, std::strlen(code), "=stdin");
  if (status == LUA_OK) {
    lua_remove(L, -2);  // the "return" text; the line stays below the chunk
    return true;
  }
  lua_pop(L, 2);
  return false;
}

bool unfinished(lua_State* L, int status) {
  if (status != LUA_ERRSYNTAX) return false;
  size_t n = 0;
  const char* msg = lua_tolstring(L, -1, &n);
  const char* eof = "<eof>";
  size_t k = std::strlen(eof);
  return n >= k && std::strcmp(msg + n - k, eof) == 0;
}

// With the first line on top, reads more lines while the chunk is
// unfinished; leaves the compiled chunk (or the error) above the text.
int load_statement(lua_State* L) {
  for (;;) {
    size_t n = 0;
    const char* text = lua_tolstring(L, -1, &n);
    int status = luaL_loadbuffer(L, text, n, "=stdin");
    if (!unfinished(L, status)) return status;
    lua_pop(L, 1);
    if (!read_line(L, kMorePrompt)) return status;
    lua_pushliteral(L, "\n");
    lua_insert(L, -2);
    lua_concat(L, 3);
  }
}

void print_results(lua_State* L, int base) {
  int n = lua_gettop(L) - base;
  if (n <= 0) return;
  luaL_checkstack(L, LUA_MINSTACK, "too many results to print");
  lua_getglobal(L, "print");
  lua_insert(L, base + 1);
  call_reporting(L, n, 0);
}

}  // namespace

void repl(lua_State* L) {
  g_terminal = isatty(STDIN_FILENO) != 0;
  if (g_terminal) {
    history_path();
    using_history();
    stifle_history(kHistoryLines);
    // A missing file is made now: lines are appended to it as they come.
    if (g_history_path[0] != '\0' && read_history(g_history_path) == ENOENT) write_history(g_history_path);
  }
  int base = lua_gettop(L);
  while (read_line(L, kPrompt)) {
    int status = LUA_OK;
    if (!load_expression(L)) status = load_statement(L);
    if (status == LUA_OK) {
      lua_remove(L, -2);  // the text
      if (call_reporting(L, 0, LUA_MULTRET) == LUA_OK) print_results(L, base);
    } else {
      report_error(L);
    }
    lua_settop(L, base);
  }
  std::fputs("\n", stdout);
  std::fflush(stdout);
  if (g_terminal && g_history_path[0] != '\0') write_history(g_history_path);
}

}  // namespace zymcmd
