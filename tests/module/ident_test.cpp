// ident_test.cpp -- the message identifier registry: interning and counts,
// collection, rollover of restored identifiers, the order of identifiers,
// refused arguments, allocation failures and the session reset. The
// routines are called by name through the host; the registry is read
// through the module's internals, which are linked in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>
#include <unistd.h>

#include "fw/fw_ident.hpp"
#include "fw/fw_ident_ref.hpp"
#include "host/embed.hpp"
#include "host/errors.hpp"  // the host's message codes
#include "module/zym_glintwork.hpp"
#include "tests/module/inprocess.hpp"

namespace {

using zym::Value;

using inprocess::host;

zym_hvid get(const std::string& s) { return host().call("GET_FWIDENT", {Value::string(s)}).hvid(); }
zym_hvid rollover(zym_hvid p) { return host().call("ROLLOVER_FWIDENT", {Value::ptr(p)}).hvid(); }
void acquire(zym_hvid p) { host().call("FWIDENT_ACQUIRE", {Value::ptr(p)}); }
void release(zym_hvid p) { host().call("FWIDENT_RELEASE", {Value::ptr(p)}); }

// A pointer heap variable holding `s`, marked held by a module as an
// identifier restored from a file is.
zym_hvid old_identifier(const std::string& s) {
  zym_hvid p = host().new_pointer(Value::string(s));
  ZYM_HeapVarHashFind(p)->flags |= ZYM_HV_HELD;
  return p;
}

// The registry's entry for `s`, or null.
const FwIdentRecord* entry(const std::string& s) {
  zym_var* text = ZYM_StrToSTRING(s.c_str());
  const FwIdentRecord* record = fwIdent_find(text->value.s);
  ZYM_Deltmp(text);
  return record;
}
int32_t count(const std::string& s) {
  const FwIdentRecord* record = entry(s);
  return record == nullptr ? INT32_MIN : record->count;
}

// Every entry as (string, identifier, count), in the registry's order.
using Registry = std::vector<std::tuple<std::string, zym_hvid, int32_t>>;
Registry registry() {
  Registry out;
  if (_fw_IdentList_ == nullptr) return out;
  for (MapEntry e = mapBegin(_fw_IdentList_); e != _fw_IdentList_; e = e->flink) {
    auto* key = static_cast<zym_string*>(mapKey(e));
    auto* record = static_cast<FwIdentRecord*>(mapData(e));
    out.emplace_back(ZYM_StrText(key), record->identifier, record->count);
  }
  return out;
}

std::vector<zym_hvid> garbage() {
  std::vector<zym_hvid> out;
  if (_fw_IdentGarbageList_ == nullptr) return out;
  for (MapEntry e = mapBegin(_fw_IdentGarbageList_); e != _fw_IdentGarbageList_; e = e->flink)
    out.push_back(static_cast<zym_hvid>(reinterpret_cast<uintptr_t>(mapKey(e))));
  return out;
}

// Each test starts a fresh session with the registry map in place, so the
// counts it compares against include the map's head.
class Idents : public ::testing::Test {
 protected:
  void SetUp() override {
    host().reset_session();
    IdentList();
    base_ = host().stats();
  }
  void TearDown() override { EXPECT_EQ(fwIdent_check(), nullptr); }

  // Heap variables and memory blocks are where they were at the start.
  void expect_nothing_left() {
    zym::Stats now = host().stats();
    EXPECT_EQ(now.heap_vars, base_.heap_vars);
    EXPECT_EQ(now.memory_blocks(), base_.memory_blocks());
  }

