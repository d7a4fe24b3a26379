// embed_fixture.hpp -- what the embedding face's tests share: the host with
// the module library loaded once per process, a fresh session for every
// test, and the runtime's consistency check after each.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <unistd.h>

#include "host/embed.hpp"
#include "host/runtime.hpp"

namespace embed {

inline zym::Host& host() {
  static bool loaded = [] {
    if (zym::host().load_module(ZYM_MODULE_PATH) != 1) throw std::runtime_error("the module did not load");
    return true;
  }();
  (void)loaded;
  return zym::host();
}

class Session : public testing::Test {
 protected:
  void SetUp() override { h.reset_session(); }
  void TearDown() override {
    EXPECT_TRUE(zym::rt().check());
    h.reset_session();
    std::remove(file.c_str());
  }
  zym_hvid handler(zym_hvid parent = 0) {
    if (parent == 0) return h.create("ZYMFWMESSAGEHANDLER");
    return h.create("ZYMFWMESSAGEHANDLER", {{"HANDLER", zym::Value::objref(parent)}});
  }
  void scope(zym_hvid handler, const char* message) {
    h.call_method(handler, "SCOPEMESSAGE", {zym::Value::string(message)});
  }

  zym::Host& h = host();
  const std::string file = "embed_test_" + std::to_string(getpid()) + ".sav";
};

}  // namespace embed
