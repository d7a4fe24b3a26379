// zym_main.cpp -- the zym command: loads the module into the host, opens a
// Lua state with the library `zym`, then runs what the command line asks.
// Exit status: 0 on success, 1 on an uncaught error, 2 on a usage error.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/embed.hpp"
#include "lua/command_inspect.hpp"
#include "lua/command_options.hpp"
#include "lua/command_run.hpp"
#include "lua/lzym.hpp"
#include "lua/repl.hpp"

namespace {

constexpr const char* kVersion = "zym 0.1.0 (glintwork), " LUA_RELEASE;
constexpr const char* kModuleFile = "zym_glintwork.so";

struct Run {
  const zymcmd::Options* options;
  int argc;
  char** argv;
  bool ok;
};

// The module's file: --module, else ZYM_MODULE, else beside the command (as
// in a build tree), else where an installed tree keeps it next to ours.
std::string module_path(const zymcmd::Options& o) {
  if (!o.module.empty()) return o.module;
  const char* env = std::getenv("ZYM_MODULE");
  if (env != nullptr && env[0] != '\0') return env;
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return kModuleFile;
  std::string dir(self, static_cast<size_t>(n));
  dir.erase(dir.find_last_of('/') + 1);
  std::string beside = dir + kModuleFile;
  std::string installed = dir + ZYM_INSTALLED_MODULE_DIR "/" + kModuleFile;
  return access(beside.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0 ? installed : beside;
}

// ---- in Lua's context from here on: no C++ objects with destructors ----------

// arg[0] is the script, arg[1..] its arguments, arg[-1..] what came before.
void make_arg_table(lua_State* L, int argc, char** argv, int script) {
  int zero = script >= 0 ? script : argc;
  lua_createtable(L, argc - zero, zero);
  for (int i = 0; i < argc; ++i) {
    lua_pushstring(L, argv[i]);
    lua_rawseti(L, -2, i - zero);
  }
  lua_setglobal(L, "arg");
}

bool has_code(const zymcmd::Options& o) {
  for (const zymcmd::Step& s : o.steps)
    if (s.kind == zymcmd::Step::Kind::Execute) return true;
  return false;
}

bool run_steps(lua_State* L, const zymcmd::Options& o) {
  for (const zymcmd::Step& s : o.steps) {
    int status;
    if (s.kind == zymcmd::Step::Kind::Execute) {
      status = luaL_loadbuffer(L, s.text.data(), s.text.size(), "=(command line)");
      if (status != LUA_OK) {
        zymcmd::report_error(L);
        return false;
      }
      status = zymcmd::call_reporting(L, 0, 0);
    } else {
      lua_getglobal(L, "require");
      lua_pushstring(L, s.text.c_str());
      status = zymcmd::call_reporting(L, 1, 1);
      if (status == LUA_OK) lua_setglobal(L, s.text.c_str());
    }
    if (status != LUA_OK) return false;
  }
  return true;
}

bool run_script(lua_State* L, const Run& r) {
  const char* name = r.argv[r.options->script];
  bool from_stdin = name[0] == '-' && name[1] == '\0';
  int status = luaL_loadfile(L, from_stdin ? nullptr : name);
  if (status != LUA_OK) {
    zymcmd::report_error(L);
    return false;
  }
  int nargs = r.argc - r.options->script - 1;
  luaL_checkstack(L, nargs + 2, "too many arguments to the script");
  for (int i = r.options->script + 1; i < r.argc; ++i) lua_pushstring(L, r.argv[i]);
  return zymcmd::call_reporting(L, nargs, 0) == LUA_OK;
}

bool run_stdin(lua_State* L) {
  if (luaL_loadfile(L, nullptr) != LUA_OK) {
    zymcmd::report_error(L);
    return false;
  }
  return zymcmd::call_reporting(L, 0, 0) == LUA_OK;
}

int protected_main(lua_State* L) {
  Run& r = *static_cast<Run*>(lua_touserdata(L, 1));
  const zymcmd::Options& o = *r.options;
  luaL_openlibs(L);
  luaL_requiref(L, "zym", luaopen_zym, 1);
  lua_pop(L, 1);
  zymlua::preload_glintwork(L);
  make_arg_table(L, r.argc, r.argv, o.script);
  if (o.show_version) std::printf("%s\n", kVersion);
  r.ok = run_steps(L, o);
  if (!r.ok) return 0;
  bool terminal = isatty(STDIN_FILENO) != 0;
  if (o.script >= 0) {
    r.ok = run_script(L, r);
    if (!r.ok) return 0;
  }
  if (o.interactive) {
    if (terminal && !o.show_version) std::printf("%s\n", kVersion);
    zymcmd::repl(L);
  } else if (o.script < 0 && !has_code(o) && !o.show_version) {
    // Nothing else asked for (-l only loads libraries): a prompt on a
    // terminal, else standard input is the script.
    if (!terminal) {
      r.ok = run_stdin(L);
      return 0;
    }
    std::printf("%s\n", kVersion);
    zymcmd::repl(L);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  zymcmd::Options o = zymcmd::parse_options(argc, argv);
  if (!o.error.empty()) {
    std::fprintf(stderr, "zym: %s\n%s", o.error.c_str(), zymcmd::usage_text("zym").c_str());
    return 2;
  }
  if (o.help) {
    std::fputs(zymcmd::usage_text("zym").c_str(), stdout);
    return 0;
  }
  if (o.version_only) {
    std::printf("%s\n", kVersion);
    return 0;
  }
  if (!o.inspect.empty()) return zymcmd::inspect_file(o.inspect);  // needs no module: no class is defined
  if (!o.no_module) {
    std::string path = module_path(o);
    try {
      if (zym::host().load_module(path) == 0) {
        std::fprintf(stderr, "zym: the module %s failed to start\n", path.c_str());
        return 1;
      }
    } catch (const zym::Error& e) {
      // The host's refusals (cannot open, already loaded, no entry) name
      // the module themselves; an error the module raised while starting
      // is told as raised while loading it.
      if (e.message().find(path) != std::string::npos)
        std::fprintf(stderr, "zym: %s\n", e.what());
      else
        std::fprintf(stderr, "zym: cannot load module %s: %s\n", path.c_str(), e.what());
      return 1;
    }
  }
  if (o.trace) zym::host().trace(true);
  lua_State* L = luaL_newstate();
  if (L == nullptr) {
    std::fprintf(stderr, "zym: cannot create a Lua state: not enough memory\n");
    return 1;
  }
  Run r{&o, argc, argv, false};
  lua_pushcfunction(L, protected_main);
  lua_pushlightuserdata(L, &r);
  if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
    zymcmd::report_error(L);
    r.ok = false;
  }
  lua_close(L);
  std::fflush(stdout);
  return r.ok ? 0 : 1;
}
