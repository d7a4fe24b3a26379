// fw_resolved.cpp -- the table of kept resolutions, its sweep and its
// checker.
#include "fw/fw_resolved.hpp"

#include <vector>

#include "module/fw_x.hpp"

FwResolvedTable fw_resolved_table;

namespace {

// Takes out the entries of behaviours that are gone (destroyed without
// their CLEANUP: a heap variable deleted as such).
void sweep() {
  std::vector<zym_hvid> gone;
  for (zym_hvid b : fw_resolved_table.keys)
    if (b != 0 && fw_live_object(b) == nullptr) gone.push_back(b);
  for (zym_hvid b : gone) fw_resolved_forget(b);
}

}  // namespace

void fw_resolved_keep(zym_hvid b, uint64_t name, const void* owner, const zym_resolved* found) {
  FwResolvedTable& t = fw_resolved_table;
  // Before the table would double, what the dead hold is given back.
  if (t.bits != 0 && t.full_at_next() && t.find(b) == kHvidNoSlot) sweep();
  t.records[t.find_or_add(b)] = FwResolved{name, owner, ZYM_RoutineGeneration, found};
}

void fw_resolved_forget(zym_hvid b) {
  if (uint32_t at = fw_resolved_table.find(b); at != kHvidNoSlot) fw_resolved_table.erase(at);
}

void fw_resolved_reset() { fw_resolved_table = FwResolvedTable{}; }

size_t fw_resolved_count() { return fw_resolved_table.count; }

const char* fw_resolved_problem() {
  const FwResolvedTable& t = fw_resolved_table;
  uint32_t n = 0;
  for (size_t i = 0; i < t.keys.size(); ++i) {
    if (t.keys[i] == 0) continue;
    ++n;
    if (fw_live_object(t.keys[i]) == nullptr) return "an entry is kept for a behaviour that is gone";
    if (t.records[i].found == nullptr || t.records[i].generation == 0) return "an entry holds no resolution";
    if (t.find(t.keys[i]) != i) return "an entry cannot be found from its home slot";
  }
  return n == t.count ? nullptr : "the count disagrees with the entries";
}
