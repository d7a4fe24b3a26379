// memory.cpp -- labelled module memory (ZYM_MemAlloc / ZYM_MemFree) with
// live counts per label.
#include <cstdlib>

#include "host/errors.hpp"
#include "host/runtime.hpp"

namespace zym {

void* MemoryTracker::alloc(size_t size, const char* label) {
  void* p = std::malloc(size ? size : 1);
  if (!p) return nullptr;
  std::string l = label ? label : "";
  Stats::Memory& m = by_label_[l];
  ++m.blocks;
  m.bytes += size;
  live_.emplace(p, Block{size, std::move(l)});
  return p;
}

bool MemoryTracker::free(void* block) {
  auto it = live_.find(block);
  if (it == live_.end()) return false;
  auto m = by_label_.find(it->second.label);
  if (--m->second.blocks == 0) by_label_.erase(m);
  else m->second.bytes -= it->second.size;
  live_.erase(it);
  std::free(block);
  return true;
}

std::map<std::string, Stats::Memory> MemoryTracker::counts() const { return by_label_; }

bool MemoryTracker::check() const {
  std::map<std::string, Stats::Memory> again;
  for (const auto& [p, b] : live_) {
    ++again[b.label].blocks;
    again[b.label].bytes += b.size;
  }
  if (again.size() != by_label_.size()) return false;
  for (const auto& [l, m] : again) {
    auto it = by_label_.find(l);
    if (it == by_label_.end() || it->second.blocks != m.blocks || it->second.bytes != m.bytes) return false;
  }
  return true;
}

}  // namespace zym

using namespace zym;

extern "C" {

void* ZYM_MemAlloc(size_t size, const char* label, int action) {
  Runtime& R = rt();
  void* p = nullptr;
  bool refused = R.faults.fail_alloc_after >= 0 && R.allocs_since_faults >= R.faults.fail_alloc_after;
  if (!refused) p = R.memory.alloc(size, label);
  if (!p) {
    report(action, err::OutOfMemory,
           "no memory for " + std::to_string(size) + " bytes" + (label ? std::string(" (") + label + ")" : ""));
    return nullptr;
  }
  ++R.allocs_since_faults;
  return p;
}

void ZYM_MemFree(void* block, int options, int action) {
  (void)options;
  if (!block) return;
  // A block the host did not hand out (or freed twice) is reported, never
  // passed to the system allocator.
  if (!rt().memory.free(block)) report(action, err::OutOfMemory, "a block freed that the host did not allocate or already freed");
}

}  // extern "C"