  zym::Stats base_;
};

TEST_F(Idents, EqualStringsShareOneHeldIdentifierAndEveryRequestCounts) {
  zym_hvid a = get("alpha");
  EXPECT_EQ(get("alpha"), a);
  zym_hvid b = get("beta");
  EXPECT_NE(a, b);
  EXPECT_EQ(count("alpha"), 2);
  EXPECT_EQ(count("beta"), 1);
  EXPECT_EQ(host().deref(a), Value::string("alpha"));
  // Marked held: readable by programs, never freed by them.
  EXPECT_EQ(host().stats().held_heap_vars, base_.held_heap_vars + 2);
  EXPECT_THROW(host().free_pointer(a), zym::Error);
  // The empty string is a message string like any other.
  zym_hvid empty = get("");
  EXPECT_EQ(get(""), empty);
  EXPECT_EQ(count(""), 2);
  EXPECT_EQ(fwIdent_check(), nullptr);
}

TEST_F(Idents, CollectionTakesEntriesAtZeroOrBelowUnlessForcedByExactlyOne) {
  struct Case {
    const char* name;
    std::vector<Value> gc_args;
    bool collects_referenced;
  };
  const Case cases[] = {
      {"no argument", {}, false},
      {"0", {Value::long32(0)}, false},
      {"2", {Value::long32(2)}, false},
      {"1", {Value::long32(1)}, true},
      {"1.0 converted", {Value::real(1.0)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host().reset_session();
    zym_hvid kept = get("kept");
    zym_hvid zero = get("zero");
    release(zero);
    zym_hvid below = get("below");
    release(below);
    release(below);
    EXPECT_EQ(count("below"), -1);
    std::vector<zym::Arg> args(c.gc_args.begin(), c.gc_args.end());
    host().call("FWIDENT_GC", args);
    EXPECT_FALSE(host().is_heap_var(zero));
    EXPECT_FALSE(host().is_heap_var(below));
    EXPECT_EQ(entry("zero"), nullptr);
    EXPECT_EQ(entry("below"), nullptr);
    EXPECT_EQ(host().is_heap_var(kept), !c.collects_referenced);
    EXPECT_EQ(entry("kept") == nullptr, c.collects_referenced);
    // A collected string is interned afresh: never the old HVID again.
    zym_hvid again = get("zero");
    EXPECT_NE(again, zero);
    EXPECT_EQ(count("zero"), 1);
    EXPECT_EQ(fwIdent_check(), nullptr);
  }
}

TEST_F(Idents, EverythingGivenBackAndCollectedLeavesNothingBehind) {
  std::vector<zym_hvid> held;
  for (int i = 0; i < 50; ++i) held.push_back(get("message " + std::to_string(i % 20)));
  zym_hvid old = old_identifier("message 3");
  rollover(old);
  for (zym_hvid h : held) release(h);
  release(old);  // the rollover's reference, given back through the old HVID
  host().call("FWIDENT_GC");
  EXPECT_TRUE(registry().empty());
  EXPECT_EQ(_fw_IdentGarbageList_, nullptr);
  expect_nothing_left();
}

TEST_F(Idents, RolloverOfTheRegistrysOwnIdentifierReturnsItAndListsNothing) {
  zym_hvid own = get("own");
  EXPECT_EQ(rollover(own), own);
  EXPECT_EQ(count("own"), 2);
  EXPECT_TRUE(garbage().empty());
}

TEST_F(Idents, RolloverReplacesAForeignIdentifierWhichIsCollectedNextTime) {
  zym_hvid own = get("shared");
  zym_hvid old1 = old_identifier("shared");
  zym_hvid old2 = old_identifier("fresh");  // no entry yet
  // Two objects carrying the same old identifier roll it over twice.
  EXPECT_EQ(rollover(old1), own);
  EXPECT_EQ(rollover(old1), own);
  zym_hvid created = rollover(old2);
  EXPECT_NE(created, old2);  // never adopted
  EXPECT_EQ(host().deref(created), Value::string("fresh"));
  EXPECT_EQ(count("shared"), 3);
  EXPECT_EQ(count("fresh"), 1);
  EXPECT_EQ((std::vector<zym_hvid>{old1, old2}), garbage());
  EXPECT_EQ(fwIdent_check(), nullptr);
  // Acquire and release go by the string: the old HVID reaches the new entry.
  acquire(old1);
  EXPECT_EQ(count("shared"), 4);
  release(old1);
  EXPECT_EQ(count("shared"), 3);

  host().call("FWIDENT_GC");  // nothing at 0: only the garbage list goes
  EXPECT_FALSE(host().is_heap_var(old1));
  EXPECT_FALSE(host().is_heap_var(old2));
  EXPECT_TRUE(host().is_heap_var(own));
  EXPECT_TRUE(host().is_heap_var(created));
  EXPECT_EQ(_fw_IdentGarbageList_, nullptr);
  // An HVID that names nothing: rollover gives a null pointer, acquire and
  // release do nothing.
  Registry before = registry();
  EXPECT_EQ(rollover(old1), 0u);
  acquire(old1);
  release(old1);
  EXPECT_EQ(registry(), before);
  EXPECT_EQ(_fw_IdentGarbageList_, nullptr);
}

// A program's own pointer holding a message string is not the registry's:
// rollover gives the registry's identifier and leaves the pointer alone.
TEST_F(Idents, RolloverLeavesAProgramsOwnPointerToTheProgram) {
  zym_hvid own = get("mine");
  zym_hvid program = host().new_pointer(Value::string("mine"));
  EXPECT_EQ(rollover(program), own);
  EXPECT_EQ(count("mine"), 2);
  EXPECT_TRUE(garbage().empty());
  host().call("FWIDENT_GC", {Value::long32(1)});
  EXPECT_EQ(host().deref(program), Value::string("mine"));
  host().free_pointer(program);
}

// Rolled over again, a pointer leads to the entry of the string it holds
// now: one given another string of the same length, or whose entry a
// collection took, is looked up afresh.
TEST_F(Idents, RolloverAgainFollowsTheStringHeldNowAndACollectedEntry) {
  zym_hvid program = host().new_pointer(Value::string("aaaa"));
  zym_hvid first = rollover(program);
  EXPECT_EQ(rollover(program), first);
  EXPECT_EQ(count("aaaa"), 2);
  host().assign(program, Value::string("bbbb"));
  zym_hvid second = rollover(program);
  EXPECT_NE(second, first);
  EXPECT_EQ(host().deref(second), Value::string("bbbb"));
  EXPECT_EQ(count("bbbb"), 1);
  host().call("FWIDENT_GC", {Value::long32(1)});
  EXPECT_FALSE(host().is_heap_var(second));
  zym_hvid third = rollover(program);
  EXPECT_TRUE(host().is_heap_var(third));
  EXPECT_EQ(host().deref(third), Value::string("bbbb"));
  EXPECT_EQ(count("bbbb"), 1);
  EXPECT_EQ(fwIdent_check(), nullptr);
  host().free_pointer(program);
}

TEST_F(Idents, GarbageListKeepsItsOrderForHvidsFarApart) {
  zym_hvid low = old_identifier("x");
  host().advance_hvid(0x80000100u);
  zym_hvid high = old_identifier("x");
  zym_hvid middle_low = old_identifier("y");
  rollover(high);
  rollover(low);
  rollover(middle_low);
  rollover(low);  // found again despite the wide span: listed once
  EXPECT_EQ((std::vector<zym_hvid>{low, high, middle_low}), garbage());
  EXPECT_EQ(fwIdent_check(), nullptr);
}

TEST_F(Idents, ARestoredIdentifierRollsOverToTheNewSessionsAndIsCollected) {
  std::string path = ::testing::TempDir() + "idents_" + std::to_string(getpid()) + ".save";
  host().set_var("ID", Value::ptr(get("saved message")));
  host().save(path, {"ID"});
  host().reset_session();
  IdentList();
  host().restore(path);
  std::remove(path.c_str());
  zym_hvid restored = host().get_var("ID").hvid();
  ASSERT_TRUE(host().is_heap_var(restored));
  EXPECT_EQ(host().deref(restored), Value::string("saved message"));
  EXPECT_TRUE(registry().empty());  // the registry is not saved

  zym_hvid own = rollover(restored);
  EXPECT_NE(own, restored);
  EXPECT_EQ(count("saved message"), 1);
  host().call("FWIDENT_GC");
  EXPECT_FALSE(host().is_heap_var(restored));
  EXPECT_TRUE(host().is_heap_var(own));
}

TEST_F(Idents, IdentifiersOrderByTheirStringsAndAGoneOneIsCorruption) {
  zym_hvid apple = get("apple"), pear = get("pear");
  zym_hvid other_apple = host().new_pointer(Value::string("apple"));
  EXPECT_LT(messageIdentCompare(apple, pear), 0);
  EXPECT_GT(messageIdentCompare(pear, apple), 0);
  EXPECT_EQ(messageIdentCompare(apple, other_apple), 0);  // different heap variables, one string
  EXPECT_EQ(messageIdentCompare(apple, apple), 0);

  host().call("FWIDENT_GC", {Value::long32(1)});
  for (auto [a, b] : {std::pair{apple, other_apple}, std::pair{other_apple, apple}, std::pair{apple, apple}}) {
    try {
      messageIdentCompare(a, b);
      ADD_FAILURE() << "a gone identifier compared";
    } catch (const zym::Error& e) {
      EXPECT_NE(e.text().find("FWIdent corruption"), std::string::npos) << e.text();
    }
  }
  zym_hvid number = host().new_pointer(Value::long32(7));
  try {
    messageIdentCompare(other_apple, number);
    ADD_FAILURE() << "an integer compared as a string";
  } catch (const zym::Error& e) {
    EXPECT_EQ(e.code(), zym::err::NotString);
  }
}

// The order a table search makes in place agrees with messageIdentCompare
// on every pair, across lengths, shared starts, bytes above 0x7f and NUL
// bytes, and reports what it reports, in the same order.
TEST_F(Idents, TheInPlaceOrderOfATableSearchIsMessageIdentCompare) {
  const std::vector<std::string> texts = {"",
                                          "a",
                                          "ab",
                                          "abcdefgh",
                                          "abcdefgi",
                                          "abcdefgh1",
                                          "abcdefghij",
                                          "abcdefgh\xff",
                                          std::string("ab\0c", 4),
                                          "\x80",
                                          "bench.other.1",
                                          "bench.tick",
                                          "bbcdefga"};
  std::vector<zym_hvid> idents;
  for (const std::string& t : texts) idents.push_back(host().new_pointer(Value::string(t)));
  idents.push_back(host().new_pointer(Value::string("abcdefgh1")));  // a second heap variable, one string
  auto sign = [](int c) { return (c > 0) - (c < 0); };
  for (zym_hvid a : idents)
    for (zym_hvid b : idents) {
      FwIdentOrder order(a);
      EXPECT_EQ(sign(order(b)), sign(messageIdentCompare(a, b))) << a << " " << b;
    }

  zym_hvid gone = host().new_pointer(Value::string("gone"));
  zym_hvid number = host().new_pointer(Value::long32(7));
  zym_hvid present = idents[1];
  ZYM_HeapVarDelete(gone, 0, 0);
  struct Case {
    zym_hvid search, stored;
    int code;  // 0: "FWIdent corruption"
  };
  for (const Case& c :
       {Case{gone, present, 0}, Case{present, gone, 0}, Case{gone, gone, 0}, Case{number, present, zym::err::NotString},
        Case{present, number, zym::err::NotString}, Case{gone, number, zym::err::NotString}}) {
    SCOPED_TRACE(std::to_string(c.search) + " " + std::to_string(c.stored));
    for (bool in_place : {false, true}) {
      try {
        if (in_place) {
          FwIdentOrder order(c.search);
          order(c.stored);
        } else {
          messageIdentCompare(c.search, c.stored);
        }
        ADD_FAILURE() << "compared";
      } catch (const zym::Error& e) {
        if (c.code == 0) EXPECT_NE(e.text().find("FWIdent corruption"), std::string::npos) << e.text();
        else EXPECT_EQ(e.code(), c.code);
      }
    }
  }
}

TEST_F(Idents, ArgumentsOfTheWrongKindAreRefusedAndChangeNothing) {
  get("present");
  zym_hvid number = host().new_pointer(Value::long32(42));
  zym_hvid strings = host().new_pointer(Value::array(zym::Type::String, {Value::string("present")}));
  zym_hvid object = host().create("ZYMFWSAVEABLE");
  struct Case {
    const char* routine;
    Value argument;
    int code;
  };
  const Case cases[] = {
      {"GET_FWIDENT", Value::long32(1), zym::err::NotString},
      {"GET_FWIDENT", Value::ptr(get("present")), zym::err::NotString},
      {"GET_FWIDENT", Value::array(zym::Type::String, {Value::string("present")}), zym::err::NotScalar},
      {"ROLLOVER_FWIDENT", Value::string("present"), zym::err::NotPointer},
      {"ROLLOVER_FWIDENT", Value::objref(object), zym::err::NotPointer},
      {"ROLLOVER_FWIDENT", Value::array(zym::Type::Ptr, {Value::ptr(number)}), zym::err::NotScalar},
      {"ROLLOVER_FWIDENT", Value::ptr(number), zym::err::NotString},
      {"ROLLOVER_FWIDENT", Value::ptr(strings), zym::err::NotString},
      {"ROLLOVER_FWIDENT", Value::ptr(object), zym::err::NotString},
      {"FWIDENT_ACQUIRE", Value::long32(1), zym::err::NotPointer},
      {"FWIDENT_ACQUIRE", Value::ptr(number), zym::err::NotString},
      {"FWIDENT_ACQUIRE", Value::ptr(strings), zym::err::NotString},
      {"FWIDENT_RELEASE", Value::string("present"), zym::err::NotPointer},
      {"FWIDENT_RELEASE", Value::ptr(number), zym::err::NotString},
      {"FWIDENT_RELEASE", Value::ptr(object), zym::err::NotString},
  };
  zym::Stats before_stats = host().stats();
  Registry before = registry();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.routine) + " " + c.argument.describe());
    try {
      host().call(c.routine, {c.argument});
      ADD_FAILURE() << "accepted";
    } catch (const zym::Error& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
      EXPECT_EQ(e.routine(), c.routine);
    }
    EXPECT_EQ(registry(), before);
    EXPECT_EQ(_fw_IdentGarbageList_, nullptr);
    EXPECT_EQ(host().stats().heap_vars, before_stats.heap_vars);
    EXPECT_EQ(host().stats().memory_blocks(), before_stats.memory_blocks());
  }
  // A force that does not convert to an integer collects nothing.
  release(get("present"));
  release(get("present"));
  EXPECT_THROW(host().call("FWIDENT_GC", {Value::string("many")}), zym::Error);
  EXPECT_NE(entry("present"), nullptr);
}

