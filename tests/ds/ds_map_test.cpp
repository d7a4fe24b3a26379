// ds_map_test.cpp -- ZYMDSMAP through the host with the module loaded as a
// library: what each method gives and keeps, the heap variables it makes
// and deletes, copies in and out, refused keys and objects, use before INIT
// and after CLEANUP, and damage done to the map behind its back.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/ds/ds_testing.hpp"

namespace {

using namespace ds_testing;

// Gives each test the shared host and a way to catch a raised report. Map has no destructor, so an
// object a test does not destroy stays in the host. Heap checks therefore compare with a count
// taken earlier in the same test, not with a fixed total.
class DsMap : public testing::Test {
 protected:
  zym::Host& h = fixture::host();

  // The report an action raises; fails the test when it raises none.
  template <class F>
  zym::Error error_of(F action) {
    // Only zym::Error is caught, and it is returned by value so that it outlives the handler. An
    // exception of another type passes through and fails the test in gtest itself.
    try {
      action();
    } catch (const zym::Error& e) {
      return e;
    }
    // FAIL() needs a function returning void, so the failure is recorded without stopping and an
    // empty Error is returned. The caller's own checks then run against that blank report.
    ADD_FAILURE() << "no error was raised";
    return zym::Error(0, "", "");
  }
};

TEST_F(DsMap, NewMapIsEmptyAndVersioned) {
  Map m;
  EXPECT_EQ(h.field(m.obj, "ZYMDSMAP_VERSION"), Value::long32(1));
  EXPECT_NE(m.the_map(), 0u);
  EXPECT_EQ(m.size(), 0);
  EXPECT_EQ(m.keys(), Value::string(""));
  // The count variable starts as an array holding 5, so the scalar 0 expected below proves that
  // GETKEYS replaces the whole variable, also when the map is empty.
  h.set_var("DS_COUNT", Value::array(Type::Long, {Value::long32(5)}));
  EXPECT_EQ(h.call_method(m.obj, "GETKEYS", {Arg::ref("DS_COUNT")}), Value::string(""));
  EXPECT_EQ(h.get_var("DS_COUNT"), Value::long32(0));
  h.delete_var("DS_COUNT");
  EXPECT_EQ(m.exists("a"), Value::byte(0));
  EXPECT_TRUE(m.data("a").is_undef());
}

TEST_F(DsMap, NewKeyAddsTwoCopiesAndItsRecordsPresentKeyIsReplacedInPlace) {
  Map m;
  // Taken after the Map is made, so the object and the map's head are already in the count and the
  // differences below come from entries alone.
  size_t base = heap_vars();
  m.insert("k1", Value::long32(1));
  EXPECT_EQ(heap_vars(), base + 3);  // key, value, leaf
  // With the head, one entry makes 1 + 3 = 4 heap variables and two make 4 + 4 = 8, which is the 4
  // * n of map_heap_vars.
  m.insert("k2", Value::real(2.5));
  EXPECT_EQ(heap_vars(), base + 7);  // key, value, leaf, internal node
  auto before = m.entries();

  // Equal heap counts alone would also fit deleting the old pair and making a new one. Comparing
  // the HVIDs in entries() before and after rules that out.
  m.insert("k1", Value::string("replaced"));
  EXPECT_EQ(heap_vars(), base + 7);
  EXPECT_EQ(m.entries(), before) << "the entry keeps its key and value heap variables";
  EXPECT_EQ(m.data("k1"), Value::string("replaced"));
  EXPECT_EQ(h.deref(before[0].first), Value::string("k1"));
  EXPECT_EQ(m.size(), 2);
}

// HVIDs are 32-bit and never given twice: a call that makes no entry
// spends none, so a program that only looks keys up never runs out.
TEST_F(DsMap, OnlyANewEntrySpendsHvids) {
  Map m;
  m.insert("k", Value::long32(1));
  const zym_hvid next = h.next_hvid();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m.data("k"), Value::long32(i + 1));
    EXPECT_TRUE(m.data("absent").is_undef());
    EXPECT_EQ(m.exists("k"), Value::byte(1));
    EXPECT_EQ(m.exists("absent"), Value::byte(0));
    m.remove("absent");
    m.insert("k", Value::long32(i + 2));  // present: replaced in place
  }
  EXPECT_EQ(h.next_hvid(), next);
  m.insert("new", Value::long32(3));
  EXPECT_EQ(h.next_hvid(), next + 4) << "key, value, leaf, internal node";
  m.remove("new");
  EXPECT_EQ(h.next_hvid(), next + 4);
}

