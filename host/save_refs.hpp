// save_refs.hpp -- the set of heap variables a save reaches, kept as a
// paged table indexed by HVID: O(1) to mark and to look up, and walked in
// ascending HVID order without sorting.
//
// Each slot holds 0 (not reached), kReached, or after number() the HVID's
// 1-based position in the file's heap table, which is what references in
// the file hold. Beside it the walk notes the heap variable's kind and
// flags, so that the heap table is written without visiting the records
// again.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "module/zym_host.h"

namespace zym::save {

class ReachedSet {
 public:
  static constexpr uint32_t kReached = 0xFFFFFFFFu;

  // True the first time `hvid` (not 0) is marked.
  bool mark(zym_hvid hvid) {
    uint32_t& slot = slot_for(hvid);
    if (slot != 0) return false;
    slot = kReached;
    ++count_;
    return true;
  }

  // Notes the kind and flags of a marked `hvid` for its heap-table entry;
  // one never noted is dangling (kind 0, flags 0).
  void describe(zym_hvid hvid, uint8_t kind, uint8_t flags) {
    Page& page = page_for(hvid);
    page.kinds[hvid & (kPageSize - 1)] = kind;
    page.flags[hvid & (kPageSize - 1)] = flags;
  }

  // The position number() gave `hvid`; 0 for a HVID never marked.
  uint32_t position(zym_hvid hvid) const {
    const Mid* mid = top_[hvid >> (kPageBits + kMidBits)].get();
    if (!mid) return 0;
    const Page* page = mid->pages[(hvid >> kPageBits) & (kMidSize - 1)].get();
    return page ? page->slots[hvid & (kPageSize - 1)] : 0;
  }

  // A heap-table entry as the walk described it.
  struct Entry {
    zym_hvid hvid;
    uint8_t kind, flags;
  };

  // Numbers every marked HVID by its rank in ascending order (from 1) and
  // returns them in that order.
  std::vector<Entry> number() {
    std::vector<Entry> order;
    order.reserve(count_);
    for (uint32_t t = 0; t < kTopSize; ++t) {
      Mid* mid = top_[t].get();
      if (!mid) continue;
      for (uint32_t m = 0; m < kMidSize; ++m) {
        Page* page = mid->pages[m].get();
        if (!page) continue;
        for (uint32_t s = 0; s < kPageSize; ++s) {
          if (page->slots[s] == 0) continue;
          order.push_back({(t << (kPageBits + kMidBits)) | (m << kPageBits) | s, page->kinds[s], page->flags[s]});
          page->slots[s] = static_cast<uint32_t>(order.size());
        }
      }
    }
    return order;
  }

  size_t size() const { return count_; }

 private:
  static constexpr uint32_t kPageBits = 12, kMidBits = 10;
  static constexpr uint32_t kPageSize = 1u << kPageBits, kMidSize = 1u << kMidBits;
  static constexpr uint32_t kTopSize = 1u << (32 - kPageBits - kMidBits);
  struct Page {
    std::array<uint32_t, kPageSize> slots{};
    std::array<uint8_t, kPageSize> kinds{}, flags{};
  };
  struct Mid {
    std::array<std::unique_ptr<Page>, kMidSize> pages;
  };

  Page& page_for(zym_hvid hvid) {
    auto& mid = top_[hvid >> (kPageBits + kMidBits)];
    if (!mid) mid = std::make_unique<Mid>();
    auto& page = mid->pages[(hvid >> kPageBits) & (kMidSize - 1)];
    if (!page) page = std::make_unique<Page>();
    return *page;
  }
  uint32_t& slot_for(zym_hvid hvid) { return page_for(hvid).slots[hvid & (kPageSize - 1)]; }

  std::array<std::unique_ptr<Mid>, kTopSize> top_;
  size_t count_ = 0;
};

}  // namespace zym::save