// A new entry allocates, in order: room in the index (for the first entry
// only, here), the key block, the record, the map's leaf and, when the map
// is not empty, an internal node. A failure at any of them leaves nothing.
TEST_F(Idents, AFailedAllocationLeavesTheRegistryAsItWas) {
  for (const char* s : {"first", "second"}) {
    Registry before = registry();
    zym::Stats stats = host().stats();
    for (long succeed = 0; succeed < 4; ++succeed) {
      SCOPED_TRACE(std::string(s) + " after " + std::to_string(succeed));
      zym::Faults faults;
      faults.fail_alloc_after = succeed;
      host().set_faults(faults);
      EXPECT_THROW(get(s), zym::Error);
      host().set_faults(zym::Faults{});
      EXPECT_EQ(registry(), before);
      EXPECT_EQ(host().stats().heap_vars, stats.heap_vars);
      EXPECT_EQ(host().stats().memory_blocks(), stats.memory_blocks());
      EXPECT_EQ(fwIdent_check(), nullptr);
    }
    get(s);
    EXPECT_EQ(count(s), 1);
  }
  // A rollover whose garbage list cannot be made takes no reference.
  zym_hvid old = old_identifier("first");
  zym::Faults faults;
  faults.fail_alloc_after = 0;
  host().set_faults(faults);
  EXPECT_THROW(rollover(old), zym::Error);
  host().set_faults(zym::Faults{});
  EXPECT_EQ(count("first"), 1);
  EXPECT_TRUE(garbage().empty());
}

