// fw_places.cpp -- the record of where each behaviour is held, and its
// checker.
#include "fw/fw_places.hpp"

#include <algorithm>
#include <unordered_map>

#include "fw/fw_behavior.hpp"
#include "fw/fw_messhndlr.hpp"
#include "maps/maph.hpp"
#include "maps/rbh.hpp"

namespace {
std::unordered_map<zym_hvid, Placements> held;

bool empty(const Placements& p) { return !p.known && p.registration.list == 0 && p.others.empty(); }

void drop_if_empty(std::unordered_map<zym_hvid, Placements>::iterator it) {
  if (empty(it->second)) held.erase(it);
}
}  // namespace

const Placements* places_of(zym_hvid behavior) {
  auto it = held.find(behavior);
  return it == held.end() ? nullptr : &it->second;
}

bool places_holds(zym_hvid behavior, zym_hvid list) {
  const Placements* p = places_of(behavior);
  if (p == nullptr) return false;
  if (p->registration.list == list) return true;
  return std::any_of(p->others.begin(), p->others.end(), [&](const Place& o) { return o.list == list; });
}

Place places_registered(zym_hvid behavior, Place at) {
  Placements& p = held[behavior];
  Place before = p.known && p.registration.list != at.list ? p.registration : Place{};
  p.known = true;
  p.registration = at;
  if (before.list != 0 && !p.others.empty())
    std::erase_if(p.others, [&](const Place& o) { return o.list == before.list; });
  return before;
}

void places_added(zym_hvid behavior, Place at) {
  if (places_holds(behavior, at.list)) return;
  held[behavior].others.push_back(at);
}

void places_unregistered(zym_hvid behavior) {
  auto it = held.find(behavior);
  if (it == held.end()) return;
  it->second.known = false;
  it->second.registration = Place{};
  drop_if_empty(it);
}

bool places_take_registration(zym_hvid behavior, Place* at) {
  auto it = held.find(behavior);
  if (it == held.end() || !it->second.known) return false;
  Placements& p = it->second;
  *at = p.registration;
  p.known = false;
  p.registration = Place{};
  if (at->list != 0 && !p.others.empty()) std::erase_if(p.others, [&](const Place& o) { return o.list == at->list; });
  drop_if_empty(it);
  return true;
}

void places_entry_gone(zym_hvid behavior, zym_hvid list) {
  auto it = held.find(behavior);
  if (it == held.end()) return;
  Placements& p = it->second;
  if (p.registration.list == list) p.registration = Place{};
  std::erase_if(p.others, [&](const Place& o) { return o.list == list; });
  drop_if_empty(it);
}

void places_rekey(zym_hvid behavior, zym_hvid list, zym_hvid key) {
  auto it = held.find(behavior);
  if (it == held.end()) return;
  Placements& p = it->second;
  if (p.registration.list == list) p.registration.key = key;
  for (Place& o : p.others)
    if (o.list == list) o.key = key;
}

void places_forget(zym_hvid behavior) { held.erase(behavior); }

void places_reset() { held.clear(); }

// ---- the checker ------------------------------------------------------------------------

static std::string check_place(zym_hvid b, const Place& at) {
  const std::string where = "behaviour " + std::to_string(b) + " at handler " + std::to_string(at.handler) + ": ";
  zym_heapvar* record = ZYM_ObjValidate(at.handler, ZYM_ACT_NULL);
  if (record == nullptr || !fw_is_a(record, messageHandler_Class)) return where + "no live handler";
  FwInstance h{static_cast<unsigned char*>(record->var.value.arr->data), at.handler};
  zym_hvid map = messagehandler_map(h);
  if (map == 0 || map_rbh_find_record(map) == nullptr) return where + "no table";
  if (maphData(maphFind(map, at.key, messageIdentCompareQuiet)) != at.list) return where + "its key leads elsewhere";
  if (map_rbh_find_record(at.list) == nullptr) return where + "its list is gone";
  if (maphFind(at.list, b, behavior_compare) == 0) return where + "not in its list";
  return "";
}

std::string places_check() {
  for (const auto& [b, p] : held) {
    if (empty(p)) return "an empty record for behaviour " + std::to_string(b);
    zym_heapvar* record = ZYM_ObjValidate(b, ZYM_ACT_NULL);
    if (record == nullptr || !fw_is_a(record, behavior_Class))
      return "behaviour " + std::to_string(b) + " is recorded but gone";
    if (p.known && !behavior_isRegistered(Behavior_from_hvid(b)))
      return "behaviour " + std::to_string(b) + " has a registration but is not registered";
    if (p.registration.list != 0)
      if (std::string problem = check_place(b, p.registration); !problem.empty()) return problem;
    for (const Place& o : p.others)
      if (std::string problem = check_place(b, o); !problem.empty()) return problem;
  }
  return "";
}

std::string places_check_handler(zym_hvid handler) {
  zym_heapvar* record = ZYM_ObjValidate(handler, ZYM_ACT_NULL);
  if (record == nullptr || !fw_is_a(record, messageHandler_Class)) return "";
  FwInstance h{static_cast<unsigned char*>(record->var.value.arr->data), handler};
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
