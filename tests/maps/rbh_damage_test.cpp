// rbh_damage_test.cpp -- heap trees whose records hold links a file could
// bring back: a leaf list that loops or runs into another tree, a child
// link that climbs back up or leaves the tree, a PARENT loop, a status byte
// changed. Every walk, search and update ends, with the tree's report
// where it meets the damage; none runs without end, reads a freed record
// or stops on an assertion.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "maps/maph.hpp"
#include "rbh_testing.hpp"

using namespace rbh_testing;

namespace {

ZYM_MAP_RBH_NODE* rec(zym_hvid h) { return map_rbh_find_record(h); }

// By the number a key holds; a damaged link may put any record where a key
// belongs, which the comparison reports as the module's comparisons do.
int32_t number(zym_hvid key) {
  zym_heapvar* hv = ZYM_HeapVarHashFind(key);
  if (hv == nullptr || hv->var.type != ZYM_T_LONG)
    ZYM_Message(ZYM_MSG_FREE_TEXT, ZYM_ACT_UNWIND, "key 0x%x holds no number", key);
  return hv->var.value.l;
}
int by_number(zym_hvid search, zym_hvid stored) {
  int32_t a = number(search), b = number(stored);
  return a < b ? -1 : (a == b ? 0 : 1);
}

// A map of keys 10, 20, ... 10n, with its leaves in order and its
// internal nodes in the order a walk from the root meets them.
struct Tree {
  zym_hvid head = maphInit();
  std::vector<zym_hvid> leaves, internals;

