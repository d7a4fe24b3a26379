// kinds_test.cpp -- the five behaviour kinds through the loaded library:
// field positions, INIT with and without each keyword, RESTORE of objects
// from before a class had its fields, the setters' refusals, and the
// delayed behaviour's sub-behaviour and its ownership.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fw/fw_delayargbehav.hpp"
#include "fw/fw_delaybehav.hpp"
#include "fw/fw_funcbehav.hpp"
#include "fw/fw_objbehav.hpp"
#include "fw/fw_procbehav.hpp"
#include "host/runtime.hpp"
#include "tests/module/module_fixture.hpp"

namespace {

using zym::Type;
using zym::Value;

zym::Host& H() { return fixture::host(); }

std::string text(const Value& v) { return v.string(); }

// The string an identifier field names.
std::string ident_text(zym_hvid obj, const char* field) { return text(H().deref(H().field(obj, field).hvid())); }

// Reads the field afresh at each call, so after a RESTORE that made a new sub-behaviour it gives
// the new one. A test that needs the HVID past the owner's end must keep a copy first.
zym_hvid sub_of(zym_hvid delayed) { return H().field(delayed, "SUB_BEHAVIOR").hvid(); }

class Kinds : public testing::Test {
 protected:
  // An HVID taken in one test must not be carried into another, since the session it belonged to
  // is gone.
  void SetUp() override { H().reset_session(); }
};

// ---- field positions --------------------------------------------------------------------

TEST_F(Kinds, FieldsSitAtTheirFixedPositions) {
  struct Position {
    const char* cls;
    const char* field;
    // Bytes from ZYMFWSAVEABLE_TOP, not from the top tag of the field's own class.
    size_t position;
  };
  // SUB_BEHAVIOR is listed for both delayed classes with one constant: an inherited field has to
  // keep its offset in the subclass, or code that reads either class through kDelayBehavSub would
  // read the wrong bytes.
  const Position positions[] = {
      {kProcBehavClass, "ZYMFWPROCBEHAV_TOP", kProcBehavTop},
      {kProcBehavClass, "ZYMFWPROCBEHAV_VERSION", kProcBehavVersion},
      {kProcBehavClass, "PROC_STRING", kProcBehavName},
      {kProcBehavClass, "ZYMFWPROCBEHAV_BOTTOM", kProcBehavBottom},
      {kFuncBehavClass, "ZYMFWFUNCBEHAV_TOP", kFuncBehavTop},
      {kFuncBehavClass, "ZYMFWFUNCBEHAV_VERSION", kFuncBehavVersion},
      {kFuncBehavClass, "FUNC_STRING", kFuncBehavName},
      {kFuncBehavClass, "ZYMFWFUNCBEHAV_BOTTOM", kFuncBehavBottom},
      {kObjBehavClass, "ZYMFWOBJBEHAV_VERSION", kObjBehavVersion},
      {kObjBehavClass, "OBJECT", kObjBehavObject},
      {kObjBehavClass, "METH_IDENT", kObjBehavMethod},
      {kDelayBehavClass, "ZYMFWDELAYBEHAV_VERSION", kDelayBehavVersion},
      {kDelayBehavClass, "OBJECT", kDelayBehavObject},
      {kDelayBehavClass, "METH_IDENT", kDelayBehavMethod},
      {kDelayBehavClass, "SUB_BEHAVIOR", kDelayBehavSub},
      {kDelayArgBehavClass, "SUB_BEHAVIOR", kDelayBehavSub},
      {kDelayArgBehavClass, "ZYMFWDELAYARGBEHAV_VERSION", kDelayArgBehavVersion},
      {kDelayArgBehavClass, "ARG", kDelayArgBehavArg},
  };
  for (const Position& p : positions) {
    SCOPED_TRACE(std::string(p.cls) + "." + p.field);
    zym_hvid o = H().create(p.cls);
    // The offsets are taken from the live object's record through the structure's tags, so the
    // constants are checked against the layout the host really built and not against a second
    // list.
    zym_heapvar* record = ZYM_ObjValidate(o, ZYM_ACT_UNWIND);
    auto* top = static_cast<char*>(ZYM_StructGetTagAddress(&record->var, "ZYMFWSAVEABLE_TOP", 0, 0, ZYM_ACT_NULL));
    // A tag that is not found has to show up as null here, and the assertion below stops the test
    // before a null address enters the subtraction.
    auto* at = static_cast<char*>(ZYM_StructGetTagAddress(&record->var, p.field, 0, 0, ZYM_ACT_NULL));
    ASSERT_NE(at, nullptr);
    // Both addresses are char pointers, so the difference is in bytes: a field found 16 bytes past
    // the top tag must have the constant 16.
    EXPECT_EQ(static_cast<size_t>(at - top), p.position);
    H().destroy(o);
  }
}

// ---- INIT ----------------------------------------------------------------------------------

// What a behaviour of each kind reads as: its name (or method), its target,
// and for the delayed kinds what its sub-behaviour awaits.
struct State {
  std::string name;
  // 0 both for a kind that has no target and for one whose target is not set.
  zym_hvid target = 0;
  std::string delay_message;
  zym_hvid sub_handler = 0;
  // Compares all four members, also those a kind does not have. A procedure behaviour therefore
  // matches only when its target, delay message and sub-handler stayed at 0, empty and 0 in
  // state_of.
  bool operator==(const State&) const = default;
};

// The defaults equal those of State, so a case names only the members its kind fills in:
// st("RUNME") expects no target, no delay message and no sub-handler.
State st(std::string name, zym_hvid target = 0, std::string delay_message = "", zym_hvid sub_handler = 0) {
  return State{std::move(name), target, std::move(delay_message), sub_handler};
}

// Picks what to read by the exact class name. A subclass such as MYDELAY matches none of the tests
// and would come back as an empty State, so pass one of the five kinds' own names.
State state_of(const std::string& cls, zym_hvid b) {
  State s;
  if (cls == kProcBehavClass) s.name = text(H().call_method(b, "PROC"));
  if (cls == kFuncBehavClass) s.name = text(H().call_method(b, "FUNC"));
  if (cls == kObjBehavClass) {
    s.name = text(H().call_method(b, "METHOD"));
    s.target = H().call_method(b, "OBJECT").hvid();
  }
  // The method name is an identifier, a pointer to a string, so it is read through ident_text. The
  // last two members are read from the sub-behaviour, which must therefore be live: a delayed
  // behaviour whose SUB_BEHAVIOR is gone cannot be passed here before its RESTORE.
  if (cls == kDelayBehavClass || cls == kDelayArgBehavClass) {
    s.name = ident_text(b, "METH_IDENT");
    s.target = H().field(b, "OBJECT").hvid();
    s.delay_message = text(H().call_method(sub_of(b), "MESSAGESTRING"));
    s.sub_handler = H().field(sub_of(b), "MYHANDLER").hvid();
  }
  return s;
}

TEST_F(Kinds, InitTakesEachKeywordOfItsClass) {
  zym_hvid target = H().create("ZYMFWSAVEABLE");
  zym_hvid handler = H().create("ZYMFWMESSAGEHANDLER");
  struct Case {
    const char* cls;
    std::vector<zym::Keyword> keywords;
    State want;
  };
  const char* delayed[] = {kDelayBehavClass, kDelayArgBehavClass};
  // The default names are compared character for character with what INIT stores. Each case gives
  // at most one keyword, so the members it does not name show the defaults beside the one that was
  // set.
  std::vector<Case> cases = {
      {kProcBehavClass, {}, st("UnitializedProcedure")},
      {kProcBehavClass, {{"PROCEDURE", Value::string("RUNME")}}, st("RUNME")},
      {kFuncBehavClass, {}, st("UnitializedFuncedure")},
      {kFuncBehavClass, {{"FUNCTION", Value::string("CALLME")}}, st("CALLME")},
      {kObjBehavClass, {}, st("UnitializedMethod")},
      {kObjBehavClass, {{"METHOD", Value::string("HIT")}}, st("HIT")},
      {kObjBehavClass, {{"OBJECT", Value::objref(target)}}, st("UnitializedMethod", target)},
  };
  // The two delayed classes must take the same keywords with the same result, so the five cases
  // are added once for each: 7 above and 2 times 5 here make 17.
  for (const char* cls : delayed) {
    cases.push_back({cls, {}, st("UnitializedMethod", 0, "Generic Message")});
    cases.push_back({cls, {{"METHOD", Value::string("RING")}}, st("RING", 0, "Generic Message")});
    cases.push_back({cls, {{"OBJECT", Value::objref(target)}}, st("UnitializedMethod", target, "Generic Message")});
    cases.push_back({cls, {{"DELAYMESSAGESTRING", Value::string("later")}}, st("UnitializedMethod", 0, "later")});
    // The expected handler is the sub-behaviour's MYHANDLER, not the behaviour's own: INIT has to
    // hand the keyword on to what the behaviour waits on.
    cases.push_back(
        {cls, {{"HANDLER", Value::objref(handler)}}, st("UnitializedMethod", 0, "Generic Message", handler)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cls) + " with " + (c.keywords.empty() ? "no keyword" : c.keywords[0].name));
    zym_hvid b = H().create(c.cls, c.keywords);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(state_of(c.cls, b), c.want);
    // None of the cases passes REGISTER, so INIT must leave the behaviour unregistered, even when
    // it was given a handler.
    EXPECT_FALSE(H().call_method(b, "ISREGISTERED").integer());
    H().destroy(b);
  }
}

const char* const kAllKinds[] = {kProcBehavClass, kFuncBehavClass, kObjBehavClass, kDelayBehavClass,
                                 kDelayArgBehavClass};

// The four keywords used here belong to the base and not to the kinds. If a kind's INIT skipped
// the base's, the object would still be created but with no handler, message or registration.
TEST_F(Kinds, InitRunsTheBehaviourBaseFirst) {
  zym_hvid handler = H().create("ZYMFWMESSAGEHANDLER");
  for (const char* cls : kAllKinds) {
    SCOPED_TRACE(cls);
    zym_hvid b = H().create(cls, {{"HANDLER", Value::objref(handler)},
                                  {"MESSAGESTRING", Value::string("go")},
                                  {"SCOPE", Value::long32(1)},
                                  {"REGISTER", Value::long32(1)}});
    EXPECT_TRUE(H().call_method(b, "ISREGISTERED").integer());
    EXPECT_EQ(H().field(b, "MYHANDLER").hvid(), handler);
    EXPECT_EQ(text(H().call_method(b, "MESSAGESTRING")), "go");
    // Scoped at its handler first, so held there.
    EXPECT_EQ(H().call_method(handler, "BEHAVIORS", {Value::string("go")}),
              Value::array(Type::ObjRef, {Value::objref(b)}));
    // The handler is shared by all the kinds, and BEHAVIORS is expected to hold exactly one
    // reference. Without this destroy, the second kind would find two behaviours under "go".
    H().destroy(b);
  }
}

TEST_F(Kinds, InitRefusesAWrongTypedKeywordNamingIt) {
  zym_hvid obj = H().create("ZYMFWSAVEABLE");
  struct Case {
    const char* cls;
    zym::Keyword keyword;
  };
  // The integer given for OBJECT is the HVID of a live object, so only its type can be the reason
  // for the refusal. In the same way the array for FUNCTION holds one valid string and fails for
  // being an array.
  const Case cases[] = {
      {kProcBehavClass, {"PROCEDURE", Value::objref(obj)}},
      {kFuncBehavClass, {"FUNCTION", Value::array(Type::String, {Value::string("F")})}},
      {kObjBehavClass, {"METHOD", Value::objref(obj)}},
      {kObjBehavClass, {"OBJECT", Value::long32(static_cast<int32_t>(obj))}},
      {kDelayBehavClass, {"DELAYMESSAGESTRING", Value::objref(obj)}},
      {kDelayBehavClass, {"OBJECT", Value::string("x")}},
      {kDelayArgBehavClass, {"METHOD", Value::ptr(obj)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cls) + " " + c.keyword.name);
    // Taken anew for each case, after obj exists, so the comparison at the end covers one create
    // alone.
    zym::Stats before = H().stats();
    try {
      H().create(c.cls, {c.keyword});
      ADD_FAILURE() << "accepted";
    } catch (const zym::Error& e) {
      EXPECT_NE(e.text().find("keyword " + c.keyword.name), std::string::npos) << e.text();
    }
    // INIT fails with the object already under construction, so the half-made object, and for a
    // delayed kind whatever it had made by then, must be gone again.
    EXPECT_EQ(H().stats().heap_vars, before.heap_vars);
  }
}

// ---- RESTORE of an object saved before its class had its fields -------------------------------

TEST_F(Kinds, RestoreOfAVersionZeroObjectFillsInTheDefaults) {
  zym_hvid target = H().create("ZYMFWSAVEABLE");
  struct Case {
    const char* cls;
    const char* version;
    State want;
  };
  const Case cases[] = {
      {kProcBehavClass, "ZYMFWPROCBEHAV_VERSION", st("UnitializedProcedure")},
      {kFuncBehavClass, "ZYMFWFUNCBEHAV_VERSION", st("UnitializedFuncedure")},
      {kObjBehavClass, "ZYMFWOBJBEHAV_VERSION", st("KEPT", 0)},  // the target is cleared
      {kDelayBehavClass, "ZYMFWDELAYBEHAV_VERSION", st("KEPT", target, "Generic Message")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls);
    const std::string cls = c.cls;
    const bool named = cls == kProcBehavClass || cls == kFuncBehavClass;
    // The procedure and function kinds have no target, so OBJECT is passed only to the other two.
    zym_hvid b = named ? H().create(cls) : H().create(cls, {{"OBJECT", Value::objref(target)}});
    H().call_method(b,
                    cls == kProcBehavClass   ? "SETPROC"
                    : cls == kFuncBehavClass ? "SETFUNC"
                                             : "SETMETHOD",
                    {Value::string("KEPT")});
    // Written straight into the field, past the class's methods, because the test needs a version
    // that INIT does not leave behind.
    fixture::poke<int32_t>(b, c.version, 0);
    H().call_method(b, "RESTORE");
    EXPECT_EQ(H().field(b, c.version), Value::long32(1));
    EXPECT_EQ(state_of(c.cls, b), c.want);
    H().destroy(b);
  }
  // The class with a number has no RESTORE of its own: the delayed
  // behaviour's runs, and the number stays as it was restored.
  zym_hvid n = H().create(kDelayArgBehavClass);
  // Gives ARG a value other than 0 and arms the sub-behaviour, so that both can be seen to survive
  // the restore.
  H().call_method(n, "EXECUTE", {Value::long32(4)});
  fixture::poke<int32_t>(n, "ZYMFWDELAYBEHAV_VERSION", 0);
  fixture::poke<int32_t>(n, "ZYMFWDELAYARGBEHAV_VERSION", 0);
  H().call_method(n, "RESTORE");
  EXPECT_EQ(H().field(n, "ZYMFWDELAYBEHAV_VERSION"), Value::long32(1));
  EXPECT_EQ(H().field(n, "ARG"), Value::long32(4));
  // Still armed, so RESTORE kept the live sub-behaviour. A replacement would have been disarmed,
  // as the next test shows.
  EXPECT_TRUE(H().call_method(sub_of(n), "ISREGISTERED").integer());
}

// A delayed behaviour restored without a live sub-behaviour (saved before
// the class had its fields, or its sub-behaviour destroyed by a program)
// gets a new, disarmed one, as INIT makes it, instead of stopping the
// restore pass for every object after it.
TEST_F(Kinds, RestoreGivesADelayedBehaviourWithoutASubBehaviourANewOne) {
  for (bool from_before_the_fields : {true, false}) {
    SCOPED_TRACE(from_before_the_fields ? "version 0, no fields" : "sub-behaviour destroyed");
    zym_hvid b = H().create(kDelayBehavClass);
    // Done in both rounds, but the field differs afterwards: in the second round it still holds
    // the HVID of the destroyed object, in the first it is set to 0. RESTORE has to recognise both
    // as having no live sub-behaviour.
    H().destroy(sub_of(b));
    if (from_before_the_fields) {
      fixture::poke<int32_t>(b, "ZYMFWDELAYBEHAV_VERSION", 0);
      fixture::poke<zym_hvid>(b, "SUB_BEHAVIOR", 0);
    }
    zym_hvid after = H().create("ZYMFWSAVEABLE");
    // The order in the array matters: the second object is reached only if restoring the first one
    // does not stop the pass.
    H().call("ZYMFWSAVEABLERESTOREARRAY", {Value::array(Type::ObjRef, {Value::objref(b), Value::objref(after)})});
    EXPECT_EQ(fixture::marker(after), 1.0) << "the pass went on";
    // An assertion and not an expectation, since the calls below need a live sub-behaviour.
    ASSERT_TRUE(H().is_a(sub_of(b), kObjBehavClass));
    EXPECT_EQ(state_of(kDelayBehavClass, b).delay_message, "Generic Message");
    EXPECT_FALSE(H().call_method(sub_of(b), "ISREGISTERED").integer());
    H().call_method(b, "EXECUTE");
    EXPECT_TRUE(H().call_method(sub_of(b), "ISREGISTERED").integer()) << "it arms";
    H().destroy(b);
    H().destroy(after);
  }
}

// ---- setters -----------------------------------------------------------------------------------

TEST_F(Kinds, SettersRefuseAnythingButOneValueOfTheirTypeAndChangeNothing) {
  zym_hvid obj = H().create("ZYMFWSAVEABLE");
  const Value number = Value::long32(5);
  // Two strings, so the type is right and only the number of values is wrong.
  const Value strings = Value::array(Type::String, {Value::string("A"), Value::string("B")});
  struct Case {
    const char* cls;
    const char* setter;
    Value arg;
    // With a null label only the routine named in the report is checked.
    const char* label;  // in the report; null for the host's own type reports
  };
  const Case cases[] = {
      {kProcBehavClass, "SETPROC", number, "ZYMfwProcBehav::SetProc"},
      {kProcBehavClass, "SETPROC", strings, nullptr},
      {kFuncBehavClass, "SETFUNC", Value::objref(obj), "ZYMfwFuncBehav::SetFunc"},
      {kFuncBehavClass, "SETFUNC", strings, nullptr},
      {kObjBehavClass, "SETMETHOD", number, "ZYMfwObjBehav::SetMethod"},
      {kObjBehavClass, "SETMETHOD", strings, nullptr},
      {kObjBehavClass, "SETOBJECT", Value::long32(static_cast<int32_t>(obj)), "ZYMfwObjBehav::SetObject"},
      {kObjBehavClass, "SETOBJECT", Value::array(Type::ObjRef, {Value::objref(obj)}), "ZYMfwObjBehav::SetObject"},
      {kDelayBehavClass, "SETMETHOD", number, nullptr},
      {kDelayBehavClass, "SETMETHOD", strings, nullptr},
      {kDelayArgBehavClass, "SETMETHOD", strings, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cls) + "::" + c.setter + " " + c.arg.describe());
    zym_hvid b = H().create(c.cls);
    // Compared again after the refusal: a setter that stored the value before checking it would be
    // caught by the difference.
    State before = state_of(c.cls, b);
    try {
      H().call_method(b, c.setter, {c.arg});
      ADD_FAILURE() << "accepted";
    } catch (const zym::Error& e) {
      if (c.label != nullptr) {
        EXPECT_NE(e.text().find(c.label), std::string::npos) << e.text();
      }
      // Only the method part of the name is matched, so a report from the class that defines an
      // inherited setter passes too.
      EXPECT_NE(e.routine().find(std::string("::") + c.setter), std::string::npos) << e.routine();
    }
    EXPECT_EQ(state_of(c.cls, b), before);
    H().destroy(b);
  }
}

