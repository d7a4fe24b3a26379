// messaging_fixture.hpp -- what the messaging tests share: the module's
// code started in-process (so the identifier registry and the top-level
// handler can be looked at), handlers and behaviours made through the host,
// and "LOGBEHAV", a behaviour subclass written in the host program whose
// EXECUTE notes who ran with what data and then runs whatever the test
// gave it for that object.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fw/fw_ident.hpp"
#include "fw/fw_messhndlr.hpp"
#include "host/embed.hpp"
#include "module/zym_glintwork.hpp"
#include "tests/module/inprocess.hpp"

namespace messaging {

using zym::Keyword;
using zym::Value;

using inprocess::host;

// The references the registry counts on `text`'s identifier; -1 when the
// registry has no entry for it.
inline int ident_count(const std::string& text) {
  zym_var* s = ZYM_StrToSTRING(text.c_str());
  const FwIdentRecord* r = fwIdent_find(s->value.s);
  int count = r == nullptr ? -1 : r->count;
  ZYM_Deltmp(s);
  return count;
}

inline zym_hvid top_level() { return TopLevelHandlerIfAny(); }

// The end of a test that destroyed everything it made, in whatever order:
// the top-level handler (made again by any walk from a behaviour) goes
// too, no identifier of `messages` is held any more, and a collection
// (which takes "Generic Message" too, interned by every behaviour's INIT)
// leaves the heap and the module's memory as `start` found them.
inline void expect_nothing_left(zym::Host& h, const std::vector<std::string>& messages, const zym::Stats& start) {
  if (top_level() != 0) h.destroy(top_level());
  EXPECT_EQ(top_level(), 0u);
  for (const std::string& m : messages) EXPECT_EQ(ident_count(m), 0) << m;
  h.call("FWIDENT_GC");
  zym::Stats end = h.stats();
  EXPECT_EQ(end.heap_vars, start.heap_vars);
  EXPECT_EQ(end.held_heap_vars, start.held_heap_vars);
  EXPECT_EQ(end.memory_blocks(), start.memory_blocks());
}

// One EXECUTE that ran: the behaviour and the data it was given.
struct Run {
  zym_hvid behavior;
  Value data;  // undefined when it ran without data
  bool operator==(const Run&) const = default;
};

struct ExecuteLog {
  std::vector<Run> runs;
  std::map<zym_hvid, std::function<void(zym::Args&)>> then;
  std::vector<zym_hvid> who() const {
    std::vector<zym_hvid> w;
    for (const Run& r : runs) w.push_back(r.behavior);
    return w;
  }
};

inline ExecuteLog& execute_log() {
  static ExecuteLog log;
  return log;
}

inline constexpr const char* kLogBehav = "LOGBEHAV";

inline void define_log_behavior() {
  static bool defined = [] {
    zym::RoutineDef execute;
    execute.name = "EXECUTE";
    execute.min_args = 1;
    execute.max_args = 2;
    execute.procedure = [](zym::Args& args) {
      zym_hvid self = args.self();
      execute_log().runs.push_back({self, args.size() > 1 ? args.get(1) : Value()});
      auto it = execute_log().then.find(self);
      if (it != execute_log().then.end()) it->second(args);
    };
    host().define_class({kLogBehav, "ZYMFWBEHAVIOR", {}, {execute}});
    return true;
  }();
  (void)defined;
}

class Messaging : public testing::Test {
 protected:
  void SetUp() override {
    host();
    define_log_behavior();
    h.reset_session();
    execute_log() = ExecuteLog{};
  }
  void TearDown() override { execute_log() = ExecuteLog{}; }

  zym::Host& h = host();

  zym_hvid handler(zym_hvid parent = 0) {
    if (parent == 0) return h.create("ZYMFWMESSAGEHANDLER");
    return h.create("ZYMFWMESSAGEHANDLER", {{"HANDLER", Value::objref(parent)}});
  }
  // A chain of `n` handlers, the first (index 0) nearest the behaviours,
  // the last without a handler of its own.
  std::vector<zym_hvid> chain(int n) {
    std::vector<zym_hvid> c(static_cast<size_t>(n));
    for (int i = n - 1; i >= 0; --i)
      c[static_cast<size_t>(i)] = handler(i == n - 1 ? 0 : c[static_cast<size_t>(i) + 1]);
    return c;
  }
  zym_hvid behavior(const std::string& message, zym_hvid parent = 0, bool reg = true, bool scope = false,
                    const char* cls = kLogBehav) {
    std::vector<Keyword> kw = {{"MESSAGESTRING", Value::string(message)}};
    if (parent != 0) kw.push_back({"HANDLER", Value::objref(parent)});
    if (reg) kw.push_back({"REGISTER", Value::long32(1)});
    if (scope) kw.push_back({"SCOPE", Value::long32(1)});
    return h.create(cls, kw);
  }
  // The behaviours `handler` holds for `message`, ascending.
  std::vector<zym_hvid> held(zym_hvid handler, const std::string& message) {
    Value v = h.call_method(handler, "BEHAVIORS", {Value::string(message)});
    std::vector<zym_hvid> out;
    if (!v.is_array()) {
      EXPECT_EQ(v.hvid(), 0u) << "a scalar answer is the null reference";
      return out;
    }
    for (const Value& e : v.elements()) out.push_back(e.hvid());
    return out;
  }
  bool scoped(zym_hvid handler, const std::string& message) {
    return h.call_method(handler, "ISSCOPED", {Value::string(message)}).integer() != 0;
  }
  bool registered(zym_hvid b) { return h.call_method(b, "ISREGISTERED").integer() != 0; }
  // Every live handler's table passes the module's checker, and agrees
  // with the record of where each behaviour is held.
  void expect_tables_sound() {
    for (const zym::HeapEntry& e : h.heap_listing()) {
      if (e.object && h.is_a(e.hvid, "ZYMFWMESSAGEHANDLER")) {
        EXPECT_EQ(messagehandler_check(e.hvid), "") << e.hvid;
        EXPECT_EQ(places_check_handler(e.hvid), "") << e.hvid;
      }
    }
    EXPECT_EQ(places_check(), "");
  }
  // Runs `step`, which must be refused with `code` and a text holding `part`.
  static void expect_refused(const std::function<void()>& step, int code, const std::string& part) {
    try {
      step();
      ADD_FAILURE() << "no report";
    } catch (const zym::Error& e) {
      EXPECT_EQ(e.code(), code) << e.text();
      EXPECT_NE(e.text().find(part), std::string::npos) << e.text();
    }
  }
  void send(zym_hvid handler, const std::string& message) {
    h.call_method(handler, "SENDMESSAGE", {Value::string(message)});
  }
};

}  // namespace messaging
