// rb_test.cpp -- the in-memory red-black tree on small trees of known
// shape: search costs, the shapes the first insertions make, the deletion
// cases, misuse and corruption reports, allocation failure, the path
// counts and the printers.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "rb_support.hpp"

namespace {

using namespace rbtest;

// Every node below n (n included), by child links alone.
void collect(MapRbNode* n, std::vector<MapRbNode*>& out) {
  // A node goes in before its children, so the subtree's root comes first. The test on `internal`
  // ends the recursion: flink and blink are child links in an internal node but list neighbours in
  // a leaf, and following a leaf's would run along the leaf list.
  out.push_back(n);
  if (n->internal) {
    collect(n->flink, out);
    collect(n->blink, out);
  }
}

// Frees a tree whose colours were damaged on purpose, by child links only:
// deleting leaves from it would run into the damage again.
void free_by_links(MapRbNode* head) {
  std::vector<MapRbNode*> nodes;
  // An empty tree's head is its own parent. Without this test the head would be collected as a
  // node and freed twice.
  if (head->parent != head) collect(head->parent, nodes);
  // The nodes are gathered before the first is freed, so no link is read out of a freed node.
  for (MapRbNode* n : nodes) ZYM_MemFree(n, 0, 0);
  ZYM_MemFree(head, 0, 0);
}

// The left flag tells which child x is; flink is the left child and blink the right. x must not be
// the root, whose parent is the head: there the two links are the ends of the leaf list.
MapRbNode* sibling(MapRbNode* x) { return x->left ? x->parent->blink : x->parent->flink; }

// The first leaf of an ascending tree of 1..n (for some n up to 64) that
// `fits`; the tree is left in `head`.
MapRbNode* find_shape(MapRbNode*& head, const std::function<bool(MapRbNode*)>& fits) {
  // Starts at two leaves because a lone leaf is the root and has no sibling, while the predicates
  // passed in look at the leaf's parent as an internal node.
  for (int n = 2; n <= 64; ++n) {
    // The first round frees the tree that SetUp made. As `head` is the fixture's own pointer,
    // passed by reference, TearDown later frees whichever tree is current.
    map_rb_free_tree(head);
    head = map_make_rb();
    for (int k = 1; k <= n; ++k) map_rb_inserti(head, k, nullptr);
    for (MapRbNode* leaf : leaves(head))
      if (fits(leaf)) return leaf;
  }
  // The 64-leaf tree is still in `head` here, so a caller that stops on the null result leaves
  // nothing behind.
  return nullptr;
}

// Renders an address as the expected printer lines need it: 0x and lowercase digits without
// leading zeros. A 64-bit address takes at most 18 characters and the terminator.
std::string hex(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
  return text;
}

// Runs the printer with standard output captured; the flush moves text still held in the stdio
// buffer into the capture before it is read.
std::string printed(const std::function<void()>& print) {
  testing::internal::CaptureStdout();
  print();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

using RbTree = TreeTest;

// ---- search ----------------------------------------------------------------

TEST_F(RbTree, SearchInEmptyTreeGivesTheHead) {
  // The flag starts at a value no search gives, so a search that left it unwritten would fail the
  // next check.
  int32_t found = 7;
  EXPECT_EQ(map_rb_find_key_n(head, "a", &found), head);
  EXPECT_EQ(found, 0);
  found = 7;
  EXPECT_EQ(map_rb_find_ikey_n(head, 1, &found), head);
  EXPECT_EQ(found, 0);
  found = 7;
  g_compares = 0;
  EXPECT_EQ(map_rb_find_gkey_n(head, word(1), counting_compare, &found), head);
  EXPECT_EQ(found, 0);
  // With no leaf there is no stored key to compare against, so the callback must not run at all.
  EXPECT_EQ(g_compares, 0);
}

TEST_F(RbTree, AscendingInsertionsCostOneComparisonEach) {
  g_compares = 0;
  for (int k = 1; k <= 200; ++k) add(k * 10);
  // Each later key is beyond the greatest leaf, and one comparison with that leaf settles its
  // place: 200 insertions less the first make 199.
  EXPECT_EQ(g_compares, 199);  // the first insertion into the empty tree compares nothing
  check();
}

// One search in the tree of keys 10 to 1000, with the result and the cost expected of it.
struct SearchCase {
  const char* name;
  intptr_t key;
  // 1 when the key is in the tree; 0 when the leaf given is merely the next greater one, or the
  // head.
  int found;
  int leaf_index;     // index of the expected leaf, -1 for the head
  long max_compares;  // 0: at most the tree's height
};
// Shown by its name in test names and reports.
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class RbSearch : public TreeTest, public testing::WithParamInterface<SearchCase> {};

// A search gives the first leaf whose key is not less than the one sought, or the head when there
// is none, which is also the place to insert before.
TEST_P(RbSearch, GivesTheNodeBeforeWhichTheKeyBelongs) {
  const SearchCase& c = GetParam();
  for (int k = 1; k <= 100; ++k) add(k * 10);  // 10, 20, ... 1000
  std::vector<MapRbNode*> all = leaves(head);
  int32_t found = -1;
  g_compares = 0;
  MapRbNode* got = map_rb_find_gkey_n(head, word(c.key), counting_compare, &found);
  EXPECT_EQ(found, c.found);
  // Leaf i holds (i + 1) * 10. Key 475 is absent and belongs before 480, which is leaf 47; key
  // 1001 belongs before the head, written as -1.
  EXPECT_EQ(got, c.leaf_index < 0 ? head : all[static_cast<size_t>(c.leaf_index)]);
  // The searches at or beyond the greatest key set a limit of 1; a limit of 0 falls back to the
  // longest root-to-leaf path, since a descent compares at most once a level.
  EXPECT_LE(g_compares, c.max_compares ? c.max_compares : height(head));
  EXPECT_GE(g_compares, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, RbSearch,
                         testing::Values(SearchCase{"GreatestKeyInOneComparison", 1000, 1, 99, 1},
                                         SearchCase{"BeyondTheGreatestInOneComparison", 1001, 0, -1, 1},
                                         SearchCase{"BelowAllGivesTheFirstLeaf", 5, 0, 0, 0},
                                         SearchCase{"SmallestKeyFound", 10, 1, 0, 0},
                                         SearchCase{"PresentKeyFound", 470, 1, 46, 0},
                                         SearchCase{"AbsentKeyGivesTheNextGreater", 475, 0, 47, 0},
                                         SearchCase{"JustBelowTheGreatest", 995, 0, 99, 0}),
                         [](const testing::TestParamInfo<SearchCase>& p) { return std::string(p.param.name); });

TEST_F(RbTree, EverySearchCostsAtMostTheHeight) {
  // A fixed start makes the key sequence the same in each run. The unsigned arithmetic wraps by
  // design, and the shift drops the low bits, which vary least in such a generator.
  uint32_t state = 12345;
  for (int i = 0; i < 1500; ++i) {
    state = state * 1664525u + 1013904223u;
    intptr_t k = (state >> 8) % 100000;
    int32_t found = 0;
    map_rb_find_gkey_n(head, word(k), counting_compare, &found);
    // Repeated keys are skipped, so the tree may hold fewer than 1500 entries and has no equal
    // neighbours for the checker to report.
    if (!found) add(k);
  }
  check();
  const long h = height(head);
  EXPECT_LE(h, 2 * 11 + 1);  // red-black: at most twice the black height (log2 1500 < 11)
  // Keys drawn above lie in 0 to 99999. Steps of 7 from -1 end exactly at 100001, so the searches
  // cover both sides of that range as well as present and absent keys within it.
  for (intptr_t k = -1; k <= 100001; k += 7) {
    g_compares = 0;
    map_rb_find_gkey(head, word(k), counting_compare);
    ASSERT_LE(g_compares, h) << "key " << k;
  }
}

// ---- insertion shapes --------------------------------------------------------

TEST_F(RbTree, FirstInsertionMakesABlackLeafRoot) {
  MapRbNode* l = map_rb_insert(head, "m", word(1));
  EXPECT_EQ(head->flink, l);
  EXPECT_EQ(head->blink, l);
  EXPECT_EQ(head->parent, l);
  // A lone leaf is the root itself: no internal node exists until there are two leaves to part.
  EXPECT_EQ(l->parent, head);
  EXPECT_TRUE(l->root);
  EXPECT_FALSE(l->red || l->internal || l->head);
  EXPECT_EQ(map_rb_val(l), word(1));
  check();
}

// Two insertion orders of the same two keys, which must end in the same shape.
struct SecondCase {
  const char* name;
  const char* first;
  const char* second;
};
// Shown by its name in test names and reports.
void PrintTo(const SecondCase& c, std::ostream* os) { *os << c.name; }

class RbSecondInsertion : public TreeTest, public testing::WithParamInterface<SecondCase> {};

TEST_P(RbSecondInsertion, MakesABlackInternalRootBetweenTheTwoLeaves) {
  map_rb_insert(head, GetParam().first, nullptr);
  map_rb_insert(head, GetParam().second, nullptr);
  MapRbNode* root = head->parent;
  MapRbNode* a = head->flink;
  MapRbNode* b = head->blink;
  EXPECT_STREQ(static_cast<const char*>(a->key), "a");
  EXPECT_STREQ(static_cast<const char*>(b->key), "b");
  EXPECT_TRUE(root->internal && root->root);
  EXPECT_FALSE(root->red);
  // An internal node's key and val hold leaves, not key words: the leaf on each side of the split.
  // With two leaves these are the children themselves.
  EXPECT_EQ(root->key, a);
  EXPECT_EQ(root->val, b);
  EXPECT_EQ(root->flink, a);
  EXPECT_EQ(root->blink, b);
  EXPECT_TRUE(a->left);
  EXPECT_FALSE(b->left);
  EXPECT_FALSE(a->root || b->root);
  check();
}

INSTANTIATE_TEST_SUITE_P(Cases, RbSecondInsertion,
                         testing::Values(SecondCase{"GreaterKeyAtTheHead", "a", "b"},
                                         SecondCase{"SmallerKeyBeforeTheLeaf", "b", "a"}),
                         [](const testing::TestParamInfo<SecondCase>& p) { return std::string(p.param.name); });

TEST_F(RbTree, InsertAfterAndBeforeKeepTheListOrder) {
  MapRbNode* b = map_rb_inserti(head, 20, nullptr);
  // The leaf list is a ring through the head, so inserting after the head means inserting at the
  // front. These calls go by position and compare no keys; the order is the caller's duty.
  map_rb_insert_a(head, map_rb_ikey_word(10), nullptr);  // at the front
  map_rb_insert_a(b, map_rb_ikey_word(30), nullptr);     // right after b
  map_rb_insert_b(b, map_rb_ikey_word(15), nullptr);     // right before b
  std::vector<int> keys;
  for (MapRbNode* n : leaves(head)) keys.push_back(map_rb_ikey_of(n->key));
  // The list grows as 20; then 10, 20; then 10, 20, 30; then 10, 15, 20, 30.
  EXPECT_EQ(keys, (std::vector<int>{10, 15, 20, 30}));
  ASSERT_EQ(map_rb_check(head, map_rb_compare_integer), "");
}

// Equal keys side by side are a fault of a map, not of a tree whose user
// keeps duplicates: the checker tells them apart when asked to; keys out
// of order stay a fault either way.
TEST_F(RbTree, CheckerAllowsEqualKeysOnlyWhenAsked) {
  MapRbNode* b = map_rb_inserti(head, 20, nullptr);
  // Inserting by position puts a second 20 directly before b, without a search that might find the
  // first.
  map_rb_insert_b(b, map_rb_ikey_word(20), nullptr);
  EXPECT_NE(map_rb_check(head, map_rb_compare_integer), "");
  EXPECT_EQ(map_rb_check(head, map_rb_compare_integer, true), "");
  // The list is now 20, 20, 10. Allowing equal keys does not excuse the step down from 20 to 10.
  map_rb_insert_a(b, map_rb_ikey_word(10), nullptr);
  EXPECT_NE(map_rb_check(head, map_rb_compare_integer, true), "");
}

// ---- deletion ----------------------------------------------------------------

TEST_F(RbTree, DeletingTheOnlyEntryLeavesAnEmptyTree) {
  map_rb_delete_node(add(1));
  EXPECT_EQ(head->flink, head);
  EXPECT_EQ(head->blink, head);
  EXPECT_EQ(head->parent, head);
  check();
}

TEST_F(RbTree, DeletingOneOfTwoMakesTheOtherTheRoot) {
  // Takes the left leaf away in one round and the right in the other; the last line of the loop
  // empties the tree so that both start alike.
  for (int gone : {0, 1}) {
    SCOPED_TRACE(gone);
    MapRbNode* two[2] = {add(1), add(2)};
    size_t blocks = node_blocks();
    map_rb_delete_node(two[gone]);
    MapRbNode* kept = two[1 - gone];
    EXPECT_EQ(node_blocks(), blocks - 2);  // the leaf and the internal node
    EXPECT_EQ(head->parent, kept);
    EXPECT_EQ(kept->parent, head);
    EXPECT_TRUE(kept->root);
    EXPECT_EQ(head->flink, kept);
    EXPECT_EQ(head->blink, kept);
    check();
    map_rb_delete_node(kept);
  }
}

TEST_F(RbTree, DeletingBesideARedInternalSiblingOnlyBlackensIt) {
  // A red sibling means that the parent is black. The parent must not be the root either, so that
  // the grandparent is an internal node which can take the sibling as its child.
  MapRbNode* x = find_shape(head, [](MapRbNode* leaf) {
    MapRbNode* s = sibling(leaf);
    return !leaf->parent->root && s->internal && s->red;
  });
  ASSERT_NE(x, nullptr);
  MapRbNode* s = sibling(x);
  MapRbNode* g = x->parent->parent;
  std::vector<MapRbNode*> before;
  collect(head->parent, before);
  // Recorded before the deletion, which frees two of these nodes. Afterwards their addresses serve
  // for comparison and as map keys, and are not followed.
  std::map<MapRbNode*, std::pair<bool, MapRbNode*>> was;  // colour and parent
  for (MapRbNode* n : before) was[n] = {n->red != 0, n->parent};
  MapRbNode* p = x->parent;
  map_rb_delete_node(x);
  ASSERT_EQ(map_rb_check(head, map_rb_compare_integer), "");
  EXPECT_EQ(s->parent, g);
  // The sibling takes the place of the black parent. Turning it from red to black keeps the number
  // of black nodes on each path below it, so nothing higher up has to change.
  EXPECT_FALSE(s->red);
  std::vector<MapRbNode*> after;
  collect(head->parent, after);
  // The leaf and its parent are gone; the sibling stays and moves up one level.
  EXPECT_EQ(after.size(), before.size() - 2);
  for (MapRbNode* n : after) {
    ASSERT_NE(n, x);
    ASSERT_NE(n, p);
    if (n == s) continue;
    EXPECT_EQ(n->red != 0, was[n].first) << "colour changed: no rebalancing was due";
    EXPECT_EQ(n->parent, was[n].second);
  }
}

TEST_F(RbTree, DeletingBesideTheRootMayLeaveARedRoot) {
  // 1, 2, 3 ascending: a black root over leaf 1 and a red node over 2, 3.
  for (int k = 1; k <= 3; ++k) add(k);
  // The right child of the root, over leaves 2 and 3.
  MapRbNode* red = head->parent->blink;
  ASSERT_TRUE(red->red && red->internal);
  // Deleting leaf 1 also removes the root above it, and the red node moves up in its place. Each
  // path keeps the same number of black nodes, so the colour may stay.
  map_rb_delete_node(head->flink);
  EXPECT_EQ(head->parent, red);
  EXPECT_TRUE(red->red && red->root);
  check();
  add(4);  // insertion rebalancing blackens the root it reaches
  EXPECT_FALSE(head->parent->red);
  check();
}

TEST_F(RbTree, FreeingFromTheFrontKeepsTheTreeValidAtEachStep) {
  // 7919 and 1000 share no factor, so the 300 keys are distinct though scattered: 0, 919, 838 and
  // so on.
  for (int k = 0; k < 300; ++k) add((k * 7919) % 1000);
  int left = 300;
  while (head->flink != head) {
    // Read before the deletion frees the first leaf. At the last leaf this is the head, which is
    // what an emptied tree's flink must name.
    MapRbNode* second = head->flink->flink;
    map_rb_delete_node(head->flink);
    --left;
    ASSERT_EQ(map_rb_check(head, counting_compare), "") << left << " left";
    ASSERT_EQ(head->flink, second);
  }
  EXPECT_EQ(left, 0);
}

// ---- path counts ---------------------------------------------------------------

TEST_F(RbTree, PathCountsOfAThreeLeafTree) {
  // Ascending 1, 2, 3: leaf 1 under the black root, leaves 2 and 3 under a
  // red node below it.
  MapRbNode* l[3] = {add(1), add(2), add(3)};
  // Both counts include the leaf and the root. Leaf 1 has the black root and itself, so 2 and 2;
  // leaves 2 and 3 also have the red node between, which adds to the length but not to the black
  // count.
  EXPECT_EQ(map_rb_nblack(l[0]), 2);
  EXPECT_EQ(map_rb_plength(l[0]), 2);
  for (MapRbNode* leaf : {l[1], l[2]}) {
    EXPECT_EQ(map_rb_nblack(leaf), 2);
    EXPECT_EQ(map_rb_plength(leaf), 3);
  }
  map_rb_delete_node(l[0]);
  map_rb_delete_node(l[1]);
  EXPECT_EQ(map_rb_nblack(l[2]), 1);  // the root leaf alone
  EXPECT_EQ(map_rb_plength(l[2]), 1);
}

// ---- misuse and corruption reports ---------------------------------------------

struct MisuseCase {
  const char* name;
  // Makes one wrong call on a tree of five leaves; `found` is there for the searches that take a
  // flag.
  std::function<void(MapRbNode* head, int32_t* found)> misuse;
  // The whole text of the report, compared exactly, so a change of wording in the tree has to be
  // made here too.
  const char* text;
};
// Shown by its name in test names and reports.
void PrintTo(const MisuseCase& c, std::ostream* os) { *os << c.name; }

class RbMisuse : public TreeTest, public testing::WithParamInterface<MisuseCase> {};

TEST_P(RbMisuse, IsReportedBeforeAnythingChanges) {
  for (int k = 1; k <= 5; ++k) add(k);
  std::vector<MapRbNode*> before = leaves(head);
  size_t blocks = node_blocks();
  int32_t found = 7;
  try {
    GetParam().misuse(head, &found);
    FAIL() << "no report";
  } catch (const zym::Error& e) {
    EXPECT_EQ(e.code(), ZYM_MSG_FREE_TEXT);
    EXPECT_EQ(e.text(), GetParam().text);
  }
  // Compares node addresses in list order, so replacing a leaf by an equal one would fail as well.
  EXPECT_EQ(leaves(head), before);
  EXPECT_EQ(node_blocks(), blocks);
  check();
}

TEST_F(RbTree, SearchMisuseClearsTheFoundFlagFirst) {
  add(1);
  int32_t found = 7;
  // The flag must be 0 although the call ends in a report, so a caller that catches it does not
  // read an old value.
  EXPECT_THROW(map_rb_find_ikey_n(head->flink, 1, &found), zym::Error);
  EXPECT_EQ(found, 0);
}

MapRbNode* a_leaf(MapRbNode* head) { return head->flink; }
// The root, which is internal as soon as the tree has two leaves; the misuse tests give it five.
MapRbNode* an_internal(MapRbNode* head) { return head->parent; }

// Calls built on another operation report under that one's name: a search without a flag and an
// insertion at a leaf both give the text of the search that checks the head.
INSTANTIATE_TEST_SUITE_P(
    Cases, RbMisuse,
    testing::Values(
        MisuseCase{"StringSearchOnALeaf", [](MapRbNode* h, int32_t* f) { map_rb_find_key_n(a_leaf(h), "a", f); },
                   "map_rb_find_key_n called on non-head"},
        MisuseCase{"StringSearchWithoutFlag", [](MapRbNode* h, int32_t*) { map_rb_find_key(an_internal(h), "a"); },
                   "map_rb_find_key_n called on non-head"},
        MisuseCase{"IntegerSearchOnAnInternalNode",
                   [](MapRbNode* h, int32_t* f) { map_rb_find_ikey_n(an_internal(h), 1, f); },
                   "map_rb_find_ikey_n called on non-head"},
        MisuseCase{"GeneralSearchOnALeaf",
                   [](MapRbNode* h, int32_t* f) { map_rb_find_gkey_n(a_leaf(h), word(1), counting_compare, f); },
                   "map_rb_find_gkey_n called on non-head"},
        MisuseCase{"InsertionAtALeafInsteadOfAHead",
                   [](MapRbNode* h, int32_t*) { map_rb_inserti(a_leaf(h), 9, nullptr); },
                   "map_rb_find_ikey_n called on non-head"},
        MisuseCase{"DeletingAnInternalNode", [](MapRbNode* h, int32_t*) { map_rb_delete_node(an_internal(h)); },
                   "Cannot delete an internal node."},
        MisuseCase{"DeletingTheHead", [](MapRbNode* h, int32_t*) { map_rb_delete_node(h); },
                   "Cannot delete an the head of a map_rb_tree."},
        MisuseCase{"FreeingFromALeaf", [](MapRbNode* h, int32_t*) { map_rb_free_tree(a_leaf(h)); },
                   "ERROR: map_rb_free_tree called on a non-head node"},
        MisuseCase{"BlackCountOfTheHead", [](MapRbNode* h, int32_t*) { map_rb_nblack(h); },
                   "ERROR: map_rb_nblack called on a non-external node"},
        MisuseCase{"BlackCountOfAnInternalNode", [](MapRbNode* h, int32_t*) { map_rb_nblack(an_internal(h)); },
                   "ERROR: map_rb_nblack called on a non-external node"},
        MisuseCase{"PathLengthOfTheHead", [](MapRbNode* h, int32_t*) { map_rb_plength(h); },
                   "ERROR: map_rb_map_rb_plength called on a non-external node"},
        MisuseCase{"PathLengthOfAnInternalNode", [](MapRbNode* h, int32_t*) { map_rb_plength(an_internal(h)); },
                   "ERROR: map_rb_map_rb_plength called on a non-external node"}),
    [](const testing::TestParamInfo<MisuseCase>& p) { return std::string(p.param.name); });

struct CorruptCase {
  const char* name;
  // Finds a leaf whose deletion meets the damage, and does the damage.
  std::function<bool(MapRbNode* leaf)> fits;
  // Changes one colour near the chosen leaf and leaves the links alone, so the nodes can still be
  // reached for freeing.
  std::function<void(MapRbNode* leaf)> damage;
  const char* text;
};
// Shown by its name in test names and reports.
void PrintTo(const CorruptCase& c, std::ostream* os) { *os << c.name; }

class RbCorruption : public TreeTest, public testing::WithParamInterface<CorruptCase> {};

TEST_P(RbCorruption, DeletionReportsABrokenTree) {
  const CorruptCase& c = GetParam();
  MapRbNode* x = find_shape(head, c.fits);
  ASSERT_NE(x, nullptr) << "no tree of the shape needed";
  c.damage(x);
  try {
    map_rb_delete_node(x);
    FAIL() << "no report";
  } catch (const zym::Error& e) {
    EXPECT_EQ(e.code(), ZYM_MSG_FREE_TEXT);
    EXPECT_EQ(e.text(), c.text);
  }
  // Nodes that the deletion had unlinked before its report are out of reach here. It must have
  // freed them itself, or the block count in TearDown fails.
  free_by_links(head);
  // Tells TearDown that the tree is gone; it still compares the block counts.
  head = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RbCorruption,
    testing::Values(
        // A black internal sibling of a leaf: the black heights differ.
        CorruptCase{"BlackInternalSibling",
                    [](MapRbNode* x) { return !x->parent->root && sibling(x)->internal && sibling(x)->red; },
                    [](MapRbNode* x) { sibling(x)->red = 0; }, "DELETION PROB -- sib is black, internal"},
        // A black parent that should be red: the shortage meets a leaf.
        CorruptCase{"LeafWhereASubtreeShouldBe",
                    [](MapRbNode* x) {
                      MapRbNode* p = x->parent;
                      // Leaves 1, 2, 3 already fit: x is 2, its red parent stands over 2 and 3,
                      // and the parent's sibling is leaf 1. With that parent made black, removing
                      // it leaves its side one black short, and the other side is a leaf with
                      // nothing to rotate.
                      return !p->root && p->red && !sibling(x)->internal && !sibling(p)->internal;
                    },
                    [](MapRbNode* x) { x->parent->red = 0; }, "DELETION ERROR: sibling not internal"},
        // Two reds in a row above the shortage.
        CorruptCase{"RedSiblingUnderARedParent",
                    [](MapRbNode* x) {
                      MapRbNode* p = x->parent;
                      // The root is ruled out first, so that the parent's parent and sibling below
                      // are tree nodes and not the head and its list ends.
                      if (p->root || p->red || sibling(x)->internal) return false;
                      MapRbNode* g = p->parent;
                      MapRbNode* w = sibling(p);
                      // Testing w->internal before its children matters, as a leaf's links lead to
                      // its list neighbours. The damage then makes w red under the red g, a pair
                      // that no valid tree holds.
                      return g->red && !w->red && w->internal && !w->flink->red && !w->blink->red;
                    },
                    [](MapRbNode* x) { sibling(x->parent)->red = 1; }, "DELETION ERROR: 2.3c not quite right"}),
    [](const testing::TestParamInfo<CorruptCase>& p) { return std::string(p.param.name); });

// ---- allocation failure --------------------------------------------------------

struct AllocCase {
  const char* name;
  int entries;      // before the failing insertion
  long fail_after;  // successful allocations before the refusal
  intptr_t key;     // the key inserted
};
// Shown by its name in test names and reports.
void PrintTo(const AllocCase& c, std::ostream* os) { *os << c.name; }

class RbAllocFailure : public TreeTest, public testing::WithParamInterface<AllocCase> {};

TEST_P(RbAllocFailure, LeavesTheTreeUnchanged) {
  const AllocCase& c = GetParam();
  for (int k = 1; k <= c.entries; ++k) add(k * 10);
  std::vector<MapRbNode*> before = leaves(head);
  size_t blocks = node_blocks();
  // Inserting into a tree with entries obtains the leaf first and the internal node second, so 0
  // refuses the leaf and 1 lets it through and refuses the internal node.
  zym::host().set_faults({.fail_alloc_after = c.fail_after});
  EXPECT_THROW(add(c.key), zym::Error);
  // Lifted at once, so that the checks and the second attempt at the same key can allocate.
  zym::host().set_faults({});
  EXPECT_EQ(node_blocks(), blocks) << "a node obtained before the failure was kept";
  EXPECT_EQ(leaves(head), before);
  check();
  add(c.key);  // and the tree still takes it
  check();
}

// The first entry needs no internal node, so it has just the one case. Among keys 10 to 40, 99
// goes in before the head and 15 between two leaves.
INSTANTIATE_TEST_SUITE_P(Cases, RbAllocFailure,
                         testing::Values(AllocCase{"FirstEntry", 0, 0, 5}, AllocCase{"LeafRefusedAtTheBack", 4, 0, 99},
                                         AllocCase{"InternalNodeRefusedAtTheBack", 4, 1, 99},
                                         AllocCase{"LeafRefusedInside", 4, 0, 15},
                                         AllocCase{"InternalNodeRefusedInside", 4, 1, 15}),
                         [](const testing::TestParamInfo<AllocCase>& p) { return std::string(p.param.name); });

// ---- printing ----------------------------------------------------------------

TEST_F(RbTree, PrintingAnEmptyTreePrintsOneLine) {
  EXPECT_EQ(printed([&] { map_rb_print_tree(head, 0); }), "tree " + hex(head) + " is empty\n");
  // The level passed in adds no indent to the line for an empty tree.
  EXPECT_EQ(printed([&] { map_rb_iprint_tree(head, 3); }), "tree " + hex(head) + " is empty\n");
}

TEST_F(RbTree, PrintingWithStringKeysShowsChildrenBeforeParents) {
  MapRbNode* a = map_rb_insert(head, "apple", nullptr);
  MapRbNode* b = map_rb_insert(head, "pear", nullptr);
  MapRbNode* r = head->parent;
  // Each level below the root is indented by two spaces. B is the colour and l or r the side; the
  // root, which is no left child, shows r.
  std::string expected = "Head: " + hex(head) + ".  Root = " + hex(r) + "\n" + "  Ext node " + hex(a) +
                         ": B,l: p=" + hex(r) + ", k=apple\n" + "  Ext node " + hex(b) + ": B,r: p=" + hex(r) +
                         ", k=pear\n" + "Int node " + hex(r) + ": B,r: l=" + hex(a) + ", r=" + hex(b) +
                         ", p=" + hex(head) + ", lr=(apple,pear)\n";
  // Started at the head, the printer sets its own levels and the 5 has no effect; started at a
  // leaf, as in the next check, the number is the indent.
  EXPECT_EQ(printed([&] { map_rb_print_tree(head, 5); }), expected);
  EXPECT_EQ(printed([&] { map_rb_print_tree(a, 4); }), "    Ext node " + hex(a) + ": B,l: p=" + hex(r) + ", k=apple\n");
}

TEST_F(RbTree, PrintingWithIntegerKeysShowsTheLeafList) {
  MapRbNode* l1 = map_rb_inserti(head, -1, nullptr);
  MapRbNode* l2 = map_rb_inserti(head, 2, nullptr);
  MapRbNode* l3 = map_rb_inserti(head, 3, nullptr);
  MapRbNode* r = head->parent;  // black, over l1 and n
  MapRbNode* n = r->blink;      // red, over l2 and l3
  // Builds the line for one leaf. The integer printer adds the list neighbours, <= for the one
  // before and >= for the one after; at either end that is the head.
  auto ext = [&](const char* indent, MapRbNode* l, const char* flags, MapRbNode* p, int k) {
    return std::string(indent) + "Ext node " + hex(l) + ": " + flags + ": p=" + hex(p) + ", <=" + hex(l->blink) +
           ", >=" + hex(l->flink) + " k=" + std::to_string(k) + "\n";
  };
  // The head's < is the last leaf and its > the first, as the list is a ring. In lr the root shows
  // -1 and 2: the leaf on its left and the first leaf of its right subtree.
  std::string expected = "Head: " + hex(head) + ".  Root = " + hex(r) + ", < = " + hex(l3) + ", > = " + hex(l1) + "\n" +
                         ext("  ", l1, "B,l", r, -1) + ext("    ", l2, "B,l", n, 2) + ext("    ", l3, "B,r", n, 3) +
                         "  Int node " + hex(n) + ": R,r: l=" + hex(l2) + ", r=" + hex(l3) + ", p=" + hex(r) +
                         ", lr=(2,3)\n" + "Int node " + hex(r) + ": B,r: l=" + hex(l1) + ", r=" + hex(n) +
                         ", p=" + hex(head) + ", lr=(-1,2)\n";
  EXPECT_EQ(printed([&] { map_rb_iprint_tree(head, 0); }), expected);
}

}  // namespace
