// graph_bench.cpp -- drawing a handler forest of about 1,000 framework
// objects as DOT text (Host::graph), beside the heap listing of the same
// session (Host::heap_listing), which every drawing starts from. The aim is
// a drawing well under a second: it prints the time of one and its ratio to
// the listing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/figures.hpp"
#include "host/embed.hpp"

namespace {

using zym::Value;

zym::Host& host() {
  static bool loaded = zym::host().load_module(ZYM_MODULE_PATH) == 1;
  if (!loaded) std::fprintf(stderr, "graph_bench: the module did not load\n");
  return zym::host();
}

// The string of message `letter` scoped by chain `chain`. Appended to a
// string that holds the letter: GCC 12 warns, wrongly, of overlapping
// copies in a literal put before a temporary string.
std::string message_of(char letter, int chain) {
  std::string s(1, letter);
  s += std::to_string(chain);
  return s;
}

// 100 handlers in chains of five, each chain's last handler scoping two
// messages; 900 procedure and object-method behaviours placed on them.
void build_forest() {
  zym::Host& h = host();
  h.reset_session();
  std::vector<zym_hvid> leaves;
  for (int chain = 0; chain < 20; ++chain) {
    zym_hvid at = h.create("ZYMFWMESSAGEHANDLER");
    h.call_method(at, "SCOPEMESSAGE", {Value::string(message_of('m', chain))});
    h.call_method(at, "SCOPEMESSAGE", {Value::string(message_of('n', chain))});
    for (int i = 1; i < 5; ++i) at = h.create("ZYMFWMESSAGEHANDLER", {{"HANDLER", Value::objref(at)}});
    leaves.push_back(at);
  }
  for (int i = 0; i < 900; ++i) {
    zym_hvid at = leaves[static_cast<size_t>(i) % leaves.size()];
    std::string message = message_of(i % 2 ? 'm' : 'n', i % 20);
    if (i % 3) {
      h.create("ZYMFWPROCBEHAV", {{"HANDLER", Value::objref(at)},
                                  {"MESSAGESTRING", Value::string(message)},
                                  {"PROCEDURE", Value::string("SHOW")},
                                  {"REGISTER", Value::long32(1)}});
    } else {
      h.create("ZYMFWOBJBEHAV", {{"HANDLER", Value::objref(at)},
                                 {"MESSAGESTRING", Value::string(message)},
                                 {"METHOD", Value::string("GO")},
                                 {"OBJECT", Value::objref(at)},
                                 {"REGISTER", Value::long32(1)}});
    }
  }
}

void per_drawing(benchmark::State& state) {
  using C = benchmark::Counter;
  state.counters["ns/op"] = C(1, C::kIsIterationInvariantRate | C::kInvert);
}

void BM_HeapListing(benchmark::State& state) {
  build_forest();
  for (auto _ : state) benchmark::DoNotOptimize(host().heap_listing());
  per_drawing(state);
}

void BM_Graph(benchmark::State& state) {
  build_forest();
  std::string dot;
  for (auto _ : state) dot = host().graph();
  size_t held = 0;
  for (size_t at = dot.find(" -> b"); at != std::string::npos; at = dot.find(" -> b", at + 1)) ++held;
  if (held != 900) state.SkipWithError("the drawing does not hold the 900 behaviours");
  per_drawing(state);
}

BENCHMARK(BM_HeapListing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Graph)->Unit(benchmark::kMillisecond);

class GraphReporter : public bench::FigureReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::map<std::string, double> ns;
    for (const auto& [name, c] : with("ns/op")) ns[name] = ns_per_op(c);
    if (!ns.count("BM_Graph") || !ns.count("BM_HeapListing")) return;
    std::printf("\n1,000 objects drawn in %.2f ms, %.1fx their heap listing (aim: well under 1000 ms)\n",
                ns["BM_Graph"] / 1e6, ns["BM_Graph"] / ns["BM_HeapListing"]);
    figure("graph: 1,000 objects drawn / their heap listing", ns["BM_Graph"] / 1e6, ns["BM_HeapListing"] / 1e6, 0,
           "ms");
  }
};

}  // namespace

int main(int argc, char** argv) {
  GraphReporter reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
