// heap_test.cpp -- heap variables: HVIDs rise and are never reused, O(1)
// lookup across the whole range, held variables, and deferred freeing of
// an object deleted while its method runs.
#include "tests/host/host_fixture.hpp"

#include "host/runtime.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using hosttest::HostTest;
using zym::Value;

class Heap : public HostTest {};

TEST_F(Heap, HvidsRiseAndAreNeverGivenTwice) {
  zym_hvid a = h.new_pointer(Value::long32(1));
  zym_hvid b = h.new_pointer(Value::long32(2));
  EXPECT_GT(b, a);
  h.free_pointer(a);
  zym_hvid c = h.new_pointer(Value::long32(3));
  EXPECT_GT(c, b);
  EXPECT_EQ(ZYM_HeapVarHashFind(a), nullptr);
  EXPECT_FALSE(h.is_heap_var(a));
  h.reset_session();
  zym_hvid d = h.new_pointer(Value::long32(4));
  EXPECT_GT(d, c);  // not even across sessions
  hosttest::expect_error([&] { h.deref(a); }, "", "names no live heap variable");
  hosttest::expect_error([&] { h.free_pointer(a); }, "", "names no live heap variable");
}

TEST_F(Heap, LookupWorksAcrossTheRangeAndAdvanceNeverGoesBack) {
  zym_hvid before = h.next_hvid();
  h.advance_hvid(before - 1 > 0 ? before - 1 : 1);
  EXPECT_EQ(h.next_hvid(), before);
  h.advance_hvid(0x80000000u);
  zym_hvid high = h.new_pointer(Value::string("top bit"));
  EXPECT_EQ(high, 0x80000000u);
  h.advance_hvid(0xc0000000u);
  zym_hvid higher = h.new_pointer(Value::long32(9));
  zym_heapvar* hv = ZYM_HeapVarHashFind(high);
  ASSERT_NE(hv, nullptr);
  EXPECT_EQ(hv->hvid, high);
  EXPECT_EQ(hv->kind, ZYM_T_PTR);
  EXPECT_EQ(ZYM_HeapVarHashFind(higher)->var.value.l, 9);
  EXPECT_EQ(ZYM_HeapVarHashFind(high + 1), nullptr);
  EXPECT_EQ(ZYM_HeapVarHashFind(0), nullptr);
  EXPECT_EQ(ZYM_HeapVarHashFind(0xffffffffu), nullptr);
  ZYM_HeapVarDelete(high, 0, 0);
  ZYM_HeapVarDelete(high, 0, 0);  // names nothing now: ignored
  EXPECT_EQ(ZYM_HeapVarHashFind(high), nullptr);
  EXPECT_TRUE(zym::rt().heap.check());
}

// A table of its own, so the process's HVIDs stay: once the last HVID is
// given, creation fails for good, and moving the next HVID forward cannot
// bring it back into the range, where it would give an HVID again or write
// a slot that was never made writable.
TEST_F(Heap, UsedUpHvidsStayUsedUp) {
  zym::HeapTable table;
  table.advance(0xfffffffeu);
  zym_hvid last = 0;
  for (int i = 0; i < 2; ++i) last = table.create(ZYM_T_PTR)->hv.hvid;
  EXPECT_EQ(last, 0xffffffffu);
  EXPECT_EQ(table.next(), 0u);
  for (zym_hvid forward : {zym_hvid{0}, zym_hvid{5}, zym_hvid{0x80000000u}, zym_hvid{0xffffffffu}}) {
    table.advance(forward);
    EXPECT_EQ(table.next(), 0u) << forward;
    hosttest::expect_error([&] { table.create(ZYM_T_PTR); }, "", "every heap-variable id has been given");
  }
  EXPECT_EQ(table.find(last)->hvid, last);
  EXPECT_EQ(table.live(), 2u);
  EXPECT_TRUE(table.check());
}

