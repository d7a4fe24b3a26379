// thread.hpp -- the one thread the host belongs to, and the check every
// embedding call makes before it touches anything.
#pragma once

#include <cerrno>
#include <cstdint>

namespace zym {

// The host belongs to the thread that made its runtime: the interpreter and
// the module are single-threaded by design. Every embedding call asks
// first, before it touches anything, and one from any other thread is
// refused with err::WrongThread. The thread is known by its thread pointer,
// one register read.
inline const void* this_thread_pointer() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__aarch64__))
  return __builtin_thread_pointer();
#else
  return &errno;  // a per-thread address where the builtin is not there
#endif
}
extern const void* g_host_thread;
// Makes the runtime when there is none yet (this thread then owns it);
// otherwise refuses the call.
[[gnu::cold, gnu::noinline]] void not_the_host_thread();
// For the destructors of handles, which cannot throw: true on the host's
// thread; elsewhere the handle's object is left alive, which is said on
// standard error (and fatal in a debug build), and false.
[[gnu::cold]] bool released_on_host_thread(const char* what, uint32_t hvid) noexcept;
inline void host_thread_only() {
  if (this_thread_pointer() != g_host_thread) [[unlikely]]
    not_the_host_thread();
}

}  // namespace zym
