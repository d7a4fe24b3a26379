// routines.cpp -- the routine registry (making a routine, finding one by
// name, and the calls are in runtime_routines.cpp).
#include "host/routines.hpp"

#include <cassert>

namespace zym {

const Routine* RoutineRegistry::add(std::unique_ptr<Routine> r) {
  assert(r->ident != 0 && !find(r->ident));
  // What a call made on the record does not check again.
  assert(!r->on_record || (!r->is_function && !r->keywords && r->min_args <= 1 && r->max_args >= 2));
  const Routine* out = r.get();
  if (by_slot_.size() <= r->ident) by_slot_.resize(size_t{r->ident} + 1);
  by_slot_[r->ident] = out;
  by_ident_.emplace(r->ident, std::move(r));
  changed();
  return out;
}

bool RoutineRegistry::remove(zym_ident id) {
  auto it = by_ident_.find(id);
  if (it == by_ident_.end()) return false;
  by_slot_[id] = nullptr;
  retired_.push_back(std::move(it->second));
  by_ident_.erase(it);
  changed();
  return true;
}

bool RoutineRegistry::attach_record_entry(zym_ident id, zym_record_entry entry) {
  auto it = by_ident_.find(id);
  if (it == by_ident_.end() || !entry) return false;
  Routine& r = *it->second;
  if (r.is_function || r.keywords || !r.entry || r.on_record) return false;
  r.record_entry = entry;
  r.on_record = &run_record_entry;
  return true;
}

std::vector<std::string> RoutineRegistry::names() const {
  std::vector<std::string> out;
  out.reserve(by_ident_.size());
  for (const auto& [id, r] : by_ident_) out.push_back(r->name);
  return out;
}

}  // namespace zym
