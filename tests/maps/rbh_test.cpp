// rbh_test.cpp -- the heap-resident red-black tree: node records, searches,
// insertion and deletion against std::map, heap accounting, misuse reports
// and vanished nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "maps/rb.hpp"
#include "maps/rbh.hpp"
#include "maps/rbh_check.hpp"
#include "rbh_testing.hpp"

using namespace rbh_testing;

namespace {

// Node creation can be set to fail after a given number of nodes, and that setting outlives a
// test. Resetting it to -1, which refuses nothing, on both sides of each test keeps one that
// stopped between setting and clearing it from making the next test's insertions fail.
class Rbh : public ::testing::Test {
 protected:
  void SetUp() override { map_rbh_fail_creation_after(-1); }
  void TearDown() override { map_rbh_fail_creation_after(-1); }
};

// A tree of the HVID-ordered keys `keys`, inserted in the order given.
zym_hvid tree_of(const std::vector<zym_hvid>& keys) {
  // The caller owns the returned head and frees the tree with map_rbh_free_tree. Keys and values
  // are stored as plain numbers, so they need not name heap variables.
  zym_hvid head = map_make_rbh();
  for (zym_hvid k : keys) map_rbh_insert(head, k, k + 1);
  return head;
}

// Reads the keys through the leaf list rather than down the tree: in a leaf FLINK is the next
// leaf, while in an internal node it is the left child. The last leaf links back to the head,
// which ends the loop; an empty tree's head links to itself and gives an empty vector.
std::vector<zym_hvid> walk(zym_hvid head) {
  std::vector<zym_hvid> keys;
  for (zym_hvid e = map_rbh_deref(head)->FLINK; e != head; e = map_rbh_deref(e)->FLINK)
    keys.push_back(map_rbh_deref(e)->KEY);
  return keys;
}

// Five four-byte fields come first, then five one-byte flags from offset 20 on. The raw byte index
// 20 used on snapshots further down stands for STATUS0 and depends on this layout.
TEST_F(Rbh, NodeStructureHasTheFixedFieldPositions) {
  zym_hvid head = map_make_rbh();
  zym_heapvar* hv = ZYM_HeapVarHashFind(head);
  ASSERT_NE(hv, nullptr);
  EXPECT_EQ(hv->kind, ZYM_T_PTR);
  const auto* data = static_cast<const unsigned char*>(hv->var.value.arr->data);
  const struct {
    const char* tag;
    size_t offset;
  } fields[] = {{"FLINK", 0},    {"BLINK", 4},    {"PARENT", 8},   {"KEY", 12},     {"VAL", 16},
                {"STATUS0", 20}, {"STATUS1", 21}, {"STATUS2", 22}, {"STATUS3", 23}, {"STATUS4", 24}};
  for (const auto& f : fields) {
    // Each tag's address is looked up through the structure itself and measured from the start of
    // the array data, so the offsets come from the live structure and not from the C++ declaration
    // of the record.
    auto* at = static_cast<const unsigned char*>(ZYM_StructGetTagAddress(&hv->var, f.tag, 0, 0, 0));
    ASSERT_NE(at, nullptr) << f.tag;
    EXPECT_EQ(static_cast<size_t>(at - data), f.offset) << f.tag;
  }
  // A dereferenced node is the array data in place, not a copy, so a write through the pointer
  // changes the tree. The tests that damage a tree on purpose rely on it.
  EXPECT_EQ(static_cast<const void*>(map_rbh_deref(head)), static_cast<const void*>(data));
}

TEST_F(Rbh, NewTreeAndFirstTwoInsertions) {
  zym_hvid head = map_make_rbh();
  const ZYM_MAP_RBH_NODE* h = map_rbh_deref(head);
  EXPECT_EQ(h->FLINK, head);
  EXPECT_EQ(h->BLINK, head);
  EXPECT_EQ(h->PARENT, head);
  EXPECT_EQ(h->KEY, 0u);
  // As the tests here use the flags, STATUS0 marks a red node, STATUS1 an internal one, STATUS2 a
  // left child, STATUS3 the root and STATUS4 the head. A fresh head has the last one alone.
  EXPECT_EQ((std::vector<int>{h->STATUS0, h->STATUS1, h->STATUS2, h->STATUS3, h->STATUS4}),
            (std::vector<int>{0, 0, 0, 0, 1}));
  // Starting from 7 proves that the search itself writes the 0 on a miss.
  int32_t found = 7;
  EXPECT_EQ(map_rbh_find_key_n(head, 5, &found), head);
  EXPECT_EQ(found, 0);

  // The first leaf becomes the root with no internal node above it, so the head's list links and
  // its PARENT all name the same leaf.
  zym_hvid a = map_rbh_insert(head, 10, 100);
  h = map_rbh_deref(head);
  EXPECT_EQ(h->FLINK, a);
  EXPECT_EQ(h->BLINK, a);
  EXPECT_EQ(h->PARENT, a);
  const ZYM_MAP_RBH_NODE* an = map_rbh_deref(a);
  EXPECT_EQ(an->PARENT, head);
  EXPECT_EQ(an->STATUS3, 1);
  EXPECT_EQ(an->STATUS0, 0);
  EXPECT_EQ(map_rbh_val(a), 100u);
  EXPECT_TREE_SOUND(head, map_rbh_hcmp);

  // A greater key at the head: an internal root between the two leaves,
  // black after rebalancing.
  zym_hvid b = map_rbh_insert(head, 20, 200);
  zym_hvid root = map_rbh_deref(head)->PARENT;
  const ZYM_MAP_RBH_NODE* r = map_rbh_deref(root);
  EXPECT_EQ(r->STATUS1, 1);
  EXPECT_EQ(r->STATUS0, 0);
  // An internal node has no key or value of its own. Its KEY and VAL hold the HVIDs of leaves,
  // here the one on each side of the split, so they compare with a and b and not with 10 and 20.
  EXPECT_EQ(r->KEY, a);
  EXPECT_EQ(r->VAL, b);
  // The root flag has to leave the old root when an internal node takes over, or two nodes would
  // carry it.
  EXPECT_EQ(map_rbh_deref(a)->STATUS3, 0);
  EXPECT_TREE_SOUND(head, map_rbh_hcmp);
  map_rbh_free_tree(head);
}

// ---- against std::map -------------------------------------------------------------

enum class Kind { Hvid, General };
enum class Order { Ascending, Descending, Random };
enum class Removal { Front, Back, Random };

// One row of the parameter table below. The name becomes part of the test's name, where GoogleTest
// wants it unique and made of letters, digits and underscores.
struct DiffCase {
  const char* name;
  Kind kind;
  Order order;
  Removal removal;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name on a failure
// instead of the raw bytes of the struct.
void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.name; }

// This suite does not derive from Rbh and so does not reset the creation setting itself; it counts
// on the Rbh tests leaving it at -1.
class RbhDifferential : public ::testing::TestWithParam<DiffCase> {};

// Inserts a thousand entries in the case's order and removes them
// all in its removal order, checking the whole tree, the heap accounting
// and a sample of searches after every operation.
TEST_P(RbhDifferential, MatchesStdMap) {
  const DiffCase& c = GetParam();
  const int n = 1000;
  // The fixed seed makes a failing step come back at the same place on every run.
  std::mt19937 rng(12345);

  // Distinct keys. HVID keys are never looked into by the tree: plain
  // numbers over the whole unsigned range, top bit included. General keys
  // are heap variables ordered by the integer they hold.
  std::vector<int64_t> order_values;
  std::vector<zym_hvid> keys;
  std::set<int64_t> taken;
  while (static_cast<int>(keys.size()) < n + 50) {
    // order_values holds what the matching comparison sorts by. An HVID key stays unsigned when
    // widened, so 0x80000001 becomes 2147483649, and the set low bit keeps 0 out. A general key
    // goes through int32_t, so a draw of 0xffffffff becomes -1 and sorts first.
    int64_t v = c.kind == Kind::Hvid ? static_cast<int64_t>(rng() | 1u) : static_cast<int32_t>(rng());
    // The model holds one leaf per order value, so repeated draws are dropped, before a heap
    // variable is made for them.
    if (!taken.insert(v).second) continue;
    order_values.push_back(v);
    keys.push_back(c.kind == Kind::Hvid ? static_cast<zym_hvid>(v) : make_key(static_cast<int32_t>(v)));
  }
  // The last 50 are probes that are never inserted.
  std::vector<size_t> idx(n);
  std::iota(idx.begin(), idx.end(), 0);
  // The indices are sorted rather than the keys, so that keys[i] and order_values[i] stay a pair
  // whatever the insertion order.
  std::sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return order_values[a] < order_values[b]; });
  if (c.order == Order::Descending) std::reverse(idx.begin(), idx.end());
  if (c.order == Order::Random) std::shuffle(idx.begin(), idx.end(), rng);

  RbhCompare compare = c.kind == Kind::Hvid ? map_rbh_hcmp : value_compare;
  auto find_n = [&](zym_hvid head, zym_hvid key, int32_t* found) {
    return c.kind == Kind::Hvid ? map_rbh_find_key_n(head, key, found) : map_rbh_find_gkey_n(head, key, compare, found);
  };
  auto insert = [&](zym_hvid head, zym_hvid key, zym_hvid value) {
    return c.kind == Kind::Hvid ? map_rbh_insert(head, key, value) : map_rbh_insertg(head, key, value, compare);
  };

  // Taken after the keys are made: general keys are heap variables too, and counting them in the
  // base leaves only tree nodes in the differences checked later.
  const size_t base = live_heap_vars();
  zym_hvid head = map_make_rbh();
  std::map<int64_t, zym_hvid> model;  // order value -> leaf

  // lower_bound on the model gives the answer the tree must give. With 10 and 30 stored, 30 finds
  // its own leaf with found 1, 20 gives the leaf of 30 with found 0, and 40 gives the head with
  // found 0.
  auto expect_search = [&](size_t i) {
    int32_t found = -1;
    zym_hvid got = find_n(head, keys[i], &found);
    auto it = model.lower_bound(order_values[i]);
    bool present = it != model.end() && it->first == order_values[i];
    ASSERT_EQ(found, present ? 1 : 0);
    if (present) {
      ASSERT_EQ(got, it->second);
    } else {
      ASSERT_EQ(got, it == model.end() ? head : it->second);  // the node to insert before
    }
  };
  auto expect_state = [&]() {
    RbhCheckResult r = map_rbh_check(head, compare);
    ASSERT_TRUE(r.ok()) << r.problem;
    ASSERT_EQ(r.leaves, model.size());
    // n entries take n leaves, n - 1 internal nodes and the head, which is 2n: three entries make
    // 3 + 2 + 1 = 6. The formula breaks down at zero, where the head alone remains, hence the
    // separate case.
    ASSERT_EQ(live_heap_vars(), base + (model.empty() ? 1 : 2 * model.size()));
    // The index runs over all 1050 keys, so the probes mix stored keys, keys not inserted yet or
    // already removed, and the 50 that never go in.
    for (int probe = 0; probe < 8; ++probe) expect_search(rng() % keys.size());
  };

  for (int step = 0; step < n; ++step) {
    size_t i = idx[static_cast<size_t>(step)];
    int32_t found = -1;
    // The node a failed search returns is the insertion point, so the new leaf must end up
    // directly in front of it. For a key beyond the last one that node is the head.
    zym_hvid before = find_n(head, keys[i], &found);
    ASSERT_EQ(found, 0);
    zym_hvid leaf = insert(head, keys[i], static_cast<zym_hvid>(i + 1));
    ASSERT_EQ(map_rbh_deref(leaf)->FLINK, before);
    model[order_values[i]] = leaf;
    // An ASSERT inside a lambda only returns from that lambda. This wrapper is what stops the
    // whole test at the first bad step instead of running on with a broken tree.
    ASSERT_NO_FATAL_FAILURE(expect_state());
  }
  std::vector<zym_hvid> expected_walk;
  for (const auto& [v, leaf] : model) expected_walk.push_back(map_rbh_deref(leaf)->KEY);
  ASSERT_EQ(walk(head), expected_walk);

  while (!model.empty()) {
    auto it = model.begin();
    if (c.removal == Removal::Back) it = std::prev(model.end());
    if (c.removal == Removal::Random) it = std::next(model.begin(), static_cast<long>(rng() % model.size()));
    // The parent is read before the deletion because the leaf's record is gone afterwards.
    zym_hvid leaf = it->second, parent = map_rbh_deref(leaf)->PARENT;
    bool only = model.size() == 1;
    map_rbh_delete_node(leaf);
    ASSERT_FALSE(zym::host().is_heap_var(leaf));
    // Removing a leaf leaves its parent with a single child, so the parent goes too and the
    // sibling moves up. The last leaf hangs directly from the head, which must survive.
    if (!only) {
      ASSERT_FALSE(zym::host().is_heap_var(parent));
    }
    model.erase(it);
    ASSERT_NO_FATAL_FAILURE(expect_state());
  }
  const ZYM_MAP_RBH_NODE* h = map_rbh_deref(head);
  EXPECT_EQ(h->FLINK, head);
  EXPECT_EQ(h->BLINK, head);
  EXPECT_EQ(h->PARENT, head);
  map_rbh_free_tree(head);
  EXPECT_EQ(live_heap_vars(), base);
}

