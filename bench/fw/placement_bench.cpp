// placement_bench.cpp -- how behaviour placement grows with the number of
// identifiers and behaviours, on a chain of three handlers under the
// top-level handler, from 1e2 to 1e5:
//   register, n messages   one behaviour unregistered and registered again
//                          while the top-level handler scopes n messages
//                          (it gives its message up and takes it again)
//   register, one message  the same while it holds n behaviours of one message
//   add/remove, n messages ADDBEHAVIOR and REMOVEBEHAVIOR at the chain's root
//   scope, one message     SCOPEMESSAGE at the first handler moves the n
//                          behaviours held at the top-level handler down to
//                          it, UNSCOPEMESSAGE moves them back; per behaviour
//   the first and the last again as the methods REGISTER / UNREGISTER and
//   SCOPEMESSAGE / UNSCOPEMESSAGE called by name through the host from C++
// Each figure is printed beside the same operation's figure at 1e2, with the
// ratio that logarithmic growth would give.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/figures.hpp"
#include "fw/fw_behavior.hpp"
#include "fw/fw_ident.hpp"
#include "fw/fw_messhndlr.hpp"
#include "host/embed.hpp"
#include "module/zym_glintwork.hpp"

namespace {

enum Op { kRegisterMany, kRegisterOne, kAddRemove, kScope, kRegisterByName, kScopeByName };
const char* const kOpNames[] = {"register, n messages", "register, one message", "add/remove, n messages",
                                "scope, one message",   "REGISTER, n messages",  "SCOPEMESSAGE, one message"};

zym::Host& host() { return zym::host(); }

// A fresh session with the chain first <- middle <- root (root's parent is
// the top-level handler) and n behaviours under `first`, registered: each
// with a message of its own, or all with "shared". One more behaviour of
// another message keeps the top-level handler alive throughout.
struct Chain {
  zym_hvid first = 0, middle = 0, root = 0;
  std::vector<zym_hvid> behaviors;

  Chain(size_t n, bool one_message) {
    host().reset_session();
    root = host().create("ZYMFWMESSAGEHANDLER");
    middle = host().create("ZYMFWMESSAGEHANDLER", {{"HANDLER", zym::Value::objref(root)}});
    first = host().create("ZYMFWMESSAGEHANDLER", {{"HANDLER", zym::Value::objref(middle)}});
    add("keeps the top alive");
    char text[48];
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(text, sizeof text, "placement.message.%06zu", one_message ? 0 : i);
      behaviors.push_back(add(text));
    }
  }
  zym_hvid add(const char* message) {
    return host().create("ZYMFWBEHAVIOR", {{"MESSAGESTRING", zym::Value::string(message)},
                                           {"HANDLER", zym::Value::objref(first)},
                                           {"REGISTER", zym::Value::long32(1)}});
  }
};

void BM_Placement(benchmark::State& state) {
  const Op op = static_cast<Op>(state.range(0));
  const size_t n = static_cast<size_t>(state.range(1));
  Chain chain(n, op == kRegisterOne || op == kScope || op == kScopeByName);
  const zym::Value message_string = host().call_method(chain.behaviors.front(), "MESSAGESTRING");
  const zym_hvid message = behavior_messIdent(Behavior_from_hvid(chain.behaviors.front()));
  size_t next = 0;
  double moved = 0;
  for (auto _ : state) {
    switch (op) {
      case kRegisterMany:
      case kRegisterOne: {
        zym_hvid b = chain.behaviors[next++ % n];
        behavior_unregister(Behavior_from_hvid(b));
        behavior_register(Behavior_from_hvid(b));
        moved += 1;
        break;
      }
      case kAddRemove: {
        zym_hvid b = chain.behaviors[next++ % n];
        messagehandler_removeBehavior(MessageHandler_from_hvid(chain.root), Behavior_from_hvid(b));
        messagehandler_addBehavior(MessageHandler_from_hvid(chain.root), Behavior_from_hvid(b));
        moved += 1;
        break;
      }
      case kScope:
        messagehandler_scopeMessage(MessageHandler_from_hvid(chain.first), message);
        messagehandler_unscopeMessage(MessageHandler_from_hvid(chain.first), message);
        moved += 2.0 * static_cast<double>(n);
        break;
      case kRegisterByName: {
        zym_hvid b = chain.behaviors[next++ % n];
        host().call_method(b, "UNREGISTER");
        host().call_method(b, "REGISTER");
        moved += 1;
        break;
      }
      case kScopeByName:
        host().call_method(chain.first, "SCOPEMESSAGE", {message_string});
        host().call_method(chain.first, "UNSCOPEMESSAGE", {message_string});
        moved += 2.0 * static_cast<double>(n);
        break;
    }
  }
  state.counters["ns/op"] = benchmark::Counter(moved, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  host().reset_session();
}

void Args(benchmark::internal::Benchmark* b) {
  for (int64_t op : {kRegisterMany, kRegisterOne, kAddRemove, kScope, kRegisterByName, kScopeByName})
    for (int64_t n : {100, 1000, 10000, 100000}) b->Args({op, n});
  b->ArgNames({"op", "n"});
  b->Unit(benchmark::kMicrosecond);
}

// Prints the usual table, then each operation's growth: its figure at n
// over its figure at 1e2, beside log2(n) / log2(1e2).
class GrowthReporter : public bench::FigureReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::map<int, std::map<int, double>> ns;  // op -> n -> ns per behaviour placed
    for (const auto& [name, counters] : with("ns/op")) {
      int op = 0, n = 0;
      std::sscanf(name.c_str(), "BM_Placement/op:%d/n:%d", &op, &n);
      ns[op][n] = ns_per_op(counters);
    }
    std::printf("\n%-26s %7s %10s %8s %8s\n", "operation", "n", "ns/behav", "growth", "log");
    for (const auto& [op, by_n] : ns) {
      auto base = by_n.find(100);
      if (base == by_n.end()) continue;
      for (const auto& [n, v] : by_n)
        std::printf("%-26s %7d %10.1f %7.2fx %7.2fx\n", kOpNames[op], n, v, v / base->second,
                    std::log2(static_cast<double>(n)) / std::log2(100.0));
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (host().load_module("glintwork", ZYM_Load, ZYM_ResetSession) != 1) return 1;
  benchmark::RegisterBenchmark("BM_Placement", BM_Placement)->Apply(Args);
  benchmark::Initialize(&argc, argv);
  GrowthReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
