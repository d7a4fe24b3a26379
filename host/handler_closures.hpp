// handler_closures.hpp -- what the host's destroy asks of the closure
// behaviours: each ends with the handler it answers to. Apart from
// closures.hpp, so that destroying an object needs nothing of the closures
// but this (closures.cpp holds the definitions).
#pragma once

#include <cstddef>

#include "module/zym_host.h"

namespace zym {

// A closure behaviour ends with the handler it answers to: when that
// handler is destroyed, so is the behaviour (its callable dropped). The
// host's destroy asks after every object it destroyed; the count keeps
// that a load while no handler has closures.
extern size_t g_handlers_with_closures;
void end_closures_of(zym_hvid handler);
inline void handler_gone(zym_hvid hvid) {
  if (g_handlers_with_closures != 0) [[unlikely]]
    end_closures_of(hvid);
}

}  // namespace zym