// Eight of the eighteen combinations are run, chosen so that each key kind still meets all three
// insertion orders and all three removal orders.
INSTANTIATE_TEST_SUITE_P(
    KeyKindsAndOrders, RbhDifferential,
    ::testing::Values(DiffCase{"HvidAscendingFront", Kind::Hvid, Order::Ascending, Removal::Front},
                      DiffCase{"HvidDescendingBack", Kind::Hvid, Order::Descending, Removal::Back},
                      DiffCase{"HvidRandomRandom", Kind::Hvid, Order::Random, Removal::Random},
                      DiffCase{"HvidRandomFront", Kind::Hvid, Order::Random, Removal::Front},
                      DiffCase{"GeneralAscendingBack", Kind::General, Order::Ascending, Removal::Back},
                      DiffCase{"GeneralDescendingFront", Kind::General, Order::Descending, Removal::Front},
                      DiffCase{"GeneralRandomRandom", Kind::General, Order::Random, Removal::Random},
                      DiffCase{"GeneralRandomBack", Kind::General, Order::Random, Removal::Back}),
    [](const ::testing::TestParamInfo<DiffCase>& p) { return std::string(p.param.name); });

// ---- searches ------------------------------------------------------------------

TEST_F(Rbh, SearchesCostAtMostOneComparisonBeyondTheDepth) {
  std::mt19937 rng(7);
  std::vector<int32_t> values(500);
  std::iota(values.begin(), values.end(), 0);
  std::shuffle(values.begin(), values.end(), rng);
  zym_hvid head = map_make_rbh();
  std::map<int32_t, zym_hvid> keys;
  for (int32_t v : values) {
    zym_hvid k = make_key(2 * v);  // even values stored, odd ones absent
    keys[2 * v] = k;
    map_rbh_insertg(head, k, 0, value_compare);
  }
  // The stored values are the even numbers from 0 to 998, so 5000 lies past the last leaf, 998 is
  // the greatest key and -1 lies before the first.
  zym_hvid beyond = make_key(5000), greatest = keys.rbegin()->second, smallest_probe = make_key(-1);
  int32_t found = -1;
  struct {
    zym_hvid key;
    zym_hvid result;
    int32_t found;
  } one_comparison[] = {{beyond, head, 0}, {greatest, map_rbh_deref(head)->BLINK, 1}};
  // One comparison is enough only if the search looks at the last leaf before it descends: a
  // greater key gives the head, an equal one that leaf. Appending in ascending order profits from
  // this.
  for (const auto& c : one_comparison) {
    compare_calls = 0;
    EXPECT_EQ(map_rbh_find_gkey_n(head, c.key, value_compare, &found), c.result);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(compare_calls, 1);
  }
  EXPECT_EQ(map_rbh_find_gkey_n(head, smallest_probe, value_compare, &found), map_rbh_deref(head)->FLINK);
  EXPECT_EQ(found, 0);
  // Any other key: at most one comparison more than the leaf's depth.
  for (const auto& [v, k] : keys) {
    // compare_calls is a running counter shared by every use of value_compare, so it is cleared
    // before each measured search.
    compare_calls = 0;
    zym_hvid leaf = map_rbh_find_gkey_n(head, k, value_compare, &found);
    ASSERT_EQ(found, 1);
    EXPECT_LE(compare_calls, map_rbh_plength(leaf)) << v;
  }
  map_rbh_free_tree(head);
}

