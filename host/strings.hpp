// strings.hpp -- the string table behind every 12-byte string descriptor.
//
// A descriptor names a slot by `handle` (index + 1) and carries the slot's
// generation in `reserved`. Releasing a slot bumps its generation, so any
// descriptor still naming it is stale and is reported, never read; a slot
// whose generations are used up is retired, never reused. Slots never move
// (pages found through a directory of fixed size and address, which
// modules read as ZYM_StrTable), so the text pointer handed out stays valid
// until the slot is released.
//
// Invariants (checked by StringTable::check):
//   1. Slots 0 .. made_ - 1 are constructed; the rest of their pages are
//      zero bytes.
//   2. A slot is live exactly when its text is not empty (the empty string
//      takes no slot); live_ counts them.
//   3. A slot's word holds its generation in the top 16 bits, and in the
//      low 48 its text's address while live (when the address fits), else 0.
//   4. Every slot is live, free (on free_, generation not 0) or retired
//      (generation 0).
//   5. A free slot keeps at most kKeptRoom bytes of room for the next string
//      made in it; a retired slot keeps none.
//   6. A slot's remembered identifier (cached_ident) is 0 unless the slot is
//      live, and then it carries the slot's own generation: a released
//      slot's answer is forgotten with it.
//   7. The free list has room for every slot made, so that a release never
//      allocates (and never fails half done).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "module/zym_host.h"

namespace zym {

class StringTable {
 public:
  StringTable();
  ~StringTable();
  StringTable(const StringTable&) = delete;
  StringTable& operator=(const StringTable&) = delete;

  // An owned descriptor holding a copy of `text`; the empty text takes no
  // slot.
  zym_string make(std::string_view text);
  // The characters, or null when the descriptor is stale (its slot released).
  const std::string* lookup(const zym_string& s) const {
    if (s.handle == 0 || s.handle > made_) return nullptr;
    const Slot& sl = slot(s.handle - 1);
    if (sl.text.empty() || sl.gen() != s.reserved) return nullptr;
    return &sl.text;
  }
  // Releases the slot an owned descriptor names; a stale or borrowed one is
  // left alone. Returns false for a stale owned descriptor.
  bool release(const zym_string& s);
  size_t live() const { return live_; }
  // The interned name a live string was found to hold, remembered with its
  // slot (see the name resolution in idents.cpp), or 0 when none is; the
  // slot's release forgets it, so a descriptor of an earlier string in the
  // slot never finds it.
  zym_ident cached_ident(const zym_string& s) const {
    const uint64_t* page = s.length != 0 && s.handle != 0 ? ident_pages_[(s.handle - 1) >> ZYM_STR_PAGE_BITS] : nullptr;
    if (page == nullptr) return 0;
    uint64_t e = page[(s.handle - 1) & (kPageSize - 1)];
    return (e >> 32) == s.reserved ? static_cast<zym_ident>(e) : 0;
  }
  // Remembers `id` for the live string `s`.
  void cache_ident(const zym_string& s, zym_ident id);
  // The page directory, fixed for the table's life.
  const zym_strslot* const* pages() const { return reinterpret_cast<const zym_strslot* const*>(pages_); }
  // Consistency check for tests: counts agree with the slots.
  bool check() const;

 private:
  // Laid out as zym_strslot: `word` is what a module reads.
  struct Slot {
    uint64_t word = 0;
    std::string text;
    uint16_t gen() const { return static_cast<uint16_t>(word >> ZYM_STR_GEN_SHIFT); }
  };
  static_assert(sizeof(Slot) == sizeof(zym_strslot));
  static constexpr uint32_t kPageSize = ZYM_STR_PAGE;
  static constexpr uint32_t kPages = uint32_t{1} << (32 - ZYM_STR_PAGE_BITS);
  // A released slot keeps its characters' room up to this size, so that the
  // strings made and released on every call do not go to the allocator; a
  // larger room goes back, so one huge string does not stay allocated.
  static constexpr size_t kKeptRoom = 256;
  static uint64_t word_for(uint16_t gen, const std::string* text) {
    uint64_t address = text == nullptr ? 0 : reinterpret_cast<uintptr_t>(text->c_str());
    if (address > ZYM_STR_ADDRESS_MASK) address = 0;  // does not fit: modules ask ZYM_StrText
    return uint64_t{gen} << ZYM_STR_GEN_SHIFT | address;
  }
  Slot& slot(uint32_t index) const { return pages_[index >> ZYM_STR_PAGE_BITS][index & (kPageSize - 1)]; }
  uint32_t new_slot();
  void add_free_slot();  // a new slot, on the free list
  // The rare steps of make and release, out of the way of the usual ones:
  // a new slot or more room, a slot retired or giving back a large room.
  [[gnu::noinline]] zym_string make_new(std::string_view text);
  [[gnu::noinline]] bool release_rare(Slot& sl, uint32_t index, uint16_t gen);
  zym_string made(Slot& sl, uint32_t index);

  Slot** pages_;       // kPages entries, each null or a page of kPageSize slots
  // Beside pages_, made for the pages whose strings were resolved as names:
  // per slot, generation << 32 | identifier, 0 for none.
  uint64_t** ident_pages_;
  uint32_t made_ = 0;  // slots constructed, from index 0 on
  // Released slots, the latest on top: a new string takes the slot most
  // recently freed, whose memory is likely still in cache. A stale
  // descriptor is told apart by the generation, whichever slot is reused.
  std::vector<uint32_t> free_;
  size_t live_ = 0;
  size_t retired_ = 0;  // slots whose generations are used up
};

// The text of a descriptor; a stale one is reported (unwinds).
const std::string& string_text(const zym_string& s);
// An owned copy of whatever s names (stale: reported).
zym_string string_dup(const zym_string& s);

}  // namespace zym