// A counted reference held by IdentRef goes back exactly once: when its
// holder goes (also by an unwinding), never after it was handed over, and
// a replaced one only after its successor is taken.
TEST_F(Idents, AnIdentRefGivesItsReferenceBackOnceUnlessHandedOver) {
  zym_var* text = ZYM_StrToSTRING("held");
  const zym_string s = text->value.s;
  {
    IdentRef a = IdentRef::of(s);
    EXPECT_EQ(count("held"), 1);
    IdentRef b = std::move(a);
    EXPECT_EQ(a.get(), 0u);
    EXPECT_EQ(count("held"), 1);
    b = IdentRef::of(s);  // the same string: its count never reaches 0 on the way
    EXPECT_EQ(count("held"), 1);
  }
  EXPECT_EQ(count("held"), 0);
  EXPECT_THROW(
      {
        IdentRef c = IdentRef::of(s);
        throw std::runtime_error("unwinding");
      },
      std::runtime_error);
  EXPECT_EQ(count("held"), 0);
  zym_hvid kept = 0;
  {
    IdentRef d = IdentRef::of(s);
    kept = d.release();
  }
  EXPECT_EQ(count("held"), 1);
  // Field form: the field and its holder change together, the old one goes back.
  unsigned char data[sizeof(zym_hvid)] = {};
  fw_set_field<zym_hvid>(data, 0, kept);
  IdentRef field(kept);
  zym_var* other = ZYM_StrToSTRING("other");
  fw_ident_field_set(data, 0, other->value.s, field);
  EXPECT_EQ(fw_field<zym_hvid>(data, 0), field.get());
  EXPECT_EQ(count("held"), 0);
  EXPECT_EQ(count("other"), 1);
  ZYM_Deltmp(other);
  ZYM_Deltmp(text);
}