TEST_F(Rbh, HvidsWithTheTopBitSetOrderAboveTheRest) {
  // This key has to be made before the counter is moved, since the test needs one HVID below
  // 0x80000000 and one at or above it.
  zym_hvid low = make_key(0);
  // The maximum keeps the counter from being moved backwards if it has already passed the top-bit
  // boundary.
  zym::host().advance_hvid(std::max<zym_hvid>(zym::host().next_hvid(), 0x80000000u));
  zym_hvid high = make_key(0);
  ASSERT_GE(high, 0x80000000u);
  zym_hvid head = tree_of({high, low});  // nodes with top-bit HVIDs too
  EXPECT_EQ(walk(head), (std::vector<zym_hvid>{low, high}));
  int32_t found;
  // 0x7fffffff falls between the two keys, so the search must give the leaf of high, the last one.
  // Under a signed comparison 0x80000000 would count as negative and sort before low.
  EXPECT_EQ(map_rbh_find_key_n(head, 0x7fffffffu, &found), map_rbh_deref(head)->BLINK);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(map_rbh_find_key_n(head, 0xffffffffu, &found), head);
  EXPECT_EQ(map_rbh_hcmp(high, low), 1);
  EXPECT_EQ(map_rbh_hcmp(low, high), -1);
  EXPECT_EQ(map_rbh_hcmp(high, high), 0);
  EXPECT_TREE_SOUND(head, map_rbh_hcmp);
  map_rbh_free_tree(head);
}

