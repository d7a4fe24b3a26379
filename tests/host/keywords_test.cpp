// keywords_test.cpp -- ZYM_KWProcessByOffset over an INIT-style record:
// matching (case, prefixes), conversion, absent values, by-address
// keywords, errors naming keyword and routine, and ZYM_KWFree.
#include <cstring>
#include <functional>

#include "tests/host/host_fixture.hpp"

namespace {

using hosttest::expect_error;
using hosttest::HostTest;
using zym::Arg;
using zym::Value;

// Field order and sizes matter here, because the host writes by byte offset and knows nothing of
// this type. Each keyword has a presence word and a value slot, and host_word at the front belongs
// to the host.
struct alignas(8) Record {
  int32_t host_word;
  int32_t handler_present;
  zym_hvid handler;
  int32_t mess_present;
  zym_string mess;
  int32_t scope_present;
  int32_t scope;
  int32_t register_present;
  int32_t register_value;
  int32_t shared_present;
  unsigned char shared[12];
};
// Pins the layout after the string descriptor: scope at 32, then three 4-byte words at 36, 40 and
// 44 put shared at 48, a multiple of 8 that suits a pointer.
static_assert(offsetof(Record, scope) == 32 && offsetof(Record, shared) == 48);

// Each row gives name, type, count, flags, then the offsets of the presence word and the value.
// The row with a null name ends the list. RESPONSE has type 0 because its variable is stored by
// address and not converted.
constexpr zym_kw_def kList[] = {
    {"", 0, 0, 0, 0, 0},
    {"HANDLER", ZYM_T_OBJREF, 1, 0, offsetof(Record, handler_present), offsetof(Record, handler)},
    {"MESSAGESTRING", ZYM_T_STRING, 1, 0, offsetof(Record, mess_present), offsetof(Record, mess)},
    {"REGISTER", ZYM_T_LONG, 1, ZYM_KW_ZERO_ABSENT, offsetof(Record, register_present),
     offsetof(Record, register_value)},
    {"RESPONSE", 0, 1, ZYM_KW_BY_ADDRESS, offsetof(Record, shared_present), offsetof(Record, shared)},
    {"SCOPE", ZYM_T_LONG, 1, ZYM_KW_ZERO_ABSENT, offsetof(Record, scope_present), offsetof(Record, scope)},
    {nullptr, 0, 0, 0, 0, 0},
};

// The entry is a plain function pointer and cannot capture, so it leaves its results in these
// globals for the test to read after the call.
Record g_record;
std::string g_mess;
int g_plain_type = -1;
int g_plain_count = -1;
bool g_free = true;

// An INIT-like entry: processes the keywords, keeps what it saw, frees.
void kw_entry(int argc, zym_var** argv, const zym_kwargs* kw) {
  std::memset(&g_record, 0x5a, sizeof g_record);  // what the host does not write shows
  zym_var* plain[1] = {nullptr};
  g_plain_count = ZYM_KWProcessByOffset(argc, argv, kw, kList, plain, 1, &g_record);
  // -1 stands for no positional argument received.
  g_plain_type = plain[0] ? plain[0]->type : -1;
  // The text is copied out before ZYM_KWFree, since a converted string is released there and the
  // record's descriptor must not be read afterwards.
  g_mess = g_record.mess_present ? ZYM_StrText(&g_record.mess) : "";
  // host_word is nonzero only when the host made something to release, such as the string "12"
  // from the number 12; a string passed as it is leaves it 0.
  if (g_free && g_record.host_word) ZYM_KWFree();
}

class Keywords : public HostTest {
 protected:
  // Exactly one positional argument is accepted, and the final true lets the routine take
  // keywords.
  static void SetUpTestSuite() { hosttest::add_c_routine("KW_ENTRY", hosttest::as_entry(kw_entry), false, 1, 1, true); }
  void run(std::vector<zym::Keyword> kws) { h.call("KW_ENTRY", {Value::objref(0)}, std::move(kws)); }
};

// The record starts filled with 0x5a, so a zero here was written by the host. The handler and
// message values are not checked: only the ZYM_KW_ZERO_ABSENT keywords have their values zeroed
// when absent.
TEST_F(Keywords, AbsentKeywordsReadZero) {
  run({});
  EXPECT_EQ(g_record.host_word, 0);
  EXPECT_EQ(g_record.handler_present, 0);
  EXPECT_EQ(g_record.mess_present, 0);
  EXPECT_EQ(g_record.scope_present, 0);
  EXPECT_EQ(g_record.scope, 0);
  EXPECT_EQ(g_record.register_present, 0);
  EXPECT_EQ(g_record.register_value, 0);
  EXPECT_EQ(g_plain_count, 1);
  EXPECT_EQ(g_plain_type, ZYM_T_OBJREF);  // the object itself, as the one positional argument
}

TEST_F(Keywords, MatchingAndConversion) {
  struct Case {
    const char* name;
    Value value;
    std::function<void()> check;
  };
  // A name matches in either case and by any prefix that fits one keyword: "REG" can only be
  // REGISTER. Numbers convert to the declared type, so 7.9 is cut to 7. An explicit SCOPE of 0
  // differs from an absent one only in its presence word.
  const Case cases[] = {
      {"SCOPE", Value::long32(-1),
       [] {
         EXPECT_EQ(g_record.scope, -1);
         EXPECT_NE(g_record.scope_present, 0);
       }},
      {"scope", Value::byte(3), [] { EXPECT_EQ(g_record.scope, 3); }},
      {"Sc", Value::real(7.9), [] { EXPECT_EQ(g_record.scope, 7); }},
      {"REG", Value::int16(-2),
       [] {
         EXPECT_EQ(g_record.register_value, -2);
         EXPECT_EQ(g_record.scope, 0);
       }},
      {"SCOPE", Value::long32(0),
       [] {
         EXPECT_EQ(g_record.scope, 0);
         EXPECT_NE(g_record.scope_present, 0);
       }},
      {"h", Value::objref(77),
       [] {
         EXPECT_EQ(g_record.handler, 77u);
         EXPECT_NE(g_record.handler_present, 0);
       }},
      {"MESS", Value::string("hello"),
       [] {
         EXPECT_EQ(g_mess, "hello");
         EXPECT_EQ(g_record.host_word, 0);
       }},
      {"MESSAGESTRING", Value::long32(12),
       [] {
         EXPECT_EQ(g_mess, "12");
         EXPECT_NE(g_record.host_word, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t strings = zym::rt().strings.live();
    run({{c.name, c.value}});
    c.check();
    EXPECT_EQ(zym::rt().strings.live(), strings);  // converted strings released by ZYM_KWFree
  }
}

TEST_F(Keywords, ErrorsNameTheKeywordAndTheRoutine) {
  struct Case {
    std::vector<zym::Keyword> kws;
    const char* text;
  };
  // An undefined value counts as given and is refused, not treated as absent. "RE" fits two
  // keywords and fails, while "SC" resolves to SCOPE and so collides with the full name before it.
  const Case cases[] = {
      {{{"HANDLER", Value::long32(5)}}, "keyword HANDLER: an object reference is required (got 32-bit integer)"},
      {{{"HANDLER", Value::ptr(5)}}, "keyword HANDLER: an object reference is required (got pointer)"},
      {{{"SCOPE", Value::string("1")}}, "keyword SCOPE: a number is required (got string)"},
      {{{"REGISTER", Value()}}, "keyword REGISTER: a number is required (got undefined)"},
      {{{"MESSAGESTRING", Value::objref(1)}}, "keyword MESSAGESTRING: a string is required (got object reference)"},
      {{{"SCOPE", Value::array(zym::Type::Long, {Value::long32(1)})}},
       "keyword SCOPE: a number is required (got 32-bit integer array)"},
      {{{"VERBOSE", Value::long32(1)}}, "unknown keyword VERBOSE"},
      {{{"RE", Value::long32(1)}}, "keyword RE is ambiguous (REGISTER, RESPONSE)"},
      {{{"SCOPE", Value::long32(1)}, {"SC", Value::long32(2)}}, "keyword SCOPE is given twice"},
  };
  for (const Case& c : cases) expect_error([&] { run(c.kws); }, "KW_ENTRY", c.text);
}

TEST_F(Keywords, ByAddressStoresTheCallersOwnVariable) {
  h.set_var("answer", Value::long32(0));
  h.call("KW_ENTRY", {Value::objref(0)}, {{"RESPONSE", Arg::ref("answer")}});
  zym_var* stored = nullptr;
  // The slot is a byte array, so the stored pointer is copied out instead of being read through a
  // cast.
  std::memcpy(&stored, g_record.shared, sizeof stored);
  EXPECT_NE(g_record.shared_present, 0);
  EXPECT_EQ(stored, zym::rt().named.find("answer")->second.get());
  // Any type goes: the address is what is stored.
  h.set_var("answer", Value::string("text"));
  // "RESP" is long enough to rule out REGISTER. The variable is looked up again below, so the
  // check does not depend on set_var keeping the same address.
  h.call("KW_ENTRY", {Value::objref(0)}, {{"RESP", Arg::ref("answer")}});
  std::memcpy(&stored, g_record.shared, sizeof stored);
  EXPECT_EQ(stored, zym::rt().named.find("answer")->second.get());
}

TEST_F(Keywords, ConversionsAreReleasedWhenTheRoutineForgetsToFree) {
  g_free = false;
  size_t strings = zym::rt().strings.live();
  // A number is passed to a string keyword to force a conversion; without one there would be
  // nothing left over to release.
  run({{"MESSAGESTRING", Value::real(2.5)}});
  // Put back at once, because the flag is shared by every test that calls this entry.
  g_free = true;
  EXPECT_EQ(g_mess, "2.5");
  EXPECT_EQ(zym::rt().strings.live(), strings);
  EXPECT_TRUE(zym::rt().keyword_allocations.empty());
}

}  // namespace
