// sending_test.cpp -- the road of a message: the walk up a chain of
// handlers, the dispatch to the behaviours held where it stops, the data
// they share, errors that unwind out of a dispatch, and the handler methods
// that take a message argument.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "maps/maph.hpp"
#include "tests/module/messaging_fixture.hpp"

namespace {

using messaging::execute_log;
using messaging::Messaging;
using messaging::top_level;
using zym::Value;
using Hvids = std::vector<zym_hvid>;

using Sending = Messaging;

// What a test checks is left behind by a dispatch: live heap variables,
// temporaries and module memory blocks.
struct Counts {
  size_t heap_vars, temporaries, blocks;
  bool operator==(const Counts&) const = default;
};

Counts counts(zym::Host& h) {
  zym::Stats s = h.stats();
  return {s.heap_vars, s.temporaries, s.memory_blocks()};
}

// Every chain length, every handler of it scoping the message, and the
// message as a string and as an identifier: the first handler that scopes
// it answers, nothing above it runs.
TEST_F(Sending, TheFirstHandlerThatScopesTheMessageAnswersIt) {
  for (int n = 1; n <= 4; ++n) {
    for (int at = 0; at < n; ++at) {
      for (bool as_identifier : {false, true}) {
        SCOPED_TRACE(testing::Message() << n << " handlers, scoped at " << at
                                        << (as_identifier ? ", identifier" : ", string"));
        h.reset_session();
        execute_log() = {};
        std::vector<zym_hvid> c = chain(n);
        zym_hvid answering = behavior("m", c[static_cast<size_t>(at)], true, true);
        behavior("m", at + 1 < n ? c[static_cast<size_t>(at) + 1]
                                 : 0);  // held above, at the next handler or the top-level one
        Value message = as_identifier ? h.call("GET_FWIDENT", {Value::string("m")}) : Value::string("m");
        h.call_method(c[0], "SENDMESSAGE", {message});
        EXPECT_EQ(execute_log().who(), Hvids{answering});
      }
    }
  }
}

TEST_F(Sending, AScopedButEmptyHandlerStopsTheWalkAndAnUnscopedMessageIsDropped) {
  std::vector<zym_hvid> c = chain(2);
  h.call_method(c[0], "SCOPEMESSAGE", {Value::string("m")});
  zym_hvid above = behavior("m", c[1]);
  send(c[0], "m");
  EXPECT_TRUE(execute_log().runs.empty());
  send(c[1], "m");
  EXPECT_EQ(execute_log().who(), Hvids{above});

  h.reset_session();
  zym_hvid lone = handler();
  send(lone, "nobody");  // no report
  EXPECT_NE(top_level(), 0u) << "the walk needed the top-level handler";
}

TEST_F(Sending, BehavioursRunInAscendingHvidOrderAndGetTheDataOrNothing) {
  zym_hvid mine = handler();
  zym_hvid b1 = behavior("m", mine, true, true);
  h.advance_hvid(0x80000010u);  // beyond what a signed difference orders
  zym_hvid b3 = behavior("m", mine);
  zym_hvid b2 = behavior("m", mine, false);
  h.call_method(mine, "ADDBEHAVIOR", {Value::objref(b2)});
  EXPECT_EQ(held(mine, "m"), (Hvids{b1, b3, b2}));
  send(mine, "m");
  EXPECT_EQ(execute_log().runs, (std::vector<messaging::Run>{{b1, Value()}, {b3, Value()}, {b2, Value()}}));
  execute_log().runs.clear();
  h.call_method(mine, "SENDMESSAGE", {Value::string("m"), Value::string("data")});
  EXPECT_EQ(execute_log().runs, (std::vector<messaging::Run>{{b1, Value::string("data")},
                                                             {b3, Value::string("data")},
                                                             {b2, Value::string("data")}}));
  expect_tables_sound();
}

// The class checks of a dispatch and of a handler argument remember the
// subclasses they confirmed: with more classes in turn than they keep,
// each behaviour still runs at every send, and an object of a behaviour
// class is still no handler.
TEST_F(Sending, ManySubclassesInTurnAreEachKnownForWhatTheyAre) {
  static const bool defined = [this] {
    for (int i = 0; i < 6; ++i) {
      h.define_class({"LOGBEHAV_" + std::to_string(i), messaging::kLogBehav, {}, {}});
      h.define_class({"HANDLER_" + std::to_string(i), "ZYMFWMESSAGEHANDLER", {}, {}});
    }
    return true;
  }();
  (void)defined;
  zym_hvid mine = handler();
  Hvids made;
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 6; ++i) {
      zym_hvid own = h.create("HANDLER_" + std::to_string(i), {{"HANDLER", Value::objref(mine)}});
      made.push_back(behavior("m", own, true, false, ("LOGBEHAV_" + std::to_string(i)).c_str()));
    }
  h.call_method(mine, "SCOPEMESSAGE", {Value::string("m")});
  for (int send_count = 0; send_count < 2; ++send_count) {
    execute_log().runs.clear();
    send(mine, "m");
    EXPECT_EQ(execute_log().who(), made);
  }
  expect_refused([&] { h.call_method(made[0], "SETHANDLER", {Value::objref(made[1])}); }, -497, "ZYMfwMessageHandler");
  expect_tables_sound();
}