TEST_F(Kinds, AMethodOfAKindRefusesAnObjectOfAnotherClass) {
  // An object of the kinds' base class is the nearest wrong class: it has the behaviour fields but
  // none of a kind's own.
  zym_hvid plain = H().create("ZYMFWBEHAVIOR");
  const char* methods[] = {"ZYMFWPROCBEHAV::PROC", "ZYMFWFUNCBEHAV::FUNC", "ZYMFWOBJBEHAV::METHOD",
                           "ZYMFWDELAYBEHAV::EXECUTE", "ZYMFWDELAYARGBEHAV::DELAYEXECUTE"};
  for (const char* m : methods) {
    SCOPED_TRACE(m);
    try {
      // Calling by the qualified name with the object as first argument bypasses the lookup by the
      // object's class, so the method's own class check is what must refuse it.
      H().call(m, {Value::objref(plain)});
      ADD_FAILURE() << "accepted";
    } catch (const zym::Error& e) {
      EXPECT_EQ(e.code(), ZYM_MSG_WRONG_CLASS) << e.text();
    }
  }
}

// ---- the delayed behaviour's sub-behaviour ---------------------------------------------------------

TEST_F(Kinds, TheSubBehaviourCallsDelayExecuteOnItsOwner) {
  zym_hvid d = H().create(kDelayBehavClass, {{"DELAYMESSAGESTRING", Value::string("later")}});
  // Kept in a variable because the field cannot be read once the owner is destroyed, and the last
  // check needs the HVID.
  zym_hvid sub = sub_of(d);
  EXPECT_EQ(H().class_of(sub), kObjBehavClass);
  EXPECT_EQ(H().call_method(sub, "OBJECT").hvid(), d);
  EXPECT_EQ(text(H().call_method(sub, "METHOD")), "DELAYEXECUTE");
  EXPECT_FALSE(H().call_method(sub, "ISREGISTERED").integer());
  H().call_method(d, "EXECUTE");
  EXPECT_TRUE(H().call_method(sub, "ISREGISTERED").integer());
  H().call_method(sub, "EXECUTE");  // as the delay message would: fires, then disarms
  EXPECT_FALSE(H().call_method(sub, "ISREGISTERED").integer());
  H().destroy(d);
  // The delayed behaviour owns its sub-behaviour: destroying the one must destroy the other, or a
  // leftover would hold a target that no longer exists.
  EXPECT_FALSE(H().is_object(sub));
}