// ---- insertion at a position -------------------------------------------------------

TEST_F(Rbh, InsertAfterANodeAndBeforeAnEqualKey) {
  zym_hvid head = tree_of({20, 40});
  zym_hvid first = map_rbh_insert_a(head, 10, 0);  // after the head: at the front
  EXPECT_EQ(map_rbh_deref(head)->FLINK, first);
  zym_hvid l20 = map_rbh_deref(first)->FLINK;
  // insert_a gets a position and no comparison function, so the order of the keys is the caller's
  // duty: 30 belongs here only because l20 is the leaf of 20 and the next key is 40.
  zym_hvid l30 = map_rbh_insert_a(l20, 30, 0);
  EXPECT_EQ(walk(head), (std::vector<zym_hvid>{10, 20, 30, 40}));
  // An equal key goes immediately before the leaf the search found.
  zym_hvid twin = map_rbh_insert(head, 30, 1);
  EXPECT_EQ(map_rbh_deref(twin)->FLINK, l30);
  EXPECT_EQ(walk(head), (std::vector<zym_hvid>{10, 20, 30, 30, 40}));
  EXPECT_TREE_SOUND(head, map_rbh_hcmp, true);
  map_rbh_free_tree(head);
}

TEST_F(Rbh, AFailedNodeCreationLeavesTheTreeUnchanged) {
  for (long allowed : {0L, 1L}) {  // the leaf refused, or the internal node
    zym_hvid head = tree_of({10, 20, 30});
    Snapshot before = snapshot(head);
    size_t live = live_heap_vars();
    // Set only after tree_of has run, because building the tree creates nodes as well and would
    // use up the allowance.
    map_rbh_fail_creation_after(allowed);
    EXPECT_THROW(map_rbh_insert(head, 15, 0), zym::Error);
    map_rbh_fail_creation_after(-1);
    EXPECT_EQ(snapshot(head), before) << allowed;
    // With one creation allowed the new leaf already exists when the internal node is refused, so
    // the insertion has to delete that leaf again before it reports the error.
    EXPECT_EQ(live_heap_vars(), live) << allowed;  // no orphan node
    map_rbh_free_tree(head);
  }
}

// A copy of a tree's keys is kept as long as this count stands still: every
// way of linking or unlinking a leaf must move it, and reading must not.
// The copy's leaves, read again, tell whether it still stands.
TEST_F(Rbh, TheListChangeCountMovesWithEveryLinkAndUnlink) {
  zym_hvid head = tree_of({10, 20, 30});
  uint64_t count = map_rbh_list_changes();
  // Each call measures from the previous one, as it stores the count it has just read. A call left
  // out would let one operation's change be credited to the next.
  auto moved = [&count] {
    uint64_t now = map_rbh_list_changes();
    bool changed = now != count;
    count = now;
    return changed;
  };
  std::vector<zym_hvid> keys, leaves;
  // Fills both vectors in parallel from the first leaf on. They are the copy that
  // map_rbh_leaves_hold later compares with the tree's present leaves.
  map_rbh_append_leaves(head, map_rbh_deref(head)->FLINK, keys, leaves);
  map_rbh_find_key(head, 20);
  EXPECT_FALSE(moved()) << "reading";
  EXPECT_TRUE(map_rbh_leaves_hold(head, leaves, keys));
  map_rbh_fail_creation_after(0);
  EXPECT_THROW(map_rbh_insert(head, 15, 0), zym::Error);
  map_rbh_fail_creation_after(-1);
  EXPECT_FALSE(moved()) << "a refused insertion";
  EXPECT_TRUE(map_rbh_leaves_hold(head, leaves, keys)) << "a refused insertion";
  map_rbh_insert(head, 15, 0);
  EXPECT_TRUE(moved()) << "insert";
  // The copy still reads 10, 20, 30 while the list now runs 10, 15, 20, 30, so it no longer stands
  // even though its three leaves still exist.
  EXPECT_FALSE(map_rbh_leaves_hold(head, leaves, keys)) << "insert";
  zym_hvid front = map_rbh_insert_a(head, 5, 0);
  EXPECT_TRUE(moved()) << "insert after";
  map_rbh_delete_node(front);
  EXPECT_TRUE(moved()) << "delete";
  map_rbh_free_tree(head);
  // The count can be read after the head is gone because it is asked for without naming a tree.
  EXPECT_TRUE(moved()) << "free";
}

