// memory.cpp -- labelled module memory (ZYM_MemAlloc / ZYM_MemFree): slab
// slots with a header before each block, live counts per label.
#include "host/memory.hpp"

#include <sys/mman.h>

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "host/errors.hpp"
#include "host/poison.hpp"

namespace zym {

// alloc turns the label into a number, takes a slot from small_alloc or falls back to malloc,
// writes the header and counts the block in. free finds the header from the address alone, marks
// or releases it and counts the block out. The size class is worked out by the same formula in
// alloc, free and check, so the three must change together. Nothing here locks, so calls on one
// tracker must not overlap.
struct MemoryTracker::Header {
  uint32_t label;
  uint32_t state;
  uint64_t size;
};
// payload steps kHeader bytes forward and small_header the same distance back, so the struct must
// have exactly that size.
static_assert(sizeof(MemoryTracker::Header) == MemoryTracker::kHeader);

namespace {

enum : uint32_t { kLive = 0x4556494c, kFree = 0x45455246, kLarge = 0x4752414c };

// Address space for the slabs: reserved without memory behind it, so only
// what is committed counts. A smaller range is tried when the system
// refuses; with none at all every block is a large one.
constexpr size_t kRangeWanted = size_t{64} << 30;
// One step makes room for 16 slabs, so mprotect is not called for each slab.
constexpr size_t kCommitStep = size_t{1} << 20;

void* payload(MemoryTracker::Header* h) { return reinterpret_cast<char*>(h) + MemoryTracker::kHeader; }

// The allocator reads and writes a header only between these two.
MemoryTracker::Header* open_header(MemoryTracker::Header* h) {
  ZYM_UNPOISON(h, sizeof *h);
  return h;
}
void close_header(MemoryTracker::Header* h) {
  (void)h;
  ZYM_POISON(h, sizeof *h);
}

}  // namespace

MemoryTracker::MemoryTracker() {
  // The size is quartered from 64 GiB down to 1 MiB, the last one tried. If all are refused,
  // range_ stays null, which grow_slabs and small_header test for.
  for (size_t want = kRangeWanted; want >= kSlab * 16; want /= 4) {
    void* p = mmap(nullptr, want, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p != MAP_FAILED) {
      range_ = static_cast<char*>(p);
      reserved_ = want;
      break;
    }
  }
}

MemoryTracker::~MemoryTracker() {
  // large_ holds payload addresses, while malloc returned the header's.
  for (void* b : large_) std::free(static_cast<char*>(b) - kHeader);
  if (range_) munmap(range_, reserved_);
}

uint32_t MemoryTracker::label_id(const char* label) {
  if (!label) return 0;
  LabelCache& e = label_cache_[(reinterpret_cast<uintptr_t>(label) >> 3) % label_cache_.size()];
  if (e.text == label && std::strcmp(label, label_names_[e.id].c_str()) == 0) return e.id;
  // label_names_ starts with the entry for number 0, so the first label gets 1. by_label_ grows
  // along with it, as both are indexed by this number.
  auto [it, fresh] = label_ids_.try_emplace(label, static_cast<uint32_t>(label_names_.size()));
  if (fresh) {
    label_names_.push_back(it->first);
    by_label_.emplace_back();
  }
  e = {label, it->second};
  return it->second;
}

void MemoryTracker::count_in(uint32_t label, size_t size) {
  Stats::Memory& m = by_label_[label];
  ++m.blocks;
  m.bytes += size;
  ++live_blocks_;
}

void MemoryTracker::count_out(uint32_t label, size_t size) {
  Stats::Memory& m = by_label_[label];
  assert(m.blocks > 0 && m.bytes >= size);
  --m.blocks;
  m.bytes -= size;
  --live_blocks_;
}

bool MemoryTracker::grow_slabs() {
  if (!range_ || carved_ + kSlab > reserved_) return false;
  if (carved_ + kSlab > committed_) {
    size_t step = std::min(kCommitStep, reserved_ - committed_);
    // Nothing has changed yet when this fails, so a later call can try again.
    if (mprotect(range_ + committed_, step, PROT_READ | PROT_WRITE) != 0) return false;
    ZYM_POISON(range_ + committed_, step);
    committed_ += step;
  }
  carved_ += kSlab;
  return true;
}

MemoryTracker::Header* MemoryTracker::small_alloc(size_t cls) {
  // A reused slot was counted in its slab's used when first carved, so that mark does not move
  // here.
  if (!free_[cls].empty()) {
    Header* h = free_[cls].back();
    free_[cls].pop_back();
    return h;
  }
  const size_t slot = slot_size(cls), per_slab = kSlab / slot;
  uint32_t open = open_slab_[cls];
  // The stored number is the index plus 1: 3 means the third slab, which starts at range_ + 2 *
  // kSlab. A slab left behind here is full, and its slots return only through the free list.
  if (open == 0 || slabs_[open - 1].used == per_slab) {
    if (!grow_slabs()) return nullptr;
    slabs_.push_back(Slab{static_cast<uint32_t>(cls), 0});
    open = open_slab_[cls] = static_cast<uint32_t>(slabs_.size());
  }
  Slab& s = slabs_[open - 1];
  char* at = range_ + size_t(open - 1) * kSlab + size_t(s.used) * slot;
  ++s.used;
  return reinterpret_cast<Header*>(at);
}

void* MemoryTracker::alloc(size_t size, const char* label) {
  uint32_t id = label_id(label);
  Header* h = nullptr;
  if (size <= kMaxSmall) {
    // Sizes 1 to 16 give class 0, 17 to 32 class 1, and 512 class 31, the last. Zero is singled
    // out because size - 1 would wrap round.
    size_t cls = size == 0 ? 0 : (size - 1) / 16;
    h = small_alloc(cls);
    if (h) {
      // The whole slot stays poisoned but for the block itself.
      ZYM_UNPOISON(payload(h), size);
      open_header(h);
      *h = Header{id, kLive, size};
      close_header(h);
    }
  }
  // A small size also ends here when no slot could be had, so free must go by the address and not
  // by the size.
  if (!h) {
    void* raw = std::malloc(kHeader + (size ? size : 1));
    if (!raw) return nullptr;
    h = static_cast<Header*>(raw);
    *h = Header{id, kLarge, size};
    large_.insert(payload(h));
  }
  count_in(id, size);
  return payload(h);
}

MemoryTracker::Header* MemoryTracker::small_header(void* block) const {
  auto* p = static_cast<char*>(block);
  if (!range_ || p < range_ + kHeader || p >= range_ + carved_) return nullptr;
  size_t offset = static_cast<size_t>(p - range_) - kHeader;
  size_t index = offset / kSlab, within = offset % kSlab;
  const Slab& s = slabs_[index];
  size_t slot = slot_size(s.size_class);
  // Class 1 has 48-byte slots, so only 0, 48, 96 and so on are slot starts. A slot at or past used
  // has never had a header written.
  if (within % slot != 0 || within / slot >= s.used) return nullptr;
  return reinterpret_cast<Header*>(p - kHeader);
}

bool MemoryTracker::free(void* block) {
  if (Header* h = small_header(block)) {
    open_header(h);
    if (h->state != kLive) {
      close_header(h);
      return false;
    }
    uint32_t label = h->label;
    size_t size = h->size;
    h->state = kFree;
    close_header(h);
    count_out(label, size);
    size_t cls = size == 0 ? 0 : (size - 1) / 16;
    ZYM_POISON(block, 16 * (cls + 1));
    free_[cls].push_back(h);
    return true;
  }
  // Looked up before any header is read, since an unknown address need not have one in front. Null
  // is refused here too.
  auto it = large_.find(block);
  if (it == large_.end()) return false;
  large_.erase(it);
  auto* h = reinterpret_cast<Header*>(static_cast<char*>(block) - kHeader);
  count_out(h->label, h->size);
  std::free(h);
  return true;
}

std::map<std::string, Stats::Memory> MemoryTracker::counts() const {
  std::map<std::string, Stats::Memory> out;
  for (size_t id = 0; id < by_label_.size(); ++id)
    if (by_label_[id].blocks > 0) out[label_names_[id]] = by_label_[id];
  return out;
}

bool MemoryTracker::check() const {
  std::vector<Stats::Memory> again(by_label_.size());
  bool ok = true;
  size_t live = 0;
  auto tally = [&](const Header& h) {
    ok = ok && h.label < again.size();
    // ok also carries earlier findings, so counting stops at the first failure, when the result is
    // already false.
    if (!ok) return;
    ++again[h.label].blocks;
    again[h.label].bytes += h.size;
    ++live;
  };
  std::array<size_t, kClasses> free_slots{};
  for (size_t i = 0; i < slabs_.size(); ++i) {
    const Slab& s = slabs_[i];
    size_t slot = slot_size(s.size_class);
    for (uint32_t k = 0; k < s.used; ++k) {
      auto* h = reinterpret_cast<Header*>(range_ + i * kSlab + k * slot);
      open_header(h);
      Header copy = *h;
      close_header(h);
      if (copy.state == kLive) {
        tally(copy);
        ok = ok && (copy.size == 0 ? 0 : (copy.size - 1) / 16) == s.size_class;  // 1
      } else {
        ok = ok && copy.state == kFree;
        ++free_slots[s.size_class];
      }
    }
  }
  for (size_t c = 0; c < kClasses; ++c) ok = ok && free_slots[c] == free_[c].size();  // 3
  for (void* b : large_) {
    auto* h = reinterpret_cast<const Header*>(static_cast<char*>(b) - kHeader);
    ok = ok && h->state == kLarge;
    tally(*h);
  }
  if (!ok || live != live_blocks_) return false;
  for (size_t id = 0; id < by_label_.size(); ++id)  // 2
    if (again[id].blocks != by_label_[id].blocks || again[id].bytes != by_label_[id].bytes) return false;
  return true;
}

}  // namespace zym
