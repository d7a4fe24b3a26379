// kinds_bench.cpp -- what each behaviour kind adds to the call it makes.
// Beside, in the same run, the direct calls a program would make itself: a
// procedure by name through the host, and a method by name on an object.
// Each kind's EXECUTE is measured called by name, as a dispatch calls it,
// and inside a whole dispatch (SENDMESSAGE of one message to a handler
// holding that one behaviour); a plain ZYMFWBEHAVIOR, whose EXECUTE does
// nothing, gives the cost of a call by name and of a dispatch with no work.
//
// The aim: a kind adds no more than one call by name (the EXECUTE itself)
// and one field read to the direct call. So "adds" (the kind's EXECUTE by
// name less the direct call) is printed over "budget" (the empty EXECUTE
// by name), aim 1. The delayed kinds do more by design: each firing is an
// arming (registering the sub-behaviour) and a delay message (the
// sub-behaviour's EXECUTE, DELAYEXECUTE by name, the stored method by name,
// unregistering); their cycle is printed over the direct method call.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench/figures.hpp"
#include "bench/maps/map_cases.hpp"  // print_miss
#include "host/embed.hpp"
#include "module/zym_glintwork.hpp"

namespace {

using zym::Value;

zym::Host& H() { return zym::host(); }

// The routines and the target class the behaviours call: each touches its
// argument, so the call is not empty of work.
int64_t touched = 0;

void define_targets() {
  H().define_procedure(
      "BENCH_TARGET", [](zym::Args& a) { touched += static_cast<int64_t>(a.size()); }, 0, 1);
  H().define_function(
      "BENCH_TARGETF",
      [](zym::Args& a) {
        touched += static_cast<int64_t>(a.size());
        return Value::long32(1);
      },
      0, 1);
  zym::RoutineDef hit;
  hit.name = "HIT";
  hit.min_args = 1;
  hit.max_args = 2;
  hit.procedure = [](zym::Args& a) { touched += static_cast<int64_t>(a.size()); };
  H().define_class({"BENCHTARGET", "ZYMFWSAVEABLE", {}, {hit}});
}

zym_ident ident(const char* name) { return ZYM_IdentHash(name, 0, 1, ZYM_ACT_UNWIND); }

// One call by name of method `method` on `obj`, with `data`.
void call_method(zym_hvid obj, const char* method, zym_var* data) {
  zym_var* argv[2] = {data, nullptr};
  ZYM_ObjCallMethod(ZYM_ACT_UNWIND, ident(method), ZYM_ObjValidate(obj, ZYM_ACT_UNWIND), 0, 1, argv, nullptr, 0, 0);
}

enum Case {
  kDirectRoutine,   // BENCH_TARGET by name, as a program calls it
  kDirectFunction,  // BENCH_TARGETF by name, its result dropped
  kDirectMethod,    // HIT by name on the target
  kEmptyExecute,    // EXECUTE by name on a plain behaviour: one call by name
  kProc,
  kFunc,
  kObj,
  kDelay,  // arm by EXECUTE, fire as the delay message would
  kDelayArg,
  kCaseCount
};
const char* const kCaseNames[] = {"direct routine", "direct function", "direct method", "empty EXECUTE",   "procedure",
                                  "function",       "object-method",   "delayed",       "delayed + number"};

enum Road { kByName, kDispatch };

struct Setup {
  zym_hvid handler = 0, target = 0, behaviour = 0;
};

Setup make(Case c) {
  Setup s;
  s.handler = H().create("ZYMFWMESSAGEHANDLER");
  s.target = H().create("BENCHTARGET");
  std::vector<zym::Keyword> kw = {{"HANDLER", Value::objref(s.handler)},
                                  {"MESSAGESTRING", Value::string("bench")},
                                  {"SCOPE", Value::long32(1)},
                                  {"REGISTER", Value::long32(1)}};
  auto with = [&](std::vector<zym::Keyword> more) {
    more.insert(more.end(), kw.begin(), kw.end());
    return more;
  };
  switch (c) {
    case kEmptyExecute: s.behaviour = H().create("ZYMFWBEHAVIOR", kw); break;
    case kProc: s.behaviour = H().create("ZYMFWPROCBEHAV", with({{"PROCEDURE", Value::string("BENCH_TARGET")}})); break;
    case kFunc: s.behaviour = H().create("ZYMFWFUNCBEHAV", with({{"FUNCTION", Value::string("BENCH_TARGETF")}})); break;
    case kObj:
      s.behaviour =
          H().create("ZYMFWOBJBEHAV", with({{"OBJECT", Value::objref(s.target)}, {"METHOD", Value::string("HIT")}}));
      break;
    case kDelay:
    case kDelayArg:
      // Armed by a direct EXECUTE; the delay message "later" is scoped at
      // the handler, where the sub-behaviour waits.
      s.behaviour = H().create(c == kDelay ? "ZYMFWDELAYBEHAV" : "ZYMFWDELAYARGBEHAV",
                               {{"HANDLER", Value::objref(s.handler)},
                                {"OBJECT", Value::objref(s.target)},
                                {"METHOD", Value::string("HIT")},
                                {"DELAYMESSAGESTRING", Value::string("later")}});
      H().call_method(s.handler, "SCOPEMESSAGE", {Value::string("later")});
      break;
    default: break;
  }
  return s;
}

void BM_Kind(benchmark::State& state) {
  const Case c = static_cast<Case>(state.range(0));
  const Road road = static_cast<Road>(state.range(1));
  Setup s = make(c);
  zym_var* data = ZYM_GettmpLong(7);
  data->flags = 0;  // a named variable's record: handed on as it is, by reference
  zym_var msg{};    // the message as its identifier: a dispatch without interning
  msg.type = ZYM_T_PTR;
  msg.value.hvid = H().call("GET_FWIDENT", {Value::string(c == kDelay || c == kDelayArg ? "later" : "bench")}).hvid();
  zym_hvid sub = (c == kDelay || c == kDelayArg) ? H().field(s.behaviour, "SUB_BEHAVIOR").hvid() : 0;

  auto dispatch = [&] {
    zym_var* argv[2] = {&msg, data};
    ZYM_ObjCallMethod(ZYM_ACT_UNWIND, ident("SENDMESSAGE"), ZYM_ObjValidate(s.handler, ZYM_ACT_UNWIND), 0, 2, argv,
                      nullptr, 0, 0);
  };

  for (auto _ : state) {
    switch (c) {
      case kDirectRoutine:
      case kDirectFunction: {
        zym_var* argv[2] = {data, nullptr};
        zym_call call{};
        call.is_function = c == kDirectFunction ? 1 : 0;
        call.argc = 1;
        call.routine = ident(c == kDirectFunction ? "BENCH_TARGETF" : "BENCH_TARGET");
        call.argv = argv;
        ZYM_InterpCallFromSysproc(&call);
        break;
      }
      case kDirectMethod: call_method(s.target, "HIT", data); break;
      case kDelay:
      case kDelayArg:
        call_method(s.behaviour, "EXECUTE", data);  // arm
        if (road == kByName) call_method(sub, "EXECUTE", data);
        else dispatch();
        break;
      default:
        if (road == kByName) call_method(s.behaviour, "EXECUTE", data);
        else dispatch();
        break;
    }
  }
  benchmark::DoNotOptimize(touched);
  ZYM_Delvar(data);
  H().reset_session();
  state.counters["ns/op"] =
      benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Args(benchmark::internal::Benchmark* b) {
  for (int64_t c = 0; c < kCaseCount; ++c) {
    b->Args({c, kByName});
    if (c >= kEmptyExecute) b->Args({c, kDispatch});
  }
  b->ArgNames({"case", "road"});
}

// The usual table, then each kind against the direct call it makes.
class RatioReporter : public bench::FigureReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::map<std::pair<int, int>, double> ns;
    for (const auto& [name, counters] : with("ns/op")) {
      int c = 0, road = 0;
      std::sscanf(name.c_str(), "BM_Kind/case:%d/road:%d", &c, &road);
      ns[{c, road}] = ns_per_op(counters);
    }
    auto at = [&](int c, int road) { return ns.count({c, road}) ? ns[{c, road}] : 0.0; };
    const double routine = at(kDirectRoutine, kByName), function = at(kDirectFunction, kByName);
    const double method = at(kDirectMethod, kByName);
    const double budget = at(kEmptyExecute, kByName), empty_dispatch = at(kEmptyExecute, kDispatch);
    std::printf(
        "\ndirect: procedure %.1f ns, function %.1f ns, method %.1f ns; one call by name (empty EXECUTE)"
        " %.1f ns; a dispatch doing nothing %.1f ns\n",
        routine, function, method, budget, empty_dispatch);
    std::printf("%-18s | %11s %8s | %12s %8s | %6s\n", "kind", "EXECUTE ns", "adds ns", "dispatch ns", "adds ns",
                "ratio");
    for (int c = kProc; c <= kObj; ++c) {
      const double direct = c == kObj ? method : c == kFunc ? function : routine;
      const double adds = at(c, kByName) - direct;
      const double ratio = adds / budget;
      std::printf("%-18s | %11.1f %8.1f | %12.1f %8.1f | %5.2fx", kCaseNames[c], at(c, kByName), adds, at(c, kDispatch),
                  at(c, kDispatch) - empty_dispatch, ratio);
      bench::print_miss(ratio, 1.0);
      figure(std::string("kinds: ") + kCaseNames[c] + " EXECUTE adds / one call by name", adds, budget, 1.0);
    }
    std::printf("%-18s | %11s %8s | %12s %8s | %6s\n", "delayed kind", "cycle ns", "", "via send ns", "", "/method");
    for (int c = kDelay; c <= kDelayArg; ++c)
      std::printf("%-18s | %11.1f %8s | %12.1f %8s | %5.2fx\n", kCaseNames[c], at(c, kByName), "", at(c, kDispatch), "",
                  at(c, kByName) / method);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (zym::host().load_module("glintwork", ZYM_Load, ZYM_ResetSession) != 1) return 1;
  define_targets();
  benchmark::RegisterBenchmark("BM_Kind", BM_Kind)->Apply(Args);
  RatioReporter reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