// A subclass's DELAYEXECUTE is the one the sub-behaviour reaches, and
// SETHANDLER after INIT moves the behaviour, not what it waits on.
TEST_F(Kinds, TheSubBehaviourReachesASubclassAndKeepsItsHandler) {
  // Static because the routine is a lambda without captures. It is set to 0 again below, so a
  // repeated run of the test in one process does not start from the old count.
  static int fired = 0;
  // The class is defined once per process, however often the test runs.
  static bool defined = [] {
    zym::RoutineDef delay;
    delay.name = "DELAYEXECUTE";
    // The object itself counts as the first argument, so 1 to 2 means the method takes at most one
    // argument of its own.
    delay.min_args = 1;
    delay.max_args = 2;
    delay.procedure = [](zym::Args&) { ++fired; };
    H().define_class({"MYDELAY", kDelayBehavClass, {}, {delay}});
    return true;
  }();
  (void)defined;
  fired = 0;
  zym_hvid first = H().create("ZYMFWMESSAGEHANDLER");
  zym_hvid second = H().create("ZYMFWMESSAGEHANDLER");
  // The handler given at INIT reaches both the behaviour and its sub-behaviour. The SETHANDLER
  // that follows is what makes the two differ.
  zym_hvid d = H().create("MYDELAY", {{"HANDLER", Value::objref(first)}});
  H().call_method(d, "SETHANDLER", {Value::objref(second)});
  EXPECT_EQ(H().field(d, "MYHANDLER").hvid(), second);
  EXPECT_EQ(H().field(sub_of(d), "MYHANDLER").hvid(), first);
  H().call_method(d, "EXECUTE");
  H().call_method(sub_of(d), "EXECUTE");
  // One in total for the two calls above: EXECUTE on the owner only arms, and the sub-behaviour's
  // EXECUTE runs the subclass's method.
  EXPECT_EQ(fired, 1);
  H().destroy(d);
}