// The snapshot fixes who runs: a behaviour that unregisters itself or
// another still runs, and the tables change at once.
TEST_F(Sending, UnregisteringDuringADispatchChangesTheTablesButNotWhoRuns) {
  zym_hvid mine = handler();
  zym_hvid b1 = behavior("m", mine, true, true);
  zym_hvid b2 = behavior("m", mine);
  zym_hvid b3 = behavior("m", mine);
  execute_log().then[b1] = [&](zym::Args&) { h.call_method(b1, "UNREGISTER"); };
  execute_log().then[b2] = [&](zym::Args&) { h.call_method(b3, "UNREGISTER"); };
  send(mine, "m");
  EXPECT_EQ(execute_log().who(), (Hvids{b1, b2, b3}));
  EXPECT_EQ(held(mine, "m"), Hvids{b2});
  expect_tables_sound();
}

// An EXECUTE may change the very table its dispatch answers from, start
// another dispatch from it, or destroy itself. b1 scopes "m" at `mine`; b2's
// own handler is `low`, below it. A send from `low` reaches both at `mine`;
// b1 does one of these as it runs, once. Both always run in that dispatch,
// and the tables afterwards are what the change alone makes of them.
TEST_F(Sending, AnExecuteThatChangesItsOwnTableOrSendsAgainLeavesTheDispatchAlone) {
  struct Case {
    const char* what;
    std::function<void(zym_hvid mine, zym_hvid low, zym_hvid b1)> act;
    Hvids ran;  // by index: 1 for b1, 2 for b2
    Hvids at_mine, at_low, at_top;
  };
  const Case cases[] = {
      {"sends the message again",
       [&](zym_hvid, zym_hvid low, zym_hvid) { send(low, "m"); },
       {1, 1, 2, 2},
       {1, 2},
       {},
       {}},
      {"runs INIT again for another message",
       [&](zym_hvid mine, zym_hvid, zym_hvid b1) {
         h.call_method(b1, "INIT", {},
                       {{"MESSAGESTRING", Value::string("other")},
                        {"HANDLER", Value::objref(mine)},
                        {"REGISTER", Value::long32(1)}});
       },
       {1, 2},
       {2},
       {},
       {}},
      {"scopes the message below",
       [&](zym_hvid, zym_hvid low, zym_hvid) { h.call_method(low, "SCOPEMESSAGE", {Value::string("m")}); },
       {1, 2},
       {1},
       {2},
       {}},
      {"unscopes the message where it is answered",
       [&](zym_hvid mine, zym_hvid, zym_hvid) { h.call_method(mine, "UNSCOPEMESSAGE", {Value::string("m")}); },
       {1, 2},
       {},
       {},
       {1, 2}},
      {"destroys itself", [&](zym_hvid, zym_hvid, zym_hvid b1) { h.destroy(b1); }, {1, 2}, {2}, {}, {}},
      {"destroys the other one's handler",
       [&](zym_hvid, zym_hvid low, zym_hvid) { h.destroy(low); },
       {1, 2},
       {1, 2},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    h.reset_session();
    execute_log() = {};
    zym_hvid mine = handler();
    zym_hvid low = handler(mine);
    zym_hvid b1 = behavior("m", mine, true, true);
    zym_hvid b2 = behavior("m", low);
    auto name = [&](const Hvids& indices) {
      Hvids out;
      for (zym_hvid i : indices) out.push_back(i == 1 ? b1 : b2);
      return out;
    };
    bool done = false;
    execute_log().then[b1] = [&](zym::Args&) {
      if (done) return;
      done = true;
      c.act(mine, low, b1);
    };
    h.call_method(low, "SENDMESSAGE", {Value::string("m"), Value::long32(1)});
    EXPECT_EQ(execute_log().who(), name(c.ran));
    EXPECT_EQ(held(mine, "m"), name(c.at_mine));
    if (h.is_object(low)) {
      EXPECT_EQ(held(low, "m"), name(c.at_low));
    }
    EXPECT_EQ(top_level() != 0 ? held(top_level(), "m") : Hvids{}, name(c.at_top));
    expect_tables_sound();
  }
}

// More behaviours than a snapshot keeps in itself: a block of module
// memory, given back after the dispatch and after an error in it.
TEST_F(Sending, ALargeSnapshotIsGivenBackToo) {
  zym_hvid mine = handler();
  Hvids b;
  for (int i = 0; i < 20; ++i) b.push_back(behavior("m", mine, true, i == 0));
  execute_log().then[b[3]] = [&](zym::Args&) { h.call_method(b[15], "UNREGISTER"); };
  Counts before = counts(h);
  send(mine, "m");
  EXPECT_EQ(execute_log().who(), b);
  EXPECT_EQ(counts(h).blocks, before.blocks);
  execute_log().runs.clear();
  execute_log().then[b[17]] = [](zym::Args&) { ZYM_Message(ZYM_MSG_FREE_TEXT, ZYM_ACT_UNWIND, "stop"); };
  EXPECT_THROW(send(mine, "m"), zym::Error);
  EXPECT_EQ(execute_log().runs.size(), 17u) << "b[15] is no longer held";
  EXPECT_EQ(counts(h).blocks, before.blocks);
  expect_tables_sound();
}

// A send finds who runs from keys kept since the last walk of the same
// table: after every kind of change to the tables, sends from each handler
// of a chain run exactly what the answering table now holds, in order. The
// upper handler's table is the same map throughout, so a kept copy that
// outlived a change would run the old set. Past eight behaviours a
// snapshot takes the larger of its two forms.
TEST_F(Sending, ASendAfterEveryKindOfChangeRunsExactlyWhatTheTableHolds) {
  std::vector<zym_hvid> c = chain(2);
  const zym_hvid low = c[0], up = c[1];
  h.call_method(up, "SCOPEMESSAGE", {Value::string("m")});
  zym_hvid b1 = behavior("m", low);
  zym_hvid b3 = behavior("m", up);
  struct From {
    zym_hvid handler;
    Hvids runs;
  };
  auto expect_runs = [&](const char* after, const std::vector<From>& sends) {
    SCOPED_TRACE(after);
    for (int twice = 0; twice < 2; ++twice) {  // the second time from kept keys
      for (const From& f : sends) {
        execute_log().runs.clear();
        send(f.handler, "m");
        EXPECT_EQ(execute_log().who(), f.runs) << "sent at " << f.handler;
      }
    }
    expect_tables_sound();
  };
  expect_runs("the first sends", {{low, {b1, b3}}, {up, {b1, b3}}});

  zym_hvid b2 = behavior("m", low);
  Hvids many = {b1, b3, b2};
  for (int i = 0; i < 8; ++i) many.push_back(behavior("m", low));
  expect_runs("registering", {{low, many}, {up, many}});

  h.call_method(b1, "UNREGISTER");
  for (size_t i = 3; i < many.size(); ++i) h.call_method(many[i], "UNREGISTER");
  expect_runs("unregistering", {{low, {b3, b2}}, {up, {b3, b2}}});

  h.call_method(low, "SCOPEMESSAGE", {Value::string("m")});  // b2 is placed again, below
  expect_runs("scoping below, which rescopes", {{low, {b2}}, {up, {b3}}});

  h.call_method(low, "UNSCOPEMESSAGE", {Value::string("m")});
  expect_runs("unscoping", {{low, {b3, b2}}, {up, {b3, b2}}});

  h.call_method(up, "ADDBEHAVIOR", {Value::objref(b1)});
  h.call_method(up, "REMOVEBEHAVIOR", {Value::objref(b3)});
  expect_runs("adding and removing", {{low, {b1, b2}}, {up, {b1, b2}}});

  h.destroy(b2);
  expect_runs("destroying", {{low, {b1}}, {up, {b1}}});

  // Saved holding b3, changed, then restored as a second chain.
  h.call_method(up, "REMOVEBEHAVIOR", {Value::objref(b1)});
  h.call_method(b3, "UNREGISTER");  // its flag: REMOVEBEHAVIOR left it set
  h.call_method(b3, "REGISTER");
  h.set_var("CHAIN", Value::array(zym::Type::ObjRef, {Value::objref(low), Value::objref(up), Value::objref(b3)}));
  const std::string file = testing::TempDir() + "kept-keys-" + std::to_string(getpid()) + ".sav";
  h.save(file, {"CHAIN"});
  h.call_method(b3, "UNREGISTER");
  h.restore(file);
  std::remove(file.c_str());
  Value chain_copy = h.get_var("CHAIN");
  Hvids copy;
  for (const Value& e : chain_copy.elements()) copy.push_back(e.hvid());
  h.call("ZYMFWSAVEABLERESTOREARRAY", {zym::Arg::ref("CHAIN")});
  expect_runs("restoring", {{low, {}}, {up, {}}, {copy[0], {copy[2]}}, {copy[1], {copy[2]}}});

  h.call_method(copy[1], "CLEANUP");
  expect_runs("a handler's CLEANUP", {{copy[0], {}}, {copy[1], {}}});
}

// A host program may free or assign any pointer, a node of a table too,
// which no tree operation sees. A send after one that ran from the same
// list then finds what a first send would: the freed node reported, the
// replaced one's key run.
TEST_F(Sending, ANodeChangedBehindTheTablesBackIsSeenByTheNextSend) {
  for (bool freed : {true, false}) {
    SCOPED_TRACE(freed ? "a node freed" : "a node assigned another key");
    h.reset_session();
    zym_hvid mine = handler();
    zym_hvid b1 = behavior("m", mine, true, true);
    zym_hvid b2 = behavior("m", mine);
    zym_hvid stray = behavior("other", mine, false);
    execute_log().runs.clear();
    send(mine, "m");
    ASSERT_EQ(execute_log().who(), (Hvids{b1, b2}));
    zym_hvid leaf = maphBegin(maphData(maphBegin(messagehandler_map(MessageHandler_from_hvid(mine)))));
    if (freed) {
      h.free_pointer(leaf);
    } else {
      Value node = h.deref(leaf);
      std::vector<zym::Field> fields = node.fields();
      for (zym::Field& f : fields)
        if (f.tag == "KEY") f.value = Value::ptr(stray);
      h.assign(leaf, Value::structure(node.struct_name(), fields));
    }
    execute_log().runs.clear();
    try {
      send(mine, "m");
      EXPECT_FALSE(freed) << "no report";
      EXPECT_EQ(execute_log().who(), (Hvids{stray, b2}));
    } catch (const zym::Error& e) {
      EXPECT_TRUE(freed) << e.text();
      EXPECT_NE(e.text().find("names no heap tree node"), std::string::npos) << e.text();
      EXPECT_TRUE(execute_log().runs.empty());
    }
  }
}

// The handler a dispatch runs at may go during it: the top-level handler
// deleted when its behaviours unregister, a handler destroyed by one.
TEST_F(Sending, TheAnsweringHandlerMayGoDuringItsOwnDispatch) {
  zym_hvid b1 = behavior("m");
  zym_hvid b2 = behavior("m");
  zym_hvid top = top_level();
  execute_log().then[b1] = [&](zym::Args&) {
    h.call_method(b1, "UNREGISTER");
    h.call_method(b2, "UNREGISTER");
  };
  h.call_method(top, "SENDMESSAGE", {Value::string("m"), Value::long32(1)});
  EXPECT_EQ(execute_log().who(), (Hvids{b1, b2}));
  EXPECT_FALSE(h.is_object(top));

  execute_log() = {};
  zym_hvid mine = handler();
  zym_hvid c1 = behavior("n", mine, true, true);
  zym_hvid c2 = behavior("n", mine);
  execute_log().then[c1] = [&](zym::Args&) { h.destroy(mine); };
  h.call_method(mine, "SENDMESSAGE", {Value::string("n"), Value::long32(1)});
  EXPECT_EQ(execute_log().who(), (Hvids{c1, c2}));
  EXPECT_FALSE(registered(c2)) << "the handler's CLEANUP marked it";
  expect_tables_sound();
}

TEST_F(Sending, ADestroyedBehaviourInTheSnapshotIsPassedByAndNothingLeaks) {
  zym_hvid mine = handler();
  zym_hvid b1 = behavior("m", mine, true, true);
  zym_hvid b2 = behavior("m", mine);
  zym_hvid b3 = behavior("m", mine);  // after the one that goes
  execute_log().then[b1] = [&](zym::Args&) { h.destroy(b2); };
  Counts before = counts(h);
  int refs = messaging::ident_count("m");
  h.call_method(mine, "SENDMESSAGE", {Value::string("m"), Value::long32(1)});
  EXPECT_EQ(execute_log().who(), (Hvids{b1, b3}));
  EXPECT_EQ(messaging::ident_count("m"), refs - 1) << "b2's reference went with it; the send's came back";
  Counts after = counts(h);
  EXPECT_EQ(after.heap_vars, before.heap_vars - 3);  // b2 and its entry's two node records
  EXPECT_EQ(after.temporaries, before.temporaries);
  EXPECT_EQ(after.blocks, before.blocks);
  expect_tables_sound();
}

// A message given as a string holds its identifier's reference for the
// send. A behaviour that collects every identifier and interns the string
// afresh leaves the send's entry freed and a new one in its place: the
// send's reference must not go to either.
TEST_F(Sending, AStringSendWhoseIdentifierIsCollectedMidSendGivesBackNothingElse) {
  zym_hvid mine = handler();
  zym_hvid b1 = behavior("m", mine);
  zym_hvid fresh = 0;
  execute_log().then[b1] = [&](zym::Args&) {
    h.call("FWIDENT_GC", {Value::long32(1)});
    fresh = h.call("GET_FWIDENT", {Value::string("m")}).hvid();
  };
  h.call_method(mine, "SENDMESSAGE", {Value::string("m"), Value::long32(1)});
  EXPECT_EQ(execute_log().who(), (Hvids{b1}));
  EXPECT_EQ(messaging::ident_count("m"), 1) << "only GET_FWIDENT's reference on the new entry";
  EXPECT_TRUE(h.is_heap_var(fresh));
  EXPECT_EQ(fwIdent_check(), nullptr);
}

// A collection that is not forced, run by a behaviour, keeps the entry of
// the string being sent even when no reference counts it (here a program
// gave back the table's): the identifier a program sees stays the same.
// Sends nested deeper than the entries kept in use take a reference each
// instead, and every one is given back.
TEST_F(Sending, AStringSendKeepsItsEntryThroughACollectionMidSendAtAnyDepth) {
  zym_hvid mine = handler();
  zym_hvid b1 = behavior("m", mine);
  zym_hvid ident = h.call("GET_FWIDENT", {Value::string("m")}).hvid();
  int given_back = 0;  // GET_FWIDENT's, the behaviour's and the table's: nothing counts the entry
  for (; messaging::ident_count("m") > 0; ++given_back) h.call("FWIDENT_RELEASE", {Value::ptr(ident)});
  for (int depth : {1, 100}) {
    SCOPED_TRACE(depth);
    int sent = 0;
    std::vector<zym_hvid> during;
    execute_log() = {};
    execute_log().then[b1] = [&](zym::Args&) {
      if (++sent < depth) h.call_method(mine, "SENDMESSAGE", {Value::string("m")});
      h.call("FWIDENT_GC");
      during.push_back(h.call("GET_FWIDENT", {Value::string("m")}).hvid());
      h.call("FWIDENT_RELEASE", {Value::ptr(during.back())});
    };
    h.call_method(mine, "SENDMESSAGE", {Value::string("m"), Value::long32(1)});
    EXPECT_EQ(sent, depth);
    EXPECT_EQ(during, std::vector<zym_hvid>(static_cast<size_t>(depth), ident));
    EXPECT_EQ(messaging::ident_count("m"), 0);
    EXPECT_EQ(fwIdent_check(), nullptr);
  }
  for (; given_back > 1; --given_back) h.call("FWIDENT_ACQUIRE", {Value::ptr(ident)});  // the holders' again
}

// A forced collection mid-send frees the entry the send holds in use; an
// entry made after it (whose record may take the freed one's memory) is
// not in use, and the next collection that is not forced takes it. A send
// that ends by an error, a program's or the host's, leaves no entry in use
// either.
TEST_F(Sending, AnEntryIsKeptInUseOnlyWhileItsSendRunsAndHoldsIt) {
  zym_hvid mine = handler();
  zym_hvid b1 = behavior("m", mine);
  zym_hvid b2 = behavior("e", mine);
  execute_log().then[b2] = [&](zym::Args&) { h.call("NO_SUCH_ROUTINE"); };
  EXPECT_THROW(h.call_method(mine, "SENDMESSAGE", {Value::string("e"), Value::long32(1)}), zym::Error);
  EXPECT_EQ(g_fwIdentInUseDepth, 0u);

  // Last: the forced collection takes every identifier, the behaviours'.
  // A small block freed between it and the new entry (any module's) lets
  // the new entry's key take that block and its record the freed record's.
  bool fresh_kept = true;
  execute_log().then[b1] = [&](zym::Args&) {
    void* spare = ZYM_MemAlloc(8, "spare", ZYM_ACT_UNWIND);
    h.call("FWIDENT_GC", {Value::long32(1)});
    ZYM_MemFree(spare, 0, 0);
    h.call("FWIDENT_RELEASE", {h.call("GET_FWIDENT", {Value::string("fresh")})});
    h.call("FWIDENT_GC");
    fresh_kept = messaging::ident_count("fresh") != -1;
  };
  h.call_method(mine, "SENDMESSAGE", {Value::string("m"), Value::long32(1)});
  EXPECT_FALSE(fresh_kept);
  EXPECT_EQ(g_fwIdentInUseDepth, 0u);
  EXPECT_EQ(fwIdent_check(), nullptr);
}

TEST_F(Sending, AnErrorRaisedByTheThirdOfFiveUnwindsToTheSenderAndLeavesNothing) {
  zym_hvid mine = handler();
  Hvids b;
  for (int i = 0; i < 5; ++i) b.push_back(behavior("m", mine, true, i == 0));
  execute_log().then[b[2]] = [](zym::Args&) { ZYM_Message(ZYM_MSG_FREE_TEXT, ZYM_ACT_UNWIND, "third one fails"); };
  for (bool with_temporary : {false, true}) {
    SCOPED_TRACE(with_temporary ? "temporary data" : "named data");
    execute_log().runs.clear();
    h.set_var("DATA", Value::string("shared"));
    Counts before = counts(h);
    int refs = messaging::ident_count("m");
    zym::Arg data = with_temporary ? zym::Arg(Value::string("temp")) : zym::Arg::ref("DATA");
    try {
      h.call_method(mine, "SENDMESSAGE", {Value::string("m"), data});
      ADD_FAILURE() << "no error";
    } catch (const zym::Error& e) {
      EXPECT_EQ(e.code(), -3);
      EXPECT_EQ(e.text(), "third one fails");
      EXPECT_EQ(e.routine(), "LOGBEHAV::EXECUTE");
    }
    EXPECT_EQ(execute_log().who(), (Hvids{b[0], b[1], b[2]}));
    EXPECT_EQ(counts(h), before);
    EXPECT_EQ(messaging::ident_count("m"), refs);
  }
  expect_tables_sound();
}

// A named variable is shared by reference; a temporary is handed itself to
// one behaviour, and to two or more as one variable of the dispatch's own.
TEST_F(Sending, DataIsOneVariableForTheWholeDispatch) {
  zym_hvid mine = handler();
  zym_hvid b1 = behavior("m", mine, true, true);
  zym_hvid b2 = behavior("m", mine);
  std::vector<bool> temporary_seen;
  auto add_one = [&](zym::Args& a) {
    temporary_seen.push_back((a.raw(1)->flags & ZYM_V_TEMP) != 0);
    a.set(1, Value::long32(static_cast<int32_t>(a.get(1).integer() + 1)));
  };
  execute_log().then[b1] = add_one;
  execute_log().then[b2] = add_one;
  h.set_var("N", Value::long32(10));
  h.call_method(mine, "SENDMESSAGE", {Value::string("m"), zym::Arg::ref("N")});
  EXPECT_EQ(execute_log().runs, (std::vector<messaging::Run>{{b1, Value::long32(10)}, {b2, Value::long32(11)}}));
  EXPECT_EQ(h.get_var("N"), Value::long32(12));

  execute_log().runs.clear();
  temporary_seen.clear();
  Counts before = counts(h);
  h.call_method(mine, "SENDMESSAGE", {Value::string("m"), Value::long32(1)});
  EXPECT_EQ(execute_log().runs, (std::vector<messaging::Run>{{b1, Value::long32(1)}, {b2, Value::long32(2)}}));
  EXPECT_EQ(temporary_seen, (std::vector<bool>{false, false})) << "taken over";
  EXPECT_EQ(counts(h), before);

  // The caller's temporary is left empty (undefined, still a temporary);
  // the value went with the dispatch's own variable.
  zym_var* temp = ZYM_StrToSTRING("taken");
  execute_log().then.clear();
  MessageArgument m(ZYM_StrToSTRING("m"));
  messagehandler_sendMessage(MessageHandler_from_hvid(mine), m.ident(), temp);
  EXPECT_EQ(temp->type, ZYM_T_UNDEF);
  EXPECT_EQ(temp->flags, ZYM_V_TEMP);
  ZYM_Deltmp(temp);
  execute_log().then[b1] = add_one;
  execute_log().then[b2] = add_one;

  h.call_method(b2, "UNREGISTER");
  temporary_seen.clear();
  h.call_method(mine, "SENDMESSAGE", {Value::string("m"), Value::long32(7)});
  EXPECT_EQ(temporary_seen, std::vector<bool>{true}) << "the temporary itself";
}

// Each refused message argument changes nothing and takes no reference.
TEST_F(Sending, MessageArgumentsThatNameNoMessageAreRefused) {
  zym_hvid mine = handler();
  behavior("m", mine, true, true);
  zym_hvid not_a_string = h.new_pointer(Value::long32(5));
  zym_hvid freed = h.new_pointer(Value::string("m"));
  h.free_pointer(freed);
  zym_hvid other = handler();
  struct Case {
    const char* what;
    Value message;
    int code;  // 0: not checked
  };
  const Case cases[] = {
      {"a number", Value::long32(1), -497},
      {"an object that is no message", Value::objref(other), -497},
      {"a string array", Value::array(zym::Type::String, {Value::string("m")}), 0},
      {"a pointer array", Value::array(zym::Type::Ptr, {Value::ptr(not_a_string)}), 0},
      {"a pointer to a number", Value::ptr(not_a_string), 0},
      {"a pointer that names nothing", Value::ptr(freed), -3},
  };
  Counts before = counts(h);
  int refs = messaging::ident_count("m");
  for (const char* method : {"SENDMESSAGE", "SCOPEMESSAGE", "UNSCOPEMESSAGE", "ISSCOPED", "BEHAVIORS"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(method) + " with " + c.what);
      try {
        h.call_method(mine, method, {c.message});
        ADD_FAILURE() << "accepted";
      } catch (const zym::Error& e) {
        if (c.code != 0) {
          EXPECT_EQ(e.code(), c.code);
        }
        if (c.code == -497) {
          EXPECT_NE(e.text().find("ZYMfwMessage"), std::string::npos) << e.text();
        }
      }
    }
  }
  EXPECT_TRUE(execute_log().runs.empty());
  EXPECT_EQ(counts(h), before);
  EXPECT_EQ(messaging::ident_count("m"), refs);
}

