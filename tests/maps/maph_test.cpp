// maph_test.cpp -- the heap map: empty maps and 0 handles, replacement of
// an equal key, what an unwinding comparison or a refused creation leaves,
// erasing during a walk, a random run against std::map, an insertion at
// the position a search gave, a key erased and put back at once, an
// entry handle kept from an insertion, and the entry of a map that holds
// one.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "maps/maph.hpp"
#include "maps/rbh_check.hpp"
#include "rbh_testing.hpp"

using namespace rbh_testing;

namespace {

class Maph : public ::testing::Test {
 protected:
  void SetUp() override { map_rbh_fail_creation_after(-1); }
  void TearDown() override { map_rbh_fail_creation_after(-1); }
};

TEST_F(Maph, EmptyMapAndZeroHandles) {
  zym_hvid m = maphInit();
  EXPECT_EQ(maphEmpty(m), 1);
  EXPECT_EQ(maphSize(m), 0u);
  EXPECT_EQ(maphBegin(m), m);
  EXPECT_EQ(maphEnd(m), m);
  EXPECT_EQ(maphFind(m, make_key(1), value_compare), 0u);

  size_t live = live_heap_vars();
  EXPECT_EQ(maphFind(0, make_key(1), value_compare), 0u);
  maphErase(0);
  maphFree(0);
  EXPECT_EQ(maphData(0), 0u);
  EXPECT_EQ(maphKey(0), 0u);
  EXPECT_EQ(live_heap_vars(), live + 1);  // only the probe key made above

  zym_hvid e = maphInsert(m, make_key(5), 0, value_compare);
  EXPECT_EQ(maphBegin(m), e);
  EXPECT_EQ(maphEnd(m), e);
  EXPECT_EQ(maphEmpty(m), 0);
  EXPECT_EQ(maphSize(m), 1u);
  EXPECT_EQ(maphData(e), 0u);  // a value of 0 is a value
  maphFree(m);
  EXPECT_FALSE(zym::host().is_heap_var(m));
}

TEST_F(Maph, InsertingAnEqualKeyReplacesTheEntry) {
  zym_hvid m = maphInit();
  zym_hvid k1 = make_key(10), k2 = make_key(20), v1 = make_key(100), v2 = make_key(200);
  zym_hvid e1 = maphInsert(m, k1, v1, value_compare);
  maphInsert(m, k2, v2, value_compare);
  size_t live = live_heap_vars();

  // Another key heap variable holding the same integer is the same key.
  zym_hvid k1b = make_key(10), v1b = make_key(101);
  zym_hvid e1b = maphInsert(m, k1b, v1b, value_compare);
  EXPECT_NE(e1b, e1);
  EXPECT_FALSE(zym::host().is_heap_var(e1));  // the old entry handle is gone
  EXPECT_EQ(maphSize(m), 2u);
  EXPECT_EQ(maphFind(m, k1, value_compare), e1b);
  EXPECT_EQ(maphKey(e1b), k1b);
  EXPECT_EQ(maphData(e1b), v1b);
  EXPECT_EQ(maphBegin(m), e1b);
  EXPECT_EQ(live_heap_vars(), live + 2);  // the new key and value; no node more or less
  for (zym_hvid kept : {k1, v1}) EXPECT_TRUE(zym::host().is_heap_var(kept));  // the user's to delete
  EXPECT_EQ(maphFind(m, make_key(15), value_compare), 0u);
  EXPECT_TREE_SOUND(m, value_compare);
  maphFree(m);
}

// A comparison that unwinds on its n-th call from now.
long poison_after = -1;
int poisoned_compare(zym_hvid a, zym_hvid b) {
  if (poison_after >= 0 && poison_after-- == 0) ZYM_Message(ZYM_MSG_FREE_TEXT, ZYM_ACT_UNWIND, "poisoned comparison");
  return value_compare(a, b);
}

// Whichever comparison of a replacing insertion unwinds, and whichever of
// its two node creations is refused, the map keeps its old entry.
TEST_F(Maph, AFailingReplacementKeepsTheOldEntry) {
  zym_hvid m = maphInit();
  std::vector<zym_hvid> keys;
  for (int i = 0; i < 64; ++i) keys.push_back(maphKey(maphInsert(m, make_key(i), make_key(-i), value_compare)));
  zym_hvid same = make_key(37), value = make_key(1);

  compare_calls = 0;
  maphFind(m, same, value_compare);
  long search_calls = compare_calls;
  Snapshot before = snapshot(m);
  size_t live = live_heap_vars();

  for (long n = 0; n < search_calls; ++n) {
    poison_after = n;
    EXPECT_EQ(report_text([&] { maphInsert(m, same, value, poisoned_compare); }), "poisoned comparison");
    poison_after = -1;
    EXPECT_EQ(snapshot(m), before) << "comparison " << n;
  }
  for (long allowed : {0L, 1L}) {
    map_rbh_fail_creation_after(allowed);
    EXPECT_THROW(maphInsert(m, same, value, value_compare), zym::Error);
    map_rbh_fail_creation_after(-1);
    EXPECT_EQ(snapshot(m), before) << "creation " << allowed;
  }
  EXPECT_EQ(live_heap_vars(), live);

  // The replacement that succeeds compares only during its one search.
  compare_calls = 0;
  zym_hvid e = maphInsert(m, same, value, value_compare);
  EXPECT_EQ(compare_calls, search_calls);
  EXPECT_EQ(maphData(maphFind(m, keys[37], value_compare)), value);
  EXPECT_EQ(maphKey(e), same);
  EXPECT_TREE_SOUND(m, value_compare);
  maphFree(m);
}

TEST_F(Maph, ErasingEveryEntryDuringAForwardWalk) {
  zym_hvid m = maphInit();
  for (int i : {5, 3, 9, 1, 7, 2, 8, 4, 6, 0}) maphInsert(m, make_key(i), 0, value_compare);
  std::vector<int32_t> visited;
  for (zym_hvid e = maphBegin(m); e != m;) {
    visited.push_back(key_value(maphKey(e)));
    zym_hvid back = map_rbh_deref(e)->BLINK;  // step back, erase, go on from there
    maphErase(e);
    EXPECT_TREE_SOUND(m, value_compare);
    e = map_rbh_deref(back)->FLINK;
  }
  EXPECT_EQ(visited, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(maphEmpty(m), 1);
  maphFree(m);
}

// Random inserts (a third of them replacing), finds and erases, checked
// against std::map and the whole-tree checker after every operation.
TEST_F(Maph, RandomOperationsMatchStdMap) {
  std::mt19937 rng(2024);
  std::vector<zym_hvid> keys;
  for (int i = 0; i < 400; ++i) keys.push_back(make_key(i));
  zym_hvid m = maphInit();
  std::map<int32_t, zym_hvid> model;  // key integer -> entry
  for (int step = 0; step < 3000; ++step) {
    int32_t k = static_cast<int32_t>(rng() % keys.size());
    switch (rng() % 3) {
      case 0:
      case 1: {
        zym_hvid old = model.count(k) ? model[k] : 0;
        zym_hvid e = maphInsert(m, keys[static_cast<size_t>(k)], static_cast<zym_hvid>(step), value_compare);
        if (old != 0) {
          ASSERT_FALSE(zym::host().is_heap_var(old));
        }
        model[k] = e;
        break;
      }
      case 2: {
        zym_hvid e = maphFind(m, keys[static_cast<size_t>(k)], value_compare);
        ASSERT_EQ(e, model.count(k) ? model[k] : 0u);
        maphErase(e);
        model.erase(k);
        break;
      }
    }
    RbhCheckResult r = map_rbh_check(m, value_compare);
    ASSERT_TRUE(r.ok()) << r.problem;
    ASSERT_EQ(maphSize(m), model.size());
  }
  std::vector<zym_hvid> walked, expected;
  for (zym_hvid e = maphBegin(m); e != m; e = map_rbh_deref(e)->FLINK) walked.push_back(e);
  for (const auto& [k, e] : model) expected.push_back(e);
  EXPECT_EQ(walked, expected);
  EXPECT_EQ(maphEnd(m), model.empty() ? m : model.rbegin()->second);
  maphFree(m);
}

// A search key held by the caller as a plain integer.
int compare_to_value(const void* search, zym_hvid stored) {
  ++compare_calls;
  int32_t a = *static_cast<const int32_t*>(search), b = key_value(stored);
  return a < b ? -1 : (a == b ? 0 : 1);
}

// The tree's shape with keys by value, so that trees of different HVIDs
// can be compared: every node in pre-order, its colour, kind and, for a
// leaf, its key.
std::string shape(zym_hvid node) {
  const ZYM_MAP_RBH_NODE* n = map_rbh_deref(node);
  if (n->STATUS4) return n->PARENT == node ? "empty" : shape(n->PARENT);
  std::string s = n->STATUS0 ? "R" : "B";
  if (!n->STATUS1) return s + std::to_string(key_value(n->KEY)) + " ";
  return s + "(" + shape(n->FLINK) + shape(n->BLINK) + ") ";
}

// maphSearch then maphInsertAt builds the very tree maphInsert builds,
// comparing only in its one search, through random insertions and erasures.
TEST_F(Maph, InsertingWhereASearchEndedShapesTheTreeAsInsert) {
  std::mt19937 rng(7);
  zym_hvid by_insert = maphInit(), by_search = maphInit();
  for (int step = 0; step < 2000; ++step) {
    int32_t k = static_cast<int32_t>(rng() % 300);
    int32_t found = 0;
    compare_calls = 0;
    zym_hvid at = maphSearch(by_search, compare_to_value, &k, &found);
    long search_calls = compare_calls;
    compare_calls = 0;
    ASSERT_EQ(found ? at : 0u, maphFind(by_search, make_key(k), value_compare));
    ASSERT_EQ(search_calls, compare_calls);  // the same search as maphFind's
    if (rng() % 3 == 0) {
      maphErase(found ? at : 0);
      maphErase(maphFind(by_insert, make_key(k), value_compare));
    } else if (!found) {
      compare_calls = 0;
      zym_hvid e = maphInsertAt(at, make_key(k), 0);
      ASSERT_EQ(compare_calls, 0);
      ASSERT_EQ(key_value(maphKey(e)), k);
      maphInsert(by_insert, make_key(k), 0, value_compare);
    }
    ASSERT_EQ(shape(by_search), shape(by_insert)) << "step " << step;
    RbhCheckResult r = map_rbh_check(by_search, value_compare);
    ASSERT_TRUE(r.ok()) << r.problem;
  }
  maphFree(by_insert);
  maphFree(by_search);
}

// The same order as map_rbh_hcmp through another function, which the map
// does not know as HVID order.
int hvid_order_elsewhere(zym_hvid a, zym_hvid b) { return (a > b) - (a < b); }

std::string hvid_shape(zym_hvid node) {
  const ZYM_MAP_RBH_NODE* n = map_rbh_deref(node);
  if (n->STATUS4) return n->PARENT == node ? "empty" : hvid_shape(n->PARENT);
  std::string s = n->STATUS0 ? "R" : "B";
  if (!n->STATUS1) return s + std::to_string(n->KEY) + " ";
  return s + "(" + hvid_shape(n->FLINK) + hvid_shape(n->BLINK) + ") ";
}

// A key found, erased and put back at once goes back where a search puts
// it, in HVID order, so the tree grows as maphInsert grows it: also when
// other entries come and go in between, and when the entry after its place
// has had its key rewritten in place so that the key now belongs after it.
TEST_F(Maph, AKeyErasedAndPutBackAtOnceLandsWhereASearchPutsIt) {
  std::mt19937 rng(11);
  zym_hvid hinted = maphInit(), searched = maphInit();
  auto key = [](uint32_t i) { return 1000 + 10 * i; };
  for (uint32_t i = 0; i < 200; ++i) {
    maphInsert(hinted, key(i), 0, map_rbh_hcmp);
    maphInsert(searched, key(i), 0, hvid_order_elsewhere);
  }
  // One step on one map: k found, erased, something or nothing in
  // between, put back. The twin takes the step first, so that nothing
  // comes between the hinted map's erasure and insertion but the step's own.
  auto step_on = [&](zym_hvid m, RbhCompare order, zym_hvid k, unsigned between, zym_hvid other) {
    zym_hvid e = maphFind(m, k, order);
    if (e == 0) {  // moved off its spacing by a rewrite below: put back
      maphInsert(m, k, 0, order);
      return;
    }
    const zym_hvid after = map_rbh_deref(e)->FLINK;
    maphErase(e);
    switch (between) {
      case 0:  // another entry goes and comes back first
        maphErase(maphFind(m, other, order));
        maphInsert(m, other, 0, order);
        break;
      case 1:  // the next key, rewritten in place to order just before k
        if (after != m && map_rbh_deref(map_rbh_deref(after)->BLINK)->KEY < k - 1) map_rbh_deref(after)->KEY = k - 1;
        break;
      default: break;  // straight back
    }
    maphInsert(m, k, 0, order);
  };
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    zym_hvid k = key(static_cast<uint32_t>(rng() % 200)), other = key(static_cast<uint32_t>(rng() % 200));
    unsigned between = static_cast<unsigned>(rng() % 4);
    step_on(searched, hvid_order_elsewhere, k, between, other);
    step_on(hinted, map_rbh_hcmp, k, between, other);
    ASSERT_EQ(hvid_shape(hinted), hvid_shape(searched));
    RbhCheckResult r = map_rbh_check(hinted, map_rbh_hcmp);
    ASSERT_TRUE(r.ok()) << r.problem;
  }
  maphFree(hinted);
  maphFree(searched);
}

// A kept handle is taken only while it is still its key's entry in that map:
// every entry of a map of sizes 1 to 40 is, and erasing through it leaves
// the tree sound; one erased, replaced, asked for another key, a head or an
// internal node is not.
TEST_F(Maph, AKeptEntryIsTakenOnlyWhileItIsTheEntry) {
  std::mt19937 rng(5);
  for (uint32_t n = 1; n <= 40; ++n) {
    SCOPED_TRACE("n " + std::to_string(n));
    zym_hvid m = maphInit();
    std::vector<zym_hvid> keys, entries;
    for (uint32_t i = 0; i < n; ++i) {
      keys.push_back(2000 + 7 * static_cast<zym_hvid>(rng() % 1000));
      entries.push_back(maphInsert(m, keys.back(), 0, map_rbh_hcmp));
    }
    for (uint32_t i = 0; i < n; ++i) {
      const bool live = maphFind(m, keys[i], map_rbh_hcmp) == entries[i];  // a repeated key replaced it
      EXPECT_EQ(maphEntryIn(m, entries[i], keys[i]), live ? entries[i] : 0u) << i;
      EXPECT_EQ(maphEntryIn(m, entries[i], keys[i] + 1), 0u);
    }
    EXPECT_EQ(maphEntryIn(m, m, 0), 0u);
    EXPECT_EQ(maphEntryIn(m, 0, keys[0]), 0u);
    if (n > 1) {  // the root, an internal node, asked with its own KEY field
      const zym_hvid root = map_rbh_deref(m)->PARENT;
      EXPECT_EQ(maphEntryIn(m, root, map_rbh_deref(root)->KEY), 0u);
    }
    // Erased through kept handles in random order: each erasure leaves
    // the others good, and the handle of one erased is refused.
    std::vector<uint32_t> order(n);
    for (uint32_t i = 0; i < n; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (uint32_t i : order) {
      zym_hvid e = maphEntryIn(m, entries[i], keys[i]);
      if (e == 0) continue;
      maphErase(e);
      EXPECT_EQ(maphEntryIn(m, entries[i], keys[i]), 0u);
      RbhCheckResult r = map_rbh_check(m, map_rbh_hcmp);
      ASSERT_TRUE(r.ok()) << r.problem;
    }
    EXPECT_EQ(maphEmpty(m), 1);
    maphFree(m);
  }
}

// Only a map of one entry, linked as a walk and a search reach it, gives
// it: an empty or larger map, a map 0 or a node that is no head give none,
// and so does a one-entry map whose leaf or head links lead elsewhere.
TEST_F(Maph, TheSoleEntryIsGivenOnlyForASoundMapOfOne) {
  zym_hvid m = maphInit();
  EXPECT_EQ(maphSoleEntry(m), 0u);
  EXPECT_EQ(maphSoleEntry(0), 0u);
  zym_hvid e = maphInsert(m, 10, 0, map_rbh_hcmp);
  EXPECT_EQ(maphSoleEntry(m), e);
  EXPECT_EQ(maphSoleEntry(e), 0u);
  zym_hvid other = maphInit();
  for (zym_hvid ZYM_MAP_RBH_NODE::*link :
       {&ZYM_MAP_RBH_NODE::FLINK, &ZYM_MAP_RBH_NODE::BLINK, &ZYM_MAP_RBH_NODE::PARENT}) {
    for (zym_hvid node : {m, e}) {
      zym_hvid& field = map_rbh_deref(node)->*link;
      const zym_hvid kept = field;
      field = other;
      EXPECT_EQ(maphSoleEntry(m), 0u) << "a link of " << (node == m ? "the head" : "the leaf");
      field = kept;
    }
  }
  EXPECT_EQ(maphSoleEntry(m), e);
  zym_hvid second = maphInsert(m, 20, 0, map_rbh_hcmp);
  EXPECT_EQ(maphSoleEntry(m), 0u);
  maphErase(e);
  EXPECT_EQ(maphSoleEntry(m), second);
  maphFree(m);
  maphFree(other);
}

}  // namespace
