// messaging_bench.cpp -- what one message costs on its way to the
// behaviours that answer it, against the libraries programs use to call
// many receivers at once, measured in the same run:
//   - SENDMESSAGE of one message object carrying a 32-bit integer, at the
//     handler that holds N behaviours and through a chain of three
//     handlers, each behaviour's EXECUTE a C++ routine defined through the
//     embedding API;
//   - the same send to N closure behaviours (Host::on), each a lambda
//     taking the data as a zym::Value;
//   - Boost.Signals2 and libsigc++ emitting to N slots, and a loop over N
//     std::function objects, each receiver doing the same work (adding the
//     integer it is handed to a sum).
// After the run it prints the cost per receiver side by side and the
// aims: at 100 behaviours no more per behaviour than Boost.Signals2 per
// slot, for a C++ EXECUTE and for a lambda; one send to one behaviour
// through three handlers within twice one Boost.Signals2 emit to one slot.
//
// Then the roads programs take besides: the same dispatch to each
// ready-made behaviour kind (procedure, function, object-method,
// query-response, delayed, delayed with a number) at 10, 100 and 1000
// behaviours, per behaviour against the subclass above (aim 1.5x), each
// behaviour naming a routine or method of its own (as in a program) and
// all naming one, and a send made through the embedding API by the
// method's name with the message as a string, against the same through a
// method handle and with a message object (aims 1.5x and 1.3x), through
// three handlers to one procedure behaviour against one emit (aim 2x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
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
#include "bench/messaging/bench_module.hpp"
#include "host/embed.hpp"