// The table gives back stretches that emptied behind the newest HVID; the
// survivors around them, and new heap variables after them, are unharmed,
// and HVIDs skipped or never given read as nothing.
TEST_F(Heap, EmptiedStretchesOfTheTableReadAsNothing) {
  std::vector<zym_hvid> ids;
  for (int i = 0; i < 30000; ++i) ids.push_back(h.new_pointer(Value::long32(i)));
  for (size_t i = 0; i < ids.size(); ++i)
    if (i % 9000 != 0) h.free_pointer(ids[i]);
  EXPECT_TRUE(zym::rt().check());
  for (size_t i = 0; i < ids.size(); ++i) {
    zym_heapvar* hv = ZYM_HeapVarHashFind(ids[i]);
    if (i % 9000 != 0) {
      EXPECT_EQ(hv, nullptr) << i;
    } else {
      ASSERT_NE(hv, nullptr) << i;
      EXPECT_EQ(hv->var.value.l, static_cast<int32_t>(i));
    }
  }
  zym_hvid next = h.next_hvid();
  EXPECT_EQ(ZYM_HeapVarHashFind(next), nullptr);
  EXPECT_EQ(ZYM_HeapVarHashFind(next + 100000), nullptr);
  h.advance_hvid(next + 50000);
  zym_hvid after = h.new_pointer(Value::long32(-1));
  EXPECT_EQ(ZYM_HeapVarHashFind(next + 20000), nullptr);  // skipped
  EXPECT_EQ(ZYM_HeapVarHashFind(after)->var.value.l, -1);
  EXPECT_TRUE(zym::rt().check());
}

// The writable private memory of the process (what a data limit counts);
// 0 where it says nothing of the table: under ASan, whose allocator keeps
// freed blocks for a while.
size_t data_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return 0;
#endif
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  size_t kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmData: %zu kB", &kb) == 1) break;
  std::fclose(f);
  return kb * 1024;
}

// HVIDs are never given twice, so the table's slots of HVIDs passed by go
// back and read-only again: a long run that makes and frees heap variables
// (one at a time, or a thousand held across a stretch, or a restore's
// worth) holds the table's memory of the few live ones, not 8 bytes for
// every HVID it ever gave, and a process under a data limit keeps running.
TEST_F(Heap, TableMemoryStaysFlatAsHvidsArePassedBy) {
  const zym_hvid kept = h.new_pointer(Value::long32(7));  // one survivor, far behind
  std::vector<zym_hvid> batch;
  auto churn = [&](int rounds) {
    for (int r = 0; r < rounds; ++r) {
      for (int i = 0; i < 1000; ++i) batch.push_back(h.new_pointer(Value::long32(i)));
      for (zym_hvid id : batch) h.free_pointer(id);
      batch.clear();
    }
  };
  churn(20);
  const size_t table = h.stats().heap_table_bytes, data = data_bytes();
  EXPECT_LE(table, size_t{3} << 16);  // the survivor's chunk, the newest, and one more at most
  churn(2000);                        // 2e6 HVIDs: 16 MB of slots
  h.advance_hvid(h.next_hvid() + 3000000);
  churn(10);
  EXPECT_LE(h.stats().heap_table_bytes, table);
  if (data > 0) {
    EXPECT_LT(data_bytes(), data + (size_t{4} << 20)) << "the table's slots would be 16 MB";
  }
  EXPECT_EQ(h.deref(kept), Value::long32(7));
  EXPECT_EQ(ZYM_HeapVarHashFind(h.next_hvid() - 1), nullptr);
  EXPECT_TRUE(zym::rt().check());
}

