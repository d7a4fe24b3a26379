// figures.hpp -- a console reporter that also keeps every finished run's
// counters by benchmark name, so that a benchmark program can print its
// figures as ratios to an anchor measured in the same run once all runs
// are done (in its Finalize). With repetitions, a benchmark's fastest
// repetition (least time per iteration) is the one kept: the others were
// slowed by whatever else the machine ran.
//
// A program hands each ratio it prints to figure() as well: with
// ZYM_BENCH_FIGURES naming a file, the row is appended there, and
// scripts/bench.sh gathers every program's rows into one table.
// run_benchmarks is every program's run once its benchmarks are registered.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace bench {

class FigureReporter : public benchmark::ConsoleReporter {
 public:
  using Counters = std::map<std::string, double>;

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      // The fastest repetition by time per iteration (real or manual time).
      double time = r.GetAdjustedRealTime();
      auto [fastest, first] = fastest_.try_emplace(r.benchmark_name(), time);
      if (!first && fastest->second <= time) continue;
      fastest->second = time;
      Counters& kept = figures_[r.benchmark_name()];
      for (const auto& [name, counter] : r.counters) kept[name] = counter.value;
    }
  }

 protected:
  // One row of the summary table: our time and the anchor's (in `unit`,
  // ns per operation unless said), and the aim, the ratio ours / anchor
  // should stay within (0: none, the ratio is only shown).
  static void figure(const std::string& name, double ours, double anchor, double aim = 0, const char* unit = "ns") {
    const char* path = std::getenv("ZYM_BENCH_FIGURES");
    if (path == nullptr || *path == '\0') return;
    if (std::FILE* f = std::fopen(path, "a")) {
      std::fprintf(f, "%s\t%.6g\t%.6g\t%g\t%s\n", name.c_str(), ours, anchor, aim, unit);
      std::fclose(f);
    }
  }
  // Benchmark name -> its counters, for every run that has `counter`.
  std::map<std::string, Counters> with(const std::string& counter) const {
    std::map<std::string, Counters> out;
    for (const auto& [name, c] : figures_)
      if (c.count(counter)) out.emplace(name, c);
    return out;
  }
  // An "ns/op" counter (an inverted rate: seconds per operation) in ns.
  static double ns_per_op(const Counters& c) { return c.at("ns/op") * 1e9; }

 private:
  std::map<std::string, Counters> figures_;
  std::map<std::string, double> fastest_;  // time per iteration of the repetition kept
};

// The command line read (a flag the library does not know is refused, so
// that a misspelled filter does not measure everything in silence), then
// every registered benchmark run into `reporter`. The exit status.
inline int run_benchmarks(int argc, char** argv, benchmark::BenchmarkReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
