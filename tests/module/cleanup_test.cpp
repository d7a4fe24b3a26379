// cleanup_test.cpp -- CLEANUP of every class, called by a program and then
// once more by the host when it destroys the object: what the object held
// is given back once, never a reference or a heap variable that others
// hold; the methods a program may still call in between; and INIT run
// again on a live object.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/module/messaging_fixture.hpp"

namespace {

using messaging::ident_count;
using messaging::Messaging;
using zym::Keyword;
using zym::Value;

// The strings any object below may hold identifiers of.
const char* const kStrings[] = {"m", "meth", "late", "Generic Message", "UnitializedMethod", "DELAYEXECUTE"};

class Cleanup : public Messaging {
 protected:
  // A new session with holders of every string the objects under test
  // take identifiers of, so that one reference given back twice shows in a
  // count (and, at the next collection, in a witness that lost its string).
  void fresh() {
    Messaging::SetUp();
    message_witness = h.create("ZYMFWMESSAGE", {{"MESSAGESTRING", Value::string("m")}});
    h.create("ZYMFWOBJBEHAV", {{"METHOD", Value::string("meth")}});
    h.create("ZYMFWDELAYBEHAV", {{"DELAYMESSAGESTRING", Value::string("late")}});
    behavior("m");  // keeps the top-level handler, and its reference on "m"
  }

  // The references counted on each string of kStrings, then the number
  // of live heap variables, after a collection.
  std::vector<int64_t> held_now() {
    h.call("FWIDENT_GC");
    std::vector<int64_t> now;
    for (const char* s : kStrings) now.push_back(ident_count(s));
    now.push_back(static_cast<int64_t>(h.stats().heap_vars));
    return now;
  }

  // For each class in turn, in a fresh session: `check` is given one object
  // of the class, made and set up as every_class() says, and what was held
  // before it was made.
  void for_every_class(const std::function<void(zym_hvid, const std::vector<int64_t>& before)>& check);