// ---- deletion ------------------------------------------------------------------------

TEST_F(Rbh, DeletingOneOfTwoAndThenTheLast) {
  size_t base = live_heap_vars();
  zym_hvid head = tree_of({1, 2});
  zym_hvid l1 = map_rbh_find_key(head, 1), l2 = map_rbh_find_key(head, 2);
  zym_hvid root = map_rbh_deref(head)->PARENT;
  // Deleting one of two leaves removes the internal root as well, and the remaining leaf becomes
  // the root directly under the head, with the root flag set on it.
  map_rbh_delete_node(l1);
  EXPECT_FALSE(zym::host().is_heap_var(root));
  EXPECT_EQ(map_rbh_deref(head)->PARENT, l2);
  EXPECT_EQ(map_rbh_deref(l2)->STATUS3, 1);
  EXPECT_TREE_SOUND(head, map_rbh_hcmp);
  map_rbh_delete_node(l2);
  const ZYM_MAP_RBH_NODE* h = map_rbh_deref(head);
  EXPECT_EQ(h->FLINK, head);
  EXPECT_EQ(h->BLINK, head);
  EXPECT_EQ(h->PARENT, head);
  EXPECT_EQ(live_heap_vars(), base + 1);  // the head alone
  map_rbh_free_tree(head);
  EXPECT_EQ(live_heap_vars(), base);
}

// A leaf whose sibling is a red internal node: the sibling takes the
// parent's place and turns black, and no other node changes colour.
TEST_F(Rbh, DeletingBesideARedSiblingOnlyRecoloursTheSibling) {
  std::mt19937 rng(3);
  std::vector<zym_hvid> keys(300);
  std::iota(keys.begin(), keys.end(), 1);
  std::shuffle(keys.begin(), keys.end(), rng);
  zym_hvid head = tree_of(keys);
  int cases = 0;
  for (zym_hvid k = 1; k <= 300; ++k) {
    zym_hvid leaf = map_rbh_find_key(head, k);
    if (map_rbh_deref(leaf)->KEY != k) continue;  // already deleted
    zym_hvid p = map_rbh_deref(leaf)->PARENT;
    const ZYM_MAP_RBH_NODE* pn = map_rbh_deref(p);
    // Under a root parent the grandparent is the head, whose FLINK and BLINK are list links and
    // not children, so the check on the place the sibling takes would not apply.
    if (pn->STATUS3) continue;
    // FLINK is an internal node's left child and BLINK its right, so a left leaf finds its sibling
    // in BLINK.
    zym_hvid s = map_rbh_deref(leaf)->STATUS2 ? pn->BLINK : pn->FLINK;
    // A red sibling means a black parent. Losing that parent takes one black node off the
    // sibling's paths, and turning the sibling black puts it back, which is why nothing above
    // needs to change.
    if (!map_rbh_deref(s)->STATUS1 || !map_rbh_deref(s)->STATUS0) continue;
    Snapshot before = snapshot(head);
    // Grandparent and side are noted now because the parent is deleted along with the leaf.
    zym_hvid g = pn->PARENT;
    bool p_left = pn->STATUS2 != 0;
    map_rbh_delete_node(leaf);
    ++cases;
    EXPECT_EQ(p_left ? map_rbh_deref(g)->FLINK : map_rbh_deref(g)->BLINK, s);
    EXPECT_EQ(map_rbh_deref(s)->STATUS0, 0);
    // The loop runs over the nodes left after the deletion, so the two that went are not looked
    // up. A node missing from the earlier snapshot would make at() throw.
    for (const auto& [node, bytes] : snapshot(head))
      if (node != s) {
        EXPECT_EQ(bytes[20], before.at(node)[20]) << "colour of " << node;
      }
    EXPECT_TREE_SOUND(head, map_rbh_hcmp);
  }
  // Without this the test would pass unnoticed if the shuffled tree offered no red sibling at all.
  EXPECT_GT(cases, 0);
  map_rbh_free_tree(head);
}

TEST_F(Rbh, FreeingDeletesExactlyTheNodes) {
  std::vector<zym_hvid> keys, values;
  for (int i = 0; i < 50; ++i) {
    keys.push_back(make_key(i));
    values.push_back(make_key(1000 + i));
  }
  // Keys and values are already counted here, so returning to this number means that only the
  // tree's own nodes were deleted.
  size_t base = live_heap_vars();
  zym_hvid head = map_make_rbh();
  for (int i = 49; i >= 0; --i)
    map_rbh_insertg(head, keys[static_cast<size_t>(i)], values[static_cast<size_t>(i)], value_compare);
  EXPECT_EQ(live_heap_vars(), base + 100);  // 50 leaves, 49 internal nodes, the head
  map_rbh_free_tree(head);
  EXPECT_EQ(live_heap_vars(), base);
  for (int i = 0; i < 50; ++i) {
    // The tree does not own what its entries refer to; whoever made the key and value variables
    // still has them after the tree is freed.
    EXPECT_TRUE(zym::host().is_heap_var(keys[static_cast<size_t>(i)]));
    EXPECT_TRUE(zym::host().is_heap_var(values[static_cast<size_t>(i)]));
  }
  EXPECT_FALSE(zym::host().is_heap_var(head));
}

