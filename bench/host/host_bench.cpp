// host_bench.cpp -- what module code pays for the host's most frequent
// services, against a plain C++ virtual call in the same run:
//   - ZYM_ObjCallMethod by method identifier into a C++-defined method
//     (the framework's EXECUTE / RESTORE path), and the same with the name
//     interned on every call;
//   - ZYM_HeapVarHashFind over a table of live heap variables (the heap
//     trees' cost per field access);
// and what a C++ host program pays for Host::call_method and Host::call,
// by name and through handles, beside the module's call by name.
// After the run it prints each benchmark's time as a multiple of the
// virtual call's, and the embedding calls over the module's call by name
// (run with --benchmark_repetitions=N for steadier ratios).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/figures.hpp"
#include "host/embed.hpp"

namespace {

// Time per iteration as the counter the reporter keeps.
void per_op(benchmark::State& state) {
  state.counters["ns/op"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

struct Shape {
  virtual ~Shape() = default;
  virtual void poke() = 0;
};
struct Square : Shape {
  long hits = 0;
  void poke() override { ++hits; }
};

// The anchor: one call through a vtable the compiler cannot see through.
void BM_VirtualCall(benchmark::State& state) {
  std::unique_ptr<Shape> shape = std::make_unique<Square>();
  for (auto _ : state) {
    Shape* s = shape.get();
    benchmark::DoNotOptimize(s);
    s->poke();
  }
  per_op(state);
}
BENCHMARK(BM_VirtualCall);

long g_pings = 0;

zym_hvid bench_object() {
  zym::Host& h = zym::host();
  if (!h.routine_exists("BENCHCLS::PING")) {
    h.define_class({"BENCHCLS",
                    "",
                    {{"N", zym::Type::Long}},
                    {{"PING", [](zym::Args&) { ++g_pings; }, nullptr, 1, 1},
                     {"ECHO", nullptr, [](zym::Args& a) { return a.get(1); }, 2, 2}}});
    h.define_function(
        "BENCHECHO", [](zym::Args& a) { return a.get(0); }, 1, 1);
  }
  static zym_hvid obj = h.create("BENCHCLS");
  return obj;
}

void BM_MethodCallByIdent(benchmark::State& state) {
  zym_hvid obj = bench_object();
  zym_ident ping = ZYM_IdentHash("PING", 0, 0, ZYM_ACT_UNWIND);
  for (auto _ : state) {
    zym_heapvar* rec = ZYM_ObjValidate(obj, ZYM_ACT_UNWIND);
    ZYM_ObjCallMethod(ZYM_ACT_UNWIND, ping, rec, 0, 0, nullptr, nullptr, 0, 0);
  }
  benchmark::DoNotOptimize(g_pings);
  per_op(state);
}
BENCHMARK(BM_MethodCallByIdent);

void BM_MethodCallByName(benchmark::State& state) {
  zym_hvid obj = bench_object();
  for (auto _ : state) {
    zym_heapvar* rec = ZYM_ObjValidate(obj, ZYM_ACT_UNWIND);
    ZYM_ObjCallMethod(ZYM_ACT_UNWIND, ZYM_IdentHash("PING", 0, 0, ZYM_ACT_UNWIND), rec, 0, 0, nullptr, nullptr, 0, 0);
  }
  benchmark::DoNotOptimize(g_pings);
  per_op(state);
}
BENCHMARK(BM_MethodCallByName);

// The embedding API's calls: the method without arguments, and a method
// and a routine that give back their one 32-bit argument.
void BM_EmbedMethodByName(benchmark::State& state) {
  zym_hvid obj = bench_object();
  for (auto _ : state) zym::host().call_method(obj, "PING");
  per_op(state);
}
BENCHMARK(BM_EmbedMethodByName);

void BM_EmbedMethodHandle(benchmark::State& state) {
  zym_hvid obj = bench_object();
  zym::MethodHandle ping = zym::host().method_handle("PING");
  for (auto _ : state) zym::host().call_method(obj, ping);
  per_op(state);
}
BENCHMARK(BM_EmbedMethodHandle);

void BM_EmbedMethodScalarByName(benchmark::State& state) {
  zym_hvid obj = bench_object();
  int32_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(zym::host().call_method(obj, "ECHO", {zym::Value::long32(++i)}));
  per_op(state);
}
BENCHMARK(BM_EmbedMethodScalarByName);

void BM_EmbedMethodScalarHandle(benchmark::State& state) {
  zym_hvid obj = bench_object();
  zym::MethodHandle echo = zym::host().method_handle("ECHO");
  int32_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(zym::host().call_method(obj, echo, {zym::Value::long32(++i)}));
  per_op(state);
}
BENCHMARK(BM_EmbedMethodScalarHandle);

void BM_EmbedCallScalarByName(benchmark::State& state) {
  bench_object();
  int32_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(zym::host().call("BENCHECHO", {zym::Value::long32(++i)}));
  per_op(state);
}
BENCHMARK(BM_EmbedCallScalarByName);

void BM_EmbedCallScalarHandle(benchmark::State& state) {
  bench_object();
  zym::RoutineHandle echo = zym::host().routine_handle("BENCHECHO");
  int32_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(zym::host().call(echo, {zym::Value::long32(++i)}));
  per_op(state);
}
BENCHMARK(BM_EmbedCallScalarHandle);

// Looks up live heap variables in a shuffled order, over a table of
// state.range(0) of them (a map's worth, and a large session's).
void BM_HeapVarHashFind(benchmark::State& state) {
  static std::map<int64_t, std::vector<zym_hvid>> tables;
  std::vector<zym_hvid>& ids = tables[state.range(0)];
  if (ids.empty()) {
    for (int64_t i = 0; i < state.range(0); ++i) ids.push_back(zym::host().new_pointer(zym::Value::long32(0)));
    std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
  }
  size_t i = 0;
  for (auto _ : state) {
    zym_heapvar* hv = ZYM_HeapVarHashFind(ids[i]);
    benchmark::DoNotOptimize(hv);
    if (++i == ids.size()) i = 0;
  }
  per_op(state);
}
BENCHMARK(BM_HeapVarHashFind)->Arg(1000)->Arg(100000);

constexpr double kEmbedAim = 3.0;   // an embedding call within this factor of the module's by name
constexpr double kByNameAim = 1.5;  // an embedding call by name within this factor of the same through a handle

class RatioReporter : public bench::FigureReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto figures = with("ns/op");
    auto anchor = figures.find("BM_VirtualCall");
    if (anchor == figures.end()) return;
    double virtual_ns = ns_per_op(anchor->second);
    std::printf("\nratio to BM_VirtualCall (%.2f ns):\n", virtual_ns);
    for (const auto& [name, c] : figures)
      if (name != anchor->first)
        std::printf("  %-28s %6.1fx  (%.2f ns)\n", name.c_str(), ns_per_op(c) / virtual_ns, ns_per_op(c));
    auto by_name = figures.find("BM_MethodCallByName");
    if (by_name == figures.end()) return;
    double module_ns = ns_per_op(by_name->second);
    std::printf("\nembedding calls over the module's method call by name (%.2f ns):\n", module_ns);
    for (const auto& [name, c] : figures) {
      if (name.rfind("BM_Embed", 0) != 0) continue;
      double ratio = ns_per_op(c) / module_ns;
      // The handle forms carry the aim; the by-name forms show what a name costs.
      double aim = name.find("Handle") != std::string::npos ? kEmbedAim : 0;
      std::printf("  %-28s %6.2fx  (%.2f ns)", name.c_str(), ratio, ns_per_op(c));
      if (aim > 0 && ratio > aim) std::printf("  misses the %gx aim by %.2fx", aim, ratio / aim);
      std::printf("\n");
      figure("host: " + name.substr(3) + " / module method by name", ns_per_op(c), module_ns, aim);
    }
    // Each call by name beside the same call through a handle.
    for (const auto& [name, c] : figures) {
      size_t at = name.find("ByName");
      if (name.rfind("BM_Embed", 0) != 0 || at == std::string::npos) continue;
      auto handle = figures.find(name.substr(0, at) + "Handle");
      if (handle == figures.end()) continue;
      figure("host: " + name.substr(3) + " / through a handle", ns_per_op(c), ns_per_op(handle->second), kByNameAim);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
