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
// for 1e4 and 1e5 behaviours of one message held at one handler (each made
// with REGISTER), and as many connections of one signal; the counted bytes
// are also shown by where they lie (records, slots, the record of places,
// the rest), with the HVIDs each behaviour spent. Each side is measured in a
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

constexpr size_t kSizes[] = {10000, 100000};
constexpr size_t kFigureSize = 100000;  // the size the summary table's figures are taken at
constexpr double kAim = 1.0;            // no more than a connection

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
  // Of the counted bytes: the heap variables' records and their table
  // slots, and the module's record of places.
  double records = 0, slots = 0, places = 0;
  double hvids = 0;  // HVIDs given out
};

// What the host holds for the heap variables, and the module's blocks.
size_t host_counted() {
  const zym::Stats s = host().stats();
  size_t bytes = s.heap_record_bytes + s.heap_vars * sizeof(zym_heapvar*);
  for (const auto& [label, m] : s.memory) bytes += m.bytes;
  return bytes;
}

PerItem behaviors_here(size_t count) {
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
  made.reserve(count);
  auto counted_now = [] { return host_counted() + small_malloc_bytes() + places_bytes(); };
  const size_t counted = counted_now(), resident = resident_bytes(), places = places_bytes();
  const zym::Stats before = host().stats();
  const zym_hvid first = made.emplace_back(make());
  for (size_t i = 1; i < count; ++i) made.push_back(make());
  const zym::Stats after = host().stats();
  const double n = static_cast<double>(count);
  auto per = [n](size_t to, size_t from) { return static_cast<double>(to - from) / n; };
  return {per(counted_now(), counted),
          per(resident_bytes(), resident),
          per(after.heap_record_bytes, before.heap_record_bytes),
          per(after.heap_vars, before.heap_vars) * sizeof(zym_heapvar*),
          per(places_bytes(), places),
          per(made.back() + 1, first)};
}

#if GW_BENCH_SIGNALS2
void slot(int& x) { ++x; }

PerItem connections_here(size_t count) {
  boost::signals2::signal<void(int&)> signal;
  signal.connect(&slot);
  std::vector<boost::signals2::connection> made;
  made.reserve(count);
  const size_t counted = malloc_bytes(), resident = resident_bytes();
  for (size_t i = 0; i < count; ++i) made.push_back(signal.connect(&slot));
  const double n = static_cast<double>(count);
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
    for (size_t count : kSizes) report(count);
  }

 private:
  void report(size_t count) {
    const PerItem ours = bench::in_child<PerItem>([count] { return behaviors_here(count); });
    const double rest = ours.counted - ours.records - ours.slots - ours.places;
    std::printf(
        "\nmemory per registered behaviour (%zu at one handler): counted %.0f bytes (records %.0f, their slots %.0f, "
        "the record of places %.0f, the rest %.0f; %.2f HVIDs), resident %.0f bytes\n",
        count, ours.counted, ours.records, ours.slots, ours.places, rest < 0.5 && rest > -0.5 ? 0.0 : rest, ours.hvids,
        ours.resident);
#if GW_BENCH_SIGNALS2
    const PerItem anchor = bench::in_child<PerItem>([count] { return connections_here(count); });
    std::printf("memory per Boost.Signals2 connection (%zu on one signal): counted %.0f bytes, resident %.0f bytes\n",
                count, anchor.counted, anchor.resident);
    for (auto [what, o, a] : {std::tuple{"counted", ours.counted, anchor.counted}, std::tuple {
                                "resident",
                                ours.resident,
                                anchor.resident
                              }}) {
      if (a <= 0) continue;
      std::printf("  %s: %.2fx", what, o / a);
      if (o / a > kAim) std::printf("  misses the %gx aim by %.2fx", kAim, o / a / kAim);
      std::printf("\n");
      if (count == kFigureSize)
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
