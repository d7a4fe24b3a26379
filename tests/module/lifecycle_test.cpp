// lifecycle_test.cpp -- behaviours and handlers destroyed, moved and
// unregistered in the orders programs meet: every table entry names a live
// behaviour held where its registration says, a handler that is gone reads
// as none, a destroy gives back everything and reports success, a chain
// that loops is reported instead of walked for ever, and a long random load
// leaves nothing behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fw/fw_messhndlr.hpp"
#include "fw/fw_resolved.hpp"
#include "maps/maph.hpp"
#include "tests/module/messaging_fixture.hpp"

namespace {

using messaging::execute_log;
using messaging::expect_nothing_left;
using messaging::ident_count;
using messaging::Messaging;
using messaging::top_level;
using zym::Keyword;
using zym::Value;
using Hvids = std::vector<zym_hvid>;

const std::vector<std::string> kMessages = {"m", "n", "fire"};

class Lifecycle : public Messaging {
 protected:
  void SetUp() override {
    Messaging::SetUp();
    start = h.stats();
  }

  // Every live handler: none holds `b`, and a send of every message from
  // each of them (and from a new top-level handler) runs without a report.
  void expect_held_nowhere(zym_hvid b) {
    Hvids handlers;
    for (const zym::HeapEntry& e : h.heap_listing())
      if (e.object && h.is_a(e.hvid, "ZYMFWMESSAGEHANDLER")) handlers.push_back(e.hvid);
    for (zym_hvid hv : handlers)
      for (const std::string& m : kMessages) {
        Hvids got = held(hv, m);
        EXPECT_EQ(std::count(got.begin(), got.end(), b), 0) << "handler " << hv << " holds " << b << " for " << m;
        EXPECT_NO_THROW(send(hv, m)) << "from handler " << hv << ", " << m;
      }
    expect_tables_sound();
  }
  // Everything goes; the session is back where the test started.
  void expect_all_given_back() {
    for (const zym::HeapEntry& e : h.heap_listing())
      if (e.object && h.is_object(e.hvid)) h.destroy(e.hvid);
    h.call("FWIDENT_GC");
    zym::Stats end = h.stats();
    EXPECT_EQ(end.heap_vars, start.heap_vars);
    EXPECT_EQ(end.memory_blocks(), start.memory_blocks());
    EXPECT_EQ(places_check(), "");
  }
  zym_hvid delayed(zym_hvid parent, zym_hvid target) {
    std::vector<Keyword> kw = {{"MESSAGESTRING", Value::string("m")},
                               {"DELAYMESSAGESTRING", Value::string("fire")},
                               {"OBJECT", Value::objref(target)},
                               {"METHOD", Value::string("EXECUTE")},
                               {"REGISTER", Value::long32(1)}};
    if (parent != 0) kw.push_back({"HANDLER", Value::objref(parent)});
    return h.create("ZYMFWDELAYBEHAV", kw);
  }
  zym_hvid scoping(const std::string& m, zym_hvid parent = 0) {
    zym_hvid hv = handler(parent);
    h.call_method(hv, "SCOPEMESSAGE", {Value::string(m)});
    return hv;
  }