  zym_hvid message_witness = 0;
};

// One object of each class, made and set up so that it holds all it can.
struct Made {
  const char* cls;
  std::vector<Keyword> keywords;
  std::function<void(zym::Host&, zym_hvid)> then;
};

std::vector<Made> every_class(zym_hvid target) {
  auto arm = [](zym::Host& h, zym_hvid b) { h.call_method(b, "EXECUTE", {Value::long32(3)}); };
  std::vector<Keyword> delayed = {{"MESSAGESTRING", Value::string("m")},
                                  {"METHOD", Value::string("meth")},
                                  {"OBJECT", Value::objref(target)},
                                  {"DELAYMESSAGESTRING", Value::string("late")},
                                  {"REGISTER", Value::long32(1)}};
  return {
      {"ZYMFWSAVEABLE", {}, nullptr},
      {"ZYMFWHASAHANDLER", {}, nullptr},
      {"ZYMFWMESSAGE", {{"MESSAGESTRING", Value::string("m")}}, nullptr},
      {"ZYMFWQUERY",
       {{"MESSAGESTRING", Value::string("m")}},
       [](zym::Host& h, zym_hvid q) { h.call_method(q, "SETRESULT", {Value::string("answer")}); }},
      {"ZYMFWMESSAGEHANDLER",
       {},
       [](zym::Host& h, zym_hvid mh) {
         h.call_method(mh, "SCOPEMESSAGE", {Value::string("m")});
         h.call_method(mh, "SCOPEMESSAGE", {Value::string("late")});
       }},
      {"ZYMFWBEHAVIOR", {{"MESSAGESTRING", Value::string("m")}, {"REGISTER", Value::long32(1)}}, nullptr},
      {"ZYMFWPROCBEHAV", {{"MESSAGESTRING", Value::string("m")}, {"PROCEDURE", Value::string("P")}}, nullptr},
      {"ZYMFWFUNCBEHAV", {{"MESSAGESTRING", Value::string("m")}, {"FUNCTION", Value::string("F")}}, nullptr},
      {"ZYMFWOBJBEHAV",
       {{"MESSAGESTRING", Value::string("m")}, {"METHOD", Value::string("meth")}, {"OBJECT", Value::objref(target)}},
       nullptr},
      {"ZYMFWQUERYBEHAV", {{"MESSAGESTRING", Value::string("m")}, {"RESPONSE", Value::string("r")}}, nullptr},
      {"ZYMFWDELAYBEHAV", delayed, arm},
      {"ZYMFWDELAYARGBEHAV", delayed, arm},
      {"ZYMDSMAP",
       {},
       [](zym::Host& h, zym_hvid map) {
         h.call_method(map, "INSERT", {Value::string("k"), Value::string("v")});
       }},
  };
}

void Cleanup::for_every_class(const std::function<void(zym_hvid, const std::vector<int64_t>& before)>& check) {
  for (size_t i = 0; i < every_class(0).size(); ++i) {
    fresh();
    Made made = every_class(message_witness)[i];
    SCOPED_TRACE(made.cls);
    std::vector<int64_t> before = held_now();
    zym_hvid o = h.create(made.cls, made.keywords);
    if (made.then) made.then(h, o);
    check(o, before);
  }
}

TEST_F(Cleanup, CleanupThenDestroyGivesEverythingBackOnce) {
  for_every_class([&](zym_hvid o, const std::vector<int64_t>& before) {
    h.call_method(o, "CLEANUP");
    h.destroy(o);  // CLEANUP once more
    EXPECT_EQ(held_now(), before);
    EXPECT_EQ(h.call_method(message_witness, "MESSAGESTRING"), Value::string("m"));
    expect_tables_sound();
  });
}

// INIT run again by a program on a live object starts it afresh: what the
// first INIT made (registration, table, sub-behaviour, stored values,
// identifier references) is given back, not left behind with nothing
// naming it, nor a destroyed behaviour left in a table.
TEST_F(Cleanup, InitAgainGivesBackWhatTheFirstInitMade) {
  for_every_class([&](zym_hvid o, const std::vector<int64_t>& before) {
    EXPECT_EQ(h.call_method(o, "INIT"), Value::long32(1));
    h.destroy(o);
    EXPECT_EQ(held_now(), before);
    expect_tables_sound();
    EXPECT_NO_THROW(send(messaging::top_level(), "m")) << "no destroyed behaviour is held";
  });
}

// Between a program's CLEANUP and the destroy, readers give the class's
// placeholder, and what would put a message without a string into a table
// (sending, scoping, registering) is refused by name, before anything
// changes, instead of reading as a corrupt registry.
TEST_F(Cleanup, MethodsAfterCleanupReadPlaceholdersOrAreRefusedByName) {
  fresh();
  zym_hvid mh = handler();
  h.call_method(mh, "SCOPEMESSAGE", {Value::string("m")});
  zym_hvid m = h.create("ZYMFWMESSAGE", {{"MESSAGESTRING", Value::string("m")}, {"HANDLER", Value::objref(mh)}});
  zym_hvid q = h.create("ZYMFWQUERY", {{"MESSAGESTRING", Value::string("m")}});
  zym_hvid b = behavior("m", mh);
  zym_hvid ob = h.create("ZYMFWOBJBEHAV", {{"METHOD", Value::string("meth")}});
  zym_hvid pb = h.create("ZYMFWPROCBEHAV", {{"PROCEDURE", Value::string("P")}});
  zym_hvid db = h.create("ZYMFWDELAYBEHAV");
  for (zym_hvid o : {m, q, b, ob, pb, db}) h.call_method(o, "CLEANUP");
  std::vector<int64_t> before = held_now();

  struct Read {
    zym_hvid obj;
    const char* method;
    Value expected;
  };
  for (const Read& r :
       {Read{m, "MESSAGESTRING", Value::string("ERROR")}, Read{q, "RESULT", Value::string("UnInitialized Result")},
        Read{b, "MESSAGESTRING", Value::string("ERROR")}, Read{b, "ISREGISTERED", Value::byte(0)},
        Read{ob, "METHOD", Value::string("ERROR")}, Read{pb, "PROC", Value::string("")}}) {
    SCOPED_TRACE(r.method);
    EXPECT_EQ(h.call_method(r.obj, r.method), r.expected);
  }

  struct Refused {
    std::function<void()> call;
    const char* text;
  };
  const Refused refused[] = {
      {[&] { h.call_method(m, "SEND"); }, "has no message string: CLEANUP has run on it"},
      {[&] { h.call_method(q, "SENDQUERY"); }, "has no message string: CLEANUP has run on it"},
      {[&] { h.call_method(mh, "SENDMESSAGE", {Value::objref(m)}); }, "has no message string"},
      {[&] { h.call_method(mh, "SCOPEMESSAGE", {Value::objref(q)}); }, "has no message string"},
      {[&] { h.call_method(b, "REGISTER"); }, "has no message string: CLEANUP has run on it"},
      {[&] { h.call_method(mh, "ADDBEHAVIOR", {Value::objref(b)}); }, "has no message string"},
      {[&] { h.call_method(mh, "REMOVEBEHAVIOR", {Value::objref(b)}); }, "has no message string"},
      {[&] { h.call_method(pb, "EXECUTE"); }, "\"\" is not a valid routine"},  // the empty name is no routine's
      {[&] { h.call_method(db, "EXECUTE"); }, "names no live object"},         // its sub-behaviour went
  };
  for (const Refused& r : refused) {
    try {
      r.call();
      ADD_FAILURE() << "not refused: " << r.text;
    } catch (const zym::Error& e) {
      EXPECT_NE(std::string(e.what()).find(r.text), std::string::npos) << e.what();
    }
  }
  EXPECT_FALSE(registered(b));
  EXPECT_EQ(held_now(), before);
  expect_tables_sound();

  // A new string makes the behaviour whole again.
  h.call_method(b, "SETMESSAGESTRING", {Value::string("m")});
  h.call_method(b, "REGISTER");
  EXPECT_EQ(held(mh, "m"), std::vector<zym_hvid>{b});
}

}  // namespace