// A record is as large as what it holds needs: the heap variable alone,
// or with a room for a small structure, which keeps the layout a module
// reads in place (descriptor at ZYM_HV_DESC, data at ZYM_HV_DATA); a
// larger structure lives in a block of its own.
TEST_F(Heap, RecordsAreSizedToWhatTheyHold) {
  struct Case {
    const char* name;
    std::vector<zym::FieldDef> fields;
    size_t record;  // bytes
    bool in_room;
  };
  using zym::Type;
  const std::vector<Case> cases = {
      {"", {}, 64, false},  // a scalar
      {"REC8", {{"A", Type::Ptr}, {"B", Type::Long}}, 96, true},
      {"REC24", {{"A", Type::Double}, {"B", Type::Double}, {"C", Type::Double}}, 96, true},
      {"REC40",
       {{"A", Type::Double}, {"B", Type::Double}, {"C", Type::Double}, {"D", Type::Double}, {"E", Type::Double}},
       128,
       true},
      {"REC72",
       {{"A", Type::Double},
        {"B", Type::Double},
        {"C", Type::Double},
        {"D", Type::Double},
        {"E", Type::Double},
        {"F", Type::Double},
        {"G", Type::Double},
        {"H", Type::Double},
        {"I", Type::Double}},
       64,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = h.stats().heap_record_bytes;
    zym_heapvar* hv;
    if (c.fields.empty()) {
      hv = ZYM_HeapVarHashFind(h.new_pointer(Value::long32(1)));
    } else {
      h.define_struct(c.name, c.fields);
      hv = ZYM_HeapVarNewStruct(zym::rt().structs.find(c.name), ZYM_ACT_UNWIND);
    }
    EXPECT_EQ(h.stats().heap_record_bytes - before, c.record);
    const char* base = reinterpret_cast<const char*>(hv);
    if (!c.fields.empty()) {
      EXPECT_EQ(reinterpret_cast<const char*>(hv->var.value.arr) == base + ZYM_HV_DESC, c.in_room);
      if (c.in_room) {
        EXPECT_EQ(hv->var.value.arr->data, base + ZYM_HV_DATA);
      }
    }
    EXPECT_TRUE(zym::rt().check());
    ZYM_HeapVarDelete(hv->hvid, 0, 0);
    EXPECT_EQ(h.stats().heap_record_bytes, before);
  }
}

// A session reset frees every record: the next session's records are laid
// out from the start again, as in a new process, instead of in the order
// the last session freed them, and a record address kept from before
// names nothing.
TEST_F(Heap, ResetLaysTheNextSessionsRecordsOutAfresh) {
  h.reset_session();
  auto make = [&] {
    std::vector<const zym_heapvar*> made;
    for (int i = 0; i < 4; ++i) made.push_back(ZYM_HeapVarHashFind(h.new_pointer(Value::long32(i))));
    return made;
  };
  const std::vector<const zym_heapvar*> first = make();
  for (size_t i = first.size(); i-- > 0;) h.free_pointer(first[i]->hvid);  // freed last to first
  const zym_hvid stale = h.new_pointer(Value::long32(9));
  h.reset_session();
  EXPECT_EQ(make(), first);
  EXPECT_EQ(ZYM_HeapVarHashFind(stale), nullptr);
  EXPECT_TRUE(zym::rt().check());
}

// A restore enters its heap variables in one step, the table's chunks for
// all of them made writable at once: when a later session drops them, those
// chunks are closed like any others.
TEST_F(Heap, RestoresOneAfterAnotherLeaveNoTableBehind) {
  h.reset_session();
  std::vector<Value> all;
  for (int i = 0; i < 20000; ++i) all.push_back(Value::ptr(h.new_pointer(Value::long32(i))));
  h.set_var("all", Value::array(zym::Type::Ptr, std::move(all)));
  const std::string file = testing::TempDir() + "heap_test_restores_" + std::to_string(getpid()) + ".sav";
  h.save(file, {"all"});
  size_t first = 0;
  for (int round = 0; round < 30; ++round) {  // 6e5 HVIDs: 4.7 MB of slots
    h.reset_session();
    h.restore(file);
    if (round == 0) first = h.stats().heap_table_bytes;
  }
  EXPECT_LE(h.stats().heap_table_bytes, first + (size_t{1} << 16));
  EXPECT_EQ(h.stats().heap_vars, 20000u);
  EXPECT_TRUE(zym::rt().check());
  h.reset_session();
  std::remove(file.c_str());
}

TEST_F(Heap, HeldVariablesAreReadableButNotFreedByPrograms) {
  zym_var* v = ZYM_StrToSTRING("registry entry");
  zym_heapvar* hv = ZYM_HeapVarNew(ZYM_T_PTR, v, 1, ZYM_ACT_UNWIND);
  hv->flags |= ZYM_HV_HELD;
  EXPECT_EQ(h.stats().held_heap_vars, 1u);
  zym_hvid plain = h.new_pointer(Value::long32(0));
  auto listing = h.heap_listing();
  ASSERT_EQ(listing.size(), 2u);
  EXPECT_EQ(listing[0].hvid, hv->hvid);
  EXPECT_TRUE(listing[0].held);
  EXPECT_FALSE(listing[1].held);
  EXPECT_FALSE(listing[1].object);
  h.free_pointer(plain);
  EXPECT_EQ(h.deref(hv->hvid), Value::string("registry entry"));
  hosttest::expect_error([&] { h.free_pointer(hv->hvid); }, "", "held by a module");
  EXPECT_TRUE(h.is_heap_var(hv->hvid));
  zym_hvid id = hv->hvid;
  ZYM_HeapVarDelete(id, 0, 0);  // the module itself may
  EXPECT_FALSE(h.is_heap_var(id));
  EXPECT_EQ(h.stats().held_heap_vars, 0u);
}

// The held count is kept as heap variables come and go (stats() does not
// walk the heap): a module marks what it keeps right after making it.
TEST_F(Heap, HeldCountFollowsMarksDeletionsAndResets) {
  std::vector<zym_hvid> held;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 5; ++i) {
      zym_heapvar* hv = ZYM_HeapVarNew(ZYM_T_PTR, ZYM_StrToSTRING("kept"), 1, ZYM_ACT_UNWIND);
      hv->flags |= ZYM_HV_HELD;
      held.push_back(hv->hvid);
      h.new_pointer(Value::long32(i));  // not held
    }
    EXPECT_EQ(h.stats().held_heap_vars, held.size());
  }
  h.advance_hvid(h.next_hvid() + 100000);  // a stretch never given
  zym_heapvar* far = ZYM_HeapVarNew(ZYM_T_PTR, ZYM_StrToSTRING("far"), 1, ZYM_ACT_UNWIND);
  far->flags |= ZYM_HV_HELD;
  EXPECT_EQ(h.stats().held_heap_vars, held.size() + 1);
  for (size_t i = 0; i < held.size(); i += 2) ZYM_HeapVarDelete(held[i], 0, 0);
  EXPECT_EQ(h.stats().held_heap_vars, held.size() / 2 + 1);
  EXPECT_TRUE(zym::rt().heap.check());
  h.reset_session();
  EXPECT_EQ(h.stats().held_heap_vars, 0u);
}

