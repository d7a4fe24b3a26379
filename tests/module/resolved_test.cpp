// resolved_test.cpp -- what the calling kinds keep resolved: a routine or
// method redefined, removed or defined later after a behaviour kept it is
// what the next EXECUTE finds, by a dispatch and by name; the kept entries
// go with their behaviours and with the session.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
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

// A long random load of procedure and object-method behaviours whose names,
// targets and routines change between sends: every send runs, for each
// registered behaviour, what its name names on its target now, and the
// table stays bounded by the behaviours alive at the most.
TEST_F(Resolved, ARandomLoadRunsWhatEachNameNamesNow) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kOperations = 20'000;
#else
  constexpr int kOperations = 100'000;
#endif
  static std::vector<std::string> runs;
  static int defined_count = 0;
  static const bool classes = [] {
    for (const char* c : {"RANDOMTARGET0", "RANDOMTARGET1"}) {
      H().define_class({c, "ZYMFWSAVEABLE", {}, {}});
      for (const char* m : {"M", "N"}) {
        const std::string says = std::string(c) + "::" + m;
        H().define_procedure(
            says, [says](zym::Args&) { runs.push_back(says); }, 1, 2);
      }
    }
    return true;
  }();
  (void)classes;
  auto define_next = [] {
    const std::string name = "RANDOM_R" + std::to_string(defined_count++);
    H().define_procedure(
        name, [name](zym::Args&) { runs.push_back(name); }, 0, 1);
    return name;
  };
  std::vector<std::string> routines;
  for (int i = 0; i < 3; ++i) routines.push_back(define_next());

  std::mt19937 rng(20270104);
  auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  zym_hvid handler = H().create("ZYMFWMESSAGEHANDLER");
  H().call_method(handler, "SCOPEMESSAGE", {Value::string("m")});
  struct Target {
    zym_hvid hvid;
    std::string cls;
  };
  std::vector<Target> targets;
  auto new_target = [&] {
    std::string cls = below(2) ? "RANDOMTARGET1" : "RANDOMTARGET0";
    return Target{H().create(cls), cls};
  };
  for (int i = 0; i < 3; ++i) targets.push_back(new_target());
  struct Behaviour {
    zym_hvid hvid;
    bool method;       // an object-method behaviour, else a procedure behaviour
    std::string name;  // the routine, or the method's word
    zym_hvid target;   // for a method
    bool registered;
  };
  std::vector<Behaviour> live;
  size_t peak = 0, deleted = 0;
  auto take = [&]() {
    size_t i = below(live.size());
    Behaviour b = live[i];
    live[i] = live.back();
    live.pop_back();
    return b;
  };
  auto cls_of = [&](zym_hvid t) -> std::string {
    for (const Target& x : targets)
      if (x.hvid == t) return x.cls;
    return "";
  };
  for (int op = 0; op < kOperations; ++op) {
    switch (below(live.empty() ? 2 : 10)) {
      case 0: {
        std::string name = routines[below(routines.size())];
        live.push_back({H().create(kProcBehavClass, {{"HANDLER", Value::objref(handler)},
                                                     {"MESSAGESTRING", Value::string("m")},
                                                     {"REGISTER", Value::long32(1)},
                                                     {"PROCEDURE", Value::string(name)}}),
                        false, name, 0, true});
        break;
      }
      case 1: {
        std::string word = below(2) ? "N" : "M";
        zym_hvid t = targets[below(targets.size())].hvid;
        live.push_back({H().create(kObjBehavClass, {{"HANDLER", Value::objref(handler)},
                                                    {"MESSAGESTRING", Value::string("m")},
                                                    {"REGISTER", Value::long32(1)},
                                                    {"METHOD", Value::string(word)},
                                                    {"OBJECT", Value::objref(t)}}),
                        true, word, t, true});
        break;
      }
      case 2: H().destroy(take().hvid); break;
      case 3:  // without its CLEANUP
        ZYM_HeapVarDelete(take().hvid, 0, 0);
        ++deleted;
        break;
      case 4: {
        Behaviour& b = live[below(live.size())];
        if (b.method) {
          b.name = below(2) ? "N" : "M";
          H().call_method(b.hvid, "SETMETHOD", {Value::string(b.name)});
        } else if (below(2)) {
          b.name = routines[below(routines.size())];
          H().call_method(b.hvid, "SETPROC", {Value::string(b.name)});
        } else {  // written as a field, behind the setter's back
          b.name = routines[below(routines.size())];
          H().set_field(b.hvid, "PROC_STRING", Value::string(b.name));
        }
        break;
      }
      case 5: {
        Behaviour& b = live[below(live.size())];
        if (!b.method) break;
        b.target = targets[below(targets.size())].hvid;
        H().call_method(b.hvid, "SETOBJECT", {Value::objref(b.target)});
        break;
      }
      case 6: {
        // A target goes and another, of either class, is made.
        size_t i = below(targets.size());
        H().destroy(targets[i].hvid);
        targets[i] = new_target();
        break;
      }
      case 7:
        if (below(50) == 0) routines.push_back(define_next());
        break;
      default: {
        runs.clear();
        H().call_method(handler, "SENDMESSAGE", {Value::string("m"), Value::long32(op)});
        std::vector<std::string> want;
        for (Behaviour& b : live) {
          if (!b.registered) continue;
          if (!b.method) {
            want.push_back(b.name);
            continue;
          }
          std::string cls = cls_of(b.target);
          if (cls.empty()) b.registered = false;  // its target gone: it unregisters itself
          else want.push_back(cls + "::" + b.name);
        }
        std::sort(want.begin(), want.end());
        std::sort(runs.begin(), runs.end());
        ASSERT_EQ(runs, want) << "operation " << op;
      }
    }
    peak = std::max(peak, live.size());
    ASSERT_LE(fw_resolved_table.keys.size(), 4 * std::max<size_t>(peak, 32)) << "operation " << op;
  }
  for (const Behaviour& b : live) H().destroy(b.hvid);
  EXPECT_LE(fw_resolved_count(), deleted);  // what the deleted left since the last sweep
  for (const Target& t : targets) H().destroy(t.hvid);
  H().destroy(handler);
  H().reset_session();
  EXPECT_EQ(fw_resolved_count(), 0u);
}

