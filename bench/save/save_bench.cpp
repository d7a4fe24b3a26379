// save_bench.cpp -- saving and restoring a million heap variables (a linked
// list of structures; a balanced tree of pointers), reported as heap
// variables and bytes per second, beside writing and reading the same
// number of bytes raw in the same run. Compare the save with RawWrite and
// the restore with RawRead: same file size, same durability (the raw write
// syncs and renames too).
//
// RestoreFloor is the least a restore can do (read the file, fill as many
// records in fresh memory), RestoreFresh a restore in a new process.
// RestoreMemory reports what a restore holds at its peak beyond what the
// restored heap keeps. The last table gives the aims as ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/figures.hpp"
#include "bench/save/raw_io.hpp"
#include "host/embed.hpp"
#include "host/runtime.hpp"
#include "host/save_reader.hpp"

namespace {

using zym::Type;
using zym::Value;
namespace fs = std::filesystem;

constexpr uint32_t kHeapVars = 1000000;

zym::Host& H() { return zym::host(); }

std::string bench_dir() {
  static const std::string dir = bench::scratch_dir("zym-save-bench-");
  return dir;
}

// A new pointer heap variable holding a structure, made without going
// through zym::Value (a million of them is the point).
zym_hvid new_struct(const zym_structdef* def, const std::vector<std::pair<const char*, uint32_t>>& fields) {
  zym_var* t = nullptr;
  ZYM_MakeTempStructVector(def, 1, &t, 1);
  for (auto [tag, v] : fields) *static_cast<uint32_t*>(ZYM_StructGetTagAddress(t, tag, 0, 0, ZYM_ACT_UNWIND)) = v;
  zym_heapvar* hv = ZYM_HeapVarNew(ZYM_T_PTR, t, 1, ZYM_ACT_UNWIND);
  ZYM_Deltmp(t);
  return hv->hvid;
}

// Builds the graph in a fresh session, with its root in the variable "root".
void build(int shape) {
  H().reset_session();
  static bool defined = false;
  if (!defined) {
    H().define_struct("BLINK", {{"NEXT", Type::Ptr}, {"N", Type::Long}});
    H().define_struct("BTREE", {{"LEFT", Type::Ptr}, {"RIGHT", Type::Ptr}, {"KEY", Type::Long}});
    defined = true;
  }
  zym_hvid root = 0;
  if (shape == 0) {
    const zym_structdef* def = zym::rt().structs.find("BLINK");
    for (uint32_t i = 0; i < kHeapVars; ++i) root = new_struct(def, {{"NEXT", root}, {"N", i}});
  } else {
    // Level by level from the leaves: node i's children are nodes 2i+1, 2i+2.
    const zym_structdef* def = zym::rt().structs.find("BTREE");
    std::vector<zym_hvid> node(kHeapVars);
    for (uint32_t i = kHeapVars; i-- > 0;) {
      uint32_t l = 2 * i + 1, r = 2 * i + 2;
      node[i] =
          new_struct(def, {{"LEFT", l < kHeapVars ? node[l] : 0}, {"RIGHT", r < kHeapVars ? node[r] : 0}, {"KEY", i}});
    }
    root = node[0];
  }
  H().set_var("root", Value::ptr(root));
}

std::string saved_file(int shape) {
  static std::string files[2];
  if (files[shape].empty()) {
    build(shape);
    files[shape] = bench_dir() + "/graph" + std::to_string(shape) + ".sav";
    H().save(files[shape], {"root"});
  }
  return files[shape];
}

void report(benchmark::State& state, uint64_t bytes, uint64_t heap_vars) {
  state.counters["heap_vars/s"] = benchmark::Counter(double(heap_vars), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MB"] = double(bytes) / 1e6;
}

void Save(benchmark::State& state) {
  int shape = int(state.range(0));
  build(shape);
  std::string file = bench_dir() + "/save" + std::to_string(shape) + ".sav";
  for (auto _ : state) H().save(file, {"root"});
  report(state, fs::file_size(file), kHeapVars);
  H().reset_session();
}

void Restore(benchmark::State& state) {
  std::string file = saved_file(int(state.range(0)));
  H().reset_session();
  for (auto _ : state) {
    H().restore(file);
    state.PauseTiming();
    H().reset_session();
    state.ResumeTiming();
  }
  report(state, fs::file_size(file), kHeapVars);
}

// The same number of bytes as the save file, written the way a save writes
// them: 1 MiB at a time to a temporary file, the disk started on each
// piece as it is written, synced, renamed into place.
void RawWrite(benchmark::State& state) {
  uint64_t size = fs::file_size(saved_file(int(state.range(0))));
  for (auto _ : state)
    if (!bench::raw_write(bench_dir() + "/raw.bin", size)) state.SkipWithError("write failed");
  report(state, size, kHeapVars);
}

void RawRead(benchmark::State& state) {
  std::string file = saved_file(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(bench::raw_read(file));
  report(state, fs::file_size(file), kHeapVars);
}

// The least a restore can do: read the same file the way a restore reads
// it (1 MiB at a time into one buffer) and fill as many host heap records,
// in memory fresh from the system and taken as the host takes it, each
// with its heap variable, its room's descriptor and state and a
// structure's data (the shape's bytes) copied from the file. Restore's aim is within 2x of
// this.
void RestoreFloor(benchmark::State& state) {
  const int shape = int(state.range(0));
  std::string file = saved_file(shape);
  const uint64_t size = fs::file_size(file), step = size / kHeapVars;
  const uint32_t data = shape == 0 ? 8 : 12;  // BLINK's fields, BTREE's
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    int fd = ::open(file.c_str(), O_RDONLY);
    // As the host takes record memory: 2 MiB aligned, large pages advised,
    // zeroed by the system.
    constexpr size_t kChunk = size_t{1} << 21;
    const size_t stride = zym::HeapRecord::kBytes[zym::HeapRecord::class_for(data)];
    const size_t span = (stride * kHeapVars + kChunk - 1) / kChunk * kChunk;
    auto* records = static_cast<char*>(std::aligned_alloc(kChunk, span));
    ::madvise(records, span, MADV_HUGEPAGE);
    size_t have = 0, at = 0;
    for (uint32_t i = 0; i < kHeapVars; ++i) {
      if (at + data > have) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        have = n > 0 ? size_t(n) : 0;
        at = 0;
        if (have < data) break;
      }
      // What a restore writes into each record, field by field.
      auto& r = *reinterpret_cast<zym::HeapRecord*>(records + i * stride);
      zym_var v{};
      v.type = ZYM_T_STRUCT;
      v.flags = ZYM_V_STRUCT;
      v.value.arr = &r.room_desc;
      r.hv = zym_heapvar{i + 1, 0, ZYM_T_PTR, 0, v};
      r.room_tag = zym::kArrayInRoom;
      r.room_desc = zym_array{1, data, nullptr, r.room()};
      std::memcpy(r.room(), buffer.data() + at, data);
      r.set_state(zym::RecordState::Live);
      r.set_room_busy(true);
      at += step;
    }
    ::close(fd);
    benchmark::DoNotOptimize(records);
    std::free(records);
  }
  report(state, size, kHeapVars);
}

// One restore in a process of its own: this program started again with
// --restore-once FILE, which restores FILE into a host that has done
// nothing else and prints the milliseconds it took. Restore's aim is that
// this stays within 2x of a restore in a warm process.
std::string g_self;  // this program's path, for starting it again

double restore_once(const std::string& file) {
  H();  // the host itself is made before the clock starts
  auto t0 = std::chrono::steady_clock::now();
  H().restore(file);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Runs this program again with `arguments` and returns the milliseconds it
// prints.
double run_once(benchmark::State& state, const std::string& arguments) {
  std::string command = "'" + g_self + "' " + arguments;
  FILE* child = ::popen(command.c_str(), "r");
  double ms = 0;
  if (!child || std::fscanf(child, "%lf", &ms) != 1) state.SkipWithError("the process of its own failed");
  if (child) ::pclose(child);
  return ms;
}

void RestoreFresh(benchmark::State& state) {
  std::string file = saved_file(int(state.range(0)));
  for (auto _ : state) state.SetIterationTime(run_once(state, "--restore-once '" + file + "'") / 1e3);
  report(state, fs::file_size(file), kHeapVars);
}

// What a new process pays for the records' memory alone: as many records
// as a restore makes, taken as the host takes them (2 MiB chunks, large
// pages advised) and written whole, in a process of its own. A restore in
// a new process costs about a warm restore and this.
double touch_once() {
  constexpr size_t kChunk = size_t{1} << 21;
  const size_t chunks = (zym::HeapRecord::kBytes[zym::HeapRecord::kSmallRoom] * kHeapVars + kChunk - 1) / kChunk;
  std::vector<void*> taken(chunks);
  auto t0 = std::chrono::steady_clock::now();
  for (void*& c : taken) {
    c = std::aligned_alloc(kChunk, kChunk);
    ::madvise(c, kChunk, MADV_HUGEPAGE);
    std::memset(c, 0, kChunk);
  }
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  benchmark::DoNotOptimize(taken.data());
  for (void* c : taken) std::free(c);
  return ms;
}

void FreshMemory(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(run_once(state, "--touch-once") / 1e3);
  state.counters["heap_vars/s"] = benchmark::Counter(double(kHeapVars), benchmark::Counter::kIsIterationInvariantRate);
}

// What a restore holds at its peak beyond what the restored heap keeps
// afterwards (the file buffer and staging), in MB of the C library's heap,
// and how the time splits between reading into staged records and
// entering them at commit.
void RestoreMemory(benchmark::State& state) {
  std::string file = saved_file(int(state.range(0)));
  double staging_mb = 0, read_ms = 0, commit_ms = 0;
  for (auto _ : state) {
    H().reset_session();
    malloc_trim(0);
    double peak = 0;
    auto t0 = std::chrono::steady_clock::now();
    {
      zym::save::Restore restore(file);
      auto t1 = std::chrono::steady_clock::now();
      peak = double(mallinfo2().uordblks + mallinfo2().hblkhd);  // read, not committed yet
      restore.commit([](const std::string&, zym_var& v) { zym::release_var(&v); });
      auto t2 = std::chrono::steady_clock::now();
      read_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
      commit_ms = std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    staging_mb = (peak - double(mallinfo2().uordblks + mallinfo2().hblkhd)) / 1e6;
  }
  state.counters["staging_MB"] = staging_mb;
  state.counters["read_ms"] = read_ms;      // reading and checking into staged records
  state.counters["commit_ms"] = commit_ms;  // the records entered in the heap table
  H().reset_session();
}

BENCHMARK(Save)->Arg(0)->Arg(1)->ArgName("tree")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RawWrite)->Arg(0)->Arg(1)->ArgName("tree")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Restore)->Arg(0)->Arg(1)->ArgName("tree")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RestoreFloor)->Arg(0)->Arg(1)->ArgName("tree")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RestoreFresh)->Arg(0)->Arg(1)->ArgName("tree")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(FreshMemory)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(RawRead)->Arg(0)->Arg(1)->ArgName("tree")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RestoreMemory)->Arg(0)->Arg(1)->ArgName("tree")->Unit(benchmark::kMillisecond)->Iterations(1);

