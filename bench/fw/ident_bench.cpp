// ident_bench.cpp -- interning message strings: the identifier registry
// (fwIdent_get, and the routine "GET_FWIDENT" called by name through the
// host from C++) beside std::unordered_set<std::string> interning the same
// strings in the same run, 1e3 and 1e5 distinct strings in random order.
// Two cases each: every string new (the registry creates an identifier heap
// variable per string), and every string known already (a lookup and a
// count). Each figure is printed as a ratio to the hash set's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "bench/figures.hpp"
#include "bench/maps/map_cases.hpp"  // print_miss
#include "fw/fw_ident.hpp"
#include "host/embed.hpp"
#include "module/zym_glintwork.hpp"

namespace {

constexpr double kAimAtThousand = 2.0;  // the registry within 2x of the hash set at 1e3

enum Case { kNew, kKnown };
enum Side { kHashSet, kRegistry, kRoutine };

const char* const kSideNames[] = {"hash set", "fwIdent_get", "GET_FWIDENT"};

// Message-like strings of 20 characters (past the short-string buffer of
// std::string), in random order.
const std::vector<std::string>& strings_for(size_t n) {
  static std::map<size_t, std::vector<std::string>> cache;
  auto [it, fresh] = cache.try_emplace(n);
  std::vector<std::string>& out = it->second;
  if (!fresh) return out;
  char text[48];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(text, sizeof text, "glint.message.%06zu", i);
    out.push_back(text);
  }
  std::shuffle(out.begin(), out.end(), std::mt19937_64(n));
  return out;
}

// The same strings as host strings, for the internal operation.
std::vector<zym_string> host_strings(const std::vector<std::string>& from) {
  std::vector<zym_string> out(from.size());
  for (size_t i = 0; i < from.size(); ++i) ZYM_StrStore(&out[i], from[i].c_str());
  return out;
}

void forget_all() { fwIdent_garbageCollect(1); }

void BM_Intern(benchmark::State& state) {
  const Side side = static_cast<Side>(state.range(0));
  const Case c = static_cast<Case>(state.range(1));
  const std::vector<std::string>& strings = strings_for(static_cast<size_t>(state.range(2)));
  std::vector<zym_string> hs = side == kRegistry ? host_strings(strings) : std::vector<zym_string>{};
  std::vector<zym::Value> values;
  if (side == kRoutine)
    for (const std::string& s : strings) values.push_back(zym::Value::string(s));
  std::unordered_set<std::string> set;

  auto intern_all = [&] {
    switch (side) {
      case kHashSet:
        for (const std::string& s : strings) benchmark::DoNotOptimize(&*set.insert(s).first);
        break;
      case kRegistry:
        for (const zym_string& s : hs) benchmark::DoNotOptimize(fwIdent_get(s));
        break;
      case kRoutine:
        for (const zym::Value& v : values) benchmark::DoNotOptimize(zym::host().call("GET_FWIDENT", {v}));
        break;
    }
  };
  auto clear = [&] {
    set = {};
    forget_all();
  };

  clear();
  if (c == kKnown) intern_all();
  for (auto _ : state) {
    intern_all();
    if (c == kNew) {
      state.PauseTiming();
      clear();
      state.ResumeTiming();
    }
  }
  clear();
  if (side == kRegistry) ZYM_StrDelete(hs.data(), static_cast<int>(hs.size()));
  state.counters["ns/op"] = benchmark::Counter(
      static_cast<double>(strings.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Args(benchmark::internal::Benchmark* b) {
  for (int64_t n : {1000, 100000})
    for (int64_t c : {kNew, kKnown})
      for (int64_t side : {kHashSet, kRegistry, kRoutine}) b->Args({side, c, n});
  b->ArgNames({"side", "case", "n"});
  b->Unit(benchmark::kMicrosecond);
}

// Prints the usual table, then each registry figure over the hash set's
// for the same case and size.
class RatioReporter : public bench::FigureReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::map<std::tuple<int, int, int>, double> ns;  // (case, n, side) -> ns per string
    for (const auto& [name, counters] : with("ns/op")) {
      int side = 0, c = 0, n = 0;
      std::sscanf(name.c_str(), "BM_Intern/side:%d/case:%d/n:%d", &side, &c, &n);
      ns[{c, n, side}] = ns_per_op(counters);
    }
    std::printf("\n%-6s %7s | %12s | %-12s %9s %7s\n", "case", "n", "hash set ns", "ours", "ns", "ratio");
    for (const auto& [key, anchor_ns] : ns) {
      auto [c, n, side] = key;
      if (side != kHashSet) continue;
      for (int ours : {kRegistry, kRoutine}) {
        auto it = ns.find({c, n, ours});
        if (it == ns.end()) continue;
        double ratio = it->second / anchor_ns;
        std::printf("%-6s %7d | %12.1f | %-12s %9.1f %6.2fx", c == kNew ? "new" : "known", n, anchor_ns,
                    kSideNames[ours], it->second, ratio);
        bench::print_miss(ratio, ours == kRegistry && n == 1000 ? kAimAtThousand : 0);
        figure(std::string("identifiers: ") + kSideNames[ours] + (c == kNew ? " new" : " known") +
                   " n=" + std::to_string(n) + " / hash set",
               it->second, anchor_ns, ours == kRegistry && n == 1000 ? kAimAtThousand : 0);
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (zym::host().load_module("glintwork", ZYM_Load, ZYM_ResetSession) != 1) return 1;
  benchmark::RegisterBenchmark("BM_Intern", BM_Intern)->Apply(Args);
  RatioReporter reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
