// placement_test.cpp -- handler chains, the top-level handler, behaviour
// placement and the behaviour base class, driven through the host with the
// module's code in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fw/fw_behavior.hpp"
#include "fw/fw_hashndlr.hpp"
#include "fw/fw_messhndlr.hpp"
#include "maps/maph.hpp"
#include "tests/module/messaging_fixture.hpp"

namespace {

using messaging::execute_log;
using messaging::Messaging;
using messaging::top_level;
using zym::Value;
using Hvids = std::vector<zym_hvid>;

// ---- the handler holder -------------------------------------------------------------

using HandlerHolder = Messaging;

TEST_F(HandlerHolder, ParentIsTheOwnHandlerElseTheTopLevelHandlerMadeOnDemand) {
  zym_hvid holder = h.create("ZYMFWHASAHANDLER");
  EXPECT_EQ(top_level(), 0u);
  zym_hvid top = h.call_method(holder, "HANDLER").hvid();
  EXPECT_NE(top, 0u);
  EXPECT_EQ(top, top_level());
  EXPECT_EQ(h.call_method(holder, "HANDLER").hvid(), top);  // the same one asked again
  EXPECT_EQ(h.call_method(top, "HANDLER").hvid(), 0u);      // the end of every chain
  EXPECT_EQ(h.class_of(top), "ZYMFWMESSAGEHANDLER");
  EXPECT_EQ(h.stats().held_heap_vars, 1u) << "held by the module (0x40); no identifier yet";

  zym_hvid mine = handler();
  h.call_method(holder, "SETHANDLER", {Value::objref(mine)});
  EXPECT_EQ(h.call_method(holder, "HANDLER").hvid(), mine);
  h.call_method(holder, "SETHANDLER", {Value::objref(0)});
  EXPECT_EQ(h.call_method(holder, "HANDLER").hvid(), top);
}

TEST_F(HandlerHolder, AcceptsAHandlerSubclassWrittenInTheHostProgram) {
  static bool defined = [&] {
    h.define_class({"MYHANDLERCLASS", "ZYMFWMESSAGEHANDLER", {{"EXTRA", zym::Type::Long}}, {}});
    return true;
  }();
  (void)defined;
  zym_hvid sub = h.create("MYHANDLERCLASS");
  zym_hvid b = behavior("hello", sub, true, true);
  EXPECT_EQ(held(sub, "hello"), Hvids{b});
}

// Each refused SETHANDLER leaves MYHANDLER as it was.
TEST_F(HandlerHolder, RefusedHandlersChangeNothing) {
  zym_hvid a = handler();
  zym_hvid b = handler(a);
  zym_hvid c = handler(b);
  zym_hvid plain = h.create("ZYMFWSAVEABLE");
  zym_hvid gone = handler();
  h.destroy(gone);
  struct Case {
    const char* what;
    zym_hvid object;
    Value handler;
    int code;  // 0: the host's own code, not checked
    const char* text;
  };
  const Case cases[] = {
      {"not an object reference", b, Value::long32(static_cast<int32_t>(a)), -680, "ZYMfwHasAHandler::SetHandler"},
      {"an array", b, Value::array(zym::Type::ObjRef, {Value::objref(a)}), -680, "ZYMfwHasAHandler::SetHandler"},
      {"not a message handler", b, Value::objref(plain), -497, "ZYMfwMessageHandler"},
      {"a destroyed handler", b, Value::objref(gone), 0, ""},
      {"the object itself", b, Value::objref(b), -3, "reaches this object"},
      {"a descendant", a, Value::objref(c), -3, "reaches this object"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    zym_hvid before = h.field(k.object, "MYHANDLER").hvid();
    try {
      h.call_method(k.object, "SETHANDLER", {k.handler});
      ADD_FAILURE() << "accepted";
    } catch (const zym::Error& e) {
      if (k.code != 0) {
        EXPECT_EQ(e.code(), k.code);
      }
      EXPECT_NE(e.text().find(k.text), std::string::npos) << e.text();
    }
    EXPECT_EQ(h.field(k.object, "MYHANDLER").hvid(), before);
  }
  // The HANDLER keyword is refused the same way, and no object is left.
  size_t objects = h.stats().heap_vars;
  EXPECT_THROW(h.create("ZYMFWMESSAGEHANDLER", {{"HANDLER", Value::objref(plain)}}), zym::Error);
  EXPECT_EQ(h.stats().heap_vars, objects);
}

// A loop made behind SETHANDLER's back (a program writing the field) ends
// every walk with a report instead of running forever.
TEST_F(HandlerHolder, ALoopWrittenIntoTheFieldIsReportedByEveryWalk) {
  std::vector<zym_hvid> c = chain(3);
  zym_hvid b = behavior("around", c[0], false);
  h.set_field(c[2], "MYHANDLER", Value::objref(c[0]));
  for (auto walk : {std::function<void()>([&] { send(c[0], "around"); }),
                    std::function<void()>([&] { h.call_method(b, "REGISTER"); }),
                    std::function<void()>([&] { h.call_method(b, "SETHANDLER", {Value::objref(c[1])}); })})
    expect_refused(walk, -3, "loops back");
  EXPECT_FALSE(registered(b));
}

// A handler's CLEANUP must finish: where it asks whether a behaviour it held
// lives at another handler, a loop on the behaviour's chain ends that walk
// without a report.
TEST_F(HandlerHolder, CleanupEndsItsWalkAtALoopQuietly) {
  std::vector<zym_hvid> c = chain(3);
  zym_hvid b = behavior("m", c[0]);  // registered: held at the top-level handler
  zym_hvid other = handler();
  h.call_method(other, "SCOPEMESSAGE", {Value::string("m")});
  h.call_method(other, "ADDBEHAVIOR", {Value::objref(b)});
  h.set_field(c[2], "MYHANDLER", Value::objref(c[0]));
  h.destroy(other);
  EXPECT_FALSE(h.is_object(other));
  h.set_field(c[2], "MYHANDLER", Value::objref(0));
  expect_tables_sound();
}

// The module reads fields at fixed positions; the host lays them out by
// its own rule. The two must agree for every class, and a behaviour's
// handler link must be where the handler holder's own operations read it.
TEST_F(HandlerHolder, FieldsSitAtTheirFixedPositions) {
  zym_hvid mine = handler();
  zym_hvid b = behavior("x", mine, false);
  struct Field {
    zym_hvid object;
    const char* tag;
    size_t position;
  };
  const Field fields[] = {
      {mine, "HASAHANDLER_VERSION", kHasAHandlerVersion},
      {mine, "MYHANDLER", kMyHandler},
      {mine, "ZYMFWMESSAGEHANDLER_VERSION", kMessageHandlerVersion},
      {mine, "BEHAVIORS", kBehaviors},
      {b, "MYHANDLER", kMyHandler},
      {b, "ZYMFWBEHAVIOR_VERSION", kBehaviorVersion},
      {b, "IS_REGISTERED", kIsRegistered},
      {b, "MESSIDENT", kMessIdent},
  };
  for (const Field& f : fields) {
    zym_heapvar* record = ZYM_ObjValidate(f.object, ZYM_ACT_UNWIND);
    auto* top = static_cast<unsigned char*>(ZYM_StructGetTagAddress(&record->var, "ZYMFWSAVEABLE_TOP", 0, 0, 0));
    auto* at = static_cast<unsigned char*>(ZYM_StructGetTagAddress(&record->var, f.tag, 0, 0, 0));
    EXPECT_EQ(static_cast<size_t>(at - top), f.position) << f.tag;
  }
  EXPECT_EQ(hasahandler_myHandler(Behavior_from_hvid(b)), mine);
  EXPECT_EQ(hasahandler_myHandler(HasAHandler_from_hvid(b)), mine);
}

// ---- the top-level handler ------------------------------------------------------------

using TopLevel = Messaging;

TEST_F(TopLevel, GoesWithItsLastMessageAndComesBackAsANewObject) {
  zym_hvid b1 = behavior("one");
  zym_hvid top = top_level();
  ASSERT_NE(top, 0u);
  zym_hvid b2 = behavior("two");
  EXPECT_EQ(held(top, "one"), Hvids{b1});
  h.call_method(b1, "UNREGISTER");
  EXPECT_FALSE(scoped(top, "one"));
  EXPECT_EQ(top_level(), top) << "still scopes \"two\"";
  h.call_method(b2, "UNREGISTER");
  EXPECT_EQ(top_level(), 0u);
  EXPECT_FALSE(h.is_object(top));
  h.call_method(b2, "REGISTER");
  EXPECT_NE(top_level(), 0u);
  EXPECT_NE(top_level(), top);
  expect_tables_sound();
}

TEST_F(TopLevel, ItsCleanupAndASessionResetForgetIt) {
  zym_hvid b = behavior("one");
  zym_hvid top = top_level();
  h.destroy(top);
  EXPECT_EQ(top_level(), 0u);
  EXPECT_FALSE(registered(b)) << "its CLEANUP marked what it held";
  behavior("two");
  EXPECT_NE(top_level(), 0u);
  h.reset_session();
  EXPECT_EQ(top_level(), 0u);
  EXPECT_EQ(h.stats().heap_vars, 0u);
  expect_tables_sound();
}

TEST_F(TopLevel, UnscopingWhatItDoesNotScopeDeletesAnEmptyOne) {
  zym_hvid holder = h.create("ZYMFWHASAHANDLER");
  zym_hvid top = h.call_method(holder, "HANDLER").hvid();
  h.call_method(top, "UNSCOPEMESSAGE", {Value::string("never")});
  EXPECT_EQ(top_level(), 0u);
  EXPECT_FALSE(h.is_object(top));
  expect_tables_sound();
}

// ---- placement --------------------------------------------------------------------------

using Placement = Messaging;

TEST_F(Placement, RegisteringPlacesAtTheFirstScopingHandlerElseAtTheTop) {
  std::vector<zym_hvid> c = chain(3);
  zym_hvid unscoped = behavior("m", c[0]);
  zym_hvid top = top_level();
  EXPECT_EQ(held(top, "m"), Hvids{unscoped}) << "nobody scopes it: the top-level handler does";
  h.call_method(c[1], "SCOPEMESSAGE", {Value::string("m")});
  EXPECT_EQ(held(c[1], "m"), Hvids{unscoped}) << "moved down to the new scope on its chain";
  EXPECT_EQ(top_level(), 0u) << "the top-level handler lost its last message";
  zym_hvid here = behavior("m", c[0], true, true);  // SCOPE and REGISTER: held at its parent
  EXPECT_EQ(held(c[0], "m"), (Hvids{unscoped, here})) << "the new scope is on the first one's chain too";
  EXPECT_EQ(held(c[1], "m"), Hvids{});
  EXPECT_TRUE(scoped(c[1], "m"));
  zym_hvid beside = behavior("m", c[2]);
  EXPECT_EQ(held(c[2], "m"), Hvids{}) << "c[1] is below c[2]: not on its chain";
  EXPECT_EQ(held(top_level(), "m"), Hvids{beside});
  expect_tables_sound();
}

TEST_F(Placement, UnscopingPlacesTheHeldBehavioursAgainFromTheirParents) {
  std::vector<zym_hvid> c = chain(3);
  h.call_method(c[2], "SCOPEMESSAGE", {Value::string("m")});
  zym_hvid b0 = behavior("m", c[0], true, true);
  zym_hvid b1 = behavior("m", c[1]);
  EXPECT_EQ(held(c[2], "m"), Hvids{b1});
  h.call_method(c[0], "UNSCOPEMESSAGE", {Value::string("m")});
  EXPECT_FALSE(scoped(c[0], "m"));
  EXPECT_EQ(held(c[2], "m"), (Hvids{b0, b1}));
  h.call_method(c[2], "UNSCOPEMESSAGE", {Value::string("m")});
  zym_hvid top = top_level();
  EXPECT_EQ(held(top, "m"), (Hvids{b0, b1}));
  h.call_method(top, "UNSCOPEMESSAGE", {Value::string("m")});
  EXPECT_EQ(top_level(), top) << "its behaviours scope it there again";
  EXPECT_EQ(held(top, "m"), (Hvids{b0, b1}));
  EXPECT_TRUE(registered(b0) && registered(b1));
  expect_tables_sound();
}

// A behaviour registered again and again from the same handler (as a
// delayed behaviour's sub-behaviour is, at every arming) lands where the
// chain says after each change made there while it was unregistered.
TEST_F(Placement, RegisteringAgainLandsWhereTheChainSaysAfterEveryChange) {
  std::vector<zym_hvid> c = chain(2);
  h.call_method(c[1], "SCOPEMESSAGE", {Value::string("m")});
  zym_hvid b = behavior("m", c[0], true, true);
  auto scope = [&](const char* method) { return [&, method] { h.call_method(c[0], method, {Value::string("m")}); }; };
  auto message = [&](const char* m) { return [&, m] { h.call_method(b, "SETMESSAGESTRING", {Value::string(m)}); }; };
  struct Step {
    const char* what;
    std::function<void()> change;
    zym_hvid at;  // 0: the top-level handler
    const char* message;
  };
  const Step steps[] = {
      {"nothing changed", [] {}, c[0], "m"},
      {"the message unscoped there", scope("UNSCOPEMESSAGE"), c[1], "m"},
      {"scoped there again, a new entry", scope("SCOPEMESSAGE"), c[0], "m"},
      {"another message", message("n"), 0, "n"},
      {"the message back", message("m"), c[0], "m"},
      {"a new table by INIT",
       [&] {
         h.call_method(c[0], "INIT", {}, {{"HANDLER", Value::objref(c[1])}});
       },
       c[1], "m"},
      {"scoped in the new table", scope("SCOPEMESSAGE"), c[0], "m"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    h.call_method(b, "UNREGISTER");
    s.change();
    h.call_method(b, "REGISTER");
    EXPECT_EQ(held(s.at != 0 ? s.at : top_level(), s.message), Hvids{b});
    expect_tables_sound();
  }
}

TEST_F(Placement, AddAndRemoveStartAtTheHandlerAndLeaveTheFlag) {
  std::vector<zym_hvid> c = chain(2);
  h.call_method(c[1], "SCOPEMESSAGE", {Value::string("m")});
  zym_hvid b = behavior("m", 0, false);
  h.call_method(c[0], "ADDBEHAVIOR", {Value::objref(b)});
  h.call_method(c[0], "ADDBEHAVIOR", {Value::objref(b), Value::long32(7)});  // third argument ignored
  EXPECT_EQ(held(c[1], "m"), Hvids{b}) << "held once";
  EXPECT_FALSE(registered(b));
  h.call_method(c[0], "REMOVEBEHAVIOR", {Value::objref(b)});
  EXPECT_EQ(held(c[1], "m"), Hvids{});
  EXPECT_TRUE(scoped(c[1], "m")) << "only the top-level handler gives up an empty message";
  h.call_method(c[0], "REMOVEBEHAVIOR", {Value::objref(b)});  // held nowhere: nothing changes
  EXPECT_TRUE(scoped(c[1], "m"));
  zym_hvid top = top_level();
  ASSERT_NE(top, 0u) << "the walk went past c[1] and made one";
  EXPECT_EQ(h.call_method(top, "SCOPEDMESSAGES"), Value::string(""));

  // Added but not registered: dropped when its message is unscoped there.
  h.call_method(c[1], "ADDBEHAVIOR", {Value::objref(b)});
  h.call_method(c[1], "UNSCOPEMESSAGE", {Value::string("m")});
  EXPECT_FALSE(scoped(c[1], "m"));
  EXPECT_FALSE(scoped(top, "m")) << "not placed anywhere else";
  expect_tables_sound();
}

// A table entry that names nothing (a damaged file: a destroy takes a
// behaviour out of every table) is passed by when the entry's behaviours
// are placed again, and the others are placed all the same.
TEST_F(Placement, PlacingAgainPassesByAnEntryThatNamesNothing) {
  zym_hvid gone = behavior("m", 0, false);  // the lower HVID: its turn comes first
  zym_hvid after = behavior("m");
  zym_hvid top = top_level();
  h.call_method(top, "ADDBEHAVIOR", {Value::objref(gone)});
  h.call_method(top, "SCOPEMESSAGE", {Value::string("keep")});
  ZYM_HeapVarDelete(gone, 0, 0);  // behind the framework's back
  int refs = messaging::ident_count("m");
  h.call_method(top, "UNSCOPEMESSAGE", {Value::string("m")});
  EXPECT_EQ(held(top_level(), "m"), Hvids{after});
  EXPECT_EQ(messaging::ident_count("m"), refs) << "the old entry's reference back, the new one's taken";
  send(top_level(), "m");
  EXPECT_EQ(execute_log().who(), Hvids{after});

  std::vector<zym_hvid> c = chain(2);
  h.call_method(c[1], "SCOPEMESSAGE", {Value::string("n")});
  zym_hvid gone_above = behavior("n", c[0], false);
  h.call_method(c[1], "ADDBEHAVIOR", {Value::objref(gone_above)});
  zym_hvid below = behavior("n", c[0]);
  ZYM_HeapVarDelete(gone_above, 0, 0);
  h.call_method(c[0], "SCOPEMESSAGE", {Value::string("n")});
  EXPECT_EQ(held(c[0], "n"), Hvids{below});
  EXPECT_TRUE(held(c[1], "n").empty()) << "the entry naming nothing left the table it was met in";
  EXPECT_TRUE(registered(after) && registered(below));
  expect_tables_sound();
}

// A behaviour deleted behind the framework's back (no CLEANUP forgets its
// record) leaves the record once every table that held it has met it and
// let it go: on a send, on placing again, on its handler's CLEANUP;
// registered there, or only added.
TEST_F(Placement, ABehaviourDeletedBehindItsBackLeavesNoRecordOnceItsTablesLetItGo) {
  const std::vector<std::pair<const char*, std::function<void(zym_hvid)>>> roads = {
      {"a send meets it", [&](zym_hvid at) { send(at, "m"); }},
      {"placing again meets it", [&](zym_hvid at) { h.call_method(at, "UNSCOPEMESSAGE", {Value::string("m")}); }},
      {"its handler's CLEANUP meets it", [&](zym_hvid at) { h.destroy(at); }},
  };
  for (const auto& [road, meet] : roads)
    for (bool registered : {true, false}) {
      SCOPED_TRACE(std::string(road) + (registered ? ", registered" : ", added"));
      zym_hvid at = handler();
      h.call_method(at, "SCOPEMESSAGE", {Value::string("m")});
      zym_hvid gone = behavior("m", at, registered);
      if (!registered) h.call_method(at, "ADDBEHAVIOR", {Value::objref(gone)});
      ZYM_HeapVarDelete(gone, 0, 0);
      meet(at);
      EXPECT_EQ(places_check(), "");
      if (h.is_object(at)) h.destroy(at);
    }
  expect_tables_sound();
}

// A registered behaviour whose chain comes back on itself (as a program
// writing MYHANDLER can make it) cannot be placed again: the others of its
// entry are placed all the same, and then it is reported, left
// unregistered. One whose own
// handler, or a handler above, is gone is placed from the top-level
// handler: that stops nothing.
TEST_F(Placement, PlacingAgainPastALoopPlacesTheOthersAndPastAGoneHandlerGoesOn) {
  for (bool loop : {false, true}) {
    SCOPED_TRACE(loop ? "a loop" : "a gone handler");
    const std::string m = loop ? "r" : "q";
    std::vector<zym_hvid> broken = chain(2);
    zym_hvid cut_off = behavior(m, broken[0]);  // held at the top-level handler
    zym_hvid later = behavior(m);
    if (loop) h.set_field(broken[1], "MYHANDLER", Value::objref(broken[0]));
    else h.destroy(broken[1]);
    try {
      h.call_method(top_level(), "UNSCOPEMESSAGE", {Value::string(m)});
      if (loop) ADD_FAILURE() << "no report";
    } catch (const zym::Error& e) {
      EXPECT_TRUE(loop) << e.what();
      EXPECT_EQ(e.code(), -3) << e.what();
    }
    EXPECT_EQ(held(top_level(), m), loop ? Hvids{later} : (Hvids{cut_off, later}));
    // Held nowhere, it reads so: REGISTER brings it back once the loop is gone.
    EXPECT_EQ(registered(cut_off), !loop);
    if (loop) h.set_field(broken[1], "MYHANDLER", Value::objref(0));
  }
  expect_tables_sound();
}

TEST_F(Placement, AddOrRemoveOfAnythingButABehaviourIsRefusedByRole) {
  zym_hvid mine = handler();
  zym_hvid other = handler();
  for (const char* method : {"ADDBEHAVIOR", "REMOVEBEHAVIOR"}) {
    SCOPED_TRACE(method);
    try {
      h.call_method(mine, method, {Value::objref(other)});
      ADD_FAILURE() << "accepted";
    } catch (const zym::Error& e) {
      EXPECT_EQ(e.code(), -497);
      EXPECT_NE(e.text().find("behavior"), std::string::npos) << e.text();
      EXPECT_NE(e.text().find("ZYMfwBehavior"), std::string::npos) << e.text();
    }
    EXPECT_THROW(h.call_method(mine, method, {Value::long32(1)}), zym::Error);
  }
  EXPECT_EQ(h.call_method(mine, "SCOPEDMESSAGES"), Value::string(""));
  expect_tables_sound();
}

TEST_F(Placement, RegisterAndUnregisterDoNothingInTheStateTheyLeadTo) {
  zym_hvid b = behavior("m");
  size_t before = h.stats().heap_vars;
  int refs = messaging::ident_count("m");
  h.call_method(b, "REGISTER");
  EXPECT_EQ(h.stats().heap_vars, before);
  EXPECT_EQ(messaging::ident_count("m"), refs);
  h.call_method(b, "UNREGISTER");
  h.call_method(b, "UNREGISTER");
  EXPECT_FALSE(registered(b));
  EXPECT_EQ(top_level(), 0u);
  expect_tables_sound();
}

TEST_F(Placement, HandlerCleanupUnregistersWhatItHeldAndMovesNothing) {
  std::vector<zym_hvid> c = chain(2);
  zym_hvid b = behavior("m", c[0], true, true);
  zym_hvid added = behavior("m", 0, false);
  h.call_method(c[0], "ADDBEHAVIOR", {Value::objref(added)});
  h.destroy(added);  // gone while only added: CLEANUP passes it by
  int refs = messaging::ident_count("m");
  h.destroy(c[0]);
  EXPECT_FALSE(registered(b));
  EXPECT_EQ(messaging::ident_count("m"), refs - 1) << "the table's reference went back";
  EXPECT_FALSE(scoped(c[1], "m"));
  EXPECT_FALSE(scoped(top_level(), "m"));
  expect_tables_sound();
}

TEST_F(Placement, AHandlerAnotherRegistrationOnlyAddedToKeepsThatRegistrationWhenItGoes) {
  zym_hvid a = handler();
  zym_hvid other = handler();
  zym_hvid b = behavior("m", a, true, true);  // registered at a
  h.call_method(other, "SCOPEMESSAGE", {Value::string("m")});
  h.call_method(other, "ADDBEHAVIOR", {Value::objref(b)});  // and also answers at another handler
  h.destroy(other);
  EXPECT_TRUE(registered(b)) << "still held at its own handler";
  EXPECT_EQ(held(a, "m"), std::vector<zym_hvid>{b});
  h.destroy(b);  // so its CLEANUP takes it out of a's table
  EXPECT_TRUE(held(a, "m").empty());
  send(a, "m");  // with a gone behaviour left in the table, this would be refused
  expect_tables_sound();
}

TEST_F(Placement, ScopingTakesOneReferenceAndUnscopingGivesItBack) {
  zym_hvid mine = handler();
  const int before = messaging::ident_count("m");
  h.call_method(mine, "SCOPEMESSAGE", {Value::string("m")});
  const int scoped_once = messaging::ident_count("m");
  EXPECT_EQ(scoped_once, before + (before < 0 ? 2 : 1));  // a new entry starts at 0
  h.call_method(mine, "SCOPEMESSAGE", {Value::string("m")});
  EXPECT_EQ(messaging::ident_count("m"), scoped_once) << "already scoped: no second reference";
  h.call_method(mine, "UNSCOPEMESSAGE", {Value::string("m")});
  EXPECT_EQ(messaging::ident_count("m"), scoped_once - 1);
  expect_tables_sound();
}

// A table or inner map deleted behind the handler's back is reported by
// every lookup before anything changes; CLEANUP frees what is left.
TEST_F(Placement, ALostTableIsReportedAndNothingChanges) {
  for (bool whole_table : {false, true}) {
    SCOPED_TRACE(whole_table ? "outer map gone" : "inner map gone");
    zym_hvid mine = handler();
    zym_hvid b = behavior("m", mine, true, true);
    zym_hvid other = behavior("m", mine, false);
    zym_hvid map = messagehandler_map(MessageHandler_from_hvid(mine));
    ZYM_HeapVarDelete(whole_table ? map : maphData(maphBegin(map)), 0, 0);
    EXPECT_NE(messagehandler_check(mine), "");
    size_t before = h.stats().heap_vars;
    int refs = messaging::ident_count("m");
    for (auto step : {std::function<void()>([&] { send(mine, "m"); }),
                      std::function<void()>([&] { h.call_method(mine, "ADDBEHAVIOR", {Value::objref(other)}); }),
                      std::function<void()>([&] { h.call_method(mine, "SCOPEMESSAGE", {Value::string("m")}); }),
                      std::function<void()>([&] { h.call_method(mine, "UNSCOPEMESSAGE", {Value::string("m")}); }),
                      std::function<void()>([&] { h.call_method(b, "UNREGISTER"); })}) {
      try {
        step();
        ADD_FAILURE() << "no report";
      } catch (const zym::Error& e) {
        EXPECT_EQ(e.code(), -3);
        EXPECT_NE(e.text().find("has lost"), std::string::npos) << e.text();
      }
    }
    EXPECT_TRUE(execute_log().runs.empty());
    EXPECT_TRUE(registered(b));
    EXPECT_EQ(h.stats().heap_vars, before);
    EXPECT_EQ(messaging::ident_count("m"), refs);
    h.destroy(mine);
    EXPECT_FALSE(h.is_object(mine));
    EXPECT_EQ(messaging::ident_count("m"), whole_table ? refs : refs - 1) << "the keys that are left go back";
  }
}

// The routine snapshot of a message's behaviours: ascending, in a block of
// module memory the caller frees; none at all for a message held by nobody.
TEST_F(Placement, GetBehaviorsCopiesTheHeldBehavioursIntoModuleMemory) {
  zym_hvid mine = handler();
  h.call_method(mine, "SCOPEMESSAGE", {Value::string("m")});
  auto list = [&] { return maphData(maphBegin(messagehandler_map(MessageHandler_from_hvid(mine)))); };
  int32_t count = -1;
  EXPECT_EQ(messagehandler_getBehaviors(BehaviorList(list()), &count), nullptr);
  EXPECT_EQ(count, 0);
  zym_hvid b1 = behavior("m", mine);
  zym_hvid b2 = behavior("m", mine);
  zym_hvid* snapshot = messagehandler_getBehaviors(BehaviorList(list()), &count);
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ(Hvids(snapshot, snapshot + count), (Hvids{std::min(b1, b2), std::max(b1, b2)}));
  ZYM_MemFree(snapshot, 0, ZYM_ACT_UNWIND);
}

// A pointer a program owns, given as the message: the table keeps the
// registry's identifier for its string, so freeing the pointer breaks
// nothing.
TEST_F(Placement, APointerMessageIsKeptAsTheRegistrysIdentifier) {
  zym_hvid mine = handler();
  const int before = messaging::ident_count("m");
  zym_hvid own = h.new_pointer(Value::string("m"));
  h.call_method(mine, "SCOPEMESSAGE", {Value::ptr(own)});
  h.free_pointer(own);
  EXPECT_TRUE(scoped(mine, "m"));
  zym_hvid b = behavior("m", mine);
  EXPECT_EQ(held(mine, "m"), Hvids{b});
  h.destroy(b);
  h.call_method(mine, "UNSCOPEMESSAGE", {Value::string("m")});
  EXPECT_EQ(messaging::ident_count("m"), before < 0 ? 0 : before) << "the table's reference went back";
  expect_tables_sound();
}

// ---- the behaviour ------------------------------------------------------------------------

using Behaviour = Messaging;

TEST_F(Behaviour, MessageStringDefaultsAndChangesWithoutMovingARegisteredBehaviour) {
  zym_hvid plain = h.create("ZYMFWBEHAVIOR");
  EXPECT_EQ(h.call_method(plain, "MESSAGESTRING"), Value::string("Generic Message"));
  EXPECT_EQ(h.field(plain, "ZYMFWBEHAVIOR_VERSION"), Value::long32(1));
  EXPECT_FALSE(registered(plain));
  h.call_method(plain, "EXECUTE");
  h.call_method(plain, "EXECUTE", {Value::long32(3)});  // does nothing, with or without data

  zym_hvid mine = handler();
  zym_hvid b = behavior("old", mine, true, true);
  h.call_method(b, "SETMESSAGESTRING", {Value::string("new")});
  EXPECT_EQ(h.call_method(b, "MESSAGESTRING"), Value::string("new"));
  EXPECT_EQ(held(mine, "old"), Hvids{b}) << "keeps answering what it was registered for";
  h.call_method(b, "UNREGISTER");  // out of where it is held, whatever its message is now
  EXPECT_FALSE(registered(b));
  EXPECT_TRUE(held(mine, "old").empty());

  try {
    h.call_method(b, "SETMESSAGESTRING", {Value::long32(5)});
    ADD_FAILURE() << "accepted";
  } catch (const zym::Error& e) {
    EXPECT_EQ(e.code(), -175);
    EXPECT_NE(e.text().find("ZYMfwBehavior::SetMessageString"), std::string::npos) << e.text();
  }
  EXPECT_EQ(h.call_method(b, "MESSAGESTRING"), Value::string("new"));
}

// By name, so the most derived EXECUTE runs: the host program's own here.
TEST_F(Behaviour, CallExecuteRunsTheSubclassesOwnExecute) {
  zym_hvid b = behavior("m", 0, false);
  behavior_call_execute(Behavior_from_hvid(b), nullptr);
  zym_var* data = ZYM_GettmpLong(5);
  behavior_call_execute(Behavior_from_hvid(b), data);
  ZYM_Deltmp(data);
  EXPECT_EQ(execute_log().runs, (std::vector<messaging::Run>{{b, Value()}, {b, Value::long32(5)}}));
  h.destroy(b);
  EXPECT_THROW(behavior_call_execute(BehaviorInstance{nullptr, b}, nullptr), zym::Error) << "validated first";
}

TEST_F(Behaviour, CleanupUnregistersAndGivesTheReferenceBack) {
  zym_hvid b = behavior("bye");
  EXPECT_EQ(messaging::ident_count("bye"), 2) << "the behaviour's and the top-level handler's";
  zym_hvid other = behavior("bye", 0, false);
  h.call_method(b, "CLEANUP", {}, {{"WHATEVER", Value::long32(1)}});  // a keyword is taken and ignored
  EXPECT_FALSE(registered(b));
  EXPECT_EQ(messaging::ident_count("bye"), 1) << "the other behaviour's";
  EXPECT_EQ(top_level(), 0u);
  h.destroy(b);  // CLEANUP once more: nothing more to give back
  EXPECT_EQ(messaging::ident_count("bye"), 1);
  EXPECT_EQ(h.call_method(other, "MESSAGESTRING"), Value::string("bye"));
}

TEST_F(Behaviour, MethodsOfAnotherClassAreRefusedBeforeAFieldIsRead) {
  zym_hvid mine = handler();
  for (const char* method : {"ZYMFWBEHAVIOR::REGISTER", "ZYMFWBEHAVIOR::ISREGISTERED"}) {
    SCOPED_TRACE(method);
    try {
      h.call(method, {Value::objref(mine)});
      ADD_FAILURE() << "accepted";
    } catch (const zym::Error& e) {
      EXPECT_EQ(e.code(), -497);
    }
  }
}

TEST_F(Behaviour, AfterAForcedCollectionItsMessageReadsError) {
  zym_hvid b = behavior("m", 0, false);
  fwIdent_garbageCollect(1);
  EXPECT_EQ(h.call_method(b, "MESSAGESTRING"), Value::string("ERROR"));
  // An identifier without a string is never made a table key.
  try {
    h.call_method(b, "REGISTER");
    ADD_FAILURE() << "accepted";
  } catch (const zym::Error& e) {
    EXPECT_NE(e.text().find("FWIdent corruption"), std::string::npos) << e.text();
  }
  EXPECT_FALSE(registered(b));
}

// The host drops an object whose INIT unwinds without running its CLEANUP.
TEST_F(Behaviour, AnInitThatUnwindsLeavesNoReferenceBehind) {
  std::vector<zym_hvid> c = chain(2);
  zym_hvid mine = c[0];
  h.set_field(c[1], "MYHANDLER", Value::objref(c[0]));  // registering meets a loop
  size_t objects = h.stats().heap_vars;
  EXPECT_THROW(h.create(messaging::kLogBehav, {{"MESSAGESTRING", Value::string("lost")},
                                               {"HANDLER", Value::objref(mine)},
                                               {"REGISTER", Value::long32(1)}}),
               zym::Error);
  EXPECT_EQ(messaging::ident_count("lost"), 0);
  fwIdent_garbageCollect(0);
  EXPECT_EQ(h.stats().heap_vars, objects);
  h.set_field(c[1], "MYHANDLER", Value::objref(0));
}

}  // namespace
