// runtime_heap.cpp -- the heap-variable table and the ZYM_HeapVar*
// operations: with the runtime, since the entries inline the table's
// creation and removal.
#include "host/heap.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/errors.hpp"
#include "host/poison.hpp"
#include "host/runtime.hpp"
#include "host/values.hpp"

namespace zym {

// An unused room is poisoned for ASan, descriptor and all; a used one only
// past its data.
static void poison_room(HeapRecord* r) { ZYM_POISON(&r->room_desc, r->bytes() - offsetof(HeapRecord, room_desc)); }

HeapRecord* const* g_heap_slots = nullptr;

// The slot range is address space only: read-only pages take no memory
// and count against no commit limit, and reading one that was never
// written gives zeroes. Without it the host cannot keep heap variables at
// all, so failing to reserve it ends the process, as a failure (status 1)
// rather than a crash: the cause is the user's limit, not a fault.
HeapTable::HeapTable() {
  void* p = mmap(nullptr, kSlots * sizeof(HeapRecord*), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    std::fprintf(stderr, "zym: cannot reserve address space for the heap-variable table: %s\n", std::strerror(errno));
    std::exit(1);
  }
  slots_ = static_cast<HeapRecord**>(p);
  if (!g_heap_slots) g_heap_slots = slots_;
}

HeapTable::~HeapTable() {
  // Records live in record_chunks_; their values go with the process.
  munmap(slots_, kSlots * sizeof(HeapRecord*));
}

void HeapTable::make_writable(zym_hvid hvid) {
  uint32_t chunk = hvid >> kChunkBits;
  if (chunk_used_.size() <= chunk) chunk_used_.resize(size_t{chunk} + 1);
  if (mprotect(slots_ + (uint64_t{chunk} << kChunkBits), kChunkSize * sizeof(HeapRecord*), PROT_READ | PROT_WRITE) != 0)
    raise(err::OutOfMemory, "out of memory for the heap-variable table");
#ifdef MADV_POPULATE_WRITE
  // HVIDs fill a chunk in order, so all of it is written soon: one call
  // maps its pages instead of a fault for each. Where the system does not
  // know the advice, the faults do the same.
  madvise(slots_ + (uint64_t{chunk} << kChunkBits), kChunkSize * sizeof(HeapRecord*), MADV_POPULATE_WRITE);
#endif
  writable_end_ = (uint64_t{chunk} + 1) << kChunkBits;
  open_.insert(open_.end(), chunk);
}

// Its pages go, and it reads as zeroes again; read-only, it counts against
// no limit either (writable private memory is what a data limit counts,
// touched or not, so a long run that made and freed billions of heap
// variables would otherwise need 8 bytes of it for each). Closed chunks
// lie below every open one but the few that outlive their neighbours, so
// the system joins them into few mappings; where it still cannot split
// one more (its limit on mappings), the chunk stays writable, empty.
void HeapTable::close_chunk(uint32_t chunk) {
  HeapRecord** at = slots_ + (uint64_t{chunk} << kChunkBits);
  madvise(at, kChunkSize * sizeof(HeapRecord*), MADV_DONTNEED);
  if (mprotect(at, kChunkSize * sizeof(HeapRecord*), PROT_READ) != 0) ++stuck_writable_;
  open_.erase(chunk);
}

void HeapTable::close_if_done(uint32_t chunk) {
  if (chunk < chunk_used_.size() && chunk_used_[chunk] == 0 && chunk != (next_ >> kChunkBits) && open_.count(chunk))
    close_chunk(chunk);
}

HeapRecord* HeapTable::carve(HeapRecord::SizeClass cls) {
  const size_t bytes = HeapRecord::kBytes[cls];
  while (unused_end_ - unused_ < static_cast<ptrdiff_t>(bytes)) {
    // The rest of this chunk is too small: on to the next chunk kept, if a
    // rewind left one to carve again.
    if (carving_ + 1 >= record_chunks_.size()) return nullptr;
    record_chunks_[carving_].carved_end = unused_;
    Chunk& next = record_chunks_[++carving_];
    unused_ = reinterpret_cast<char*>(next.records.get());
    unused_end_ = unused_ + kRecordChunkBytes;
    next.carved_end = unused_;
  }
  ZYM_UNPOISON(unused_, bytes);
  auto* r = new (unused_) HeapRecord();
  unused_ += bytes;
  record_chunks_[carving_].carved_end = unused_;
  r->hv.reserved = uint16_t(cls << HeapRecord::kClassShift);
  poison_room(r);
  return r;
}

HeapRecord* HeapTable::new_record(HeapRecord::SizeClass cls) {
  // Space never given out comes first, in address order, then the freed
  // records: the order in which queueing a whole chunk as it came would
  // give them, without writing a chunk's records before they are needed
  // (in a new process, memory the system is still clearing).
  HeapRecord* r = carve(cls);
  std::deque<HeapRecord*>& free = free_records_[cls];
  if (!r && free.empty()) {
    void* block = std::aligned_alloc(kRecordChunkBytes, kRecordChunkBytes);
    if (!block) raise(err::OutOfMemory, "out of memory for heap variables");
    // Only advice: where the system has no large pages the chunk is mapped
    // page by page as before.
    madvise(block, kRecordChunkBytes, MADV_HUGEPAGE);
    ZYM_POISON(block, kRecordChunkBytes);  // for ASan: no record there yet
    if (!record_chunks_.empty()) record_chunks_[carving_].carved_end = unused_;
    record_chunks_.push_back(
        Chunk{std::unique_ptr<HeapRecord[], FreeChunk>(static_cast<HeapRecord*>(block)), static_cast<char*>(block)});
    carving_ = record_chunks_.size() - 1;
    unused_ = static_cast<char*>(block);
    unused_end_ = unused_ + kRecordChunkBytes;
    r = carve(cls);
  }
  if (r) {
    record_bytes_ += r->bytes();
    return r;
  }
  r = free.front();
  free.pop_front();
  // The oldest freed record is the next one given: long out of the caches
  // when heap variables come and go in numbers. Loading the one given a
  // few creations from now lets that creation find it there: the next one
  // alone comes in too late when creations follow each other closely (a
  // heap tree insertion makes two).
  if (free.size() >= kLoadAhead) {
    const char* next = reinterpret_cast<const char*>(free[kLoadAhead - 1]);
    __builtin_prefetch(next, 1);
    __builtin_prefetch(next + 64, 1);
  }
  assert(r->state() == RecordState::Free && !r->room_busy() && r->size_class() == cls);
  // The room stays as it is (poisoned); everything else starts afresh.
  r->clear_hv();
  r->active = 0;
  record_bytes_ += r->bytes();
  return r;
}

[[gnu::always_inline]] inline HeapRecord* HeapTable::new_roomed_record(size_t bytes) {
  assert(bytes > 0 && bytes <= HeapRecord::kRoomUse);
  HeapRecord* r = new_record(HeapRecord::class_for(bytes));
  r->set_room_busy(true);
  r->room_tag = kArrayInRoom;
  ZYM_UNPOISON(&r->room_desc, sizeof r->room_desc + bytes);
  std::memset(r->room(), 0, bytes);
  return r;
}

zym_array* HeapTable::take_room(size_t bytes) {
  if (bytes == 0 || bytes > HeapRecord::kRoomUse) return nullptr;
  HeapRecord* r = new_roomed_record(bytes);
  r->set_state(RecordState::RoomOnly);
  r->room_desc = zym_array{};
  return &r->room_desc;
}

HeapRecord* HeapTable::stage_in_room(zym_hvid hvid, uint8_t kind, size_t bytes) {
  HeapRecord* r = new_roomed_record(bytes);
  r->set_state(RecordState::Live);  // live, but found by nobody until publish()
  r->hv.hvid = hvid;
  r->hv.kind = kind;
  return r;
}

void HeapTable::release_room(zym_array* a) {
  HeapRecord* r = room_owner(a);
  assert(r->room_busy());
  r->set_room_busy(false);
  poison_room(r);
  if (r->state() == RecordState::RoomOnly) {
    r->set_state(RecordState::Free);
    record_bytes_ -= r->bytes();
    free_records_[r->size_class()].push_back(r);
  }
}

HeapRecord* HeapTable::record_for(const zym_array* value) {
  if (value && value->data && array_tag(value) == kArrayInRoom) {
    HeapRecord* owner = room_owner(value);
    if (owner->state() == RecordState::RoomOnly) return owner;
  }
  return new_record(HeapRecord::kNoRoom);
}

HeapRecord* HeapTable::stage(zym_hvid hvid, uint8_t kind, const zym_array* value) {
  HeapRecord* r = record_for(value);
  r->set_state(RecordState::Live);  // live, but found by nobody until publish()
  r->hv.hvid = hvid;
  r->hv.kind = kind;
  return r;
}

void HeapTable::ready(size_t n) {
  const uint64_t first = next_, end = first + n;
  if (n > 0 && end - 1 > kLastHvid)
    raise(err::OutOfHvids, "every heap-variable id has been given: no more heap variables can be made in this process");
  if (end <= writable_end_) return;
  // Every chunk from the first not yet writable to the one of the last
  // HVID, in one step: its whole 2 MiB stretches can then be mapped as
  // large pages, a few faults instead of one per 4 KiB of slots. Only
  // those faults take large pages: a stretch whose slots go back later
  // is split as usual, and nothing collapses it again.
  const uint64_t from = std::max(first, writable_end_) >> kChunkBits, to = (end - 1) >> kChunkBits;
  HeapRecord** at = slots_ + (from << kChunkBits);
  const size_t bytes = size_t(to - from + 1) * kChunkSize * sizeof(HeapRecord*);
  if (mprotect(at, bytes, PROT_READ | PROT_WRITE) != 0)
    raise(err::OutOfMemory, "out of memory for the heap-variable table");
#ifdef MADV_POPULATE_WRITE
  madvise(at, bytes, MADV_HUGEPAGE);
  madvise(at, bytes, MADV_POPULATE_WRITE);
  madvise(at, bytes, MADV_NOHUGEPAGE);
#endif
  if (chunk_used_.size() <= to) chunk_used_.resize(to + 1);
  for (uint64_t c = from; c <= to; ++c) open_.insert(open_.end(), static_cast<uint32_t>(c));
  writable_end_ = (to + 1) << kChunkBits;
}

void HeapTable::publish(HeapRecord* const* records, size_t n) {
  if (n == 0) return;
  ready(n);
  const uint64_t first = next_, end = first + n;
  for (size_t i = 0; i < n; ++i) {
    HeapRecord* r = records[i];
    if (!r) continue;
    const auto id = static_cast<zym_hvid>(first + i);
    assert(r->hv.hvid == id && r->state() == RecordState::Live);
    slots_[id] = r;
    ++chunk_used_[id >> kChunkBits];
    ++live_;
  }
  // The chunk new HVIDs fell into before may be done with now, and so is
  // a stretch that holds only HVIDs naming nothing, as remove() would find.
  next_ = end;
  for (uint64_t c = first >> kChunkBits; c <= (end - 1) >> kChunkBits; ++c) close_if_done(static_cast<uint32_t>(c));
}

zym_hvid HeapTable::next_writable() {
  if (next_ > kLastHvid)
    raise(err::OutOfHvids, "every heap-variable id has been given: no more heap variables can be made in this process");
  const auto id = static_cast<zym_hvid>(next_);
  // HVIDs only rise, so a slot below writable_end_ that is not writable
  // belongs to an HVID skipped by advance() and is never given.
  if (id >= writable_end_) {
    // The chunk new HVIDs fell into so far may be done with now.
    if (id > 1) close_if_done((id - 1) >> kChunkBits);
    make_writable(id);
  }
  return id;
}

void HeapTable::enter_table(HeapRecord* r, zym_hvid id, uint8_t kind) {
  r->set_state(RecordState::Live);
  ++next_;
  r->hv.hvid = id;
  r->hv.kind = kind;
  slots_[id] = r;
  ++chunk_used_[id >> kChunkBits];
  ++live_;
}

HeapRecord* HeapTable::create(uint8_t kind, const zym_array* value) {
  const zym_hvid id = next_writable();
  HeapRecord* r = record_for(value);
  enter_table(r, id, kind);
  return r;
}

HeapRecord* HeapTable::create_in_room(uint8_t kind, const zym_structdef* def, uint32_t size) {
  const zym_hvid id = next_writable();
  HeapRecord* r = new_roomed_record(size);
  r->room_desc = zym_array{1, size, def, r->room()};
  r->hv.var.type = ZYM_T_STRUCT;
  r->hv.var.flags = ZYM_V_STRUCT;
  r->hv.var.value.arr = &r->room_desc;
  enter_table(r, id, kind);
  return r;
}

void HeapTable::free_record(HeapRecord* r) {
  zym_var& v = r->hv.var;
  if (v.type == ZYM_T_STRUCT && v.value.arr == &r->room_desc && r->room_desc.def->string_offsets.empty()) {
    // A structure in the record's own room that holds no string (a tree
    // node, say) has nothing to release but its room, which goes with the
    // record: what free_value does, without its calls.
    r->set_room_busy(false);
    poison_room(r);
  } else if (free_value) {
    free_value(&v);
  }
  r->clear_hv();  // hvid 0: a stale address names nothing
  r->active = 0;
  if (r->room_busy()) {
    r->set_state(RecordState::RoomOnly);  // its room's array lives on elsewhere
  } else {
    r->set_state(RecordState::Free);
    record_bytes_ -= r->bytes();
    free_records_[r->size_class()].push_back(r);
  }
}

void HeapTable::remove(zym_hvid hvid) {
  HeapRecord* r = slots_[hvid];
  if (!r) return;  // also every slot that is not writable
  slots_[hvid] = nullptr;
  --live_;
  if (r->hv.reserved & kCountedHeld) --held_;
  // A chunk that no new HVID can reach again is closed once empty.
  const uint32_t chunk = hvid >> kChunkBits;
  if (--chunk_used_[chunk] == 0) close_if_done(chunk);
  if (r->active > 0) {
    r->set_removed(true);
    orphans_.push_back(r);
  } else {
    free_record(r);
  }
}

void HeapTable::free_orphan(HeapRecord* r) {
  orphans_.erase(std::find(orphans_.begin(), orphans_.end(), r));
  free_record(r);
}

void HeapTable::clear() {
  std::vector<zym_hvid> ids;
  for_each([&](const zym_heapvar& hv) { ids.push_back(hv.hvid); });
  for (zym_hvid id : ids) remove(id);
}

void HeapTable::advance(zym_hvid next) {
  if (next <= next_) return;
  const auto from = static_cast<uint32_t>(next_ >> kChunkBits);
  next_ = next;
  // What new HVIDs can no longer reach: the chunk they fell into, and any
  // a restore opened ahead of them.
  std::vector<uint32_t> passed(open_.lower_bound(from), open_.lower_bound(static_cast<uint32_t>(next_ >> kChunkBits)));
  for (uint32_t c : passed) close_if_done(c);
}

size_t HeapTable::held() const {
  // Only the heap variables made since the last count are looked at.
  for (uint32_t c : open_) {
    const uint64_t first = uint64_t{c} << kChunkBits, end = first + kChunkSize;
    if (end <= uncounted_from_ || first >= next_) continue;
    for (uint64_t id = std::max(first, uncounted_from_); id < std::min(end, next_); ++id) {
      HeapRecord* r = slots_[id];
      if (r && (r->hv.flags & ZYM_HV_HELD)) {
        r->hv.reserved |= kCountedHeld;
        ++held_;
      }
    }
  }
  uncounted_from_ = next_;
  return held_;
}

size_t HeapTable::room_only() const {
  size_t n = 0;
  for_each_given([&](const HeapRecord& r) { n += r.state() == RecordState::RoomOnly; });
  return n;
}

void HeapTable::for_each_given(const std::function<void(const HeapRecord&)>& fn) const {
  for (const Chunk& c : record_chunks_)
    for (const char* at = reinterpret_cast<const char*>(c.records.get()); at < c.carved_end;) {
      const auto* r = reinterpret_cast<const HeapRecord*>(at);
      fn(*r);
      at += r->bytes();
    }
}

void HeapTable::rewind() {
  if (live_ != 0 || !orphans_.empty() || record_chunks_.empty()) return;
  bool idle = true;
  for_each_given([&](const HeapRecord& r) { idle = idle && r.state() == RecordState::Free; });
  if (!idle) return;
  // A stale record address still reads hvid 0 until its space is carved
  // again, and after that what it reads is checked against the table, as
  // any address a module passes is.
  for (std::deque<HeapRecord*>& free : free_records_) free.clear();
  for (Chunk& c : record_chunks_) c.carved_end = reinterpret_cast<char*>(c.records.get());
  carving_ = 0;
  unused_ = reinterpret_cast<char*>(record_chunks_[0].records.get());
  unused_end_ = unused_ + kRecordChunkBytes;
}

void HeapTable::for_each(const std::function<void(const zym_heapvar&)>& fn) const {
  for (uint32_t c : open_) {
    if (chunk_used_[c] == 0) continue;
    HeapRecord* const* chunk = slots_ + (uint64_t{c} << kChunkBits);
    for (uint32_t s = 0; s < kChunkSize; ++s)
      if (const HeapRecord* r = chunk[s]) fn(r->hv);
  }
}

bool HeapTable::check() const {
  size_t n = 0, counted = 0;
  bool ok = true;
  // Every open chunk, empty ones too (6); a closed one holds no live HVID
  // and is out of new HVIDs' reach, and the others were never written.
  for (uint32_t c = 0; c < chunk_used_.size(); ++c)
    if (!open_.count(c)) ok = ok && chunk_used_[c] == 0;
  for (uint32_t c : open_) {
    HeapRecord* const* chunk = slots_ + (uint64_t{c} << kChunkBits);
    uint32_t used = 0;
    for (uint32_t s = 0; s < kChunkSize; ++s) {
      const HeapRecord* r = chunk[s];
      if (!r) continue;
      ++used;
      zym_hvid id = (c << kChunkBits) | s;
      ok = ok && r->hv.hvid == id && id != 0 && id < next_ && !r->removed();  // 2, 1
      if (r->hv.reserved & kCountedHeld) {
        ok = ok && (r->hv.flags & ZYM_HV_HELD);  // 7
        ++counted;
      }
      ok = ok && id < writable_end_;  // 6
    }
    ok = ok && used == chunk_used_[c];
    n += used;
  }
  for (const HeapRecord* r : orphans_)
    ok = ok && r->removed() && r->active > 0 && r->state() == RecordState::Live;  // 3
  size_t free_listed = 0;
  for (size_t c = 0; c < free_records_.size(); ++c)  // 4, 5
    for (const HeapRecord* r : free_records_[c]) {
      ok = ok && r->hv.hvid == 0 && r->state() == RecordState::Free && !r->room_busy() && r->size_class() == c;
      ++free_listed;
    }
  size_t live = 0, free = 0, in_use = 0;
  for_each_given([&](const HeapRecord& r) {
    live += r.state() == RecordState::Live;
    free += r.state() == RecordState::Free;
    if (r.state() != RecordState::Free) in_use += r.bytes();
    if (r.state() == RecordState::RoomOnly) ok = ok && r.hv.hvid == 0 && r.room_busy();  // 5
    if (r.room_busy())
      ok = ok && r.room_tag == kArrayInRoom && r.room_desc.data == const_cast<HeapRecord&>(r).room() &&
           r.room_desc.count >= 1 &&
           uint64_t{r.room_desc.count} * r.room_desc.elem_size <= HeapRecord::room_use(r.size_class());
    // What a module takes on trust from the array's address alone: a heap
    // variable whose array is its own room's has that room in use.
    const zym_var& v = r.hv.var;
    if (r.state() == RecordState::Live && ((v.flags & ZYM_V_ARRAY) || v.type == ZYM_T_STRUCT) &&
        v.value.arr == &r.room_desc)
      ok = ok && r.room_busy();
  });
  return ok && counted == held_ && n == live_ && live == live_ + orphans_.size() && free == free_listed &&
         in_use == record_bytes_;
}

}  // namespace zym

