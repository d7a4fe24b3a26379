// host_bench.cpp -- what module code pays for the host's most frequent
// services, against a plain C++ virtual call in the same run:
//   - ZYM_ObjCallMethod by method identifier into a C++-defined method
//     (the framework's EXECUTE / RESTORE path), and the same with the name
//     interned on every call;
//   - ZYM_HeapVarHashFind over a table of live heap variables (the heap
//     trees' cost per field access).
// After the run it prints each benchmark's time as a multiple of the
// virtual call's (run with --benchmark_repetitions=N for steadier ratios).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/embed.hpp"

namespace {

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
}
BENCHMARK(BM_VirtualCall);

long g_pings = 0;

zym_hvid bench_object() {
  zym::Host& h = zym::host();
  if (!h.routine_exists("BENCHCLS::PING"))
    h.define_class({"BENCHCLS", "", {{"N", zym::Type::Long}}, {{"PING", [](zym::Args&) { ++g_pings; }, nullptr, 1, 1}}});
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
}
BENCHMARK(BM_MethodCallByIdent);

void BM_MethodCallByName(benchmark::State& state) {
  zym_hvid obj = bench_object();
  for (auto _ : state) {
    zym_heapvar* rec = ZYM_ObjValidate(obj, ZYM_ACT_UNWIND);
    ZYM_ObjCallMethod(ZYM_ACT_UNWIND, ZYM_IdentHash("PING", 0, 0, ZYM_ACT_UNWIND), rec, 0, 0, nullptr, nullptr, 0, 0);
  }
  benchmark::DoNotOptimize(g_pings);
}
BENCHMARK(BM_MethodCallByName);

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
}
BENCHMARK(BM_HeapVarHashFind)->Arg(1000)->Arg(100000);

// Keeps each run's time per iteration, to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With --benchmark_repetitions, each benchmark's fastest repetition
    // counts: the least disturbed by whatever else the machine runs.
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      double t = r.GetAdjustedRealTime();
      auto [it, fresh] = times_.emplace(r.benchmark_name(), t);
      if (!fresh && t < it->second) it->second = t;
    }
  }
  void print_ratios() const {
    auto anchor = times_.find("BM_VirtualCall");
    if (anchor == times_.end() || anchor->second <= 0) return;
    std::printf("\nratio to BM_VirtualCall (%.2f ns):\n", anchor->second);
    for (const auto& [name, t] : times_)
      if (name != anchor->first) std::printf("  %-24s %6.1fx  (%.2f ns)\n", name.c_str(), t / anchor->second, t);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
