// strings_values_test.cpp -- host strings (descriptors, stale handles) and
// variables (temporaries, copies, vectors, conversion, reclaiming).
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/host/host_fixture.hpp"

namespace {

using hosttest::HostTest;
using zym::Value;

class Strings : public HostTest {};

TEST_F(Strings, DescriptorIsTwelveBytesAndOwnsACopy) {
  static_assert(sizeof(zym_string) == 12 && alignof(zym_string) == 4);
  char text[] = "hello";
  zym_string s{};
  ZYM_StrStore(&s, text);
  text[0] = 'J';  // the host copied it
  EXPECT_EQ(s.length, 5u);
  EXPECT_EQ(s.kind, ZYM_STR_OWNED);
  EXPECT_STREQ(ZYM_StrText(&s), "hello");
  zym_string copy = s;
  ZYM_StrDup(&copy, 1);
  EXPECT_NE(copy.handle, s.handle);
  ZYM_StrDelete(&s, 1);
  EXPECT_EQ(s.length, 0u);
  EXPECT_STREQ(ZYM_StrText(&copy), "hello");  // the copy survives the original
  ZYM_StrDelete(&copy, 1);
  EXPECT_EQ(zym::rt().strings.live(), 0u);
}

TEST_F(Strings, StaleHandleIsReportedNeverRead) {
  zym_string s{};
  ZYM_StrStore(&s, "gone soon");
  zym_string stale = s;
  ZYM_StrDelete(&s, 1);
  zym_string reuse{};
  ZYM_StrStore(&reuse, "new text");  // may take the released slot
  hosttest::expect_error([&] { ZYM_StrText(&stale); }, "", "stale string");
  hosttest::expect_error([&] { ZYM_StrDup(&stale, 1); }, "", "stale string");
  hosttest::expect_error([&] { ZYM_StrDelete(&stale, 1); }, "", "stale");
  hosttest::expect_error([&] { ZYM_StrCmp(&stale, &reuse); }, "", "stale string");
  EXPECT_STREQ(ZYM_StrText(&reuse), "new text");
  ZYM_StrDelete(&reuse, 1);
}

TEST_F(Strings, CompareIsBytewiseAndEmptyIsZeroLength) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {{"a", "b", -1}, {"b", "a", 1},     {"abc", "abc", 0}, {"", "", 0},
                        {"", "a", -1},  {"ab", "abc", -1}, {"Z", "a", -1},    {"\xc3\xa9", "z", 1}};
  for (const Case& c : cases) {
    zym_string a{}, b{};
    ZYM_StrStore(&a, c.a);
    ZYM_StrStore(&b, c.b);
    int got = ZYM_StrCmp(&a, &b);
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    ZYM_StrDelete(&a, 1);
    ZYM_StrDelete(&b, 1);
  }
  zym_string empty{};  // all zero: the empty string, whatever the handle
  empty.handle = 12345;
  EXPECT_STREQ(ZYM_StrText(&empty), "");
}

class Variables : public HostTest {};

TEST_F(Variables, TemporariesAndConversion) {
  zym_var* t = ZYM_Gettmp();
  EXPECT_EQ(t->type, ZYM_T_UNDEF);
  EXPECT_EQ(t->flags, ZYM_V_TEMP);
  ZYM_Deltmp(t);
  hosttest::expect_error([&] { ZYM_Deltmp(t); }, "", "not a live temporary");
  zym_var local{};
  hosttest::expect_error([&] { ZYM_Deltmp(&local); }, "", "not a live temporary");

  struct Case {
    zym_var in;
    bool ok;
    int32_t out;
  };
  auto var = [](uint8_t type, auto set) {
    zym_var v{};
    v.type = type;
    set(v);
    return v;
  };
  const Case cases[] = {
      {var(ZYM_T_BYTE, [](zym_var& v) { v.value.b = 200; }), true, 200},
      {var(ZYM_T_INT, [](zym_var& v) { v.value.i = -7; }), true, -7},
      {var(ZYM_T_LONG64, [](zym_var& v) { v.value.l64 = 1LL << 40; }), false, 0},
      {var(ZYM_T_DOUBLE, [](zym_var& v) { v.value.d = -2.9; }), true, -2},
      {var(ZYM_T_DOUBLE, [](zym_var& v) { v.value.d = 1e300; }), false, 0},
      {var(ZYM_T_OBJREF, [](zym_var& v) { v.value.hvid = 3; }), false, 0},
      {var(ZYM_T_UNDEF, [](zym_var&) {}), false, 0},
  };
  for (const Case& c : cases) {
    zym_var in = c.in;
    zym_var* argv[] = {&in, nullptr};
    if (c.ok) {
      zym_var* r = ZYM_CvtLng(1, argv);
      EXPECT_EQ(r->type, ZYM_T_LONG);
      EXPECT_EQ(r->value.l, c.out);
      ZYM_Deltmp(r);
    } else {
      EXPECT_THROW(ZYM_CvtLng(1, argv), zym::Error) << int(in.type);
    }
  }
  zym_var* s = ZYM_StrToSTRING("42");
  zym_var* argv[] = {s, nullptr};
  EXPECT_EQ(ZYM_CvtLng(1, argv)->value.l, 42);
}