using namespace zym;

extern "C" {

zym_heapvar* ZYM_HeapVarNew(int kind, zym_var* value, int take_over, int action) {
  if (kind != ZYM_T_PTR && kind != ZYM_T_OBJREF) {
    report(action, err::WrongType,
           std::string("a heap variable is a pointer or an object (got kind ") + type_name_of(kind) + ")");
    return nullptr;
  }
  if (kind == ZYM_T_OBJREF && (!value || value->type != ZYM_T_STRUCT || (value->flags & ZYM_V_ARRAY) ||
                               !value->value.arr || !value->value.arr->def || !value->value.arr->def->is_class)) {
    report(action, err::WrongType, "an object must hold one structure of a class (got " + describe_var(value) + ")");
    return nullptr;
  }
  const bool take = value && take_over == 1 && (value->flags & ZYM_V_TEMP);
  const bool holds_array = value && ((value->flags & ZYM_V_ARRAY) || value->type == ZYM_T_STRUCT);
  // A structure taken over keeps its data where it is; when that is a
  // record's room, the record becomes the heap variable's.
  HeapRecord* r = rt().heap.create(static_cast<uint8_t>(kind), take && holds_array ? value->value.arr : nullptr);
  zym_var* into = &r->hv.var;
  if (!value) return &r->hv;
  if (take) {
    *into = *value;
    into->flags = static_cast<uint8_t>(value->flags & ~ZYM_V_TEMP);
    value->type = ZYM_T_UNDEF;
    value->flags = ZYM_V_TEMP;
    value->value = {};
  } else {
    copy_var(*value, *into);
    into->flags = static_cast<uint8_t>(into->flags & ~ZYM_V_TEMP);
  }
  return &r->hv;
}

zym_heapvar* ZYM_HeapVarHashFind(zym_hvid hvid) { return heap_find(hvid); }

zym_heapvar* const* ZYM_HeapVarTable(void) {
  static_assert(offsetof(HeapRecord, hv) == 0);
  heap_record(0);  // makes the runtime, and with it the table, when there is none yet
  return reinterpret_cast<zym_heapvar* const*>(g_heap_slots);
}

zym_heapvar* ZYM_HeapVarNewStruct(const zym_structdef* def, int action) {
  if (!def) {
    report(action, err::BadDefinition, "a structure heap variable needs a structure definition");
    return nullptr;
  }
  // The same value ZYM_MakeTempStructVector makes, built where it will live:
  // a small structure in the new record's own room.
  if (def->size > 0 && def->size <= HeapRecord::kRoomUse)
    return &rt().heap.create_in_room(ZYM_T_PTR, def, def->size)->hv;
  zym_var v{};
  v.type = ZYM_T_STRUCT;
  v.flags = ZYM_V_STRUCT;
  v.value.arr = new_array(ZYM_T_STRUCT, def, 1);
  HeapRecord* r;
  try {
    r = rt().heap.create(ZYM_T_PTR, v.value.arr);
  } catch (...) {
    release_var(&v);
    throw;
  }
  r->hv.var = v;
  return &r->hv;
}

void ZYM_HeapVarDelete(zym_hvid hvid, int options, int action) {
  (void)options;
  (void)action;
  rt().heap.remove(hvid);
}

}  // extern "C"