TEST_F(DsMap, ValuesOfEveryKindComeBackAsStored) {
  Map m;
  // The length 13 spans the 9 characters before the nul, the nul and the 3 after it, so a copy
  // that stopped at the nul would differ. The object reference points at the very object whose map
  // stores it.
  const std::vector<std::pair<std::string, Value>> cases = {
      {"byte", Value::byte(200)},
      {"int16", Value::int16(-7)},
      {"long", Value::long32(-123456)},
      {"long64", Value::long64(int64_t{1} << 40)},
      {"double", Value::real(0.25)},
      {"string", Value::string(std::string_view("text with\0nul", 13))},
      {"empty string", Value::string("")},
      {"undefined", Value()},
      {"long array", Value::array(Type::Long, {Value::long32(1), Value::long32(2)})},
      {"string array", Value::array(Type::String, {Value::string("x"), Value::string("")})},
      {"structure", Value::structure("", {{"A", Value::long32(1)}, {"B", Value::string("two")}})},
      {"object reference", Value::objref(m.obj)},
      {"null pointer", Value::ptr(0)},
  };
  for (const auto& [key, v] : cases) m.insert(key, v);
  for (const auto& [key, v] : cases) {
    SCOPED_TRACE(key);
    // The "undefined" case needs this check: GETDATA gives an undefined value for it just as for
    // an absent key, and only KEYEXISTS tells the two apart.
    EXPECT_EQ(m.exists(key), Value::byte(1));
    EXPECT_EQ(m.data(key), v);
  }
  EXPECT_EQ(m.size(), static_cast<int64_t>(cases.size()));
}

// The stored value is a copy of its own: neither the variable given to
// INSERT nor the result of GETDATA reaches it, also when changed in place.
TEST_F(DsMap, StoredValueIsIndependentOfWhatWentInAndCameOut) {
  Map m;
  // The module's C interface is called directly here, because the test must write into the
  // argument's and the result's own storage between calls.
  zym_heapvar* self = ZYM_ObjValidate(m.obj, ZYM_ACT_UNWIND);
  zym_var* key = ZYM_StrToSTRING("k");
  zym_var* array = nullptr;
  auto* in = static_cast<int32_t*>(ZYM_MakeTempVector(ZYM_T_LONG, 3, 1, &array));
  in[0] = 1, in[1] = 2, in[2] = 3;
  // The argument list ends with a null pointer, while the count passed to the call covers only the
  // real arguments, here 2.
  zym_var* insert_args[] = {key, array, nullptr};
  ZYM_ObjCallMethod(ZYM_ACT_UNWIND, ZYM_IdentHash("INSERT", 0, 0, ZYM_ACT_UNWIND), self, 0, 2, insert_args, nullptr, 0,
                    0);
  // Written after INSERT has returned: a map that kept the caller's storage would now hold 1, 99,
  // 3.
  in[1] = 99;

  zym_var* get_args[] = {key, nullptr};
  zym_var* out = ZYM_ObjCallMethod(ZYM_ACT_UNWIND, ZYM_IdentHash("GETDATA", 0, 0, ZYM_ACT_UNWIND), self, 1, 1, get_args,
                                   nullptr, 0, 0);
  uint32_t count = 0;
  void* got = nullptr;
  ZYM_VarGetData(out, &count, &got, 0);
  // Has to stop the test on a mismatch, since the next line writes through the returned pointer.
  ASSERT_EQ(count, 3u);
  // A result sharing the stored value's storage would turn the entry into 77, 2, 3, which the
  // second GETDATA below would show.
  static_cast<int32_t*>(got)[0] = 77;

  const Value expected = Value::array(Type::Long, {Value::long32(1), Value::long32(2), Value::long32(3)});
  EXPECT_EQ(m.data("k"), expected);

  // A string's text is the map's own: releasing the one given leaves it.
  zym_var* text = ZYM_StrToSTRING("kept text");
  zym_var* string_args[] = {key, text, nullptr};
  ZYM_ObjCallMethod(ZYM_ACT_UNWIND, ZYM_IdentHash("INSERT", 0, 0, ZYM_ACT_UNWIND), self, 0, 2, string_args, nullptr, 0,
                    0);
  ZYM_Deltmp(text);
  EXPECT_EQ(m.data("k"), Value::string("kept text"));
  // The variable text was already released above, before the lookup, and must not be in this list.
  for (zym_var* t : {key, array, out}) ZYM_Deltmp(t);
}

