// core_test.cpp -- the module frame seen from inside: the INIT keyword
// record as the host fills it, the keyword lists of every INIT method, the
// registration tables, and field positions. The module's code is linked in
// and loaded through its entry points, so internal operations are at hand.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fw/fw_behavior.hpp"
#include "fw/fw_delayargbehav.hpp"
#include "fw/fw_delaybehav.hpp"
#include "fw/fw_funcbehav.hpp"
#include "fw/fw_hashndlr.hpp"
#include "fw/fw_message.hpp"
#include "fw/fw_messhndlr.hpp"
#include "fw/fw_objbehav.hpp"
#include "fw/fw_procbehav.hpp"
#include "fw/fw_query.hpp"
#include "fw/fw_querybehav.hpp"
#include "fw/fw_saveable.hpp"
#include "host/embed.hpp"
#include "host/runtime.hpp"  // to see the host's pending keyword allocations
#include "module/fw_x.hpp"
#include "module/zym_glintwork.hpp"
#include "tests/module/inprocess.hpp"
#include "module/zym_glintwork_msg_arr.hpp"
#include "module/zym_glintwork_rtn_tbl.hpp"

namespace {

using zym::Type;
using zym::Value;

// ---- the INIT keyword record ------------------------------------------------------

struct ListCase {
  const char* cls;
  // The module's own table, read in place: an empty-named entry first, then one entry per keyword,
  // then an entry whose keyword is null.
  const zym_kw_def* list;
  // The names the table must list, in the same order as its entries, with the empty first entry
  // and the null last one left out.
  std::vector<std::string> keywords;
};

// One row for each class whose INIT receives keywords. ZYMFWSAVEABLE and ZYMDSMAP have no row
// because their INIT is registered without them. The names in each row stand in alphabetical
// order, which the format requires: the checker must reject a list that is out of order.
const std::vector<ListCase>& init_lists() {
  static const std::vector<ListCase> lists = {
      {"ZYMFWHASAHANDLER", hasAHandler_InitKeywords, {"HANDLER"}},
      {"ZYMFWMESSAGEHANDLER", messageHandler_InitKeywords, {"HANDLER"}},
      {"ZYMFWMESSAGE", message_InitKeywords, {"HANDLER", "MESSAGESTRING", "SCOPE"}},
      {"ZYMFWQUERY", query_InitKeywords, {"HANDLER", "MESSAGESTRING", "SCOPE"}},
      {"ZYMFWBEHAVIOR", behavior_InitKeywords, {"HANDLER", "MESSAGESTRING", "REGISTER", "SCOPE"}},
      {"ZYMFWFUNCBEHAV", funcBehav_InitKeywords, {"FUNCTION", "HANDLER", "MESSAGESTRING", "REGISTER", "SCOPE"}},
      {"ZYMFWPROCBEHAV", procBehav_InitKeywords, {"HANDLER", "MESSAGESTRING", "PROCEDURE", "REGISTER", "SCOPE"}},
      {"ZYMFWQUERYBEHAV", queryBehav_InitKeywords, {"HANDLER", "MESSAGESTRING", "REGISTER", "RESPONSE", "SCOPE"}},
      {"ZYMFWOBJBEHAV", objBehav_InitKeywords, {"HANDLER", "MESSAGESTRING", "METHOD", "OBJECT", "REGISTER", "SCOPE"}},
      {"ZYMFWDELAYBEHAV",
       delayBehav_InitKeywords,
       {"DELAYMESSAGESTRING", "HANDLER", "MESSAGESTRING", "METHOD", "OBJECT", "REGISTER", "SCOPE"}},
      {"ZYMFWDELAYARGBEHAV",
       delayArgBehav_InitKeywords,
       {"DELAYMESSAGESTRING", "HANDLER", "MESSAGESTRING", "METHOD", "OBJECT", "REGISTER", "SCOPE"}},
  };
  return lists;
}

// Where each keyword lands in the record, its type and its list flags.
struct KeywordEntry {
  uint8_t type;
  uint16_t flags;
  // Byte offsets into the keyword record, of the flag that says the keyword was given and of its
  // value. In every expected entry the value starts 4 bytes after its flag, as with HANDLER at 4
  // and 8.
  uint32_t present, value;
  bool operator==(const KeywordEntry&) const = default;
};

// METHOD, FUNCTION, PROCEDURE and RESPONSE all land at 44 and 48. They can share that slot because
// no class lists more than one of them; a class that took two would have one keyword overwrite the
// other.
KeywordEntry expected_entry(const std::string& keyword) {
  static const std::map<std::string, KeywordEntry> entries = {
      {"HANDLER", {ZYM_T_OBJREF, 0, 4, 8}},     {"MESSAGESTRING", {ZYM_T_STRING, 0, 12, 16}},
      {"SCOPE", {ZYM_T_LONG, 0x4000, 28, 32}},  {"REGISTER", {ZYM_T_LONG, 0x4000, 36, 40}},
      {"METHOD", {ZYM_T_STRING, 0, 44, 48}},    {"FUNCTION", {ZYM_T_STRING, 0, 44, 48}},
      {"PROCEDURE", {ZYM_T_STRING, 0, 44, 48}}, {"RESPONSE", {ZYM_T_UNDEF, 0x3000, 44, 48}},
      {"OBJECT", {ZYM_T_OBJREF, 0, 60, 64}},    {"DELAYMESSAGESTRING", {ZYM_T_STRING, 0, 68, 72}},
  };
  // at() throws for a keyword that has no row, so a keyword newly added to a class list fails the
  // test until its position is written down here.
  return entries.at(keyword);
}

TEST(InitKeywordLists, EveryClassListsItsKeywordsInTheHostsFormat) {
  for (const ListCase& c : init_lists()) {
    SCOPED_TRACE(c.cls);
    const char* problem = fw_keyword_list_problem(c.list);
    EXPECT_EQ(problem, nullptr) << problem;
    std::vector<std::string> names;
    // Starts one past the empty first entry and stops at the null keyword, so the walk depends on
    // that last entry being present.
    for (const zym_kw_def* d = c.list + 1; d->keyword != nullptr; ++d) {
      names.push_back(d->keyword);
      // The extra parentheses keep the commas inside the braces from being taken as separators of
      // macro arguments. The mask is not compared here; it is left to fw_keyword_list_problem,
      // which must reject any entry whose mask is not 1.
      EXPECT_EQ((KeywordEntry{d->type, d->flags, d->present_offset, d->value_offset}), expected_entry(d->keyword))
          << d->keyword;
    }
    EXPECT_EQ(names, c.keywords);
  }
}

// Each list breaks one rule and keeps the others, so a rule dropped from the checker shows as one
// named case. For instance 76 and 80 keep the 4-byte distance but run past the record, 0 and 4
// keep it but cover the host's word, while 4 and 12 stay inside the record but lie 8 apart.
// ZYM_T_UNDEF is wrong here only together with zero flags: RESPONSE has that type with other flags
// and must pass.
TEST(InitKeywordLists, CheckerFindsMalformedLists) {
  const zym_kw_def first{"", 0, 0, 0, 0, 0};
  const zym_kw_def last{nullptr, 0, 0, 0, 0, 0};
  const zym_kw_def handler{"HANDLER", ZYM_T_OBJREF, 1, 0, 4, 8};
  const zym_kw_def scope{"SCOPE", ZYM_T_LONG, 1, ZYM_KW_ZERO_ABSENT, 28, 32};
  struct Broken {
    const char* what;
    std::vector<zym_kw_def> list;
  };
  const Broken broken[] = {
      {"no leading empty entry", {handler, scope, last}},
      {"out of order", {first, scope, handler, last}},
      {"repeated keyword", {first, handler, handler, last}},
      {"mask not 1", {first, {"HANDLER", ZYM_T_OBJREF, 0, 0, 4, 8}, last}},
      {"value past the record", {first, {"X", ZYM_T_STRING, 1, 0, 76, 80}, last}},
      {"value apart from its flag", {first, {"HANDLER", ZYM_T_OBJREF, 1, 0, 4, 12}, last}},
      {"flag over the host word", {first, {"HANDLER", ZYM_T_OBJREF, 1, 0, 0, 4}, last}},
      {"value of no type", {first, {"HANDLER", ZYM_T_UNDEF, 1, 0, 4, 8}, last}},
  };
  // Checks only that some problem is reported, not which one, so the wording of the checker's
  // messages can change freely.
  for (const Broken& b : broken) EXPECT_NE(fw_keyword_list_problem(b.list.data()), nullptr) << b.what;
}

// A host-program class whose INIT goes through the module's INIT entry with
// one of the framework's keyword lists and keeps what the host wrote into
// the record. `init_result` is what its internal init answers.
struct Probe {
  // Set by each test before it creates a KWPROBE. INIT reads it at call time, so one class
  // definition serves every keyword list.
  const zym_kw_def* list = nullptr;
  // A byte copy that outlives the call. Read only numbers, flags and object ids from it: its
  // string fields may refer to text that the host allocated for the record and that is released
  // when INIT ends.
  FwInitKeywords seen{};
  // The texts are copied out while INIT is still running, for the same reason.
  std::string messagestring, shared, delaymessagestring;
  zym_var* response = nullptr;
  Value response_value;
  int32_t init_result = 1;
  bool init_raises = false;
  // Stays 0 until the internal init runs, so it also tells whether that init was reached at all.
  zym_hvid self = 0;
};
// Global because the lambdas that fill it capture nothing and reach it by name. SetUp must reset
// it before each test.
Probe probe;

// The probe class's instance, told by the restorable base's first field.
struct ProbeClass {};
// Works for KWPROBE only because that class is defined with ZYMFWSAVEABLE as its parent and so has
// the root field looked for here.
FwInstanceOf<ProbeClass> probe_from_vptr(const zym_var* v) {
  return fw_instance_from_vptr<ProbeClass>(v, kSaveableRootField, kSaveableClass);
}

std::string text_of(const zym_string& s) { return s.length == 0 ? "" : ZYM_StrText(&s); }

// The static initializer runs once per process. All tests share one host, and the class stays
// defined in it, so calling this from every SetUp is harmless.
void define_probe_class() {
  static bool defined = [] {
    zym::RoutineDef init;
    init.name = "INIT";
    init.min_args = 1;
    // The single argument is the object itself; everything else comes in through the keyword
    // record.
    init.max_args = 1;
    init.keywords = true;
    init.function = [](zym::Args& args) {
      zym_var* argv[2] = {args.raw(0), nullptr};
      // The lambda passed last stands where a framework class has its internal init. What it
      // returns, or raises, travels back through the same entry that the real classes use.
      zym_var* result = fw_init_entry(static_cast<int>(args.size()), argv, args.keywords(), probe.list, probe_from_vptr,
                                      [](FwInstanceOf<ProbeClass> self, FwKeywordFields* fields) {
                                        std::memcpy(&probe.seen.fields, fields, sizeof *fields);
                                        probe.self = self.hvid;
                                        if (fields->messagestring_present)
                                          probe.messagestring = text_of(fields->messagestring);
                                        if (fields->delaymessagestring_present)
                                          probe.delaymessagestring = text_of(fields->delaymessagestring);
                                        // The shared slot must be read according to the list in
                                        // use: with the query behaviour's list it holds a
                                        // variable, with the others a string. Reading RESPONSE
                                        // through shared_string() would take a variable's pointer
                                        // for string data.
                                        if (fields->shared_present && probe.list != queryBehav_InitKeywords)
                                          probe.shared = text_of(fields->shared_string());
                                        if (fields->shared_present && probe.list == queryBehav_InitKeywords) {
                                          probe.response = fields->response();
                                          probe.response_value = zym::Value{};
                                          // The raw variable is turned into a Value by wrapping
                                          // its pointer as a one-argument list without keywords.
                                          // With a null pointer response_value stays the empty
                                          // Value set just above.
                                          if (probe.response != nullptr)
                                            probe.response_value = zym::Args(1, &probe.response, nullptr).get(0);
                                        }
                                        // Raises only after the fields are recorded, so a test can
                                        // make INIT fail late, when the record has been filled and
                                        // has something to release.
                                        if (probe.init_raises)
                                          ZYM_Message(ZYM_MSG_FREE_TEXT, ZYM_ACT_UNWIND, "probe init fails");
                                        return probe.init_result;
                                      });
      // The internal init's answer becomes INIT's own result, and a 0 here makes the host drop the
      // new object.
      return Value::long32(result->value.l);
    };
    inprocess::host().define_class({"KWPROBE", "ZYMFWSAVEABLE", {}, {init}});
    return true;
  }();
  (void)defined;
}

class KeywordRecord : public testing::Test {
 protected:
  void SetUp() override {
    define_probe_class();
    // Without this reset, values from an earlier test would remain, and a check such as self being
    // 0 would look at the previous object.
    probe = Probe{};
  }
  zym::Host& h = inprocess::host();
};

TEST_F(KeywordRecord, NoKeywordsLeaveEveryFieldZero) {
  probe.list = delayBehav_InitKeywords;
  zym_hvid o = h.create("KWPROBE");
  ASSERT_NE(o, 0u);
  // This shows that the internal init really ran. Without it the comparison below could pass on
  // the zeroed copy that SetUp left.
  EXPECT_EQ(probe.self, o);
  const FwInitKeywords zero{};
  // Compares bytes rather than named fields, so a stray write shows wherever in the record it
  // lands.
  EXPECT_EQ(std::memcmp(&probe.seen.fields, &zero.fields, sizeof zero.fields), 0);
}

TEST_F(KeywordRecord, HostWritesEveryKeywordAtItsPosition) {
  // A plain saveable will do for both HANDLER and OBJECT, because the list asks only for an object
  // reference, not for one of a particular class.
  zym_hvid target = h.create("ZYMFWSAVEABLE");
  probe.list = delayBehav_InitKeywords;
  zym_hvid o = h.create("KWPROBE", {{"HANDLER", Value::objref(target)},
                                    {"MESSAGESTRING", Value::string("arm")},
                                    {"SCOPE", Value::long32(-2)},
                                    {"REGISTER", Value::long32(5)},
                                    {"METHOD", Value::string("fire")},
                                    {"OBJECT", Value::objref(target)},
                                    {"DELAYMESSAGESTRING", Value::string("go")}});
  ASSERT_NE(o, 0u);
  const FwKeywordFields& f = probe.seen.fields;
  EXPECT_NE(f.handler_present, 0);
  EXPECT_EQ(f.handler, target);
  EXPECT_NE(f.messagestring_present, 0);
  EXPECT_EQ(probe.messagestring, "arm");
  EXPECT_EQ(f.scope, -2);  // any non-zero value counts, negative included
  EXPECT_EQ(f.register_value, 5);
  EXPECT_NE(f.shared_present, 0);
  EXPECT_EQ(probe.shared, "fire");
  EXPECT_NE(f.object_present, 0);
  EXPECT_EQ(f.object, target);
  EXPECT_NE(f.delaymessagestring_present, 0);
  EXPECT_EQ(probe.delaymessagestring, "go");
}

TEST_F(KeywordRecord, ZeroScopeOrRegisterReadsAsAbsent) {
  probe.list = behavior_InitKeywords;
  // Creation must succeed with explicit zeros and leave the same values as when neither keyword is
  // given, so an init cannot tell the two cases apart by the value.
  ASSERT_NE(h.create("KWPROBE", {{"SCOPE", Value::long32(0)}, {"REGISTER", Value::long32(0)}}), 0u);
  EXPECT_EQ(probe.seen.fields.scope, 0);
  EXPECT_EQ(probe.seen.fields.register_value, 0);
}

TEST_F(KeywordRecord, ResponseIsTheCallersOwnVariable) {
  probe.list = queryBehav_InitKeywords;
  h.set_var("ANSWER", Value::real(42.5));
  // Arg::ref passes the variable ANSWER rather than a copy of its value, which is why the slot
  // holds a pointer that can be read back as 42.5.
  ASSERT_NE(h.create("KWPROBE", {{"RESPONSE", zym::Arg::ref("ANSWER")}}), 0u);
  EXPECT_NE(probe.seen.fields.shared_present, 0);
  ASSERT_NE(probe.response, nullptr);
  EXPECT_EQ(probe.response_value, Value::real(42.5));
  // The host outlives this test, so the variable has to be removed by hand.
  h.delete_var("ANSWER");
}

TEST_F(KeywordRecord, KeywordOutsideTheClassListIsRefused) {
  probe.list = hasAHandler_InitKeywords;
  zym::Stats before = h.stats();
  EXPECT_THROW(h.create("KWPROBE", {{"MESSAGESTRING", Value::string("x")}}), zym::Error);
  // The heap variable made for the object before the keyword was refused must be gone too, not
  // only the error raised.
  EXPECT_EQ(h.stats().heap_vars, before.heap_vars);
  EXPECT_EQ(probe.self, 0u);  // the internal init never ran
}

// A number given for a string keyword makes the host allocate its text for
// the record; the INIT entry gives it back however the init ends. Looked at
// from inside one command, before the host's own clean-up at its end.
TEST_F(KeywordRecord, HostAllocationForTheRecordIsReleased) {
  // 99 is a value the count should never give: if the destructor below did not run, the comparison
  // with 0 would fail instead of passing by chance.
  static size_t pending_after_new = 99;
  static bool defined = [&] {
    h.define_procedure(
        "PROBE_NEW",
        [](zym::Args& args) {
          zym_var* argv[2] = {ZYM_StrToSTRING("KWPROBE"), nullptr};
          size_t before = zym::rt().keyword_allocations.size();
          // Counting in a destructor covers both ways out of ZYM_ObjNew, a normal return and an
          // exception passing through. It takes the difference from the count before the call, so
          // allocations already pending for PROBE_NEW itself are not charged to the object's INIT.
          struct Count {
            size_t before;
            ~Count() { pending_after_new = zym::rt().keyword_allocations.size() - before; }
          } count{before};
          // Hands its own keywords on unchanged, so the MESSAGESTRING given to PROBE_NEW reaches
          // the probe's INIT.
          ZYM_ObjNew(1, argv, args.keywords());
        },
        0, 0, true);
    return true;
  }();
  (void)defined;
  probe.list = message_InitKeywords;
  h.call("PROBE_NEW", {}, {{"MESSAGESTRING", Value::long32(42)}});
  EXPECT_EQ(probe.messagestring, "42");
  EXPECT_EQ(pending_after_new, 0u);

  probe.init_raises = true;
  // The first round left 0 here, which would pass the check below even if nothing were counted
  // this time.
  pending_after_new = 99;
  EXPECT_THROW(h.call("PROBE_NEW", {}, {{"MESSAGESTRING", Value::long32(43)}}), zym::Error);
  EXPECT_EQ(pending_after_new, 0u);
}

TEST_F(KeywordRecord, InitAnsweringZeroLeavesNoObject) {
  probe.list = hasAHandler_InitKeywords;
  probe.init_result = 0;
  zym::Stats before = h.stats();
  // An INIT that answers 0 is not an error: create returns 0 without throwing, and the count below
  // shows that the object's heap variable was freed.
  EXPECT_EQ(h.create("KWPROBE"), 0u);
  EXPECT_EQ(h.stats().heap_vars, before.heap_vars);
}

// ---- typed arguments of method entries ----------------------------------------------------

TEST(TypedArguments, OnlyAScalarOfTheRightTypePasses) {
  zym::Host& h = inprocess::host();
  // The procedures capture nothing and are defined once in the shared host, so their results go to
  // statics that each case resets.
  static std::string text_seen;
  static zym_hvid hvid_seen;
  static bool defined = [&] {
    h.define_procedure(
        "PROBE_STRING_ARG",
        [](zym::Args& a) { text_seen = text_of(fw_require_string(a.raw(0), "ZYMfwProbe::SetText")); }, 1, 1);
    h.define_procedure(
        "PROBE_OBJREF_ARG", [](zym::Args& a) { hvid_seen = fw_require_objref(a.raw(0), "ZYMfwProbe::SetTarget"); }, 1,
        1);
    return true;
  }();
  (void)defined;
  zym_hvid obj = h.create("ZYMFWSAVEABLE");
  struct Case {
    const char* what;
    const char* routine;
    Value arg;
    // Both the expected error code and the key to the method name that the report must contain.
    int code;  // 0: accepted
  };
  // The type decides, never the value: the integer and the pointer carry the same id as the
  // accepted reference and are still refused. A null reference passes because only the type is
  // checked at this point, not whether an object is there.
  const Case cases[] = {
      {"string", "PROBE_STRING_ARG", Value::string("hello"), 0},
      {"empty string", "PROBE_STRING_ARG", Value::string(""), 0},
      {"number for a string", "PROBE_STRING_ARG", Value::long32(5), ZYM_MSG_NOT_STRING},
      {"string array", "PROBE_STRING_ARG", Value::array(Type::String, {Value::string("a")}), ZYM_MSG_NOT_STRING},
      {"object for a string", "PROBE_STRING_ARG", Value::objref(obj), ZYM_MSG_NOT_STRING},
      {"object reference", "PROBE_OBJREF_ARG", Value::objref(obj), 0},
      {"null reference", "PROBE_OBJREF_ARG", Value::objref(0), 0},
      {"integer equal to an object's id", "PROBE_OBJREF_ARG", Value::long32(static_cast<int32_t>(obj)),
       ZYM_MSG_NOT_OBJREF},
      {"pointer", "PROBE_OBJREF_ARG", Value::ptr(obj), ZYM_MSG_NOT_OBJREF},
      {"reference array", "PROBE_OBJREF_ARG", Value::array(Type::ObjRef, {Value::objref(obj)}), ZYM_MSG_NOT_OBJREF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    text_seen = "";
    // A start value other than 0 lets the null reference case show that the procedure ran and
    // stored 0.
    hvid_seen = 12345;
    try {
      h.call(c.routine, {c.arg});
      // Reached only when the call was accepted, so a case that expects an error code fails here.
      // A case that expects 0 but raises fails on the code comparison in the handler.
      EXPECT_EQ(c.code, 0) << "accepted";
      if (c.arg.type() == Type::String) {
        EXPECT_EQ(text_seen, c.arg.string());
      } else {
        EXPECT_EQ(hvid_seen, c.arg.hvid());
      }
    } catch (const zym::Error& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_NE(e.text().find(c.code == ZYM_MSG_NOT_STRING ? "ZYMfwProbe::SetText" : "ZYMfwProbe::SetTarget"),
                std::string::npos)
          << e.text();
    }
  }
}

// A stored value's pointer heap variable is reached with a report when it
// is gone; the host's object validation would refuse it even while it lives.
TEST(HeapVarValidate, TakesAPointerHeapVariableAndReportsOneThatIsGone) {
  zym::Host& h = inprocess::host();
  zym_hvid stored = h.new_pointer(Value::long32(7));
  EXPECT_EQ(ZYM_ObjValidate(stored, ZYM_ACT_NULL), nullptr);
  zym_heapvar* record = fw_heapvar_validate(stored);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->hvid, stored);
  EXPECT_EQ(record->var.value.l, 7);
  zym_hvid obj = h.create("ZYMFWSAVEABLE");
  // An object is a heap variable as well, so the same lookup accepts its id.
  EXPECT_EQ(fw_heapvar_validate(obj)->hvid, obj);
  h.free_pointer(stored);
  EXPECT_THROW(fw_heapvar_validate(stored), zym::Error);
  // 0 is reported like a freed id and never comes back as a null record that the caller would have
  // to test for.
  EXPECT_THROW(fw_heapvar_validate(0), zym::Error);
  h.destroy(obj);
}

// ---- registration tables and the message block ---------------------------------------------

// Every routine the module registers once all its classes are built: kind
// (F function, P procedure), name, argument counts, and "kw" for a record
// that receives keywords.
const char* const kCompleteRoutineSet[] = {
    "F ZYMFWSAVEABLE::INIT 1 1",
    "P ZYMFWSAVEABLE::CLEANUP 1 1",
    "P ZYMFWSAVEABLE::RESTORE 1 1",
    "P ZYMFWSAVEABLE::DORESTORE 1 1",
    "P ZYMFWSAVEABLE::RESETRESTORED 1 1",
    "F ZYMFWHASAHANDLER::INIT 1 1 kw",
    "F ZYMFWHASAHANDLER::HANDLER 1 1",
    "P ZYMFWHASAHANDLER::CLEANUP 1 1",
    "P ZYMFWHASAHANDLER::RESTORE 1 1",
    "P ZYMFWHASAHANDLER::SETHANDLER 2 2",
    "F ZYMFWMESSAGE::INIT 1 1 kw",
    "F ZYMFWMESSAGE::MESSAGESTRING 1 1",
    "P ZYMFWMESSAGE::CLEANUP 1 1 kw",
    "P ZYMFWMESSAGE::RESTORE 1 1",
    "P ZYMFWMESSAGE::SEND 1 2",
    "P ZYMFWMESSAGE::SETMESSAGESTRING 2 2",
    "F ZYMFWQUERY::INIT 1 1 kw",
    "F ZYMFWQUERY::RESULT 1 1",
    "F ZYMFWQUERY::SENDQUERY 1 1",
    "P ZYMFWQUERY::CLEANUP 1 1",
    "P ZYMFWQUERY::RESTORE 1 1",
    "P ZYMFWQUERY::SETRESULT 2 2",
    "F ZYMFWBEHAVIOR::INIT 1 1 kw",
    "F ZYMFWBEHAVIOR::ISREGISTERED 1 1",
    "F ZYMFWBEHAVIOR::MESSAGESTRING 1 1",
    "P ZYMFWBEHAVIOR::CLEANUP 1 1 kw",
    "P ZYMFWBEHAVIOR::EXECUTE 1 2",
    "P ZYMFWBEHAVIOR::REGISTER 1 1",
    "P ZYMFWBEHAVIOR::RESTORE 1 1",
    "P ZYMFWBEHAVIOR::SETMESSAGESTRING 2 2",
    "P ZYMFWBEHAVIOR::UNREGISTER 1 1",
    "F ZYMFWPROCBEHAV::INIT 1 1 kw",
    "F ZYMFWPROCBEHAV::PROC 1 1",
    "P ZYMFWPROCBEHAV::CLEANUP 1 1",
    "P ZYMFWPROCBEHAV::EXECUTE 1 2",
    "P ZYMFWPROCBEHAV::RESTORE 1 1",
    "P ZYMFWPROCBEHAV::SETPROC 2 2",
    "F ZYMFWFUNCBEHAV::INIT 1 1 kw",
    "F ZYMFWFUNCBEHAV::FUNC 1 1",
    "P ZYMFWFUNCBEHAV::CLEANUP 1 1",
    "P ZYMFWFUNCBEHAV::EXECUTE 1 2",
    "P ZYMFWFUNCBEHAV::RESTORE 1 1",
    "P ZYMFWFUNCBEHAV::SETFUNC 2 2",
    "F ZYMFWOBJBEHAV::INIT 1 1 kw",
    "F ZYMFWOBJBEHAV::METHOD 1 1",
    "F ZYMFWOBJBEHAV::OBJECT 1 1",
    "P ZYMFWOBJBEHAV::CLEANUP 1 1",
    "P ZYMFWOBJBEHAV::EXECUTE 1 2",
    "P ZYMFWOBJBEHAV::RESTORE 1 1",
    "P ZYMFWOBJBEHAV::SETMETHOD 2 2",
    "P ZYMFWOBJBEHAV::SETOBJECT 2 2",
    "F ZYMFWQUERYBEHAV::INIT 1 1 kw",
    "F ZYMFWQUERYBEHAV::RESPONSE 1 1",
    "P ZYMFWQUERYBEHAV::CLEANUP 1 1",
    "P ZYMFWQUERYBEHAV::EXECUTE 2 2",
    "P ZYMFWQUERYBEHAV::RESTORE 1 1",
    "P ZYMFWQUERYBEHAV::SETRESPONSE 1 2",
    "F ZYMFWDELAYBEHAV::INIT 1 1 kw",
    // The delayed behaviours' EXECUTE (without a number) and DELAYEXECUTE take
    // an optional data argument that they ignore: a dispatch with data calls
    // them with the object and the data.
    "P ZYMFWDELAYBEHAV::CLEANUP 1 1",
    "P ZYMFWDELAYBEHAV::DELAYEXECUTE 1 2",
    "P ZYMFWDELAYBEHAV::EXECUTE 1 2",
    "P ZYMFWDELAYBEHAV::RESTORE 1 1",
    "P ZYMFWDELAYBEHAV::SETMETHOD 2 2",
    "F ZYMFWDELAYARGBEHAV::INIT 1 1 kw",
    "P ZYMFWDELAYARGBEHAV::CLEANUP 1 1",
    "P ZYMFWDELAYARGBEHAV::DELAYEXECUTE 1 2",
    "P ZYMFWDELAYARGBEHAV::EXECUTE 2 2",
    "F ZYMFWMESSAGEHANDLER::INIT 1 1 kw",
    "F ZYMFWMESSAGEHANDLER::BEHAVIORS 2 2",
    "F ZYMFWMESSAGEHANDLER::ISSCOPED 2 2",
    "F ZYMFWMESSAGEHANDLER::SCOPEDMESSAGES 1 1",
    "P ZYMFWMESSAGEHANDLER::ADDBEHAVIOR 2 3",
    "P ZYMFWMESSAGEHANDLER::CLEANUP 1 1",
    "P ZYMFWMESSAGEHANDLER::REMOVEBEHAVIOR 2 3",
    "P ZYMFWMESSAGEHANDLER::RESTORE 1 1",
    "P ZYMFWMESSAGEHANDLER::SCOPEMESSAGE 2 2",
    "P ZYMFWMESSAGEHANDLER::SENDMESSAGE 2 3",
    "P ZYMFWMESSAGEHANDLER::UNSCOPEMESSAGE 2 2",
    "F ZYMDSMAP::INIT 1 1",
    "F ZYMDSMAP::GETDATA 2 2",
    "F ZYMDSMAP::GETKEYS 1 2",
    "F ZYMDSMAP::GETSIZE 1 1",
    "F ZYMDSMAP::KEYEXISTS 2 2",
    "P ZYMDSMAP::CLEANUP 1 1",
    "P ZYMDSMAP::INSERT 3 3",
    "P ZYMDSMAP::REMOVE 2 2",
    "F GET_FWIDENT 1 1",
    "F ROLLOVER_FWIDENT 1 1",
    "P FWIDENT_ACQUIRE 1 1",
    "P FWIDENT_RELEASE 1 1",
    "P FWIDENT_GC 0 1",
    "P ZYMFWSAVEABLERESTOREARRAY 1 1",
};

// Gives a record the same text form as the entries of kCompleteRoutineSet. Kind, name, counts and
// keyword flag are all part of the match, so a routine whose maximum goes from 2 to 3 shows up
// both as unknown and as missing.
std::string describe(bool function, const zym_routine_def& r) {
  std::string d = std::string(function ? "F " : "P ") + r.name + " " + std::to_string(r.min_args) + " " +
                  std::to_string(r.max_args);
  return r.flags == ZYM_RTN_KEYWORDS ? d + " kw" : d;
}

// The class a record belongs to ("" for a plain routine, which stands alone).
std::string class_of(const std::string& description) {
  // For "F ZYMFWQUERY::RESULT 1 1" the name starts at 2 and the colons stand at 12, which gives
  // the ten letters of ZYMFWQUERY. For "P FWIDENT_GC 0 1" there are no colons, so the text up to
  // the next space, the routine's own name, is returned and forms a group of one.
  size_t name = description.find(' ') + 1;
  size_t colons = description.find("::", name);
  return colons == std::string::npos ? description.substr(name, description.find(' ', name) - name)
                                     : description.substr(name, colons - name);
}

TEST(RegistrationTables, EveryRecordIsOneOfTheModulesRoutinesAndClassesJoinWhole) {
  const std::set<std::string> complete(std::begin(kCompleteRoutineSet), std::end(kCompleteRoutineSet));
  // A set drops repeats, so a line entered twice in the list, or one lost from it, changes this
  // number. It is the sum of the 33 functions and 59 procedures expected below.
  ASSERT_EQ(complete.size(), 92u);
  std::set<std::string> registered, classes;
  for (bool functions : {true, false}) {
    auto table = functions ? zym_glintwork_function_table() : zym_glintwork_procedure_table();
    for (const zym_routine_def& r : table) {
      std::string d = describe(functions, r);
      EXPECT_TRUE(complete.count(d)) << d << " is not a routine of the module";
      registered.insert(d);
      classes.insert(class_of(d));
    }
  }
  for (const std::string& d : complete) {
    // A class with no record at all is skipped, but a single registered method makes all its other
    // routines required.
    if (classes.count(class_of(d))) {
      EXPECT_TRUE(registered.count(d)) << d << " is missing";
    }
  }
  // With empty tables both loops above would pass without checking anything; these three names
  // make sure that there was something to check.
  EXPECT_TRUE(classes.count("ZYMFWSAVEABLE"));
  EXPECT_TRUE(classes.count("ZYMFWSAVEABLERESTOREARRAY"));
  EXPECT_TRUE(classes.count("ZYMDSMAP"));
}

// A dispatch calls EXECUTE by name with the object and the message's data,
// and a delayed behaviour's sub-behaviour calls DELAYEXECUTE the same way:
// every such method must let the data through, or a message that carries
// data would be refused at the first behaviour it reaches.
TEST(RegistrationTables, MethodsReachedByADispatchAcceptItsData) {
  int reached = 0;
  for (const char* d : kCompleteRoutineSet) {
    std::string description = d;
    // Two searches are needed because "::EXECUTE " does not match inside "::DELAYEXECUTE ". The
    // trailing space keeps longer method names out.
    if (description.find("::EXECUTE ") == std::string::npos && description.find("::DELAYEXECUTE ") == std::string::npos)
      continue;
    ++reached;
    std::istringstream fields(description);
    std::string kind, name;
    int min = 0, max = 0;
    fields >> kind >> name >> min >> max;
    // Two arguments are the object and the data.
    EXPECT_GE(max, 2) << description;
  }
  // Seven behaviour classes have EXECUTE and two of them also DELAYEXECUTE. Without this count a
  // change in the text format could make the loop match nothing and still pass.
  EXPECT_EQ(reached, 9);
}

// With every class built, the tables hold the whole set and nothing else,
// and the host reaches each record by its name: a call with one argument
// too many is refused by that record's own count check, before any of the
// module's code runs.
TEST(RegistrationTables, HoldThe33FunctionsAnd59ProceduresEachReachableByName) {
  zym::Host& h = inprocess::host();
  EXPECT_EQ(zym_glintwork_function_table().size(), 33u);
  EXPECT_EQ(zym_glintwork_procedure_table().size(), 59u);
  for (bool functions : {true, false}) {
    auto table = functions ? zym_glintwork_function_table() : zym_glintwork_procedure_table();
    for (const zym_routine_def& r : table) {
      SCOPED_TRACE(r.name);
      EXPECT_TRUE(h.routine_exists(r.name));
      // One more than the maximum: SENDMESSAGE takes up to 3, so it is called with 4 and the
      // report must say "4 arguments given". The zeros are never used as objects, since the count
      // is refused first.
      std::vector<zym::Arg> too_many(r.max_args + 1u, zym::Arg(Value::long32(0)));
      try {
        h.call(r.name, too_many);
        ADD_FAILURE() << "called with " << too_many.size() << " arguments";
      } catch (const zym::Error& e) {
        // The routine named in the error shows that the call reached this very record and was not
        // refused somewhere else.
        EXPECT_EQ(e.routine(), r.name);
        EXPECT_NE(e.text().find(std::to_string(too_many.size()) + " arguments given"), std::string::npos) << e.text();
      }
    }
  }
}

TEST(RegistrationTables, RecordsAreWellFormed) {
  // Declared outside the loop over the tables, so a function and a procedure may not share a name
  // either.
  std::set<std::string> names;
  for (bool functions : {true, false}) {
    auto table = functions ? zym_glintwork_function_table() : zym_glintwork_procedure_table();
    for (const zym_routine_def& r : table) {
      SCOPED_TRACE(r.name);
      std::string name = r.name;
      EXPECT_TRUE(names.insert(name).second) << "registered twice";
      EXPECT_NE(r.entry, nullptr);
      EXPECT_EQ(r.reserved, nullptr);
      EXPECT_LE(r.min_args, r.max_args);
      // describe() writes any other flag value as if it were 0, so an unexpected flag is caught
      // here and not by the comparison with the complete set.
      EXPECT_TRUE(r.flags == 0 || r.flags == ZYM_RTN_KEYWORDS);
      if (name.find("::") != std::string::npos) {
        EXPECT_GE(r.min_args, 1) << "a method gets its object";
      }
      for (char ch : name) EXPECT_FALSE(ch >= 'a' && ch <= 'z') << "names are upper case";
    }
  }
}

TEST(MessageBlock, IsDefinedAtLoad) {
  // Called for its effect: asking for the host loads the module, and the message block is defined
  // during that load.
  inprocess::host();
  EXPECT_NE(zym_glintwork_msg_block, nullptr);
}

// ---- field positions -------------------------------------------------------------------------

TEST(SaveableLayout, MarkerAndVersionSitAtTheirPositionsInDerivedClassesToo) {
  zym::Host& h = inprocess::host();
  static bool defined = [&] {
    // The byte and the double give the derived class fields of different sizes, which must not
    // shift the two inherited fields relative to each other.
    h.define_class({"WIDESAVEABLE", "ZYMFWSAVEABLE", {{"WIDE_FLAG", Type::Byte}, {"WIDE_D", Type::Double}}, {}});
    return true;
  }();
  (void)defined;
  for (const char* cls : {"ZYMFWSAVEABLE", "WIDESAVEABLE"}) {
    SCOPED_TRACE(cls);
    zym_hvid o = h.create(cls);
    ASSERT_NE(o, 0u);
    zym_heapvar* record = ZYM_ObjValidate(o, ZYM_ACT_UNWIND);
    auto* top =
        static_cast<unsigned char*>(ZYM_StructGetTagAddress(&record->var, "ZYMFWSAVEABLE_TOP", 0, 0, ZYM_ACT_NULL));
    auto* version =
        static_cast<unsigned char*>(ZYM_StructGetTagAddress(&record->var, "ZYMFWSAVEABLE_VERSION", 0, 0, ZYM_ACT_NULL));
    ASSERT_NE(top, nullptr);
    // Both are byte pointers, so the difference is the distance in bytes that the module uses to
    // get from the marker to the version without looking the field up by name.
    EXPECT_EQ(version - top, static_cast<ptrdiff_t>(kSaveableVersion));
    // The pointer that the saveable functions work on is the address of the marker field itself,
    // not the start of the object. That is why top can be passed to them directly below.
    EXPECT_EQ(Saveable_from_hvid(o), top);

    saveable_setRestored(top, -3);  // any non-zero flag marks
    // The flag is stored normalized: -3 goes in, 1.0 is in the field, and saveable_isRestored
    // answers 1.
    EXPECT_EQ(h.field(o, "ZYMFWSAVEABLE_TOP"), Value::real(1.0));
    EXPECT_EQ(saveable_isRestored(top), 1);
    saveable_setRestored(top, 0);
    EXPECT_EQ(saveable_isRestored(top), 0);
    h.destroy(o);
  }
}

}  // namespace