// Thousands of strings come and go in random order: the registry and its
// index keep agreeing (fwIdent_check finds every entry through the index)
// as the index grows and entries leave it from anywhere in their runs.
TEST_F(Idents, ManyEntriesComeAndGoInAnyOrder) {
  std::mt19937 rng(8);
  std::vector<std::string> strings;
  for (int i = 0; i < 3000; ++i) strings.push_back("m" + std::to_string(rng() % 100000));
  std::map<std::string, zym_hvid> live;
  for (int round = 0; round < 4; ++round) {
    for (const std::string& s : strings)
      if (!live.count(s) && rng() % 2) live[s] = get(s);
    for (auto it = live.begin(); it != live.end();) {
      if (rng() % 3 == 0) {
        release(it->second);
        it = live.erase(it);
      } else {
        ++it;
      }
    }
    host().call("FWIDENT_GC");
    ASSERT_EQ(fwIdent_check(), nullptr) << "round " << round;
    ASSERT_EQ(registry().size(), live.size());
    for (const auto& [s, ident] : live) ASSERT_EQ(get(s), ident) << s;
    for (const auto& [s, ident] : live) release(ident);
  }
  host().call("FWIDENT_GC", {Value::long32(1)});
  expect_nothing_left();
}

// A new string finds its place in the registry by comparing its characters
// with the keys' in place: the order must be the host's, bytes above 0x7f
// after the others and a prefix before the longer string, whatever order
// the strings come in.
TEST_F(Idents, NewStringsTakeTheHostsOrderOfCharacters) {
  std::vector<std::string> strings = {"", "a", "a\x80", "ab", "a\x7f", "\x7f", "\x80", "\xff", "b", "ba", "B"};
  std::vector<std::string> sorted = strings;
  std::sort(sorted.begin(), sorted.end());  // unsigned bytes, then length: the host's order
  std::mt19937 rng(3);
  for (int round = 0; round < 3; ++round) {
    std::shuffle(strings.begin(), strings.end(), rng);
    std::map<std::string, zym_hvid> made;
    for (const std::string& s : strings) made[s] = get(s);
    ASSERT_EQ(fwIdent_check(), nullptr) << "round " << round;
    std::vector<std::string> order;
    for (const auto& [s, ident, n] : registry()) order.push_back(s);
    EXPECT_EQ(order, sorted) << "round " << round;
    for (const auto& [s, ident] : made) EXPECT_EQ(get(s), ident);
    host().call("FWIDENT_GC", {Value::long32(1)});
  }
}