// The heap tree runs the in-memory tree's algorithms step for step, so the
// same operations must give both trees the same shape and colours: a valid
// but different rebalancing in either would show here, where the checker
// alone would pass it.
std::string shape_of(const MapRbNode* n) {
  // Writes a subtree as text: a leaf is its key, an internal node its colour letter and its two
  // children, left first. A black root with a red left child over 10 and 20 and the leaf 30 on the
  // right reads B(R(10,20),30).
  if (!n->internal) return std::to_string(map_rb_ikey_of(n->key));
  return std::string(n->red ? "R(" : "B(") + shape_of(n->flink) + "," + shape_of(n->blink) + ")";
}

// Gives the same notation for heap nodes, so the two strings can be compared directly. Children
// and colour are copied out first, so the record pointer is not used again once the recursion has
// dereferenced other nodes.
std::string shape_of(zym_hvid h) {
  const ZYM_MAP_RBH_NODE* n = map_rbh_deref(h);
  if (!n->STATUS1) return std::to_string(n->KEY);
  zym_hvid left = n->FLINK, right = n->BLINK;
  bool red = n->STATUS0 != 0;
  return std::string(red ? "R(" : "B(") + shape_of(left) + "," + shape_of(right) + ")";
}

TEST_F(Rbh, TakesTheSameShapesAsTheInMemoryTree) {
  std::mt19937 rng(99);
  MapRbNode* mem = map_make_rb();
  zym_hvid heap = map_make_rbh();
  std::set<int32_t> present;
  for (int step = 0; step < 2000; ++step) {
    // Small trees first, where most steps meet the root, then larger ones.
    int32_t k = static_cast<int32_t>(1 + rng() % (step < 600 ? 8 : 400));
    // A key that is absent is inserted and one that is present is deleted, so the tree keeps
    // growing and shrinking. For the first 600 steps it holds at most eight entries and is often
    // close to empty.
    if (!present.count(k)) {
      // Now and then through insert_a, after the node before the key's place.
      if (step % 5 == 0) {
        // The search gives the leaf that k must precede, or the head when k is the greatest. Its
        // back link is therefore the node to insert after, which is the head itself when k goes to
        // the front.
        MapRbNode* at = map_rb_find_ikey(mem, k);
        map_rb_insert_a(at->blink, map_rb_ikey_word(k), nullptr);
        map_rbh_insert_a(map_rbh_deref(map_rbh_find_key(heap, static_cast<zym_hvid>(k)))->BLINK,
                         static_cast<zym_hvid>(k), 0);
      } else {
        map_rb_inserti(mem, k, nullptr);
        map_rbh_insert(heap, static_cast<zym_hvid>(k), 0);
      }
      present.insert(k);
    } else {
      map_rb_delete_node(map_rb_find_ikey(mem, k));
      map_rbh_delete_node(map_rbh_find_key(heap, static_cast<zym_hvid>(k)));
      present.erase(k);
    }
    // An empty tree has no root to describe, as the head's PARENT is the head itself, so this case
    // is checked without shape_of.
    if (present.empty()) {
      ASSERT_EQ(map_rbh_deref(heap)->PARENT, heap);
    } else {
      ASSERT_EQ(shape_of(map_rbh_deref(heap)->PARENT), shape_of(mem->parent)) << "step " << step;
    }
  }
  map_rb_free_tree(mem);
  map_rbh_free_tree(heap);
}

TEST_F(Rbh, PathChecksAgreeWithTheChecker) {
  std::vector<zym_hvid> keys(200);
  std::iota(keys.begin(), keys.end(), 1);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(11));
  zym_hvid head = tree_of(keys);
  RbhCheckResult r = map_rbh_check(head, map_rbh_hcmp);
  ASSERT_TRUE(r.ok()) << r.problem;
  int32_t longest = 0;
  for (zym_hvid e = map_rbh_deref(head)->FLINK; e != head; e = map_rbh_deref(e)->FLINK) {
    // Every leaf must see the same number of black nodes on its way up, and that number must be
    // the one the checker worked out on its own.
    EXPECT_EQ(map_rbh_nblack(e), r.black_height);
    longest = std::max(longest, map_rbh_plength(e));
  }
  // With a black height of 5, for example, no path may be longer than 11.
  EXPECT_LE(longest, 2 * r.black_height + 1);  // red nodes never follow red ones
  map_rbh_free_tree(head);
}

// A leaf X whose parent P is not the root and fits `fits(x, p, sibling)`;
// 0 when the tree has none.
template <class Fits>
zym_hvid find_leaf(zym_hvid head, Fits fits) {
  // Leaves are tried in key order and the first fit is returned. Requiring an internal parent that
  // is not the root gives the parent a sibling of its own, which the third damage below needs.
  // Returning 0 is unambiguous because no node has that HVID.
  for (zym_hvid x = map_rbh_deref(head)->FLINK; x != head; x = map_rbh_deref(x)->FLINK) {
    const ZYM_MAP_RBH_NODE* xn = map_rbh_deref(x);
    const ZYM_MAP_RBH_NODE* pn = map_rbh_deref(xn->PARENT);
    if (pn->STATUS1 && !pn->STATUS3 && fits(x, xn->PARENT, xn->STATUS2 ? pn->BLINK : pn->FLINK)) return x;
  }
  return 0;
}

