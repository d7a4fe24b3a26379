// runtime_values.cpp -- releasing and copying host variables, arrays, the
// temporary pool, and the ZYM_* variable operations: with the runtime,
// since releasing a variable releases its strings and rooms through it, and
// the pool and the entries inline that release.
#include "host/values.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/errors.hpp"
#include "host/runtime.hpp"
#include "host/strings.hpp"
#include "host/structs.hpp"

namespace zym {

// Calls fn on every string descriptor an array's data holds.
template <class Fn>
static void for_each_string(zym_array* a, int type, Fn fn) {
  char* data = static_cast<char*>(a->data);
  // A structure array's strings are found through its definition: with 24-byte elements and an
  // offset of 8, element 2's descriptor is at byte 2 * 24 + 8 = 56. Without a definition only
  // `type` tells whether the elements are strings, so callers pass the variable's type along.
  if (a->def) {
    if (a->def->string_offsets.empty()) return;
    for (uint32_t e = 0; e < a->count; ++e)
      for (uint32_t offset : a->def->string_offsets)
        fn(reinterpret_cast<zym_string*>(data + size_t(e) * a->elem_size + offset));
  } else if (type == ZYM_T_STRING) {
    for (uint32_t e = 0; e < a->count; ++e) fn(reinterpret_cast<zym_string*>(data + size_t(e) * a->elem_size));
  }
}

// Both tests are needed: ZYM_MakeTempStructVector leaves ZYM_V_ARRAY off a single structure, yet
// its data is behind value.arr all the same.
static bool holds_array(const zym_var& v) { return (v.flags & ZYM_V_ARRAY) || v.type == ZYM_T_STRUCT; }

// An array in a block of its own: the tag, the descriptor, then the data
// (16-byte aligned).
struct OwnArrayBlock {
  uint64_t tag;
  zym_array desc;
};
// The first half keeps the data, which starts right after the block, as well aligned as the block
// itself; the second rules out padding between tag and descriptor.
static_assert(sizeof(OwnArrayBlock) % 16 == 0 && offsetof(OwnArrayBlock, desc) == sizeof(uint64_t));

// The strings go first, because their descriptors are read from the memory that is given back
// next. A stale descriptor makes release() return false, which is ignored here, so the rest of the
// array is still freed.
static void free_array(zym_array* a, int type) {
  if (!a) return;
  for_each_string(a, type, [](zym_string* s) { rt().strings.release(*s); });
  if (array_tag(a) == kArrayInRoom) {
    rt().heap.release_room(a);
  } else {
    assert(array_tag(a) == kArrayOwnBlock);
    // free() needs the address calloc returned, which is the tag's, 8 bytes before the descriptor
    // callers hold.
    std::free(reinterpret_cast<char*>(a) - offsetof(OwnArrayBlock, desc));
  }
}

zym_array* new_array(int type, const zym_structdef* def, uint32_t count) {
  uint32_t elem = def ? def->size : type_size(type);
  if (elem == 0) raise(err::WrongType, std::string("an array cannot hold ") + type_name_of(type));
  // Widened before multiplying: 100,000 elements of 65,536 bytes would wrap in 32 bits.
  size_t bytes = size_t(elem) * count;
  // Only a structure array with data asks the heap for a room; when none is given, it falls
  // through to a block of its own, and the tag tells free_array which it was.
  if (def && bytes > 0) {
    if (zym_array* a = rt().heap.take_room(bytes)) {
      *a = zym_array{count, elem, def, HeapTable::room_owner(a)->room()};
      return a;
    }
  }
  // Zero filling makes each string element an empty descriptor, which release() accepts, so an
  // array can be freed before anything is stored in it.
  void* block = std::calloc(1, sizeof(OwnArrayBlock) + bytes);
  if (!block) raise(err::OutOfMemory, "no memory for an array of " + std::to_string(count) + " elements");
  auto* b = static_cast<OwnArrayBlock*>(block);
  b->tag = kArrayOwnBlock;
  b->desc = zym_array{count, elem, def, bytes ? static_cast<void*>(b + 1) : nullptr};
  return &b->desc;
}

// Leaves the variable undefined and empty, so releasing it again does nothing. The type is reset
// last, since free_array needs it to find the strings.
void release_var(zym_var* v) {
  if (!v) return;
  if (holds_array(*v)) {
    free_array(v->value.arr, v->type);
  } else if (v->type == ZYM_T_STRING) {
    rt().strings.release(v->value.s);
  }
  v->type = ZYM_T_UNDEF;
  // The temporary mark belongs to the variable's place, not to its value, so it outlives the
  // release.
  v->flags &= ZYM_V_TEMP;
  v->value = {};
}

static zym_array* copy_array(const zym_array* from, int type) {
  zym_array* a = new_array(type, from->def, from->count);
  // This also brings over the source's own descriptors. Each must be replaced below, or releasing
  // the copy would release strings the source still uses.
  if (from->count) std::memcpy(a->data, from->data, size_t(from->elem_size) * from->count);
  // Give each copied descriptor its own text; on a stale one, the rest are
  // cleared so that releasing the half-made copy releases only its own.
  bool failed = false;
  for_each_string(a, type, [&](zym_string* s) {
    if (failed) {
      *s = zym_string{};
      return;
    }
    try {
      *s = string_dup(*s);
    } catch (...) {
      failed = true;
      *s = zym_string{};
    }
  });
  if (failed) {
    free_array(a, type);
    raise(err::StaleString, "a string in the array to copy is stale");
  }
  return a;
}

// `to` ends with a deep copy of the value and the flags of `from`, except that it keeps its own
// ZYM_V_TEMP and, unless keep_file is set, has no ZYM_V_FILE.
void copy_var(const zym_var& from, zym_var& to, bool keep_file) {
  if (&from == &to) return;
  // A number over a number (a result or a response written again and
  // again): nothing to release and nothing to copy deep, so what the rest
  // does comes down to this.
  const auto plain = [](const zym_var& v) { return !holds_array(v) && v.type != ZYM_T_STRING; };
  if (plain(from) && plain(to)) [[likely]] {
    uint8_t flags = static_cast<uint8_t>((from.flags & ~ZYM_V_TEMP) | (to.flags & ZYM_V_TEMP));
    if (!keep_file) flags &= static_cast<uint8_t>(~ZYM_V_FILE);
    to.type = from.type;
    to.flags = flags;
    to.reserved = 0;
    to.value = from.value;
    return;
  }
  // The copy is finished before `to` is released, so a stale string that raises here leaves the
  // destination as it was.
  zym_var made{};
  made.type = from.type;
  made.flags = static_cast<uint8_t>(from.flags & ~ZYM_V_TEMP);
  if (!keep_file) made.flags &= static_cast<uint8_t>(~ZYM_V_FILE);
  if (holds_array(from)) {
    if (from.value.arr) made.value.arr = copy_array(from.value.arr, from.type);
  } else if (from.type == ZYM_T_STRING) {
    made.value.s = string_dup(from.value.s);
  } else {
    made.value = from.value;
  }
  uint8_t temp = to.flags & ZYM_V_TEMP;
  release_var(&to);
  to = made;
  to.flags |= temp;
}

// ---- temporary pool ----------------------------------------------------------

TempPool::~TempPool() {
  for (Slot* c : chunks_) delete[] c;
}

// Works on the address alone and never reads through v, so a pointer from elsewhere just gives
// null. An address inside a slot but not at its start is refused by the remainder test.
TempPool::Slot* TempPool::slot_of(const zym_var* v) const {
  // chunks_ is sorted by address: the chunk that may hold v is the last one
  // starting at or below it.
  auto at = reinterpret_cast<uintptr_t>(v);
  auto it = std::upper_bound(chunks_.begin(), chunks_.end(), at,
                             [](uintptr_t a, Slot* c) { return a < reinterpret_cast<uintptr_t>(c); });
  if (it == chunks_.begin()) return nullptr;
  Slot* c = *(it - 1);
  auto lo = reinterpret_cast<uintptr_t>(c), hi = reinterpret_cast<uintptr_t>(c + kChunk);
  if (at >= hi || (at - lo) % sizeof(Slot) != 0) return nullptr;
  return c + (at - lo) / sizeof(Slot);
}

void TempPool::grow() {
  Slot* c = new Slot[kChunk];
  chunks_.insert(std::upper_bound(chunks_.begin(), chunks_.end(), c), c);
  // Pushed from last to first, which leaves the chunk's first slot at the back of the free list.
  for (size_t i = kChunk; i-- > 0;) free_.push_back(c + i);
}

// Looks from the innermost lent argument list outwards. The flag is read only once the address is
// known to lie in a list.
bool TempPool::lent(const zym_var* v) const {
  auto at = reinterpret_cast<uintptr_t>(v);
  for (const Lent* l = lent_; l; l = l->outer) {
    auto lo = reinterpret_cast<uintptr_t>(l->first);
    if (at >= lo && at < lo + l->count * sizeof(zym_var)) return (v->flags & ZYM_V_TEMP) != 0;
  }
  return false;
}

// Serial 0 marks the slot free, and also makes its entry in `order_` stale without a search for
// it. The flags are cleared separately because release_var keeps ZYM_V_TEMP.
void TempPool::free_slot(Slot* s) {
  release_var(&s->var);
  s->var.flags = 0;
  s->serial = 0;
  free_.push_back(s);
  --live_;
}

// False means v is no slot of this pool or is already free; nothing has changed then. With the
// innermost mark at 3 and six entries of which the last two are released, the trim below stops at
// four.
bool TempPool::put(zym_var* v) {
  Slot* s = slot_of(v);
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
    // A differing serial means the slot was freed since, and may be in use again under another
    // one; the old entry must not free it.
    if (m.slot->serial == m.serial) free_slot(m.slot);
  }
  order_.resize(mark);
}

