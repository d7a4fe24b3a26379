// saveable_test.cpp -- ZYMFWSAVEABLE through the host, with the module
// loaded as a library: RESTORE at most once per pass, the restore pass over
// an array, refused arguments, and errors that unwind through nested calls.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "host/embed.hpp"
#include "host/errors.hpp"  // the host's message codes
#include "tests/module/module_fixture.hpp"

namespace {

using zym::Arg;
using zym::Type;
using zym::Value;

class Saveable : public testing::Test {
 protected:
  void SetUp() override {
    fixture::define_logged_class();
    fixture::restore_log().clear();
  }
  void TearDown() override { fixture::restore_log().clear(); }

  zym::Host& h = fixture::host();
  // A const view of the same log that the tests clear and attach hooks to through restore_log(),
  // so a clear made there shows here at once.
  const fixture::RestoreLog& log = fixture::restore_log();

  zym_hvid logged() { return h.create(fixture::kLogged); }
  void restore_pass(const Value& objects) { h.call("ZYMFWSAVEABLERESTOREARRAY", {objects}); }
  // Order and duplicates are kept, and ids go in unchecked, so a test can also pass 0 or the id of
  // a destroyed object.
  static Value refs(std::vector<zym_hvid> objects) {
    std::vector<Value> elements;
    for (zym_hvid o : objects) elements.push_back(Value::objref(o));
    return Value::array(Type::ObjRef, elements);
  }
};

TEST_F(Saveable, InitSetsVersionAndLeavesMarkerClear) {
  zym_hvid plain = h.create("ZYMFWSAVEABLE");
  ASSERT_NE(plain, 0u);
  EXPECT_EQ(fixture::version(plain), 1);
  EXPECT_EQ(fixture::marker(plain), 0.0);
  EXPECT_EQ(h.call_method(plain, "INIT"), Value::long32(1));
}

// The marker is the gate. The first DORESTORE runs RESTORE and sets it to 1.0, the second finds
// 1.0 and does nothing, and RESETRESTORED puts it back to 0.0 so the third runs again, which makes
// the count 1, 1, 2.
TEST_F(Saveable, DoRestoreRunsRestoreOncePerReset) {
  zym_hvid o = logged();
  h.call_method(o, "DORESTORE");
  EXPECT_EQ(log.count(o), 1);
  EXPECT_EQ(fixture::marker(o), 1.0);

  h.call_method(o, "DORESTORE");  // already restored: nothing runs
  EXPECT_EQ(log.count(o), 1);

  h.call_method(o, "RESETRESTORED");
  EXPECT_EQ(fixture::marker(o), 0.0);
  h.call_method(o, "DORESTORE");
  EXPECT_EQ(log.count(o), 2);
}

// Only objects of the logged class write to the log, so a plain object shows its restore by the
// marker alone.
TEST_F(Saveable, PlainObjectRestoresThroughItsOwnClass) {
  zym_hvid plain = h.create("ZYMFWSAVEABLE");
  h.call_method(plain, "DORESTORE");
  EXPECT_EQ(fixture::marker(plain), 1.0);
  EXPECT_TRUE(log.restored.empty());
}

TEST_F(Saveable, MarkerOtherThanExactlyOneCountsAsNotRestored) {
  // Each value is poked over the marker before DORESTORE. 1.0000001 is the telling one: a
  // comparison with a tolerance would take it for restored and leave the count at 0.
  for (double saved : {0.5, 2.0, -1.0, 1.0000001}) {
    SCOPED_TRACE(saved);
    zym_hvid o = logged();
    fixture::poke(o, "ZYMFWSAVEABLE_TOP", saved);
    h.call_method(o, "DORESTORE");
    EXPECT_EQ(log.count(o), 1);
    EXPECT_EQ(fixture::marker(o), 1.0);
  }
}

TEST_F(Saveable, RestoreRaisesVersionBelowOne) {
  // RESTORE is called directly here rather than through DORESTORE. It lifts 0 and -7 to 1, while
  // the 3 further down stays 3, so it sets a floor and not a fixed value.
  for (int32_t saved : {0, -7}) {
    zym_hvid o = h.create("ZYMFWSAVEABLE");
    fixture::poke(o, "ZYMFWSAVEABLE_VERSION", saved);
    h.call_method(o, "RESTORE");
    EXPECT_EQ(fixture::version(o), 1) << saved;
  }
  zym_hvid later = h.create("ZYMFWSAVEABLE");
  fixture::poke(later, "ZYMFWSAVEABLE_VERSION", int32_t{3});  // a newer version is kept
  h.call_method(later, "RESTORE");
  EXPECT_EQ(fixture::version(later), 3);
}

TEST_F(Saveable, PassRestoresEachObjectOnceInElementOrder) {
  zym_hvid a = logged(), b = logged(), c = logged();
  // All three start at 1.0, so a pass that did not clear the markers itself would restore nothing.
  for (zym_hvid o : {a, b, c}) h.call_method(o, "DORESTORE");  // left marked by an earlier pass
  fixture::restore_log().clear();

  // Each object runs at its first place in the array: c, a, c, b, a gives c, a, b. The markers
  // have to be cleared before the first RESTORE; clearing each one just before its own turn would
  // run c and a twice.
  restore_pass(refs({c, a, c, b, a}));
  EXPECT_EQ(log.restored, (std::vector<zym_hvid>{c, a, b}));
  for (zym_hvid o : {a, b, c}) EXPECT_EQ(fixture::marker(o), 1.0);
}

TEST_F(Saveable, PassTakesAScalarReference) {
  zym_hvid o = logged();
  h.call_method(o, "DORESTORE");
  restore_pass(Value::objref(o));
  // One run comes from DORESTORE and one from the pass, as the log is not cleared in between.
  EXPECT_EQ(log.count(o), 2);
}

TEST_F(Saveable, ObjectRestoredByAnEarlierElementIsNotRestoredAgain) {
  zym_hvid a = logged(), b = logged();
  // The hook runs inside a's RESTORE. By the time the pass reaches b, its marker is already 1.0,
  // so b appears once in the log, after a.
  fixture::restore_log().after_base[a] = [&] { h.call_method(b, "DORESTORE"); };
  restore_pass(refs({a, b}));
  EXPECT_EQ(log.restored, (std::vector<zym_hvid>{a, b}));
}

TEST_F(Saveable, ElementDestroyedByAnEarlierRestoreIsSkipped) {
  zym_hvid a = logged(), victim = logged(), c = logged();
  // The victim is alive when the pass starts and goes while a restores, so it is skipped without
  // an error. An id that is already dead when the pass starts raises one instead, as
  // PassStopsAtAnElementNamingNoObjectBeforeAnyRestore checks.
  fixture::restore_log().after_base[a] = [&] { h.destroy(victim); };
  restore_pass(refs({a, victim, c}));
  EXPECT_FALSE(h.is_object(victim));
  EXPECT_EQ(log.restored, (std::vector<zym_hvid>{a, c}));
}

TEST_F(Saveable, ObjectDestroyingItselfInRestoreEndsCleanly) {
  zym_hvid a = logged(), b = logged();
  // a goes while its own RESTORE is still running. The pass must get past that without touching a
  // again and still reach b.
  fixture::restore_log().after_base[a] = [&] { h.destroy(a); };
  restore_pass(refs({a, b}));
  EXPECT_FALSE(h.is_object(a));
  EXPECT_EQ(log.restored, (std::vector<zym_hvid>{a, b}));
}

TEST_F(Saveable, ObjectsWithTheTopBitOfTheirIdSetRestoreLikeAnyOther) {
  // The counter is moved only if it is still below the target, so ids that are already high are
  // left alone. From 0x80000001 on, an id read as a signed 32-bit number is negative, which would
  // upset a signed comparison or lookup.
  if (h.next_hvid() < 0x80000001u) h.advance_hvid(0x80000001u);
  zym_hvid a = logged(), b = logged();
  ASSERT_GT(a, 0x80000000u);
  restore_pass(refs({b, a, b}));
  EXPECT_EQ(log.restored, (std::vector<zym_hvid>{b, a}));
  h.call_method(a, "DORESTORE");
  EXPECT_EQ(log.count(a), 1);
}

TEST_F(Saveable, PassOutlivesARestoreThatReassignsItsArray) {
  zym_hvid a = logged(), b = logged();
  h.set_var("PASS_OBJECTS", refs({a, b}));
  // The array is passed by reference and the hook overwrites that very variable with a number
  // while a restores. b must still run, so the pass cannot depend on the variable keeping its
  // elements.
  fixture::restore_log().after_base[a] = [&] { h.set_var("PASS_OBJECTS", Value::long32(0)); };
  h.call("ZYMFWSAVEABLERESTOREARRAY", {Arg::ref("PASS_OBJECTS")});
  EXPECT_EQ(log.restored, (std::vector<zym_hvid>{a, b}));
  h.delete_var("PASS_OBJECTS");
}

TEST_F(Saveable, PassStopsAtAnElementNamingNoObjectBeforeAnyRestore) {
  zym_hvid a = logged(), gone = logged(), c = logged();
  h.destroy(gone);
  for (zym_hvid bad : {zym_hvid{0}, gone}) {
    SCOPED_TRACE(bad);
    // Both markers are set again in each round, because the round before cleared a's. Starting
    // from 1.0 is what shows how far the clearing got: a ends at 0.0, and c, behind the bad
    // element, keeps 1.0.
    for (zym_hvid o : {a, c}) fixture::poke(o, "ZYMFWSAVEABLE_TOP", 1.0);
    fixture::restore_log().clear();
    EXPECT_THROW(restore_pass(refs({a, bad, c})), zym::Error);
    EXPECT_TRUE(log.restored.empty());
    EXPECT_EQ(fixture::marker(a), 0.0);  // cleared before the bad element was reached
    EXPECT_EQ(fixture::marker(c), 1.0);
  }
}

TEST_F(Saveable, SavedAfterARestoreComesBackMarked) {
  zym_hvid o = logged();
  h.call_method(o, "DORESTORE");
  ASSERT_EQ(fixture::marker(o), 1.0);
  h.set_var("SAVED_OBJ", Value::objref(o));
  // The process id in the name keeps test processes that run at the same time from sharing a file.
  std::string path = testing::TempDir() + "saveable_marker_" + std::to_string(getpid()) + ".sav";
  h.save(path, {"SAVED_OBJ"});

  h.reset_session();
  // Cleared before the file is read back, so the empty log checked after DORESTORE also shows that
  // loading the file ran no RESTORE.
  fixture::restore_log().clear();
  h.restore(path);
  std::remove(path.c_str());
  // The id is read from the restored variable, so the test does not assume that the object comes
  // back under its old one.
  zym_hvid back = h.get_var("SAVED_OBJ").hvid();
  EXPECT_EQ(fixture::marker(back), 1.0);

  h.call_method(back, "DORESTORE");  // the saved marker says done
  EXPECT_TRUE(log.restored.empty());
  restore_pass(Value::objref(back));  // a pass clears it first
  EXPECT_EQ(log.restored, (std::vector<zym_hvid>{back}));
}

// Every routine of the class, given what it cannot take, reports and leaves
// the session as it was.
TEST_F(Saveable, WrongArgumentsAreReportedAndChangeNothing) {
  // The witness is marked first so that damage shows: a refused call that still reset or cleaned
  // it up would move its marker away from 1.0.
  zym_hvid witness = logged();
  h.call_method(witness, "DORESTORE");  // marker 1.0, version 1
  fixture::restore_log().clear();
  // A static initialiser runs once per process, so the class is defined a single time even if the
  // test is repeated.
  static bool unrelated_defined = [&] {
    h.define_class({"UNRELATEDCLASS", "", {{"UNRELATED_FIELD", Type::Double}}, {}});
    return true;
  }();
  (void)unrelated_defined;
  zym_hvid stranger = h.create("UNRELATEDCLASS");
  zym_hvid gone = logged();
  h.destroy(gone);
  // A pointer to a valid reference: the routines must refuse the pointer itself and not follow it
  // to the witness.
  zym_hvid pointer = h.new_pointer(Value::objref(witness));

  struct Case {
    std::string label;
    std::string routine;
    std::vector<Arg> args;
    std::vector<zym::Keyword> keywords;
    int code;  // what the refusal reports
  };
  // Objects the methods must refuse to take as their own.
  struct NotSelf {
    std::string what;
    Value value;
    int code;
  };
  const std::vector<NotSelf> not_self = {
      {"integer equal to a live object's id", Value::long32(static_cast<int32_t>(witness)), zym::err::NotObjRef},
      {"string", Value::string("ZYMFWSAVEABLE"), zym::err::NotObjRef},
      {"undefined", Value{}, zym::err::NotObjRef},
      {"pointer", Value::ptr(pointer), zym::err::NotObjRef},
      {"null reference", Value::objref(0), zym::err::NoSuchObject},
      {"destroyed object", Value::objref(gone), zym::err::NoSuchObject},
      {"object of an unrelated class", Value::objref(stranger), zym::err::WrongClass},
      {"array of references", refs({witness}), zym::err::NotScalar},
  };
  std::vector<Case> cases;
  // The methods are called by their full routine name with the object as an ordinary first
  // argument, which lets a case pass a wrong object, none or two. Five methods with eight wrong
  // objects and two wrong counts each give 50 cases.
  for (const char* method : {"INIT", "CLEANUP", "RESTORE", "DORESTORE", "RESETRESTORED"}) {
    std::string routine = std::string("ZYMFWSAVEABLE::") + method;
    for (const NotSelf& n : not_self) cases.push_back({routine + " given " + n.what, routine, {n.value}, {}, n.code});
    cases.push_back({routine + " without arguments", routine, {}, {}, zym::err::ArgCount});
    cases.push_back({routine + " with two arguments",
                     routine,
                     {Value::objref(witness), Value::objref(witness)},
                     {},
                     zym::err::ArgCount});
  }
  cases.push_back({"INIT given a keyword",
                   "ZYMFWSAVEABLE::INIT",
                   {Value::objref(witness)},
                   {{"HANDLER", Value::objref(witness)}},
                   zym::err::NoKeywords});
  const std::string pass = "ZYMFWSAVEABLERESTOREARRAY";
  cases.push_back({"pass without arguments", pass, {}, {}, zym::err::ArgCount});
  cases.push_back({"pass with two arguments", pass, {refs({witness}), refs({witness})}, {}, zym::err::ArgCount});
  cases.push_back(
      {"pass given an integer", pass, {Value::long32(static_cast<int32_t>(witness))}, {}, zym::err::NotObjRef});
  cases.push_back({"pass given a pointer", pass, {Value::ptr(pointer)}, {}, zym::err::NotObjRef});
  cases.push_back({"pass given a string", pass, {Value::string("x")}, {}, zym::err::NotObjRef});
  cases.push_back({"pass given integers",
                   pass,
                   {Value::array(Type::Long, {Value::long32(static_cast<int32_t>(witness))})},
                   {},
                   zym::err::NotObjRef});
  // The argument is a proper array of references to a live object, so its class is the only ground
  // for refusal.
  cases.push_back({"pass given an unrelated object", pass, {refs({stranger})}, {}, zym::err::WrongClass});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Counted afresh for each case, so a variable left behind is reported under the label of the
    // call that left it.
    zym::Stats before = h.stats();
    try {
      h.call(c.routine, c.args, c.keywords);
      // This does not end the test, so the remaining cases still run after one is wrongly
      // accepted.
      ADD_FAILURE() << "accepted";
    } catch (const zym::Error& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
    }
    zym::Stats after = h.stats();
    EXPECT_EQ(after.heap_vars, before.heap_vars);
    EXPECT_EQ(after.temporaries, before.temporaries);
    EXPECT_EQ(fixture::marker(witness), 1.0);
    EXPECT_EQ(fixture::version(witness), 1);
    EXPECT_TRUE(log.restored.empty());
  }
}

