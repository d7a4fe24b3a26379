// heap.hpp -- heap variables: HVIDs, the flat table that finds them, and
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
//      (oldest freed first, within its size class), so a module's stale
//      record address reads as "no heap variable" rather than reading
//      released memory. When no record is given out at all (a session
//      reset), the chunks are handed out again from their start, in
//      address order, as in a new process.
//   5. A record made for a small structure value has a room: space for
//      it (its array descriptor and data), so that a lookup finds record,
//      descriptor and data in adjacent cache lines. A room is used by
//      at most one array. A record whose room holds an array is never
//      given out as free: it is live, or room-only (hvid 0, out of the
//      table, waiting for its array to be freed or adopted). A room's
//      array has its data in the room and a count of at least 1, which a
//      module may rely on when a heap variable's array is its own room's
//      (a live one's array is its own room's only while that room is used).
//   6. The table has one slot per possible HVID in an address range
//      reserved once: readable throughout (a slot no HVID reached reads as
//      null from the zero page), writable chunk by chunk from the chunk of
//      the first HVID given in it. A chunk's count is its live slots; an
//      empty chunk that no new HVID can reach is closed: its memory goes
//      back and it is read-only again, so the table holds memory (and
//      writable address space, which a data limit counts) only for chunks
//      that are open, those holding a live HVID and the one new HVIDs fall
//      into.
//   7. A live heap variable counted as held (kCountedHeld) is marked held;
//      held_ is the number of them.
//
// A structure value is given a room when it is made (new_array), before
// any heap variable exists for it; a heap variable created for that value
// (ZYM_HeapVarNew taking a temporary over, an object, a restored value)
// adopts the room's record, so the data never moves. A room array moved
// elsewhere stays valid: its record waits, room-only, until it is freed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "module/zym_host.h"

namespace zym {

struct Runtime;

// What a record is to the table (invariant 5).
enum class RecordState : uint8_t { Free, Live, RoomOnly };

// A record is sized to what it holds, in one of three classes: 64 bytes
// for a heap variable without a room (a scalar, a string, a large or
// outside array), 96 for a structure of up to 32 bytes, 128 for one of up
// to 64 (less a fence for ASan in sanitized builds). Every record begins
// with the same 64 bytes: the heap variable and the room's descriptor
// share the first cache line, so a lookup that checks a structure's
// definition reads one line before the data; the data follows at once.
// The table's own marks sit in the heap variable's reserved field and the
// word beside the room's tag, so that no class pays for a line of
// bookkeeping.
struct alignas(32) HeapRecord {
  zym_heapvar hv{};
  // The room's tag sits just before the descriptor, where every array the
  // host makes keeps the tag that says how it is stored.
  uint32_t room_tag = 0;
  uint32_t active = 0;  // method calls running on it
  zym_array room_desc{};

  enum SizeClass : uint8_t { kNoRoom, kSmallRoom, kLargeRoom };
  static constexpr size_t kHeader = 64;
  static constexpr size_t kBytes[3] = {64, 96, 128};
  static constexpr size_t kMaxBytes = 128;
#if defined(__SANITIZE_ADDRESS__)
  static constexpr size_t kFence = 8;  // left poisoned past the largest data, for ASan
#else
  static constexpr size_t kFence = 0;
#endif
  // The most data a class's room takes.
  static constexpr size_t room_use(SizeClass c) { return c == kNoRoom ? 0 : kBytes[c] - kHeader - kFence; }
  static constexpr size_t kRoomUse = kBytes[kLargeRoom] - kHeader - kFence;  // the largest room
  static SizeClass class_for(size_t bytes) {
    return bytes == 0 ? kNoRoom : bytes <= room_use(kSmallRoom) ? kSmallRoom : kLargeRoom;
  }

  unsigned char* room() { return reinterpret_cast<unsigned char*>(this) + kHeader; }
  SizeClass size_class() const { return static_cast<SizeClass>((hv.reserved >> kClassShift) & 3); }
  size_t bytes() const { return kBytes[size_class()]; }
  RecordState state() const { return static_cast<RecordState>((hv.reserved >> kStateShift) & 3); }
  void set_state(RecordState st) {
    hv.reserved = uint16_t((hv.reserved & ~(3u << kStateShift)) | (unsigned(st) << kStateShift));
  }
  bool removed() const { return hv.reserved & kRemoved; }        // out of the table; freed when active drops to 0
  bool destroying() const { return hv.reserved & kDestroying; }  // its CLEANUP is running
  bool room_busy() const { return hv.reserved & kRoomBusy; }     // room_desc and the room hold an array
  void set_removed(bool on) { set(kRemoved, on); }
  void set_destroying(bool on) { set(kDestroying, on); }
  void set_room_busy(bool on) { set(kRoomBusy, on); }
  // The heap variable afresh (hvid 0), the record's class and state kept.
  void clear_hv() {
    const uint16_t kept = hv.reserved & (3u << kClassShift | 3u << kStateShift | kRoomBusy);
    hv = zym_heapvar{};
    hv.reserved = kept;
  }

