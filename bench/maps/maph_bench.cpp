// maph_bench.cpp -- the heap map against two anchors: the same tree ported
// to plain memory (plain_rbh.hpp: a 128-byte record per node, 32-bit
// indices, no checks), which it should stay within 1.5x of, and
// std::map<uint32_t, uint32_t>, whose ratio is printed beside: insert, find
// hit, find miss and erase, keys in random and in ascending order, 1e4 and
// 1e5 entries (and 1e6 with --large), each measured in the same run. The
// tree's fixed node layout (one record per node, internal nodes and leaves
// alike) is what the port shares with the heap map and std::map does not.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/figures.hpp"
#include "bench/maps/map_cases.hpp"
#include "host/embed.hpp"
#include "bench/maps/plain_rbh.hpp"  // made at build time: see port_rbh.py
#include "maps/maph.hpp"

namespace {

constexpr double kAim = 1.5;  // the heap map within this factor of the port to plain memory

struct Keys {
  std::vector<uint32_t> present;  // in insertion order
  std::vector<uint32_t> absent;
};

// Distinct keys; ascending keys are even, their misses odd. The tree never
// looks into a key, so plain numbers stand for HVIDs.
const Keys& keys_for(bool random, size_t n) {
  static std::map<std::pair<bool, size_t>, Keys> cache;
  auto [it, fresh] = cache.try_emplace({random, n});
  Keys& k = it->second;
  if (!fresh) return k;
  if (random) {
    std::mt19937 rng(static_cast<uint32_t>(n));
    std::unordered_set<uint32_t> seen;
    while (k.present.size() < n) {
      uint32_t v = static_cast<uint32_t>(rng()) | 1u;
      if (seen.insert(v).second) k.present.push_back(v);
    }
    while (k.absent.size() < n) {
      uint32_t v = static_cast<uint32_t>(rng()) | 1u;
      if (seen.insert(v).second) k.absent.push_back(v);
    }
  } else {
    for (size_t i = 1; i <= n; ++i) {
      k.present.push_back(static_cast<uint32_t>(2 * i));
      k.absent.push_back(static_cast<uint32_t>(2 * i + 1));
    }
  }
  return k;
}

struct StdMap {
  std::map<uint32_t, uint32_t> m;
  void insert(uint32_t k) { m[k] = k; }
  bool find(uint32_t k) const { return m.find(k) != m.end(); }
  void erase(uint32_t k) { m.erase(k); }
  void clear() { m.clear(); }
  void reserve(size_t) {}
};

struct HeapMap {
  zym_hvid m = maphInit();
  ~HeapMap() { maphFree(m); }
  void insert(uint32_t k) { maphInsert(m, k, k, map_rbh_hcmp); }
  bool find(uint32_t k) const { return maphFind(m, k, map_rbh_hcmp) != 0; }
  void erase(uint32_t k) { maphErase(maphFind(m, k, map_rbh_hcmp)); }
  void clear() {
    maphFree(m);
    m = maphInit();
  }
  void reserve(size_t) {}  // the host's heap grows by pages, copying nothing
};

// The port's map operations, by HVID order, as maphFind and maphInsert do.
uint32_t plain_find(uint32_t head, uint32_t key) {
  int32_t found = 0;
  uint32_t at = plain_rbh::find(head, plain_rbh::N(head), key, plain_rbh::hvid_order, &found);
  return found ? at : 0;
}

void plain_insert(uint32_t head, uint32_t key, uint32_t value) {
  int32_t found = 0;
  uint32_t at = plain_rbh::find(head, plain_rbh::N(head), key, plain_rbh::hvid_order, &found);
  if (found) plain_rbh::N(at)->VAL = value;
  else plain_rbh::map_rbh_insert_b(at, key, value);
}

struct PlainMap {
  uint32_t head = plain_rbh::map_make_rbh();
  ~PlainMap() { plain_rbh::map_rbh_free_tree(head); }
  void insert(uint32_t k) { plain_insert(head, k, k); }
  bool find(uint32_t k) const { return plain_find(head, k) != 0; }
  void erase(uint32_t k) { plain_rbh::map_rbh_delete_node(plain_find(head, k)); }
  void clear() {
    plain_rbh::map_rbh_free_tree(head);
    head = plain_rbh::map_make_rbh();
  }
  // Room for n entries' records (a leaf and an internal node each) made
  // before the clock runs: the array growing would copy every record, which
  // the host's heap, growing by pages, never does.
  void reserve(size_t n) { plain_rbh::records.reserve(plain_rbh::records.size() + 2 * n + 2); }
};

using bench::Op, bench::kInsert, bench::kFindHit, bench::kFindMiss, bench::kErase;

template <class Map>
void BM_Map(benchmark::State& state) {
  const Op op = static_cast<Op>(state.range(0));
  const Keys& keys = keys_for(state.range(1) != 0, static_cast<size_t>(state.range(2)));
  Map map;
  map.reserve(keys.present.size());
  auto fill = [&] {
    for (uint32_t k : keys.present) map.insert(k);
  };
  if (op == kFindHit || op == kFindMiss) fill();
  const std::vector<uint32_t>& probes = op == kFindMiss ? keys.absent : keys.present;
  // Every map must answer alike: a port that lost an entry would be no anchor.
  if (op == kFindHit || op == kFindMiss) {
    size_t hits = 0;
    for (uint32_t k : probes) hits += map.find(k) ? 1u : 0u;
    if (hits != (op == kFindHit ? probes.size() : 0)) state.SkipWithError("the map lost or made up entries");
  }
  for (auto _ : state) {
    switch (op) {
      case kInsert:
        fill();
        state.PauseTiming();
        map.clear();
        state.ResumeTiming();
        break;
      case kFindHit:
      case kFindMiss:
        for (uint32_t k : probes) benchmark::DoNotOptimize(map.find(k));
        break;
      case kErase:
        state.PauseTiming();
        fill();
        state.ResumeTiming();
        for (uint32_t k : keys.present) map.erase(k);
        break;
    }
  }
  state.counters["ns/op"] =
      benchmark::Counter(static_cast<double>(keys.present.size()),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

std::vector<int64_t> g_sizes;

void Args(benchmark::internal::Benchmark* b) {
  for (int64_t n : g_sizes)
    for (int64_t random : {1, 0})
      for (int64_t op : {kInsert, kFindHit, kFindMiss, kErase}) b->Args({op, random, n});
  b->ArgNames({"op", "random", "n"});
  b->Unit(benchmark::kMillisecond);
}

// Prints the usual table, then each heap map figure over its std::map
// anchor, and by how much a figure misses the aim.
class RatioReporter : public bench::FigureReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::map<std::string, double> heap, plain, anchor;
    for (const auto& [name, c] : with("ns/op")) {
      auto& series = name.find("HeapMap") != std::string::npos ? heap
                     : name.find("PlainMap") != std::string::npos ? plain
                                                                   : anchor;
      series[bench::case_key(name)] = ns_per_op(c);
    }
    std::printf("\n%-10s %-10s %7s %12s %12s %12s %8s %9s\n", "op", "order", "n", "std::map ns", "port ns",
                "heap map ns", "/port", "/std::map");
    for (const auto& [key, heap_ns] : heap) {
      auto a = anchor.find(key);
      auto p = plain.find(key);
      if (a == anchor.end() || p == plain.end()) continue;
      bench::MapCase c = bench::parse_case(key);
      double ratio = heap_ns / p->second;
      std::printf("%-10s %-10s %7d %12.1f %12.1f %12.1f %7.2fx %8.2fx", bench::op_name(c.op),
                  c.random ? "random" : "ascending", c.n, a->second, p->second, heap_ns, ratio, heap_ns / a->second);
      bench::print_miss(ratio, kAim);
      std::string what = std::string("heap map: ") + bench::op_name(c.op) + (c.random ? " random" : " ascending") +
                         " n=" + std::to_string(c.n);
      figure(what + " / plain-memory port", heap_ns, p->second, kAim);
      figure(what + " / std::map", heap_ns, a->second);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  g_sizes = bench::sizes_from_args(argc, argv, 10000);
  zym::host();  // the host runtime, before the first heap variable
  benchmark::RegisterBenchmark("BM_Map<StdMap>", BM_Map<StdMap>)->Apply(Args);
  benchmark::RegisterBenchmark("BM_Map<PlainMap>", BM_Map<PlainMap>)->Apply(Args);
  benchmark::RegisterBenchmark("BM_Map<HeapMap>", BM_Map<HeapMap>)->Apply(Args);
  RatioReporter reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
