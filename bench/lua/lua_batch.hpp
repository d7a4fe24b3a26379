// lua_batch.hpp -- how the Lua benchmarks run their cases: a state made
// ready once, and a chunk that returns a function of a count, called with
// kBatch per benchmark iteration, its time counted per operation as "ns/op".
#pragma once

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <cstdio>
#include <string>

#include "lua/lzym.hpp"

namespace bench {

// A Lua state with the standard libraries and the library zym open, the
// module glintwork ready to be required, and `setup` run in it. A setup
// that fails is printed; the cases that needed it then fail on their own.
inline lua_State* new_lua_state(const char* setup) {
  lua_State* s = luaL_newstate();
  luaL_openlibs(s);
  luaL_requiref(s, "zym", luaopen_zym, 1);
  lua_pop(s, 1);
  zymlua::preload_glintwork(s);
  if (luaL_dostring(s, setup) != LUA_OK) std::fprintf(stderr, "setup: %s\n", lua_tostring(s, -1));
  return s;
}

inline constexpr int kBatch = 1000;

inline void batch_counter(benchmark::State& st) {
  st.counters["ns/op"] = benchmark::Counter(static_cast<double>(st.iterations()) * kBatch,
                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// `code` returns function(count) ... end: it is run with kBatch for every
// iteration; a failure to load or run it is the benchmark's error.
inline void run_lua_batch(benchmark::State& st, lua_State* L, const std::string& code) {
  if (luaL_dostring(L, code.c_str()) != LUA_OK) {
    st.SkipWithError(lua_tostring(L, -1));
    lua_pop(L, 1);
    return;
  }
  int fn = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : st) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
    lua_pushinteger(L, kBatch);
    if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
      st.SkipWithError(lua_tostring(L, -1));
      lua_pop(L, 1);
      break;
    }
  }
  luaL_unref(L, LUA_REGISTRYINDEX, fn);
  batch_counter(st);
}

}  // namespace bench
