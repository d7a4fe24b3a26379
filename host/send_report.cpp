// send_report.cpp -- ZYM_SendReport and what the host keeps of it: the
// last send's handler and count of behaviours that ran.
//
// The module counts every EXECUTE it called. A closure behaviour passed by
// (blocked, or waiting for its callable) is not one that ran, and only the
// host knows it: its EXECUTE notes it with the depth of the call stack at
// which it ran, one deeper than the routine that made the send. A report
// made at depth d takes off what was noted at d + 1; what was noted deeper
// is left from sends an error unwound, and goes.
#include "host/send_report.hpp"

#include <utility>
#include <vector>

#include "host/errors.hpp"
#include "host/framework.hpp"
#include "host/runtime.hpp"

namespace zym {

namespace {

struct Reports {
  SendOutcome last;
  std::vector<std::pair<size_t, uint32_t>> passed;  // (call depth, count), deepest last
};

constinit Reports g_reports;
Reports& reports() { return g_reports; }

[[gnu::noinline]] uint32_t passed_at(size_t depth) {
  auto& passed = reports().passed;
  uint32_t n = 0;
  while (!passed.empty() && passed.back().first > depth) {
    if (passed.back().first == depth + 1) n += passed.back().second;
    passed.pop_back();
  }
  return n;
}

}  // namespace

void note_passed_by() {
  size_t depth = rt().calls.size();
  auto& passed = reports().passed;
  if (!passed.empty() && passed.back().first == depth) ++passed.back().second;
  else passed.emplace_back(depth, 1);
}

void forget_last_send() { reports().last = SendOutcome{}; }

void rethrow_dataless_send_failure() {
  try {
    throw;
  } catch (const Error& e) {
    if (e.code() != err::ArgCount || e.routine() != framework::kDelayArgExecute) throw;
    throw Error(e.code(),
                e.text() +
                    " (the trigger message of a delayed behaviour with an argument must carry a number, the value "
                    "the behaviour keeps for its method; this send carried no data)",
                e.routine());
  }
}

void reset_send_reports() {
  reports().last = SendOutcome{};
  reports().passed.clear();
}

SendOutcome Host::last_send() const {
  host_thread_only();
  return reports().last;
}

}  // namespace zym

extern "C" void ZYM_SendReport(zym_hvid handler, uint32_t ran) {
  zym::Reports& r = zym::reports();
  if (!r.passed.empty()) [[unlikely]] {
    uint32_t skipped = zym::passed_at(zym::rt().calls.size());
    ran = skipped < ran ? ran - skipped : 0;
  }
  r.last.handled = handler != 0;
  r.last.handler = handler;
  r.last.ran = ran;
}
