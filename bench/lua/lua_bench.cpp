// lua_bench.cpp -- what a call across the Lua binding costs, as a ratio to
// a plain Lua function call measured in the same run. Each case runs
// kBatch operations per benchmark iteration: a Lua loop for the calls
// from Lua, a C++ loop for the module's calls into Lua routines.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench/figures.hpp"
#include "bench/lua/lua_batch.hpp"
#include "host/embed.hpp"

namespace {

constexpr double kAim = 5.0;  // a call across the binding within this factor of a Lua call

struct Case {
  const char* name;
  const char* body;  // one operation; `o` is a module object, `e` a host-program one, `t` a 100-integer sequence
  double aim;        // 0: shown only
};

const Case kCases[] = {
    {"lua_call", "f(i)", 0},
    {"method_call", "e:ECHO(i)", kAim},
    {"module_method_call", "o:RESETRESTORED()", 0},  // adds what the module's method itself does
    {"routine_call", "zym.call('BENCHECHO', i)", kAim},
    {"lua_routine_via_host", "zym.call('IDENTITY', i)", 0},  // crosses twice: into the host, back into Lua
    {"field_read", "zym.field(o, 'ZYMFWSAVEABLE_VERSION')", 0},
    {"sequence_100_to_host", "zym.type(t)", 0},
};

lua_State* state() {
  static lua_State* L = [] {
    zym::Host& h = zym::host();
    h.define_class({"BENCHLUA", "", {}, {{"ECHO", nullptr, [](zym::Args& a) { return a.get(1); }, 2, 2}}});
    h.define_function(
        "BENCHECHO", [](zym::Args& a) { return a.get(0); }, 1, 1);
    return bench::new_lua_state(
        "function f(x) return x end\n"
        "o = zym.new('ZYMFWSAVEABLE')\n"
        "e = zym.new('BENCHLUA')\n"
        "t = {} for i = 1, 100 do t[i] = i end\n"
        "zym.func('IDENTITY', function(x) return x end)\n"
        "zym.class('BENCHLUAEXEC', {procedures = {EXECUTE = function(self) end}})\n");
  }();
  return L;
}

using bench::batch_counter;
using bench::kBatch;

void BM_Binding(benchmark::State& st, const Case& c) {
  bench::run_lua_batch(st, state(), std::string("return function(n) for i = 1, n do ") + c.body + " end end");
}

// The module calls a Lua function routine by name, as a behaviour does.
void BM_ModuleCallsLuaRoutine(benchmark::State& st) {
  state();
  zym_call call{};
  call.is_function = 1;
  call.argc = 1;
  call.routine = ZYM_IdentHash("IDENTITY", 0, 0, ZYM_ACT_UNWIND);
  for (auto _ : st) {
    for (int i = 0; i < kBatch; ++i) {
      zym_var* arg = ZYM_GettmpLong(i);
      zym_var* argv[] = {arg, nullptr};
      call.argv = argv;
      ZYM_InterpCallFromSysproc(&call);
      ZYM_Deltmp(arg);
    }
  }
  batch_counter(st);
}

// The module calls a Lua class's EXECUTE by method identifier, as a send does.
void BM_ModuleCallsLuaExecute(benchmark::State& st) {
  state();
  static zym_hvid obj = zym::host().create("BENCHLUAEXEC");
  zym_ident execute = ZYM_IdentHash("EXECUTE", 0, 0, ZYM_ACT_UNWIND);
  for (auto _ : st) {
    for (int i = 0; i < kBatch; ++i)
      ZYM_ObjCallMethod(ZYM_ACT_UNWIND, execute, ZYM_ObjValidate(obj, ZYM_ACT_UNWIND), 0, 0, nullptr, nullptr, 0, 0);
  }
  batch_counter(st);
}

struct Extra {
  const char* name;
  void (*fn)(benchmark::State&);
};
const Extra kExtras[] = {
    {"module_calls_lua_routine", BM_ModuleCallsLuaRoutine},
    {"module_calls_lua_execute", BM_ModuleCallsLuaExecute},
};

// Prints the usual table, then each operation over the plain Lua call.
class RatioReporter : public bench::FigureReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto figures = with("ns/op");
    auto anchor = figures.find("lua_call");
    if (anchor == figures.end()) return;
    double anchor_ns = ns_per_op(anchor->second);
    std::printf("\n%-26s %10s %8s\n", "operation", "ns/op", "ratio");
    auto row = [&](const char* name, double aim) {
      auto it = figures.find(name);
      if (it == figures.end()) return;
      double ns = ns_per_op(it->second);
      std::printf("%-26s %10.1f %7.1fx", name, ns, ns / anchor_ns);
      if (aim > 0 && ns / anchor_ns > aim) std::printf("  misses the %gx aim by %.2fx", aim, ns / anchor_ns / aim);
      std::printf("\n");
      if (it != anchor) figure(std::string("lua: ") + name + " / Lua call", ns, anchor_ns, aim);
    };
    for (const Case& c : kCases) row(c.name, c.aim);
    for (const Extra& x : kExtras) row(x.name, kAim);
  }
};

}  // namespace

int main(int argc, char** argv) {
  zym::host().load_module(ZYM_MODULE_PATH);
  for (const Case& c : kCases) benchmark::RegisterBenchmark(c.name, BM_Binding, c);
  for (const Extra& x : kExtras) benchmark::RegisterBenchmark(x.name, x.fn);
  RatioReporter reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