  zym::Stats start;
};

// ---- no dead entry ----------------------------------------------------------------------

// Each way a behaviour's state can drift from where it was placed, ending
// in a destroy (which must report success) and, where it is still
// registered, in an UNREGISTER: it is held nowhere it was registered, no
// send meets a destroyed behaviour, and everything it held comes back.
TEST_F(Lifecycle, NoRouteLeavesADeadEntry) {
  struct Route {
    const char* name;
    std::function<zym_hvid()> make;
    bool registered_after;  // UNREGISTER is tried too
  };
  const std::vector<Route> routes = {
      {"its handler destroyed first",
       [&] {
         zym_hvid mine = handler();
         zym_hvid b = behavior("m", mine);
         h.destroy(mine);
         return b;
       },
       true},
      {"its handler's parent destroyed first",
       [&] {
         Hvids c = chain(2);
         zym_hvid b = behavior("m", c[0]);
         h.destroy(c[1]);
         return b;
       },
       true},
      {"a query-response behaviour whose handler went first",
       [&] {
         zym_hvid mine = handler();
         zym_hvid b = h.create("ZYMFWQUERYBEHAV", {{"MESSAGESTRING", Value::string("m")},
                                                   {"HANDLER", Value::objref(mine)},
                                                   {"RESPONSE", Value::string("kept")},
                                                   {"REGISTER", Value::long32(1)}});
         h.destroy(mine);
         return b;
       },
       true},
      {"an armed delayed behaviour whose handler went first",
       [&] {
         zym_hvid mine = handler();
         zym_hvid d = delayed(mine, behavior("unused", 0, false));
         send(mine, "m");  // armed: its sub-behaviour waits for "fire"
         h.destroy(mine);
         return d;
       },
       true},
      {"SETMESSAGESTRING while registered",
       [&] {
         zym_hvid b = behavior("m", scoping("m"));
         h.call_method(b, "SETMESSAGESTRING", {Value::string("n")});
         return b;
       },
       true},
      {"SETHANDLER to another handler while registered",
       [&] {
         zym_hvid b = behavior("m", scoping("m"));
         h.call_method(b, "SETHANDLER", {Value::objref(scoping("m"))});
         return b;
       },
       true},
      {"SETHANDLER to none while registered",
       [&] {
         zym_hvid b = behavior("m", scoping("m"));
         h.call_method(b, "SETHANDLER", {Value::objref(0)});
         return b;
       },
       true},
      {"its handler given another parent",
       [&] {
         zym_hvid above = scoping("m");
         zym_hvid mine = handler(above);
         zym_hvid b = behavior("m", mine);  // held at `above`
         h.call_method(mine, "SETHANDLER", {Value::objref(scoping("m"))});
         return b;
       },
       true},
      {"INIT again after SETHANDLER",
       [&] {
         zym_hvid b = behavior("m", scoping("m"));
         h.call_method(b, "SETHANDLER", {Value::objref(scoping("m"))});
         h.call_method(b, "INIT");
         return b;
       },
       false},
      {"an object-method behaviour unregistering itself after SETHANDLER",
       [&] {
         zym_hvid mine = scoping("m");
         zym_hvid target = behavior("unused", 0, false);
         zym_hvid b = h.create("ZYMFWOBJBEHAV", {{"MESSAGESTRING", Value::string("m")},
                                                 {"HANDLER", Value::objref(mine)},
                                                 {"OBJECT", Value::objref(target)},
                                                 {"METHOD", Value::string("EXECUTE")},
                                                 {"REGISTER", Value::long32(1)}});
         h.call_method(b, "SETHANDLER", {Value::objref(scoping("m"))});
         h.destroy(target);
         send(mine, "m");  // no target: it unregisters itself
         EXPECT_TRUE(held(mine, "m").empty());
         return b;
       },
       false},
      {"ADDBEHAVIOR of an unregistered behaviour",
       [&] {
         zym_hvid b = behavior("m", 0, false);
         h.call_method(scoping("m"), "ADDBEHAVIOR", {Value::objref(b)});
         h.call_method(handler(), "ADDBEHAVIOR", {Value::objref(b)});  // at the top-level handler
         return b;
       },
       false},
      {"IS_REGISTERED written as 0 while held",
       [&] {
         zym_hvid b = behavior("m", scoping("m"));
         h.set_field(b, "IS_REGISTERED", Value::byte(0));
         return b;
       },
       false},
      {"IS_REGISTERED written as 0, then REGISTER from another handler",
       [&] {
         zym_hvid first = scoping("m");
         zym_hvid b = behavior("m", first);
         h.set_field(b, "IS_REGISTERED", Value::byte(0));
         h.call_method(b, "SETHANDLER", {Value::objref(scoping("m"))});
         h.call_method(b, "REGISTER");
         EXPECT_TRUE(held(first, "m").empty()) << "held once, where REGISTER placed it";
         return b;
       },
       true},
      {"ADDBEHAVIOR to a second handler",
       [&] {
         zym_hvid b = behavior("m", scoping("m"));
         h.call_method(scoping("m"), "ADDBEHAVIOR", {Value::objref(b)});
         return b;
       },
       false},
  };
  for (bool unregister_first : {false, true})
    for (const Route& r : routes) {
      if (unregister_first && !r.registered_after) continue;
      SCOPED_TRACE(std::string(r.name) + (unregister_first ? ", UNREGISTER first" : ""));
      execute_log() = {};
      zym_hvid b = r.make();
      zym_hvid sub = h.is_a(b, "ZYMFWDELAYBEHAV") ? h.field(b, "SUB_BEHAVIOR").hvid() : 0;
      if (unregister_first) {
        h.call_method(b, "UNREGISTER");
        EXPECT_FALSE(registered(b));
        for (const zym::HeapEntry& e : h.heap_listing())
          if (e.object && h.is_a(e.hvid, "ZYMFWMESSAGEHANDLER"))
            for (const std::string& m : kMessages) {
              Hvids got = held(e.hvid, m);
              EXPECT_EQ(std::count(got.begin(), got.end(), b), 0) << "handler " << e.hvid << ", " << m;
            }
      }
      ASSERT_NO_THROW(h.destroy(b));
      expect_held_nowhere(b);
      if (sub != 0) expect_held_nowhere(sub);
      for (const messaging::Run& run : execute_log().runs) EXPECT_NE(run.behavior, b);
      expect_all_given_back();
    }
}

// A program's subclass whose INIT fails (gives 0, or unwinds) after its
// base's INIT has registered it is dropped by the host without its
// CLEANUP: what the base's INIT took goes back all the same (its entry,
// its identifiers, a delayed behaviour's sub-behaviour), and the failure
// is reported as it was.
zym_hvid half_made_handler = 0;
// Each with what its own INIT takes besides the behaviour's: a
// sub-behaviour, a method's identifier, a response, a routine's name.
const char* const kHalfMadeBases[] = {"ZYMFWBEHAVIOR", "ZYMFWDELAYBEHAV", "ZYMFWOBJBEHAV", "ZYMFWQUERYBEHAV",
                                      "ZYMFWPROCBEHAV"};

std::string half_made_class(const std::string& base, bool unwinds) {
  return "HALF" + base.substr(5) + (unwinds ? "_UNWINDS" : "_REFUSED");
}

void define_half_made_classes() {
  static bool defined = [] {
    zym::host().define_procedure(
        "HALF_MADE_PROCEDURE", [](zym::Args&) {}, 0, 1);
    for (const char* base : kHalfMadeBases)
      for (bool unwinds : {false, true}) {
        zym::RoutineDef init;
        init.name = "INIT";
        init.min_args = 1;
        init.max_args = 1;
        init.function = [base = std::string(base), unwinds](zym::Args& a) {
          std::vector<Keyword> kw = {{"MESSAGESTRING", Value::string("half")},
                                     {"HANDLER", Value::objref(half_made_handler)},
                                     {"REGISTER", Value::long32(1)}};
          if (base == "ZYMFWDELAYBEHAV") kw.push_back({"DELAYMESSAGESTRING", Value::string("fire")});
          if (base == "ZYMFWOBJBEHAV") kw.push_back({"METHOD", Value::string("half.method")});
          if (base == "ZYMFWQUERYBEHAV") kw.push_back({"RESPONSE", Value::long32(7)});
          if (base == "ZYMFWPROCBEHAV") kw.push_back({"PROCEDURE", Value::string("HALF_MADE_PROCEDURE")});
          zym::host().call(base + "::INIT", {a.get(0)}, kw);
          // Run once, a routine behaviour keeps what its name resolves to.
          if (base == "ZYMFWPROCBEHAV")
            zym::host().call_method(half_made_handler, "SENDMESSAGE", {Value::string("half")});
          if (unwinds) ZYM_Message(ZYM_MSG_FREE_TEXT, ZYM_ACT_UNWIND, "made by half");
          return Value::long32(0);
        };
        zym::host().define_class({half_made_class(base, unwinds), base, {}, {init}});
      }
    return true;
  }();
  (void)defined;
}

TEST_F(Lifecycle, ASubclassInitThatFailsAfterItsBaseRegisteredLeavesNothingBehind) {
  define_half_made_classes();
  for (const char* base : kHalfMadeBases)
    for (bool unwinds : {false, true}) {
      const std::string cls = half_made_class(base, unwinds);
      SCOPED_TRACE(cls);
      half_made_handler = scoping("half");
      h.call_method(half_made_handler, "SCOPEMESSAGE", {Value::string("fire")});
      h.call("FWIDENT_GC");
      const zym::Stats before = h.stats();
      const int half = ident_count("half"), fire = ident_count("fire");
      if (unwinds) expect_refused([&] { h.create(cls); }, -3, "made by half");
      else EXPECT_EQ(h.create(cls), 0u) << "refused: no object";
      EXPECT_EQ(held(half_made_handler, "half"), Hvids{});
      EXPECT_EQ(places_check(), "");
      EXPECT_EQ(fw_resolved_problem(), nullptr);
      EXPECT_EQ(ident_count("half"), half);
      EXPECT_EQ(ident_count("fire"), fire);
      h.call("FWIDENT_GC");
      EXPECT_EQ(h.stats().heap_vars, before.heap_vars);
      h.destroy(half_made_handler);
    }
  expect_all_given_back();
}

// The same for a delayed behaviour whose own INIT is refused memory at any
// step, after it registered as well as before.
TEST_F(Lifecycle, ADelayedInitRefusedMemoryAtAnyStepLeavesNothingBehind) {
  zym_hvid mine = scoping("m");
  h.call("FWIDENT_GC");
  const zym::Stats before = h.stats();
  bool made = false;
  for (long succeed = 0; !made && succeed < 100; ++succeed) {
    SCOPED_TRACE("allocations before the refused one: " + std::to_string(succeed));
    zym::Faults faults;
    faults.fail_alloc_after = succeed;
    h.set_faults(faults);
    zym_hvid d = 0;
    try {
      d = delayed(mine, mine);
      made = true;
    } catch (const zym::Error&) {
    }
    h.set_faults(zym::Faults{});
    if (made) h.destroy(d);
    EXPECT_EQ(held(mine, "m"), Hvids{});
    EXPECT_EQ(places_check(), "");
    h.call("FWIDENT_GC");
    EXPECT_EQ(h.stats().heap_vars, before.heap_vars);
    EXPECT_EQ(h.stats().memory_blocks(), before.memory_blocks());
  }
  EXPECT_TRUE(made);
}

// UNREGISTER after SETMESSAGESTRING or SETHANDLER takes the behaviour out
// of where it was held: it no longer answers there.
TEST_F(Lifecycle, UnregisterTakesItOutOfWhereItIsHeld) {
  zym_hvid first = scoping("m");
  zym_hvid b = behavior("m", first);
  zym_hvid c = behavior("m", first);
  h.call_method(b, "SETMESSAGESTRING", {Value::string("n")});
  h.call_method(c, "SETHANDLER", {Value::objref(scoping("m"))});
  h.call_method(b, "UNREGISTER");
  h.call_method(c, "UNREGISTER");
  send(first, "m");
  EXPECT_TRUE(execute_log().runs.empty());
  EXPECT_TRUE(held(first, "m").empty());
  h.call_method(c, "REGISTER");  // from its new handler
  EXPECT_TRUE(held(first, "m").empty());
  expect_tables_sound();
}

// ---- a parent that is gone ----------------------------------------------------------------

TEST_F(Lifecycle, AGoneParentReadsAsNoneForSendsScopesAndRegistrations) {
  // The top-level handler deleted with its last message while a handler
  // names it as its parent.
  zym_hvid b = behavior("m");
  zym_hvid top = h.call_method(b, "HANDLER").hvid();
  zym_hvid child = handler(top);
  h.call_method(b, "UNREGISTER");
  EXPECT_FALSE(h.is_object(top));
  EXPECT_EQ(h.call_method(child, "HANDLER").hvid(), top) << "the field keeps what was set";

  // A handler destroyed under a chain.
  zym_hvid gone = handler();
  zym_hvid mine = handler(gone);
  h.destroy(gone);

  for (zym_hvid below : {child, mine}) {
    SCOPED_TRACE(below == child ? "the top-level handler gone" : "a handler gone");
    zym_hvid r = behavior("r", below);
    ASSERT_NE(top_level(), 0u);
    EXPECT_EQ(held(top_level(), "r"), Hvids{r});
    execute_log() = {};
    send(below, "r");
    EXPECT_EQ(execute_log().who(), Hvids{r});
    h.call_method(below, "SCOPEMESSAGE", {Value::string("r")});  // moves it down
    EXPECT_EQ(held(below, "r"), Hvids{r});
    h.destroy(r);
  }
  expect_tables_sound();
}

// ---- a destroy gives back everything ----------------------------------------------------

// A table deleted behind the handler's back stops the UNREGISTER of a
// CLEANUP with its report, but the rest of the CLEANUP is done, for every
// kind: the identifier reference, a query-response behaviour's response
// and a delayed behaviour's sub-behaviour go back.
TEST_F(Lifecycle, ACleanupThatMeetsALostTableStillGivesBackWhatItHolds) {
  for (const char* cls : {messaging::kLogBehav, "ZYMFWQUERYBEHAV", "ZYMFWDELAYBEHAV"}) {
    SCOPED_TRACE(cls);
    zym_hvid mine = scoping("m");
    int refs = ident_count("m");
    zym_hvid b = h.create(
        cls, {{"MESSAGESTRING", Value::string("m")}, {"HANDLER", Value::objref(mine)}, {"REGISTER", Value::long32(1)}});
    zym_hvid response = h.is_a(b, "ZYMFWQUERYBEHAV") ? h.field(b, "RESPONSE").hvid() : 0;
    zym_hvid sub = h.is_a(b, "ZYMFWDELAYBEHAV") ? h.field(b, "SUB_BEHAVIOR").hvid() : 0;
    zym_hvid map = messagehandler_map(MessageHandler_from_hvid(mine));
    ZYM_HeapVarDelete(maphData(maphBegin(map)), 0, 0);
    EXPECT_THROW(h.destroy(b), zym::Error);
    EXPECT_FALSE(h.is_object(b));
    EXPECT_EQ(ident_count("m"), refs);
    EXPECT_EQ(places_of(b), nullptr);
    EXPECT_TRUE(response == 0 || !h.is_heap_var(response)) << "the response";
    EXPECT_TRUE(sub == 0 || !h.is_object(sub)) << "the sub-behaviour";
    h.destroy(mine);
  }
}

// ---- loops ------------------------------------------------------------------------------

// A handler whose MYHANDLER names itself (written as a field, or from a
// file): every walk through it is reported; a new object given it as its
// handler takes it without a walk, and its first walk reports the loop.
TEST_F(Lifecycle, AHandlerThatNamesItselfIsReportedWhereverItIsWalked) {
  zym_hvid self_loop = handler();
  h.set_field(self_loop, "MYHANDLER", Value::objref(self_loop));
  zym_hvid other = handler();
  zym_hvid fresh = handler(self_loop);
  zym_hvid b = behavior("m", other, false);
  zym_hvid placed = behavior("m", fresh, false);
  for (auto walk : {std::function<void()>([&] { h.call_method(other, "SETHANDLER", {Value::objref(self_loop)}); }),
                    std::function<void()>([&] { h.call_method(b, "SETHANDLER", {Value::objref(fresh)}); }),
                    std::function<void()>([&] { send(fresh, "m"); }),
                    std::function<void()>([&] { h.call_method(placed, "REGISTER"); }),
                    std::function<void()>([&] { h.call_method(fresh, "SCOPEMESSAGE", {Value::string("m")}); }),
                    std::function<void()>([&] {
                      h.set_field(placed, "IS_REGISTERED", Value::byte(1));  // as a file may have it
                      h.call("ZYMFWSAVEABLERESTOREARRAY", {Value::array(zym::Type::ObjRef, {Value::objref(placed)})});
                    })})
    expect_refused(walk, -3, "loops back");
  EXPECT_EQ(h.field(other, "MYHANDLER").hvid(), 0u);
  h.set_field(self_loop, "MYHANDLER", Value::objref(0));
  expect_tables_sound();
}

// ---- restore order ----------------------------------------------------------------------

// The restore pass runs RESTORE in the order of its array: a behaviour
// comes back before or after the handlers that hold it (its registration
// one handler up, its own scope, an ADDBEHAVIOR). In every order each is
// held where it was and once, and a send reaches it once.
TEST_F(Lifecycle, EveryRestoreOrderHoldsEachBehaviourOnceWhereItWas) {
  const std::string file = "/tmp/lifecycle-order-" + std::to_string(getpid()) + ".sav";
  zym_hvid root = scoping("m");
  zym_hvid leaf = handler(root);
  zym_hvid up = behavior("m", leaf);
  zym_hvid here = behavior("n", leaf, true, true);
  zym_hvid added = behavior("m", leaf, false);
  h.call_method(leaf, "ADDBEHAVIOR", {Value::objref(added)});
  std::vector<Value> saved;
  for (zym_hvid o : {root, leaf, up, here, added}) saved.push_back(Value::objref(o));
  h.set_var("OBJS", Value::array(zym::Type::ObjRef, saved));
  h.save(file, {"OBJS"});
  std::vector<size_t> order = {0, 1, 2, 3, 4};
  do {
    SCOPED_TRACE(::testing::PrintToString(order));
    h.restore(file);
    const Value restored = h.get_var("OBJS");
    Hvids o;
    for (const Value& e : restored.elements()) o.push_back(e.hvid());
    std::vector<Value> pass;
    for (size_t i : order) pass.push_back(Value::objref(o[i]));
    h.call("ZYMFWSAVEABLERESTOREARRAY", {Value::array(zym::Type::ObjRef, pass)});
    EXPECT_EQ(held(o[0], "m"), (Hvids{std::min(o[2], o[4]), std::max(o[2], o[4])}));
    EXPECT_EQ(held(o[1], "n"), Hvids{o[3]});
    EXPECT_FALSE(scoped(o[1], "m"));
    EXPECT_TRUE(registered(o[2]) && registered(o[3]) && !registered(o[4]));
    execute_log().runs.clear();
    send(o[1], "m");
    Hvids ran = execute_log().who();
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (Hvids{std::min(o[2], o[4]), std::max(o[2], o[4])}));
    expect_tables_sound();
    for (zym_hvid x : o) h.destroy(x);
  } while (std::next_permutation(order.begin(), order.end()));
  std::remove(file.c_str());
  expect_tables_sound();
}

