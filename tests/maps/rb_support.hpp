// rb_support.hpp -- what the in-memory tree's and map's tests share: a
// counting comparison, a tree that frees itself, leaf walks and the host's
// count of live unlabelled blocks (the tree's nodes).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host/embed.hpp"
#include "maps/rb.hpp"
#include "maps/rb_check.hpp"

namespace rbtest {

// General keys in these tests are integers held in the key word, ordered
// as signed numbers; every call is counted.
inline long g_compares = 0;
inline int counting_compare(void* search_key, void* stored_key) {
  ++g_compares;
  return map_rb_compare_integer(search_key, stored_key);
}

inline void* word(intptr_t v) { return reinterpret_cast<void*>(v); }
inline intptr_t num(const void* w) { return reinterpret_cast<intptr_t>(w); }

// Live unlabelled blocks: the nodes of every tree the test made.
inline size_t node_blocks() {
  auto stats = zym::host().stats();
  auto it = stats.memory.find("");
  return it == stats.memory.end() ? 0 : it->second.blocks;
}

inline std::vector<MapRbNode*> leaves(const MapRbNode* head) {
  std::vector<MapRbNode*> out;
  for (MapRbNode* n = head->flink; n != head; n = n->flink) out.push_back(n);
  return out;
}

inline int32_t height(const MapRbNode* head) {
  int32_t h = 0;
  for (MapRbNode* n : leaves(head)) h = std::max(h, map_rb_plength(n));
  return h;
}

// A tree for one test, freed at the end; the test fails when nodes are left.
class TreeTest : public testing::Test {
 protected:
  void SetUp() override {
    blocks_before_ = node_blocks();
    head = map_make_rb();
  }
  void TearDown() override {
    zym::host().set_faults({});
    if (head != nullptr) map_rb_free_tree(head);
    EXPECT_EQ(node_blocks(), blocks_before_) << "tree nodes left behind";
  }
  // Integer keys through the general-key operations.
  MapRbNode* add(intptr_t key) { return map_rb_insertg(head, word(key), word(key * 10), counting_compare); }
  void check() { ASSERT_EQ(map_rb_check(head, counting_compare), ""); }

  MapRbNode* head = nullptr;

 private:
  size_t blocks_before_ = 0;
};

}  // namespace rbtest