// Strings of one length that share their first and last bytes, differing in
// one byte anywhere between, are kept in the same slot of the recent
// entries: each finds its own entry, whichever was found last, and none is
// found once collected.
TEST_F(Idents, NearlyEqualStringsFindTheirOwnEntries) {
  for (size_t length : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 15u, 16u, 17u, 24u}) {
    std::vector<std::string> strings;
    for (size_t at = 1; at + 1 < length || strings.empty(); ++at) {
      std::string s(length, 'm');
      if (at + 1 < length) s[at] = 'x';
      strings.push_back(s);
      // The same with a zero byte there: the characters count, not a
      // terminator.
      if (at + 1 < length) {
        s[at] = '\0';
        strings.push_back(s);
      }
    }
    std::map<std::string, zym_hvid> made;
    for (const std::string& s : strings) {
      made[s] = get(s);
      const zym_string* held = fwIdent_string(made[s]);
      ASSERT_NE(held, nullptr);
      EXPECT_EQ(std::string(ZYM_StrText(held), held->length), s);
    }
    for (int round = 0; round < 2; ++round)
      for (const std::string& s : strings) {
        EXPECT_EQ(get(s), made[s]) << s;
        release(made[s]);
      }
    ASSERT_EQ(fwIdent_check(), nullptr) << length;
    for (const std::string& s : strings) release(made[s]);
    host().call("FWIDENT_GC");
    for (const std::string& s : strings) EXPECT_EQ(entry(s), nullptr) << s;
    ASSERT_EQ(fwIdent_check(), nullptr) << length;
  }
}

