// values.cpp -- the temporary pool (releasing and copying variables, and
// the ZYM_* variable operations, are in runtime_values.cpp).
#include "host/values.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/errors.hpp"
#include "host/strings.hpp"
#include "host/structs.hpp"

namespace zym {

// ---- temporary pool ----------------------------------------------------------

TempPool::~TempPool() {
  for (Slot* c : chunks_) delete[] c;
}

TempPool::Slot* TempPool::slot_of(const zym_var* v) const {
  // chunks_ is sorted by address: the chunk that may hold v is the last one
  // starting at or below it.
  auto at = reinterpret_cast<uintptr_t>(v);
  auto it = std::upper_bound(chunks_.begin(), chunks_.end(), at,
                             [](uintptr_t a, Slot* c) { return a < reinterpret_cast<uintptr_t>(c); });
  if (it == chunks_.begin()) return nullptr;
  Slot* c = *(it - 1);
  auto lo = reinterpret_cast<uintptr_t>(c), hi = reinterpret_cast<uintptr_t>(c + kChunk);
  // Works on addresses without reading through v, so any pointer may be asked about. An address
  // inside a slot but not at its start is refused, so a variable must share its slot's address:
  // `var` has to stay first in Slot.
  if (at >= hi || (at - lo) % sizeof(Slot) != 0) return nullptr;
  return c + (at - lo) / sizeof(Slot);
}

void TempPool::grow() {
  Slot* c = new Slot[kChunk];
  // Inserted at its sorted place, which the binary search in slot_of depends on.
  chunks_.insert(std::upper_bound(chunks_.begin(), chunks_.end(), c), c);
  // Pushed from the last slot down, so the chunk's lowest address ends on top of the free list.
  for (size_t i = kChunk; i-- > 0;) free_.push_back(c + i);
}

bool TempPool::lent(const zym_var* v) const {
  auto at = reinterpret_cast<uintptr_t>(v);
  for (const Lent* l = lent_; l; l = l->outer) {
    auto lo = reinterpret_cast<uintptr_t>(l->first);
    // The flag is read only after the address is known to lie in a lent block. ZYM_Deltmp clears
    // that flag, so an argument already freed no longer counts as lent.
    if (at >= lo && at < lo + l->count * sizeof(zym_var)) return (v->flags & ZYM_V_TEMP) != 0;
  }
  return false;
}

void TempPool::free_slot(Slot* s) {
  release_var(&s->var);
  // release_var keeps ZYM_V_TEMP, so it is cleared here. Serial 0 marks the slot free and makes
  // its old entry in `order_` stop matching.
  s->var.flags = 0;
  s->serial = 0;
  free_.push_back(s);
  --live_;
}

bool TempPool::put(zym_var* v) {
  Slot* s = slot_of(v);
  // A zero serial means the slot is already free, so putting the same variable back twice is
  // refused without changing anything.
  if (!s || s->serial == 0) return false;
  free_slot(s);
  // Trim released entries off the end, never below the innermost mark, so
  // that marks stay positions in `order_`.
  size_t floor = marks_.empty() ? 0 : marks_.back();
  while (order_.size() > floor && order_.back().slot->serial != order_.back().serial) order_.pop_back();
  return true;
}

void TempPool::reclaim_from(size_t mark) {
  for (size_t i = mark; i < order_.size(); ++i) {
    Made m = order_[i];
    // A slot may have been freed and taken again since this entry was made. If it was made as
    // serial 5 and now carries 9, the entry for 5 is skipped and the later one for 9 frees it.
    if (m.slot->serial == m.serial) free_slot(m.slot);
  }
  order_.resize(mark);
}

void TempPool::reclaim_all() {
  for (Made m : order_)
    if (m.slot->serial == m.serial) free_slot(m.slot);
  order_.clear();
  // The marks are set to 0 rather than removed, so as many remain as before, and each is still a
  // valid position in the emptied `order_`.
  for (size_t& m : marks_) m = 0;
}

bool TempPool::check() const {
  size_t n = 0;
  for (Slot* c : chunks_)
    for (size_t i = 0; i < kChunk; ++i) n += c[i].serial ? 1 : 0;
  // Every slot must be either live or on the free list, and the two counts together must cover all
  // chunks.
  bool ok = n == live_ && n + free_.size() == chunks_.size() * kChunk;
  // Marks nest, so an inner one may not lie below an outer one, nor the last one past the end of
  // `order_`.
  for (size_t i = 1; i < marks_.size(); ++i) ok = ok && marks_[i - 1] <= marks_[i];
  if (!marks_.empty()) ok = ok && marks_.back() <= order_.size();
  return ok;
}

}  // namespace zym
