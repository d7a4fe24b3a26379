// chain_bench.cpp -- what a message costs per handler it passes on its way
// up a chain, against the same walk over plain memory in the same run.
//
//   ours    a chain of D message handlers; the last (the root) scopes the
//           message and holds one behaviour whose EXECUTE is a C++ routine
//           adding the data to a sum. One SENDMESSAGE of a message object
//           with a named 32-bit integer, at the first handler: D handlers
//           asked, D - 1 passed.
//   anchor  D nodes, each with the index of its parent and a
//           std::map<std::string, boost::signals2::signal<void(int&)>>;
//           the root's map holds the message's signal with one slot doing
//           the same work. From the first node: find the message string in
//           the node's map, emit when found, else go to the parent.
//
// Both at depths 10, 100 and 1000, once with every other handler scoping
// nothing and once with each scoping eight other messages of its own (so
// that every level searches a table that holds something). The figure is
// the cost per handler walked, ours over the anchor's; beside it, one send
// through ten handlers over one Signals2 emit to one slot.
#include <benchmark/benchmark.h>

#include <boost/signals2/signal.hpp>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/figures.hpp"
#include "bench/messaging/bench_module.hpp"
#include "host/embed.hpp"

namespace {

using zym::Value;

long long g_sum = 0;  // what every receiver adds to, so no call is optimised away

constexpr const char* kTick = "bench.tick";
constexpr int kOthers = 8;  // other messages scoped at each handler, when any are

// Names of the other messages at handler `level`: distinct per handler,
// with a common start, so that a table search compares a few characters.
std::string other_message(int level, int i) { return "bench.other." + std::to_string(level) + "." + std::to_string(i); }

void per_handler(benchmark::State& state, int depth) {
  using C = benchmark::Counter;
  state.counters["ns/op"] = C(depth, C::kIsIterationInvariantRate | C::kInvert);
}

// ---- the plain-memory walk ----------------------------------------------------------

struct Node {
  int parent = -1;
  std::map<std::string, boost::signals2::signal<void(int&)>> table;
};

void BM_PlainWalk(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const bool others = state.range(1) != 0;
  // Built root first, as the chain below is, node i's parent is i - 1.
  std::vector<Node> nodes(static_cast<size_t>(depth));
  for (int i = 0; i < depth; ++i) {
    nodes[static_cast<size_t>(i)].parent = i - 1;
    if (others)
      for (int k = 0; k < kOthers; ++k) nodes[static_cast<size_t>(i)].table[other_message(i, k)];
  }
  nodes[0].table[kTick].connect([](int& v) { g_sum += v; });
  const std::string message = kTick;
  int data = 1;
  const long long before = g_sum;
  for (auto _ : state) {
    for (int at = depth - 1; at >= 0; at = nodes[static_cast<size_t>(at)].parent) {
      auto& table = nodes[static_cast<size_t>(at)].table;
      auto found = table.find(message);
      if (found != table.end()) {
        found->second(data);
        break;
      }
    }
  }
  if (g_sum - before != static_cast<long long>(state.iterations())) state.SkipWithError("the slot did not run");
  per_handler(state, depth);
}

void BM_Signals2Emit(benchmark::State& state) {
  boost::signals2::signal<void(int&)> signal;
  signal.connect([](int& v) { g_sum += v; });
  int data = 1;
  for (auto _ : state) signal(data);
  per_handler(state, 1);
}

// ---- glintwork ------------------------------------------------------------------------

zym::Host& host() {
  static bool loaded = bench::load_messaging_module<g_sum>();
  if (!loaded) std::fprintf(stderr, "chain_bench: the module did not load\n");
  return zym::host();
}

void BM_Chain(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const bool others = state.range(1) != 0;
  zym::Host& h = host();
  h.reset_session();
  zym_hvid first = h.create("ZYMFWMESSAGEHANDLER");
  h.call_method(first, "SCOPEMESSAGE", {Value::string(kTick)});
  h.create(
      "BENCHBEHAVIOR",
      {{"HANDLER", Value::objref(first)}, {"MESSAGESTRING", Value::string(kTick)}, {"REGISTER", Value::long32(1)}});
  for (int i = 0; i < depth; ++i) {
    if (i > 0) first = h.create("ZYMFWMESSAGEHANDLER", {{"HANDLER", Value::objref(first)}});
    if (others)
      for (int k = 0; k < kOthers; ++k) h.call_method(first, "SCOPEMESSAGE", {Value::string(other_message(i, k))});
  }
  // The call a host program's SENDMESSAGE statement makes.
  bench::SendCall send(h.create("ZYMFWMESSAGE", {{"MESSAGESTRING", Value::string(kTick)}}));
  const long long before = g_sum;
  for (auto _ : state) send(first);
  if (g_sum - before != static_cast<long long>(state.iterations())) state.SkipWithError("the behaviour did not run");
  per_handler(state, depth);
  h.reset_session();
}

void depths(benchmark::internal::Benchmark* b) {
  for (int others : {0, 1})
    for (int depth : {10, 100, 1000}) b->Args({depth, others});
  b->ArgNames({"depth", "others"});
}

BENCHMARK(BM_Signals2Emit);
BENCHMARK(BM_PlainWalk)->Apply(depths);
BENCHMARK(BM_Chain)->Apply(depths);

constexpr double kAim = 2.0;  // per handler walked, against the plain-memory walk

class ChainReporter : public bench::FigureReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    // series -> depth -> others -> ns per handler walked
    std::map<std::string, std::map<int, std::map<int, double>>> ns;
    for (const auto& [name, c] : with("ns/op")) {
      int depth = 0, others = 0;
      std::string series = name.substr(0, name.find('/'));
      std::sscanf(name.c_str() + series.size(), "/depth:%d/others:%d", &depth, &others);
      ns[series][depth][others] = ns_per_op(c);
    }
    const auto& ours = ns["BM_Chain"];
    const auto& anchor = ns["BM_PlainWalk"];
    std::printf("\nns per handler walked      %10s %10s %8s\n", "ours", "plain", "ratio");
    for (const auto& [depth, by_others] : ours)
      for (const auto& [others, v] : by_others) {
        auto d = anchor.find(depth);
        if (d == anchor.end() || !d->second.count(others)) continue;
        const double a = d->second.at(others);
        std::printf("depth %4d, %-14s %10.2f %10.2f %7.2fx\n", depth, others ? "8 others each" : "nothing else", v, a,
                    v / a);
        figure("chains: per handler walked, depth " + std::to_string(depth) +
                   (others ? ", 8 other messages each" : ", nothing else scoped") + " / plain walk",
               v, a, kAim);
      }
    auto emit = ns["BM_Signals2Emit"].find(0);
    auto ten = ours.find(10);
    if (emit != ns["BM_Signals2Emit"].end() && ten != ours.end() && ten->second.count(0)) {
      const double send = ten->second.at(0) * 10, one = emit->second.at(0);
      std::printf("one send through 10 handlers %.1f ns, one Signals2 emit %.1f ns: %.2fx\n", send, one, send / one);
      figure("chains: one send through 10 handlers / one Signals2 emit", send, one);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  ChainReporter reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