  // zym_heapvar::reserved is the table's.
  static constexpr uint16_t kCountedHeld = 1;  // counted in HeapTable::held_
  static constexpr uint16_t kRemoved = 2, kDestroying = 4, kRoomBusy = 8;
  static constexpr unsigned kStateShift = 4, kClassShift = 6;

 private:
  void set(uint16_t bit, bool on) { hv.reserved = uint16_t(on ? hv.reserved | bit : hv.reserved & ~bit); }
};
static_assert(sizeof(HeapRecord) == HeapRecord::kHeader);
static_assert(offsetof(HeapRecord, room_tag) + 8 == offsetof(HeapRecord, room_desc));
static_assert(offsetof(HeapRecord, room_desc) == ZYM_HV_DESC && HeapRecord::kHeader == ZYM_HV_DATA);
static_assert(HeapRecord::kMaxBytes <= ZYM_HV_SPAN);

class HeapTable {
 public:
  HeapTable();
  ~HeapTable();
  // A new record with the next HVID; its variable is undefined. When
  // `value` is an array in the room of a room-only record, that record is
  // the new one (the caller then stores the value in it).
  HeapRecord* create(uint8_t kind, const zym_array* value = nullptr);
  // A new record with the next HVID whose variable holds one zeroed
  // structure of `def` (of `size` bytes, at most HeapRecord::kRoomUse) in
  // its room: what new_array makes there and create() adopts, in one step.
  HeapRecord* create_in_room(uint8_t kind, const zym_structdef* def, uint32_t size);
  // A restore builds each record whole, HVID included, while it reads, and
  // enters them all in one step when it commits:
  // stage() gives a record for `hvid` that is out of the table (`value` as
  // for create); unstage() frees one that will not be published, with its
  // value; ready() makes the table's memory for the next `n` HVIDs
  // writable, which is all that can fail (nothing visible changes then);
  // publish() enters `n` staged records at next() onwards (a null entry
  // takes its HVID and names nothing), calling ready() first.
  HeapRecord* stage(zym_hvid hvid, uint8_t kind, const zym_array* value);
  // stage() of a record whose room takes `bytes` (at most
  // HeapRecord::kRoomUse) of zeroed data, for the caller to describe.
  HeapRecord* stage_in_room(zym_hvid hvid, uint8_t kind, size_t bytes);
  void unstage(HeapRecord* r) { free_record(r); }
  void ready(size_t n);
  void publish(HeapRecord* const* records, size_t n);
  // A room for an array of `bytes` bytes of data (zeroed, at most
  // HeapRecord::kRoomUse), or null when none is to be had.
  zym_array* take_room(size_t bytes);
  // The array in a room is gone: the room is free again.
  void release_room(zym_array* a);
  static HeapRecord* room_owner(const zym_array* a) {
    return reinterpret_cast<HeapRecord*>(const_cast<char*>(reinterpret_cast<const char*>(a)) -
                                         offsetof(HeapRecord, room_desc));
  }
  // One load: every HVID, also one never given, has a readable slot.
  zym_heapvar* find(zym_hvid hvid) const {
    static_assert(offsetof(HeapRecord, hv) == 0);
    return reinterpret_cast<zym_heapvar*>(slots_[hvid]);
  }
  HeapRecord* record(zym_hvid hvid) const { return slots_[hvid]; }
  HeapRecord* const* slots() const { return slots_; }  // fixed for the table's life
  // Takes the HVID out of the table; frees the record (through `free_value`)
  // now, or when its last active call returns.
  void remove(zym_hvid hvid);
  void enter(HeapRecord* r) { ++r->active; }
  void leave(HeapRecord* r) {
    if (--r->active == 0 && r->removed()) free_orphan(r);
  }
  // Removes every heap variable (a session reset); runs no CLEANUP.
  void clear();
  // Moves the next HVID forward to `next`, never back (also not once the
  // range is used up).
  void advance(zym_hvid next);
  // The HVID the next heap variable gets; 0 once every HVID has been given.
  zym_hvid next() const { return next_ > kLastHvid ? 0 : static_cast<zym_hvid>(next_); }
  size_t live() const { return live_; }
  // Heap variables marked held (ZYM_HV_HELD): a count kept as they go, to
  // which each new heap variable is added at the first call after it was
  // made, as marked then. A module marks what it keeps right after making
  // it, in the same call; a mark put on an older heap variable later is
  // not counted.
  size_t held() const;
  size_t room_only() const;  // records waiting for their room's array to go
  // Bytes of the table's slots that are writable: the open chunks', and
  // any a closing could not make read-only again.
  size_t table_bytes() const { return (open_.size() + stuck_writable_) * kChunkSize * sizeof(HeapRecord*); }
  void for_each(const std::function<void(const zym_heapvar&)>& fn) const;
  // Bytes of the records given out and not free (live, orphaned, room-only).
  size_t record_bytes() const { return record_bytes_; }
  // With no record in use (after a session reset), hands the chunks out
  // again from their start; otherwise does nothing.
  void rewind();
  bool check() const;

