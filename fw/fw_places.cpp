// fw_places.cpp -- the record of where each behaviour is held, and its
// checker.
//
// The record is an HvidTable keyed by behaviour HVID (fw_hvid_table.hpp:
// linear probing, entries moved back on erase, so no tombstones), with each
// slot's key and record in arrays of their own: a probe reads keys only.
// The other places are nodes of one pool, chained from their record and
// reused through a free list: nothing is allocated per behaviour but its
// slot.
#include "fw/fw_places.hpp"

#include <algorithm>
#include <cassert>
#include <vector>

#include "fw/fw_behavior.hpp"
#include "fw/fw_hvid_table.hpp"
#include "fw/fw_messhndlr.hpp"
#include "maps/maph.hpp"
#include "maps/rbh.hpp"

namespace {
struct OtherNode {
  Place at;
  uint32_t next = 0;  // 0: the last
};

constexpr uint32_t kNoSlot = kHvidNoSlot;

// The other places, chained from their record, reused through a free list.
struct OtherPool {
  std::vector<OtherNode> nodes{OtherNode{}};  // node 0 stands for none
  uint32_t free_nodes = 0;

  OtherNode& operator[](uint32_t n) { return nodes[n]; }

  uint32_t add(Place at, uint32_t next) {
    uint32_t n = free_nodes;
    if (n != 0) {
      free_nodes = nodes[n].next;
    } else {
      n = static_cast<uint32_t>(nodes.size());
      assert(n < (1u << 31));
      nodes.emplace_back();
    }
    nodes[n] = OtherNode{at, next};
    return n;
  }

  void free(uint32_t n) {
    nodes[n] = OtherNode{Place{}, free_nodes};
    free_nodes = n;
  }

  void free_chain(uint32_t n) {
    while (n != 0) {
      const uint32_t next = nodes[n].next;
      free(n);
      n = next;
    }
  }

  void clear() {
    nodes.assign(1, OtherNode{});
    free_nodes = 0;
  }
};

struct NoRecord {};

HvidTable<Placements> held;
OtherPool pool;
// The outer maps of the tables whose every entry is in the record: made in
// this session, or restored and entered here by their handler's RESTORE.
HvidTable<NoRecord> recorded_tables;
static_assert(sizeof(Placements) == 20, "a slot is its key and 20 bytes of record");

// A record left with nothing keeps its slot, empty, until its behaviour is
// forgotten (destroyed), found gone (deleted without its CLEANUP) or the
// session ends: a behaviour that registers again and again (a delayed
// behaviour's sub-behaviour, at every arming and firing) finds it again
// instead of adding and erasing it each time. An empty record reads as
// none.
bool empty(const Placements& p) { return !p.known && p.registration.list == 0 && p.others == 0; }

void erase_slot(uint32_t slot) {
  pool.free_chain(held.records[slot].others);
  held.erase(slot);
}

void set_others(Placements& p, uint32_t n) { p.others = n & 0x7fffffffu; }

// The registration is no longer tracked: its entry and leaf are forgotten.
void forget_registration(Placements& p) {
  p.known = 0;
  p.registration = Place{};
  p.leaf = 0;
}

// Takes out of the chain of `p` every node of inner map `list`.
void erase_others(Placements& p, zym_hvid list) {
  uint32_t kept = 0, last = 0;
  for (uint32_t n = p.others; n != 0;) {
    const uint32_t next = pool[n].next;
    if (pool[n].at.list == list) {
      pool.free(n);
    } else {
      if (last == 0) kept = n;
      else pool[last].next = n;
      last = n;
    }
    n = next;
  }
  if (last != 0) pool[last].next = 0;
  set_others(p, kept);
}

bool others_hold(const Placements& p, zym_hvid list) {
  for (uint32_t n = p.others; n != 0; n = pool[n].next)
    if (pool[n].at.list == list) return true;
  return false;
}
}  // namespace