TEST_F(Variables, CopyIsDeepAndKeepsTheTemporaryBit) {
  uint32_t* data = nullptr;
  zym_var* vec = nullptr;
  data = static_cast<uint32_t*>(ZYM_MakeTempVector(ZYM_T_STRING, 3, 1, &vec));
  ASSERT_EQ(vec->flags, ZYM_V_TEMP | ZYM_V_ARRAY);
  auto* strs = reinterpret_cast<zym_string*>(data);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(strs[i].length, 0u);  // zeroed: empty strings
  ZYM_StrStore(&strs[1], "one");
  zym_var* to = ZYM_GettmpLong(9);
  ZYM_VarCopy(vec, to);
  EXPECT_EQ(to->flags, ZYM_V_TEMP | ZYM_V_ARRAY);
  uint32_t count = 0;
  void* copied = nullptr;
  ZYM_VarGetData(to, &count, &copied, 0);
  ASSERT_EQ(count, 3u);
  EXPECT_NE(copied, data);
  ZYM_Deltmp(vec);  // releases the original's strings
  EXPECT_STREQ(ZYM_StrText(&static_cast<zym_string*>(copied)[1]), "one");
  EXPECT_STREQ(ZYM_StrText(ZYM_VarGet1EltStringDesc(to, 0)), "");

  zym_var named{};
  named.flags = ZYM_V_FILE;
  zym_var stripped{};
  ZYM_VarCopy_strip(&named, &stripped, 0);
  EXPECT_EQ(stripped.flags & ZYM_V_FILE, 0);

  zym_var* scalar = ZYM_GettmpLong(5);
  ZYM_VarGetData(scalar, &count, &copied, 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(copied, static_cast<void*>(&scalar->value));
  hosttest::expect_error([&] { ZYM_VarGet1EltStringDesc(scalar, 0); }, "", "a string is required (got 32-bit integer)");
  ZYM_Delvar(scalar);
  EXPECT_EQ(scalar->type, ZYM_T_UNDEF);
  EXPECT_EQ(scalar->flags, ZYM_V_TEMP);
}

TEST_F(Variables, StructureVectorsAreZeroedAndCopiedDeep) {
  h.define_struct("RT_PAIR", {{"K", zym::Type::String}, {"N", zym::Type::Long}});
  const zym_structdef* def = zym::rt().structs.find("RT_PAIR");
  zym_var* one = nullptr;
  ZYM_MakeTempStructVector(def, 1, &one, 1);
  EXPECT_EQ(one->flags, ZYM_V_TEMP | ZYM_V_STRUCT);  // one element: a structure, not an array
  zym_var* three = nullptr;
  auto* data = static_cast<unsigned char*>(ZYM_MakeTempStructVector(def, 3, &three, 1));
  EXPECT_EQ(three->flags, ZYM_V_TEMP | ZYM_V_STRUCT | ZYM_V_ARRAY);
  for (size_t i = 0; i < 3 * def->size; ++i) ASSERT_EQ(data[i], 0) << i;
  auto* key2 = static_cast<zym_string*>(ZYM_StructGetTagAddress(three, "K", 2, 0, ZYM_ACT_UNWIND));
  EXPECT_EQ(reinterpret_cast<unsigned char*>(key2), data + 2 * def->size);
  ZYM_StrStore(key2, "third");
  zym_var copy{};
  ZYM_VarCopy(three, &copy);
  ZYM_Deltmp(three);
  EXPECT_EQ(zym::var_to_value(&copy).elements()[2].field("K")->string(), "third");
  ZYM_Delvar(&copy);
  EXPECT_EQ(ZYM_StructGetTagAddress(one, "K", 1, 0, ZYM_ACT_NULL), nullptr);
}

TEST_F(Variables, TakeOverMovesATemporaryCopyLeavesIt) {
  zym_var* t = ZYM_StrToSTRING("payload");
  zym_heapvar* moved = ZYM_HeapVarNew(ZYM_T_PTR, t, 1, ZYM_ACT_UNWIND);
  EXPECT_EQ(t->type, ZYM_T_UNDEF);
  EXPECT_EQ(t->flags, ZYM_V_TEMP);
  EXPECT_EQ(moved->var.flags & ZYM_V_TEMP, 0);
  EXPECT_STREQ(ZYM_StrText(&moved->var.value.s), "payload");
  ZYM_Deltmp(t);

  zym_var* u = ZYM_StrToSTRING("kept");
  zym_heapvar* copied = ZYM_HeapVarNew(ZYM_T_PTR, u, 0, ZYM_ACT_UNWIND);
  EXPECT_STREQ(ZYM_StrText(&u->value.s), "kept");
  EXPECT_NE(copied->var.value.s.handle, u->value.s.handle);
  EXPECT_EQ(zym::host().deref(copied->hvid), Value::string("kept"));
}

TEST_F(Variables, CommandReclaimsItsTemporariesAlsoWhenItUnwinds) {
  if (!h.routine_exists("LEAKY")) {
    h.define_procedure(
        "LEAKY",
        [](zym::Args& a) {
          ZYM_Gettmp();
          ZYM_StrToSTRING("left behind");
          if (a.get(0).integer() != 0) ZYM_Message(ZYM_MSG_FREE_TEXT, ZYM_ACT_UNWIND, "failing as asked");
        },
        1, 1);
  }
  size_t strings = zym::rt().strings.live();
  h.call("LEAKY", {Value::long32(0)});
  EXPECT_EQ(h.stats().temporaries, 0u);
  EXPECT_THROW(h.call("LEAKY", {Value::long32(1)}), zym::Error);
  EXPECT_EQ(h.stats().temporaries, 0u);
  EXPECT_EQ(zym::rt().strings.live(), strings);
}

TEST_F(Variables, ValuesRoundTripThroughHostVariables) {
  const Value cases[] = {
      Value(),
      Value::byte(255),
      Value::int16(-32768),
      Value::long32(-5),
      Value::long64(1LL << 50),
      Value::real(0.25),
      Value::string(""),
      Value::string("text"),
      Value::ptr(7),
      Value::objref(0),
      Value::array(zym::Type::Long, {Value::long32(1), Value::long32(2)}),
      Value::array(zym::Type::String, {Value::string("a"), Value::string("")}),
      Value::structure("", {{"A", Value::long32(1)}, {"B", Value::string("s")}}),
  };
  for (const Value& v : cases) {
    h.set_var("v", v);
    EXPECT_EQ(h.get_var("v"), v) << v.describe();
  }
  h.define_struct("RT_POINT", {{"X", zym::Type::Double}, {"Y", zym::Type::Double}});
  Value p = Value::structure("rt_point", {{"X", Value::real(1)}, {"Y", Value::real(2)}});
  h.set_var("p", p);
  EXPECT_EQ(h.get_var("p"), p);
  hosttest::expect_error(
      [&] {
        h.set_var("p", Value::structure("RT_POINT", {{"Z", Value::real(1)}}));
      },
      "", "has no field Z");
  EXPECT_EQ(h.get_var("p"), p);  // a failed assignment changes nothing
}

// Every kind of value assigned over every other, copied and moved: each
// keeps what it holds (ASan sees a string, array or structure freed twice
// or lost), and values of different kinds or contents never compare equal.
TEST_F(Variables, ValuesOfEveryKindCopyMoveAndCompare) {
  const Value cases[] = {
      Value(),
      Value::byte(1),
      Value::long32(1),
      Value::long64(1),
      Value::real(1),
      Value::real(std::numeric_limits<double>::quiet_NaN()),
      Value::ptr(1),
      Value::objref(1),
      Value::string("a string too long to be kept in place"),
      Value::array(zym::Type::String, {Value::string("x"), Value::string("y")}),
      Value::structure("pair", {{"A", Value::long32(1)}, {"B", Value::string("s")}}),
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    for (size_t j = 0; j < std::size(cases); ++j) {
      Value x = cases[i];
      EXPECT_EQ(x, cases[i]) << x.describe();
      x = cases[j];
      EXPECT_EQ(x, cases[j]) << cases[i].describe() << " then " << cases[j].describe();
      Value y = std::move(x);
      EXPECT_EQ(y, cases[j]);
      x = cases[i];
      x = std::move(y);
      EXPECT_EQ(x, cases[j]);
      EXPECT_EQ(i == j, cases[i] == cases[j]) << cases[i].describe() << " and " << cases[j].describe();
    }
  }
  Value self = cases[9];
  const Value& same = self;
  self = same;
  EXPECT_EQ(self, cases[9]);
  EXPECT_EQ(cases[10].struct_name(), "PAIR");
  EXPECT_EQ(cases[4].real(), 1.0);
  EXPECT_EQ(cases[2].real(), 1.0);
  hosttest::expect_error([&] { (void)cases[4].integer(); }, "", "an integer is required (got double 1)");
  hosttest::expect_error([&] { (void)cases[9].hvid(); }, "", "a pointer or object reference is required");
}

}  // namespace

