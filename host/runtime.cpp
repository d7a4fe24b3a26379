// runtime.cpp -- the process's one runtime, the host thread's checks, the
// running routine a report names, the runtime's consistency check, and
// commands.
#include "host/runtime.hpp"

#include <cassert>
#include <cstdio>

#include "host/errors.hpp"

namespace zym {

Runtime::Runtime() {
  heap.free_value = [](zym_var* v) { release_var(v); };
}

Runtime* g_runtime = nullptr;
const void* g_host_thread = nullptr;

Runtime& make_runtime() {
  if (!g_runtime) {
    g_host_thread = this_thread_pointer();
    g_runtime = new Runtime;
  }
  return *g_runtime;
}

void not_the_host_thread() {
  if (!g_runtime) {
    make_runtime();
    return;
  }
  // Not raise(): the running routine is the other thread's to read.
  throw Error(err::WrongThread,
              "the host belongs to the thread that made it, and this call came from another one; nothing was done "
              "(hand the work to the host's thread)",
              "");
}

bool released_on_host_thread(const char* what, uint32_t hvid) noexcept {
  if (g_runtime == nullptr || this_thread_pointer() == g_host_thread) return true;
  // A destructor cannot throw, and cannot destroy from here either: said
  // where it cannot be missed, and fatal in a debug build.
  std::fprintf(stderr,
               "zym: %s #%u went out of scope on a thread the host does not belong to, so it was left alive (a "
               "leak): the host belongs to the thread that made it; let handles go there, or release() them\n",
               what, static_cast<unsigned>(hvid));
  assert(!"a handle let go on a thread the host does not belong to");
  return false;
}

// Declared with raise(), which names it, and kept here beside the calls it
// reads.
std::string running_routine() {
  const Runtime& r = rt();
  return r.calls.empty() ? std::string() : r.calls.back()->name;
}

bool Runtime::check() const {
  bool ok = strings.check() && heap.check() && temps.check() && memory.check();
  ok = ok && (command_depth > 0 || (calls.empty() && keyword_allocations.empty()));
  for (const auto& [name, v] : named) ok = ok && v && !(v->flags & ZYM_V_TEMP);
  ok = ok && (command_depth > 0 || lent.empty());
  for (const auto& v : unnamed) ok = ok && lent.count(v.get()) == 1;
  return ok;
}

void CommandScope::free_keywords_above(size_t mark) {
  while (rt().keyword_allocations.size() > mark) ZYM_KWFree();
}

}  // namespace zym