// A handler lists a delayed behaviour's sub-behaviour among its behaviours,
// so a program may destroy it. With nothing left to fire, the behaviour
// leaves its trigger message, as it does when its target is gone: the sends
// of the trigger go on, with the behaviours after it.
TEST_F(Kinds, ADelayedBehaviourWhoseSubBehaviourWentLeavesItsTrigger) {
  static int counted = 0, hit = 0;
  static bool defined = [] {
    H().define_procedure(
        "KINDAFTER", [](zym::Args&) { ++counted; }, 0, 1);
    zym::RoutineDef method;
    method.name = "HIT";
    method.min_args = 1;
    method.max_args = 2;
    method.procedure = [](zym::Args&) { ++hit; };
    H().define_class({"KINDHITTARGET", "ZYMFWSAVEABLE", {}, {method}});
    return true;
  }();
  (void)defined;
  for (const char* cls : {kDelayBehavClass, kDelayArgBehavClass}) {
    for (bool armed : {false, true}) {
      SCOPED_TRACE(std::string(cls) + (armed ? ", armed" : ", disarmed"));
      zym_hvid handler = H().create("ZYMFWMESSAGEHANDLER");
      zym_hvid target = H().create("KINDHITTARGET");
      zym_hvid d = H().create(cls, {{"HANDLER", Value::objref(handler)},
                                    {"MESSAGESTRING", Value::string("down")},
                                    {"DELAYMESSAGESTRING", Value::string("up")},
                                    {"SCOPE", Value::long32(1)},
                                    {"REGISTER", Value::long32(1)},
                                    {"OBJECT", Value::objref(target)},
                                    {"METHOD", Value::string("HIT")}});
      zym_hvid after = H().create(kProcBehavClass, {{"PROCEDURE", Value::string("KINDAFTER")},
                                                    {"HANDLER", Value::objref(handler)},
                                                    {"MESSAGESTRING", Value::string("down")},
                                                    {"REGISTER", Value::long32(1)}});
      if (armed) H().call_method(handler, "SENDMESSAGE", {Value::string("down"), Value::long32(3)});
      H().destroy(sub_of(d));
      counted = 0;
      for (int send = 0; send < 2; ++send)
        H().call_method(handler, "SENDMESSAGE", {Value::string("down"), Value::long32(4)});
      EXPECT_EQ(counted, 2) << "the behaviour after it ran at every send";
      EXPECT_FALSE(H().call_method(d, "ISREGISTERED").integer());
      hit = 0;
      H().call_method(d, "DELAYEXECUTE");  // called directly: it fires, with nothing to disarm
      EXPECT_EQ(hit, 1);
      H().call_method(handler, "SENDMESSAGE", {Value::string("up")});
      EXPECT_EQ(hit, 1) << "the delay message finds nothing";
      for (zym_hvid gone : {after, d, target, handler}) H().destroy(gone);
    }
  }
}

