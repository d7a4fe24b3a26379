// save_bench.cpp -- saving and restoring a million heap variables (a linked
// list of structures; a balanced tree of pointers), reported as heap
// variables and bytes per second, beside writing and reading the same
// number of bytes raw in the same run. Compare the save with RawWrite and
// the restore with RawRead: same file size, same durability (the raw write
// syncs and renames too).
//
// RestoreMemory reports the memory the restore holds at its peak (staged
// values and the restored heap together) against what the restored heap
// keeps afterwards.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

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
  static const std::string dir = [] {
    fs::path d = fs::temp_directory_path() / ("zym-save-bench-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d.string();
  }();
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
      node[i] = new_struct(def, {{"LEFT", l < kHeapVars ? node[l] : 0}, {"RIGHT", r < kHeapVars ? node[r] : 0}, {"KEY", i}});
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
// them: 1 MiB at a time to a temporary file, synced, renamed into place.
void RawWrite(benchmark::State& state) {
  uint64_t size = fs::file_size(saved_file(int(state.range(0))));
  std::vector<char> buffer(1 << 20, 'x');
  std::string target = bench_dir() + "/raw.bin", temp = target + ".tmp";
  for (auto _ : state) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (uint64_t left = size; left > 0;) {
      size_t n = size_t(std::min<uint64_t>(left, buffer.size()));
      if (::write(fd, buffer.data(), n) != ssize_t(n)) state.SkipWithError("write failed");
      left -= n;
    }
    ::fsync(fd);
    ::close(fd);
    std::rename(temp.c_str(), target.c_str());
  }
  report(state, size, kHeapVars);
}

void RawRead(benchmark::State& state) {
  std::string file = saved_file(int(state.range(0)));
  uint64_t size = fs::file_size(file);
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    int fd = ::open(file.c_str(), O_RDONLY);
    uint64_t sum = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) sum += uint8_t(buffer[size_t(n) - 1]);
    ::close(fd);
    benchmark::DoNotOptimize(sum);
  }
  report(state, size, kHeapVars);
}

void RestoreMemory(benchmark::State& state) {
  std::string file = saved_file(int(state.range(0)));
  double peak_ratio = 0, read_ms = 0, commit_ms = 0;
  for (auto _ : state) {
    H().reset_session();
    malloc_trim(0);
    size_t before = mallinfo2().uordblks;
    size_t peak, after;
    auto t0 = std::chrono::steady_clock::now();
    {
      zym::save::Restore restore(file);
      auto t1 = std::chrono::steady_clock::now();
      restore.commit([](const std::string&, zym_var& v) { zym::release_var(&v); });
      auto t2 = std::chrono::steady_clock::now();
      peak = mallinfo2().uordblks;  // staged and restored together
      read_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
      commit_ms = std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    after = mallinfo2().uordblks;
    peak_ratio = double(peak - before) / double(after - before);
  }
  state.counters["peak/restored"] = peak_ratio;
  state.counters["read_ms"] = read_ms;      // reading and checking into staged values
  state.counters["commit_ms"] = commit_ms;  // the heap records made and filled
  H().reset_session();
}

BENCHMARK(Save)->Arg(0)->Arg(1)->ArgName("tree")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RawWrite)->Arg(0)->Arg(1)->ArgName("tree")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Restore)->Arg(0)->Arg(1)->ArgName("tree")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RawRead)->Arg(0)->Arg(1)->ArgName("tree")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RestoreMemory)->Arg(0)->Arg(1)->ArgName("tree")->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(bench_dir());
  return 0;
}