// A behaviour's routine that destroys the behaviour and makes another in
// its place, and one that sends its own message again without end, as a
// dispatch runs EXECUTE on the record with its routine kept: the next
// send runs the new one, and the endless one is refused as nested too
// deeply, the session sound after.
TEST_F(Resolved, ARoutineThatReplacesOrReentersItsBehaviour) {
  static zym_hvid handler = 0, current = 0;
  static std::vector<std::string> runs;
  static const bool defined = [] {
    H().define_procedure(
        "RESOLVED_REPLACE",
        [](zym::Args&) {
          runs.push_back("replace");
          H().destroy(current);
          current = H().create(kProcBehavClass, {{"HANDLER", Value::objref(handler)},
                                                 {"MESSAGESTRING", Value::string("m")},
                                                 {"REGISTER", Value::long32(1)},
                                                 {"PROCEDURE", Value::string("RESOLVED_AFTER")}});
        },
        0, 1);
    H().define_procedure(
        "RESOLVED_AFTER", [](zym::Args&) { runs.push_back("after"); }, 0, 1);
    H().define_procedure(
        "RESOLVED_AGAIN",
        [](zym::Args&) {
          H().call_method(handler, "SENDMESSAGE", {Value::string("m"), Value::long32(0)});
        },
        0, 1);
    H().define_class({"RESOLVEDAGAIN", "ZYMFWSAVEABLE", {}, {}});
    H().define_procedure(
        "RESOLVEDAGAIN::M",
        [](zym::Args&) {
          H().call_method(handler, "SENDMESSAGE", {Value::string("m"), Value::long32(0)});
        },
        1, 2);
    return true;
  }();
  (void)defined;
  handler = H().create("ZYMFWMESSAGEHANDLER");
  H().call_method(handler, "SCOPEMESSAGE", {Value::string("m")});
  const std::vector<zym::Keyword> on = {{"HANDLER", Value::objref(handler)},
                                        {"MESSAGESTRING", Value::string("m")},
                                        {"REGISTER", Value::long32(1)}};
  auto with = [&](std::vector<zym::Keyword> more) {
    std::vector<zym::Keyword> kw = on;
    kw.insert(kw.end(), more.begin(), more.end());
    return kw;
  };

  current = H().create(kProcBehavClass, with({{"PROCEDURE", Value::string("RESOLVED_REPLACE")}}));
  for (int i = 0; i < 3; ++i) H().call_method(handler, "SENDMESSAGE", {Value::string("m"), Value::long32(i)});
  EXPECT_EQ(runs, (std::vector<std::string>{"replace", "after", "after"}));
  H().destroy(current);
  EXPECT_EQ(fw_resolved_count(), 0u);

  zym_hvid target = H().create("RESOLVEDAGAIN");
  for (const auto& kw : {with({{"PROCEDURE", Value::string("RESOLVED_AGAIN")}}),
                         with({{"METHOD", Value::string("M")}, {"OBJECT", Value::objref(target)}})}) {
    const bool method = kw.size() > on.size() + 1;
    SCOPED_TRACE(method ? "a method" : "a procedure");
    zym_hvid b = H().create(method ? kObjBehavClass : kProcBehavClass, kw);
    try {
      H().call_method(handler, "SENDMESSAGE", {Value::string("m"), Value::long32(1)});
      ADD_FAILURE() << "an endless send ran to its end";
    } catch (const zym::Error& e) {
      EXPECT_NE(e.text().find("nested too deeply"), std::string::npos) << e.text();
    }
    EXPECT_TRUE(zym::rt().check());
    H().destroy(b);
  }
  H().destroy(target);
  H().destroy(handler);
}

