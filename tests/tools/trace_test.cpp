// trace_test.cpp -- Host::trace: the road of every send, one indented line
// per step, nested sends under the behaviour that made them, an error where
// one unwound; nothing while off, and nothing changed either way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/embed.hpp"

namespace {

using zym::Value;

// Sends messages through a chain of two handlers with tracing on and compares the lines handed to
// the callback with the expected road. The procedures are defined once for the suite and stay
// usable across session resets, while the handlers and their scopes are rebuilt for each test.
// traced_send ties it together: it empties lines_, installs a callback that appends to it, then
// sends from the office. Tracing stays on after that until it is turned off.
zym::Host& H() {
  static bool loaded = zym::host().load_module(ZYM_MODULE_PATH) == 1;
  EXPECT_TRUE(loaded);
  return zym::host();
}

std::string handler(zym_hvid h) { return "ZYMFWMESSAGEHANDLER #" + std::to_string(h); }
std::string proc(zym_hvid h) { return "ZYMFWPROCBEHAV #" + std::to_string(h); }

class Trace : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    H().define_procedure(
        "TRACED_QUIET", [](zym::Args&) {}, 0, 1);
    // Sends "inner" from the handler in the named variable OFFICE.
    H().define_procedure(
        "TRACED_NESTED",
        [](zym::Args&) { H().call_method(H().get_var("OFFICE").hvid(), "SENDMESSAGE", {Value::string("inner")}); }, 0,
        1);
  }
  void SetUp() override {
    H().reset_session();
    building_ = H().create("ZYMFWMESSAGEHANDLER");
    office_ = H().create("ZYMFWMESSAGEHANDLER", {{"HANDLER", Value::objref(building_)}});
    H().set_var("OFFICE", Value::objref(office_));
    // A "hello" sent from the office must climb one level to be scoped, while "inner" is scoped
    // where it starts. The tests use both roads.
    H().call_method(building_, "SCOPEMESSAGE", {Value::string("hello")});
    H().call_method(office_, "SCOPEMESSAGE", {Value::string("inner")});
  }
  // The callback holds a pointer to this fixture, so tracing must end before the fixture is
  // destroyed, also when a test fails midway.
  void TearDown() override { H().trace(false); }

  zym_hvid behaviour(const char* message, const char* procedure, zym_hvid at) {
    return H().create("ZYMFWPROCBEHAV", {{"HANDLER", Value::objref(at)},
                                         {"MESSAGESTRING", Value::string(message)},
                                         {"PROCEDURE", Value::string(procedure)},
                                         {"REGISTER", Value::long32(1)}});
  }
  void traced_send(const char* message) {
    // Clearing first leaves only the latest send in lines_. If the send throws, the lines received
    // up to then remain and can be examined.
    lines_.clear();
    H().trace(true, [this](const std::string& line) { lines_.push_back(line); });
    H().call_method(office_, "SENDMESSAGE", {Value::string(message), Value::long32(1)});
  }

  zym_hvid building_ = 0, office_ = 0;
  std::vector<std::string> lines_;
};

TEST_F(Trace, ShowsTheWalkEachBehaviourAndNestedSends) {
  zym_hvid nested = behaviour("hello", "TRACED_NESTED", building_);
  zym_hvid quiet = behaviour("hello", "TRACED_QUIET", building_);
  zym_hvid inner = behaviour("inner", "TRACED_QUIET", office_);
  traced_send("hello");
  // Each level indents by two spaces: the send at 0, its handlers at 2, behaviours at 4, the
  // nested send at 6. The quiet behaviour comes last, after the nested send has finished.
  EXPECT_EQ(lines_, (std::vector<std::string>{
                        "send \"hello\"",
                        "  " + handler(office_) + ": not scoped here",
                        "  " + handler(building_) + ": scoped here",
                        "    run " + proc(nested),
                        "      send \"inner\"",
                        "        " + handler(office_) + ": scoped here",
                        "          run " + proc(inner),
                        "    run " + proc(quiet),
                    }));
}

TEST_F(Trace, ShowsADroppedMessageAndAnErrorWhereItUnwound) {
  behaviour("hello", "TRACED_NESTED", building_);
  // Creating a behaviour for an undefined procedure succeeds; the error comes only when it runs,
  // hence a "run" line before the unwinding.
  zym_hvid failing = behaviour("inner", "NO_SUCH_ROUTINE", office_);
  traced_send("nobody");
  // Guards front() and back(), which need a non-empty vector.
  ASSERT_GE(lines_.size(), 3u);
  EXPECT_EQ(lines_.front(), "send \"nobody\"");
  EXPECT_EQ(lines_.back(), "  no handler scopes it: dropped");
  EXPECT_THROW(traced_send("hello"), zym::Error);
  // Three lines lead to the nested behaviour's run line, three more cover the inner road, and two
  // report the unwinding, innermost first. Each of those is indented one step deeper than its
  // send: 8 for the send at 6, 2 for the one at 0.
  ASSERT_EQ(lines_.size(), 9u);
  EXPECT_EQ(lines_[6], "          run " + proc(failing));
  EXPECT_EQ(lines_[7], "        unwound by an error");  // the inner send
  EXPECT_EQ(lines_[8], "  unwound by an error");        // and the one that made it
  // Afterwards the depth is back: the next send starts at the left margin.
  traced_send("nobody");
  EXPECT_EQ(lines_.front(), "send \"nobody\"");
}

TEST_F(Trace, IsSilentWhenOffAndChangesNothing) {
  behaviour("hello", "TRACED_NESTED", building_);
  behaviour("inner", "TRACED_QUIET", office_);
  H().call_method(office_, "SENDMESSAGE", {Value::string("hello")});  // once untraced, so both runs find the same
  zym::Stats untraced_before = H().stats();
  traced_send("hello");
  zym::Stats after = H().stats();
  // Shows that the run really was traced; without it the equal totals would prove nothing.
  EXPECT_FALSE(lines_.empty());
  EXPECT_EQ(after.heap_vars, untraced_before.heap_vars);
  EXPECT_EQ(after.temporaries, untraced_before.temporaries);
  EXPECT_EQ(after.memory_blocks(), untraced_before.memory_blocks());
  EXPECT_TRUE(H().tracing());
  H().trace(false);
  EXPECT_FALSE(H().tracing());
  // Drops the lines of the traced run, so anything found below must come from the send made with
  // tracing off.
  lines_.clear();
  H().call_method(office_, "SENDMESSAGE", {Value::string("hello")});
  EXPECT_TRUE(lines_.empty());
}

}  // namespace