namespace {

// Many temporaries at once span many chunks of the pool: each is still
// recognised as the pool's, and a command reclaims them all.
TEST_F(Variables, ManyTemporariesAcrossChunks) {
  std::vector<zym_var*> made;
  for (int i = 0; i < 3000; ++i) made.push_back(ZYM_GettmpLong(i));
  for (size_t i = 0; i < made.size(); i += 2) ZYM_Deltmp(made[i]);
  for (size_t i = 0; i < made.size(); i += 2) EXPECT_THROW(ZYM_Deltmp(made[i]), zym::Error);
  for (size_t i = 1; i < made.size(); i += 2) ZYM_Deltmp(made[i]);
  EXPECT_EQ(h.stats().temporaries, 0u);
  EXPECT_TRUE(zym::rt().temps.check());
  if (!h.routine_exists("MANY_TEMPS"))
    h.define_procedure(
        "MANY_TEMPS",
        [](zym::Args&) {
          for (int i = 0; i < 3000; ++i) ZYM_StrToSTRING("x");
        },
        0, 0);
  h.call("MANY_TEMPS");
  EXPECT_EQ(h.stats().temporaries, 0u);
}

}  // namespace

namespace {

// A nested command (an embedding call from inside a running routine)
// reclaims what it made, and nothing the outer routine still holds.
TEST_F(Variables, NestedCommandReclaimsOnlyItsOwnTemporaries) {
  static size_t inner_left = 0;
  if (!h.routine_exists("NEST_INNER_LEAK")) {
    h.define_procedure(
        "NEST_INNER_LEAK",
        [](zym::Args&) {
          ZYM_StrToSTRING("inner");
          ZYM_StrToSTRING("inner too");
        },
        0, 0);
    h.define_function(
        "NEST_OUTER_HOLD",
        [](zym::Args&) {
          zym_var* held = ZYM_StrToSTRING("held across the nested call");
          size_t before = zym::host().stats().temporaries;
          zym::host().call("NEST_INNER_LEAK");
          inner_left = zym::host().stats().temporaries - before;
          return Value::string(ZYM_StrText(&held->value.s));  // still valid
        },
        0, 0);
  }
  EXPECT_EQ(h.call("NEST_OUTER_HOLD"), Value::string("held across the nested call"));
  EXPECT_EQ(inner_left, 0u);
  EXPECT_EQ(h.stats().temporaries, 0u);
}

}  // namespace