  void (*free_value)(zym_var*) = nullptr;  // releases a variable's value

 private:
  // Slots come writable, and are given back, 8192 at a time (64 KiB).
  static constexpr uint32_t kChunkBits = 13;
  static constexpr uint32_t kChunkSize = 1u << kChunkBits;
  static constexpr uint64_t kSlots = uint64_t{1} << 32;
  static constexpr uint64_t kLastHvid = kSlots - 1;
  void make_writable(zym_hvid hvid);
  void close_chunk(uint32_t chunk);
  void close_if_done(uint32_t chunk);  // closes it when empty and out of new HVIDs' reach
  void free_record(HeapRecord* r);
  void free_orphan(HeapRecord* r);  // the last call on a removed record returned
  HeapRecord* new_record(HeapRecord::SizeClass cls);
  // A record whose room holds `bytes` zeroed bytes (0 < bytes <= kRoomUse),
  // marked busy; its room's descriptor is unpoisoned for the caller to fill.
  HeapRecord* new_roomed_record(size_t bytes);
  HeapRecord* carve(HeapRecord::SizeClass cls);    // from the chunks' unused space; null when there is none
  HeapRecord* record_for(const zym_array* value);  // the room's record, or a new one
  // The next HVID, its slot made writable; then r entered as that heap
  // variable, of `kind`.
  zym_hvid next_writable();
  void enter_table(HeapRecord* r, zym_hvid id, uint8_t kind);

  // Records come 2 MiB at a time, aligned, so that the system can back a
  // chunk with one large page: a restore of a million heap variables into a
  // new process then takes a few dozen page faults instead of tens of
  // thousands.
  static constexpr size_t kRecordChunkBytes = size_t{1} << 21;
  struct FreeChunk {
    void operator()(HeapRecord* c) const { std::free(c); }
  };
  struct Chunk {
    std::unique_ptr<HeapRecord[], FreeChunk> records;
    char* carved_end;  // records are carved from its start up to here
  };
  std::vector<Chunk> record_chunks_;
  size_t carving_ = 0;  // the chunk being carved, while there is one
  // The carved chunk's space never given out, [unused_, unused_end_): not
  // written yet, not counted anywhere.
  char* unused_ = nullptr;
  char* unused_end_ = nullptr;
  std::array<std::deque<HeapRecord*>, 3> free_records_;  // by size class
  size_t record_bytes_ = 0;
  static constexpr size_t kLoadAhead = 8;  // a freed record is loaded this many creations before it is given
  // Every record ever given out, whatever its state now.
  void for_each_given(const std::function<void(const HeapRecord&)>& fn) const;

  HeapRecord** slots_ = nullptr;      // kSlots of them, reserved once
  uint64_t writable_end_ = 0;         // no chunk at or past it has been opened
  std::vector<uint16_t> chunk_used_;  // live slots per chunk, up to the last opened (2 bytes per 8192 HVIDs)
  std::set<uint32_t> open_;           // chunks writable and not closed
  size_t stuck_writable_ = 0;         // closed chunks the system would not make read-only again
  // Wider than an HVID: past the last one it stays past it, for good.
  uint64_t next_ = 1;
  static constexpr uint16_t kCountedHeld = HeapRecord::kCountedHeld;
  mutable size_t held_ = 0;
  mutable uint64_t uncounted_from_ = 1;  // HVIDs from here on are not yet looked at for held()
  size_t live_ = 0;
  std::vector<HeapRecord*> orphans_;  // removed, still in use by a running call
};

// The runtime's table slots (its HeapTable::slots()), where the library
// reaches them in one load: ZYM_HeapVarHashFind and object validation are
// the calls modules make most, and need not go through the runtime. Set
// when the runtime's table is made; internal to the library.
extern HeapRecord* const* g_heap_slots __attribute__((visibility("hidden")));
Runtime& make_runtime();
inline HeapRecord* heap_record(zym_hvid hvid) {
  if (__builtin_expect(g_heap_slots == nullptr, 0)) make_runtime();  // which makes the table
  return g_heap_slots[hvid];
}
inline zym_heapvar* heap_find(zym_hvid hvid) { return reinterpret_cast<zym_heapvar*>(heap_record(hvid)); }

}  // namespace zym