TEST_F(Heap, ObjectsNeedAClassStructure) {
  zym_var* n = ZYM_GettmpLong(3);
  EXPECT_EQ(ZYM_HeapVarNew(ZYM_T_OBJREF, n, 0, ZYM_ACT_NULL), nullptr);
  hosttest::expect_error([&] { ZYM_HeapVarNew(ZYM_T_OBJREF, n, 0, ZYM_ACT_UNWIND); }, "",
                         "an object must hold one structure of a class (got 32-bit integer)");
  EXPECT_EQ(ZYM_HeapVarNew(ZYM_T_LONG, n, 0, ZYM_ACT_NULL), nullptr);
  EXPECT_EQ(h.stats().heap_vars, 0u);
}

// A method that deletes its own object and then keeps using its data: the
// data must stay allocated until the method returns (ASan sees any read of
// freed memory).
TEST_F(Heap, ObjectDeletedWhileItsMethodRunsIsFreedAfterTheCall) {
  static bool defined = false;
  if (!defined) {
    defined = true;
    zym::ClassDef c;
    c.name = "SELFDELETER";
    c.fields = {{"COUNT", zym::Type::Long}, {"NAME", zym::Type::String}};
    c.methods.push_back({"SUICIDE",
                         [](zym::Args& a) {
                           zym_hvid self = a.self();
                           zym_heapvar* hv = ZYM_ObjValidate(self, ZYM_ACT_UNWIND);
                           auto* count = static_cast<int32_t*>(ZYM_StructGetTagAddress(&hv->var, "COUNT", 0, 0, 2));
                           auto* name = static_cast<zym_string*>(ZYM_StructGetTagAddress(&hv->var, "NAME", 0, 0, 2));
                           ZYM_StrStore(name, "still here");
                           zym::host().destroy(self);
                           EXPECT_EQ(ZYM_HeapVarHashFind(self), nullptr);  // gone from the table at once
                           EXPECT_EQ(ZYM_ObjValidate(self, ZYM_ACT_NULL), nullptr);
                           *count += 1;  // the data itself is still allocated
                           EXPECT_STREQ(ZYM_StrText(name), "still here");
                         },
                         nullptr, 1, 1});
    h.define_class(c);
  }
  zym_hvid obj = h.create("SELFDELETER");
  size_t strings = zym::rt().strings.live();
  h.call_method(obj, "suicide");
  EXPECT_FALSE(h.is_object(obj));
  EXPECT_EQ(zym::rt().strings.live(), strings);  // the object's string went with it
  EXPECT_TRUE(zym::rt().heap.check());
  h.destroy(obj);  // gone already: nothing happens
}

TEST_F(Heap, StaleRecordAddressIsNotTakenForAnObject) {
  static bool defined = false;
  if (!defined) {
    defined = true;
    h.define_class({"STALEREC", "", {{"X", zym::Type::Long}}, {{"M", [](zym::Args&) {}, nullptr, 1, 1}}});
  }
  zym_hvid obj = h.create("STALEREC");
  zym_heapvar* record = ZYM_ObjValidate(obj, ZYM_ACT_UNWIND);
  h.destroy(obj);
  zym_ident m = ZYM_IdentHash("M", 0, 0, ZYM_ACT_UNWIND);
  EXPECT_EQ(ZYM_ObjCallMethod(ZYM_ACT_NULL, m, record, 0, 0, nullptr, nullptr, 0, 0), nullptr);
  hosttest::expect_error([&] { ZYM_ObjCallMethod(ZYM_ACT_UNWIND, m, record, 0, 0, nullptr, nullptr, 0, 0); }, "",
                         "not a live object");
}