namespace {

// One slot released and taken again and again: even after its generation
// count has gone all the way round, the first descriptor stays stale.
TEST_F(Strings, StaleStaysStaleThroughEveryGeneration) {
  zym_string first{};
  ZYM_StrStore(&first, "first");
  zym_string stale = first;
  ZYM_StrDelete(&first, 1);
  for (int i = 0; i < 70000; ++i) {
    zym_string s{};
    ZYM_StrStore(&s, "again");
    ASSERT_EQ(zym::rt().strings.lookup(stale), nullptr) << i;
    ZYM_StrDelete(&s, 1);
  }
  EXPECT_TRUE(zym::rt().strings.check());
}

}  // namespace

namespace {

// What a module reads of a descriptor's slot in place: the characters'
// address while the string lives, and a word that no longer matches once
// it is released, also when its slot holds another string again.
const char* in_place(const zym_string& s) {
  uint32_t index = s.handle - 1;
  const zym_strslot* page = ZYM_StrTable()[index >> ZYM_STR_PAGE_BITS];
  if (page == nullptr) return nullptr;
  uint64_t word = page[index & (ZYM_STR_PAGE - 1)].text;
  if (word >> ZYM_STR_GEN_SHIFT != s.reserved || (word & ZYM_STR_ADDRESS_MASK) == 0) return nullptr;
  return reinterpret_cast<const char*>(word & ZYM_STR_ADDRESS_MASK);
}

// Strings past the first page: the directory stays put, every page stays
// where it is, and each live string is read in place as ZYM_StrText reads
// it, short ones and long ones alike.
TEST_F(Strings, TableReadInPlaceMatchesTheTextAndTellsReleasedSlots) {
  const zym_strslot* const* directory = ZYM_StrTable();
  std::vector<zym_string> made(ZYM_STR_PAGE + 100);
  for (size_t i = 0; i < made.size(); ++i)
    ZYM_StrStore(&made[i], (i % 7 == 0 ? std::string(40, 'x') + std::to_string(i) : std::to_string(i)).c_str());
  const zym_strslot* first_page = directory[0];
  for (const zym_string& s : made) {
    ASSERT_EQ(in_place(s), ZYM_StrText(&s));
    ASSERT_EQ(std::strlen(in_place(s)), s.length);
  }
  std::vector<zym_string> stale(made.begin(), made.begin() + 50);
  ZYM_StrDelete(made.data(), 50);
  std::vector<zym_string> again(50);
  for (zym_string& s : again) ZYM_StrStore(&s, "again");  // takes the released slots
  for (const zym_string& s : stale) EXPECT_EQ(in_place(s), nullptr);
  for (const zym_string& s : again) EXPECT_STREQ(in_place(s), "again");
  EXPECT_EQ(ZYM_StrTable(), directory);
  EXPECT_EQ(directory[0], first_page);
  EXPECT_TRUE(zym::rt().strings.check());
  ZYM_StrDelete(again.data(), static_cast<int>(again.size()));
  ZYM_StrDelete(made.data() + 50, static_cast<int>(made.size() - 50));
  EXPECT_EQ(zym::rt().strings.live(), 0u);
}

}  // namespace

