// fw_resolved.hpp -- the routine or method each behaviour of the calling
// kinds (procedure, function, object-method) last ran, kept resolved per
// behaviour HVID with the host's generation, so that an EXECUTE finds what
// its stored name names without a lookup by name.
//
// An entry is used only while it still answers the question it was made
// for: the host's generation is the one it was resolved under (a routine
// or method defined, redefined or removed since, or a class defined, makes
// every entry stale), and the behaviour's stored name and, for a method,
// the target's class are the ones it was resolved for. Anything else is
// resolved again. An entry goes with its behaviour's CLEANUP and with the
// session; entries of behaviours that went without one are swept before
// the table grows, so it never holds more than the live behaviours need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fw/fw_hvid_table.hpp"
#include "module/zym_host.h"

struct FwResolved {
  uint64_t name = 0;            // the stored name's string (fw_name_key)
  const void* owner = nullptr;  // for a method, the target's class
  uint64_t generation = 0;
  const zym_resolved* found = nullptr;
};

// Half full at most: a probe usually ends at the first slot.
using FwResolvedTable = HvidTable<FwResolved, 4>;
extern FwResolvedTable fw_resolved_table;

// What behaviour `b` keeps for `name` and `owner` under the host's current
// generation; null when it keeps nothing current for them.
inline const zym_resolved* fw_resolved_find(zym_hvid b, uint64_t name, const void* owner) {
  const uint32_t at = fw_resolved_table.find(b);
  if (at == kHvidNoSlot) return nullptr;
  const FwResolved& r = fw_resolved_table.records[at];
  return r.generation == ZYM_RoutineGeneration && r.name == name && r.owner == owner ? r.found : nullptr;
}

// Keeps `found` for behaviour `b`, resolved now for `name` and `owner`.
void fw_resolved_keep(zym_hvid b, uint64_t name, const void* owner, const zym_resolved* found);

// The key of a stored name, a string of length > 0: its slot and the
// slot's generation, which no other live string shares, read as one word
// with the descriptor's kind.
inline uint64_t fw_name_key(const zym_string& s) {
  static_assert(offsetof(zym_string, kind) == 4 && offsetof(zym_string, handle) == 8);
  uint64_t key;
  std::memcpy(&key, reinterpret_cast<const unsigned char*>(&s) + offsetof(zym_string, kind), sizeof key);
  return key;
}
// Drops what `b` keeps, if anything: its CLEANUP.
void fw_resolved_forget(zym_hvid b);
// Drops everything: the session goes.
void fw_resolved_reset();

// The entries kept, and the checker tests call: null when every entry is a
// live object's with a resolution in it and the count agrees, else what is
// wrong.
size_t fw_resolved_count();
const char* fw_resolved_problem();