// A behaviour that comes back held by its own handler stays in that entry
// when it is held under its own message, and is placed again under its
// own when the file holds it under another (its message changed behind
// the table's back). Either way it is held once, a send of its message
// runs it once, and its UNREGISTER afterwards leaves no entry.
TEST_F(Lifecycle, ARestoredBehaviourIsHeldOnceUnderItsOwnMessage) {
  const std::string file = "/tmp/lifecycle-own-" + std::to_string(getpid()) + ".sav";
  for (bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "held under another message" : "held under its own");
    zym_hvid mine = handler();
    h.call_method(mine, "SCOPEMESSAGE", {Value::string("other")});
    zym_hvid b = behavior("m", mine, true, true);
    const Value own = h.field(b, "MESSIDENT");
    const Value other = h.call("GET_FWIDENT", {Value::string("other")});
    if (moved) h.set_field(b, "MESSIDENT", other);
    h.set_var("OBJS", Value::array(zym::Type::ObjRef, {Value::objref(mine), Value::objref(b)}));
    h.save(file, {"OBJS"});
    h.set_field(b, "MESSIDENT", own);
    h.call("FWIDENT_RELEASE", {other});

    h.restore(file);
    const Value restored = h.get_var("OBJS");
    const zym_hvid rmine = restored.elements()[0].hvid(), rb = restored.elements()[1].hvid();
    h.call("ZYMFWSAVEABLERESTOREARRAY", {restored});
    const std::string message = moved ? "other" : "m";
    EXPECT_EQ(held(rmine, message), Hvids{rb});
    EXPECT_EQ(held(rmine, moved ? "m" : "other"), Hvids{});
    EXPECT_TRUE(registered(rb));
    expect_tables_sound();
    execute_log().runs.clear();
    send(rmine, message);
    EXPECT_EQ(execute_log().who(), Hvids{rb});
    h.call_method(rb, "UNREGISTER");
    EXPECT_EQ(held(rmine, message), Hvids{});
    expect_tables_sound();
    for (zym_hvid x : {mine, b, rmine, rb}) h.destroy(x);
  }
  std::remove(file.c_str());
  expect_tables_sound();
}