namespace {

// A released slot keeps its characters' room for the next string made in it
// (read in place at the same address, the old descriptor still stale) unless
// the room is past what a free slot may keep; a string longer than the room
// kept gets room of its own, and the slot's word follows it.
TEST_F(Strings, ReleasedSlotKeepsItsRoomUpToTheCap) {
  struct Case {
    size_t first, second;
    bool same_room;
  };
  const Case cases[] = {{20, 20, true},    {256, 17, true},   {100, 1, true},
                        {257, 200, false}, {5000, 16, false}, {20, 300, false}};
  for (const Case& c : cases) {
    zym_string s{};
    ZYM_StrStore(&s, std::string(c.first, 'a').c_str());
    zym_string stale = s;
    const char* room = in_place(s);
    ZYM_StrDelete(&s, 1);
    ASSERT_TRUE(zym::rt().strings.check()) << c.first;
    std::string text(c.second, 'b');
    ZYM_StrStore(&s, text.c_str());
    EXPECT_EQ(s.handle, stale.handle) << c.first;  // the slot freed last
    EXPECT_EQ(in_place(s) == room, c.same_room) << c.first << " then " << c.second;
    EXPECT_EQ(in_place(s), ZYM_StrText(&s));
    EXPECT_EQ(ZYM_StrText(&s), text) << c.first << " then " << c.second;
    hosttest::expect_error([&] { ZYM_StrText(&stale); }, "", "stale string");
    EXPECT_TRUE(zym::rt().strings.check());
    ZYM_StrDelete(&s, 1);
  }
}

// A slot whose generations run out keeps no room once retired.
TEST_F(Strings, RetiredSlotGivesItsRoomBack) {
  std::string text(200, 'r');
  for (int i = 0; i < 70000; ++i) {
    zym_string s{};
    ZYM_StrStore(&s, text.c_str());
    ZYM_StrDelete(&s, 1);
  }
  EXPECT_TRUE(zym::rt().strings.check());
}

// A copy that cannot be made (here a length past what a string may hold,
// refused before a byte is read) leaves its slot free for the next string,
// whether the slot was new or released.
TEST(StringTable, ACopyThatFailsLeavesItsSlotFree) {
  zym::StringTable table;
  const char byte = 'x';
  const std::string_view too_long(&byte, std::string().max_size() + 1);
  for (bool released_first : {false, true}) {
    if (released_first) {
      zym_string s = table.make("a text of its own room, longer than sixteen");
      ASSERT_TRUE(table.release(s));
    }
    EXPECT_THROW(table.make(too_long), std::length_error);
    EXPECT_TRUE(table.check());
    zym_string next = table.make("next");
    EXPECT_EQ(next.handle, 1u) << "the slot was lost";
    ASSERT_TRUE(table.release(next));
  }
  EXPECT_TRUE(table.check());
}

}  // namespace
