// rb_random_test.cpp -- the in-memory red-black tree against std::map, for
// each key kind: thousands of insertions in ascending, descending and random
// order, deletions from the front, the back and at random, with the whole
// tree checked and compared entry by entry after every operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>

#include "rb_support.hpp"

namespace {

using namespace rbtest;

constexpr size_t kEntries = 2000;

// Where the keys live: the tree only holds their words.
struct KeyStore {
  std::deque<std::string> strings;
  std::deque<int64_t> numbers;
};

int compare_pointed_numbers(void* a, void* b) {
  int64_t x = *static_cast<const int64_t*>(a), y = *static_cast<const int64_t*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// One key kind: its order, its own search and insertion, and a source of
// distinct keys.
struct KeyKind {
  const char* name;
  MapRbCompare compare;
  MapRbNode* (*find)(MapRbNode* head, void* key, int32_t* found);
  MapRbNode* (*insert)(MapRbNode* head, void* key, void* val);
  void* (*make_key)(KeyStore& store, std::mt19937& rng);
};

const KeyKind kStringKeys = {
    "String",
    map_rb_compare_string,
    [](MapRbNode* h, void* k, int32_t* f) { return map_rb_find_key_n(h, static_cast<const char*>(k), f); },
    [](MapRbNode* h, void* k, void* v) { return map_rb_insert(h, static_cast<const char*>(k), v); },
    [](KeyStore& s, std::mt19937& rng) -> void* {
      // Bytes above 0x7f too: strcmp orders them as unsigned, like std::string.
      static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz\xc3\xa9\xff";
      std::string text;
      size_t length = 1 + rng() % 10;
      for (size_t i = 0; i < length; ++i) text += alphabet[rng() % (sizeof alphabet - 1)];
      s.strings.push_back(text);
      return const_cast<char*>(s.strings.back().c_str());
    },
};

const KeyKind kIntegerKeys = {
    "Integer",
    map_rb_compare_integer,
    [](MapRbNode* h, void* k, int32_t* f) { return map_rb_find_ikey_n(h, map_rb_ikey_of(k), f); },
    [](MapRbNode* h, void* k, void* v) { return map_rb_inserti(h, map_rb_ikey_of(k), v); },
    [](KeyStore&, std::mt19937& rng) -> void* {
      // The extremes now and then: the order must not overflow on them.
      static const int32_t extremes[] = {INT32_MIN, INT32_MAX, -1, 0, 1};
      uint32_t r = static_cast<uint32_t>(rng());
      int32_t k = r % 50 == 0 ? extremes[r % 5] : static_cast<int32_t>(rng());
      return map_rb_ikey_word(k);
    },
};

const KeyKind kGeneralKeys = {
    "General",
    compare_pointed_numbers,
    [](MapRbNode* h, void* k, int32_t* f) { return map_rb_find_gkey_n(h, k, compare_pointed_numbers, f); },
    [](MapRbNode* h, void* k, void* v) { return map_rb_insertg(h, k, v, compare_pointed_numbers); },
    [](KeyStore& s, std::mt19937& rng) -> void* {
      s.numbers.push_back(static_cast<int64_t>(rng()) * 1000003 - (int64_t{1} << 40));
      return &s.numbers.back();
    },
};

enum class Order { Ascending, Descending, Random };
enum class Removal { Front, Back, Random };

struct Scenario {
  const char* name;
  Order insertion;
  Removal removal;
  bool interleaved;  // random insertions and deletions mixed, then the rest removed
};

struct Case {
  const KeyKind* kind;
  Scenario scenario;
};
// Shown by its name in test names and reports.
void PrintTo(const Case& c, std::ostream* os) { *os << c.kind->name << c.scenario.name; }

struct KindLess {
  MapRbCompare compare;
  bool operator()(void* a, void* b) const { return compare(a, b) < 0; }
};

struct Entry {
  MapRbNode* leaf;
  void* value;
};

using Reference = std::map<void*, Entry, KindLess>;

class RbAgainstStdMap : public TreeTest, public testing::WithParamInterface<Case> {
 protected:
  const KeyKind& kind() const { return *GetParam().kind; }

  // Distinct keys in ascending order: the even ones go in, the odd ones
  // stay out and sit between them.
  void make_keys() {
    std::set<void*, KindLess> distinct(KindLess{kind().compare});
    while (distinct.size() < 2 * kEntries) distinct.insert(kind().make_key(store_, rng_));
    size_t i = 0;
    for (void* k : distinct) (i++ % 2 == 0 ? present_ : absent_).push_back(k);
  }

  // The node a search must give for `key`: its leaf, else the leaf of the
  // next greater key, else the head.
  MapRbNode* expected_position(void* key) const {
    auto it = ref_.lower_bound(key);
    return it == ref_.end() ? head : it->second.leaf;
  }

  // The whole tree, and its entries against the reference (which also
  // checks their order).
  std::string verify() const {
    std::string fault = map_rb_check(head);
    if (!fault.empty()) return fault;
    MapRbNode* n = head->flink;
    for (const auto& [key, entry] : ref_) {
      if (n != entry.leaf) return "leaf list differs from the reference";
      if (n->key != key || n->val != entry.value) return "an entry's key or value changed";
      n = n->flink;
    }
    return n == head ? "" : "more leaves than the reference has entries";
  }

  // A search for `key` gives what the reference says.
  std::string probe(void* key) const {
    int32_t found = -1;
    MapRbNode* got = kind().find(head, key, &found);
    bool present = ref_.count(key) != 0;
    if (found != (present ? 1 : 0)) return "wrong found flag";
    if (got != expected_position(key)) return "search gave the wrong node";
    return "";
  }

  void insert(void* key) {
    MapRbNode* at_before = expected_position(key);
    int32_t found = -1;
    ASSERT_EQ(kind().find(head, key, &found), at_before);
    ASSERT_EQ(found, 0);
    void* value = word(static_cast<intptr_t>(++values_));
    MapRbNode* leaf = kind().insert(head, key, value);
    ASSERT_EQ(leaf->flink, at_before);  // right before the position searched
    ref_[key] = {leaf, value};
    ASSERT_EQ(verify(), "");
    ASSERT_EQ(probe(key), "");
    ASSERT_EQ(probe(absent_[rng_() % absent_.size()]), "");
  }

  void remove(MapRbNode* leaf) {
    void* key = leaf->key;
    map_rb_delete_node(leaf);
    ref_.erase(key);
    ASSERT_EQ(verify(), "");
    ASSERT_EQ(probe(key), "");
  }

  MapRbNode* pick(Removal where) {
    if (where == Removal::Front) return head->flink;
    if (where == Removal::Back) return head->blink;
    auto it = ref_.begin();
    std::advance(it, rng_() % ref_.size());
    return it->second.leaf;
  }

  std::string equal_black_counts() const {
    int32_t black = -1;
    for (MapRbNode* leaf : leaves(head)) {
      int32_t b = map_rb_nblack(leaf);
      if (black >= 0 && b != black) return "leaves with different black counts";
      black = b;
    }
    return "";
  }

  std::mt19937 rng_{20251222};
  KeyStore store_;
  std::vector<void*> present_, absent_;
  Reference ref_{KindLess{GetParam().kind->compare}};
  size_t values_ = 0;
};

TEST_P(RbAgainstStdMap, AgreesAfterEveryOperation) {
  const Scenario& s = GetParam().scenario;
  make_keys();
  std::vector<void*> order = present_;
  if (s.insertion == Order::Descending) std::reverse(order.begin(), order.end());
  if (s.insertion == Order::Random) std::shuffle(order.begin(), order.end(), rng_);

  if (s.interleaved) {
    // About three insertions for every two deletions until every key went in.
    size_t next = 0;
    while (next < order.size()) {
      if (ref_.empty() || rng_() % 5 < 3) {
        ASSERT_NO_FATAL_FAILURE(insert(order[next++]));
      } else {
        ASSERT_NO_FATAL_FAILURE(remove(pick(Removal::Random)));
      }
    }
  } else {
    for (void* key : order) ASSERT_NO_FATAL_FAILURE(insert(key));
    ASSERT_EQ(ref_.size(), kEntries);
  }
  ASSERT_EQ(map_rb_check(head, kind().compare), "");
  ASSERT_EQ(equal_black_counts(), "");
  while (!ref_.empty()) ASSERT_NO_FATAL_FAILURE(remove(pick(s.removal)));
  EXPECT_EQ(head->flink, head);
  EXPECT_EQ(head->blink, head);
  EXPECT_EQ(head->parent, head);
}

const Scenario kScenarios[] = {
    {"AscendingThenFromTheFront", Order::Ascending, Removal::Front, false},
    {"DescendingThenFromTheBack", Order::Descending, Removal::Back, false},
    {"RandomThenAtRandom", Order::Random, Removal::Random, false},
    {"AscendingThenAtRandom", Order::Ascending, Removal::Random, false},
    {"InterleavedThenFromTheFront", Order::Random, Removal::Front, true},
};

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (const KeyKind* k : {&kStringKeys, &kIntegerKeys, &kGeneralKeys})
    for (const Scenario& s : kScenarios) cases.push_back({k, s});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, RbAgainstStdMap, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<Case>& p) {
                           return std::string(p.param.kind->name) + p.param.scenario.name;
                         });

}  // namespace
