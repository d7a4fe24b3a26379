// recovery_bench.cpp -- what a program pays to save a framework graph and to
// get it back after a restart, beside raw file I/O of the same bytes in the
// same run. The graph: 1e5 objects, 5e4 handlers in chains of 10 (each
// chain's root under the top-level handler) and one behaviour registered
// at each handler, for a message its handler scopes (one message per level
// of the chains). The program keeps every object in one object-reference
// array, "objs", which it saves; after a restore it runs the module's
// restore pass over that array.
//   Save         the graph saved to a file (synced and renamed)
//   RestorePass  the file restored into an empty session, then the pass
//   RawWrite     the file's bytes written as a save writes them
//   RawRead      the file read 1 MiB at a time
//   Rounds       "save, reset, restore, pass" nine times in one process;
//                each step of round 8 against round 0
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/figures.hpp"
#include "bench/save/raw_io.hpp"
#include "host/embed.hpp"
#include "module/zym_glintwork.hpp"

namespace {

namespace fs = std::filesystem;
using zym::Value;

constexpr int kChains = 5000, kDepth = 10, kRounds = 9;
constexpr double kSaveAim = 4, kRestoreAim = 10, kRoundAim = 1.2;

zym::Host& H() { return zym::host(); }

std::string bench_dir() {
  static const std::string dir = bench::scratch_dir("zym-recovery-bench-");
  return dir;
}

// The graph, in a fresh session, with every object in "objs".
void build() {
  H().reset_session();
  std::vector<Value> objs;
  objs.reserve(2 * kChains * kDepth);
  for (int c = 0; c < kChains; ++c) {
    zym_hvid parent = 0;
    for (int level = 0; level < kDepth; ++level) {
      zym_hvid h = parent == 0 ? H().create("ZYMFWMESSAGEHANDLER")
                               : H().create("ZYMFWMESSAGEHANDLER", {{"HANDLER", Value::objref(parent)}});
      zym_hvid b = H().create("ZYMFWBEHAVIOR", {{"MESSAGESTRING", Value::string("level." + std::to_string(level))},
                                                {"HANDLER", Value::objref(h)},
                                                {"SCOPE", Value::long32(1)},
                                                {"REGISTER", Value::long32(1)}});
      objs.push_back(Value::objref(h));
      objs.push_back(Value::objref(b));
      parent = h;
    }
  }
  H().set_var("objs", Value::array(zym::Type::ObjRef, std::move(objs)));
}

void restore_and_pass(const std::string& file) {
  H().restore(file);
  H().call("ZYMFWSAVEABLERESTOREARRAY", {zym::Arg::ref("objs")});
}

const std::string& saved_file() {
  static std::string file;
  if (file.empty()) {
    build();
    file = bench_dir() + "/graph.sav";
    H().save(file, {"objs"});
  }
  return file;
}

void per_run(benchmark::State& state) {
  state.counters["runs/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

void Save(benchmark::State& state) {
  const std::string file = bench_dir() + "/save.sav";
  saved_file();
  build();
  for (auto _ : state) H().save(file, {"objs"});
  per_run(state);
}

void RestorePass(benchmark::State& state) {
  const std::string& file = saved_file();
  H().reset_session();
  using clock = std::chrono::steady_clock;
  double restore_ms = 0, pass_ms = 0;
  for (auto _ : state) {
    auto t0 = clock::now();
    H().restore(file);
    auto t1 = clock::now();
    H().call("ZYMFWSAVEABLERESTOREARRAY", {zym::Arg::ref("objs")});
    auto t2 = clock::now();
    restore_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    pass_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
    state.PauseTiming();
    H().reset_session();
    state.ResumeTiming();
  }
  // How a run splits: the host's restore, the module's pass.
  state.counters["restore_ms"] = restore_ms / double(state.iterations());
  state.counters["pass_ms"] = pass_ms / double(state.iterations());
  per_run(state);
}

// The same number of bytes as the save file, written the way a save writes
// them: 1 MiB at a time to a temporary file, the disk started on each piece,
// synced, renamed into place.
void RawWrite(benchmark::State& state) {
  const uint64_t size = fs::file_size(saved_file());
  for (auto _ : state)
    if (!bench::raw_write(bench_dir() + "/raw.bin", size)) state.SkipWithError("write failed");
  per_run(state);
}

void RawRead(benchmark::State& state) {
  const std::string& file = saved_file();
  for (auto _ : state) benchmark::DoNotOptimize(bench::raw_read(file));
  per_run(state);
}

// The loop a long-running program goes through, in one process: each
// step's milliseconds in round 0 and in the last round.
void Rounds(benchmark::State& state) {
  const std::string file = bench_dir() + "/rounds.sav";
  using clock = std::chrono::steady_clock;
  auto ms = [](clock::time_point a, clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  std::map<std::string, double> first, last;
  for (auto _ : state) {
    build();
    for (int round = 0; round < kRounds; ++round) {
      auto t0 = clock::now();
      H().save(file, {"objs"});
      auto t1 = clock::now();
      H().reset_session();
      auto t2 = clock::now();
      restore_and_pass(file);
      auto t3 = clock::now();
      std::map<std::string, double>& into = round == 0 ? first : last;
      into["save"] = ms(t0, t1);
      into["reset"] = ms(t1, t2);
      into["restore"] = ms(t2, t3);
    }
  }
  for (const auto& [step, t] : first) {
    state.counters[step + "_r0_ms"] = t;
    state.counters[step + "_r8_ms"] = last[step];
  }
  per_run(state);
}

BENCHMARK(Save)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RawWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RestorePass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RawRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Rounds)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

class RatioReporter : public bench::FigureReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::map<std::string, double> ms;  // per run
    std::map<std::string, Counters> runs = with("runs/s");
    for (const auto& [name, c] : runs) ms[name.substr(0, name.find('/'))] = 1e3 / c.at("runs/s");
    std::printf("\n%-32s %10s %10s %7s\n", "figure", "ours ms", "anchor ms", "ratio");
    auto row = [&](const std::string& what, double ours, double anchor, double aim) {
      if (ours <= 0 || anchor <= 0) return;
      std::printf("%-32s %10.2f %10.2f %6.2fx", what.c_str(), ours, anchor, ours / anchor);
      if (ours / anchor > aim) std::printf("  misses the %gx aim by %.2fx", aim, ours / anchor / aim);
      std::printf("\n");
      figure("recovery: " + what, ours, anchor, aim, "ms");
    };
    row("save / raw write", ms["Save"], ms["RawWrite"], kSaveAim);
    row("restore + pass / raw read", ms["RestorePass"], ms["RawRead"], kRestoreAim);
    auto rounds = runs.find("Rounds/iterations:1/real_time");
    if (rounds != runs.end())
      for (const char* step : {"save", "reset", "restore"}) {
        const Counters& c = rounds->second;
        std::string what =
            std::string("round 8 / round 0, ") + (std::string(step) == "restore" ? "restore + pass" : step);
        row(what, c.at(std::string(step) + "_r8_ms"), c.at(std::string(step) + "_r0_ms"), kRoundAim);
      }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (H().load_module("glintwork", ZYM_Load, ZYM_ResetSession) != 1) return 1;
  RatioReporter reporter;
  const int status = bench::run_benchmarks(argc, argv, reporter);
  fs::remove_all(bench_dir());
  return status;
}
