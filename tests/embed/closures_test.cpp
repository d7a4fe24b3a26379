// closures_test.cpp -- callables as behaviours (Host::on), their
// connections, sends that say how they ended, and closure behaviours
// across a save and restore: reported while unbound, never run, never lost.
#include <memory>
#include <vector>

#include "host/errors.hpp"
#include "tests/embed/embed_fixture.hpp"

namespace {

using zym::Value;

// Attaches callables to message handlers with Host::on, sends messages to them and checks the
// outcome each send returns against counters the callables keep. A message climbs from the handler
// it is sent to until one scopes it, and the behaviours held there run in ascending HVID order,
// blocked ones and closures without a callable being passed by. Later tests save a handler, reset
// the session and restore it: the closures come back as objects, while their callables have to
// come from Host::bind through a name. Use counts of shared pointers, drop counters and the number
// of heap variables show when a callable or object is let go.
class Closures : public embed::Session {};

TEST_F(Closures, ACallableAnswersWithTheDataAndTheSendSaysWhoRan) {
  // The second handler has the first as its parent. It does not scope "paste", so the message sent
  // to it climbs, and the outcome names top although low was addressed.
  zym_hvid top = handler(), low = handler(top);
  scope(top, "paste");
  std::vector<int64_t> seen;
  // A callable may take the message's data or nothing at all; one send runs both forms, giving 7
  // from the first and -1 from the second.
  auto a = h.on(top, "paste", [&](Value& d) { seen.push_back(d.integer()); });
  auto b = h.on(top, "paste", [&] { seen.push_back(-1); });
  zym::SendOutcome out = h.send(low, "paste", Value::long32(7));
  EXPECT_TRUE(out.handled);
  EXPECT_TRUE(static_cast<bool>(out));
  EXPECT_EQ(out.handler, top);
  EXPECT_EQ(out.ran, 2u);
  EXPECT_EQ(seen, (std::vector<int64_t>{7, -1}));  // ascending HVID: a before b
  EXPECT_TRUE(a.connected() && b.connected());
}

TEST_F(Closures, SendOutcomes) {
  zym_hvid top = handler(), low = handler(top);
  scope(low, "empty");  // scoped with nobody held: answered, nothing ran
  scope(top, "one");
  // The returned connection is let go at once and the closure stays: a plain Connection does not
  // disconnect when it goes away, unlike a ScopedConnection.
  h.on(top, "one", [] {});
  struct Case {
    const char* message;
    bool handled;
    zym_hvid by;
    uint32_t ran;
  };
  // Being handled and having run something are separate answers. "empty" stops at low, which
  // scopes it, with a count of 0; "nobody" is scoped nowhere and gives handler 0; "one" climbs
  // past low to top.
  for (const Case& k : {Case{"empty", true, low, 0}, Case{"nobody", false, 0, 0}, Case{"one", true, top, 1}}) {
    zym::SendOutcome out = h.send(low, k.message);
    EXPECT_EQ(out.handled, k.handled) << k.message;
    EXPECT_EQ(out.handler, k.by) << k.message;
    EXPECT_EQ(out.ran, k.ran) << k.message;
    // The host's record of the last send is replaced by each of these sends, also by the one
    // nobody handles, so no count is carried over from the send before.
    EXPECT_EQ(h.last_send().ran, k.ran) << k.message;
  }
}

TEST_F(Closures, ANestedSendReportsBeforeTheOuterOneWhichKeepsItsOwnCount) {
  zym_hvid outer = handler(), inner = handler();
  scope(inner, "inner");
  scope(outer, "outer");
  zym::SendOutcome nested{};
  auto skipped = h.on(inner, "inner", [] {});
  skipped.block();
  h.on(inner, "inner", [] {});
  // The inner send starts and ends while the outer one is still walking its behaviours. Each
  // handler holds two with one blocked, so each send counts 2 - 1 = 1; if the inner pass-by were
  // charged to the outer send as well, that one would give 2 - 2 = 0.
  h.on(outer, "outer", [&] { nested = h.send(inner, "inner"); });
  auto blocked_outer = h.on(outer, "outer", [] {});
  blocked_outer.block();
  zym::SendOutcome out = h.send(outer, "outer");
  EXPECT_EQ(nested.handler, inner);
  EXPECT_EQ(nested.ran, 1u);  // the blocked one is passed by
  EXPECT_EQ(out.handler, outer);
  EXPECT_EQ(out.ran, 1u);
  EXPECT_EQ(h.last_send().ran, 1u);
}

TEST_F(Closures, BlockDisconnectAndScopedConnections) {
  zym_hvid top = handler();
  int runs = 0;
  zym::Connection c = h.on(top, "tick", [&] { ++runs; });
  c.block();
  EXPECT_TRUE(c.blocked());
  EXPECT_EQ(h.send(top, "tick").ran, 0u);
  c.unblock();
  EXPECT_EQ(h.send(top, "tick").ran, 1u);
  {
    // Ends with the enclosing block, so only the send inside it reaches two callables and the next
    // one is back to a single callable.
    zym::ScopedConnection scoped = h.on(top, "tick", [&] { runs += 10; });
    EXPECT_EQ(h.send(top, "tick").ran, 2u);
  }
  EXPECT_EQ(h.send(top, "tick").ran, 1u);
  // A copy names the same behaviour and owns nothing by itself: disconnecting through one
  // connection is seen through the other, and later calls on either have no effect.
  zym::Connection copy = c;
  c.disconnect();
  EXPECT_FALSE(copy.connected());
  EXPECT_FALSE(h.is_object(copy.hvid()));
  copy.disconnect();  // already gone: nothing
  copy.block();
  EXPECT_FALSE(copy.blocked());
  // One run from the send after unblock, 1 + 10 from the send with the scoped closure, one from
  // the send after it. The blocked send and the last one add nothing.
  EXPECT_EQ(runs, 1 + 1 + 10 + 1);
  EXPECT_EQ(h.send(top, "tick").ran, 0u);  // scoped still, nobody held
}

TEST_F(Closures, ACallableIsDroppedWhenItsBehaviourGoesOrTheSessionResets) {
  auto state = std::make_shared<int>(0);
  zym_hvid top = handler();
  zym::Connection c = h.on(top, "m", [state] { ++*state; });
  h.on(top, "m", [state] { ++*state; });
  // The local pointer and the captures of the two closures make 3. The second closure has no
  // connection kept here, so it is the session reset that has to let its capture go.
  EXPECT_EQ(state.use_count(), 3);
  c.disconnect();
  EXPECT_EQ(state.use_count(), 2);
  h.reset_session();
  EXPECT_EQ(state.use_count(), 1);
}

TEST_F(Closures, ACallableMayDestroyItsOwnBehaviourWhileItRuns) {
  zym_hvid top = handler();
  auto state = std::make_shared<int>(0);
  zym::Connection self;
  // The connection is captured by reference because it gets its value only after Host::on has
  // returned; a copy taken here would still be the empty one. The pointer is captured by value, so
  // its use count tells whether the callable is alive.
  self = h.on(top, "once", [&self, state] {
    self.disconnect();
    ++*state;  // its captures live until it returns
  });
  // The closure counts as having run although its behaviour was gone before the callable returned.
  EXPECT_EQ(h.send(top, "once").ran, 1u);
  EXPECT_EQ(*state, 1);
  EXPECT_EQ(state.use_count(), 1);
  EXPECT_EQ(h.send(top, "once").ran, 0u);
}

// A dispatch runs a closure's EXECUTE on its record, without the frame a
// call by name gets: it must still be the routine an error inside the
// callable names, leave the call stack as it found it when that error
// unwinds the send, and keep the passed-by count of the send it is in.
TEST_F(Closures, AnErrorInsideACallableNamesItsExecuteAndTheNextSendsCountAsBefore) {
  zym_hvid top = handler();
  bool fail = true;
  // Throws before the dispatch gets to the blocked closure made next, so the send is abandoned
  // partway. A pass-by count upset by that would show in the two sends at the end, which must each
  // give 2 held - 1 blocked = 1.
  h.on(top, "m", [&] {
    if (fail) h.call("NO_SUCH_ROUTINE_ANYWHERE");
  });
  zym::Connection blocked = h.on(top, "m", [] {});
  blocked.block();
  try {
    (void)h.send(top, "m");
    ADD_FAILURE() << "the callable's error did not reach the sender";
  } catch (const zym::Error& e) {
    EXPECT_EQ(e.code(), zym::err::NoSuchRoutine);
    EXPECT_EQ(e.routine(), "ZYMHOSTCLOSURE::EXECUTE");
  }
  EXPECT_TRUE(zym::rt().calls.empty());
  fail = false;
  EXPECT_EQ(h.send(top, "m").ran, 1u);
  EXPECT_EQ(h.send(top, "m").ran, 1u);
}

// Called by hand, EXECUTE runs the callable with what it is given, and a
// call it cannot take is refused as for any method.
TEST_F(Closures, ExecuteCalledByHandRunsTheCallableOrIsRefused) {
  zym_hvid top = handler();
  std::vector<int64_t> seen;
  zym::Connection c = h.on(top, "m", [&](Value& d) { seen.push_back(d.is_undef() ? -1 : d.integer()); });
  h.call_method(c.hvid(), "EXECUTE", {Value::long32(5)});
  // Without an argument the callable still gets a Value, an undefined one, which it has to test
  // for before reading an integer; the test records that as -1.
  h.call_method(c.hvid(), "EXECUTE");
  EXPECT_EQ(seen, (std::vector<int64_t>{5, -1}));
  try {
    // The object itself counts as an argument, so two values make three, one more than EXECUTE
    // accepts.
    h.call_method(c.hvid(), "EXECUTE", {Value::long32(1), Value::long32(2)});
    ADD_FAILURE() << "three arguments were taken";
  } catch (const zym::Error& e) {
    EXPECT_EQ(e.code(), zym::err::ArgCount);
  }
  // Asked for a result, as a function: a procedure has none to give.
  zym_ident execute = ZYM_IdentHash("EXECUTE", 0, 0, ZYM_ACT_UNWIND);
  zym_heapvar* record = ZYM_ObjValidate(c.hvid(), ZYM_ACT_UNWIND);
  // The 1 after the record asks for a result and the 0 gives the number of arguments. The same
  // refusal comes back as a null pointer under ZYM_ACT_NULL and as an exception under
  // ZYM_ACT_UNWIND, and in neither case does the callable run, so the list keeps its two entries.
  EXPECT_EQ(ZYM_ObjCallMethodOnLive(ZYM_ACT_NULL, execute, record, 1, 0, nullptr), nullptr);
  EXPECT_THROW(ZYM_ObjCallMethodOnLive(ZYM_ACT_UNWIND, execute, record, 1, 0, nullptr), zym::Error);
  EXPECT_EQ(seen.size(), 2u);
}

// A callable that calls its own EXECUTE again and again is stopped as any
// call nested too deeply, not by the machine stack running out.
TEST_F(Closures, ACallableCallingItsOwnExecuteEndlesslyIsStoppedWithAnError) {
  zym_hvid top = handler();
  zym_ident execute = ZYM_IdentHash("EXECUTE", 0, 0, ZYM_ACT_UNWIND);
  uint64_t depth = 0;
  zym::Connection self;
  self = h.on(top, "m", [&] {
    ++depth;
    // The HVID is read through the captured reference at each call, since the connection is filled
    // in only after the callable has been made.
    ZYM_ObjCallMethod(ZYM_ACT_UNWIND, execute, ZYM_ObjValidate(self.hvid(), ZYM_ACT_UNWIND), 0, 0, nullptr, nullptr, 0,
                      0);
  });
  try {
    (void)h.send(top, "m");
    ADD_FAILURE() << "the endless calls ended by themselves";
  } catch (const zym::Error& e) {
    EXPECT_EQ(e.code(), zym::err::TooDeep);
  }
  // Shows that the calls really nested and the error was not raised on the first few. The closure
  // outlives the unwinding, as the check below asks.
  EXPECT_GT(depth, 100u);
  EXPECT_TRUE(self.connected());
}

TEST_F(Closures, MadeUnregisteredItRunsOnlyOnceRegistered) {
  zym_hvid top = handler();
  scope(top, "later");
  int runs = 0;
  zym::ConnectOptions unregistered;
  // The behaviour object is made with its handler and message, but the handler does not hold it
  // until REGISTER is called, so the first send is scoped and runs nothing.
  unregistered.register_now = false;
  zym::Connection c = h.on(
      top, "later", [&] { ++runs; }, unregistered);
  EXPECT_EQ(h.send(top, "later").ran, 0u);
  h.call_method(c.hvid(), "REGISTER");
  EXPECT_EQ(h.send(top, "later").ran, 1u);
  EXPECT_EQ(runs, 1);
}

TEST_F(Closures, ARawCallbackGetsTheHostVariableAndItsDropRuns) {
  struct Seen {
    int calls = 0, drops = 0;
    int32_t last = 0;
  } seen;
  zym::Callback raw;
  raw.ctx = &seen;
  raw.call = [](void* ctx, zym_var* data) {
    auto* s = static_cast<Seen*>(ctx);
    ++s->calls;
    // A raw callback gets a null pointer when the send carries no data and must test for it.
    // Reading the long member without looking at the type holds here because the test sends a
    // 32-bit integer.
    s->last = data ? data->value.l : -1;
  };
  raw.drop = [](void* ctx) { ++static_cast<Seen*>(ctx)->drops; };
  zym_hvid top = handler();
  zym::Connection c = h.on(top, "raw", raw);
  (void)h.send(top, "raw", Value::long32(42));
  EXPECT_EQ(seen.last, 42);
  (void)h.send(top, "raw");
  EXPECT_EQ(seen.last, -1);
  // Destroying the behaviour by its HVID drops the callback just as disconnecting does. It has to
  // happen before the test returns, because the drop writes into a local variable.
  h.destroy(c.hvid());
  EXPECT_EQ(seen.calls, 2);
  EXPECT_EQ(seen.drops, 1);
}

TEST_F(Closures, RefusalsLeaveNothingAndDropTheCallable) {
  auto state = std::make_shared<int>(0);
  zym_hvid message = h.create("ZYMFWMESSAGE");
  // Counted after the message object is made, which stays, so that a refused call leaving a
  // half-made behaviour behind would raise the number.
  const size_t before = h.stats().heap_vars;
  EXPECT_THROW(h.on(message, "m", [state] {}), zym::Error);  // not a handler
  EXPECT_THROW(h.on(0, "m", zym::Callback{}), zym::Error);   // nothing to call
  EXPECT_THROW(h.bind("", [state] {}), zym::Error);
  zym::ConnectOptions nul;
  // The explicit length of 3 keeps the nul byte inside the name; built from the literal alone the
  // string would end at "a", an ordinary name.
  nul.name = std::string("a\0b", 3);
  EXPECT_THROW(h.on(
                   0, "m", [state] {}, nul),
               zym::Error);
  EXPECT_EQ(state.use_count(), 1);
  EXPECT_EQ(h.stats().heap_vars, before);
}

TEST_F(Closures, QueriesGiveTheirAnswerOrNothing) {
  zym_hvid top = handler();
  scope(top, "can-undo?");
  // No answer looks the same whether the query is scoped with nobody held or scoped nowhere: both
  // give nullopt.
  EXPECT_EQ(h.ask(top, "can-undo?"), std::nullopt);
  EXPECT_EQ(h.ask(top, "nobody-scopes-this?"), std::nullopt);
  // The data of a query is a reference to the query object, and the answer travels back by
  // SETRESULT on it, not as the callable's return value.
  h.on(top, "can-undo?", [&](Value& q) { h.call_method(q.hvid(), "SETRESULT", {Value::byte(1)}); });
  EXPECT_EQ(h.ask(top, "can-undo?"), Value::byte(1));
  const size_t before = h.stats().heap_vars;
  (void)h.ask(top, "can-undo?");
  EXPECT_EQ(h.stats().heap_vars, before);  // the query and its result are gone
}

// ---- across a save and restore --------------------------------------------------------

class ClosuresRestored : public Closures {
 protected:
  void TearDown() override {
    // Bindings belong to the host and outlast reset_session, so without this a callable bound to
    // "paste" would still answer in a later test.
    h.unbind("paste");
    Closures::TearDown();
  }
  // A handler with a named and an unnamed closure behaviour, saved; then a
  // new session.
  void save_and_reset() {
    zym_hvid top = handler();
    scope(top, "paste");
    zym::ConnectOptions named;
    // The name is what links a restored closure to a callable given to bind. The closure made
    // after it has none, so after a restore it has nothing to run and each send passes it by.
    named.name = "paste";
    h.on(
        top, "paste", [] {}, named);
    h.on(top, "paste", [] {});
    h.set_var("EDITOR", Value::objref(top));
    // Saving the one variable takes along the handler it refers to and the behaviours that handler
    // holds. It has to come before the reset, which destroys them.
    h.save(file, {"EDITOR"});
    h.reset_session();
  }
};

TEST_F(ClosuresRestored, UnboundOnesAreReportedPassedByAndKept) {
  save_and_reset();
  zym::RestoreResult r = h.restore(file, zym::RestoreOptions{});
  zym_hvid top = h.get_var("EDITOR").hvid();
  ASSERT_EQ(r.unbound.size(), 2u);
  EXPECT_EQ(r.unbound[0].name, "paste");
  EXPECT_EQ(r.unbound[1].name, "");
  for (const zym::UnboundClosure& u : r.unbound) {
    EXPECT_EQ(u.message, "paste");
    EXPECT_EQ(u.handler, top);
    EXPECT_TRUE(h.is_object(u.behaviour));
  }
  zym::SendOutcome out = h.send(top, "paste");
  // The handler's scope came back with it, so the message is answered there even though both
  // closures are passed by.
  EXPECT_TRUE(out.handled);
  EXPECT_EQ(out.ran, 0u);
  int runs = 0;
  h.bind("paste", [&] { ++runs; });  // after the restore
  EXPECT_EQ(h.send(top, "paste").ran, 1u);
  EXPECT_EQ(runs, 1);
  // The unnamed closure never gets a callable, yet the handler goes on holding it: two held, one
  // run.
  EXPECT_EQ(h.call_method(top, "BEHAVIORS", {Value::string("paste")}).elements().size(), 2u);
}

TEST_F(ClosuresRestored, BoundBeforeTheRestoreItRunsAtOnceAndIsNotReported) {
  save_and_reset();
  int runs = 0;
  h.bind("paste", [&] { ++runs; });
  zym::RestoreResult r = h.restore(file, zym::RestoreOptions{});
  ASSERT_EQ(r.unbound.size(), 1u);
  EXPECT_EQ(r.unbound[0].name, "");
  EXPECT_EQ(h.send(h.get_var("EDITOR").hvid(), "paste").ran, 1u);
  EXPECT_EQ(runs, 1);
}

TEST_F(ClosuresRestored, TheRestorePassRunsByItselfUnlessAskedNotTo) {
  save_and_reset();
  h.bind("paste", [] {});
  zym::RestoreOptions no_pass;
  no_pass.run_restore_pass = false;
  h.restore(file, no_pass);
  zym_hvid top = h.get_var("EDITOR").hvid();
  std::vector<Value> behaviours = h.call_method(top, "BEHAVIORS", {Value::string("paste")}).elements();
  // Reads 0 as long as the restore pass has not run over the object and 1 afterwards, which tells
  // the two restores apart.
  EXPECT_EQ(h.field(behaviours[0].hvid(), "ZYMFWSAVEABLE_TOP").real(), 0.0);
  h.reset_session();
  h.restore(file, zym::RestoreOptions{});
  top = h.get_var("EDITOR").hvid();
  behaviours = h.call_method(top, "BEHAVIORS", {Value::string("paste")}).elements();
  EXPECT_EQ(h.field(behaviours[0].hvid(), "ZYMFWSAVEABLE_TOP").real(), 1.0);
  // Again by hand: nothing changes.
  std::vector<Value> all{Value::objref(top), behaviours[0], behaviours[1]};
  // A second pass must not register the behaviours twice: the handler still lists the same two in
  // the same order, and the send runs the named one once. That it runs at all also shows that the
  // binding made at the start outlasted the reset.
  h.call("ZYMFWSAVEABLERESTOREARRAY", {Value::array(zym::Type::ObjRef, all)});
  EXPECT_EQ(h.call_method(top, "BEHAVIORS", {Value::string("paste")}).elements(), behaviours);
  EXPECT_EQ(h.send(top, "paste").ran, 1u);
}

TEST_F(ClosuresRestored, BindingAgainReplacesTheCallableEvenFromInsideIt) {
  save_and_reset();
  auto first = std::make_shared<int>(0);
  int second = 0;
  h.bind("paste", [this, first] {
    ++*first;
    h.bind("paste", [] {});  // drops this callable once it returns
    // Uses a capture after the replacement, which works only because the old callable is kept
    // until it returns. A count of 2 shows both increments happened, and a use count of 1 after
    // the send shows it was then dropped.
    ++*first;
  });
  h.restore(file, zym::RestoreOptions{});
  EXPECT_EQ(h.send(h.get_var("EDITOR").hvid(), "paste").ran, 1u);
  EXPECT_EQ(*first, 2);
  EXPECT_EQ(first.use_count(), 1);
  h.bind("paste", [&] { ++second; });
  (void)h.send(h.get_var("EDITOR").hvid(), "paste");
  EXPECT_EQ(second, 1);
}

}  // namespace

