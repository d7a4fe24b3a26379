// map_bench.cpp -- the in-memory map against std::map<const char*, void*>,
// both ordered by strcmp: insert, find hit, find miss and erase, keys in
// random and in ascending order, 1e3 to 1e5 entries (1e6 too with
// --large). Each figure of the in-memory map is reported as a ratio to the
// std::map figure of the same operation measured in the same run, with
// comparisons per operation and bytes per entry as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/figures.hpp"
#include "bench/maps/map_cases.hpp"
#include "host/embed.hpp"
#include "maps/map.hpp"

namespace {

// The aims, as ratios to std::map: random insertions and finds within
// 1.5x; ascending insertions faster than std::map.
constexpr double kRandomAim = 1.5;
constexpr double kAscendingInsertAim = 1.0;

long g_compares = 0;  // strcmp calls, on either side

int counting_strcmp(void* a, void* b) {
  ++g_compares;
  return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

struct CountingLess {
  bool operator()(const char* a, const char* b) const {
    ++g_compares;
    return std::strcmp(a, b) < 0;
  }
};

// Bytes std::map asks for, to set beside the tree's node bytes.
size_t g_std_bytes = 0;

template <class T>
struct CountingAllocator {
  using value_type = T;
  CountingAllocator() = default;
  template <class U>
  CountingAllocator(const CountingAllocator<U>&) {}
  T* allocate(size_t n) {
    g_std_bytes += n * sizeof(T);
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) {
    g_std_bytes -= n * sizeof(T);
    std::allocator<T>().deallocate(p, n);
  }
  bool operator==(const CountingAllocator&) const { return true; }
};

struct Keys {
  std::vector<std::string> store;
  std::vector<const char*> present;  // in insertion order
  std::vector<const char*> absent;   // each between two present keys
};

// Twelve-digit keys: present ones even, misses odd, so that a miss lands
// inside the map rather than beyond its ends.
const Keys& keys_for(bool random, size_t n) {
  static std::map<std::pair<bool, size_t>, Keys> cache;
  auto [it, fresh] = cache.try_emplace({random, n});
  Keys& k = it->second;
  if (!fresh) return k;
  std::mt19937_64 rng(n);
  std::vector<uint64_t> values;
  for (size_t i = 0; i < n; ++i) values.push_back(2 * (i * 1000 + rng() % 1000));
  k.store.reserve(2 * n);
  char text[32];
  for (uint64_t v : values) {
    std::snprintf(text, sizeof text, "%012llu", static_cast<unsigned long long>(v));
    k.store.push_back(text);
    std::snprintf(text, sizeof text, "%012llu", static_cast<unsigned long long>(v + 1));
    k.store.push_back(text);
  }
  for (size_t i = 0; i < n; ++i) {
    k.present.push_back(k.store[2 * i].c_str());
    k.absent.push_back(k.store[2 * i + 1].c_str());
  }
  if (random) {
    std::shuffle(k.present.begin(), k.present.end(), rng);
    std::shuffle(k.absent.begin(), k.absent.end(), rng);
  }
  return k;
}

struct StdMap {
  std::map<const char*, void*, CountingLess, CountingAllocator<std::pair<const char* const, void*>>> m;
  void insert(const char* k) { m[k] = const_cast<char*>(k); }
  bool find(const char* k) const { return m.find(k) != m.end(); }
  void erase(const char* k) { m.erase(k); }
  void clear() { m.clear(); }
  static size_t bytes() { return g_std_bytes; }
};

struct InMemoryMap {
  MapHandle m = mapInit();
  ~InMemoryMap() { mapFree(m); }
  void insert(const char* k) { mapInsert(m, const_cast<char*>(k), const_cast<char*>(k), counting_strcmp); }
  bool find(const char* k) const { return mapFind(m, const_cast<char*>(k), counting_strcmp) != nullptr; }
  void erase(const char* k) { mapErase(mapFind(m, const_cast<char*>(k), counting_strcmp)); }
  void clear() {
    mapFree(m);
    m = mapInit();
  }
  // The tree's nodes are the host's unlabelled blocks.
  static size_t bytes() {
    auto stats = zym::host().stats();
    auto it = stats.memory.find("");
    return it == stats.memory.end() ? 0 : it->second.bytes;
  }
};

using bench::Op, bench::kInsert, bench::kFindHit, bench::kFindMiss, bench::kErase;

template <class Map>
void BM_Map(benchmark::State& state) {
  const Op op = static_cast<Op>(state.range(0));
  const Keys& keys = keys_for(state.range(1) != 0, static_cast<size_t>(state.range(2)));
  const size_t n = keys.present.size();
  Map map;
  const size_t empty_bytes = Map::bytes();
  auto fill = [&] {
    for (const char* k : keys.present) map.insert(k);
  };
  fill();
  const double bytes_per_entry = static_cast<double>(Map::bytes() - empty_bytes) / static_cast<double>(n);
  if (op == kInsert || op == kErase) map.clear();
  const std::vector<const char*>& probes = op == kFindMiss ? keys.absent : keys.present;
  long compares = 0;
  for (auto _ : state) {
    long before = g_compares;
    switch (op) {
      case kInsert:
        fill();
        compares += g_compares - before;
        state.PauseTiming();
        map.clear();
        state.ResumeTiming();
        break;
      case kFindHit:
      case kFindMiss:
        for (const char* k : probes) benchmark::DoNotOptimize(map.find(k));
        compares += g_compares - before;
        break;
      case kErase:
        state.PauseTiming();
        fill();
        before = g_compares;
        state.ResumeTiming();
        for (const char* k : keys.present) map.erase(k);
        compares += g_compares - before;
        break;
    }
  }
  const double ops = static_cast<double>(n) * static_cast<double>(state.iterations());
  state.counters["ns/op"] = benchmark::Counter(
      static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["cmp/op"] = static_cast<double>(compares) / ops;
  state.counters["B/entry"] = bytes_per_entry;
}

// What one node costs to obtain and give back, from the host's allocator
// (which counts every block) and from the system's: the share of the
// insertion and erasure figures that is allocation.
void BM_NodeAllocation(benchmark::State& state) {
  const bool host = state.range(0) != 0;
  std::vector<void*> blocks(1024);
  for (auto _ : state) {
    for (void*& b : blocks)
      b = host ? ZYM_MemAlloc(sizeof(MapRbNode), nullptr, ZYM_ACT_UNWIND) : std::malloc(sizeof(MapRbNode));
    benchmark::DoNotOptimize(blocks.data());
    for (void* b : blocks) host ? ZYM_MemFree(b, 0, 0) : std::free(b);
  }
  state.counters["ns/pair"] = benchmark::Counter(
      static_cast<double>(blocks.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

std::vector<int64_t> g_sizes;

void Args(benchmark::internal::Benchmark* b) {
  for (int64_t n : g_sizes)
    for (int64_t random : {1, 0})
      for (int64_t op : {kInsert, kFindHit, kFindMiss, kErase}) b->Args({op, random, n});
  b->ArgNames({"op", "random", "n"});
  b->Unit(benchmark::kMillisecond);
}

// Prints the usual table, then each in-memory map figure over its std::map
// anchor, and by how much a figure misses its aim.
class RatioReporter : public bench::FigureReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    struct Figures {
      double ns = 0, compares = 0, bytes = 0;
    };
    std::map<std::string, Figures> ours, anchor;
    for (const auto& [name, c] : with("ns/op")) {
      bool mine = name.find("InMemoryMap") != std::string::npos;
      (mine ? ours : anchor)[bench::case_key(name)] = {ns_per_op(c), c.at("cmp/op"), c.at("B/entry")};
    }
    std::printf("\n%-10s %-9s %7s | %11s %7s %7s | %11s %7s %7s | %6s\n", "op", "order", "n", "std::map ns", "cmp/op",
                "B/entry", "rb map ns", "cmp/op", "B/entry", "ratio");
    for (const auto& [key, f] : ours) {
      auto a = anchor.find(key);
      if (a == anchor.end()) continue;
      bench::MapCase c = bench::parse_case(key);
      const Figures& s = a->second;
      double ratio = f.ns / s.ns;
      std::printf("%-10s %-9s %7d | %11.1f %7.1f %7.1f | %11.1f %7.1f %7.1f | %5.2fx", bench::op_name(c.op),
                  c.random ? "random" : "ascending", c.n, s.ns, s.compares, s.bytes, f.ns, f.compares, f.bytes, ratio);
      double aim = 0;
      if (c.random && c.op != kErase) aim = kRandomAim;
      if (!c.random && c.op == kInsert) aim = kAscendingInsertAim;
      bench::print_miss(ratio, aim);
      figure(std::string("in-memory map: ") + bench::op_name(c.op) + (c.random ? " random" : " ascending") +
                 " n=" + std::to_string(c.n) + " / std::map",
             f.ns, s.ns, aim);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  g_sizes = bench::sizes_from_args(argc, argv, 1000);
  zym::host();  // the host runtime, before the first allocation
  benchmark::RegisterBenchmark("BM_Map<StdMap>", BM_Map<StdMap>)->Apply(Args);
  benchmark::RegisterBenchmark("BM_Map<InMemoryMap>", BM_Map<InMemoryMap>)->Apply(Args);
  benchmark::RegisterBenchmark("BM_NodeAllocation", BM_NodeAllocation)->ArgName("host")->Arg(0)->Arg(1);
  RatioReporter reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