// ---- a long random load -----------------------------------------------------------------

// Handlers and behaviours made, registered, unregistered, moved, scoped,
// added and destroyed in any order, with sends in between: no send fails,
// and once everything is destroyed the session is back at its start.
TEST_F(Lifecycle, ARandomLoadLeavesNoFailedSendAndNothingBehind) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kOperations = 100'000;  // the sanitizers' run takes ten times as long
#else
  constexpr int kOperations = 1'000'000;
#endif
  std::mt19937 rng(20270103);
  auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  Hvids handlers, behaviors;
  for (const std::string& m : kMessages) h.call("FWIDENT_RELEASE", {h.call("GET_FWIDENT", {Value::string(m)})});
  int failed_sends = 0;
  auto take = [&](Hvids& from) {
    size_t i = below(from.size());
    zym_hvid x = from[i];
    from[i] = from.back();
    from.pop_back();
    return x;
  };
  for (int i = 0; i < kOperations; ++i) {
    const std::string& m = kMessages[below(2)];  // "fire" stays unsent
    zym_hvid any_handler = handlers.empty() ? 0 : handlers[below(handlers.size())];
    switch (below(handlers.size() < 4 ? 2 : 12)) {
      case 0: handlers.push_back(handler(below(3) == 0 ? 0 : any_handler)); break;
      case 1: behaviors.push_back(behavior(m, any_handler, below(4) != 0)); break;
      case 2: h.destroy(take(handlers)); break;
      case 3:
        if (!behaviors.empty()) h.destroy(take(behaviors));
        break;
      case 4:
        if (!behaviors.empty()) h.call_method(behaviors[below(behaviors.size())], below(2) ? "REGISTER" : "UNREGISTER");
        break;
      case 5:
        if (!behaviors.empty())
          h.call_method(behaviors[below(behaviors.size())], "SETHANDLER", {Value::objref(any_handler)});
        break;
      case 6:
        if (!behaviors.empty())
          h.call_method(behaviors[below(behaviors.size())], "SETMESSAGESTRING", {Value::string(m)});
        break;
      case 7: h.call_method(any_handler, below(2) ? "SCOPEMESSAGE" : "UNSCOPEMESSAGE", {Value::string(m)}); break;
      case 8:
        if (!behaviors.empty())
          h.call_method(any_handler, "ADDBEHAVIOR", {Value::objref(behaviors[below(behaviors.size())])});
        break;
      case 9: {
        // Another parent, unless that closes a loop (refused, and counted
        // as nothing).
        zym_hvid to = handlers[below(handlers.size())];
        try {
          h.call_method(any_handler, "SETHANDLER", {Value::objref(to == any_handler ? 0 : to)});
        } catch (const zym::Error&) {
        }
        break;
      }
      default: try { send(any_handler, m);
        } catch (const zym::Error& e) {
          if (++failed_sends == 1) ADD_FAILURE() << "operation " << i << ": " << e.what();
        }
    }
  }
  EXPECT_EQ(failed_sends, 0);
  EXPECT_EQ(places_check(), "");
  std::shuffle(handlers.begin(), handlers.end(), rng);
  Hvids all = behaviors;
  all.insert(all.end(), handlers.begin(), handlers.end());
  std::shuffle(all.begin(), all.end(), rng);
  for (zym_hvid x : all) ASSERT_NO_THROW(h.destroy(x)) << x;
  expect_nothing_left(h, kMessages, start);
  EXPECT_EQ(places_check(), "");
}

}  // namespace