TEST_F(Sending, IsScopedAndBehaviorsAskOnlyThisHandler) {
  std::vector<zym_hvid> c = chain(2);
  zym_hvid b = behavior("m", c[1], true, true);
  h.call_method(c[0], "SCOPEMESSAGE", {Value::string("empty")});
  Value yes = h.call_method(c[1], "ISSCOPED", {Value::string("m")});
  EXPECT_EQ(yes, Value::int16(1));
  EXPECT_EQ(h.call_method(c[0], "ISSCOPED", {Value::string("m")}), Value::int16(0)) << "only an ancestor scopes it";
  EXPECT_EQ(h.call_method(c[0], "ISSCOPED", {Value::string("empty")}), Value::int16(1));
  EXPECT_EQ(h.call_method(c[1], "BEHAVIORS", {Value::string("m")}),
            Value::array(zym::Type::ObjRef, {Value::objref(b)}));
  EXPECT_EQ(h.call_method(c[0], "BEHAVIORS", {Value::string("empty")}), Value::objref(0));
  EXPECT_EQ(h.call_method(c[0], "BEHAVIORS", {Value::string("m")}), Value::objref(0));
}

TEST_F(Sending, ScopedMessagesListsStringsInStringOrder) {
  zym_hvid mine = handler();
  EXPECT_EQ(h.call_method(mine, "SCOPEDMESSAGES"), Value::string(""));
  for (const char* m : {"pear", "apple", "Zebra", "fig"}) h.call_method(mine, "SCOPEMESSAGE", {Value::string(m)});
  EXPECT_EQ(h.call_method(mine, "SCOPEDMESSAGES"),
            Value::array(zym::Type::String, {Value::string("Zebra"), Value::string("apple"), Value::string("fig"),
                                             Value::string("pear")}));
  h.call("FWIDENT_GC", {Value::long32(1)});  // every identifier goes, the table's keys included
  EXPECT_EQ(h.call_method(mine, "SCOPEDMESSAGES"), Value::string(""));
  h.call_method(mine, "CLEANUP");
  EXPECT_EQ(h.call_method(mine, "SCOPEDMESSAGES"), Value::string(""));
}

}  // namespace
