// memory_bench.cpp -- what a registered behaviour costs in memory, beside
// what a Boost.Signals2 connection costs, measured in the same run:
//   counted   the host's own figures: the records of the heap variables
//             made (Stats::heap_record_bytes), their 8-byte table slots,
//             and module memory blocks, with what the C library's heap
//             holds beyond in small blocks (the module's and the host's
//             own containers) and the module's record of places, whose
//             arrays are large blocks of their own; for Signals2, what the
//             C library's heap holds
//   resident  the process's resident memory grown by the same work
// for 1e5 behaviours of one message held at one handler (each made with
// REGISTER), and 1e5 connections of one signal. Each side is measured in a
// child process of its own, so the memory each touches is new to it.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <vector>

#include "bench/figures.hpp"
#include "bench/resident.hpp"
#include "fw/fw_places.hpp"
#include "host/embed.hpp"
#include "module/zym_glintwork.hpp"
#if GW_BENCH_SIGNALS2
#include <boost/signals2/signal.hpp>
#endif

namespace {

constexpr size_t kBehaviors = 100000;
constexpr double kAim = 1.0;  // no more than a connection

zym::Host& host() { return zym::host(); }

using bench::resident_bytes;

size_t malloc_bytes() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The C library's heap in small blocks only: the host's record chunks (2
// MiB each, mapped blocks) are in heap_record_bytes already. Blocks from
// 64 KiB up are always mapped (see behaviors_here), so a large array the
// module holds is counted by its own figure, never here as well.
size_t small_malloc_bytes() { return mallinfo2().uordblks; }

struct PerItem {
  double counted = 0, resident = 0;
  double places = 0;  // of the counted bytes, the module's record of places
};

// What the host holds for the heap variables, and the module's blocks.
size_t host_counted() {
  const zym::Stats s = host().stats();
  size_t bytes = s.heap_record_bytes + s.heap_vars * sizeof(zym_heapvar*);
  for (const auto& [label, m] : s.memory) bytes += m.bytes;
  return bytes;
}

PerItem behaviors_here() {
  // A fixed threshold: the C library would otherwise raise it as large
  // blocks are freed, and a grown array would land among the small ones.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  host().reset_session();
  const zym_hvid handler = host().create("ZYMFWMESSAGEHANDLER");
  auto make = [&] {
    return host().create("ZYMFWBEHAVIOR", {{"MESSAGESTRING", zym::Value::string("memory.message")},
                                           {"HANDLER", zym::Value::objref(handler)},
                                           {"REGISTER", zym::Value::long32(1)}});
  };
  make();  // the message scoped and its identifier made: not per behaviour
  std::vector<zym_hvid> made;
  made.reserve(kBehaviors);
  auto counted_now = [] { return host_counted() + small_malloc_bytes() + places_bytes(); };
  const size_t counted = counted_now(), resident = resident_bytes(), places = places_bytes();
  for (size_t i = 0; i < kBehaviors; ++i) made.push_back(make());
  const double n = static_cast<double>(kBehaviors);
  return {static_cast<double>(counted_now() - counted) / n, static_cast<double>(resident_bytes() - resident) / n,
          static_cast<double>(places_bytes() - places) / n};
}

#if GW_BENCH_SIGNALS2
void slot(int& x) { ++x; }

PerItem connections_here() {
  boost::signals2::signal<void(int&)> signal;
  signal.connect(&slot);
  std::vector<boost::signals2::connection> made;
  made.reserve(kBehaviors);
  const size_t counted = malloc_bytes(), resident = resident_bytes();
  for (size_t i = 0; i < kBehaviors; ++i) made.push_back(signal.connect(&slot));
  const double n = static_cast<double>(kBehaviors);
  // The handles kept are the program's, as the HVIDs above are.
  return {static_cast<double>(malloc_bytes() - counted) / n, static_cast<double>(resident_bytes() - resident) / n};
}
#endif

// The table of figures needs a benchmark run to hang on; this one makes
// and destroys a registered behaviour, which the memory figures are about.
void BM_MakeRegisteredBehavior(benchmark::State& state) {
  host().reset_session();
  const zym_hvid handler = host().create("ZYMFWMESSAGEHANDLER");
  for (auto _ : state) {
    zym_hvid b = host().create("ZYMFWBEHAVIOR", {{"MESSAGESTRING", zym::Value::string("memory.message")},
                                                 {"HANDLER", zym::Value::objref(handler)},
                                                 {"REGISTER", zym::Value::long32(1)}});
    host().destroy(b);
  }
}
BENCHMARK(BM_MakeRegisteredBehavior);

class MemoryReporter : public bench::FigureReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    const PerItem ours = bench::in_child<PerItem>(behaviors_here);
    std::printf(
        "\nmemory per registered behaviour (1e5 at one handler): counted %.0f bytes (the record of places %.0f), "
        "resident %.0f bytes\n",
        ours.counted, ours.places, ours.resident);
#if GW_BENCH_SIGNALS2
    const PerItem anchor = bench::in_child<PerItem>(connections_here);
    std::printf("memory per Boost.Signals2 connection (1e5 on one signal): counted %.0f bytes, resident %.0f bytes\n",
                anchor.counted, anchor.resident);
    for (auto [what, o, a] : {std::tuple{"counted", ours.counted, anchor.counted}, std::tuple {
                                "resident",
                                ours.resident,
                                anchor.resident
                              }}) {
      if (a <= 0) continue;
      std::printf("  %s: %.2fx", what, o / a);
      if (o / a > kAim) std::printf("  misses the %gx aim by %.2fx", kAim, o / a / kAim);
      std::printf("\n");
      figure(std::string("memory per behaviour, ") + what + " / Signals2 connection", o, a, kAim, "B");
    }
#else
    std::printf("(built without Boost.Signals2: no anchor)\n");
#endif
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (host().load_module("glintwork", ZYM_Load, ZYM_ResetSession) != 1) return 1;
  MemoryReporter reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
