// values.hpp -- host variables: releasing and copying values, arrays and
// structures, the temporary pool, and conversion to and from zym::Value.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "host/embed_value.hpp"
#include "host/strings.hpp"

namespace zym {

// Releases what v's value owns (strings, array, structure) and leaves v
// undefined; its flags keep only the temporary bit.
void release_var(zym_var* v);
// `to` becomes an independent deep copy of `from`; to's old value is
// released first and its temporary bit kept. A file mark is copied only
// when keep_file.
void copy_var(const zym_var& from, zym_var& to, bool keep_file = true);
// Whether releasing v would free something (a string, an array, a
// structure): a scalar's release is only a reset.
inline bool holds_data(const zym_var& v) {
  return v.type == ZYM_T_STRING || v.type == ZYM_T_STRUCT || (v.flags & ZYM_V_ARRAY);
}
// A new zeroed array descriptor: `count` elements of a scalar type, or of
// `def` when it is given. A small structure value goes into the room of a
// heap record (see heap.hpp); anything else is one block holding the
// descriptor and the data.
zym_array* new_array(int type, const zym_structdef* def, uint32_t count);

// Every array the host makes is preceded by an 8-byte word whose first
// half is a tag that says where it lives (a heap record keeps its own
// count of running calls in the other half).
enum : uint32_t {
  kArrayOwnBlock = 0x424e574fu,  // its own block: tag, descriptor, data
  kArrayInRoom = 0x59415252u,    // a heap record's room
};
inline uint32_t array_tag(const zym_array* a) {
  uint32_t tag;
  std::memcpy(&tag, reinterpret_cast<const char*>(a) - sizeof(uint64_t), sizeof tag);
  return tag;
}

// The temporary pool. Slots live in fixed chunks and never move. Each
// command takes a mark at its start and reclaims every temporary made after
// it at its end; marks nest with commands.
class TempPool {
 public:
  TempPool() = default;
  TempPool(const TempPool&) = delete;
  TempPool& operator=(const TempPool&) = delete;
  ~TempPool();
  zym_var* get() {
    if (free_.empty()) [[unlikely]]
      grow();
    Slot* s = free_.back();
    free_.pop_back();
    s->serial = ++serial_;
    s->var = zym_var{};
    s->var.flags = ZYM_V_TEMP;
    order_.push_back({s, s->serial});
    ++live_;
    return &s->var;
  }
  // Releases the value and the slot when v is a live temporary of the
  // pool; false, with nothing done, otherwise (one search for both).
  bool put(zym_var* v);
  // Variables a call keeps for its arguments, marked temporary: not the
  // pool's, but freed as a temporary would be (ZYM_Deltmp) while they are
  // lent. Lending nests with the calls; unlend() takes back the innermost.
  struct Lent {
    zym_var* first = nullptr;
    size_t count = 0;
    const Lent* outer = nullptr;
  };
  void lend(Lent& vars) {
    vars.outer = lent_;
    lent_ = &vars;
  }
  void unlend(const Lent& vars) {
    assert(lent_ == &vars);
    lent_ = vars.outer;
  }
  bool lent(const zym_var* v) const;  // one of them, still marked temporary
  size_t live() const { return live_; }
  // Every command takes a mark and gives it back: both are inline, and a
  // command that left no temporary behind gives it back without a loop.
  size_t push_mark() {  // a command starts
    marks_.push_back(order_.size());
    return order_.size();
  }
  void pop_mark(size_t mark) {  // it ends: everything made after `mark` goes
    assert(!marks_.empty() && marks_.back() == mark);
    marks_.pop_back();
    if (mark < order_.size()) reclaim_from(mark);
  }
  void reclaim_all();  // a session reset
  bool check() const;

 private:
  struct Slot {
    zym_var var{};        // first member: a slot's address is its variable's
    uint64_t serial = 0;  // 0: free
  };
  static constexpr size_t kChunk = 256;
  Slot* slot_of(const zym_var* v) const;
  void free_slot(Slot* s);
  [[gnu::noinline]] void grow();
  void reclaim_from(size_t mark);
  std::vector<Slot*> chunks_;  // sorted by address
  std::vector<Slot*> free_;
  struct Made {
    Slot* slot;
    uint64_t serial;
  };
  std::vector<Made> order_;     // creation order, for reclaiming
  std::vector<size_t> marks_;   // open commands' marks, innermost last
  const Lent* lent_ = nullptr;  // innermost first
  uint64_t serial_ = 0;
  size_t live_ = 0;
};

// Writes v into `out` (undefined before); structures by name or anonymous.
void value_to_var(const Value& v, zym_var* out);
// value_to_var() for a value that owns nothing (a number, a pointer, an
// object reference, undefined) stored into a variable that holds nothing,
// done inline; false, with nothing done, for any other value.
inline bool store_plain(const Value& v, zym_var* out) {
  if (v.is_array()) return false;
  switch (v.type()) {
    case Type::Undef: break;
    case Type::Byte: out->value.b = static_cast<uint8_t>(v.integer()); break;
    case Type::Int: out->value.i = static_cast<int16_t>(v.integer()); break;
    case Type::Long: out->value.l = static_cast<int32_t>(v.integer()); break;
    case Type::Long64: out->value.l64 = v.integer(); break;
    case Type::Double: out->value.d = v.real(); break;
    case Type::Ptr:
    case Type::ObjRef: out->value.hvid = v.hvid(); break;
    default: return false;
  }
  out->type = static_cast<uint8_t>(v.type());
  return true;
}
// The same for a string into a variable that holds nothing: its text
// copied into `strings`. False, with nothing done, for anything else.
inline bool store_string(const Value& v, zym_var* out, StringTable& strings) {
  if (v.is_array() || v.type() != Type::String) return false;
  out->value.s = strings.make(v.string());
  out->type = ZYM_T_STRING;
  return true;
}
Value var_to_value(const zym_var* v);
Value field_value(int type, const void* at);  // one scalar stored at `at`
void store_field(int type, void* at, const Value& v, const std::string& what);

}  // namespace zym
