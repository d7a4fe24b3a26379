// messaging_test.cpp -- messages, queries and query-response behaviours
// through the host: a message sent along chains of handlers to the
// behaviours that answer it, the message object as a handler method's
// message, data handed over by reference, and queries answered, copied
// back, and saved in one process and answering again in another.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/module/messaging_fixture.hpp"

namespace {

using messaging::kLogBehav;
using zym::Arg;
using zym::Type;
using zym::Value;

class MessagesAndQueries : public messaging::Messaging {
 protected:
  zym_hvid behaviour(const char* cls, zym_hvid handler, const std::string& message,
                     std::vector<zym::Keyword> more = {}) {
    more.push_back({"HANDLER", Value::objref(handler)});
    more.push_back({"MESSAGESTRING", Value::string(message)});
    more.push_back({"REGISTER", Value::long32(1)});
    return h.create(cls, more);
  }
  zym_hvid message(const char* cls, zym_hvid handler, const std::string& text) {
    return h.create(cls, {{"HANDLER", Value::objref(handler)}, {"MESSAGESTRING", Value::string(text)}});
  }
  const std::vector<messaging::Run>& runs() const { return messaging::execute_log().runs; }
  std::vector<zym_hvid> ran() const { return messaging::execute_log().who(); }
  // What LOGBEHAV `b` does after noting its run.
  void then(zym_hvid b, std::function<void(zym::Args&)> f) { messaging::execute_log().then[b] = std::move(f); }
  void expect_error(const std::function<void()>& f, int code, const std::string& text_part) {
    try {
      f();
      ADD_FAILURE() << "no error";
    } catch (const zym::Error& e) {
      EXPECT_EQ(e.code(), code) << e.what();
      EXPECT_NE(e.text().find(text_part), std::string::npos) << e.what();
    }
  }
};

// ---- the message class ------------------------------------------------------------

TEST_F(MessagesAndQueries, NewMessageIsGenericAndItsStringIsTheCallersOwn) {
  zym_hvid m = h.create("ZYMFWMESSAGE");
  EXPECT_EQ(h.call_method(m, "MESSAGESTRING"), Value::string("Generic Message"));
  EXPECT_EQ(h.field(m, "ZYMFWMESSAGE_VERSION"), Value::long32(1));
  EXPECT_EQ(h.field(m, "MYHANDLER").hvid(), 0u);

  h.call_method(m, "SETMESSAGESTRING", {Value::string("ping")});
  zym_hvid ident = h.field(m, "MESS_IDENT").hvid();
  h.set_var("S", h.call_method(m, "MESSAGESTRING"));
  h.set_var("S", Value::string("changed by the caller"));
  EXPECT_EQ(h.call_method(m, "MESSAGESTRING"), Value::string("ping"));
  const int count = messaging::ident_count("ping");
  h.call_method(m, "SETMESSAGESTRING", {Value::string("ping")});
  EXPECT_EQ(h.field(m, "MESS_IDENT").hvid(), ident);  // the same string keeps its identifier
  EXPECT_EQ(messaging::ident_count("ping"), count);   // and its count
}

TEST_F(MessagesAndQueries, SetMessageStringRefusesWhatIsNotOneString) {
  zym_hvid m = message("ZYMFWMESSAGE", chain(1)[0], "kept");
  for (const Value& bad : {Value::long32(5), Value::array(Type::String, {Value::string("a")}), Value()}) {
    SCOPED_TRACE(bad.describe());
    expect_error([&] { h.call_method(m, "SETMESSAGESTRING", {bad}); }, ZYM_MSG_NOT_STRING,
                 "ZYMfwMessage::SetMessageString");
    EXPECT_EQ(h.call_method(m, "MESSAGESTRING"), Value::string("kept"));
  }
}

TEST_F(MessagesAndQueries, InitScopesAtTheParentUnderTheFinalString) {
  std::vector<zym_hvid> c = chain(2);
  h.create("ZYMFWMESSAGE",
           {{"HANDLER", Value::objref(c[0])}, {"MESSAGESTRING", Value::string("late")}, {"SCOPE", Value::long32(1)}});
  EXPECT_EQ(h.call_method(c[0], "ISSCOPED", {Value::string("late")}).integer(), 1);
  EXPECT_EQ(h.call_method(c[0], "ISSCOPED", {Value::string("Generic Message")}).integer(), 0);
  h.create("ZYMFWMESSAGE", {{"HANDLER", Value::objref(c[1])}, {"SCOPE", Value::long32(0)}});
  EXPECT_EQ(h.call_method(c[1], "ISSCOPED", {Value::string("Generic Message")}).integer(), 0);
}

TEST_F(MessagesAndQueries, CleanupGivesTheIdentifierBackAndIgnoresKeywords) {
  zym_hvid m = message("ZYMFWMESSAGE", chain(1)[0], "short-lived");
  zym_hvid ident = h.field(m, "MESS_IDENT").hvid();
  h.call_method(m, "CLEANUP", {}, {{"WHATEVER", Value::long32(1)}});
  h.call("FWIDENT_GC");
  EXPECT_FALSE(h.is_heap_var(ident));  // nobody held it any more
}

// The host drops an object whose INIT unwinds without running its CLEANUP:
// the reference on the message string goes back with it.
TEST_F(MessagesAndQueries, AnInitThatUnwindsLeavesNoReferenceBehind) {
  zym_hvid lost_table = handler();
  ZYM_HeapVarDelete(h.field(lost_table, "BEHAVIORS").hvid(), 0, 0);  // scoping there is refused
  for (const char* cls : {"ZYMFWMESSAGE", "ZYMFWQUERY"}) {
    SCOPED_TRACE(cls);
    size_t heap_vars = h.stats().heap_vars;
    expect_error(
        [&] {
          h.create(cls, {{"HANDLER", Value::objref(lost_table)},
                         {"MESSAGESTRING", Value::string("lost")},
                         {"SCOPE", Value::long32(1)}});
        },
        ZYM_MSG_FREE_TEXT, "has lost its behaviour table");
    EXPECT_EQ(messaging::ident_count("lost"), 0);
    h.call("FWIDENT_GC");
    EXPECT_EQ(h.stats().heap_vars, heap_vars);
  }
}

// ---- the road of a message --------------------------------------------------------

// SEND, SENDMESSAGE with a message object and SENDQUERY reach the handler
// that scopes the message, however far up the chain, and nothing above it.
TEST_F(MessagesAndQueries, EveryWayOfSendingReachesTheFirstHandlerThatScopesTheMessage) {
  for (size_t length = 1; length <= 4; ++length) {
    SCOPED_TRACE(length);
    h.reset_session();
    messaging::execute_log() = {};
    std::vector<zym_hvid> c = chain(static_cast<int>(length));
    zym_hvid holder = c.back();
    h.call_method(holder, "SCOPEMESSAGE", {Value::string("tick")});
    zym_hvid b1 = behaviour(kLogBehav, holder, "tick");
    zym_hvid b2 = behaviour(kLogBehav, holder, "tick");
    zym_hvid above = behaviour(kLogBehav, h.call_method(holder, "HANDLER").hvid(), "tick");
    (void)above;  // registered at the top-level handler, which must never see "tick"

    zym_hvid m = message("ZYMFWMESSAGE", c[0], "tick");
    h.call_method(m, "SEND", {Value::long32(7)});
    h.call_method(c[0], "SENDMESSAGE", {Value::objref(m), Value::long32(8)});
    zym_hvid q = message("ZYMFWQUERY", c[0], "tick");
    h.call_method(q, "SENDQUERY");

    ASSERT_EQ(ran(), (std::vector<zym_hvid>{b1, b2, b1, b2, b1, b2}));
    EXPECT_EQ(runs()[0].data, Value::long32(7));
    EXPECT_EQ(runs()[3].data, Value::long32(8));
    EXPECT_EQ(runs()[4].data, Value::objref(q));  // a query comes as its own data
  }
}

TEST_F(MessagesAndQueries, SendWithoutDataHandsNoneAndUnscopedMessagesAreDropped) {
  std::vector<zym_hvid> c = chain(2);
  h.call_method(c[1], "SCOPEMESSAGE", {Value::string("tick")});
  zym_hvid b = behaviour(kLogBehav, c[1], "tick");
  h.call_method(message("ZYMFWMESSAGE", c[0], "tick"), "SEND");
  ASSERT_EQ(ran(), std::vector<zym_hvid>{b});
  EXPECT_TRUE(runs()[0].data.is_undef());

  h.call_method(message("ZYMFWMESSAGE", c[0], "nobody listens"), "SEND", {Value::long32(1)});
  EXPECT_EQ(runs().size(), 1u);
}

// The message-object form takes a message or a subclass; any other object
// is refused with nothing changed.
TEST_F(MessagesAndQueries, MessageObjectArgumentMustBeAMessage) {
  zym_hvid handler = chain(1)[0];
  zym_hvid q = message("ZYMFWQUERY", handler, "asked");
  h.call_method(handler, "SCOPEMESSAGE", {Value::objref(q)});
  EXPECT_EQ(h.call_method(handler, "ISSCOPED", {Value::string("asked")}).integer(), 1);

  zym_hvid not_a_message = behaviour(kLogBehav, handler, "asked");
  zym::Stats before = h.stats();
  for (const char* method : {"SENDMESSAGE", "SCOPEMESSAGE", "UNSCOPEMESSAGE", "ISSCOPED", "BEHAVIORS"}) {
    SCOPED_TRACE(method);
    expect_error([&] { h.call_method(handler, method, {Value::objref(not_a_message)}); }, ZYM_MSG_WRONG_CLASS,
                 "the message is not an object of class ZYMfwMessage");
  }
  EXPECT_TRUE(runs().empty());
  EXPECT_EQ(h.call_method(handler, "SCOPEDMESSAGES"), Value::array(Type::String, {Value::string("asked")}));
  EXPECT_EQ(h.stats().heap_vars, before.heap_vars);
}

// ---- data by reference ------------------------------------------------------------

TEST_F(MessagesAndQueries, NamedDataIsSharedByTheBehavioursAndTheSender) {
  zym_hvid handler = chain(1)[0];
  h.call_method(handler, "SCOPEMESSAGE", {Value::string("add")});
  for (int i = 0; i < 3; ++i)
    then(behaviour(kLogBehav, handler, "add"),
         [](zym::Args& args) { args.set(1, Value::long32(static_cast<int32_t>(args.get(1).integer() * 10 + 1))); });
  h.set_var("N", Value::long32(0));

  h.call_method(message("ZYMFWMESSAGE", handler, "add"), "SEND", {Arg::ref("N")});
  ASSERT_EQ(runs().size(), 3u);
  EXPECT_EQ(runs()[1].data, Value::long32(1));  // what the first one wrote
  EXPECT_EQ(runs()[2].data, Value::long32(11));
  EXPECT_EQ(h.get_var("N"), Value::long32(111));  // and the sender sees the last
}

// A temporary goes to one behaviour as it is; two or more share a copy
// that the dispatch owns and frees, so nothing is left either way.
TEST_F(MessagesAndQueries, TemporaryDataReachesEveryBehaviourAndNothingIsLeft) {
  for (int count : {1, 2, 3}) {
    SCOPED_TRACE(count);
    h.reset_session();
    messaging::execute_log() = {};
    zym_hvid handler = chain(1)[0];
    h.call_method(handler, "SCOPEMESSAGE", {Value::string("t")});
    for (int i = 0; i < count; ++i) behaviour(kLogBehav, handler, "t");
    zym_hvid m = message("ZYMFWMESSAGE", handler, "t");
    const Value text = Value::array(Type::String, {Value::string("one"), Value::string("two")});
    zym::Stats before = h.stats();
    h.call_method(m, "SEND", {text});
    ASSERT_EQ(runs().size(), static_cast<size_t>(count));
    for (const messaging::Run& r : runs()) EXPECT_EQ(r.data, text);
    zym::Stats after = h.stats();
    EXPECT_EQ(after.temporaries, before.temporaries);
    EXPECT_EQ(after.heap_vars, before.heap_vars);
    EXPECT_EQ(after.memory_blocks(), before.memory_blocks());
  }
}

// ---- queries ----------------------------------------------------------------------

TEST_F(MessagesAndQueries, QueryResultBeforeAndWithoutAnswers) {
  zym_hvid handler = chain(1)[0];
  zym_hvid q = message("ZYMFWQUERY", handler, "unheard");
  EXPECT_EQ(h.call_method(q, "RESULT"), Value::string("UnInitialized Result"));
  EXPECT_EQ(h.call_method(q, "SENDQUERY"), Value::string("UnInitialized Result"));
  h.call_method(q, "SETRESULT", {Value::long32(4)});
  EXPECT_EQ(h.call_method(q, "SENDQUERY"), Value::long32(4));  // an earlier answer stays
}

TEST_F(MessagesAndQueries, ResultIsAnIndependentCopyOverwrittenInPlace) {
  zym_hvid q = message("ZYMFWQUERY", chain(1)[0], "q");
  const Value array = Value::array(Type::Double, {Value::real(1.5), Value::real(2.5)});
  const Value record = Value::structure("", {{"NAME", Value::string("pear")}, {"COUNT", Value::long32(3)}});
  h.set_var("V", array);
  h.call_method(q, "SETRESULT", {Arg::ref("V")});
  zym_hvid held = h.field(q, "QUERY_RESULT").hvid();
  h.set_var("V", Value::long32(0));
  EXPECT_EQ(h.call_method(q, "RESULT"), array);

  h.set_var("R", h.call_method(q, "RESULT"));
  h.set_var("R", Value::long32(0));  // changing what RESULT gave changes nothing
  EXPECT_EQ(h.call_method(q, "RESULT"), array);

  h.call_method(q, "SETRESULT", {record});
  EXPECT_EQ(h.field(q, "QUERY_RESULT").hvid(), held);
  Value back = h.call_method(q, "RESULT");
  ASSERT_TRUE(back.is_struct());
  EXPECT_EQ(*back.field("NAME"), Value::string("pear"));
  EXPECT_EQ(*back.field("COUNT"), Value::long32(3));
}

TEST_F(MessagesAndQueries, QueryCleanupDeletesTheResultAndForgetsIt) {
  zym_hvid q = message("ZYMFWQUERY", chain(1)[0], "q");
  h.call_method(q, "SETRESULT", {Value::string("answer")});
  zym_hvid held = h.field(q, "QUERY_RESULT").hvid();
  h.call_method(q, "CLEANUP");
  EXPECT_FALSE(h.is_heap_var(held));
  EXPECT_EQ(h.field(q, "QUERY_RESULT").hvid(), 0u);
  EXPECT_EQ(h.call_method(q, "RESULT"), Value::string("UnInitialized Result"));
}

TEST_F(MessagesAndQueries, TwoResponsesAnswerWithTheHigherHvids) {
  std::vector<zym_hvid> c = chain(3);
  h.call_method(c[2], "SCOPEMESSAGE", {Value::string("price?")});
  zym_hvid low = behaviour("ZYMFWQUERYBEHAV", c[2], "price?", {{"RESPONSE", Value::long32(10)}});
  zym_hvid high = behaviour("ZYMFWQUERYBEHAV", c[2], "price?", {{"RESPONSE", Value::long32(20)}});
  ASSERT_LT(low, high);
  zym_hvid q = message("ZYMFWQUERY", c[0], "price?");
  EXPECT_EQ(h.call_method(q, "SENDQUERY"), Value::long32(20));
  EXPECT_EQ(h.call_method(q, "RESULT"), Value::long32(20));
}

// An answer may send the query again, or destroy it: SENDQUERY returns the
// result as the query holds it after its own send, and a query that is gone
// by then is the host's validation error, not a read of freed data.
TEST_F(MessagesAndQueries, AnAnswerMaySendTheQueryAgainOrDestroyIt) {
  zym_hvid handler = chain(1)[0];
  zym_hvid answering = behaviour(kLogBehav, handler, "ask");
  zym_hvid q = message("ZYMFWQUERY", handler, "ask");
  int depth = 0;
  std::vector<Value> inner;
  then(answering, [&](zym::Args& a) {
    zym_hvid asked = a.get(1).hvid();
    int32_t level = ++depth;
    if (level < 3) inner.push_back(h.call_method(asked, "SENDQUERY"));
    h.call_method(asked, "SETRESULT", {Value::long32(level)});
  });
  EXPECT_EQ(h.call_method(q, "SENDQUERY"), Value::long32(1));
  EXPECT_EQ(inner, (std::vector<Value>{Value::long32(3), Value::long32(2)}));

  then(answering, [&](zym::Args& a) {
    h.call_method(a.get(1).hvid(), "SETRESULT", {Value::long32(9)});
    h.destroy(a.get(1).hvid());
  });
  size_t heap_vars = h.stats().heap_vars;
  try {
    h.call_method(q, "SENDQUERY");
    ADD_FAILURE() << "no error";
  } catch (const zym::Error& e) {
    EXPECT_EQ(e.routine(), "ZYMFWQUERY::SENDQUERY") << e.what();
    EXPECT_NE(e.text().find("names no live object"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(h.is_object(q));
  EXPECT_EQ(h.stats().heap_vars, heap_vars - 2) << "the query and its result";
}

TEST_F(MessagesAndQueries, ResponseIsKeptAsACopy) {
  zym_hvid handler = chain(1)[0];
  h.set_var("ANSWER", Value::string("first"));
  zym_hvid b = behaviour("ZYMFWQUERYBEHAV", handler, "ask", {{"RESPONSE", Arg::ref("ANSWER")}});
  h.set_var("ANSWER", Value::string("changed"));
  EXPECT_EQ(h.call_method(b, "RESPONSE"), Value::string("first"));

  zym_hvid held = h.field(b, "RESPONSE").hvid();
  h.call_method(b, "SETRESPONSE", {Value::long32(2)});
  EXPECT_EQ(h.field(b, "RESPONSE").hvid(), held);
  zym_hvid q = message("ZYMFWQUERY", handler, "ask");
  EXPECT_EQ(h.call_method(q, "SENDQUERY"), Value::long32(2));

  h.call_method(b, "SETRESPONSE");  // no value: cleared, answered with the placeholder
  EXPECT_FALSE(h.is_heap_var(held));
  EXPECT_EQ(h.call_method(b, "RESPONSE"), Value::string("UnInitialized Response"));
  EXPECT_EQ(h.call_method(q, "SENDQUERY"), Value::string("UnInitialized Response"));

  h.call_method(b, "SETRESPONSE", {Value::long32(3)});
  held = h.field(b, "RESPONSE").hvid();
  h.call_method(b, "CLEANUP");
  EXPECT_FALSE(h.is_heap_var(held));
  EXPECT_EQ(h.field(b, "RESPONSE").hvid(), 0u);
}

// An answer is copied from the response straight into the query's result:
// the two stay independent copies, a structured response included, and a
// result that is the response's own heap variable (only a damaged file
// brings one) is answered without copying a value onto itself.
TEST_F(MessagesAndQueries, AnAnswerIsTheQuerysOwnCopyOfTheResponse) {
  zym_hvid handler = chain(1)[0];
  const Value array = Value::array(Type::Double, {Value::real(1.5), Value::real(2.5)});
  zym_hvid b = behaviour("ZYMFWQUERYBEHAV", handler, "ask", {{"RESPONSE", array}});
  zym_hvid q = message("ZYMFWQUERY", handler, "ask");
  EXPECT_EQ(h.call_method(q, "SENDQUERY"), array);
  EXPECT_NE(h.field(q, "QUERY_RESULT").hvid(), h.field(b, "RESPONSE").hvid());
  h.call_method(b, "SETRESPONSE", {Value::long32(7)});
  EXPECT_EQ(h.call_method(q, "RESULT"), array);
  h.call_method(q, "SETRESULT", {Value::string("mine")});
  EXPECT_EQ(h.call_method(b, "RESPONSE"), Value::long32(7));

  zym_hvid response = h.field(b, "RESPONSE").hvid();
  zym_hvid own = h.field(q, "QUERY_RESULT").hvid();
  h.set_field(q, "QUERY_RESULT", Value::ptr(response));
  EXPECT_EQ(h.call_method(q, "SENDQUERY"), Value::long32(7));
  EXPECT_EQ(h.call_method(b, "RESPONSE"), Value::long32(7));
  h.set_field(q, "QUERY_RESULT", Value::ptr(own));  // each back to its own, for the cleanup
}

// EXECUTE writes only into a query; a dispatch without data is refused by
// the host's argument-count check before EXECUTE runs.
TEST_F(MessagesAndQueries, ResponseBehaviourRefusesDataThatIsNoQuery) {
  zym_hvid handler = chain(1)[0];
  zym_hvid b = behaviour("ZYMFWQUERYBEHAV", handler, "ask", {{"RESPONSE", Value::long32(1)}});
  zym_hvid plain = message("ZYMFWMESSAGE", handler, "ask");
  zym::Stats before = h.stats();
  expect_error([&] { h.call_method(b, "EXECUTE", {Value::objref(plain)}); }, ZYM_MSG_WRONG_CLASS,
               "the data is not an object of class ZYMfwQuery");
  EXPECT_EQ(h.stats().heap_vars, before.heap_vars);  // nothing stored anywhere

  try {
    h.call_method(handler, "SENDMESSAGE", {Value::string("ask")});
    ADD_FAILURE() << "no error";
  } catch (const zym::Error& e) {
    EXPECT_EQ(e.routine(), "ZYMFWQUERYBEHAV::EXECUTE") << e.what();
    EXPECT_NE(e.text().find("1 argument given"), std::string::npos) << e.what();
  }
}

// ---- save and restore --------------------------------------------------------------

// Another process builds a chain whose query was answered once and saves
// it; restored here, the query keeps its result and the chain answers again.
TEST_F(MessagesAndQueries, SavedChainAnswersAgainInAnotherProcess) {
  const std::string file = "/tmp/messaging-peer-" + std::to_string(getpid()) + ".sav";
  ASSERT_EQ(std::system((std::string(ZYM_QUERY_PEER) + " " + file).c_str()), 0);
  h.restore(file);
  std::remove(file.c_str());
  Value chain = h.get_var("CHAIN");
  h.call("ZYMFWSAVEABLERESTOREARRAY", {Arg::ref("CHAIN")});
  std::vector<zym_hvid> o;
  for (const Value& e : chain.elements()) o.push_back(e.hvid());
  zym_hvid first = o[0], holder = o[1], cheap = o[2], dear = o[3], query = o[4];

  EXPECT_EQ(h.call_method(query, "RESULT"), Value::long32(20));
  EXPECT_EQ(h.call_method(query, "MESSAGESTRING"), Value::string("price?"));
  EXPECT_EQ(h.call_method(holder, "ISSCOPED", {Value::string("price?")}).integer(), 1);
  EXPECT_EQ(h.call_method(holder, "BEHAVIORS", {Value::string("price?")}),
            Value::array(Type::ObjRef, {Value::objref(cheap), Value::objref(dear)}));

  h.call_method(dear, "SETRESPONSE", {Value::long32(25)});
  EXPECT_EQ(h.call_method(query, "SENDQUERY"), Value::long32(25));
  zym_hvid asked_here = message("ZYMFWQUERY", first, "price?");
  EXPECT_EQ(h.call_method(asked_here, "SENDQUERY"), Value::long32(25));
}

}  // namespace
