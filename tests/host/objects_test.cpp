// objects_test.cpp -- objects: creation with INIT and keywords, INIT that
// refuses or fails, destruction with the most derived CLEANUP.
#include <string>
#include <vector>

#include "tests/host/host_fixture.hpp"

namespace {

using hosttest::expect_error;
using hosttest::HostTest;
using zym::Value;

// Follows host objects from creation through INIT, which may accept, refuse or fail, to
// destruction through CLEANUP or a session reset. The fixture defines four small classes on the
// process-wide host, and the tests drive them both through the zym::Host methods and through the
// ZYM_ calls a module makes. The CLEANUP routines of OBASE and ODERIVED append their own names to
// this log, which is how a test sees which cleanup ran and how often. The log is shared by the
// tests, so each one clears it just before the step it watches.
std::vector<std::string> g_log;

class Objects : public HostTest {
 protected:
  static void SetUpTestSuite() {
    zym::Host& h = zym::host();
    // Suite setup can run again in one process, as with --gtest_repeat, while the host keeps its
    // classes. Finding OBASE::INIT means the four were defined before.
    if (h.routine_exists("OBASE::INIT")) return;
    zym::ClassDef base{"OBASE", "", {{"OK", zym::Type::Long}, {"LABEL", zym::Type::String}}, {}};
    base.methods.push_back({"INIT", nullptr,
                            [](zym::Args& a) {
                              auto mode = a.keyword("MODE");
                              // The result decides the outcome: without MODE, m is 1 and the
                              // object is kept; MODE 0 returns 0 and create gives 0; MODE 2
                              // unwinds before LABEL is looked at.
                              int64_t m = mode ? mode->integer() : 1;
                              if (m == 2)
                                ZYM_Message(ZYM_MSG_FREE_TEXT, ZYM_ACT_UNWIND, "INIT failed on purpose (%d)", 2u);
                              if (auto label = a.keyword("LABEL")) {
                                // self() is only an id, so the heap variable behind it is looked
                                // up first; the text is then stored straight into the LABEL
                                // field's descriptor.
                                zym_heapvar* hv = ZYM_ObjValidate(a.self(), 2);
                                ZYM_StrStore(
                                    static_cast<zym_string*>(ZYM_StructGetTagAddress(&hv->var, "LABEL", 0, 0, 2)),
                                    label->string().c_str());
                              }
                              return Value::long32(static_cast<int32_t>(m));
                            },
                            1, 1, true});
    // The body sits in the procedure slot, while INIT's sits in the function slot because its
    // result counts.
    base.methods.push_back({"CLEANUP", [](zym::Args&) { g_log.push_back("OBASE::CLEANUP"); }, nullptr, 1, 1});
    h.define_class(base);
    zym::ClassDef derived{"ODERIVED", "OBASE", {{"MORE", zym::Type::Double}}, {}};
    derived.methods.push_back({"CLEANUP",
                               [](zym::Args& a) {
                                 // Logged before the nested destroy, so a second run of CLEANUP
                                 // would show as a second entry.
                                 g_log.push_back("ODERIVED::CLEANUP");
                                 zym::host().destroy(a.self());  // asked again from inside: ignored
                               },
                               nullptr, 1, 1});
    h.define_class(derived);
    h.define_class({"ONOINIT", "", {{"N", zym::Type::Long}}, {}});
    h.define_class({"OFAILCLEAN",
                    "",
                    {},
                    {{"CLEANUP", [](zym::Args&) { ZYM_Message(ZYM_MSG_FREE_TEXT, ZYM_ACT_UNWIND, "cleanup failed"); },
                      nullptr, 1, 1}}});
  }
};

TEST_F(Objects, InitRunsWithKeywordsAndDecidesIfTheObjectExists) {
  zym_hvid a = h.create("obase", {{"LABEL", Value::string("first")}});
  ASSERT_NE(a, 0u);
  EXPECT_EQ(h.field(a, "LABEL"), Value::string("first"));
  EXPECT_EQ(h.field(a, "OK"), Value::long32(0));  // zeroed
  // Counted while the first object is alive; the refused and the failed creation must both come
  // back to this number.
  size_t live = h.stats().heap_vars;
  EXPECT_EQ(h.create("OBASE", {{"MODE", Value::long32(0)}}), 0u);  // INIT gave 0: no object
  EXPECT_EQ(h.stats().heap_vars, live);
  expect_error([&] { h.create("OBASE", {{"MODE", Value::long32(2)}}); }, "OBASE::INIT", "INIT failed on purpose (2)");
  EXPECT_EQ(h.stats().heap_vars, live);  // a failed INIT leaves no object behind
  EXPECT_NE(h.create("ONOINIT"), 0u);    // no INIT: created as zeroed
  expect_error([&] { h.create("ONOINIT", {{"X", Value::long32(1)}}); }, "", "has no INIT to take the keyword X");
  expect_error([&] { h.create("NOSUCHCLASS"); }, "", "no class named NOSUCHCLASS");
}

TEST_F(Objects, ObjNewFromModuleCodeGivesAReferenceOrZero) {
  zym_var* name = ZYM_StrToSTRING("OBASE");
  zym_var* argv[] = {name, nullptr};
  zym_kwargs refuse;
  zym_var* zero = ZYM_GettmpLong(0);
  // MODE 0 makes INIT refuse, which module code sees as an object reference holding 0, not as an
  // error.
  refuse.items.push_back({"MODE", zero});
  zym_var* none = ZYM_ObjNew(1, argv, &refuse);
  EXPECT_EQ(none->type, ZYM_T_OBJREF);
  EXPECT_EQ(none->value.hvid, 0u);
  zym_var* made = ZYM_ObjNew(1, argv, nullptr);
  ASSERT_EQ(made->flags, ZYM_V_TEMP);
  EXPECT_TRUE(h.is_object(made->value.hvid));
  zym_var* number = ZYM_GettmpLong(1);
  zym_var* bad[] = {number, nullptr};
  expect_error([&] { ZYM_ObjNew(1, bad, nullptr); }, "", "a class name must be a string (got 32-bit integer)");
  g_log.clear();
  zym_var* ref[] = {made, nullptr};
  ZYM_ObjDestroy(1, ref, nullptr);
  ZYM_ObjDestroy(1, ref, nullptr);  // gone already
  EXPECT_EQ(g_log, std::vector<std::string>{"OBASE::CLEANUP"});
  // A reference to a dead object is passed over quietly, but an argument of another type is an
  // error.
  expect_error([&] { ZYM_ObjDestroy(1, bad, nullptr); }, "", "an object reference is required (got 32-bit integer)");
}

TEST_F(Objects, DestroyRunsOnlyTheMostDerivedCleanup) {
  zym_hvid d = h.create("ODERIVED");
  g_log.clear();
  // The host doesn't go on to OBASE::CLEANUP after the derived one.
  h.destroy(d);
  EXPECT_EQ(g_log, std::vector<std::string>{"ODERIVED::CLEANUP"});
  EXPECT_FALSE(h.is_object(d));
  h.destroy(d);
  EXPECT_EQ(g_log.size(), 1u);
  zym_hvid f = h.create("OFAILCLEAN");
  expect_error([&] { h.destroy(f); }, "OFAILCLEAN::CLEANUP", "cleanup failed");
  EXPECT_FALSE(h.is_object(f));  // destroyed all the same
  // Pointers and objects are both heap variables with ids of one type, so each operation has to
  // check the kind it was given.
  zym_hvid p = h.new_pointer(Value::long32(1));
  expect_error([&] { h.destroy(p); }, "", "names a pointer heap variable, not an object");
  expect_error([&] { ZYM_ObjValidate(p, ZYM_ACT_UNWIND); }, "", "names a pointer heap variable, not an object");
  // The same dead id that destroy ignored above raises an error here, because validation has to
  // produce an object.
  expect_error([&] { ZYM_ObjValidate(d, ZYM_ACT_UNWIND); }, "", "names no live object");
  expect_error([&] { h.free_pointer(h.create("ONOINIT")); }, "", "names an object");
}

TEST_F(Objects, SessionResetDiscardsObjectsWithoutCleanup) {
  // The id is dropped on purpose: the object stays alive until the reset, so an empty log shows
  // that its CLEANUP was skipped.
  h.create("ODERIVED");
  h.set_var("keep", Value::long32(1));
  g_log.clear();
  h.reset_session();
  EXPECT_TRUE(g_log.empty());
  EXPECT_EQ(h.stats().heap_vars, 0u);
  EXPECT_EQ(h.stats().named_vars, 0u);
  EXPECT_TRUE(h.routine_exists("ODERIVED::CLEANUP"));
  EXPECT_NE(h.create("ODERIVED"), 0u);  // classes stay defined
}

}  // namespace