// ---- a behaviour its own routine or method changes or destroys ------------------------------------

// The routine or method a kind runs may change or destroy the behaviour that
// runs it, in the middle of a dispatch: nothing of the behaviour is used
// after the call, the dispatch goes on to the next one, and the next send
// finds the behaviour as the change left it.
TEST_F(Kinds, TheRoutineOrMethodRunMayChangeOrDestroyItsBehaviour) {
  // The host's routines are defined once and capture nothing, so they reach the current case
  // through this variable, which every case sets anew.
  static std::function<void()> wreck;
  static int counted = 0;
  static bool defined = [] {
    H().define_procedure(
        "KINDWRECK", [](zym::Args&) { wreck(); }, 0, 1);
    H().define_function(
        "KINDWRECKF",
        [](zym::Args&) {
          // The behaviour may be destroyed inside this call. The value is returned afterwards, so
          // the caller still has a result to receive when its behaviour is gone.
          wreck();
          return Value::long32(1);
        },
        0, 1);
    H().define_procedure(
        "KINDCOUNT", [](zym::Args&) { ++counted; }, 0, 1);
    zym::RoutineDef method;
    method.name = "WRECK";
    method.min_args = 1;
    method.max_args = 2;
    method.procedure = [](zym::Args&) { wreck(); };
    H().define_class({"KINDTARGET", "ZYMFWSAVEABLE", {}, {method}});
    return true;
  }();
  (void)defined;
  zym_hvid target = H().create("KINDTARGET");
  struct Case {
    const char* what;
    const char* cls;
    zym::Keyword name;
    std::function<void(zym_hvid victim)> act;
    // The behaviour named after counts one run in each send. A victim renamed to KINDCOUNT adds a
    // second, giving 2. A victim that was destroyed or has lost its target adds none, giving 1.
    int counted_next;  // KINDCOUNT's runs in the second send
  };
  const Case cases[] = {
      {"a procedure destroys it",
       kProcBehavClass,
       {"PROCEDURE", Value::string("KINDWRECK")},
       [](zym_hvid v) { H().destroy(v); },
       1},
      {"a function destroys it",
       kFuncBehavClass,
       {"FUNCTION", Value::string("KINDWRECKF")},
       [](zym_hvid v) { H().destroy(v); },
       1},
      {"a method destroys it",
       kObjBehavClass,
       {"METHOD", Value::string("WRECK")},
       [](zym_hvid v) { H().destroy(v); },
       1},
      {"a procedure renames its procedure",
       kProcBehavClass,
       {"PROCEDURE", Value::string("KINDWRECK")},
       [](zym_hvid v) { H().call_method(v, "SETPROC", {Value::string("KINDCOUNT")}); },
       2},
      {"a method takes its target away",
       kObjBehavClass,
       {"METHOD", Value::string("WRECK")},
       [](zym_hvid v) { H().call_method(v, "SETOBJECT", {Value::objref(0)}); },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zym_hvid handler = H().create("ZYMFWMESSAGEHANDLER");
    std::vector<zym::Keyword> kw = {c.name,
                                    {"HANDLER", Value::objref(handler)},
                                    {"MESSAGESTRING", Value::string("m")},
                                    {"SCOPE", Value::long32(1)},
                                    {"REGISTER", Value::long32(1)}};
    // Only the object kind has a target. It is created once before the loop and must outlive every
    // victim, as later cases use it again.
    if (std::string(c.cls) == kObjBehavClass) kw.push_back({"OBJECT", Value::objref(target)});
    zym_hvid victim = H().create(c.cls, kw);
    zym_hvid after = H().create(kProcBehavClass, {{"PROCEDURE", Value::string("KINDCOUNT")},
                                                  {"HANDLER", Value::objref(handler)},
                                                  {"MESSAGESTRING", Value::string("m")},
                                                  {"REGISTER", Value::long32(1)}});
    bool done = false;
    // Captures this round's locals by reference, so it is valid only until the round ends. The
    // flag lets the action run once, and it is set before the action so that a nested call cannot
    // repeat it.
    wreck = [&] {
      if (done) return;
      done = true;
      c.act(victim);
    };
    counted = 0;
    H().call_method(handler, "SENDMESSAGE", {Value::string("m"), Value::long32(1)});
    EXPECT_TRUE(done);
    // Also 1 for the renamed procedure: the new name counts from the next send on, not in the one
    // that is running.
    EXPECT_EQ(counted, 1);
    counted = 0;
    H().call_method(handler, "SENDMESSAGE", {Value::string("m"), Value::long32(2)});
    EXPECT_EQ(counted, c.counted_next);
    H().destroy(after);
    H().destroy(victim);
    H().destroy(handler);
  }
  // The last lambda refers to locals of a finished round. With the variable empty, a later call
  // would throw std::bad_function_call instead of reading dead variables.
  wreck = nullptr;
}

// ---- the names a kind calls by -----------------------------------------------------------

// A name with a NUL byte would be called by the part before it: every
// setter and INIT keyword that takes a routine or method name refuses it,
// shows the NUL, and leaves the behaviour (or, at INIT, the session) as it
// was.
TEST_F(Kinds, ANameHoldingANulByteIsRefusedWhereverANameIsTaken) {
  const std::string good_then_junk("KINDCOUNT\0junk", 14), starts_with_nul("\0KINDCOUNT", 10);
  struct Case {
    const char* cls;
    const char* setter;   // null: the INIT keyword
    const char* keyword;  // the INIT keyword
  };
  const Case cases[] = {
      {kProcBehavClass, "SETPROC", "PROCEDURE"},   {kFuncBehavClass, "SETFUNC", "FUNCTION"},
      {kObjBehavClass, "SETMETHOD", "METHOD"},     {kDelayBehavClass, "SETMETHOD", "METHOD"},
      {kDelayArgBehavClass, "SETMETHOD", "METHOD"},
  };
  for (const Case& c : cases) {
    for (const std::string& name : {good_then_junk, starts_with_nul}) {
      const std::string shown = name[0] == '\0' ? "\\0KINDCOUNT" : "KINDCOUNT\\0junk";
      SCOPED_TRACE(std::string(c.cls) + " " + shown);
      zym_hvid b = H().create(c.cls);
      State before = state_of(c.cls, b);
      try {
        H().call_method(b, c.setter, {Value::string(name)});
        ADD_FAILURE() << "accepted";
      } catch (const zym::Error& e) {
        EXPECT_NE(e.text().find(shown + "\" holds a NUL byte"), std::string::npos) << e.text();
      }
      EXPECT_EQ(state_of(c.cls, b), before);
      H().destroy(b);

      zym::Stats was = H().stats();
      try {
        H().create(c.cls, {{c.keyword, Value::string(name)}});
        ADD_FAILURE() << "accepted";
      } catch (const zym::Error& e) {
        EXPECT_NE(e.text().find(shown + "\" holds a NUL byte"), std::string::npos) << e.text();
      }
      EXPECT_EQ(H().stats().heap_vars, was.heap_vars);
    }
  }
}

// Each behaviour's name is resolved once, yet what it names is found at
// every EXECUTE: a routine or method defined after the behaviour was first
// run, a new name set between runs (its string may take the slot the old
// one had), and a target of another class with a method of that word.
TEST_F(Kinds, AStoredNameFindsWhatItNamesNowAtEveryExecute) {
  static std::string ran;
  static int serial = 0;
  const std::string n = std::to_string(++serial);  // fresh routine names for each repeat of the test
  const std::string later = "KIND_LATER_" + n, other = "KIND_OTHER_" + n;
  zym_hvid proc = H().create(kProcBehavClass, {{"PROCEDURE", Value::string(later)}});
  for (int i = 0; i < 2; ++i) {
    try {
      H().call_method(proc, "EXECUTE");
      ADD_FAILURE() << "ran a routine not yet defined";
    } catch (const zym::Error& e) {
      EXPECT_NE(e.text().find("no routine named " + later), std::string::npos) << e.text();
    }
  }
  H().define_procedure(later, [later](zym::Args&) { ran = later; }, 0, 1);
  H().define_procedure(other, [other](zym::Args&) { ran = other; }, 0, 1);
  for (int i = 0; i < 4; ++i) {
    const std::string& want = i % 2 == 0 ? later : other;
    H().call_method(proc, "SETPROC", {Value::string(want)});
    ran.clear();
    H().call_method(proc, "EXECUTE");
    EXPECT_EQ(ran, want);
  }

  const std::string a = "KINDCLS_A" + n, b = "KINDCLS_B" + n, word = "POKE" + n;
  H().define_class({a, "ZYMFWSAVEABLE", {}, {}});
  zym_hvid ta = H().create(a);
  zym_hvid obj =
      H().create(kObjBehavClass, {{"METHOD", Value::string(word)}, {"OBJECT", Value::objref(ta)}});
  try {
    H().call_method(obj, "EXECUTE");
    ADD_FAILURE() << "called a method no class has";
  } catch (const zym::Error& e) {
    EXPECT_NE(e.text().find("class " + a + " has no method " + word), std::string::npos) << e.text();
  }
  zym::RoutineDef poke;
  poke.name = word;
  poke.min_args = 1;
  poke.max_args = 2;
  poke.procedure = [b](zym::Args&) { ran = b; };
  H().define_class({b, "ZYMFWSAVEABLE", {}, {poke}});
  H().call_method(obj, "SETOBJECT", {Value::objref(H().create(b))});
  ran.clear();
  H().call_method(obj, "EXECUTE");
  EXPECT_EQ(ran, b);
  H().call_method(obj, "SETOBJECT", {Value::objref(ta)});
  EXPECT_THROW(H().call_method(obj, "EXECUTE"), zym::Error);  // A still has no such method
  EXPECT_TRUE(zym::rt().strings.check());  // no released string keeps its answer
}

// A name that nothing is called is not interned by the calls that miss it:
// a program that runs behaviours (or calls methods by name) with ever new
// junk names does not grow the table of names.
TEST_F(Kinds, CallsByNamesNothingHasInternNothing) {
  zym_hvid target = H().create("ZYMFWSAVEABLE");
  zym_hvid proc = H().create(kProcBehavClass);
  zym_hvid func = H().create(kFuncBehavClass);
  zym_hvid obj = H().create(kObjBehavClass, {{"OBJECT", Value::objref(target)}});
  zym_hvid delayed = H().create(kDelayBehavClass, {{"OBJECT", Value::objref(target)}});
  // Everything the first round interns for good (the kinds' own names).
  auto round = [&](int i) {
    const std::string junk = "JUNK_NAME_" + std::to_string(i);
    H().call_method(proc, "SETPROC", {Value::string(junk)});
    H().call_method(func, "SETFUNC", {Value::string(junk)});
    H().call_method(obj, "SETMETHOD", {Value::string(junk)});
    H().call_method(delayed, "SETMETHOD", {Value::string(junk)});
    for (zym_hvid b : {proc, func, obj}) EXPECT_THROW(H().call_method(b, "EXECUTE"), zym::Error);
    EXPECT_THROW(H().call_method(delayed, "DELAYEXECUTE"), zym::Error);
    EXPECT_THROW(H().call_method(target, junk), zym::Error);
    EXPECT_THROW(H().call(junk), zym::Error);
  };
  round(0);
  const size_t names = zym::rt().idents.size();
  for (int i = 1; i <= 200; ++i) round(i);
  EXPECT_EQ(zym::rt().idents.size(), names);
}

}  // namespace