void places_prefetch(zym_hvid behavior) {
  if (held.keys.empty()) return;
  const uint32_t i = held.home(behavior);
  __builtin_prefetch(&held.keys[i]);
  __builtin_prefetch(&held.records[i], 1);
}

const Placements* places_of(zym_hvid behavior) {
  const uint32_t slot = held.find(behavior);
  return slot == kNoSlot || empty(held.records[slot]) ? nullptr : &held.records[slot];
}

bool places_other(zym_hvid behavior, Place* at) {
  const Placements* p = places_of(behavior);
  if (p == nullptr || p->others == 0) return false;
  *at = pool[p->others].at;
  return true;
}

bool places_sole_other(zym_hvid behavior, Place* at) {
  const Placements* p = places_of(behavior);
  if (p == nullptr || p->known || p->registration.list != 0 || p->others == 0 || pool[p->others].next != 0)
    return false;
  *at = pool[p->others].at;
  return true;
}

bool places_holds(zym_hvid behavior, zym_hvid list) {
  const Placements* p = places_of(behavior);
  if (p == nullptr) return false;
  return p->registration.list == list || others_hold(*p, list);
}

Place places_registered(zym_hvid behavior, Place at, zym_hvid leaf) {
  Placements& p = held.records[held.find_or_add(behavior)];
  Place before = p.known && p.registration.list != at.list ? p.registration : Place{};
  p.known = 1;
  p.registration = at;
  p.leaf = at.list != 0 ? leaf : 0;
  if (before.list != 0 && p.others != 0) erase_others(p, before.list);
  return before;
}

void places_added(zym_hvid behavior, Place at) {
  Placements& p = held.records[held.find_or_add(behavior)];
  if (p.registration.list == at.list) p.leaf = 0;  // the insertion replaced that entry
  if (p.registration.list == at.list || others_hold(p, at.list)) return;
  set_others(p, pool.add(at, p.others));
}

void places_unregistered(zym_hvid behavior) {
  const uint32_t slot = held.find(behavior);
  if (slot == kNoSlot) return;
  forget_registration(held.records[slot]);
}

bool places_take_registration(zym_hvid behavior, Place* at, zym_hvid* leaf) {
  const uint32_t slot = held.find(behavior);
  if (slot == kNoSlot || !held.records[slot].known) return false;
  Placements& p = held.records[slot];
  *at = p.registration;
  if (leaf != nullptr) *leaf = p.leaf;
  forget_registration(p);
  if (at->list != 0 && p.others != 0) erase_others(p, at->list);
  return true;
}

void places_entry_gone(zym_hvid behavior, zym_hvid list) {
  const uint32_t slot = held.find(behavior);
  if (slot == kNoSlot) return;
  Placements& p = held.records[slot];
  if (p.registration.list == list) {
    p.registration = Place{};
    p.leaf = 0;
  }
  if (p.others != 0) erase_others(p, list);
}

void places_dead_entry_gone(zym_hvid behavior, zym_hvid list) {
  places_entry_gone(behavior, list);
  // A registration it was known by is no longer anybody's.
  const uint32_t slot = held.find(behavior);
  if (slot == kNoSlot) return;
  const Placements& p = held.records[slot];
  if (p.registration.list == 0 && p.others == 0) erase_slot(slot);
}

void places_rekey(zym_hvid behavior, zym_hvid list, zym_hvid key) {
  const uint32_t slot = held.find(behavior);
  if (slot == kNoSlot) return;
  Placements& p = held.records[slot];
  if (p.registration.list == list) p.registration.key = key;
  for (uint32_t n = p.others; n != 0; n = pool[n].next)
    if (pool[n].at.list == list) pool[n].at.key = key;
}

void places_forget(zym_hvid behavior) {
  const uint32_t slot = held.find(behavior);
  if (slot != kNoSlot) erase_slot(slot);
}

