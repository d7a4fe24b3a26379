// messaging_save_test.cpp -- handlers and behaviours through the host's
// save and restore: a chain saved by another process and brought back by
// the restore pass, and what a handler's RESTORE does with a table an older
// or damaged file gives it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fw/fw_messhndlr.hpp"
#include "maps/maph.hpp"
#include "tests/module/messaging_fixture.hpp"

namespace {

using messaging::execute_log;
using messaging::ident_count;
using messaging::Messaging;
using messaging::top_level;
using zym::Value;
using Hvids = std::vector<zym_hvid>;
namespace fs = std::filesystem;

// The identifier the registry holds for `text` (0 for none).
zym_hvid registry_ident(const std::string& text) {
  zym_var* s = ZYM_StrToSTRING(text.c_str());
  const FwIdentRecord* r = fwIdent_find(s->value.s);
  ZYM_Deltmp(s);
  return r == nullptr ? 0 : r->identifier;
}

// The keys of a handler's outer map, in its order.
Hvids table_keys(zym_hvid handler) {
  zym_hvid map = messagehandler_map(MessageHandler_from_hvid(handler));
  Hvids keys;
  for (zym_hvid e = maphBegin(map); e != map; e = map_rbh_deref(e)->FLINK) keys.push_back(maphKey(e));
  return keys;
}

class MessagingSave : public Messaging {
 protected:
  void SetUp() override {
    Messaging::SetUp();
    dir_ = fs::temp_directory_path() / ("zym-messaging-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    Messaging::TearDown();
  }
  fs::path dir_;
};

TEST_F(MessagingSave, AChainSavedElsewhereIsPlacedAgainWithThisSessionsIdentifiers) {
  const std::string file = (dir_ / "chain.sav").string();
  std::string command = std::string(ZYM_MESSAGING_PEER) + " '" + file + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  h.restore(file);
  Value objects = h.get_var("objects");
  Hvids o;
  for (const Value& v : objects.elements()) o.push_back(v.hvid());
  ASSERT_EQ(o.size(), 7u);
  const zym_hvid h1 = o[1], h2 = o[2], b1 = o[3], b2 = o[4], b3 = o[5], b4 = o[6];
  const zym_hvid restored_ping = h.field(b1, "MESSIDENT").hvid();
  const Hvids restored_keys = table_keys(h1);
  EXPECT_EQ(registry_ident("ping"), 0u) << "this registry never saw the strings";

  h.call("ZYMFWSAVEABLERESTOREARRAY", {objects});

  const zym_hvid ping = registry_ident("ping");
  ASSERT_NE(ping, 0u);
  EXPECT_NE(ping, restored_ping);
  for (zym_hvid b : {b1, b2, b4}) EXPECT_EQ(h.field(b, "MESSIDENT").hvid(), ping);
  EXPECT_EQ(table_keys(h1), Hvids{ping});
  EXPECT_EQ(ident_count("ping"), 4) << "three behaviours and H1's table";
  EXPECT_EQ(held(h1, "ping"), (Hvids{b1, b2}));
  EXPECT_FALSE(registered(b4));
  ASSERT_NE(top_level(), 0u);
  EXPECT_EQ(held(top_level(), "pong"), Hvids{b3}) << "placed under this session's top-level handler";
  EXPECT_EQ(ident_count("pong"), 2);

  // The restored identifiers were replaced: the next collection takes them.
  EXPECT_TRUE(h.is_heap_var(restored_ping));
  h.call("FWIDENT_GC");
  EXPECT_FALSE(h.is_heap_var(restored_ping));
  for (zym_hvid k : restored_keys) EXPECT_FALSE(h.is_heap_var(k));
  EXPECT_EQ(ident_count("ping"), 4);

  h.call_method(h2, "SENDMESSAGE", {Value::string("ping"), Value::long32(1)});
  EXPECT_EQ(execute_log().who(), (Hvids{b1, b2}));
}

TEST_F(MessagingSave, RestoreGivesAnUninitialisedHandlerATableAndDropsEntriesWithoutAString) {
  zym_hvid never = h.create("ZYMFWMESSAGEHANDLER");
  h.set_field(never, "ZYMFWMESSAGEHANDLER_VERSION", Value::long32(0));
  h.call_method(never, "CLEANUP");  // as the host creates it: no table
  h.call_method(never, "RESTORE");
  EXPECT_EQ(h.field(never, "ZYMFWMESSAGEHANDLER_VERSION"), Value::long32(1));
  EXPECT_EQ(h.call_method(never, "ISSCOPED", {Value::string("x")}), Value::int16(0));
  h.call_method(never, "SCOPEMESSAGE", {Value::string("x")});
  EXPECT_EQ(h.call_method(never, "ISSCOPED", {Value::string("x")}), Value::int16(1));

  // A key whose heap variable is gone (an identifier freed in the saving
  // session): its entry goes with its inner map; the others are renewed.
  zym_hvid mine = handler();
  for (const char* m : {"a", "b", "c"}) h.call_method(mine, "SCOPEMESSAGE", {Value::string(m)});
  zym_hvid b_ident = registry_ident("b");
  size_t before = h.stats().heap_vars;
  ZYM_HeapVarDelete(b_ident, 0, 0);
  EXPECT_EQ(messagehandler_check(mine), "a key that holds no string");
  h.call_method(mine, "RESTORE");
  EXPECT_EQ(messagehandler_check(mine), "");
  EXPECT_EQ(h.call_method(mine, "SCOPEDMESSAGES"),
            Value::array(zym::Type::String, {Value::string("a"), Value::string("c")}));
  EXPECT_EQ(table_keys(mine), (Hvids{registry_ident("a"), registry_ident("c")}));
  EXPECT_EQ(h.stats().heap_vars, before - 1 - 3) << "the identifier, the entry's two records, the inner map's head";
  EXPECT_EQ(h.call_method(mine, "ISSCOPED", {Value::string("c")}), Value::int16(1)) << "lookups work";
}

// An identifier that did not come back (deleted in the saving session):
// the table's key and the behaviour's message name nothing. RESTORE drops
// the one and leaves the other unregistered, and neither stops at the
// handler's other message.
TEST_F(MessagingSave, RestoreWithAnIdentifierThatDidNotComeBack) {
  zym_hvid mine = handler();
  h.call_method(mine, "SCOPEMESSAGE", {Value::string("live")});
  zym_hvid b = behavior("m", mine, true, true);
  ZYM_HeapVarDelete(registry_ident("m"), 0, 0);
  h.call("ZYMFWSAVEABLERESTOREARRAY", {Value::array(zym::Type::ObjRef, {Value::objref(mine), Value::objref(b)})});
  EXPECT_FALSE(registered(b));
  EXPECT_EQ(h.field(b, "MESSIDENT").hvid(), 0u);
  EXPECT_EQ(h.call_method(b, "MESSAGESTRING"), Value::string("ERROR"));
  EXPECT_EQ(h.call_method(mine, "SCOPEDMESSAGES"), Value::array(zym::Type::String, {Value::string("live")}));
  expect_tables_sound();
}

// Tables whose lists a damaged file left looping, or whose inner map is no
// map: every walk over them (the dispatch's snapshot, BEHAVIORS,
// SCOPEDMESSAGES, RESTORE) stops with the tree's report instead of running
// on; ISSCOPED, which only searches, still answers.
TEST_F(MessagingSave, WalksOverLoopingTablesStopWithAReport) {
  struct Case {
    const char* name;
    std::function<void(zym_hvid outer, zym_hvid inner)> damage;
    std::vector<std::string> methods;
    std::string says;
  };
  auto leaf = [](zym_hvid map, int i) {
    zym_hvid e = maphBegin(map);
    while (i-- > 0) e = maphNext(map, e);
    return map_rbh_deref(e);
  };
  const std::vector<Case> cases = {
      {"the behaviours loop back",
       [&](zym_hvid, zym_hvid inner) { leaf(inner, 2)->FLINK = maphBegin(inner); },
       {"SENDMESSAGE", "BEHAVIORS"},
       "loops or leaves the tree"},
      {"a behaviour's link names itself",
       [&](zym_hvid, zym_hvid inner) { leaf(inner, 0)->FLINK = maphBegin(inner); },
       {"SENDMESSAGE", "BEHAVIORS"},
       "loops or leaves the tree"},
      {"the messages loop back",
       [&](zym_hvid outer, zym_hvid) { leaf(outer, 1)->FLINK = maphBegin(outer); },
       {"SCOPEDMESSAGES", "RESTORE"},
       "loops or leaves the tree"},
      {"a message's inner map is a leaf",
       [&](zym_hvid outer, zym_hvid) { leaf(outer, 1)->VAL = maphBegin(outer); },
       {"SENDMESSAGE", "BEHAVIORS"},
       "is not the head of a heap tree"},
  };
  for (const Case& c : cases) {
    zym_hvid mine = handler();
    for (const char* m : {"a", "c"}) h.call_method(mine, "SCOPEMESSAGE", {Value::string(m)});
    Hvids held_here;
    for (int i = 0; i < 3; ++i) held_here.push_back(behavior("b", mine, true, true));
    zym_hvid outer = messagehandler_map(MessageHandler_from_hvid(mine));
    zym_hvid inner = messagehandler_behaviorList(MessageHandler_from_hvid(mine), registry_ident("b")).get();
    send(mine, "b");  // the dispatch keeps the keys it copied: they must not hide the damage
    c.damage(outer, inner);
    for (const std::string& method : c.methods) {
      SCOPED_TRACE(std::string(c.name) + " " + method);
      std::vector<zym::Arg> args;
      if (method == "SENDMESSAGE" || method == "BEHAVIORS") args.push_back(Value::string("b"));
      try {
        h.call_method(mine, method, args);
        ADD_FAILURE() << "no report";
      } catch (const zym::Error& e) {
        EXPECT_EQ(e.code(), ZYM_MSG_FREE_TEXT) << e.what();
        EXPECT_NE(e.text().find(c.says), std::string::npos) << e.what();
      }
    }
    EXPECT_TRUE(scoped(mine, "a"));
    EXPECT_EQ(execute_log().runs.size(), 3u) << "only the send before the damage ran";
    execute_log() = messaging::ExecuteLog{};
    h.reset_session();
  }
}

}  // namespace

namespace {

// A file saved with the session's top-level handler, a behaviour held there
// and an armed delayed behaviour, restored into a session that has a
// top-level handler of its own, with the handler's RESTORE before the
// behaviours' or after: the old top-level handler gives up what it held,
// nothing is held in two places, UNREGISTER takes a behaviour out for good
// and the delayed behaviour fires once.
TEST_F(MessagingSave, ARestoredTopLevelHandlerGivesUpWhatItHeld) {
  for (bool handler_first : {false, true}) {
    SCOPED_TRACE(handler_first ? "the handler's RESTORE first" : "the behaviours' RESTORE first");
    zym_hvid target = behavior("unused", 0, false);
    zym_hvid b = behavior("m");
    zym_hvid d = h.create("ZYMFWDELAYBEHAV", {{"MESSAGESTRING", Value::string("arm")},
                                              {"DELAYMESSAGESTRING", Value::string("fire")},
                                              {"OBJECT", Value::objref(target)},
                                              {"METHOD", Value::string("EXECUTE")},
                                              {"REGISTER", Value::long32(1)}});
    send(top_level(), "arm");
    zym_hvid top = top_level();
    h.set_var("SAVED", Value::array(zym::Type::ObjRef,
                                    {Value::objref(top), Value::objref(b), Value::objref(d), Value::objref(target)}));
    const std::string file = (dir_ / "top.sav").string();
    h.save(file, {"SAVED"});
    h.restore(file);
    Value saved = h.get_var("SAVED");
    Hvids o;
    for (const Value& v : saved.elements()) o.push_back(v.hvid());
    const zym_hvid old_top = o[0], b2 = o[1], d2 = o[2], target2 = o[3];
    Hvids order = handler_first ? Hvids{old_top, b2, d2, target2} : Hvids{b2, d2, target2, old_top};
    std::vector<Value> pass;
    for (zym_hvid x : order) pass.push_back(Value::objref(x));
    h.call("ZYMFWSAVEABLERESTOREARRAY", {Value::array(zym::Type::ObjRef, pass)});

    EXPECT_EQ(top_level(), top);
    EXPECT_EQ(h.call_method(old_top, "SCOPEDMESSAGES"), Value::string("")) << "it scopes nothing now";
    EXPECT_EQ(held(top, "m"), (Hvids{b, b2}));
    h.call_method(b2, "UNREGISTER");
    EXPECT_EQ(held(top, "m"), Hvids{b});
    execute_log() = {};
    for (int i = 0; i < 3; ++i) {
      send(old_top, "fire");
      send(top, "fire");
    }
    const Hvids ran = execute_log().who();
    EXPECT_EQ(std::count(ran.begin(), ran.end(), target2), 1);
    expect_tables_sound();
    h.destroy(old_top);  // no longer the module's
    for (zym_hvid x : {b, d, target, b2, d2, target2}) h.destroy(x);
  }
}

}  // namespace

namespace {

// The leaves of every inner map each handler holds, in table order.
Hvids held_leaves(const Hvids& handlers) {
  Hvids leaves;
  for (zym_hvid hv : handlers) {
    zym_hvid map = messagehandler_map(MessageHandler_from_hvid(hv));
    for (zym_hvid e = maphBegin(map); e != map; e = maphNext(map, e)) {
      zym_hvid list = maphData(e);
      for (zym_hvid l = maphBegin(list); l != list; l = maphNext(list, l)) leaves.push_back(l);
    }
  }
  return leaves;
}

// The restore pass spends the HVIDs it always spent, in the same order:
// the entries it places again, and every heap variable a program makes
// after it, get the HVIDs they got before (the figures are the ones the
// pass gave when each behaviour's entry was erased and inserted again by
// the long way). The graph has behaviours alone in lists of their own
// handler's, a handler holding two such lists, and a list of several
// behaviours from below, in a fresh session, in two pass orders.
TEST_F(MessagingSave, ThePassSpendsTheHvidsItAlwaysSpent) {
  const std::string file = (dir_ / "hvids.sav").string();
  struct Case {
    bool behaviours_first;
    Hvids leaves;
    zym_hvid made_after;
  };
  const std::vector<Case> cases = {{false, {52, 50, 51, 42, 44, 46, 48}, 53}, {true, {50, 46, 48, 37, 39, 41, 43}, 51}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behaviours_first ? "behaviours first" : "handlers first");
    h.reset_session();
    Hvids hs = chain(3), bs;
    h.call_method(hs[2], "SCOPEMESSAGE", {Value::string("m")});
    for (int i = 0; i < 4; ++i) bs.push_back(behavior("m", hs[0]));
    bs.push_back(behavior("n", hs[1], true, true));
    bs.push_back(behavior("q", hs[1], true, true));
    bs.push_back(behavior("p", hs[0], true, true));
    Hvids order = c.behaviours_first ? bs : hs;
    for (zym_hvid x : c.behaviours_first ? hs : bs) order.push_back(x);
    std::vector<Value> objs;
    for (zym_hvid x : order) objs.push_back(Value::objref(x));
    h.set_var("OBJS", Value::array(zym::Type::ObjRef, objs));
    h.save(file, {"OBJS"});
    h.reset_session();
    h.restore(file);
    h.call("ZYMFWSAVEABLERESTOREARRAY", {zym::Arg::ref("OBJS")});
    const Value restored = h.get_var("OBJS");
    Hvids again;
    for (const Value& v : restored.elements()) again.push_back(v.hvid());
    const auto split = again.begin() + static_cast<std::ptrdiff_t>(c.behaviours_first ? bs.size() : hs.size());
    (c.behaviours_first ? bs : hs).assign(again.begin(), split);
    (c.behaviours_first ? hs : bs).assign(split, again.end());
    // Counted from the first HVID the restore gave, as the HVIDs a process
    // gives go on rising from one session to the next.
    zym_hvid first = restored.elements()[0].hvid();
    for (const Value& v : restored.elements()) first = std::min(first, v.hvid());
    Hvids leaves = held_leaves(hs);
    for (zym_hvid& l : leaves) l -= first;
    const zym_hvid made_after = handler() - first;
    EXPECT_EQ(leaves, c.leaves);
    EXPECT_EQ(made_after, c.made_after);
    EXPECT_EQ(held(hs[2], "m"), (Hvids{bs[0], bs[1], bs[2], bs[3]}));
    EXPECT_EQ(held(hs[1], "q"), Hvids{bs[5]});
    expect_tables_sound();
  }
}

}  // namespace