// ---- a closure's life: it ends with its handler; names follow bind and unbind -----------

namespace {

// Counts the calls and drops of a callable made for a test.
struct Tally {
  int calls = 0, drops = 0;
  zym::Callback callback() {
    // The members are filled by position: call, context, drop. The context is this Tally, so
    // closures made from the same one add to the same two counters.
    return zym::Callback{[](void* t, zym_var*) { ++static_cast<Tally*>(t)->calls; }, this,
                         [](void* t) { ++static_cast<Tally*>(t)->drops; }};
  }
};

}  // namespace

TEST_F(Closures, AClosureEndsWithTheHandlerItAnswersTo) {
  Tally t;
  h.on(0, "x", t.callback()).disconnect();  // the top-level handler, made on first need, stays
  const size_t before = h.stats().heap_vars;
  std::vector<zym::Connection> made;
  for (int i = 0; i < 100; ++i) {
    // The zym::Object owns the handler and destroys it at the end of each round; the closure
    // connected to it has to go too, or the heap count would grow with every round.
    zym::Object w = h.make("ZYMFWMESSAGEHANDLER");
    zym::ConnectOptions named;
    if (i % 2) named.name = "life-test";
    made.push_back(h.on(w, "x", t.callback(), named));
  }
  EXPECT_EQ(h.stats().heap_vars, before);
  // One drop from the closure disconnected at the start and one for each of the 100 handlers,
  // whether the closure had a name or not.
  EXPECT_EQ(t.drops, 101);
  for (const zym::Connection& c : made) EXPECT_FALSE(c.connected());
  h.unbind("life-test");

  // Moved by SETHANDLER, it follows its new handler and not the old one.
  zym::Object a = h.make("ZYMFWMESSAGEHANDLER"), b = h.make("ZYMFWMESSAGEHANDLER");
  zym::Connection moved = h.on(a, "x", t.callback());
  h.call_method(moved.hvid(), "SETHANDLER", {Value::objref(b.hvid())});
  // Only the handler the closure has left is destroyed here, so no drop is due yet; resetting the
  // other one brings the count from 101 to 102.
  a.reset();
  EXPECT_TRUE(moved.connected());
  b.reset();
  EXPECT_FALSE(moved.connected());
  EXPECT_EQ(t.drops, 102);

  // Other behaviours keep the framework's rule: CLEANUP leaves them, unregistered.
  zym::Object c = h.make("ZYMFWMESSAGEHANDLER");
  zym_hvid plain = h.create("ZYMFWPROCBEHAV", {{"HANDLER", Value::objref(c.hvid())},
                                               {"MESSAGESTRING", Value::string("x")},
                                               {"PROCEDURE", Value::string("NOTHING")}});
  c.reset();
  EXPECT_TRUE(h.is_object(plain));
  h.destroy(plain);
}