void TempPool::reclaim_all() {
  for (Made m : order_)
    if (m.slot->serial == m.serial) free_slot(m.slot);
  order_.clear();
  // The marks stay in number but go to 0, the one position still valid in an empty `order_`.
  for (size_t& m : marks_) m = 0;
}

// Holds when each slot is either live or on the free list, and the marks ascend without passing
// the end of `order_`.
bool TempPool::check() const {
  size_t n = 0;
  for (Slot* c : chunks_)
    for (size_t i = 0; i < kChunk; ++i) n += c[i].serial ? 1 : 0;
  bool ok = n == live_ && n + free_.size() == chunks_.size() * kChunk;
  for (size_t i = 1; i < marks_.size(); ++i) ok = ok && marks_[i - 1] <= marks_[i];
  if (!marks_.empty()) ok = ok && marks_.back() <= order_.size();
  return ok;
}

}  // namespace zym

using namespace zym;

static int32_t to_long(const zym_var* v, const char* what) {
  auto out_of_range = [&](const std::string& shown) -> int32_t {
    raise(err::OutOfRange, std::string(what) + ": " + shown + " does not fit a 32-bit integer");
  };
  if (!v) raise(err::WrongType, std::string(what) + ": a number is required (got nothing)");
  // Tested before the type: an array of longs also has type ZYM_T_LONG, but its value is a
  // pointer.
  if (v->flags & ZYM_V_NOTSCALAR)
    raise(err::WrongType, std::string(what) + ": a scalar is required (got " + describe_var(v) + ")");
  switch (v->type) {
    case ZYM_T_BYTE: return v->value.b;
    case ZYM_T_INT: return v->value.i;
    case ZYM_T_LONG: return v->value.l;
    case ZYM_T_LONG64:
      if (v->value.l64 < INT32_MIN || v->value.l64 > INT32_MAX) return out_of_range(std::to_string(v->value.l64));
      return static_cast<int32_t>(v->value.l64);
    case ZYM_T_DOUBLE: {
      // Truncating first lets 2147483647.9 through as 2147483647, while 2147483648.0 is refused.
      // The negated test also refuses NaN, which fails both comparisons.
      double d = std::trunc(v->value.d);
      if (!(d >= INT32_MIN && d <= INT32_MAX)) return out_of_range(std::to_string(v->value.d));
      return static_cast<int32_t>(d);
    }
    case ZYM_T_STRING: {
      const std::string& t = string_text(v->value.s);
      char* end = nullptr;
      // strtoll sets errno on overflow but never clears it, so an old value would look like one.
      // "12x" stops at the x and is refused as no integer.
      errno = 0;
      long long n = std::strtoll(t.c_str(), &end, 10);
      if (t.empty() || *end != '\0')
        raise(err::WrongType, std::string(what) + ": the string \"" + t + "\" is not an integer");
      if (errno || n < INT32_MIN || n > INT32_MAX) return out_of_range("\"" + t + "\"");
      return static_cast<int32_t>(n);
    }
    default: raise(err::WrongType, std::string(what) + ": a number is required (got " + describe_var(v) + ")");
  }
}

