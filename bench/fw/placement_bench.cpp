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
//
// Then the replacement of one behaviour among n, picked at random:
// UNREGISTER and REGISTER of it, (a) n behaviours of one message held at
// the handler that scopes it, as the internal operations and as the methods
// called through the host; (b) n behaviours each with a message of its own,
// held at the top-level handler, which gives the message up and scopes it
// again every time (the methods). Beside them Boost.Signals2's and
// libsigc++'s disconnect and connect of one slot among n of one signal,
// measured in the same run at 1e4 and 1e5; the figures at 1e5 are ours
// over Signals2's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#if GW_BENCH_SIGNALS2
#include <boost/signals2/signal.hpp>
#endif
#if GW_BENCH_SIGC
#include <sigc++/sigc++.h>
#endif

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

// ---- one behaviour among many replaced -------------------------------------------------

// The same sequence of picks for every contender: a xorshift that does not
// come round within a run.
struct Picks {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  size_t next(size_t n) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<size_t>(state % n);
  }
};

long long g_sum = 0;  // what the slots add to, as the messaging benchmark's do
void add(int& v) { g_sum += v; }

void replaced(benchmark::State& state) {
  state.counters["ns/op"] =
      benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

enum Road { kInternal, kMethods, kOwnMessages };
const char* const kRoadNames[] = {"one message, internal", "one message, methods", "own messages, methods"};

void BM_Replace(benchmark::State& state) {
  const Road road = static_cast<Road>(state.range(0));
  const size_t n = static_cast<size_t>(state.range(1));
  host().reset_session();
  const zym_hvid holder = host().create("ZYMFWMESSAGEHANDLER");
  if (road != kOwnMessages) host().call_method(holder, "SCOPEMESSAGE", {zym::Value::string("replaced")});
  std::vector<zym_hvid> behaviors;
  behaviors.reserve(n);
  char text[48] = "replaced";
  for (size_t i = 0; i < n; ++i) {
    if (road == kOwnMessages) std::snprintf(text, sizeof text, "replaced.%06zu", i);
    behaviors.push_back(host().create("ZYMFWBEHAVIOR", {{"MESSAGESTRING", zym::Value::string(text)},
                                                        {"HANDLER", zym::Value::objref(holder)},
                                                        {"REGISTER", zym::Value::long32(1)}}));
  }
  // The calls a host program's statements make: each method by its
  // interned name on the validated object, without arguments.
  const zym_ident unregister = ZYM_IdentHash("UNREGISTER", 0, 0, ZYM_ACT_UNWIND);
  const zym_ident reg = ZYM_IdentHash("REGISTER", 0, 0, ZYM_ACT_UNWIND);
  zym_var* no_args[1] = {nullptr};
  Picks picks;
  for (auto _ : state) {
    const zym_hvid b = behaviors[picks.next(n)];
    if (road == kInternal) {
      behavior_unregister(Behavior_from_hvid(b));
      behavior_register(Behavior_from_hvid(b));
    } else {
      ZYM_ObjCallMethod(ZYM_ACT_UNWIND, unregister, ZYM_ObjValidate(b, ZYM_ACT_UNWIND), 0, 0, no_args, nullptr, 0, 0);
      ZYM_ObjCallMethod(ZYM_ACT_UNWIND, reg, ZYM_ObjValidate(b, ZYM_ACT_UNWIND), 0, 0, no_args, nullptr, 0, 0);
    }
  }
  for (zym_hvid b : {behaviors.front(), behaviors.back()})
    if (host().call_method(b, "ISREGISTERED").integer() != 1) state.SkipWithError("a behaviour was lost");
  replaced(state);
  host().reset_session();
}

#if GW_BENCH_SIGNALS2
void BM_Signals2Replace(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  boost::signals2::signal<void(int&)> signal;
  std::vector<boost::signals2::connection> slots;
  slots.reserve(n);
  for (size_t i = 0; i < n; ++i) slots.push_back(signal.connect([](int& v) { add(v); }));
  Picks picks;
  for (auto _ : state) {
    boost::signals2::connection& c = slots[picks.next(n)];
    c.disconnect();
    c = signal.connect([](int& v) { add(v); });
  }
  replaced(state);
}
#endif

#if GW_BENCH_SIGC
void BM_SigcReplace(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  sigc::signal<void(int&)> signal;
  std::vector<sigc::connection> slots;
  slots.reserve(n);
  for (size_t i = 0; i < n; ++i) slots.push_back(signal.connect([](int& v) { add(v); }));
  Picks picks;
  for (auto _ : state) {
    sigc::connection& c = slots[picks.next(n)];
    c.disconnect();
    c = signal.connect([](int& v) { add(v); });
  }
  replaced(state);
}
#endif

constexpr int kReplaceFigureAt = 100000;
constexpr double kReplaceAim = 2.0;  // against Signals2's disconnect + connect

void Args(benchmark::internal::Benchmark* b) {
  for (int64_t op : {kRegisterMany, kRegisterOne, kAddRemove, kScope, kRegisterByName, kScopeByName})
    for (int64_t n : {100, 1000, 10000, 100000}) b->Args({op, n});
  b->ArgNames({"op", "n"});
  b->Unit(benchmark::kMicrosecond);
}

// Prints the usual table, then each operation's growth: its figure at n
// over its figure at 1e2, beside log2(n) / log2(1e2).
class GrowthReporter : public bench::FigureReporter {
 private:
  // One behaviour among n replaced, beside the anchors; the figures at 1e5.
  static void print_replacements(const std::map<std::string, std::map<int, double>>& replace) {
    if (replace.empty()) return;
    std::printf("\n%-22s %7s %10s %10s %10s\n", "replace one of n", "n", "ns", "/Signals2", "/libsigc++");
    auto ratio = [&](const char* anchor, int n, double v) {
      auto a = replace.find(anchor);
      return a != replace.end() && a->second.count(n) ? v / a->second.at(n) : 0.0;
    };
    for (const auto& [who, by_n] : replace)
      for (const auto& [n, v] : by_n)
        std::printf("%-22s %7d %10.1f %9.2fx %9.2fx\n", who.c_str(), n, v, ratio("Boost.Signals2", n, v),
                    ratio("libsigc++", n, v));
    auto s2 = replace.find("Boost.Signals2");
    if (s2 == replace.end() || !s2->second.count(kReplaceFigureAt)) return;
    // The aim is the one signal's: one message's behaviours. Behaviours of
    // a message each, which unscope and scope again, are shown beside it.
    for (int road : {kInternal, kMethods, kOwnMessages}) {
      auto ours = replace.find(kRoadNames[road]);
      if (ours == replace.end() || !ours->second.count(kReplaceFigureAt)) continue;
      figure(std::string("placement: UNREGISTER + REGISTER among 1e5, ") + kRoadNames[road] +
                 " / Signals2 disconnect + connect",
             ours->second.at(kReplaceFigureAt), s2->second.at(kReplaceFigureAt),
             road == kOwnMessages ? 0 : kReplaceAim);
    }
  }

 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::map<int, std::map<int, double>> ns;               // op -> n -> ns per behaviour placed
    std::map<std::string, std::map<int, double>> replace;  // contender -> n -> ns per replacement
    for (const auto& [name, counters] : with("ns/op")) {
      int op = 0, n = 0;
      if (std::sscanf(name.c_str(), "BM_Placement/op:%d/n:%d", &op, &n) == 2) ns[op][n] = ns_per_op(counters);
      if (std::sscanf(name.c_str(), "BM_Replace/road:%d/n:%d", &op, &n) == 2)
        replace[kRoadNames[op]][n] = ns_per_op(counters);
      else if (std::sscanf(name.c_str(), "BM_Signals2Replace/n:%d", &n) == 1)
        replace["Boost.Signals2"][n] = ns_per_op(counters);
      else if (std::sscanf(name.c_str(), "BM_SigcReplace/n:%d", &n) == 1) replace["libsigc++"][n] = ns_per_op(counters);
    }
    print_replacements(replace);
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
  for (int64_t n : {10000, kReplaceFigureAt}) {
    for (int64_t road : {kInternal, kMethods, kOwnMessages})
      benchmark::RegisterBenchmark("BM_Replace", BM_Replace)->Args({road, n})->ArgNames({"road", "n"});
#if GW_BENCH_SIGNALS2
    benchmark::RegisterBenchmark("BM_Signals2Replace", BM_Signals2Replace)->Arg(n)->ArgName("n");
#endif
#if GW_BENCH_SIGC
    benchmark::RegisterBenchmark("BM_SigcReplace", BM_SigcReplace)->Arg(n)->ArgName("n");
#endif
  }
  GrowthReporter reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