// The three reports of a tree whose colours were already broken: each comes
// after the leaf and its parent are gone.
TEST_F(Rbh, DeletionReportsABrokenTreeAfterRemovingTheLeaf) {
  auto node = [](zym_hvid h) { return map_rbh_deref(h); };
  const struct {
    const char* text;
    // Breaks the tree; returns the leaf whose deletion meets the damage.
    std::function<zym_hvid(zym_hvid)> damage;
  } cases[] = {
      {"DELETION PROB -- sib is black, internal",
       [&](zym_hvid head) {
         // A leaf contributes one black node to its path, while a black internal node has at least
         // one more below it. The two can therefore never be siblings in a valid tree, and
         // painting a red internal sibling black creates just that.
         zym_hvid x =
             find_leaf(head, [&](zym_hvid, zym_hvid, zym_hvid s) { return node(s)->STATUS1 && node(s)->STATUS0; });
         zym_hvid p = node(x)->PARENT;
         node(node(x)->STATUS2 ? node(p)->BLINK : node(p)->FLINK)->STATUS0 = 0;
         return x;
       }},
      {"DELETION ERROR: sibling not internal",
       [&](zym_hvid) {
         // root(B)[I(R)[10, 20], 30]: I turned black leaves 30 a leaf
         // sibling one black short.
         zym_hvid head = tree_of({20, 30});
         // The new leaf 10 goes in front of 20, and the internal node made to join them is red.
         // Once it is painted black, deleting 10 leaves 20 one black short beside the leaf 30,
         // which has no children to rebalance with.
         zym_hvid x = map_rbh_insert_a(head, 10, 0);
         node(node(x)->PARENT)->STATUS0 = 0;
         return x;
       }},
      {"DELETION ERROR: 2.3c not quite right",
       [&](zym_hvid head) {
         // P black with a leaf sibling; P's sibling W internal with black
         // children. G and W turned red: both nephews black beside a red W.
         zym_hvid x = find_leaf(head, [&](zym_hvid, zym_hvid p, zym_hvid s) {
           // Both P and the leaf that replaces it are black, so the deletion leaves that side one
           // black short and has to look at W.
           if (node(p)->STATUS0 || node(s)->STATUS1) return false;
           zym_hvid g = node(p)->PARENT;
           zym_hvid w = node(p)->STATUS2 ? node(g)->BLINK : node(g)->FLINK;
           return node(w)->STATUS1 && !node(node(w)->FLINK)->STATUS0 && !node(node(w)->BLINK)->STATUS0;
         });
         zym_hvid p = node(x)->PARENT, g = node(p)->PARENT;
         // Red G over red W breaks the rule that a red node has black children, so none of the
         // regular rebalancing steps fits and the deletion ends in its last report.
         node(g)->STATUS0 = 1;
         node(node(p)->STATUS2 ? node(g)->BLINK : node(g)->FLINK)->STATUS0 = 1;
         return x;
       }},
  };
  for (const auto& c : cases) {
    std::vector<zym_hvid> keys(64);
    std::iota(keys.begin(), keys.end(), 1);
    // The same seed in every round gives each case the same starting tree.
    std::shuffle(keys.begin(), keys.end(), std::mt19937(5));
    zym_hvid x = c.damage(tree_of(keys));
    ASSERT_NE(x, 0u) << c.text;
    zym_hvid p = node(x)->PARENT;
    EXPECT_EQ(report_text([&] { map_rbh_delete_node(x); }), c.text);
    EXPECT_FALSE(zym::host().is_heap_var(x)) << c.text;
    EXPECT_FALSE(zym::host().is_heap_var(p)) << c.text;
  }
}

// ---- misuse and vanished nodes ----------------------------------------------------

TEST_F(Rbh, MisuseIsReportedBeforeAnyChange) {
  zym_hvid head = tree_of({10, 20, 30, 40});
  zym_hvid leaf = map_rbh_find_key(head, 20);
  zym_hvid internal = map_rbh_deref(head)->PARENT;
  int32_t found = 9;
  // Each text is compared in full. The gkey search and the freeing report leave out the HVID; the
  // others end with it.
  const struct {
    const char* name;
    std::function<void()> op;
    std::string text;
  } cases[] = {
      {"gkey search on a leaf", [&] { map_rbh_find_gkey_n(leaf, 1, map_rbh_hcmp, &found); },
       "map_rbh_find_gkey_n called on non-head"},
      {"key search on an internal node", [&] { map_rbh_find_key_n(internal, 1, &found); },
       "map_rbh_find_key_n called on non-head " + hex(internal)},
      {"delete an internal node", [&] { map_rbh_delete_node(internal); },
       "Cannot delete an internal node: " + hex(internal)},
      {"delete the head", [&] { map_rbh_delete_node(head); },
       "Cannot delete the head of an map_rbh_tree: " + hex(head)},
      {"nblack of the head", [&] { map_rbh_nblack(head); },
       "ERROR: map_rbh_nblack called on a non-external node " + hex(head)},
      {"nblack of an internal node", [&] { map_rbh_nblack(internal); },
       "ERROR: map_rbh_nblack called on a non-external node " + hex(internal)},
      {"plength of an internal node", [&] { map_rbh_plength(internal); },
       "ERROR: map_rbh_plength called on a non-external node " + hex(internal)},
      {"free a leaf", [&] { map_rbh_free_tree(leaf); }, "ERROR: map_rbh_free_tree called on a non-head node"},
      {"insert before an internal node", [&] { map_rbh_insert_b(internal, 5, 0); },
       "map_rbh_insert_b called on an internal node " + hex(internal)},
      {"insert after an internal node", [&] { map_rbh_insert_a(internal, 5, 0); },
       "map_rbh_insert_a called on an internal node " + hex(internal)},
  };
  for (const auto& c : cases) {
    Snapshot before = snapshot(head);
    size_t live = live_heap_vars();
    // Set back to a value no search writes, so that the check below shows found being cleared by
    // this very call.
    found = 9;
    EXPECT_EQ(report_text(c.op), c.text) << c.name;
    EXPECT_EQ(snapshot(head), before) << c.name;
    EXPECT_EQ(live_heap_vars(), live) << c.name;
    // The row's name decides whether found is checked: a search must set it to 0 even when it ends
    // in a report. A search row named without the word would silently lose this check.
    if (std::string(c.name).find("search") != std::string::npos) {
      EXPECT_EQ(found, 0) << c.name;
    }
  }
  map_rbh_free_tree(head);
}

