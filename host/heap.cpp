// heap.cpp -- the heap-variable table and the ZYM_HeapVar* operations.
#include "host/heap.hpp"

#include <algorithm>
#include <cassert>

#include "host/errors.hpp"
#include "host/runtime.hpp"
#include "host/values.hpp"

namespace zym {

HeapTable::HeapTable() = default;

HeapTable::~HeapTable() {
  // Records live in record_chunks_; their values go with the process.
  for (Mid* mid : top_) {
    if (!mid) continue;
    for (Leaf* leaf : mid->leaves) delete leaf;
    delete mid;
  }
}

// Takes from the front of the free list while free_record() appends at the back, so a freed record
// rests as long as possible before reuse. Growing record_chunks_ moves only the owning pointers,
// so records already given out keep their addresses.
HeapRecord* HeapTable::new_record() {
  if (free_records_.empty()) {
    record_chunks_.push_back(std::make_unique<HeapRecord[]>(kRecordChunk));
    HeapRecord* c = record_chunks_.back().get();
    for (size_t i = 0; i < kRecordChunk; ++i) free_records_.push_back(c + i);
  }
  HeapRecord* r = free_records_.front();
  free_records_.pop_front();
  *r = HeapRecord{};
  return r;
}

// Splits the HVID into top, middle and low bits and makes the missing levels on the way. Only
// create() may use it; remove() walks the levels itself so that an unknown id allocates nothing.
HeapTable::Leaf* HeapTable::leaf_for(zym_hvid hvid) {
  Mid*& mid = top_[hvid >> (kLeafBits + kMidBits)];
  if (!mid) mid = new Mid;
  Leaf*& leaf = mid->leaves[(hvid >> kLeafBits) & (kMidSize - 1)];
  if (!leaf) leaf = new Leaf;
  return leaf;
}

HeapRecord* HeapTable::create(uint8_t kind) {
  if (next_ == 0) raise(err::OutOfHvids, "no heap-variable ids are left");
  zym_hvid id = next_++;
  HeapRecord* r = new_record();
  r->hv.hvid = id;
  r->hv.kind = kind;
  Leaf* leaf = leaf_for(id);
  leaf->slots[id & (kLeafSize - 1)] = r;
  ++leaf->used;
  ++live_;
  return r;
}

// The value is released before the record is overwritten, since the reset would lose the only
// reference to it.
void HeapTable::free_record(HeapRecord* r) {
  if (free_value) free_value(&r->hv.var);
  *r = HeapRecord{};  // hvid 0: a stale address names nothing
  free_records_.push_back(r);
}

// An id that names nothing, or was removed before, is ignored. The slot is emptied first, so
// lookups fail at once even when the record itself must live on.
void HeapTable::remove(zym_hvid hvid) {
  Mid* mid = top_[hvid >> (kLeafBits + kMidBits)];
  Leaf* leaf = mid ? mid->leaves[(hvid >> kLeafBits) & (kMidSize - 1)] : nullptr;
  if (!leaf) return;
  HeapRecord*& slot = leaf->slots[hvid & (kLeafSize - 1)];
  HeapRecord* r = slot;
  if (!r) return;
  slot = nullptr;
  --live_;
  // A leaf that no new HVID can reach again is given back once empty.
  if (--leaf->used == 0 && (hvid >> kLeafBits) != (next_ >> kLeafBits)) {
    // The pointer is cleared along with the delete, or later walks would follow it into freed
    // memory. The leaf that next_ falls into stays, even when empty, because create() fills it
    // next.
    mid->leaves[(hvid >> kLeafBits) & (kMidSize - 1)] = nullptr;
    delete leaf;
  }
  // A running call still uses the record, so its value and memory stay until free_orphan().
  if (r->active > 0) {
    r->removed = true;
    orphans_.push_back(r);
  } else {
    free_record(r);
  }
}

// The record must be in orphans_: erasing at end() is undefined.
void HeapTable::free_orphan(HeapRecord* r) {
  orphans_.erase(std::find(orphans_.begin(), orphans_.end(), r));
  free_record(r);
}

void HeapTable::clear() {
  // The ids are gathered first because remove() can delete the very leaf that for_each() is
  // walking. Records with active calls become orphans here, and next_ stays as it is, so old ids
  // are not given again.
  std::vector<zym_hvid> ids;
  for_each([&](const zym_heapvar& hv) { ids.push_back(hv.hvid); });
  for (zym_hvid id : ids) remove(id);
}

void HeapTable::advance(zym_hvid next) {
  if (next > next_) next_ = next;
}

size_t HeapTable::held() const {
  size_t n = 0;
  for_each([&](const zym_heapvar& hv) { n += (hv.flags & ZYM_HV_HELD) ? 1 : 0; });
  return n;
}

void HeapTable::for_each(const std::function<void(const zym_heapvar&)>& fn) const {
  for (const Mid* mid : top_) {
    if (!mid) continue;
    for (const Leaf* leaf : mid->leaves) {
      if (!leaf) continue;
      for (const HeapRecord* r : leaf->slots)
        if (r) fn(r->hv);
    }
  }
}

bool HeapTable::check() const {
  size_t n = 0;
  bool ok = true;
  for (uint32_t t = 0; t < top_.size(); ++t) {
    if (!top_[t]) continue;
    for (uint32_t m = 0; m < kMidSize; ++m) {
      const Leaf* leaf = top_[t]->leaves[m];
      if (!leaf) continue;
      uint32_t used = 0;
      for (uint32_t s = 0; s < kLeafSize; ++s) {
        const HeapRecord* r = leaf->slots[s];
        if (!r) continue;
        ++used;
        // Rebuilds the id from the three indexes, the reverse of the split in leaf_for(), to prove
        // that the record sits in its own slot.
        zym_hvid id = (t << (kLeafBits + kMidBits)) | (m << kLeafBits) | s;
        ok = ok && r->hv.hvid == id && id != 0 && id < next_ && !r->removed;  // 2, 1
      }
      ok = ok && used == leaf->used;
      n += used;
    }
  }
  for (const HeapRecord* r : orphans_) ok = ok && r->removed && r->active > 0;  // 3
  for (const HeapRecord* r : free_records_) ok = ok && r->hv.hvid == 0;       // 4
  // Orphans are not in n, as remove() lowers live_ before it sets a record aside.
  return ok && n == live_;
}

}  // namespace zym

