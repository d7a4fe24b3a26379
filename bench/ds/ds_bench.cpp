// ds_bench.cpp -- the keyed data map's INSERT, GETDATA, KEYEXISTS and
// REMOVE called as methods through the host, with 1e3, 1e5 and 1e6 entries,
// beside anchors measured in the same run:
//   - from C++ through the embedding API (Host::call_method), and through
//     the C interface (ZYM_ObjCallMethod) to show what the embedding layer
//     adds, against std::map<std::string, std::string>;
//   - from Lua through the zym library (m:INSERT(k, v) ...), against a Lua
//     table driven by the same Lua loop.
// Every case times batches of operations on a map that holds about n
// entries; GETDATA and KEYEXISTS look keys up in a random order, one
// sequence of 16M draws walked on from batch to batch, so that no order
// repeats within a case's run for a map (or the machine's predictors) to
// learn. The ratio tables and the memory per
// entry (resident bytes for the host's map and std::map, the collector's
// count for the Lua table) are printed after the run. The aims: from C++
// within 4x std::map; from Lua within 1.2x the same operation from C++
// (what the binding adds), the Lua table shown beside.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "bench/figures.hpp"
#include "bench/lua/lua_batch.hpp"
#include "bench/resident.hpp"
#include "host/embed.hpp"