TEST_F(DsMap, KeysComeInTheHostsStringOrder) {
  Map m;
  // Inserted out of order on purpose. By unsigned bytes "B" (0x42) comes before "a" (0x61), a
  // prefix before its extensions, and "a b" before "aa" because a space is 0x20. "\xff" comes
  // last, where a signed comparison would put it before the letters.
  for (const char* k : {"b", "a", "c", "B", "ab", "a b", "", "\xff", "aa"}) m.insert(k, Value::long32(0));
  EXPECT_EQ(m.key_list(), (std::vector<std::string>{"", "B", "a", "a b", "aa", "ab", "b", "c", "\xff"}));
  EXPECT_EQ(m.keys().type(), Type::String);

  h.set_var("DS_COUNT", Value::string("old"));
  h.call_method(m.obj, "GETKEYS", {Arg::ref("DS_COUNT")});
  EXPECT_EQ(h.get_var("DS_COUNT"), Value::long32(9));
  h.delete_var("DS_COUNT");
}

TEST_F(DsMap, RemoveDeletesTheEntryAndItsCopiesAndIgnoresAnAbsentKey) {
  Map m;
  for (const char* k : {"a", "b", "c"}) m.insert(k, Value::string(k));
  size_t full = heap_vars();
  m.remove("zz");
  EXPECT_EQ(heap_vars(), full);

  // The HVIDs must be read before the removal, since afterwards the walk no longer reaches them.
  // Index 1 is "b" because the walk follows key order.
  auto b = m.entries()[1];
  m.remove("b");
  // Three entries hold 4 * 3 = 12 heap variables and two hold 8: the key, the value, the leaf and
  // one internal node go.
  EXPECT_EQ(heap_vars(), full - 4);
  EXPECT_FALSE(h.is_heap_var(b.first));
  EXPECT_FALSE(h.is_heap_var(b.second));
  EXPECT_EQ(m.key_list(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(m.exists("b"), Value::byte(0));
  EXPECT_EQ(m.data("c"), Value::string("c"));
}

TEST_F(DsMap, CleanupDeletesEveryCopyAndRecordAndASecondDoesNothing) {
  size_t before_object = heap_vars();
  Map m;
  for (int i = 0; i < 40; ++i) m.insert("k" + std::to_string(i), Value::long32(i));
  // Holds the head and 80 key and value HVIDs. Leaves and internal nodes are not listed; the count
  // after CLEANUP accounts for them.
  std::vector<zym_hvid> owned = {m.the_map()};
  for (auto [k, v] : m.entries()) owned.insert(owned.end(), {k, v});
  // The object, plus 4 * 40 = 160 for the map.
  ASSERT_EQ(heap_vars(), before_object + 1 + map_heap_vars(40));

  h.call_method(m.obj, "CLEANUP");
  EXPECT_EQ(heap_vars(), before_object + 1);  // the object alone
  for (zym_hvid o : owned) EXPECT_FALSE(h.is_heap_var(o)) << o;
  h.call_method(m.obj, "CLEANUP");
  h.destroy(m.obj);  // runs CLEANUP a third time
  EXPECT_EQ(heap_vars(), before_object);
}

TEST_F(DsMap, DestroyGivesBackEverything) {
  size_t before = heap_vars();
  Map m;
  for (int i = 0; i < 10; ++i) m.insert(std::to_string(i), Value::array(Type::String, {Value::string("v")}));
  h.destroy(m.obj);
  EXPECT_EQ(heap_vars(), before);
}

TEST_F(DsMap, SecondInitStartsEmptyAndReleasesTheOldEntries) {
  Map m;
  size_t empty = heap_vars();
  for (const char* k : {"a", "b", "c"}) m.insert(k, Value::long32(1));
  auto old = m.entries();
  EXPECT_EQ(h.call_method(m.obj, "INIT"), Value::long32(1));
  EXPECT_EQ(m.size(), 0);
  // An INIT that made a new head without deleting the old map would leave 12 more: the old head
  // and 11 variables for three entries, with the new head taking the place of the one in the
  // baseline.
  EXPECT_EQ(heap_vars(), empty);
  for (auto [k, v] : old) EXPECT_FALSE(h.is_heap_var(k) || h.is_heap_var(v));
}

// Every key argument that is not one scalar string is refused before the
// map or the heap changes, by every keyed method.
TEST_F(DsMap, KeysThatAreNotScalarStringsAreRefusedAndChangeNothing) {
  Map m;
  m.insert("a", Value::long32(1));
  // The one-element array holds "a", the key that is present, so it must be refused for its shape
  // even though its content would match.
  const std::vector<std::pair<Value, std::string>> keys = {
      {Value::long32(3), "a string is required (got 32-bit integer)"},
      {Value::real(1.5), "a string is required (got double)"},
      {Value(), "a string is required (got undefined)"},
      {Value::objref(m.obj), "a string is required (got object reference)"},
      {Value::array(Type::String, {Value::string("a")}), "a scalar is required (got string array)"},
      {Value::array(Type::Long, {Value::long32(1), Value::long32(2)}), "a scalar is required"},
      {Value::structure("", {{"A", Value::string("a")}}), "a scalar is required"},
  };
  for (const char* method : {"INSERT", "REMOVE", "KEYEXISTS", "GETDATA"}) {
    for (const auto& [key, text] : keys) {
      SCOPED_TRACE(std::string(method) + " " + key.describe());
      std::vector<Arg> args = {key};
      if (std::string(method) == "INSERT") args.push_back(Value::long32(9));
      size_t heap = heap_vars();
      zym::Error e = error_of([&] { h.call_method(m.obj, method, args); });
      // Only the beginning is compared, because some expected texts leave out the type that the
      // message names in parentheses.
      EXPECT_EQ(e.text().substr(0, text.size()), text);
      EXPECT_EQ(e.routine(), std::string("ZYMDSMAP::") + method);
      EXPECT_EQ(heap_vars(), heap);
    }
  }
  EXPECT_EQ(m.key_list(), std::vector<std::string>{"a"});
  EXPECT_EQ(m.data("a"), Value::long32(1));
}

TEST_F(DsMap, GetKeysCountMustGoToAVariableTheCallerSees) {
  Map m;
  m.insert("a", Value::long32(1));
  size_t heap = heap_vars();
  zym::Error e = error_of([&] { h.call_method(m.obj, "GETKEYS", {Value::long32(0)}); });
  EXPECT_EQ(e.routine(), "ZYMDSMAP::GETKEYS");
  EXPECT_NE(e.text().find("must be a variable"), std::string::npos) << e.text();
  EXPECT_EQ(heap_vars(), heap);

  // A routine handing on its own by-reference argument: the count reaches
  // the caller's variable; handing on a value is refused as above.
  static bool defined = [&] {
    // The inner GETKEYS is handed args.raw(1), the argument as it arrived, so its count lands in
    // DS_FORWARDED. When the outer caller passes a plain number, there is no variable behind it
    // and the inner call must raise.
    h.define_procedure(
        "DSMAP_COUNT_INTO",
        [](zym::Args& args) {
          zym_var* out[] = {args.raw(1), nullptr};
          ZYM_ObjCallMethod(ZYM_ACT_UNWIND, ZYM_IdentHash("GETKEYS", 0, 0, ZYM_ACT_UNWIND),
                            ZYM_ObjValidate(args.get(0).hvid(), ZYM_ACT_UNWIND), 1, 1, out, nullptr, 0, 0);
        },
        2, 2);
    return true;
  }();
  (void)defined;
  h.set_var("DS_FORWARDED", Value::string("old"));
  h.call("DSMAP_COUNT_INTO", {Value::objref(m.obj), Arg::ref("DS_FORWARDED")});
  EXPECT_EQ(h.get_var("DS_FORWARDED"), Value::long32(1));
  h.delete_var("DS_FORWARDED");
  EXPECT_THROW(h.call("DSMAP_COUNT_INTO", {Value::objref(m.obj), Value::long32(0)}), zym::Error);
}

// An object whose INIT never made the map, and one after CLEANUP: every
// method but INIT and CLEANUP is refused with the reason, naming itself.
TEST_F(DsMap, UseBeforeInitOrAfterCleanupIsRefusedByName) {
  // A function-level static runs the definition once per process, so repeating the test does not
  // define the class again.
  static bool defined = [&] {
    zym::RoutineDef init;
    init.name = "INIT";
    init.min_args = init.max_args = 1;
    init.function = [](zym::Args&) { return Value::long32(1); };  // the base's INIT never runs
    // The derived class replaces INIT with one that only returns 1, so h.create gives a ZYMDSMAP
    // whose map was never made.
    h.define_class({"DSMAP_NOINIT", "ZYMDSMAP", {}, {init}});
    return true;
  }();
  (void)defined;
  zym_hvid fresh = h.create("DSMAP_NOINIT");
  Map cleaned;
  cleaned.insert("a", Value::long32(1));
  h.call_method(cleaned.obj, "CLEANUP");

  // The arguments are well formed for each method, which leaves the state of the object as the
  // only ground for refusal.
  const std::vector<std::pair<std::string, std::vector<Arg>>> calls = {
      {"INSERT", {Value::string("a"), Value::long32(2)}},
      {"REMOVE", {Value::string("a")}},
      {"KEYEXISTS", {Value::string("a")}},
      {"GETDATA", {Value::string("a")}},
      {"GETSIZE", {}},
      {"GETKEYS", {}},
  };
  for (auto [obj, reason] : {std::pair{fresh, "INIT has not run"}, std::pair{cleaned.obj, "CLEANUP has run"}}) {
    for (const auto& [method, args] : calls) {
      SCOPED_TRACE(method + " " + reason);
      size_t heap = heap_vars();
      zym::Error e = error_of([&] { h.call_method(obj, method, args); });
      EXPECT_EQ(e.routine(), "ZYMDSMAP::" + method);
      EXPECT_NE(e.text().find(reason), std::string::npos) << e.text();
      EXPECT_EQ(heap_vars(), heap);
    }
  }
  size_t heap = heap_vars();
  h.call_method(fresh, "CLEANUP");  // nothing to clean up
  EXPECT_EQ(heap_vars(), heap);

  // INIT brings either back into use.
  for (zym_hvid obj : {fresh, cleaned.obj}) {
    // Called by its full name: a method call on the DSMAP_NOINIT object would pick its own INIT,
    // which makes no map.
    h.call("ZYMDSMAP::INIT", {Value::objref(obj)});
    h.call_method(obj, "INSERT", {Value::string("again"), Value::long32(3)});
    EXPECT_EQ(h.call_method(obj, "GETDATA", {Value::string("again")}), Value::long32(3));
    h.destroy(obj);
  }
}

TEST_F(DsMap, ObjectsThatAreNoMapAreRefused) {
  Map gone;
  h.destroy(gone.obj);
  static bool defined = [&] {
    h.define_class({"DSMAP_UNRELATED", "", {{"OTHER_FIELD", Type::Long}}, {}});
    return true;
  }();
  (void)defined;
  zym_hvid stranger = h.create("DSMAP_UNRELATED");
  // Three ways to be no map: an HVID whose object is destroyed, a live object of an unrelated
  // class, and a value that is no object reference.
  for (const Value& self : {Value::objref(gone.obj), Value::objref(stranger), Value::long32(1)}) {
    SCOPED_TRACE(self.describe());
    size_t heap = heap_vars();
    EXPECT_THROW(h.call("ZYMDSMAP::INSERT", {self, Value::string("a"), Value::long32(1)}), zym::Error);
    EXPECT_THROW(h.call("ZYMDSMAP::GETSIZE", {self}), zym::Error);
    EXPECT_EQ(heap_vars(), heap);
  }
  // The loop accepts any zym::Error; here the live object of the wrong class must give its
  // specific code.
  zym::Error e = error_of([&] { h.call("ZYMDSMAP::GETSIZE", {Value::objref(stranger)}); });
  EXPECT_EQ(e.code(), ZYM_MSG_WRONG_CLASS);
  h.destroy(stranger);
}

// The methods find the map's fields in an object of any class that has
// them, at whatever place that class holds them: more classes than the
// methods remember, used in turn, each keep their own map and their own
// fields, and one that only looks like a map (its fields after one of its
// own) is served at its own place.
TEST_F(DsMap, ObjectsOfManyClassesUsedInTurnKeepTheirOwnMapsAndFields) {
  constexpr int kSubclasses = 6;
  static bool defined = [&] {
    for (int i = 0; i < kSubclasses; ++i)
      h.define_class({"DSMAP_TURN" + std::to_string(i), "ZYMDSMAP", {{"OWN", Type::Long}}, {}});
    h.define_class({"DSMAP_LOOKALIKE",
                    "",
                    {{"BEFORE", Type::Long}, {"ZYMDSMAP_VERSION", Type::Long}, {"THE_MAP", Type::Ptr}},
                    {}});
    return true;
  }();
  (void)defined;
  std::vector<zym_hvid> objs;
  for (int i = 0; i < kSubclasses; ++i) {
    objs.push_back(h.create("DSMAP_TURN" + std::to_string(i)));
    h.set_field(objs.back(), "OWN", Value::long32(100 + i));
  }
  objs.push_back(h.create("DSMAP_LOOKALIKE"));
  h.set_field(objs.back(), "BEFORE", Value::long32(-7));
  h.call("ZYMDSMAP::INIT", {Value::objref(objs.back())});
  // The class's routines called as such: the look-alike has no methods.
  auto call = [&](zym_hvid obj, const char* method, std::vector<Arg> args) {
    args.insert(args.begin(), Value::objref(obj));
    return h.call(std::string("ZYMDSMAP::") + method, std::move(args));
  };
  for (int round = 0; round < 3; ++round)
    for (size_t i = 0; i < objs.size(); ++i)
      call(objs[i], "INSERT",
           {Value::string("k" + std::to_string(round)), Value::long32(static_cast<int32_t>(10 * i) + round)});
  for (size_t i = 0; i < objs.size(); ++i) {
    SCOPED_TRACE(h.class_of(objs[i]));
    EXPECT_EQ(call(objs[i], "GETSIZE", {}), Value::long32(3));
    for (int round = 0; round < 3; ++round)
      EXPECT_EQ(call(objs[i], "GETDATA", {Value::string("k" + std::to_string(round))}),
                Value::long32(static_cast<int32_t>(10 * i) + round));
    EXPECT_EQ(h.field(objs[i], "ZYMDSMAP_VERSION"), Value::long32(1));
    if (i + 1 < objs.size()) {
      EXPECT_EQ(h.field(objs[i], "OWN"), Value::long32(100 + static_cast<int32_t>(i)));
    }
  }
  EXPECT_EQ(h.field(objs.back(), "BEFORE"), Value::long32(-7));
  for (zym_hvid obj : objs) {
    call(obj, "CLEANUP", {});
    h.destroy(obj);
  }
}

// A key or value heap variable deleted or overwritten behind the map's
// back is reported, and the call leaves no heap variable behind.
TEST_F(DsMap, DamagedCopiesAreReportedAndNothingIsLeftBehind) {
  const std::string deref_error = "ZYMdsMap heap dereference error";
  struct Case {
    const char* name;
    bool damage_key;  // else the value
    bool delete_it;   // else overwrite a key with a number
    std::vector<std::string> methods;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"key deleted", true, true, {"INSERT", "REMOVE", "KEYEXISTS", "GETDATA", "GETKEYS"}, deref_error},
      {"key holds no string",
       true,
       false,
       {"INSERT", "REMOVE", "KEYEXISTS", "GETDATA", "GETKEYS"},
       "a string is required"},
      {"value deleted", false, true, {"INSERT", "GETDATA"}, deref_error},
  };
  for (const Case& c : cases) {
    Map m;
    m.insert("m", Value::long32(1));  // the damaged entry: the first every search compares with
    auto [key, value] = m.entries()[0];
    zym_hvid victim = c.damage_key ? key : value;
    if (c.delete_it) {
      ZYM_HeapVarDelete(victim, 0, 0);
    } else {
      h.assign(victim, Value::long32(5));
    }
    for (const std::string& method : c.methods) {
      SCOPED_TRACE(std::string(c.name) + " " + method);
      std::vector<Arg> args;
      if (method != "GETKEYS") args.push_back(Value::string("m"));
      if (method == "INSERT") args.push_back(Value::long32(2));
      size_t heap = heap_vars();
      zym::Error e = error_of([&] { h.call_method(m.obj, method, args); });
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
      EXPECT_EQ(heap_vars(), heap);
    }
    h.destroy(m.obj);  // CLEANUP passes over what is gone
  }
}

}  // namespace