void places_table_recorded(zym_hvid map) {
  if (map != 0) recorded_tables.find_or_add(map);
}

void places_table_gone(zym_hvid map) {
  const uint32_t slot = recorded_tables.find(map);
  if (slot != kNoSlot) recorded_tables.erase(slot);
}

bool places_table_is_recorded(zym_hvid map) { return recorded_tables.find(map) != kNoSlot; }

void places_reset() {
  held.clear();
  pool.clear();
  recorded_tables.clear();
}

size_t places_bytes() { return held.bytes() + pool.nodes.capacity() * sizeof(OtherNode) + recorded_tables.bytes(); }

// ---- the checker ------------------------------------------------------------------------

static std::string check_place(zym_hvid b, const Place& at) {
  const std::string where = "behaviour " + std::to_string(b) + " at handler " + std::to_string(at.handler) + ": ";
  MessageHandlerInstance h{};
  if (!fw_class_instance_if(ZYM_ObjValidate(at.handler, ZYM_ACT_NULL), messageHandler_Class, &h))
    return where + "no live handler";
  zym_hvid map = messagehandler_map(h);
  if (map == 0 || map_rbh_find_record(map) == nullptr) return where + "no table";
  if (maphData(maphFind(map, at.key, messageIdentCompareQuiet)) != at.list) return where + "its key leads elsewhere";
  if (map_rbh_find_record(at.list) == nullptr) return where + "its list is gone";
  if (maphFind(at.list, b, behavior_compare) == 0) return where + "not in its list";
  return "";
}

std::string places_check() {
  for (size_t slot = 0; slot < held.keys.size(); ++slot) {
    const zym_hvid b = held.keys[slot];
    if (b == 0) continue;
    const Placements& p = held.records[slot];
    zym_heapvar* record = ZYM_ObjValidate(b, ZYM_ACT_NULL);
    const bool live = record != nullptr && fw_is_a(record, behavior_Class);
    // An empty record is kept for the behaviour's next registration, and
    // goes with the behaviour: one left by a gone one would grow the
    // record without bound over a long run.
    if (empty(p)) {
      if (!live) return "an empty record is kept for behaviour " + std::to_string(b) + ", which is gone";
      continue;
    }
    if (!live) return "behaviour " + std::to_string(b) + " is recorded but gone";
    if (p.known && !behavior_isRegistered(Behavior_from_hvid(b)))
      return "behaviour " + std::to_string(b) + " has a registration but is not registered";
    if (p.registration.list != 0)
      if (std::string problem = check_place(b, p.registration); !problem.empty()) return problem;
    if (p.leaf != 0 && (p.registration.list == 0 || maphFind(p.registration.list, b, behavior_compare) != p.leaf))
      return "behaviour " + std::to_string(b) + ": the entry kept for its registration is not the one its list holds";
    for (uint32_t n = p.others; n != 0; n = pool[n].next)
      if (std::string problem = check_place(b, pool[n].at); !problem.empty()) return problem;
  }
  return "";
}

std::string places_check_handler(zym_hvid handler) {
  MessageHandlerInstance h{};
  if (!fw_class_instance_if(ZYM_ObjValidate(handler, ZYM_ACT_NULL), messageHandler_Class, &h)) return "";
  zym_hvid map = messagehandler_map(h);
  if (map == 0 || map_rbh_find_record(map) == nullptr) return "";
  for (zym_hvid e = maphBegin(map); e != map; e = map_rbh_deref(e)->FLINK) {
    zym_hvid list = maphData(e);
    if (map_rbh_find_record(list) == nullptr) continue;
    for (zym_hvid b = maphBegin(list); b != list; b = map_rbh_deref(b)->FLINK)
      if (!places_holds(maphKey(b), list))
        return "handler " + std::to_string(handler) + " holds behaviour " + std::to_string(maphKey(b)) +
               " where no record says so";
  }
  return "";
}
