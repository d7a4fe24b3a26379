// maph_bench.cpp -- the heap map against two anchors: the same tree ported
// to plain memory (plain_rbh.hpp: a 128-byte record per node, 32-bit
// indices, no checks), which it should stay within 1.5x of, and
// std::map<uint32_t, uint32_t>, whose ratio is printed beside: insert, find
// hit, find miss and erase, keys in random and in ascending order, 1e4 and
// 1e5 entries (and 1e6 with --large), each measured in the same run; and
// the bytes each map holds per entry once filled (the heap map's records
// and their table slots, the port's records, what std::map asks of the C
// library), set beside each other. The tree's fixed node layout (one
// record per node, internal nodes and leaves alike) is what the port shares
// with the heap map and std::map does not.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <array>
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
  static size_t bytes() { return mallinfo2().uordblks; }  // the nodes, with the C library's headers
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
  static size_t bytes() {
    const zym::Stats s = zym::host().stats();
    return s.heap_record_bytes + s.heap_vars * sizeof(zym_heapvar*);
  }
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
  static size_t bytes() {
    return (plain_rbh::records.size() - plain_rbh::free_records.size()) * sizeof(plain_rbh::Record);
  }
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
  const size_t empty_bytes = Map::bytes();
  if (op == kFindHit || op == kFindMiss) fill();
  if (op == kFindHit)
    state.counters["B/entry"] =
        static_cast<double>(Map::bytes() - empty_bytes) / static_cast<double>(keys.present.size());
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
    footprint();
  }

 private:
  // Bytes per entry, from the find-hit runs (random keys: ascending ones
  // fill the same records).
  void footprint() {
    std::map<int, std::array<double, 3>> by_n;  // heap map, port, std::map
    for (const auto& [name, c] : with("B/entry")) {
      const bench::MapCase mc = bench::parse_case(bench::case_key(name));
      if (!mc.random) continue;
      const size_t at = name.find("HeapMap") != std::string::npos    ? 0
                        : name.find("PlainMap") != std::string::npos ? 1
                                                                     : 2;
      by_n[mc.n][at] = c.at("B/entry");
    }
    std::printf("\n%-7s %16s %10s %10s %8s %9s\n", "n", "heap map B/entry", "port", "std::map", "/port", "/std::map");
    for (const auto& [n, b] : by_n) {
      if (b[0] <= 0) continue;
      std::printf("%-7d %16.0f %10.0f %10.0f", n, b[0], b[1], b[2]);
      for (double anchor : {b[1], b[2]})
        if (anchor > 0) std::printf(" %7.2fx", b[0] / anchor);
        else std::printf(" %8s", "-");
      std::printf("\n");
      if (b[2] > 0) figure("heap map: bytes per entry n=" + std::to_string(n) + " / std::map", b[0], b[2], 0, "B");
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