namespace {

// Link field `i` (FLINK, BLINK, PARENT, KEY, VAL) of a map's node record,
// written as a damaged file could have left it.
uint32_t& node_link(zym_hvid node, int i) {
  zym_heapvar* hv = ZYM_HeapVarHashFind(node);
  return static_cast<uint32_t*>(hv->var.value.arr->data)[i];
}
enum { kFlink, kBlink, kParent, kKey, kVal };

// A map of four entries "a" to "d": its leaves in order and its root.
struct Damaged {
  Damaged() {
    for (const char* k : {"a", "b", "c", "d"}) m.insert(k, Value::string(k));
    zym_hvid head = m.the_map();
    for (zym_hvid e = m.link(head, "FLINK"); e != head; e = m.link(e, "FLINK")) leaves.push_back(e);
    root = m.link(head, "PARENT");
  }
  Map m;
  std::vector<zym_hvid> leaves;
  zym_hvid root = 0;
};

// An entry's key or value that names a record of the map itself, or an
// object: destroying the map gives back every heap variable it owns and
// touches nothing it does not; REMOVE takes such an entry out cleanly;
// INSERT will not write over what is no copy of the map's.
TEST_F(DsMap, CopiesNamingTheMapsOwnRecordsOrAnObjectAreNeverReadFreedOrDeletedTwice) {
  struct Case {
    const char* name;
    int field;
    std::function<zym_hvid(Damaged&)> target;
  };
  zym_hvid bystander = h.create("ZYMDSMAP");
  const std::vector<Case> cases = {
      {"value names its own leaf", kVal, [](Damaged& t) { return t.leaves[1]; }},
      {"value names the next leaf", kVal, [](Damaged& t) { return t.leaves[2]; }},
      {"value names the head", kVal, [](Damaged& t) { return t.m.the_map(); }},
      {"key names the root", kKey, [](Damaged& t) { return t.root; }},
      {"value names the map object", kVal, [](Damaged& t) { return t.m.obj; }},
      {"value names another object", kVal, [bystander](Damaged&) { return bystander; }},
  };
  for (const Case& c : cases) {
    for (bool remove_first : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (remove_first ? ", REMOVE first" : ""));
      size_t base = heap_vars();
      Damaged t;
      // The copy the entry held is not in the file that named something
      // else in its place.
      h.free_pointer(node_link(t.leaves[1], c.field));
      node_link(t.leaves[1], c.field) = c.target(t);
      if (c.field == kVal) {
        EXPECT_THROW(t.m.insert("b", Value::long32(1)), zym::Error);
        EXPECT_TRUE(h.is_object(bystander));
      }
      if (remove_first) {
        if (c.field == kVal) {
          t.m.remove("b");
          EXPECT_EQ(t.m.key_list(), (std::vector<std::string>{"a", "c", "d"}));
        } else {
          EXPECT_THROW(t.m.remove("b"), zym::Error) << "a search compares with the damaged key";
        }
      }
      h.destroy(t.m.obj);
      EXPECT_EQ(heap_vars(), base) << "everything the map owned is given back";
      EXPECT_TRUE(h.is_object(bystander));
      EXPECT_EQ(h.call_method(bystander, "GETSIZE"), Value::long32(0));
    }
  }
  h.destroy(bystander);
}