// A program's subclass whose INIT runs EXECUTE after its base's INIT, then
// fails: the host drops it without its CLEANUP, and what it kept resolved
// goes with it as its CLEANUP would have given it back.
TEST_F(Resolved, ASubclassDroppedAfterItsInitRanExecuteKeepsNothing) {
  static const bool defined = [] {
    H().define_procedure(
        "RESOLVED_HALF", [](zym::Args&) {}, 0, 1);
    zym::RoutineDef init;
    init.name = "INIT";
    init.min_args = 1;
    init.max_args = 1;
    init.function = [](zym::Args& a) {
      H().call(std::string(kProcBehavClass) + "::INIT", {a.get(0)}, {{"PROCEDURE", Value::string("RESOLVED_HALF")}});
      H().call(std::string(kProcBehavClass) + "::EXECUTE", {a.get(0), Value::long32(1)});
      return Value::long32(0);
    };
    H().define_class({"RESOLVEDHALF", kProcBehavClass, {}, {init}});
    return true;
  }();
  (void)defined;
  EXPECT_EQ(H().create("RESOLVEDHALF"), 0u);
  EXPECT_EQ(fw_resolved_count(), 0u);
  EXPECT_EQ(fw_resolved_problem(), nullptr);
}

// A call the kept road refuses is refused with the text the first EXECUTE,
// which resolved it, gave, under the same routine, dispatched or by name:
// too many arguments for the routine or method kept (reported by it), an
// invalid name (by the kind's EXECUTE).
TEST_F(Resolved, ARefusedCallIsReportedAlikeOnEveryExecute) {
  static const bool defined = [] {
    H().define_procedure(
        "RESOLVED_NOARG", [](zym::Args&) {}, 0, 0);
    H().define_function(
        "RESOLVED_NOARGF", [](zym::Args&) { return Value::long32(1); }, 0, 0);
    H().define_class({"RESOLVEDNOARG", "ZYMFWSAVEABLE", {}, {}});
    H().define_procedure(
        "RESOLVEDNOARG::M", [](zym::Args&) {}, 1, 1);
    return true;
  }();
  (void)defined;
  struct Case {
    const char* what;
    const char* cls;
    std::vector<zym::Keyword> kw;
    const char* refusal;
    const char* routine;  // the one reported, "" for the kind's EXECUTE
  };
  const Case cases[] = {
      {"a procedure taking no data",
       kProcBehavClass,
       {{"PROCEDURE", Value::string("RESOLVED_NOARG")}},
       "1 argument given, 0 accepted",
       "RESOLVED_NOARG"},
      {"a function taking no data",
       kFuncBehavClass,
       {{"FUNCTION", Value::string("RESOLVED_NOARGF")}},
       "1 argument given, 0 accepted",
       "RESOLVED_NOARGF"},
      {"a method taking no data",
       kObjBehavClass,
       {{"METHOD", Value::string("M")}},
       "2 arguments given, 1 accepted",
       "RESOLVEDNOARG::M"},
      {"a name that is none", kProcBehavClass, {{"PROCEDURE", Value::string("NOT A NAME")}}, "NOT A NAME", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zym_hvid handler = H().create("ZYMFWMESSAGEHANDLER");
    zym_hvid target = H().create("RESOLVEDNOARG");
    std::vector<zym::Keyword> kw = {{"HANDLER", Value::objref(handler)},
                                    {"MESSAGESTRING", Value::string("m")},
                                    {"SCOPE", Value::long32(1)},
                                    {"REGISTER", Value::long32(1)}};
    kw.insert(kw.end(), c.kw.begin(), c.kw.end());
    if (std::string(c.cls) == kObjBehavClass) kw.push_back({"OBJECT", Value::objref(target)});
    zym_hvid b = H().create(c.cls, kw);
    std::string first_text, first_routine;
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE(i);
      try {
        if (i % 2 == 0) H().call_method(handler, "SENDMESSAGE", {Value::string("m"), Value::long32(i)});
        else H().call_method(b, "EXECUTE", {Value::long32(i)});
        ADD_FAILURE() << "not refused";
      } catch (const zym::Error& e) {
        EXPECT_NE(e.text().find(c.refusal), std::string::npos) << e.text() << " under " << e.routine();
        if (i == 0) {
          first_text = e.text();
          first_routine = e.routine();
        }
        EXPECT_EQ(e.text(), first_text);
        EXPECT_EQ(e.routine(), first_routine);
      }
    }
    EXPECT_EQ(first_routine, *c.routine ? std::string(c.routine) : std::string(c.cls) + "::EXECUTE");
    for (zym_hvid x : {b, target, handler}) H().destroy(x);
  }
}

}  // namespace
