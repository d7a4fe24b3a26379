// embed_test.cpp -- the embedding API: loading modules (and the loader's
// failures), named variables, pointers, stats and session reset.
#include "tests/host/host_fixture.hpp"

namespace {

using hosttest::expect_error;
using hosttest::HostTest;
using zym::Arg;
using zym::Value;

class Embed : public HostTest {};

TEST_F(Embed, LoadsAModuleThatResolvesTheHostsOperations) {
  if (!h.routine_exists("TESTMOD_TWICE")) {
    ASSERT_EQ(h.load_module(ZYM_TEST_MODULE), 1);
  }
  EXPECT_EQ(h.call("TESTMOD_TWICE", {Value::long32(21)}), Value::long32(42));
  // A second load is refused by name and leaves the first one working.
  expect_error([&] { h.load_module(ZYM_TEST_MODULE); }, "", "already loaded");
  EXPECT_EQ(h.call("TESTMOD_TWICE", {Value::long32(2)}), Value::long32(4));
  int64_t before = h.call("TESTMOD_RESETS").integer();
  h.reset_session();
  EXPECT_EQ(h.call("TESTMOD_RESETS").integer(), before + 1);  // the module's reset ran
}

TEST_F(Embed, LoaderFailuresCarryTheLoadersText) {
  expect_error([&] { h.load_module("/nonexistent/zym_nothing.so"); }, "", "/nonexistent/zym_nothing.so");
  expect_error([&] { h.load_module("/nonexistent/zym_nothing.so"); }, "", "No such file");
  expect_error([&] { h.load_module(ZYM_NO_ENTRY_MODULE); }, "", "has no ZYM_Load");
}

TEST_F(Embed, InProcessModuleSeesTheFaults) {
  static int loads = 0;
  auto load = +[]() -> int {
    ++loads;
    static const zym_message_def defs[] = {{"M", "text"}};
    return ZYM_MessageDefineBlock("ZYM_MBLK_INPROC", 1, defs) != nullptr;
  };
  h.set_faults({.refuse_message_blocks = true});
  EXPECT_EQ(h.load_module("inproc", load, nullptr), 0);
  h.set_faults({});
  EXPECT_EQ(h.load_module("inproc", load, nullptr), 1);
  EXPECT_EQ(loads, 2);
}

TEST_F(Embed, FailingModuleResetStillEmptiesTheSession) {
  static bool loaded = false;
  static bool fail = false;
  if (!loaded) {
    loaded = true;
    h.load_module(
        "failing-reset", [] { return 1; },
        [] {
          if (fail) ZYM_Message(ZYM_MSG_FREE_TEXT, ZYM_ACT_UNWIND, "reset refused");
        });
  }
  h.new_pointer(Value::long32(1));
  h.set_var("x", Value::long32(1));
  fail = true;
  expect_error([&] { h.reset_session(); }, "", "reset refused");
  fail = false;
  EXPECT_EQ(h.stats().heap_vars, 0u);
  EXPECT_EQ(h.stats().named_vars, 0u);
}

TEST_F(Embed, NamedVariablesAndReferences) {
  h.set_var("Counter", Value::long32(1));
  EXPECT_TRUE(h.has_var("Counter"));
  EXPECT_FALSE(h.has_var("counter_x"));
  if (!h.routine_exists("BUMP"))
    h.define_procedure(
        "BUMP", [](zym::Args& a) { a.set(0, Value::long32(static_cast<int32_t>(a.get(0).integer() + 1))); }, 1, 1);
  h.call("BUMP", {Arg::ref("Counter")});
  EXPECT_EQ(h.get_var("Counter"), Value::long32(2));
  h.call("BUMP", {Value::long32(5)});  // a value: the callee writes a temporary
  h.set_var("out", Value());
  h.call("BUMP", {Arg::ref("Counter")});
  EXPECT_EQ(h.var_names(), (std::vector<std::string>{"Counter", "out"}));
  h.delete_var("out");
  h.delete_var("out");
  expect_error([&] { h.get_var("out"); }, "", "no variable named out");
  EXPECT_EQ(h.stats().named_vars, 1u);
}

// A call holds the variables passed to it by reference: deleting one
// meanwhile (a Lua box collected, say) takes its name at once, but the
// variable itself lives until the call returns, so the callee never reads
// or writes freed memory, and nothing is left behind afterwards.
TEST_F(Embed, VariableDeletedWhileACallHoldsItLivesUntilTheCallReturns) {
  if (!h.routine_exists("DROP_HELD"))
    h.define_procedure(
        "DROP_HELD",
        [](zym::Args& a) {
          zym::Host& host = zym::host();
          host.delete_var("held");
          host.delete_var("held_kw");
          EXPECT_FALSE(host.has_var("held"));
          EXPECT_EQ(a.get(0), Value::string("passed by reference"));
          EXPECT_EQ(a.keyword("KW"), Value::string("as a keyword"));
          a.set(0, Value::string("written after the delete"));
          host.set_var("held", Value::long32(1));  // a new variable of the name
        },
        1, 1, true);
  size_t strings = zym::rt().strings.live();
  h.set_var("held", Value::string("passed by reference"));
  h.set_var("held_kw", Value::string("as a keyword"));
  h.call("DROP_HELD", {Arg::ref("held")}, {{"KW", Arg::ref("held_kw")}});
  EXPECT_EQ(h.get_var("held"), Value::long32(1));
  EXPECT_FALSE(h.has_var("held_kw"));
  EXPECT_EQ(zym::rt().strings.live(), strings);
  EXPECT_TRUE(zym::rt().lent.empty() && zym::rt().unnamed.empty());
}

TEST_F(Embed, PointersHoldValues) {
  zym_hvid p = h.new_pointer(Value::string("first"));
  EXPECT_EQ(h.deref(p), Value::string("first"));
  h.assign(p, Value::array(zym::Type::Double, {Value::real(1.5)}));
  EXPECT_EQ(h.deref(p), Value::array(zym::Type::Double, {Value::real(1.5)}));
  EXPECT_THROW(h.assign(p, Value::array(zym::Type::Long, {Value::string("x")})), zym::Error);
  EXPECT_EQ(h.deref(p), Value::array(zym::Type::Double, {Value::real(1.5)}));
  h.assign(p, Value::string("second"));
  size_t strings = zym::rt().strings.live();
  h.free_pointer(p);
  EXPECT_EQ(zym::rt().strings.live(), strings - 1);  // its string went with it
  EXPECT_EQ(h.stats().heap_vars, 0u);
}

TEST_F(Embed, HeldPointersAreReadOnlyToPrograms) {
  zym_hvid p = h.new_pointer(Value::string("registry entry"));
  zym::rt().heap.find(p)->flags |= ZYM_HV_HELD;  // as a module marks what it keeps
  expect_error([&] { h.assign(p, Value::long32(7)); }, "", "held by a module");
  expect_error([&] { h.free_pointer(p); }, "", "held by a module");
  EXPECT_EQ(h.deref(p), Value::string("registry entry"));
}

TEST_F(Embed, ResetIsRefusedInsideACommand) {
  if (!h.routine_exists("TRY_RESET"))
    h.define_procedure(
        "TRY_RESET", [](zym::Args&) { zym::host().reset_session(); }, 0, 0);
  expect_error([&] { h.call("TRY_RESET"); }, "TRY_RESET", "cannot be reset while a command runs");
}

}  // namespace
