// thread_test.cpp -- the host belongs to the thread that made it: every
// embedding call from another thread is refused with a clear error and
// changes nothing.
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "host/errors.hpp"
#include "tests/embed/embed_fixture.hpp"

namespace {

using zym::Value;

// These tests use the host from a second thread while the fixture's own thread waits in join, so
// the two never touch it at the same moment. The first records the host's state, runs a table of
// labelled calls, each on a new thread, and compares the state afterwards. The second lets owning
// handles die on another thread, where there is no caller to throw to, and what it expects depends
// on whether NDEBUG is defined. The checks themselves run on the fixture's thread, since even
// reading calls such as stats are refused elsewhere.
class OneThread : public embed::Session {};

TEST_F(OneThread, EveryCallFromAnotherThreadIsRefusedAndChangesNothing) {
  zym_hvid top = handler();
  scope(top, "m");
  int runs = 0;
  zym::Connection c = h.on(top, "m", [&] { ++runs; });
  // Made here, on the host's thread, so the entries that use it test the call and not the lookup
  // of the name.
  zym::MethodHandle send = h.method_handle("SENDMESSAGE");
  h.set_var("KEPT", Value::long32(1));
  // Taken after the setup above, so the handler, the connection and KEPT are in both counts.
  const zym::Stats before = h.stats();
  const zym_hvid next = h.next_hvid();

  using Call = std::pair<const char*, std::function<void()>>;
  // Many entries would leave a trace if they got through: set_var would turn KEPT from 1 to 2, and
  // advance_hvid would move the next hvid on by 100.
  std::vector<Call> calls{
      {"create", [&] { (void)h.create("ZYMFWMESSAGEHANDLER"); }},
      {"make", [&] { (void)h.make("ZYMFWMESSAGEHANDLER"); }},
      {"destroy", [&] { h.destroy(top); }},
      {"call by name", [&] { h.call_method(top, "SENDMESSAGE", {Value::string("m")}); }},
      {"call through a handle", [&] { h.call_method(top, send, {Value::string("m")}); }},
      {"call if live", [&] { (void)h.call_method_if_live(top, send, std::vector<Value>{Value::string("m")}); }},
      {"send", [&] { (void)h.send(top, "m"); }},
      {"ask", [&] { (void)h.ask(top, "m"); }},
      {"on", [&] { h.on(top, "m", [] {}); }},
      {"bind", [&] { h.bind("thread-test", [] {}); }},
      {"disconnect", [&] { c.disconnect(); }},
      {"block", [&] { c.block(); }},
      {"connected", [&] { (void)c.connected(); }},
      {"set_var", [&] { h.set_var("KEPT", Value::long32(2)); }},
      {"get_var", [&] { (void)h.get_var("KEPT"); }},
      {"delete_var", [&] { h.delete_var("KEPT"); }},
      {"set_field", [&] { h.set_field(top, "MYHANDLER", Value::objref(0)); }},
      {"field", [&] { (void)h.field(top, "MYHANDLER"); }},
      {"is_object", [&] { (void)h.is_object(top); }},
      {"new_pointer", [&] { (void)h.new_pointer(Value::long32(1)); }},
      {"advance_hvid", [&] { h.advance_hvid(next + 100); }},
      {"define_procedure", [&] { h.define_procedure("THREAD_TEST_PROC", [](zym::Args&) {}); }},
      {"save", [&] { h.save(file, {"KEPT"}); }},
      {"restore", [&] { (void)h.restore(file); }},
      {"reset_session", [&] { h.reset_session(); }},
      {"stats", [&] { (void)h.stats(); }},
      {"graph", [&] { (void)h.graph(); }},
      {"trace", [&] { h.trace(true); }},
  };
  for (auto& [what, call] : calls) {
    // Fresh for each call, so an earlier refusal cannot pass for this one; a call that simply
    // returns leaves code at 0 and fails the check.
    std::string refused;
    int code = 0;
    std::thread other([&] {
      // The error has to be caught inside the thread, because an exception leaving a thread's
      // function ends the process.
      try {
        call();
      } catch (const zym::Error& e) {
        code = e.code();
        refused = e.what();
      }
    });
    // Joining before the checks makes the other thread's writes to code and refused visible here.
    other.join();
    EXPECT_EQ(code, zym::err::WrongThread) << what;
    EXPECT_NE(refused.find("another"), std::string::npos) << what << ": " << refused;
  }
  EXPECT_TRUE(c.connected());
  EXPECT_FALSE(c.blocked());
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(h.tracing());
  EXPECT_FALSE(h.routine_exists("THREAD_TEST_PROC"));
  EXPECT_FALSE(h.bound("thread-test"));
  EXPECT_EQ(h.get_var("KEPT"), Value::long32(1));
  EXPECT_EQ(h.next_hvid(), next);
  const zym::Stats after = h.stats();
  EXPECT_EQ(after.heap_vars, before.heap_vars);
  EXPECT_EQ(after.temporaries, before.temporaries);
  // The connection c is the only one on "m"; an `on` that had got through would have added a
  // second.
  EXPECT_EQ(h.send(top, "m").ran, 1u);  // and the host's own thread goes on
}

}  // namespace

namespace {

// A handle let go on another thread cannot destroy there, and a destructor
// cannot throw: it says so on standard error, naming the object (fatal in a
// debug build), and the object stays.
TEST_F(OneThread, AHandleLetGoOnAnotherThreadSaysSo) {
  zym_hvid top = handler();
  struct Case {
    const char* what;
    // Returns the hvid, since the handle that knew it is gone by then.
    std::function<zym_hvid()> make_and_let_go;
  };
  std::vector<Case> cases{
      {"an owned object",
       [&] {
         // Holding the handle through a unique_ptr lets its destructor be run at a chosen moment
         // on a chosen thread, by reset.
         auto o = std::make_unique<zym::Object>(h.make("ZYMFWMESSAGEHANDLER"));
         zym_hvid id = o->hvid();
         std::thread([&] { o.reset(); }).join();
         return id;
       }},
      {"a scoped connection",
       [&] {
         auto c = std::make_unique<zym::ScopedConnection>(h.on(top, "m", [] {}));
         // A connection has an hvid of its own, so both cases can be checked with the same
         // is_object call.
         zym_hvid id = c->get().hvid();
         std::thread([&] { c.reset(); }).join();
         return id;
       }},
  };
  for (const Case& k : cases) {
#ifdef NDEBUG
    testing::internal::CaptureStderr();
    zym_hvid id = k.make_and_let_go();
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("#" + std::to_string(id)), std::string::npos) << k.what << ": " << said;
    EXPECT_NE(said.find("the host belongs to the thread that made it"), std::string::npos) << k.what;
    EXPECT_TRUE(h.is_object(id)) << k.what;  // left, not destroyed from the wrong thread
    // No handle owns it any more, so it is destroyed by its hvid, this time on the host's thread.
    h.destroy(id);
#else
    // The case runs in a child process, so this one survives and has no leftover object to
    // destroy.
    EXPECT_DEATH(k.make_and_let_go(), "thread the host does not belong to") << k.what;
#endif
  }
}

}  // namespace