// A small structure: it fits a heap record's room.
const zym_structdef* roomy() {
  zym::Runtime& R = zym::rt();
  if (!R.structs.find("ROOMY")) zym::host().define_struct("ROOMY", {{"A", zym::Type::Long}, {"B", zym::Type::Ptr}});
  return R.structs.find("ROOMY");
}

// A small structure is made in a heap record's room; the heap variable that
// takes it over adopts that record, so the data the maker was given never
// moves, and record, descriptor and data lie together.
TEST_F(Heap, TakenOverStructureKeepsItsDataBesideItsRecord) {
  roomy();
  const zym_structdef* def = zym::rt().structs.find("ROOMY");
  zym_var* t = nullptr;
  auto* data = static_cast<int32_t*>(ZYM_MakeTempStructVector(def, 1, &t, 1));
  data[0] = 7;
  zym_heapvar* hv = ZYM_HeapVarNew(ZYM_T_PTR, t, 1, ZYM_ACT_UNWIND);
  ZYM_Deltmp(t);
  EXPECT_EQ(hv->var.value.arr->data, data);
  auto distance = static_cast<char*>(hv->var.value.arr->data) - reinterpret_cast<char*>(hv);
  EXPECT_GT(distance, 0);
  EXPECT_LT(distance, 128);
  EXPECT_EQ(h.deref(hv->hvid).field("A")->integer(), 7);
  // A copy gets its own data; both stay intact when the other goes.
  zym_hvid copy = ZYM_HeapVarNew(ZYM_T_PTR, &hv->var, 0, ZYM_ACT_UNWIND)->hvid;
  ZYM_HeapVarDelete(hv->hvid, 0, 0);
  EXPECT_TRUE(zym::rt().check());
  EXPECT_EQ(h.deref(copy).field("A")->integer(), 7);
}

// A room whose array has moved to another variable outlives the record's
// heap variable, and the record is not handed out again until that array
// is freed.
TEST_F(Heap, RoomOutlivesItsHeapVariableWhileItsArrayLives) {
  roomy();
  zym::Runtime& R = zym::rt();
  zym_var* t = nullptr;
  auto* data = static_cast<int32_t*>(ZYM_MakeTempStructVector(R.structs.find("ROOMY"), 1, &t, 1));
  // The heap variable adopts the room's record; the array stays in the temporary.
  zym::HeapRecord* rec = R.heap.create(ZYM_T_PTR, t->value.arr);
  zym_hvid id = rec->hv.hvid;
  EXPECT_EQ(zym::HeapTable::room_owner(t->value.arr), rec);
  R.heap.remove(id);
  EXPECT_TRUE(R.check());
  EXPECT_EQ(rec->hv.hvid, 0u);
  data[1] = 5;  // still the temporary's
  zym_hvid others[4];
  for (zym_hvid& o : others) o = h.new_pointer(Value::long32(1));
  for (zym_hvid o : others) EXPECT_NE(&R.heap.record(o)->hv, &rec->hv);
  ZYM_Deltmp(t);
  EXPECT_TRUE(R.check());
}

