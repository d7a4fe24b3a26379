// lua_module.cpp -- the library `zym` as a C module for any Lua 5.4
// interpreter: `require "zym"` starts the host in that process, loads the
// framework's module into it once, then opens the library as the zym
// command does.
//
// The Lua interpreter loads this file with its own symbols local to it;
// the framework's module, loaded next, resolves the host's operations from
// the process, so the host library is made global first.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host/embed.hpp"
#include "lua/lzym.hpp"

namespace {

constexpr const char* kModuleFile = "zym_glintwork.so";

// This file's own folder, with its '/'; "" when the loader cannot tell.
std::string own_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&own_folder), &info) == 0 || info.dli_fname == nullptr) return "";
  std::string path = info.dli_fname;
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// ZYM_MODULE, else beside this file (a build tree), else where an
// installed tree keeps the module relative to the Lua C folder.
std::string module_path() {
  const char* env = std::getenv("ZYM_MODULE");
  if (env != nullptr && env[0] != '\0') return env;
  std::string dir = own_folder();
  std::string beside = dir + kModuleFile;
  std::string installed = dir + ZYM_LUA_TO_MODULE "/" + kModuleFile;
  return access(beside.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0 ? installed : beside;
}

// The host library's symbols, local to this module so far, go global: a
// module loaded later finds ZYM_* in the process as it does under zym.
bool host_made_global(std::string& why) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&zym::host), &info) == 0 || info.dli_fname == nullptr) {
    why = "zym: cannot find the host library in this process";
    return false;
  }
  if (dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL) == nullptr) {
    const char* e = dlerror();
    why = std::string("zym: cannot share the host library with the module: ") + (e ? e : "unknown reason");
    return false;
  }
  return true;
}

bool started = false;  // the module is loaded once per process, for every state

// Empty on success, else the text to raise. No Lua call in here.
std::string start_host() noexcept {
  if (started) return "";
  try {
    std::string why;
    if (!host_made_global(why)) return why;
    std::string path = module_path();
    try {
      if (zym::host().load_module(path) == 0) return "zym: the module " + path + " failed to start";
    } catch (const zym::Error& e) {
      if (e.message().find(path) != std::string::npos) return std::string("zym: ") + e.what();
      return "zym: cannot load module " + path + ": " + e.what();
    }
    started = true;
    return "";
  } catch (const std::exception& e) {
    return std::string("zym: cannot start the host: ") + e.what();
  } catch (...) {
    return "zym: cannot start the host";
  }
}

}  // namespace

// The name Lua's loader looks for; the C++ opener of the same name is the
// zym command's.
int zym_lua_module_open(lua_State* L) __asm__("luaopen_zym") __attribute__((visibility("default"), used));

int zym_lua_module_open(lua_State* L) {
  static char why[512];  // the failure's text, kept past every C++ object
  {
    std::string text = start_host();
    size_t n = text.copy(why, sizeof why - 1);
    why[n] = '\0';
  }
  if (why[0] != '\0') return luaL_error(L, "%s", why);
  return luaopen_zym(L);
}
