// host_fixture.hpp -- what every host test shares: a fixture that starts
// each test from an empty session and checks the runtime's invariants
// after it, and helpers to define routines once per process.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/embed.hpp"
#include "host/runtime.hpp"

namespace hosttest {

class HostTest : public ::testing::Test {
 protected:
  zym::Host& h = zym::host();
  void SetUp() override {
    h.set_faults({});
    h.reset_session();
  }
  void TearDown() override {
    EXPECT_TRUE(zym::rt().check());
    EXPECT_EQ(zym::rt().command_depth, 0);
    h.reset_session();
    EXPECT_EQ(h.stats().temporaries, 0u);
    EXPECT_EQ(h.stats().heap_vars, 0u);
  }
};

// Expects `fn` to throw zym::Error naming `routine`, with `text_part` in
// its text.
template <class Fn>
void expect_error(Fn&& fn, const std::string& routine, const std::string& text_part) {
  try {
    fn();
    ADD_FAILURE() << "no error; expected " << routine << ": ..." << text_part << "...";
  } catch (const zym::Error& e) {
    EXPECT_EQ(e.routine(), routine) << e.what();
    EXPECT_NE(e.text().find(text_part), std::string::npos) << e.what();
  }
}

// A C routine registered as a module would register it; once per process.
inline void add_c_routine(const char* name, void (*entry)(void), bool is_function, uint16_t min, uint16_t max,
                          bool keywords = false) {
  if (zym::host().routine_exists(name)) return;
  zym_routine_def d{entry, name, min, max, keywords ? uint32_t(ZYM_RTN_KEYWORDS) : 0u, nullptr};
  ASSERT_EQ(ZYM_SysRtnAdd(&d, is_function ? 1 : 0, 1), 1) << name;
}

template <class F>
void (*as_entry(F f))(void) {
  return reinterpret_cast<void (*)(void)>(f);
}

}  // namespace hosttest