// Prints the usual table, then each aim as a ratio of two figures of this
// run, and by how much it is missed.
class RatioReporter : public bench::FigureReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::map<std::string, double> ms;  // "Restore/tree:0" -> ms per run
    for (const auto& [name, c] : with("heap_vars/s")) {
      const size_t shape = name.find("/tree:");
      const double run = 1e3 * kHeapVars / c.at("heap_vars/s");
      if (shape == std::string::npos) {  // FreshMemory: the same for both shapes
        for (const char* tag : {"/tree:0", "/tree:1"}) ms[name.substr(0, name.find('/')) + tag] = run;
      } else {
        ms[name.substr(0, shape + 7)] = run;
      }
    }
    // A warm restore and the records' memory new to the process, together.
    for (const char* tag : {"/tree:0", "/tree:1"}) {
      auto warm = ms.find(std::string("Restore") + tag), memory = ms.find(std::string("FreshMemory") + tag);
      if (warm != ms.end() && memory != ms.end())
        ms[std::string("WarmAndMemory") + tag] = warm->second + memory->second;
    }
    struct Aim {
      const char *what, *ours, *anchor;
      double aim;
    };
    const Aim aims[] = {{"save / raw write", "Save", "RawWrite", 3},
                        {"restore / floor", "Restore", "RestoreFloor", 2},
                        {"fresh restore / warm", "RestoreFresh", "Restore", 2},
                        {"fresh restore / floor", "RestoreFresh", "RestoreFloor", 0},
                        {"fresh / warm + memory", "RestoreFresh", "WarmAndMemory", 0}};
    std::printf("\n%-22s %-5s %10s %10s %7s\n", "figure", "shape", "ours ms", "anchor ms", "ratio");
    for (const Aim& a : aims)
      for (int shape : {0, 1}) {
        std::string tag = "/tree:" + std::to_string(shape);
        auto o = ms.find(a.ours + tag), n = ms.find(a.anchor + tag);
        if (o == ms.end() || n == ms.end()) continue;
        double ratio = o->second / n->second;
        std::printf("%-22s %-5s %10.1f %10.1f %6.2fx", a.what, shape ? "tree" : "list", o->second, n->second, ratio);
        if (a.aim > 0 && ratio > a.aim) std::printf("  misses the %gx aim by %.2fx", a.aim, ratio / a.aim);
        std::printf("\n");
        figure(std::string("save: ") + a.what + (shape ? " (tree)" : " (list)"), o->second, n->second, a.aim, "ms");
      }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--touch-once") == 0) {
    std::printf("%.3f\n", touch_once());
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--restore-once") == 0) {
    std::printf("%.3f\n", restore_once(argv[2]));
    return 0;
  }
  // A file to profile a restore with: --save-once FILE 0 (list) or 1 (tree).
  if (argc == 4 && std::strcmp(argv[1], "--save-once") == 0) {
    build(std::atoi(argv[3]) == 1);
    H().save(argv[2], {"root"});
    return 0;
  }
  g_self = fs::canonical("/proc/self/exe").string();
  RatioReporter reporter;
  const int status = bench::run_benchmarks(argc, argv, reporter);
  fs::remove_all(bench_dir());
  return status;
}
