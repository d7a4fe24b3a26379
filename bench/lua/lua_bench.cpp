// lua_bench.cpp -- what a call across the Lua binding costs, as a ratio to
// a plain Lua function call measured in the same run. Each case runs a Lua
// loop of kBatch operations per benchmark iteration.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench/figures.hpp"
#include "host/embed.hpp"
#include "lua/lzym.hpp"

namespace {

constexpr int kBatch = 1000;

struct Case {
  const char* name;
  const char* body;  // one operation; `o` is an object, `t` a 100-integer sequence
};

const Case kCases[] = {
    {"lua_call", "f(i)"},
    {"method_call", "o:RESETRESTORED()"},
    {"lua_routine_via_host", "zym.call('IDENTITY', i)"},
    {"field_read", "zym.field(o, 'ZYMFWSAVEABLE_VERSION')"},
    {"sequence_100_to_host", "zym.type(t)"},
};

lua_State* state() {
  static lua_State* L = [] {
    lua_State* s = luaL_newstate();
    luaL_openlibs(s);
    luaL_requiref(s, "zym", luaopen_zym, 1);
    lua_pop(s, 1);
    const char* setup =
        "function f(x) return x end\n"
        "o = zym.new('ZYMFWSAVEABLE')\n"
        "t = {} for i = 1, 100 do t[i] = i end\n"
        "zym.func('IDENTITY', function(x) return x end)\n";
    if (luaL_dostring(s, setup) != LUA_OK) std::fprintf(stderr, "setup: %s\n", lua_tostring(s, -1));
    return s;
  }();
  return L;
}

void BM_Binding(benchmark::State& st, const Case& c) {
  lua_State* L = state();
  std::string code = std::string("return function(n) for i = 1, n do ") + c.body + " end end";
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
  st.counters["ns/op"] = benchmark::Counter(static_cast<double>(st.iterations()) * kBatch,
                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Prints the usual table, then each operation over the plain Lua call.
class RatioReporter : public bench::FigureReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto figures = with("ns/op");
    auto anchor = figures.find("lua_call");
    if (anchor == figures.end()) return;
    double anchor_ns = ns_per_op(anchor->second);
    std::printf("\n%-24s %10s %8s\n", "operation", "ns/op", "ratio");
    for (const Case& c : kCases) {
      auto it = figures.find(c.name);
      if (it == figures.end()) continue;
      double ns = ns_per_op(it->second);
      std::printf("%-24s %10.1f %7.1fx\n", c.name, ns, ns / anchor_ns);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  zym::host().load_module(ZYM_MODULE_PATH);
  for (const Case& c : kCases) benchmark::RegisterBenchmark(c.name, BM_Binding, c);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