TEST_F(Idents, TheResetDeletesEveryIdentifierHeldOrNotAndEmptiesTheRegistry) {
  zym_hvid held = get("held by an object");
  get("held by an object");
  zym_hvid replaced = old_identifier("held by an object");
  rollover(replaced);
  zym_hvid unrelated = host().new_pointer(Value::string("a program's own pointer"));
  ZYM_ResetSession();  // the module's part alone, before the host discards the heap
  EXPECT_FALSE(host().is_heap_var(held));
  EXPECT_FALSE(host().is_heap_var(replaced));
  EXPECT_TRUE(host().is_heap_var(unrelated));
  EXPECT_TRUE(registry().empty());
  EXPECT_EQ(_fw_IdentGarbageList_, nullptr);
  EXPECT_EQ(host().stats().memory.count("FW_Ident key") ? host().stats().memory.at("FW_Ident key").blocks : 0u, 0u);
  EXPECT_EQ(host().stats().memory.count("FW_Ident data") ? host().stats().memory.at("FW_Ident data").blocks : 0u, 0u);
  // A second reset finds nothing to do.
  zym::Stats after_first = host().stats();
  ZYM_ResetSession();
  EXPECT_EQ(host().stats().heap_vars, after_first.heap_vars);
  EXPECT_EQ(host().stats().memory_blocks(), after_first.memory_blocks());
  host().free_pointer(unrelated);
  expect_nothing_left();
}

}  // namespace