TEST_F(Rbh, CheckerRefusesAHeadWithAKeyOrValue) {
  // Covers both an empty head and one with entries, since the checker must look at the head's own
  // fields in either case.
  for (std::vector<zym_hvid> keys : {std::vector<zym_hvid>{}, std::vector<zym_hvid>{10, 20, 30}}) {
    zym_hvid head = tree_of(keys);
    for (bool val : {false, true}) {
      // The record pointer allows writing straight into the head. Each field is put back to 0
      // before the next is tried, so every report concerns one field alone.
      ZYM_MAP_RBH_NODE* h = map_rbh_find_record(head);
      (val ? h->VAL : h->KEY) = 7;
      EXPECT_EQ(map_rbh_check(head).problem, std::string("head's ") + (val ? "VAL" : "KEY") + " is 0x7, not 0");
      (val ? h->VAL : h->KEY) = 0;
      EXPECT_TRUE(map_rbh_check(head).ok());
    }
    map_rbh_free_tree(head);
  }
}

TEST_F(Rbh, AVanishedNodeIsReportedNotRead) {
  zym_hvid head = tree_of({10, 20, 30, 40, 50});
  zym_hvid victim = map_rbh_find_key(head, 20);
  // Only the heap variable goes away; the neighbouring leaves and the parent still hold its HVID,
  // so whatever follows those links meets a name with no node behind it.
  ZYM_HeapVarDelete(victim, 0, 0);  // behind the tree's back
  // The checker returns the damage as a problem in its result, whereas the search and the freeing
  // below report it as an error.
  RbhCheckResult r = map_rbh_check(head, map_rbh_hcmp);
  EXPECT_FALSE(r.ok());
  std::string expected = "map_rbh_deref: " + hex(victim) + " names no heap tree node";
  EXPECT_EQ(report_text([&] { map_rbh_find_key(head, 20); }), expected);
  EXPECT_EQ(report_text([&] { map_rbh_free_tree(head); }), expected);
  // A heap variable that is not a node is no node either.
  zym_hvid other = make_key(1);
  EXPECT_EQ(report_text([&] { map_rbh_find_key(other, 1); }),
            "map_rbh_deref: " + hex(other) + " names no heap tree node");
  // map_rbh_find_record is the quiet counterpart of map_rbh_deref: it answers null for an HVID
  // that names no node, including 0.
  EXPECT_EQ(map_rbh_find_record(other), nullptr);
  EXPECT_EQ(map_rbh_find_record(0), nullptr);
}

// ---- printing --------------------------------------------------------------------------

TEST_F(Rbh, PrinterShowsChildrenBeforeTheirParent) {
  zym_hvid head = map_make_rbh();
  testing::internal::CaptureStdout();
  map_rbh_print_tree(head, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "tree " + hex(head) + " is empty\n");

  zym_hvid a = map_rbh_insert(head, 0x10, 1);
  zym_hvid b = map_rbh_insert(head, 0x20, 2);
  zym_hvid root = map_rbh_deref(head)->PARENT;
  testing::internal::CaptureStdout();
  map_rbh_print_tree(head, 0);
  // In the head's line < is its BLINK, the last leaf, and > its FLINK, the first. The root prints
  // as r because it is not flagged as a left child, and lr shows the keys of the two leaves its
  // KEY and VAL name, not their HVIDs.
  std::string expected = "Head: " + hex(head) + ".  Root = " + hex(root) + ", < = " + hex(b) + ", > = " + hex(a) +
                         "\n" + "  Ext node " + hex(a) + ": B,l: p=" + hex(root) + ", <=" + hex(head) +
                         ", >=" + hex(b) + " k=0x10\n" + "  Ext node " + hex(b) + ": B,r: p=" + hex(root) +
                         ", <=" + hex(a) + ", >=" + hex(head) + " k=0x20\n" + "Int node " + hex(root) +
                         ": B,r: l=" + hex(a) + ", r=" + hex(b) + ", p=" + hex(head) + ", lr=(0x10,0x20)\n";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
  testing::internal::CaptureStdout();
  // Started on a leaf, the printer shows that node alone, without the head's line.
  map_rbh_print_tree(a, -3);  // a negative indentation is no indentation
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Ext node " + hex(a) + ": B,l: p=" + hex(root) + ", <=" + hex(head) + ", >=" + hex(b) + " k=0x10\n");
  map_rbh_free_tree(head);
}

}  // namespace
