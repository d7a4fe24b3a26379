// map_test.cpp -- the in-memory map: empty and one-entry maps, replacement
// of an equal key, lookups, null handling, and erasing during a walk.
#include "maps/map.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rb_support.hpp"

namespace {

using namespace rbtest;

int compare_strings(void* a, void* b) {
  ++g_compares;
  return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

void* text(const char* s) { return const_cast<char*>(s); }

// The tree below n, keys and colours, children before their parent.
std::string shape(const MapRbNode* n) {
  std::string colour = n->red ? "R" : "B";
  if (!n->internal) return static_cast<const char*>(n->key) + colour;
  return "(" + shape(n->flink) + " " + shape(n->blink) + ")" + colour;
}
std::string tree_shape(MapHandle m) { return m->parent == m ? "" : shape(m->parent); }

class Map : public testing::Test {
 protected:
  void SetUp() override {
    blocks_before_ = node_blocks();
    m = mapInit();
  }
  void TearDown() override {
    zym::host().set_faults({});
    mapFree(m);
    EXPECT_EQ(node_blocks(), blocks_before_) << "map nodes left behind";
  }
  void check() { ASSERT_EQ(map_rb_check(m, compare_strings), ""); }

  MapHandle m = nullptr;

 private:
  size_t blocks_before_ = 0;
};

TEST_F(Map, NewMapIsEmpty) {
  EXPECT_EQ(mapEmpty(m), 1);
  EXPECT_EQ(mapSize(m), 0);
  EXPECT_EQ(mapBegin(m), m);
  EXPECT_EQ(mapEnd(m), m);
}

TEST_F(Map, OneEntryIsBothFirstAndLast) {
  MapEntry e = mapInsert(m, text("k"), word(1), compare_strings);
  EXPECT_EQ(mapBegin(m), e);
  EXPECT_EQ(mapEnd(m), e);
  EXPECT_EQ(mapSize(m), 1);
  EXPECT_EQ(mapEmpty(m), 0);
}

TEST_F(Map, FindGivesTheEntryOrNull) {
  for (const char* k : {"b", "d", "f"}) mapInsert(m, text(k), text(k), compare_strings);
  for (const char* k : {"b", "d", "f"}) {
    std::string copy = k;  // found by content, not by the word stored
    MapEntry e = mapFind(m, copy.data(), compare_strings);
    ASSERT_NE(e, nullptr) << k;
    EXPECT_EQ(mapKey(e), text(k));
    EXPECT_EQ(mapData(e), text(k));
  }
  for (const char* k : {"a", "c", "e", "g"}) EXPECT_EQ(mapFind(m, text(k), compare_strings), nullptr) << k;
  EXPECT_EQ(mapSize(m), 3);
}

TEST_F(Map, InsertingAnEqualKeyReplacesTheEntry) {
  std::string first = "key", second = "key";  // equal, at different addresses
  mapInsert(m, text("a"), nullptr, compare_strings);
  mapInsert(m, first.data(), word(1), compare_strings);
  mapInsert(m, text("z"), nullptr, compare_strings);
  size_t blocks = node_blocks();
  MapEntry e = mapInsert(m, second.data(), word(2), compare_strings);
  EXPECT_EQ(node_blocks(), blocks) << "the old entry's nodes were not given back";
  EXPECT_EQ(mapSize(m), 3);
  EXPECT_EQ(mapFind(m, text("key"), compare_strings), e);
  EXPECT_EQ(mapKey(e), second.data());  // the new key word, not the old one
  EXPECT_EQ(mapData(e), word(2));
  check();
}

// The replacement is all or nothing: a refused allocation keeps the old
// entry rather than losing both.
TEST_F(Map, ReplacementThatFailsKeepsTheOldEntry) {
  for (long fail_after : {0L, 1L}) {
    SCOPED_TRACE(fail_after);
    mapInsert(m, text("a"), word(1), compare_strings);
    mapInsert(m, text("b"), word(2), compare_strings);
    size_t blocks = node_blocks();
    zym::host().set_faults({.fail_alloc_after = fail_after});
    EXPECT_THROW(mapInsert(m, text("b"), word(3), compare_strings), zym::Error);
    zym::host().set_faults({});
    EXPECT_EQ(node_blocks(), blocks);
    MapEntry e = mapFind(m, text("b"), compare_strings);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(mapData(e), word(2));
    EXPECT_EQ(mapSize(m), 2);
    check();
  }
}

TEST_F(Map, NullIsAcceptedWhereDocumented) {
  EXPECT_EQ(mapFind(nullptr, text("a"), compare_strings), nullptr);
  EXPECT_EQ(mapData(nullptr), nullptr);
  EXPECT_EQ(mapKey(nullptr), nullptr);
  size_t blocks = node_blocks();
  mapErase(nullptr);
  mapFree(nullptr);
  EXPECT_EQ(node_blocks(), blocks);
}

// An insertion searches once, and builds the tree that searching again
// inside map_rb_insertg builds: same shape and colours after every step,
// for keys at the front, the back and in between, new and replaced.
TEST_F(Map, InsertSearchesOnceForTheTreeOfTwoSearches) {
  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i) keys.push_back(std::to_string(1000 + (i * 7919) % 600));
  MapHandle reference = mapInit();
  for (std::string& k : keys) {
    int32_t found = 0;
    MapRbNode* old = map_rb_find_gkey_n(reference, k.data(), compare_strings, &found);
    if (found) {
      map_rb_insert_b(old, k.data(), nullptr);
      map_rb_delete_node(old);
    } else {
      map_rb_insertg(reference, k.data(), nullptr, compare_strings);
    }
    long before = g_compares;
    map_rb_find_gkey(m, k.data(), compare_strings);
    long one_search = g_compares - before;
    before = g_compares;
    mapInsert(m, k.data(), nullptr, compare_strings);
    ASSERT_EQ(g_compares - before, one_search) << k;
    ASSERT_EQ(tree_shape(m), tree_shape(reference)) << k;
  }
  check();
  mapFree(reference);
}

TEST_F(Map, WalkInKeyOrderBothWays) {
  const char* keys[] = {"m", "c", "x", "a", "q"};
  for (const char* k : keys) mapInsert(m, text(k), nullptr, compare_strings);
  std::string forward, backward;
  for (MapEntry e = mapBegin(m); e != m; e = e->flink) forward += static_cast<const char*>(mapKey(e));
  for (MapEntry e = mapEnd(m); e != m; e = e->blink) backward += static_cast<const char*>(mapKey(e));
  EXPECT_EQ(forward, "acmqx");
  EXPECT_EQ(backward, "xqmca");
}

// Stepping back before erasing the current entry: each entry is visited
// once, and the erasures leave every other handle valid.
TEST_F(Map, ErasingDuringAForwardWalk) {
  std::vector<std::string> keys;
  for (int i = 0; i < 200; ++i) keys.push_back(std::to_string(100000 + (i * 7919) % 200000));
  for (std::string& k : keys) mapInsert(m, k.data(), nullptr, compare_strings);
  for (bool every : {false, true}) {
    SCOPED_TRACE(every ? "every entry" : "every other entry");
    int32_t size = mapSize(m), visited = 0, erased = 0;
    std::string previous;
    for (MapEntry e = mapBegin(m); e != m; e = e->flink) {
      std::string k = static_cast<const char*>(mapKey(e));
      ASSERT_LT(previous, k);  // in order, none twice
      previous = k;
      if (every || visited++ % 2 == 0) {
        MapEntry back = e->blink;
        mapErase(e);
        ++erased;
        e = back;
        ASSERT_EQ(map_rb_check(m, compare_strings), "");
      }
    }
    EXPECT_EQ(mapSize(m), size - erased);
  }
  EXPECT_EQ(mapEmpty(m), 1);
}

}  // namespace
