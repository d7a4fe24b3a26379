// resolved_test.cpp -- what the calling kinds keep resolved: a routine or
// method redefined, removed or defined later after a behaviour kept it is
// what the next EXECUTE finds, by a dispatch and by name; the kept entries
// go with their behaviours and with the session.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fw/fw_funcbehav.hpp"
#include "fw/fw_objbehav.hpp"
#include "fw/fw_procbehav.hpp"
#include "fw/fw_resolved.hpp"
#include "host/runtime.hpp"
#include "tests/module/inprocess.hpp"

namespace {

using zym::Value;

zym::Host& H() { return inprocess::host(); }

std::string ran;  // what the last routine or method run was

class Resolved : public testing::Test {
 protected:
  void SetUp() override { H().reset_session(); }
  void TearDown() override { EXPECT_EQ(fw_resolved_problem(), nullptr); }
};

// Takes routine `name` out of the host, as a program's unloading would.
void remove_routine(const std::string& name) {
  ASSERT_TRUE(zym::rt().routines.remove(zym::rt().idents.find(name))) << name;
}

void define_routine(const std::string& name, bool function, const std::string& says) {
  if (function)
    H().define_function(
        name,
        [says](zym::Args&) {
          ran = says;
          return Value::long32(1);
        },
        0, 1);
  else
    H().define_procedure(
        name, [says](zym::Args&) { ran = says; }, 0, 1);
}

// A method `word` of class `cls` defined after the class, as a routine of
// that name.
void define_method(const std::string& cls, const std::string& word, const std::string& says) {
  H().define_procedure(
      cls + "::" + word, [says](zym::Args&) { ran = says; }, 1, 2);
}

// Each case makes a behaviour whose routine or method is kept after two
// sends, changes what its name names, and says what the next EXECUTE,
// dispatched and called by name, runs ("" when it must be refused, with
// `refusal` in the report).
TEST_F(Resolved, WhatANameNamesNowIsWhatTheNextExecuteRuns) {
  static int serial = 0;
  struct Case {
    const char* what;
    const char* cls;
    std::function<void(const std::string& n)> define;  // before the behaviour is made
    std::function<void(const std::string& n)> change;  // once its routine or method is kept
    std::string (*runs)(const std::string& n);
    std::string (*refusal)(const std::string& n);
  };
  auto none = [](const std::string&) { return std::string(); };
  const Case cases[] = {
      {"a procedure redefined", kProcBehavClass, [](auto& n) { define_routine("R" + n, false, "old"); },
       [](auto& n) {
         remove_routine("R" + n);
         define_routine("R" + n, false, "new");
       },
       [](auto&) { return std::string("new"); }, none},
      {"a procedure removed", kProcBehavClass, [](auto& n) { define_routine("R" + n, false, "old"); },
       [](auto& n) { remove_routine("R" + n); }, none, [](auto& n) { return "no routine named R" + n; }},
      {"a procedure kept while others are defined", kProcBehavClass,
       [](auto& n) { define_routine("R" + n, false, "old"); }, [](auto& n) { define_routine("S" + n, false, "s"); },
       [](auto&) { return std::string("old"); }, none},
      {"a function redefined as a procedure", kFuncBehavClass, [](auto& n) { define_routine("R" + n, true, "old"); },
       [](auto& n) {
         remove_routine("R" + n);
         define_routine("R" + n, false, "new");
       },
       none, [](auto& n) { return "R" + n + " is a procedure"; }},
      {"a function removed", kFuncBehavClass, [](auto& n) { define_routine("R" + n, true, "old"); },
       [](auto& n) { remove_routine("R" + n); }, none, [](auto& n) { return "no routine named R" + n; }},
      {"a method redefined", kObjBehavClass, [](auto& n) { define_method("T" + n, "M", "old"); },
       [](auto& n) {
         remove_routine("T" + n + "::M");
         define_method("T" + n, "M", "new");
       },
       [](auto&) { return std::string("new"); }, none},
      {"a method removed", kObjBehavClass, [](auto& n) { define_method("T" + n, "M", "old"); },
       [](auto& n) { remove_routine("T" + n + "::M"); }, none,
       [](auto& n) { return "class T" + n + " has no method M"; }},
      {"a base's method overridden later", kObjBehavClass, [](auto& n) { define_method("B" + n, "M", "base"); },
       [](auto& n) { define_method("T" + n, "M", "own"); }, [](auto&) { return std::string("own"); }, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string n = std::to_string(++serial);
    // T<n> derives from B<n>; the object-method cases call M on a T<n>.
    H().define_class({"B" + n, "ZYMFWSAVEABLE", {}, {}});
    H().define_class({"T" + n, "B" + n, {}, {}});
    c.define(n);
    zym_hvid handler = H().create("ZYMFWMESSAGEHANDLER");
    std::vector<zym::Keyword> kw = {{"HANDLER", Value::objref(handler)},
                                    {"MESSAGESTRING", Value::string("m")},
                                    {"SCOPE", Value::long32(1)},
                                    {"REGISTER", Value::long32(1)}};
    const std::string cls = c.cls;
    if (cls == kProcBehavClass) kw.push_back({"PROCEDURE", Value::string("R" + n)});
    if (cls == kFuncBehavClass) kw.push_back({"FUNCTION", Value::string("R" + n)});
    if (cls == kObjBehavClass) {
      kw.push_back({"METHOD", Value::string("M")});
      kw.push_back({"OBJECT", Value::objref(H().create("T" + n))});
    }
    zym_hvid b = H().create(cls, kw);
    for (int i = 0; i < 2; ++i) H().call_method(handler, "SENDMESSAGE", {Value::string("m"), Value::long32(i)});
    ASSERT_EQ(fw_resolved_count(), 1u);  // kept
    c.change(n);
    const std::string want = c.runs(n);
    for (bool dispatched : {true, false}) {
      SCOPED_TRACE(dispatched ? "dispatched" : "by name");
      ran.clear();
      try {
        if (dispatched) H().call_method(handler, "SENDMESSAGE", {Value::string("m"), Value::long32(2)});
        else H().call_method(b, "EXECUTE", {Value::long32(3)});
        EXPECT_EQ(ran, want);
        EXPECT_NE(want, "") << "ran " << ran;
      } catch (const zym::Error& e) {
        EXPECT_EQ(want, "") << e.text();
        EXPECT_NE(e.text().find(c.refusal(n)), std::string::npos) << e.text();
        EXPECT_EQ(e.routine(), cls + "::EXECUTE");  // reported under the kind's own EXECUTE
      }
    }
    EXPECT_EQ(fw_resolved_problem(), nullptr);
    H().destroy(b);
    H().destroy(handler);
  }
}

// The table holds an entry for each behaviour that ran and no more: an
// entry goes with its behaviour's CLEANUP and with the session, and one
// left by a behaviour deleted without its CLEANUP is swept before the table
// grows.
TEST_F(Resolved, KeptEntriesGoWithTheirBehaviours) {
  static bool defined = [] {
    H().define_class({"RESOLVEDTARGET", "ZYMFWSAVEABLE", {}, {}});
    define_routine("RESOLVED_P", false, "p");
    define_routine("RESOLVED_F", true, "f");
    define_method("RESOLVEDTARGET", "M", "m");
    return true;
  }();
  (void)defined;
  zym_hvid handler = H().create("ZYMFWMESSAGEHANDLER");
  H().call_method(handler, "SCOPEMESSAGE", {Value::string("m")});
  zym_hvid target = H().create("RESOLVEDTARGET");
  std::vector<zym_hvid> live;
  auto make = [&](int count) {
    for (int i = 0; i < count; ++i) {
      std::vector<zym::Keyword> kw = {{"HANDLER", Value::objref(handler)},
                                      {"MESSAGESTRING", Value::string("m")},
                                      {"REGISTER", Value::long32(1)}};
      const char* cls = i % 3 == 0 ? kProcBehavClass : i % 3 == 1 ? kFuncBehavClass : kObjBehavClass;
      if (i % 3 == 0) kw.push_back({"PROCEDURE", Value::string("RESOLVED_P")});
      if (i % 3 == 1) kw.push_back({"FUNCTION", Value::string("RESOLVED_F")});
      if (i % 3 == 2) {
        kw.push_back({"METHOD", Value::string("M")});
        kw.push_back({"OBJECT", Value::objref(target)});
      }
      live.push_back(H().create(cls, kw));
    }
    H().call_method(handler, "SENDMESSAGE", {Value::string("m"), Value::long32(1)});
  };
  make(90);
  EXPECT_EQ(fw_resolved_count(), 90u);
  EXPECT_EQ(fw_resolved_problem(), nullptr);
  std::vector<zym_hvid> kept;
  for (size_t i = 0; i < live.size(); ++i) {
    if (i % 2 == 0) H().destroy(live[i]);
    else kept.push_back(live[i]);
  }
  live = kept;
  EXPECT_EQ(fw_resolved_count(), 45u);
  EXPECT_EQ(fw_resolved_problem(), nullptr);

  // Deleted as a heap variable, without its CLEANUP: its entry stays until
  // the table would grow.
  ZYM_HeapVarDelete(live.front(), 0, 0);
  live.erase(live.begin());
  EXPECT_NE(fw_resolved_problem(), nullptr);
  make(200);
  EXPECT_EQ(fw_resolved_problem(), nullptr);
  EXPECT_EQ(fw_resolved_count(), live.size());

  for (zym_hvid b : live) H().destroy(b);
  EXPECT_EQ(fw_resolved_count(), 0u);
  live.clear();
  make(10);
  EXPECT_EQ(fw_resolved_count(), 10u);
  H().reset_session();
  EXPECT_EQ(fw_resolved_count(), 0u);
}

}  // namespace