// host program -> module -> host-program RESTORE -> module: the innermost
// report reaches the program unchanged, and nothing runs after it.
TEST_F(Saveable, ErrorDeepInNestedCallsReachesTheProgram) {
  const std::string inner = "ZYMFWSAVEABLE::DORESTORE";
  // A placeholder with an empty routine name. If the direct call raised nothing, the assertion on
  // the routine stops the test before the empty error is used for comparison.
  zym::Error direct(0, "", "");
  try {
    h.call(inner, {Value::long32(7)});
  } catch (const zym::Error& e) {
    direct = e;
  }
  ASSERT_EQ(direct.routine(), inner);

  zym_hvid a = logged(), b = logged();
  bool after_inner_call = false;
  // The same bad call as the direct one, now made from inside a's RESTORE during a pass. The flag
  // is set only if that call returns, so it tells whether the hook went on after the error.
  fixture::restore_log().after_base[a] = [&] {
    h.call(inner, {Value::long32(7)});
    after_inner_call = true;
  };
  // Taken once the objects and the hook exist, so a difference afterwards can only come from the
  // unwound pass.
  zym::Stats before = h.stats();
  try {
    restore_pass(refs({a, b}));
    FAIL() << "the pass ended normally";
  } catch (const zym::Error& e) {
    EXPECT_EQ(e.code(), direct.code());
    EXPECT_EQ(e.text(), direct.text());
    EXPECT_EQ(e.routine(), inner);
  }
  EXPECT_FALSE(after_inner_call);
  EXPECT_EQ(log.restored, (std::vector<zym_hvid>{a}));  // b's RESTORE never ran
  EXPECT_EQ(fixture::marker(b), 0.0);
  zym::Stats after = h.stats();
  EXPECT_EQ(after.temporaries, before.temporaries);
  EXPECT_EQ(after.heap_vars, before.heap_vars);
  EXPECT_EQ(after.memory_blocks(), before.memory_blocks());
}

TEST_F(Saveable, SessionResetKeepsTheModuleRegistered) {
  zym_hvid o = logged();
  h.reset_session();
  h.reset_session();  // a second reset finds nothing to do
  EXPECT_FALSE(h.is_object(o));
  EXPECT_TRUE(h.routine_exists("ZYMFWSAVEABLERESTOREARRAY"));
  // The logged class is not defined again after the resets, so creating this object shows that
  // class definitions outlast them too.
  zym_hvid fresh = logged();
  h.call_method(fresh, "DORESTORE");
  EXPECT_EQ(log.count(fresh), 1);
}

}  // namespace