namespace {

using zym::Value;

long long g_sum = 0;  // what every receiver adds to, so no call is optimised away

void add(int& v) { g_sum += v; }

// Cost per receiver ("ns/op") and per send, for the table at the end.
void count(benchmark::State& state, int receivers) {
  using C = benchmark::Counter;
  state.counters["ns/op"] = C(receivers, C::kIsIterationInvariantRate | C::kInvert);
  state.counters["receivers"] = receivers;
}

void BM_StdFunction(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<std::function<void(int&)>> slots(static_cast<size_t>(n), [](int& v) { add(v); });
  int data = 1;
  for (auto _ : state)
    for (auto& f : slots) f(data);
  count(state, n);
}

#if GW_BENCH_SIGNALS2
void BM_Signals2(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  boost::signals2::signal<void(int&)> signal;
  for (int i = 0; i < n; ++i) signal.connect([](int& v) { add(v); });
  int data = 1;
  for (auto _ : state) signal(data);
  count(state, n);
}
#endif

#if GW_BENCH_SIGC
void BM_Sigc(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  sigc::signal<void(int&)> signal;
  for (int i = 0; i < n; ++i) signal.connect([](int& v) { add(v); });
  int data = 1;
  for (auto _ : state) signal.emit(data);
  count(state, n);
}
#endif

// ---- glintwork ---------------------------------------------------------------------

// The most behaviours a dispatch of the kinds holds, and the suffix of the
// routine and method names behaviour `i` calls when each has its own.
constexpr int kMostBehaviours = 1000;
std::string own_name(int i) { return "_" + std::to_string(i); }

zym::Host& host() {
  static bool loaded = [] {
    if (!bench::load_messaging_module<g_sum>()) return false;
    zym::Host& h = zym::host();
    // What the ready-made kinds call: the same work.
    h.define_procedure(
        "BENCH_ADD", [](zym::Args& args) { g_sum += args.raw(0)->value.l; }, 1, 1);
    h.define_function(
        "BENCH_ADDF",
        [](zym::Args& args) {
          g_sum += args.raw(0)->value.l;
          return Value();
        },
        1, 1);
    zym::RoutineDef hit;
    hit.name = "HIT";
    hit.min_args = 1;
    hit.max_args = 2;
    hit.procedure = [](zym::Args& args) { g_sum += args.size() > 1 ? args.raw(1)->value.l : 1; };
    // The same under a name of its own for each behaviour of a dispatch.
    std::vector<zym::RoutineDef> methods{hit};
    for (int i = 0; i < kMostBehaviours; ++i) {
      h.define_procedure(
          "BENCH_ADD" + own_name(i), [](zym::Args& args) { g_sum += args.raw(0)->value.l; }, 1, 1);
      h.define_function(
          "BENCH_ADDF" + own_name(i),
          [](zym::Args& args) {
            g_sum += args.raw(0)->value.l;
            return Value();
          },
          1, 1);
      methods.push_back(hit);
      methods.back().name += own_name(i);
    }
    h.define_class({"BENCHTARGET", "ZYMFWSAVEABLE", {}, methods});
    return true;
  }();
  if (!loaded) std::fprintf(stderr, "messaging_bench: the module did not load\n");
  return zym::host();
}

constexpr const char* kTick = "bench.tick";

// A chain of `handlers` handlers whose last one scopes the message and
// holds `behaviours` behaviours; returns the first handler.
zym_hvid build_chain(int handlers, int behaviours) {
  zym::Host& h = host();
  zym_hvid holder = h.create("ZYMFWMESSAGEHANDLER");
  h.call_method(holder, "SCOPEMESSAGE", {Value::string(kTick)});
  for (int i = 0; i < behaviours; ++i)
    h.create(
        "BENCHBEHAVIOR",
        {{"HANDLER", Value::objref(holder)}, {"MESSAGESTRING", Value::string(kTick)}, {"REGISTER", Value::long32(1)}});
  zym_hvid first = holder;
  for (int i = 1; i < handlers; ++i) first = h.create("ZYMFWMESSAGEHANDLER", {{"HANDLER", Value::objref(first)}});
  return first;
}

// Sends the message, as a message object with a 32-bit integer, to the
// chain that starts at `first`, whose n behaviours each add it to the sum.
// The call a host program's SENDMESSAGE statement makes (bench::SendCall).
void send_ticks(benchmark::State& state, zym_hvid first, int n) {
  bench::SendCall send(host().create("ZYMFWMESSAGE", {{"MESSAGESTRING", Value::string(kTick)}}));
  const long long before = g_sum;
  for (auto _ : state) send(first);
  if (g_sum - before != static_cast<long long>(state.iterations()) * n)
    state.SkipWithError("the behaviours did not all run");
  count(state, n);
}

void BM_Glintwork(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int handlers = static_cast<int>(state.range(1));
  send_ticks(state, build_chain(handlers, n), n);
}

// ---- the ready-made kinds -------------------------------------------------------------

enum Kind { kSubclass, kProcedure, kFunction, kObjectMethod, kQueryResponse, kDelayed, kDelayedArg, kKindCount };
const char* const kKindNames[] = {"subclass",       "procedure", "function",        "object-method",
                                  "query-response", "delayed",   "delayed + number"};
bool is_delayed(int kind) { return kind == kDelayed || kind == kDelayedArg; }

// One behaviour of `kind` held at `holder` for the message, calling the
// routine or method with the suffix `name` ("" for the one all share).
void make_behaviour(Kind kind, zym_hvid holder, zym_hvid target, const std::string& name = "") {
  zym::Host& h = host();
  std::vector<zym::Keyword> kw = {{"HANDLER", Value::objref(holder)},
                                  {"MESSAGESTRING", Value::string(kTick)},
                                  {"REGISTER", Value::long32(1)}};
  auto with = [&](std::vector<zym::Keyword> more) {
    more.insert(more.end(), kw.begin(), kw.end());
    return more;
  };
  switch (kind) {
    case kSubclass: h.create("BENCHBEHAVIOR", kw); break;
    case kProcedure: h.create("ZYMFWPROCBEHAV", with({{"PROCEDURE", Value::string("BENCH_ADD" + name)}})); break;
    case kFunction: h.create("ZYMFWFUNCBEHAV", with({{"FUNCTION", Value::string("BENCH_ADDF" + name)}})); break;
    case kObjectMethod:
      h.create("ZYMFWOBJBEHAV", with({{"OBJECT", Value::objref(target)}, {"METHOD", Value::string("HIT" + name)}}));
      break;
    case kQueryResponse: h.create("ZYMFWQUERYBEHAV", with({{"RESPONSE", Value::long32(1)}})); break;
    case kDelayed:
    case kDelayedArg:  // armed with the trigger's number, which the target is handed
      h.create(kind == kDelayed ? "ZYMFWDELAYBEHAV" : "ZYMFWDELAYARGBEHAV",
               with({{"OBJECT", Value::objref(target)},
                     {"METHOD", Value::string("HIT" + name)},
                     {"DELAYMESSAGESTRING", Value::string("bench.later")}}));
      break;
    default: break;
  }
}

// A dispatch of the message to n behaviours of one kind, as BM_Glintwork
// sends it, each behaviour calling a routine or method of its own (names
// 1) or all the same one (names 0). The query-response kind is sent a
// query as its data; a delayed behaviour's turn is a whole cycle: the
// message arms it, the delay message (one more dispatch) fires it.
void BM_Kinds(benchmark::State& state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  const bool own_names = state.range(2) != 0;
  zym::Host& h = host();
  zym_hvid holder = h.create("ZYMFWMESSAGEHANDLER");
  h.call_method(holder, "SCOPEMESSAGE", {Value::string(kTick)});
  h.call_method(holder, "SCOPEMESSAGE", {Value::string("bench.later")});
  zym_hvid target = h.create("BENCHTARGET");
  for (int i = 0; i < n; ++i) make_behaviour(kind, holder, target, own_names ? own_name(i) : "");
  zym_ident send = ZYM_IdentHash("SENDMESSAGE", 0, 0, ZYM_ACT_UNWIND);
  zym_var message{}, later{}, data{};
  message.type = later.type = ZYM_T_PTR;
  message.value.hvid = h.call("GET_FWIDENT", {Value::string(kTick)}).hvid();
  later.value.hvid = h.call("GET_FWIDENT", {Value::string("bench.later")}).hvid();
  if (kind == kQueryResponse) {
    data.type = ZYM_T_OBJREF;
    data.value.hvid = h.create("ZYMFWQUERY", {{"MESSAGESTRING", Value::string(kTick)}});
  } else {
    data.type = ZYM_T_LONG;
    data.value.l = 1;
  }
  zym_var* args[3] = {&message, &data, nullptr};
  zym_var* fire[3] = {&later, &data, nullptr};
  const long long before = g_sum;
  for (auto _ : state) {
    ZYM_ObjCallMethod(ZYM_ACT_UNWIND, send, ZYM_ObjValidate(holder, ZYM_ACT_UNWIND), 0, 2, args, nullptr, 0, 0);
    if (is_delayed(kind))
      ZYM_ObjCallMethod(ZYM_ACT_UNWIND, send, ZYM_ObjValidate(holder, ZYM_ACT_UNWIND), 0, 2, fire, nullptr, 0, 0);
  }
  if (kind != kQueryResponse && g_sum - before != static_cast<long long>(state.iterations()) * n)
    state.SkipWithError("the behaviours did not all run");
  h.reset_session();
  count(state, n);
  state.counters["kind"] = kind;
  state.counters["names"] = own_names ? 1 : 0;
}

// ---- sends a program makes through the embedding API -------------------------------------

enum Road { kHandleObject, kHandleString, kNameObject, kNameString, kRoadCount };
const char* const kRoadNames[] = {"handle, message object", "handle, message string", "by name, message object",
                                  "by name, message string"};

// One send through three handlers to one procedure behaviour, made as a
// program makes it: Host::call_method with the method's name or a handle,
// the message as an object or as its string, and a 32-bit integer.
void BM_Road(benchmark::State& state) {
  const Road road = static_cast<Road>(state.range(0));
  zym::Host& h = host();
  zym_hvid holder = h.create("ZYMFWMESSAGEHANDLER");
  h.call_method(holder, "SCOPEMESSAGE", {Value::string(kTick)});
  make_behaviour(kProcedure, holder, 0);
  zym_hvid first = holder;
  for (int i = 1; i < 3; ++i) first = h.create("ZYMFWMESSAGEHANDLER", {{"HANDLER", Value::objref(first)}});
  zym_hvid object = h.create("ZYMFWMESSAGE", {{"MESSAGESTRING", Value::string(kTick)}});
  zym::MethodHandle send = h.method_handle("SENDMESSAGE");
  const bool by_string = road == kHandleString || road == kNameString;
  const Value message = by_string ? Value::string(kTick) : Value::objref(object);
  const Value one = Value::long32(1);
  const long long before = g_sum;
  for (auto _ : state) {
    if (road == kNameObject || road == kNameString) h.call_method(first, "SENDMESSAGE", {message, one});
    else h.call_method(first, send, {message, one});
  }
  if (g_sum - before != static_cast<long long>(state.iterations())) state.SkipWithError("the behaviour did not run");
  h.reset_session();
  count(state, 1);
  state.counters["road"] = road;
}

void kinds(benchmark::internal::Benchmark* b) {
  for (int names : {1, 0})
    for (int kind = 0; kind < kKindCount; ++kind)
      for (int n : {10, 100, 1000}) {
        static_assert(kMostBehaviours >= 1000);
        // The subclass and the query-response kind name nothing.
        if (names == 0 && (kind == kSubclass || kind == kQueryResponse)) continue;
        b->Args({kind, n, names});
      }
  b->ArgNames({"kind", "n", "names"});
}

void roads(benchmark::internal::Benchmark* b) {
  for (int road = 0; road < kRoadCount; ++road) b->Arg(road);
  b->ArgNames({"road"});
}

// The same send to N closure behaviours made with Host::on, each a lambda
// that takes the message's data as a zym::Value and adds it to the sum.
void BM_Lambda(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  zym::Host& h = host();
  zym_hvid holder = h.create("ZYMFWMESSAGEHANDLER");
  h.call_method(holder, "SCOPEMESSAGE", {Value::string(kTick)});
  for (int i = 0; i < n; ++i) h.on(holder, kTick, [](Value& v) { g_sum += v.integer(); });
  send_ticks(state, holder, n);
}

// Host::send to one closure behaviour, the handler named by a raw HVID and
// by an owning handle, beside SENDMESSAGE through a method handle (what a
// program wrote before Host::send): the same message string and data.
enum class Through { MethodHandle, RawHvid, Object };
void send_through(benchmark::State& state, Through through) {
  zym::Host& h = host();
  zym::Object holder = h.make("ZYMFWMESSAGEHANDLER");
  holder.call("SCOPEMESSAGE", {Value::string(kTick)});
  h.on(holder, kTick, [](Value& v) { g_sum += v.integer(); });
  const zym_hvid raw = holder.hvid();
  zym::MethodHandle sendmessage = h.method_handle("SENDMESSAGE");
  const Value message = Value::string(kTick), one = Value::long32(1);
  const long long before = g_sum;
  uint32_t ran = 0;
  for (auto _ : state) {
    switch (through) {
      case Through::MethodHandle: h.call_method(raw, sendmessage, {message, one}); break;
      case Through::RawHvid: ran += h.send(raw, kTick, one).ran; break;
      case Through::Object: ran += h.send(holder, kTick, one).ran; break;
    }
  }
  if (g_sum - before != static_cast<long long>(state.iterations())) state.SkipWithError("the behaviour did not run");
  benchmark::DoNotOptimize(ran);
  using C = benchmark::Counter;
  state.counters["send ns"] = C(1, C::kIsIterationInvariantRate | C::kInvert);
}
void BM_SendMethodHandle(benchmark::State& state) { send_through(state, Through::MethodHandle); }
void BM_SendRawHvid(benchmark::State& state) { send_through(state, Through::RawHvid); }
void BM_SendObject(benchmark::State& state) { send_through(state, Through::Object); }

void receivers(benchmark::internal::Benchmark* b) {
  for (int n : {1, 10, 100}) b->Arg(n);
}
void chains(benchmark::internal::Benchmark* b) {
  for (int handlers : {1, 3})
    for (int n : {1, 10, 100}) b->Args({n, handlers});
}

BENCHMARK(BM_StdFunction)->Apply(receivers);
#if GW_BENCH_SIGNALS2
BENCHMARK(BM_Signals2)->Apply(receivers);
#endif
#if GW_BENCH_SIGC
BENCHMARK(BM_Sigc)->Apply(receivers);
#endif
BENCHMARK(BM_Glintwork)->Apply(chains);
BENCHMARK(BM_Kinds)->Apply(kinds);
BENCHMARK(BM_Road)->Apply(roads);
BENCHMARK(BM_Lambda)->Apply(receivers);
BENCHMARK(BM_SendMethodHandle);
BENCHMARK(BM_SendRawHvid);
BENCHMARK(BM_SendObject);

constexpr double kPerBehaviourAim = 1.0;  // at 100 behaviours, against Signals2 per slot
constexpr double kChainAim = 2.0;         // one behaviour, three handlers, against one emit
constexpr double kKindAim = 1.5;          // a ready-made kind per behaviour, against a subclass's
constexpr double kByNameAim = 1.5;        // a send by the method's name, against a handle
constexpr double kStringAim = 1.3;        // the message as a string, against a message object
constexpr double kKindPerSlotAim = 1.5;   // a procedure behaviour at 100, against Signals2 per slot

class MessagingReporter : public bench::FigureReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    // name -> receivers -> ns per receiver
    std::map<std::string, std::map<int, double>> per;
    // names -> kind -> n -> ns per behaviour; the subclass, measured once
    // (under names 1), is the anchor of both.
    std::map<int, std::map<int, std::map<int, double>>> kind_ns;
    std::map<int, double> road_ns;
    for (const auto& [name, c] : with("ns/op")) {
      std::string series = name.substr(0, name.find('/'));
      if (series == "BM_Kinds") {
        const int kind = static_cast<int>(c.at("kind")), n = static_cast<int>(c.at("receivers"));
        kind_ns[static_cast<int>(c.at("names"))][kind][n] = ns_per_op(c);
        if (kind == kSubclass) kind_ns[0][kind][n] = ns_per_op(c);
        continue;
      }
      if (series == "BM_Road") {
        road_ns[static_cast<int>(c.at("road"))] = ns_per_op(c);
        continue;
      }
      if (series == "BM_Glintwork") series += name.find("/3") == name.size() - 2 ? " 3 handlers" : " 1 handler";
      per[series][static_cast<int>(c.at("receivers"))] = ns_per_op(c);
    }
    std::printf("\nns per receiver\n%-26s %10s %10s %10s\n", "", "1", "10", "100");
    for (const auto& [series, row] : per) {
      std::printf("%-26s", series.c_str());
      for (int n : {1, 10, 100}) std::printf(" %10.1f", row.count(n) ? row.at(n) : 0.0);
      std::printf("\n");
    }
    report_kinds(kind_ns[1], "a routine or method of its own");
    report_kinds(kind_ns[0], "one routine or method for all");
    report_roads(road_ns);
    // Host::send through an owning handle against a raw HVID.
    auto sends = with("send ns");
    if (sends.count("BM_SendObject") && sends.count("BM_SendRawHvid") && sends.count("BM_SendMethodHandle")) {
      double object = sends["BM_SendObject"].at("send ns") * 1e9, raw = sends["BM_SendRawHvid"].at("send ns") * 1e9,
             by_handle = sends["BM_SendMethodHandle"].at("send ns") * 1e9;
      std::printf(
          "\nHost::send to one closure behaviour: %.1f ns through an owning handle, %.1f ns through a raw "
          "HVID (%.2fx, aim <= 1.0x); SENDMESSAGE through a method handle %.1f ns\n",
          object, raw, object / raw, by_handle);
      figure("messaging: Host::send through an Object / through a raw HVID", object, raw, 1.0);
    }
    auto anchor = per.find("BM_Signals2");
    if (anchor == per.end()) {
      std::printf("\nBoost.Signals2 was not built in (scripts/setup.sh --bench): no aims to judge.\n");
      return;
    }
    const std::map<int, double>& s2 = anchor->second;
    std::printf("\nratio to Boost.Signals2 (per receiver)\n");
    for (const auto& [series, row] : per) {
      if (series == anchor->first) continue;
      std::printf("%-26s", series.c_str());
      for (int n : {1, 10, 100})
        if (row.count(n) && s2.count(n)) std::printf(" %9.2fx", row.at(n) / s2.at(n));
      std::printf("\n");
    }
    std::printf("\naims\n");
    judge("per behaviour at 100 behaviours", per, "BM_Glintwork 1 handler", 100, s2, kPerBehaviourAim);
    judge("one behaviour through 3 handlers", per, "BM_Glintwork 3 handlers", 1, s2, kChainAim);
    judge("lambda behaviour at 100 behaviours", per, "BM_Lambda", 100, s2, kPerBehaviourAim);
    if (std::map<int, double>& proc = kind_ns[1][kProcedure]; proc.count(100) && s2.count(100)) {
      double ratio = proc[100] / s2.at(100);
      std::printf("  per procedure behaviour at 100: %.2fx Boost.Signals2 per slot (aim <= %.1fx)\n", ratio,
                  kKindPerSlotAim);
      figure("messaging: per procedure behaviour at 100 / Boost.Signals2 per slot", proc[100], s2.at(100),
             kKindPerSlotAim);
    }
    if (road_ns.count(kNameString) && s2.count(1)) {
      double ratio = road_ns[kNameString] / s2.at(1);
      std::printf(
          "  send by name, message string, 3 handlers, one procedure behaviour: %.2fx one emit (aim <= %.1fx)\n", ratio,
          kChainAim);
      figure("messaging: send by name with a string, 3 handlers, procedure / one Boost.Signals2 emit",
             road_ns[kNameString], s2.at(1), kChainAim);
    }
  }

 private:
  // Each kind per behaviour beside the subclass, at each count, each
  // behaviour calling `names`.
  static void report_kinds(std::map<int, std::map<int, double>>& ns, const std::string& names) {
    if (!ns.count(kSubclass)) return;
    std::printf(
        "\nns per behaviour in one dispatch, %s (delayed: a whole cycle, two dispatches, over twice the "
        "subclass)\n",
        names.c_str());
    std::printf("%-16s %10s %10s %10s\n", "", "10", "100", "1000");
    for (int kind = 0; kind < kKindCount; ++kind) {
      if (!ns.count(kind)) continue;
      std::printf("%-16s", kKindNames[kind]);
      for (int n : {10, 100, 1000}) std::printf(" %10.1f", ns[kind].count(n) ? ns[kind][n] : 0.0);
      std::printf("\n");
    }
    for (int kind = kProcedure; kind < kKindCount; ++kind)
      for (int n : {10, 100, 1000}) {
        if (!ns[kind].count(n) || !ns[kSubclass].count(n)) continue;
        double anchor = ns[kSubclass][n] * (is_delayed(kind) ? 2 : 1);
        figure(std::string("kinds: ") + kKindNames[kind] + " per behaviour at " + std::to_string(n) + " / subclass, " +
                   names,
               ns[kind][n], anchor, kKindAim);
      }
  }

  static void report_roads(std::map<int, double>& ns) {
    if (ns.size() < kRoadCount) return;
    std::printf("\none send through 3 handlers to a procedure behaviour, ns\n");
    for (int road = 0; road < kRoadCount; ++road) std::printf("  %-26s %8.1f\n", kRoadNames[road], ns[road]);
    figure("embedding: send by name, message object / by handle", ns[kNameObject], ns[kHandleObject], kByNameAim);
    figure("embedding: send by name, message string / by handle", ns[kNameString], ns[kHandleString], kByNameAim);
    figure("embedding: send by handle, message string / message object", ns[kHandleString], ns[kHandleObject],
           kStringAim);
    figure("embedding: send by name, message string / message object", ns[kNameString], ns[kNameObject], kStringAim);
  }

  static void judge(const char* what, std::map<std::string, std::map<int, double>>& per, const std::string& series,
                    int n, const std::map<int, double>& s2, double aim) {
    if (!per[series].count(n) || !s2.count(n)) return;
    double ratio = per[series].at(n) / s2.at(n);
    std::printf("  %s: %.2fx Boost.Signals2 (aim <= %.1fx)", what, ratio, aim);
    if (ratio > aim) std::printf(": misses by %.2fx", ratio / aim);
    figure(std::string("messaging: ") + what + " / Boost.Signals2", per[series].at(n), s2.at(n), aim);
    std::printf("\n");
  }
};

}  // namespace

int main(int argc, char** argv) {
  MessagingReporter reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