using namespace zym;

extern "C" {

zym_heapvar* ZYM_HeapVarNew(int kind, zym_var* value, int take_over, int action) {
  if (kind != ZYM_T_PTR && kind != ZYM_T_OBJREF) {
    report(action, err::WrongType, std::string("a heap variable is a pointer or an object (got kind ") +
                                       type_name_of(kind) + ")");
    return nullptr;
  }
  // The order of the tests matters: each pointer is checked before the next test reads through it.
  if (kind == ZYM_T_OBJREF &&
      (!value || value->type != ZYM_T_STRUCT || (value->flags & ZYM_V_ARRAY) || !value->value.arr ||
       !value->value.arr->def || !value->value.arr->def->is_class)) {
    report(action, err::WrongType, "an object must hold one structure of a class (got " + describe_var(value) + ")");
    return nullptr;
  }
  // Created only after both checks, so a refused call uses up no HVID.
  HeapRecord* r = rt().heap.create(static_cast<uint8_t>(kind));
  zym_var* into = &r->hv.var;
  // Reached without a value only for ZYM_T_PTR, whose variable then stays undefined; an object
  // without one was refused above.
  if (!value) return &r->hv;
  // Only a temporary may be moved, and only when take_over is exactly 1; anything else is copied
  // and the caller keeps its own value.
  if (take_over == 1 && (value->flags & ZYM_V_TEMP)) {
    *into = *value;
    into->flags = static_cast<uint8_t>(value->flags & ~ZYM_V_TEMP);
    // The source is left an undefined temporary, so that the moved value has one owner and is not
    // released twice.
    value->type = ZYM_T_UNDEF;
    value->flags = ZYM_V_TEMP;
    value->value = {};
  } else {
    copy_var(*value, *into);
    into->flags = static_cast<uint8_t>(into->flags & ~ZYM_V_TEMP);
  }
  return &r->hv;
}

zym_heapvar* ZYM_HeapVarHashFind(zym_hvid hvid) { return rt().heap.find(hvid); }

void ZYM_HeapVarDelete(zym_hvid hvid, int options, int action) {
  (void)options;
  (void)action;
  rt().heap.remove(hvid);
}

}  // extern "C"
