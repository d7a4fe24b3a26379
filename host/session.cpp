// session.cpp -- the session's reset (Host::reset_session): each module's
// reset, then what every part holds for the session, the closure behaviours
// and send reports above the runtime among them.
#include <exception>

#include "host/closures.hpp"
#include "host/embed.hpp"
#include "host/errors.hpp"
#include "host/runtime.hpp"
#include "host/send_report.hpp"

namespace zym {

namespace {

// Discards every heap variable, temporary, named variable and keyword
// allocation after each module's reset; routines and classes stay.
void reset_session() {
  Runtime& R = rt();
  if (R.command_depth > 0) raise(err::Busy, "the session cannot be reset while a command runs");
  // A module whose reset fails does not keep the session alive: everything
  // is discarded all the same, then the first failure is reported.
  std::exception_ptr failure;
  for (const LoadedModule& m : R.modules) {
    if (!m.reset) continue;
    try {
      CommandScope command;
      m.reset();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  R.heap.clear();
  reset_closures();
  reset_send_reports();
  R.temps.reclaim_all();
  while (!R.keyword_allocations.empty()) ZYM_KWFree();
  for (auto& [name, v] : R.named) release_var(v.get());
  R.named.clear();
  R.heap.rewind();  // nothing is left in a record: the next session lays its records out afresh
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

void Host::reset_session() {
  host_thread_only();
  zym::reset_session();
}

}  // namespace zym