  explicit Tree(int n) {
    for (int i = 1; i <= n; ++i) maphInsert(head, make_key(10 * i), 0, by_number);
    for (zym_hvid e = maphBegin(head); e != head; e = maphNext(head, e)) leaves.push_back(e);
    std::vector<zym_hvid> todo{rec(head)->PARENT};
    while (!todo.empty()) {
      zym_hvid h = todo.back();
      todo.pop_back();
      if (!rec(h)->STATUS1) continue;
      internals.push_back(h);
      todo.push_back(rec(h)->FLINK);
      todo.push_back(rec(h)->BLINK);
    }
  }
  zym_hvid root() const { return rec(head)->PARENT; }
};

// Everything a user of a map does to it, each step allowed to report (and
// only so); the texts reported, in order.
std::vector<std::string> use(zym_hvid head) {
  std::vector<std::string> reports;
  auto step = [&](const std::function<void()>& f) {
    try {
      f();
    } catch (const zym::Error& e) {
      EXPECT_EQ(e.code(), ZYM_MSG_FREE_TEXT) << e.what();
      reports.push_back(e.text());
    }
  };
  step([&] { maphSize(head); });
  step([&] {
    std::vector<zym_hvid> keys, leaves;
    map_rbh_append_leaves(head, maphBegin(head), keys, leaves);
  });
  for (int k = 5; k <= 95; k += 5) {
    step([&] { maphFind(head, make_key(k), by_number); });
  }
  step([&] {
    for (zym_hvid e = maphBegin(head); e != head; e = maphNext(head, e)) {
      map_rbh_nblack(e);
      map_rbh_plength(e);
    }
  });
  step([&] { maphInsert(head, make_key(45), 0, by_number); });
  step([&] { maphErase(maphFind(head, make_key(30), by_number)); });
  step([&] { maphInsert(head, make_key(5), 0, by_number); });
  step([&] { maphErase(maphFind(head, make_key(10), by_number)); });
  step([&] { maphFree(head); });
  return reports;
}

bool any_holds(const std::vector<std::string>& reports, const std::string& text) {
  for (const std::string& r : reports)
    if (r.find(text) != std::string::npos) return true;
  return false;
}

const std::string kListBroken = "loops or leaves the tree";
const std::string kSearchBroken = "meets a link that loops or leaves the tree";
const std::string kClimbLoops = "to its root loops";
const std::string kNoNode = "names no heap tree node";

TEST(RbhDamage, EachBrokenLinkIsReportedWhereItIsMet) {
  struct Case {
    const char* name;
    std::function<void(Tree&, Tree&)> damage;  // the tree, and another one to link into
    std::string says;
  };
  const std::vector<Case> cases = {
      {"list loops back", [](Tree& t, Tree&) { rec(t.leaves[5])->FLINK = t.leaves[2]; }, kListBroken},
      {"list loops on a leaf", [](Tree& t, Tree&) { rec(t.leaves[3])->FLINK = t.leaves[3]; }, kListBroken},
      {"list runs into another tree", [](Tree& t, Tree& o) { rec(t.leaves[3])->FLINK = o.leaves[1]; }, kListBroken},
      {"list runs into another head", [](Tree& t, Tree& o) { rec(t.leaves[3])->FLINK = o.head; }, kListBroken},
      {"list runs into an internal node", [](Tree& t, Tree&) { rec(t.leaves[3])->FLINK = t.root(); }, kListBroken},
      {"list runs into no node", [](Tree& t, Tree&) { rec(t.leaves[3])->FLINK = make_key(1); }, kNoNode},
      {"head names a middle leaf first", [](Tree& t, Tree&) { rec(t.head)->FLINK = t.leaves[4]; }, kListBroken},
      {"a BLINK names the wrong leaf", [](Tree& t, Tree&) { rec(t.leaves[6])->BLINK = t.leaves[1]; }, kListBroken},
      {"a child climbs back to the root", [](Tree& t, Tree&) { rec(t.internals.back())->FLINK = t.root(); },
       kSearchBroken},
      {"a child is the head", [](Tree& t, Tree&) { rec(t.root())->FLINK = t.head; }, kSearchBroken},
      {"a routing leaf is an internal node", [](Tree& t, Tree&) { rec(t.root())->KEY = t.internals[1]; },
       kSearchBroken},
      {"the last leaf is no leaf of the list", [](Tree& t, Tree& o) { rec(t.head)->BLINK = o.leaves[0]; },
       kSearchBroken},
      {"the root lost its root flag", [](Tree& t, Tree&) { rec(t.root())->STATUS3 = 0; }, kClimbLoops},
      {"a PARENT loop above the leaves",
       [](Tree& t, Tree&) {
         zym_hvid p = rec(t.leaves[0])->PARENT;
         rec(rec(p)->PARENT)->PARENT = p;
       },
       kClimbLoops},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t(12), other(4);
    c.damage(t, other);
    std::vector<std::string> reports = use(t.head);
    EXPECT_TRUE(any_holds(reports, c.says)) << "reports: " << testing::PrintToString(reports);
  }
}

// A status byte changed in a restored tree (a flag cleared or set, or a
// byte no flag has): the operations report or carry on, and never stop the
// process on an assertion of a debug build.
TEST(RbhDamage, ChangedStatusBytesNeverStopTheProcess) {
  size_t reported = 0, runs = 0;
  const size_t nodes = 9 + 8 + 1;  // leaves, internal nodes, the head
  for (size_t n = 0; n < nodes; ++n) {
    for (int byte = 0; byte < 5; ++byte) {
      for (uint8_t value : {uint8_t(0), uint8_t(1), uint8_t(2)}) {
        Tree t(9);
        std::vector<zym_hvid> all = t.leaves;
        all.insert(all.end(), t.internals.begin(), t.internals.end());
        all.push_back(t.head);
        ASSERT_EQ(all.size(), nodes);
        zym_hvid target = all[n];
        uint8_t* status = &rec(target)->STATUS0 + byte;
        if (*status == value) continue;
        *status = value;
        ++runs;
        reported += !use(t.head).empty();
      }
    }
  }
  EXPECT_GT(runs, 100u);
  EXPECT_GT(reported, 0u);
}

// Links set at random to another record of the tree, a record of another
// tree, its head or a key: whatever comes of it ends.
TEST(RbhDamage, RandomLinksAlwaysEnd) {
  std::mt19937 rng(20270103);
  size_t reported = 0;
  for (int i = 0; i < 400; ++i) {
    Tree t(10), other(3);
    std::vector<zym_hvid> all = t.leaves;
    all.insert(all.end(), t.internals.begin(), t.internals.end());
    all.push_back(t.head);
    std::vector<zym_hvid> targets = all;
    targets.insert(targets.end(), {other.head, other.leaves[0], other.root(), make_key(7)});
    for (int d = 0, n = 1 + int(rng() % 3); d < n; ++d) {
      zym_hvid* field = &rec(all[rng() % all.size()])->FLINK + rng() % 5;  // FLINK, BLINK, PARENT, KEY or VAL
      *field = targets[rng() % targets.size()];
    }
    reported += !use(t.head).empty();
  }
  EXPECT_GT(reported, 100u);
}

}  // namespace