TEST_F(Closures, AClosureWhoseHandlerIsDestroyedWhileItRunsEndsWhenItReturns) {
  zym_hvid w = handler();
  scope(w, "x");
  auto state = std::make_shared<int>(0);
  zym::Connection c = h.on(w, "x", [&, state] {
    // The end of the handler ends its closures, but this one is still running, so its captures
    // must last for the increment that follows.
    h.destroy(w);
    ++*state;
  });
  EXPECT_EQ(h.send(w, "x").ran, 1u);
  EXPECT_EQ(*state, 1);
  EXPECT_FALSE(c.connected());
  EXPECT_EQ(state.use_count(), 1);
}

TEST_F(Closures, ANamedClosureCallsWhatItsNameIsBoundToNowAndUnbindListsTheOnesLeft) {
  zym_hvid top = handler();
  scope(top, "paste");
  Tally own, bound;
  zym::ConnectOptions named;
  named.name = "paste-now";
  zym::Connection a = h.on(top, "paste", own.callback(), named);
  zym::Connection b = h.on(top, "paste", own.callback(), named);
  zym::Connection other = h.on(top, "paste", own.callback());
  EXPECT_EQ(h.send(top, "paste").ran, 3u);
  EXPECT_EQ(own.calls, 3);

  h.bind("paste-now", bound.callback());
  EXPECT_EQ(own.drops, 2);  // the named ones gave theirs up
  EXPECT_EQ(h.send(top, "paste").ran, 3u);
  EXPECT_EQ(bound.calls, 2);

  // Gives the closures left without a callable, in the order they were made. They shared the one
  // bound callable, so it is dropped once, not once for each closure.
  EXPECT_EQ(h.unbind("paste-now"), (std::vector<zym::Connection>{a, b}));
  EXPECT_EQ(bound.drops, 1);
  zym::SendOutcome out = h.send(top, "paste");
  EXPECT_TRUE(out.handled);
  EXPECT_EQ(out.ran, 1u);  // only the unnamed one: the others are passed by
  // Three calls in the first send, then one in each of the other two, where only the unnamed
  // closure still has its own callable: 3 + 1 + 1 = 5.
  EXPECT_EQ(own.calls, 5);
  EXPECT_TRUE(a.connected() && b.connected() && other.connected());
  EXPECT_TRUE(h.unbind("never-bound").empty());
}

