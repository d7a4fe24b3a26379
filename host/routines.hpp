// routines.hpp -- the routine registry, running a routine with its
// argument checks, and method lookup along a class chain.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/embed_value.hpp"
#include "host/heap.hpp"
#include "host/keyword_args.hpp"
#include "host/structs.hpp"

namespace zym {

// A registered procedure or function: a module's C entry, or a host
// program's C++ callable. A method is registered as "CLASS::METHOD".
struct Routine {
  std::string name;  // upper case
  zym_ident ident = 0;
  bool is_function = false;
  bool keywords = false;
  uint16_t min_args = 0, max_args = 0;
  void (*entry)(void) = nullptr;  // C entry (type per is_function, keywords)
  Procedure procedure;            // C++ entries
  Function function;
  // A procedure method of the host's own that takes its object with or
  // without one argument (and no keywords) may also take the object's
  // record as the call found it, with that argument (null for none), and
  // return null: a call on a live object then runs it in place,
  // without the generic frame's copy of the arguments and without holding
  // the object's data for it, so such a method reads its object only
  // before it runs host code. It keeps its own frame on the call stack
  // (RoutineFrame). `entry` serves every other way of calling it.
  zym_var* (*on_record)(zym_heapvar* self, zym_var* arg) = nullptr;
};

class RoutineRegistry {
 public:
  // Adds a routine; the name must be free. Clears every method cache.
  const Routine* add(std::unique_ptr<Routine> r);
  // Every call by identifier asks this: one indexed load (identifiers are
  // numbered densely from 1).
  const Routine* find(zym_ident id) const { return id < by_slot_.size() ? by_slot_[id] : nullptr; }
  const Routine* find(std::string_view name) const;
  std::vector<std::string> names() const;
  // Called whenever routines or classes are added: method caches go stale.
  void changed() { ++epoch_; }
  uint64_t epoch() const { return epoch_; }

 private:
  std::unordered_map<zym_ident, std::unique_ptr<Routine>> by_ident_;
  std::vector<const Routine*> by_slot_;  // by identifier; null where none
  uint64_t epoch_ = 1;
};

// Keeps the routine on the call stack for reports while it runs.
class RoutineFrame {
 public:
  RoutineFrame(std::vector<const Routine*>& calls, const Routine& r) : calls_(calls) { calls_.push_back(&r); }
  ~RoutineFrame() { calls_.pop_back(); }
  RoutineFrame(const RoutineFrame&) = delete;
  RoutineFrame& operator=(const RoutineFrame&) = delete;

 private:
  std::vector<const Routine*>& calls_;
};

// A host program's C++ routine as a registry entry.
std::unique_ptr<Routine> make_routine(const std::string& name, bool is_function, uint16_t min_args, uint16_t max_args,
                                      bool keywords);

// Every call of a routine, from a module, a host program or the embedding
// API, ends in one of these two, which share the last hop (the checks of
// the argument count and keywords, the routine recorded as running for
// reports, its entry called).
//
// call_routine runs `r` with `argc` arguments. Returns a function's result
// (a temporary, or whatever the entry returned), null for a procedure. With
// `direct`, a C++ function's scalar result is moved there instead and null
// is returned: the embedding API hands it back without a temporary.
zym_var* call_routine(const Routine& r, int argc, zym_var** argv, const zym_kwargs* kw, Value* direct = nullptr);

// call_method_on runs the method `r` of the live object `rec`, the object
// put first before `argc` arguments; the object's data stays allocated
// until the call returns even if the object is deleted meanwhile. Returns
// as call_routine.
zym_var* call_method_on(HeapRecord* rec, const Routine& r, int argc, zym_var** argv, const zym_kwargs* kw,
                        Value* direct = nullptr);

// The method `method` (an interned method word) for objects of `cls`,
// found along the class chain, most derived first, and kept in the class's
// method cache; null when none.
const Routine* resolve_method(const zym_structdef* cls, zym_ident method);
// The same for a caller with the registry at hand: a hit in the class's
// method slots, the usual case for a method called again and again, is
// answered here without a call; anything else by resolve_method.
inline const Routine* find_method(const RoutineRegistry& routines, const zym_structdef* cls, zym_ident method) {
  if (cls->methods_epoch == routines.epoch()) {
    const auto& slot = cls->method_slots[method % cls->method_slots.size()];
    if (slot.first == method) return slot.second;
  }
  return resolve_method(cls, method);
}

}  // namespace zym
