// heap.hpp -- heap variables: HVIDs, the paged table that finds them, and
// deferred freeing of a heap variable deleted while a method runs on it.
//
// Invariants (checked by HeapTable::check):
//   1. HVIDs are given out rising from 1 and never twice in a process.
//   2. A live HVID's table slot points at its record; the record's hvid
//      field equals the HVID. Records never move while they live.
//   3. A record removed while calls are active on it stays allocated, out
//      of the table, until the last of those calls returns.
//   4. Records come from chunks the table keeps for the life of the
//      process; a freed record has hvid 0 until it is given out again
//      (oldest freed first), so a module's stale record address reads as
//      "no heap variable" rather than reading released memory.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "module/zym_host.h"

namespace zym {

struct HeapRecord {
  zym_heapvar hv{};
  uint32_t active = 0;     // method calls running on it
  bool removed = false;    // out of the table; freed when active drops to 0
  bool destroying = false; // its CLEANUP is running
};

class HeapTable {
 public:
  HeapTable();
  ~HeapTable();
  // A new record with the next HVID; its variable is undefined.
  HeapRecord* create(uint8_t kind);
  zym_heapvar* find(zym_hvid hvid) const {
    const Leaf* leaf = leaf_of(hvid);
    if (!leaf) return nullptr;
    HeapRecord* r = leaf->slots[hvid & (kLeafSize - 1)];
    return r ? &r->hv : nullptr;
  }
  HeapRecord* record(zym_hvid hvid) const {
    const Leaf* leaf = leaf_of(hvid);
    return leaf ? leaf->slots[hvid & (kLeafSize - 1)] : nullptr;
  }
  // Takes the HVID out of the table; frees the record (through `free_value`)
  // now, or when its last active call returns.
  void remove(zym_hvid hvid);
  void enter(HeapRecord* r) { ++r->active; }
  void leave(HeapRecord* r) {
    if (--r->active == 0 && r->removed) free_orphan(r);
  }
  // Removes every heap variable (a session reset); runs no CLEANUP.
  void clear();
  void advance(zym_hvid next);
  zym_hvid next() const { return next_; }
  size_t live() const { return live_; }
  size_t held() const;
  void for_each(const std::function<void(const zym_heapvar&)>& fn) const;
  bool check() const;

  std::function<void(zym_var*)> free_value;  // releases a variable's value

 private:
  static constexpr uint32_t kLeafBits = 12, kMidBits = 10;
  static constexpr uint32_t kLeafSize = 1u << kLeafBits, kMidSize = 1u << kMidBits;
  struct Leaf {
    std::array<HeapRecord*, kLeafSize> slots{};
    uint32_t used = 0;
  };
  struct Mid {
    std::array<Leaf*, kMidSize> leaves{};
  };
  const Leaf* leaf_of(zym_hvid hvid) const {
    const Mid* mid = top_[hvid >> (kLeafBits + kMidBits)];
    return mid ? mid->leaves[(hvid >> kLeafBits) & (kMidSize - 1)] : nullptr;
  }
  Leaf* leaf_for(zym_hvid hvid);
  void free_record(HeapRecord* r);
  void free_orphan(HeapRecord* r);  // the last call on a removed record returned
  HeapRecord* new_record();

  static constexpr size_t kRecordChunk = 1024;
  std::vector<std::unique_ptr<HeapRecord[]>> record_chunks_;
  std::deque<HeapRecord*> free_records_;

  std::array<Mid*, 1u << (32 - kLeafBits - kMidBits)> top_{};
  zym_hvid next_ = 1;
  size_t live_ = 0;
  std::vector<HeapRecord*> orphans_;  // removed, still in use by a running call
};

}  // namespace zym
