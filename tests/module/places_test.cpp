// places_test.cpp -- the record of places as a table: many behaviours,
// their registrations and other places made and taken away in a random
// order, against a plain model. Entries that collide and are moved back
// on erase, and a table that grows while full of them, are what can lose
// or mix up a behaviour's record.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "fw/fw_places.hpp"

namespace {

struct Model {
  bool known = false;
  Place registration;
  std::vector<Place> others;  // in the order recorded
};

bool same(const Place& a, const Place& b) { return a.handler == b.handler && a.list == b.list && a.key == b.key; }

TEST(Places, ARandomRunAgreesWithAPlainModel) {
  places_reset();
  std::mt19937 rng(7);
  std::map<zym_hvid, Model> model;
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  for (int step = 0; step < 60000; ++step) {
    // Dense and sparse HVIDs both: neighbours collide in a small table.
    const zym_hvid b = 1 + (step % 3 == 0 ? pick(400000) : pick(6000));
    const zym_hvid list = 100 + pick(4);
    const Place at{list * 10, list, list * 7 + static_cast<zym_hvid>(step % 5)};
    Model& m = model[b];
    switch (pick(6)) {
      case 0: {
        const Place before = m.known && m.registration.list != list ? m.registration : Place{};
        EXPECT_TRUE(same(places_registered(b, at), before)) << b;
        if (before.list != 0) std::erase_if(m.others, [&](const Place& o) { return o.list == before.list; });
        m.known = true;
        m.registration = at;
        break;
      }
      case 1: {
        places_added(b, at);
        bool there = m.registration.list == list;
        for (const Place& o : m.others) there = there || o.list == list;
        if (!there) m.others.push_back(at);
        break;
      }
      case 2:
        places_unregistered(b);
        m.known = false;
        m.registration = Place{};
        break;
      case 3: {
        Place taken;
        ASSERT_EQ(places_take_registration(b, &taken), m.known) << b;
        if (m.known) {
          EXPECT_TRUE(same(taken, m.registration)) << b;
          if (taken.list != 0) std::erase_if(m.others, [&](const Place& o) { return o.list == taken.list; });
          m.known = false;
          m.registration = Place{};
        }
        break;
      }
      case 4:
        places_entry_gone(b, list);
        if (m.registration.list == list) m.registration = Place{};
        std::erase_if(m.others, [&](const Place& o) { return o.list == list; });
        break;
      default:
        places_forget(b);
        m = Model{};
        break;
    }
    if (step % 997 != 0) continue;
    for (const auto& [hv, want] : model) {
      const Placements* p = places_of(hv);
      const bool recorded = want.known || want.registration.list != 0 || !want.others.empty();
      ASSERT_EQ(p != nullptr, recorded) << "behaviour " << hv << " at step " << step;
      if (p == nullptr) continue;
      EXPECT_EQ(bool(p->known), want.known) << hv;
      EXPECT_TRUE(same(p->registration, want.registration)) << hv;
      Place last;
      ASSERT_EQ(places_other(hv, &last), !want.others.empty()) << hv;
      if (!want.others.empty()) {
        EXPECT_TRUE(same(last, want.others.back())) << hv;
      }
      for (const Place& o : want.others) EXPECT_TRUE(places_holds(hv, o.list)) << hv;
    }
  }
  places_reset();
  for (const auto& [hv, want] : model) EXPECT_EQ(places_of(hv), nullptr) << hv;
}

}  // namespace
