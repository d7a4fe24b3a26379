// inprocess.hpp -- the host with the module's code linked into the test
// program and started in-process, not loaded as the library: a test can then
// reach the module's internals (the identifier registry, handlers' tables,
// instances) as the module's own code sees them.
#pragma once

#include <gtest/gtest.h>

#include "host/embed.hpp"
#include "module/zym_glintwork.hpp"

namespace inprocess {

// The host, with the module started on first use.
inline zym::Host& host() {
  static bool once = [] {
    EXPECT_EQ(zym::host().load_module("glintwork", ZYM_Load, ZYM_ResetSession), 1);
    return true;
  }();
  (void)once;
  return zym::host();
}

}  // namespace inprocess