namespace {

// A behaviour the pass places again alone in its own handler's list leaves
// behind what a registration found there, as every registration does: a
// later one at that handler takes the same list without searching the
// table, here one whose search no longer finds it (its root link
// rewritten), so the behaviour lands where the pass had it and not at the
// top of the chain.
TEST_F(MessagingSave, ThePassLeavesTheEntryItPlacedInAsARegistrationDoes) {
  const std::string file = (dir_ / "kept.sav").string();
  Hvids hs = chain(2);
  zym_hvid b = behavior("b", hs[0], true, true);
  h.set_var("OBJS", Value::array(zym::Type::ObjRef, {Value::objref(hs[0]), Value::objref(hs[1]), Value::objref(b)}));
  h.save(file, {"OBJS"});
  h.reset_session();
  h.restore(file);
  h.call("ZYMFWSAVEABLERESTOREARRAY", {zym::Arg::ref("OBJS")});
  const Value restored = h.get_var("OBJS");
  const zym_hvid low = restored.elements()[0].hvid();
  b = restored.elements()[2].hvid();
  const zym_hvid map = messagehandler_map(MessageHandler_from_hvid(low));
  const zym_hvid entry = maphSoleEntry(map);
  ASSERT_NE(entry, 0u);
  const zym_hvid list = maphData(entry);
  ASSERT_EQ(maphKey(maphSoleEntry(list)), b);

  map_rbh_deref(map)->PARENT = map;  // a search of the table finds nothing now
  h.call_method(b, "UNREGISTER");
  h.call_method(b, "REGISTER");
  map_rbh_deref(map)->PARENT = entry;
  EXPECT_EQ(maphKey(maphSoleEntry(list)), b);
  EXPECT_FALSE(scoped(top_level(), "b"));
  expect_tables_sound();
}

}  // namespace