// A map whose leaf list or tree loops: the walks (GETSIZE, GETKEYS) and the
// searches (GETDATA, KEYEXISTS, INSERT, REMOVE) stop with the tree's report
// instead of running on.
TEST_F(DsMap, LoopsInTheMapAreReportedByEveryMethod) {
  struct Case {
    const char* name;
    std::function<void(Damaged&)> damage;
    std::vector<std::string> methods;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"leaf list loops back",
       [](Damaged& t) { node_link(t.leaves[3], kFlink) = t.leaves[1]; },
       {"GETSIZE", "GETKEYS"},
       "loops or leaves the tree"},
      {"leaf list loops on a leaf",
       [](Damaged& t) { node_link(t.leaves[0], kFlink) = t.leaves[0]; },
       {"GETSIZE", "GETKEYS"},
       "loops or leaves the tree"},
      {"a child climbs back to the root",
       [](Damaged& t) {
         node_link(t.root, kFlink) = t.root;
         node_link(t.root, kBlink) = t.root;
       },
       {"GETDATA", "KEYEXISTS", "INSERT", "REMOVE"},
       "meets a link that loops or leaves the tree"},
  };
  for (const Case& c : cases) {
    Damaged t;
    c.damage(t);
    for (const std::string& method : c.methods) {
      SCOPED_TRACE(std::string(c.name) + " " + method);
      std::vector<Arg> args;
      if (method != "GETSIZE" && method != "GETKEYS") args.push_back(Value::string("a"));
      if (method == "INSERT") args.push_back(Value::long32(2));
      zym::Error e = error_of([&] { h.call_method(t.m.obj, method, args); });
      EXPECT_EQ(e.code(), ZYM_MSG_FREE_TEXT);
      EXPECT_NE(e.text().find(c.says), std::string::npos) << e.what();
    }
    EXPECT_THROW(h.destroy(t.m.obj), zym::Error) << "CLEANUP meets the loop too";
    EXPECT_FALSE(h.is_object(t.m.obj));
  }
}

}  // namespace