// ZYM_HeapVarNewStruct gives what a temporary taken over gives, made in
// place: a zeroed structure in the new record's room, its descriptor at
// ZYM_HV_DESC and its data at ZYM_HV_DATA, within ZYM_HV_SPAN of the heap
// variable, and no temporary left behind. The table a module
// reads is ZYM_HeapVarHashFind's, entry for entry, at one fixed address.
TEST_F(Heap, StructureMadeInPlaceIsTheTakenOverOne) {
  zym::Runtime& R = zym::rt();
  const zym_structdef* def = roomy();
  zym_var* t = nullptr;
  ZYM_MakeTempStructVector(def, 1, &t, 1);
  zym_heapvar* taken = ZYM_HeapVarNew(ZYM_T_PTR, t, 1, ZYM_ACT_UNWIND);
  ZYM_Deltmp(t);
  size_t temps = R.temps.live();
  zym_heapvar* const* table = ZYM_HeapVarTable();
  zym_heapvar* made = ZYM_HeapVarNewStruct(def, ZYM_ACT_UNWIND);
  EXPECT_EQ(R.temps.live(), temps);
  EXPECT_EQ(made->kind, ZYM_T_PTR);
  EXPECT_EQ(made->var.type, taken->var.type);
  EXPECT_EQ(made->var.flags, taken->var.flags);
  const zym_array* a = made->var.value.arr;
  EXPECT_EQ(a->def, def);
  EXPECT_EQ(a->count, 1u);
  EXPECT_EQ(a->elem_size, taken->var.value.arr->elem_size);
  auto* data = static_cast<const char*>(a->data);
  EXPECT_EQ(std::count(data, data + a->elem_size, 0), a->elem_size);
  EXPECT_GE(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(made));
  EXPECT_EQ(data, reinterpret_cast<const char*>(made) + ZYM_HV_DATA);
  EXPECT_EQ(taken->var.value.arr->data, reinterpret_cast<const char*>(taken) + ZYM_HV_DATA);
  // A module tells the layout from the array pointer alone.
  EXPECT_EQ(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(made) + ZYM_HV_DESC);
  EXPECT_EQ(reinterpret_cast<const char*>(taken->var.value.arr), reinterpret_cast<const char*>(taken) + ZYM_HV_DESC);
  EXPECT_LE(data + a->elem_size, reinterpret_cast<const char*>(made) + ZYM_HV_SPAN);
  EXPECT_EQ(h.deref(made->hvid).field("A")->integer(), 0);

  zym_hvid id = made->hvid;
  for (zym_hvid probe : {id, taken->hvid, zym_hvid{0}, id + 1, zym_hvid{0xffffffffu}})
    EXPECT_EQ(table[probe], ZYM_HeapVarHashFind(probe)) << probe;
  ZYM_HeapVarDelete(id, 0, 0);
  EXPECT_EQ(table[id], nullptr);
  EXPECT_EQ(ZYM_HeapVarTable(), table);
  EXPECT_TRUE(R.check());

  EXPECT_EQ(ZYM_HeapVarNewStruct(nullptr, ZYM_ACT_NULL), nullptr);
  hosttest::expect_error([] { ZYM_HeapVarNewStruct(nullptr, ZYM_ACT_UNWIND); }, "", "needs a structure definition");
}

// A module takes a heap variable whose array is its own room's as that
// room's structure without looking further: the checker refuses a record
// whose room was given back while its heap variable still points there.
TEST_F(Heap, CheckerRefusesAHeapVariableLeftOnItsFreedRoom) {
  zym::Runtime& R = zym::rt();
  zym_heapvar* made = ZYM_HeapVarNewStruct(roomy(), ZYM_ACT_UNWIND);
  ASSERT_EQ(reinterpret_cast<const char*>(made->var.value.arr), reinterpret_cast<const char*>(made) + ZYM_HV_DESC);
  EXPECT_TRUE(R.check());
  R.heap.release_room(made->var.value.arr);  // behind the heap variable's back
  EXPECT_FALSE(R.heap.check());
  made->var = zym_var{};
  EXPECT_TRUE(R.check());
  ZYM_HeapVarDelete(made->hvid, 0, 0);
}

// When no HVID is left the creation is refused after the room was taken:
// the room goes back, nothing leaks. (In a child process: the HVIDs used
// up stay used up.)
TEST_F(Heap, RefusedStructureCreationGivesItsRoomBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const zym_structdef* def = roomy();
  EXPECT_EXIT(
      {
        zym::Runtime& R = zym::rt();
        h.advance_hvid(0xffffffffu);
        ZYM_HeapVarNewStruct(def, ZYM_ACT_UNWIND);  // the last HVID
        size_t rooms = R.heap.room_only();
        bool refused = false;
        try {
          ZYM_HeapVarNewStruct(def, ZYM_ACT_UNWIND);
        } catch (const zym::Error&) {
          refused = true;
        }
        std::exit(refused && R.heap.room_only() == rooms && R.check() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

#if defined(__SANITIZE_ADDRESS__)
// The room's unused end is fenced for the address sanitizer.
TEST_F(Heap, SanitizerCatchesAnOverrunOutOfARoom) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  roomy();
  zym_var* t = nullptr;
  auto* data = static_cast<volatile char*>(ZYM_MakeTempStructVector(zym::rt().structs.find("ROOMY"), 1, &t, 1));
  EXPECT_DEATH(data[8] = 1, "AddressSanitizer");
  ZYM_Deltmp(t);
}
#endif

}  // namespace
