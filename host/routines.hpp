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
  // It is given the routine itself too.
  zym_var* (*on_record)(const Routine& self_routine, zym_heapvar* self, zym_var* arg) = nullptr;
  // A module's procedure method with a record entry (ZYM_SysRtnOnRecord):
  // `on_record` is then run_record_entry, which keeps the frame and the
  // checks of the stack and the argument count and calls this with the
  // record.
  zym_record_entry record_entry = nullptr;
};

class RoutineRegistry {
 public:
  // Adds a routine; the name must be free. Clears every method cache.
  const Routine* add(std::unique_ptr<Routine> r);
  // Takes the routine `id` out of the registry (false when there is none):
  // calls by its name find nothing from now on. The routine itself stays
  // allocated for the life of the process, so a call running it, or a
  // module that kept it resolved, never reads freed memory; the generation
  // moves on, so a kept resolution is looked up again before any use.
  bool remove(zym_ident id);
  // Gives the procedure `id` a record entry (ZYM_SysRtnOnRecord); false,
  // and nothing changes, unless it is a module's procedure without
  // keywords.
  bool attach_record_entry(zym_ident id, zym_record_entry entry);
  // Every call by identifier asks this: one indexed load (identifiers are
  // numbered densely from 1).
  const Routine* find(zym_ident id) const { return id < by_slot_.size() ? by_slot_[id] : nullptr; }
  const Routine* find(std::string_view name) const;
  std::vector<std::string> names() const;
  // Called whenever routines or classes are added or removed: method
  // caches go stale, and so does every resolution a module keeps
  // (ZYM_RoutineGeneration moves on with the epoch).
  void changed() {
    ++epoch_;
    ++ZYM_RoutineGeneration;
  }
  uint64_t epoch() const { return epoch_; }

 private:
  std::unordered_map<zym_ident, std::unique_ptr<Routine>> by_ident_;
  std::vector<std::unique_ptr<Routine>> retired_;  // removed, never freed
  std::vector<const Routine*> by_slot_;            // by identifier; null where none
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

// The `on_record` of a module method with a record entry: runs `r`'s
// record entry on `self` with `arg` (null for none), its frame on the call
// stack; a call the entry cannot take (the first of a command, a stack
// used up, an argument count `r` refuses) goes the generic way, which makes
// it or reports. Returns null, as a procedure.
zym_var* run_record_entry(const Routine& r, zym_heapvar* self, zym_var* arg);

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
