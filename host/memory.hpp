// memory.hpp -- the allocator behind ZYM_MemAlloc / ZYM_MemFree: labelled
// blocks with live counts per label.
//
// Every block carries a 16-byte header just before it (label number, size,
// state), so neither an allocation nor a free looks anything up in a table.
// Blocks of up to kMaxSmall bytes come from slabs of equal slots carved from
// one reserved address range; larger ones from the system allocator, with
// the header in front too and their addresses in a set (they are rare).
//
// Invariants (checked by MemoryTracker::check):
//   1. A slab slot's header says live or free; the live ones, with the large
//      blocks, are exactly the blocks handed out and not yet freed.
//   2. The counts per label equal what the live headers say.
//   3. A free slot is on its size class's free list once.
//
// Freeing an address that is not a live block of ours is refused without
// touching the system allocator: a slab address is checked by its position
// (inside the range, at a slot start) and its header's state; slab memory
// is never handed back, so reading a freed slot's header is always safe.
//
// Under AddressSanitizer every header, every free slot, every slot's unused
// tail and every unused part of a slab is poisoned, so an overrun, a read
// after free or a stray write into a header is still caught although the
// blocks come from slabs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/embed_value.hpp"

namespace zym {

class MemoryTracker {
 public:
  MemoryTracker();
  ~MemoryTracker();
  MemoryTracker(const MemoryTracker&) = delete;
  MemoryTracker& operator=(const MemoryTracker&) = delete;

  void* alloc(size_t size, const char* label);  // null when the system refuses
  bool free(void* block);                       // false: not a live block of ours
  std::map<std::string, Stats::Memory> counts() const;
  size_t blocks() const { return live_blocks_; }
  bool check() const;

  static constexpr size_t kHeader = 16;
  static constexpr size_t kMaxSmall = 512;
  static constexpr size_t kSlab = size_t{64} << 10;
  struct Header;  // label number, state, size

 private:
  struct Slab {
    uint32_t size_class;
    uint32_t used;  // slots handed out at least once (the bump mark)
  };
  static constexpr size_t kClasses = kMaxSmall / 16;
  static size_t slot_size(size_t cls) { return kHeader + 16 * (cls + 1); }

  uint32_t label_id(const char* label);
  void count_in(uint32_t label, size_t size);
  void count_out(uint32_t label, size_t size);
  Header* small_alloc(size_t cls);
  Header* small_header(void* block) const;  // null unless a slab slot's payload
  bool grow_slabs();

  // The slab range: reserved once, committed as it fills.
  char* range_ = nullptr;
  size_t reserved_ = 0, committed_ = 0, carved_ = 0;
  std::vector<Slab> slabs_;                     // by position in the range
  std::array<uint32_t, kClasses> open_slab_{};  // slab index + 1 being bumped; 0 none
  std::array<std::vector<Header*>, kClasses> free_;
  std::unordered_set<void*> large_;

  // Labels numbered from 1 (0 is the unlabelled block), with a cache keyed
  // by the caller's text address, confirmed against the text.
  struct LabelCache {
    const char* text = nullptr;
    uint32_t id = 0;
  };
  std::array<LabelCache, 16> label_cache_{};
  std::unordered_map<std::string, uint32_t> label_ids_;
  std::vector<std::string> label_names_{std::string()};
  std::vector<Stats::Memory> by_label_{Stats::Memory{}};
  size_t live_blocks_ = 0;
};

}  // namespace zym