TEST_F(Closures, ATriggerWithoutItsNumberSaysWhatIsMissing) {
  zym_hvid top = handler();
  scope(top, "press");
  h.create("ZYMFWDELAYARGBEHAV", {{"HANDLER", Value::objref(top)},
                                  {"MESSAGESTRING", Value::string("press")},
                                  {"DELAYMESSAGESTRING", Value::string("release")},
                                  {"OBJECT", Value::objref(top)},
                                  {"METHOD", Value::string("SCOPEMESSAGE")},
                                  {"REGISTER", Value::long32(1)}});
  // The send carries no data, so EXECUTE gets only the object itself, the one argument of the
  // report. The error text must hold both the host's count and the behaviour's own reason.
  try {
    (void)h.send(top, "press");
    ADD_FAILURE() << "a trigger without a number";
  } catch (const zym::Error& e) {
    EXPECT_EQ(e.code(), zym::err::ArgCount);
    EXPECT_EQ(e.routine(), "ZYMFWDELAYARGBEHAV::EXECUTE");
    EXPECT_NE(e.text().find("1 argument given, 2 accepted"), std::string::npos) << e.what();  // the host's own report
    EXPECT_NE(e.text().find("must carry a number"), std::string::npos) << e.what();
  }
  // With a number as data the same behaviour accepts the message, so the refusal came from the
  // missing argument and not from how the behaviour was set up.
  EXPECT_TRUE(h.send(top, "press", Value::long32(3)).handled);
}