namespace {

using zym::Value;

enum Op { kInsert, kGetData, kKeyExists, kRemove };
const char* const kOpNames[] = {"INSERT", "GETDATA", "KEYEXISTS", "REMOVE"};
constexpr double kHostAim = 4.0;  // host map from C++ against std::map
constexpr double kLuaAim = 1.2;   // host map from Lua against the same from C++

// n distinct keys in random order, and a value for each. The last batch of
// them is what INSERT puts in and REMOVE takes out; GETDATA and KEYEXISTS
// walk all of them a batch at a time.
struct Data {
  size_t n = 0, batch = 0;
  std::vector<std::string> keys, values;
};

const Data& data_for(size_t n) {
  static Data d;
  if (d.n == n) return d;
  d = Data{};
  d.n = n;
  d.batch = std::min<size_t>(n / 10, 10000);
  std::mt19937 rng(static_cast<uint32_t>(n));
  std::vector<uint32_t> numbers(n);
  for (size_t i = 0; i < n; ++i) numbers[i] = static_cast<uint32_t>(i);
  std::shuffle(numbers.begin(), numbers.end(), rng);
  char buf[32];
  for (uint32_t k : numbers) {
    std::snprintf(buf, sizeof buf, "key%08x", k * 2654435761u);
    d.keys.emplace_back(buf);
    std::snprintf(buf, sizeof buf, "v%u", k);
    d.values.emplace_back(buf);
  }
  return d;
}

// ---- the maps ---------------------------------------------------------------

// Runs `count` operations on keys [first, first + count), or, for
// probe(), on the keys whose indices `order` holds.
struct Map {
  virtual ~Map() = default;
  virtual void run(Op op, size_t first, size_t count) = 0;
  virtual void probe(Op op, std::span<const uint32_t> order) = 0;
};

// The keys lookup batches probe: one long random sequence of key indices
// per n, walked on from batch to batch without going back.
struct ProbeOrder {
  static constexpr size_t kLength = size_t{1} << 24;
  std::vector<uint32_t> sequence;
  size_t at = 0;
  explicit ProbeOrder(size_t n) : sequence(kLength) {
    std::mt19937 rng(static_cast<uint32_t>(n) * 7919u);
    std::uniform_int_distribution<uint32_t> pick(0, static_cast<uint32_t>(n - 1));
    for (uint32_t& i : sequence) i = pick(rng);
  }
  // The next `count` indices.
  std::span<const uint32_t> next(size_t count) {
    if (at + count > sequence.size()) at = 0;
    std::span<const uint32_t> out(sequence.data() + at, count);
    at += count;
    return out;
  }
};

ProbeOrder& probes_for(size_t n) {
  static std::unique_ptr<ProbeOrder> p;
  static size_t made_for = 0;
  if (!p || made_for != n) {
    p.reset();
    p = std::make_unique<ProbeOrder>(n);
    made_for = n;
  }
  p->at = 0;  // each case walks the sequence from its start
  return *p;
}

struct StdMap : Map {
  const Data& d;
  std::map<std::string, std::string> m;
  explicit StdMap(const Data& data) : d(data) {}
  void run(Op op, size_t first, size_t count) override {
    for (size_t i = first; i < first + count; ++i) one(op, i);
  }
  void probe(Op op, std::span<const uint32_t> order) override {
    for (uint32_t i : order) one(op, i);
  }
  void one(Op op, size_t i) {
    {
      const std::string& k = d.keys[i];
      switch (op) {
        case kInsert: m.insert_or_assign(k, d.values[i]); break;
        case kGetData: {
          auto it = m.find(k);
          std::string copy = it == m.end() ? std::string() : it->second;  // GETDATA gives a copy
          benchmark::DoNotOptimize(copy);
          break;
        }
        case kKeyExists: benchmark::DoNotOptimize(m.count(k)); break;
        case kRemove: m.erase(k); break;
      }
    }
  }
};

zym_hvid new_map() { return zym::host().create("ZYMDSMAP"); }

// Through the embedding API, as a C++ host program calls a method.
struct HostMap : Map {
  const Data& d;
  zym_hvid obj = new_map();
  explicit HostMap(const Data& data) : d(data) {}
  ~HostMap() override { zym::host().destroy(obj); }
  void run(Op op, size_t first, size_t count) override {
    for (size_t i = first; i < first + count; ++i) one(op, i);
  }
  void probe(Op op, std::span<const uint32_t> order) override {
    for (uint32_t i : order) one(op, i);
  }
  void one(Op op, size_t i) {
    zym::Host& h = zym::host();
    {
      Value k = Value::string(d.keys[i]);
      switch (op) {
        case kInsert: h.call_method(obj, "INSERT", {k, Value::string(d.values[i])}); break;
        case kGetData: benchmark::DoNotOptimize(h.call_method(obj, "GETDATA", {k})); break;
        case kKeyExists: benchmark::DoNotOptimize(h.call_method(obj, "KEYEXISTS", {k})); break;
        case kRemove: h.call_method(obj, "REMOVE", {k}); break;
      }
    }
  }
};

// Through the C interface a module uses: the key and value as fresh
// temporary strings, the method by identifier.
struct HostMapC : Map {
  const Data& d;
  zym_hvid obj = new_map();
  zym_ident ids[4];
  explicit HostMapC(const Data& data) : d(data) {
    for (int op = kInsert; op <= kRemove; ++op) ids[op] = ZYM_IdentHash(kOpNames[op], 0, 0, ZYM_ACT_UNWIND);
  }
  ~HostMapC() override { zym::host().destroy(obj); }
  void run(Op op, size_t first, size_t count) override {
    for (size_t i = first; i < first + count; ++i) one(op, i);
  }
  void probe(Op op, std::span<const uint32_t> order) override {
    for (uint32_t i : order) one(op, i);
  }
  void one(Op op, size_t i) {
    {
      zym_var* args[3] = {ZYM_StrToSTRING(d.keys[i].c_str()), nullptr, nullptr};
      int argc = 1;
      if (op == kInsert) args[argc++] = ZYM_StrToSTRING(d.values[i].c_str());
      zym_heapvar* self = ZYM_ObjValidate(obj, ZYM_ACT_UNWIND);
      int is_function = op == kGetData || op == kKeyExists;
      zym_var* result = ZYM_ObjCallMethod(ZYM_ACT_UNWIND, ids[op], self, is_function, argc, args, nullptr, 0, 0);
      if (result != nullptr) ZYM_Deltmp(result);
      for (int a = 0; a < argc; ++a) ZYM_Deltmp(args[a]);
    }
  }
};

// ---- Lua ----------------------------------------------------------------------

lua_State* lua() {
  // One loop per operation, the same for the table and the map.
  static lua_State* L = bench::new_lua_state(R"(
      KEYS, VALS, PROBE = {}, {}, {}
      table_ops = {
        function(t, a, b) for i = a, b do t[KEYS[i]] = VALS[i] end end,
        function(t, a, b) local x for i = a, b do x = t[KEYS[PROBE[i]]] end return x end,
        function(t, a, b) local x for i = a, b do x = t[KEYS[PROBE[i]]] ~= nil end return x end,
        function(t, a, b) for i = a, b do t[KEYS[i]] = nil end end,
      }
      map_ops = {
        function(m, a, b) for i = a, b do m:INSERT(KEYS[i], VALS[i]) end end,
        function(m, a, b) local x for i = a, b do x = m:GETDATA(KEYS[PROBE[i]]) end return x end,
        function(m, a, b) local x for i = a, b do x = m:KEYEXISTS(KEYS[PROBE[i]]) end return x end,
        function(m, a, b) for i = a, b do m:REMOVE(KEYS[i]) end end,
      }
    )");
  return L;
}

// KEYS and VALS hold the keys and values of `d` (1-based).
void lua_load_data(const Data& d) {
  static size_t loaded = 0;
  if (loaded == d.n) return;
  lua_State* L = lua();
  for (const char* name : {"KEYS", "VALS"}) {
    const std::vector<std::string>& from = name[0] == 'K' ? d.keys : d.values;
    lua_createtable(L, static_cast<int>(from.size()), 0);
    for (size_t i = 0; i < from.size(); ++i) {
      lua_pushlstring(L, from[i].data(), from[i].size());
      lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
    }
    lua_setglobal(L, name);
  }
  lua_gc(L, LUA_GCCOLLECT);
  loaded = d.n;
}

// A Lua table, or a ZYMDSMAP made from Lua, driven by the Lua loops.
struct LuaMap : Map {
  const char* ops;
  int target = LUA_NOREF;
  LuaMap(const Data& d, bool host_map) : ops(host_map ? "map_ops" : "table_ops") {
    lua_State* L = lua();
    lua_load_data(d);
    if (luaL_dostring(L, host_map ? "return zym.new('ZYMDSMAP')" : "return {}") != LUA_OK)
      std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
    target = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  ~LuaMap() override {
    lua_State* L = lua();
    lua_rawgeti(L, LUA_REGISTRYINDEX, target);
    if (std::string(ops) == "map_ops") {
      lua_getglobal(L, "zym");
      lua_getfield(L, -1, "destroy");
      lua_pushvalue(L, -3);
      lua_pcall(L, 1, 0, 0);
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    luaL_unref(L, LUA_REGISTRYINDEX, target);
    lua_gc(L, LUA_GCCOLLECT);
  }
  // The lookups go through PROBE (1-based indices into KEYS), the others
  // through KEYS directly.
  void probe(Op op, std::span<const uint32_t> order) override {
    lua_State* L = lua();
    lua_getglobal(L, "PROBE");
    for (size_t i = 0; i < order.size(); ++i) {
      lua_pushinteger(L, static_cast<lua_Integer>(order[i]) + 1);
      lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
    }
    lua_pop(L, 1);
    run(op, 0, order.size());
  }
  void run(Op op, size_t first, size_t count) override {
    lua_State* L = lua();
    lua_getglobal(L, ops);
    lua_rawgeti(L, -1, op + 1);
    lua_rawgeti(L, LUA_REGISTRYINDEX, target);
    lua_pushinteger(L, static_cast<lua_Integer>(first + 1));
    lua_pushinteger(L, static_cast<lua_Integer>(first + count));
    if (lua_pcall(L, 3, 0, 0) != LUA_OK) {
      std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }
};

// ---- the cases -----------------------------------------------------------------

enum Kind { kStdMap, kHostMap, kHostMapC, kLuaTable, kLuaHostMap };
const char* const kKindNames[] = {"std::map", "host map, C++", "host map, C", "Lua table", "host map, Lua"};

std::unique_ptr<Map> make_map(Kind kind, const Data& d) {
  switch (kind) {
    case kStdMap: return std::make_unique<StdMap>(d);
    case kHostMap: return std::make_unique<HostMap>(d);
    case kHostMapC: return std::make_unique<HostMapC>(d);
    case kLuaTable: return std::make_unique<LuaMap>(d, false);
    default: return std::make_unique<LuaMap>(d, true);
  }
}

// The map of each kind that holds all n keys, kept while n stays the same
// (benchmarks run in registration order, n outermost).
Map& filled(Kind kind, const Data& d) {
  static std::map<Kind, std::unique_ptr<Map>> maps;
  static size_t n = 0;
  if (n != d.n) {
    maps.clear();
    n = d.n;
  }
  std::unique_ptr<Map>& m = maps[kind];
  if (!m) {
    m = make_map(kind, d);
    m->run(kInsert, 0, d.n);
  }
  return *m;
}

void BM_Ds(benchmark::State& state, Kind kind, Op op, size_t n) {
  const Data& d = data_for(n);
  Map& m = filled(kind, d);
  const size_t last = d.n - d.batch;  // the batch INSERT and REMOVE move
  if (op == kInsert) m.run(kRemove, last, d.batch);
  ProbeOrder* order = op == kGetData || op == kKeyExists ? &probes_for(d.n) : nullptr;
  for (auto _ : state) {
    switch (op) {
      case kInsert:
        m.run(kInsert, last, d.batch);
        state.PauseTiming();
        m.run(kRemove, last, d.batch);
        state.ResumeTiming();
        break;
      case kRemove:
        m.run(kRemove, last, d.batch);
        state.PauseTiming();
        m.run(kInsert, last, d.batch);
        state.ResumeTiming();
        break;
      default: m.probe(op, order->next(d.batch)); break;
    }
  }
  if (op == kInsert) m.run(kInsert, last, d.batch);
  state.counters["ns/op"] = benchmark::Counter(
      static_cast<double>(d.batch), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

std::string case_name(Kind kind, Op op, size_t n) {
  return std::string(kKindNames[kind]) + "/" + kOpNames[op] + "/" + std::to_string(n);
}

// ---- memory per entry ------------------------------------------------------------

using bench::resident_bytes;

struct Memory {
  double host = 0, std_map = 0, lua_table = 0, heap_vars = 0;
};

// What each map touches must be new memory, and each stays alive until all
// are measured. Done in a child process, so that what it frees leaves the
// benchmarks' host (its string table's free slots, say) as it was.
Memory measure_memory_here(size_t n) {
  const Data& d = data_for(n);
  Memory out;
  size_t heap_before = zym::host().stats().heap_vars;
  size_t before = resident_bytes();
  HostMapC host(d);
  host.run(kInsert, 0, n);
  out.host = static_cast<double>(resident_bytes() - before) / static_cast<double>(n);
  out.heap_vars = static_cast<double>(zym::host().stats().heap_vars - heap_before) / static_cast<double>(n);
  before = resident_bytes();
  StdMap anchor(d);
  anchor.run(kInsert, 0, n);
  out.std_map = static_cast<double>(resident_bytes() - before) / static_cast<double>(n);
  lua_State* L = lua();
  lua_load_data(d);
  int kb_before = lua_gc(L, LUA_GCCOUNT), b_before = lua_gc(L, LUA_GCCOUNTB);
  {
    LuaMap table(d, false);
    table.run(kInsert, 0, n);
    lua_gc(L, LUA_GCCOLLECT);
    double bytes = (lua_gc(L, LUA_GCCOUNT) - kb_before) * 1024.0 + (lua_gc(L, LUA_GCCOUNTB) - b_before);
    out.lua_table = bytes / static_cast<double>(n);
  }
  return out;
}

Memory measure_memory(size_t n) {
  return bench::in_child<Memory>([n] { return measure_memory_here(n); });
}

// Prints the usual table, then each map over its anchor of the same run.
class RatioReporter : public bench::FigureReporter {
 public:
  explicit RatioReporter(Memory m) : memory_(m) {}
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto figures = with("ns/op");
    auto ns = [&](Kind k, Op op, size_t n) {
      auto it = figures.find(case_name(k, op, n));
      return it == figures.end() ? 0.0 : ns_per_op(it->second);
    };
    std::printf("\n%-10s %8s %10s %10s %7s %10s %7s %10s %10s %7s\n", "method", "n", "std::map", "C++", "ratio", "C",
                "ratio", "Lua table", "Lua", "ratio");
    for (size_t n : {size_t{1000}, size_t{100000}, size_t{1000000}}) {
      for (int o = kInsert; o <= kRemove; ++o) {
        Op op = static_cast<Op>(o);
        double anchor = ns(kStdMap, op, n), cpp = ns(kHostMap, op, n), c = ns(kHostMapC, op, n);
        double table = ns(kLuaTable, op, n), from_lua = ns(kLuaHostMap, op, n);
        if (anchor == 0 || table == 0) continue;
        std::printf("%-10s %8zu %10.1f %10.1f %6.1fx %10.1f %6.1fx %10.1f %10.1f %6.1fx", kOpNames[op], n, anchor, cpp,
                    cpp / anchor, c, c / anchor, table, from_lua, from_lua / table);
        std::string what = std::string(kOpNames[op]) + " n=" + std::to_string(n);
        figure("data map: C++ " + what + " / std::map", cpp, anchor, kHostAim);
        figure("data map: C " + what + " / std::map", c, anchor);
        figure("data map: Lua " + what + " / C++", from_lua, cpp, kLuaAim);
        figure("data map: Lua " + what + " / Lua table", from_lua, table);
        if (cpp / anchor > kHostAim) std::printf("  C++ misses %gx by %.1fx", kHostAim, cpp / anchor / kHostAim);
        if (from_lua / cpp > kLuaAim) std::printf("  Lua misses %gx C++ by %.2fx", kLuaAim, from_lua / cpp / kLuaAim);
        std::printf("\n");
      }
    }
    std::printf(
        "\nmemory per entry: host map %.0f bytes (%.0f heap variables), std::map %.0f bytes (%.1fx), "
        "Lua table %.0f bytes\n",
        memory_.host, memory_.heap_vars, memory_.std_map, memory_.host / memory_.std_map, memory_.lua_table);
    if (memory_.std_map > 0)
      figure("data map: memory per entry at 1e5 / std::map", memory_.host, memory_.std_map, 0, "B");
  }

 private:
  Memory memory_;
};

}  // namespace

int main(int argc, char** argv) {
  if (zym::host().load_module(ZYM_MODULE_PATH) != 1) return 1;
  Memory memory = measure_memory(100000);
  for (size_t n : {size_t{1000}, size_t{100000}, size_t{1000000}})
    for (int op = kInsert; op <= kRemove; ++op)
      for (int kind = kStdMap; kind <= kLuaHostMap; ++kind)
        benchmark::RegisterBenchmark(case_name(static_cast<Kind>(kind), static_cast<Op>(op), n).c_str(), BM_Ds,
                                     static_cast<Kind>(kind), static_cast<Op>(op), n)
            ->Unit(benchmark::kMicrosecond);
  RatioReporter reporter(memory);
  return bench::run_benchmarks(argc, argv, reporter);
}