extern "C" {

zym_var* ZYM_Gettmp(void) { return rt().temps.get(); }

zym_var* ZYM_GettmpLong(int32_t value) {
  zym_var* v = rt().temps.get();
  v->type = ZYM_T_LONG;
  v->value.l = value;
  return v;
}

// Pool slots are tried first, then arguments lent to a running call; anything else raises,
// including a temporary freed twice. Null is ignored.
void ZYM_Deltmp(zym_var* v) {
  if (!v) return;
  TempPool& temps = rt().temps;
  if (temps.put(v)) return;
  if (!temps.lent(v)) raise(err::NotTemporary, "a variable that is not a live temporary cannot be freed as one");
  // A call's own argument: freed now, no longer a temporary, so freeing it
  // again is refused as for any other.
  release_var(v);
  v->flags = 0;
}

// Empties the variable only: a temporary's slot stays taken until ZYM_Deltmp or a reclaim.
void ZYM_Delvar(zym_var* v) { release_var(v); }

zym_var* ZYM_CvtLng(int argc, zym_var** argv) {
  if (argc < 1 || !argv) raise(err::ArgCount, "a value to convert is required");
  // Converted before a temporary is taken, so a refused value leaves none behind.
  int32_t n = to_long(argv[0], "conversion to a 32-bit integer");
  return ZYM_GettmpLong(n);
}

void ZYM_VarCopy(const zym_var* from, zym_var* to) {
  if (!from || !to) raise(err::WrongType, "a copy needs a source and a destination");
  copy_var(*from, *to, true);
}

void ZYM_VarCopy_strip(const zym_var* from, zym_var* to, int options) {
  (void)options;
  if (!from || !to) raise(err::WrongType, "a copy needs a source and a destination");
  copy_var(*from, *to, false);
}

// The pointer given out is into the variable's own storage, not a copy, and is good only until the
// variable is released or overwritten. An array variable without an array gives 0 and null.
void ZYM_VarGetData(const zym_var* v, uint32_t* count, void** data, int options) {
  (void)options;
  if ((v->flags & ZYM_V_ARRAY) || v->type == ZYM_T_STRUCT) {
    *count = v->value.arr ? v->value.arr->count : 0;
    *data = v->value.arr ? v->value.arr->data : nullptr;
  } else {
    *count = 1;
    *data = const_cast<void*>(static_cast<const void*>(&v->value));
  }
}

zym_string* ZYM_VarGet1EltStringDesc(zym_var* v, int options) {
  (void)options;
  if (!v || v->type != ZYM_T_STRING) {
    ZYM_MessageVE_REQSTR(v, ZYM_ACT_UNWIND);
    return nullptr;
  }
  if (!(v->flags & ZYM_V_ARRAY)) return &v->value.s;
  if (!v->value.arr || v->value.arr->count == 0) raise(err::OutOfRange, "the string array is empty");
  // For an array this is the first element's descriptor, in place.
  return static_cast<zym_string*>(v->value.arr->data);
}

void* ZYM_MakeTempVector(int type, uint32_t count, int zero, zym_var** out) {
  (void)zero;  // always zeroed: an empty string is all zero bytes
  if (type == ZYM_T_STRUCT || type_size(type) == 0)
    raise(err::WrongType, std::string("a vector cannot hold ") + type_name_of(type));
  // Made before the temporary is taken, so a failure here leaves no unfinished one in the pool.
  zym_array* a = new_array(type, nullptr, count);
  zym_var* v = rt().temps.get();
  v->type = static_cast<uint8_t>(type);
  v->flags |= ZYM_V_ARRAY;
  v->value.arr = a;
  if (out) *out = v;
  return a->data;
}

void* ZYM_MakeTempStructVector(const zym_structdef* def, uint32_t count, zym_var** out, int zero) {
  (void)zero;
  if (!def) raise(err::BadDefinition, "a structure vector needs a structure definition");
  zym_array* a = new_array(ZYM_T_STRUCT, def, count);
  zym_var* v = rt().temps.get();
  v->type = ZYM_T_STRUCT;
  // One element is a plain structure; 0, 2 or more are an array of structures.
  v->flags |= static_cast<uint8_t>(count == 1 ? ZYM_V_STRUCT : ZYM_V_STRUCT | ZYM_V_ARRAY);
  v->value.arr = a;
  if (out) *out = v;
  return a->data;
}

}  // extern "C"
