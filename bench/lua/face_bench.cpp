// face_bench.cpp -- what a send from the Lua module glintwork to closure
// behaviours costs, beside a plain Lua loop calling as many closures, and
// what reading the send's report adds to a send made without it. Each case
// runs kBatch sends per benchmark iteration, from a Lua loop.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/figures.hpp"
#include "bench/lua/lua_batch.hpp"
#include "host/embed.hpp"

namespace {

constexpr double kPerBehaviourAim = 2.0;  // per behaviour, within this factor of a Lua closure call
constexpr double kReportAim = 1.10;       // a send that says what happened, within 10% of one that does not

struct Case {
  const char* name;
  int behaviours;
  const char* body;  // one operation; `h` a handler holding `n` closures for "m", `r` its zym handle
};

const Case kCases[] = {
    {"closures_1", 1, "for j = 1, n do fns[j](i) end"},
    {"closures_8", 8, "for j = 1, n do fns[j](i) end"},
    {"closures_32", 32, "for j = 1, n do fns[j](i) end"},
    {"send_1", 1, "h:send('m', i)"},
    {"send_8", 8, "h:send('m', i)"},
    {"send_32", 32, "h:send('m', i)"},
    {"raw_send_1", 1, "r:SENDMESSAGE('m', i)"},
    {"raw_send_8", 8, "r:SENDMESSAGE('m', i)"},
    {"raw_send_32", 32, "r:SENDMESSAGE('m', i)"},
};

lua_State* state() {
  static lua_State* L = bench::new_lua_state(
      "gw = require 'glintwork'\n"
      "total = 0\n"
      "function make(n)\n"
      "  local fns = {}\n"
      "  local h = gw.handler():scope('m')\n"
      "  for j = 1, n do\n"
      "    local f = function(x) total = total + x end\n"
      "    fns[j] = f\n"
      "    h:on('m', f)\n"
      "  end\n"
      "  return fns, h, gw.raw(h)\n"
      "end\n");
  return L;
}

void BM_Face(benchmark::State& st, const Case& c) {
  bench::run_lua_batch(st, state(),
                       "local fns, h, r = make(" + std::to_string(c.behaviours) + ") local n = #fns " +
                           "return function(count) for i = 1, count do " + c.body + " end end");
}

class FaceReporter : public bench::FigureReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto figures = with("ns/op");
    auto ns = [&](const std::string& name) {
      auto it = figures.find(name);
      return it == figures.end() ? -1.0 : ns_per_op(it->second);
    };
    std::printf("\n%-34s %10s %10s %8s\n", "figure", "ours ns", "anchor ns", "ratio");
    auto row = [&](const std::string& label, double ours, double anchor, double aim) {
      if (ours < 0 || anchor < 0) return;
      std::printf("%-34s %10.1f %10.1f %7.2fx", label.c_str(), ours, anchor, ours / anchor);
      if (aim > 0 && ours / anchor > aim) std::printf("  misses the %gx aim by %.2fx", aim, ours / anchor / aim);
      std::printf("\n");
      figure("lua: " + label, ours, anchor, aim);
    };
    for (int n : {1, 8, 32}) {
      std::string k = std::to_string(n);
      // Per behaviour, as both sides divide by the same count.
      row("send to " + k + " closures / Lua loop", ns("send_" + k), ns("closures_" + k), n >= 8 ? kPerBehaviourAim : 0);
      row("send report, " + k + " closures / raw send", ns("send_" + k), ns("raw_send_" + k), n >= 8 ? kReportAim : 0);
    }
    // Each behaviour past the eighth, the send's own cost left out: the
    // slope from 8 to 32 on both sides.
    if (ns("send_32") > 0 && ns("send_8") > 0 && ns("closures_32") > 0 && ns("closures_8") > 0)
      row("each closure past 8 / a Lua call", (ns("send_32") - ns("send_8")) / 24,
          (ns("closures_32") - ns("closures_8")) / 24, kPerBehaviourAim);
  }
};

}  // namespace

int main(int argc, char** argv) {
  zym::host().load_module(ZYM_MODULE_PATH);
  for (const Case& c : kCases) benchmark::RegisterBenchmark(c.name, BM_Face, c);
  FaceReporter reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
