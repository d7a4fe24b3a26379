// save_reader.cpp -- restoring: reads a save file into staged values,
// checking every size before it allocates and every reference before it
// rewrites it, then commits the whole graph at once.
//
// References are rewritten while reading: the HVIDs the file's heap
// variables will get are known before any value is read (the session's
// next HVID onwards, one per heap-table entry), and nothing else runs
// between reading and committing. So each heap variable's record is built
// whole, at its HVID, as soon as its value is read, and committing only
// enters the records in the heap table.
#include "host/save_reader.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>

#include "host/errors.hpp"
#include "host/runtime.hpp"
#include "host/save_file.hpp"
#include "host/save_format.hpp"
#include "host/strings.hpp"
#include "host/structs.hpp"
#include "host/values.hpp"

namespace zym::save {
namespace {

// Integer types by width; 0 for anything else.
int integer_rank(int type) {
  switch (type) {
    case ZYM_T_BYTE: return 1;
    case ZYM_T_INT: return 2;
    case ZYM_T_LONG: return 3;
    case ZYM_T_LONG64: return 4;
    default: return 0;
  }
}

// A saved field fits a defined one of the same type, or of a type that
// holds every value of the saved one: a wider integer, or a double for an
// integer of up to 32 bits.
bool fits(int saved, int defined) {
  if (saved == defined) return true;
  int from = integer_rank(saved), to = integer_rank(defined);
  if (from && to) return from <= to;
  return from && from <= 3 && defined == ZYM_T_DOUBLE;
}

// A saved number of `size` bytes at `from`, stored as it is at `at`.
void copy_number(uint8_t size, const uint8_t* from, uint8_t* at) {
  switch (size) {
    case 1: *at = *from; break;
    case 2: {
      uint16_t v = load_u16(from);
      std::memcpy(at, &v, 2);
      break;
    }
    case 4: {
      uint32_t v = load_u32(from);
      std::memcpy(at, &v, 4);
      break;
    }
    default: {
      uint64_t v = load_u64(from);
      std::memcpy(at, &v, 8);
      break;
    }
  }
}

// `n` bytes from `from` to `at`, as memcpy() does, without a call for the
// few bytes a run of fields usually is.
inline void copy_bytes(uint8_t* at, const uint8_t* from, size_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t a, b;  // two words that overlap when n < 16
    std::memcpy(&a, from, 8);
    std::memcpy(&b, from + n - 8, 8);
    std::memcpy(at, &a, 8);
    std::memcpy(at + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t a, b;
    std::memcpy(&a, from, 4);
    std::memcpy(&b, from + n - 4, 4);
    std::memcpy(at, &a, 4);
    std::memcpy(at + n - 4, &b, 4);
  } else {
    std::memcpy(at, from, n);
  }
}

// Memory for the arrays kept per heap-table entry: from 2 MiB on, whole
// 2 MiB stretches advised for large pages, as heap records are. A large
// file's entries then cost a process that restores it first a few faults
// (and giving them back a few unmappings) instead of one per 4 KiB.
template <class T>
struct LargePages {
  using value_type = T;
  static constexpr size_t kLarge = size_t{1} << 21;
  LargePages() = default;
  template <class U>
  LargePages(const LargePages<U>&) {}
  static bool large(size_t n) { return n * sizeof(T) >= kLarge; }
  T* allocate(size_t n) {
    if (!large(n)) return std::allocator<T>{}.allocate(n);
    const size_t bytes = (n * sizeof(T) + kLarge - 1) / kLarge * kLarge;
    void* p = std::aligned_alloc(kLarge, bytes);
    if (!p) throw std::bad_alloc();
    madvise(p, bytes, MADV_HUGEPAGE);
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) {
    if (!large(n)) return std::allocator<T>{}.deallocate(p, n);
    std::free(p);
  }
  template <class U>
  bool operator==(const LargePages<U>&) const {
    return true;
  }
};
template <class T>
using EntryArray = std::vector<T, LargePages<T>>;

// What staging costs beyond the bytes of the values themselves, charged
// against the file's allowance (see kRestoreAllowanceBase).
constexpr uint64_t kEntryCost = HeapRecord::kMaxBytes + sizeof(zym_var) + sizeof(zym_hvid) + 2;
constexpr uint64_t kArrayCost = sizeof(zym_array) + 16;                              // descriptor and block tag
constexpr uint64_t kStringCost = sizeof(std::string) + 16;                           // a string-table slot
constexpr uint64_t kFieldCost = 2 * sizeof(FieldLayout);                             // saved and laid out
constexpr uint64_t kNamedCost = 2 * sizeof(zym_var) + 2 * sizeof(std::string) + 64;  // staged and set

// How a saved field goes into an element: a number of the same type is
// copied, a reference rewritten (and checked, also when it is dropped), a
// number of a narrower type widened; a field no longer defined is dropped.
enum class FieldOp : uint8_t { Copy, Reference, Widen, Drop };

struct FieldPlan {
  int saved_type;
  int target_type;  // 0: the field is no longer defined, its value is dropped
  uint32_t offset;
  FieldOp op;
  uint8_t size;  // its encoded size (a string's: the length word)
};

struct SavedDef {
  uint8_t kind = kDefAnonymous;
  std::string name;
  std::vector<std::pair<std::string, int>> fields;
  const zym_structdef* target = nullptr;       // a running definition, or `provisional`
  std::unique_ptr<zym_structdef> provisional;  // defined only when the restore commits
  std::vector<FieldPlan> plan;
  // The plan of a fixed definition without widening, as runs of bytes that
  // are stored as they are saved and the references to rewrite: what most
  // files hold, decoded without a step per field.
  struct CopyRun {
    uint32_t from, to, bytes;  // offsets in the saved element and in memory
  };
  struct Reference {
    uint32_t from, to;
    bool kept;  // its field is still defined
  };
  bool straight = false;
  std::vector<CopyRun> runs;
  std::vector<Reference> references;
  uint32_t min_size = 0;  // an element's bytes in the file, at least
  bool fixed = true;      // no strings: an element's bytes are exactly min_size
  bool small = false;     // fixed, with data that fits a record's room (stage_small_struct)
  std::string shown() const { return name.empty() ? "an anonymous structure" : "structure " + name; }
};

}  // namespace

struct Restore::State {
  State(const std::string& path, ReadFor purpose) : in(path), inspect(purpose == ReadFor::Inspect) {}
  ~State();

  void read();
  void read_definitions();
  void match(SavedDef& d);
  void read_heap_table();
  void read_value(zym_var& out);
  void read_scalar(int type, void* at);
  void read_element(const SavedDef& d, uint8_t* element);
  void decode_fixed(const SavedDef& d, const uint8_t* p, uint8_t* element);
  void store_number(const FieldPlan& p, const uint8_t* from, uint8_t* element);
  zym_hvid rewrite(uint32_t reference) {
    if (reference - 1 < saved_hvids.size()) return inspect ? saved_hvids[reference - 1] : base + (reference - 1);
    if (reference == kNullReference) return 0;
    bad_reference(reference);
  }
  [[noreturn, gnu::cold]] void bad_reference(uint32_t reference);
  // Counts `bytes` against the allowance before they are allocated.
  void spend(uint64_t bytes) {
    if (bytes > allowance - spent) too_costly(bytes);
    spent += bytes;
  }
  [[noreturn, gnu::cold]] void too_costly(uint64_t bytes);
  [[noreturn]] void corrupt(const std::string& what) { in.corrupt(what); }
  // A name: lookups by C string would see only what comes before a NUL.
  std::string_view name_text(const char* what) {
    std::string_view s = in.text(kMaxNameLength, what);
    if (s.find('\0') != std::string_view::npos) corrupt(std::string(what) + " holds a NUL byte");
    return s;
  }
  [[noreturn]] void unfit(const std::string& what) {
    throw Failure(quoted(in.path()) + " cannot be restored here: " + what);
  }

  void stage(size_t entry);
  bool stage_small_struct(size_t entry);

  FileSource in;
  std::vector<SavedDef> defs;
  EntryArray<zym_hvid> saved_hvids;
  EntryArray<uint8_t> kinds, flags;
  // By heap-table entry: the record built for it, out of the heap table
  // until commit() publishes them all; null for dangling entries and for
  // those not read yet.
  EntryArray<HeapRecord*> staged;
  zym_var pending{};               // the value being read, before its record is staged
  std::vector<zym_var> inspected;  // an inspection's values, by entry: it stages no record
  std::vector<std::string> names;
  std::vector<zym_var> named;
  zym_hvid base = 0;
  const bool inspect;
  bool committed = false;
  uint64_t allowance = 0, spent = 0;  // spent <= allowance
};

Restore::State::~State() {
  // What commit() handed over is undefined (or published) here. Staged
  // values go before the provisional definitions that lay them out.
  for (HeapRecord* r : staged)
    if (r) rt().heap.unstage(r);
  release_var(&pending);
  for (zym_var& v : inspected) release_var(&v);
  for (zym_var& v : named) release_var(&v);
}

void Restore::State::too_costly(uint64_t bytes) {
  throw Failure(quoted(in.path()) + " is refused: restoring it would take more than " + std::to_string(allowance) +
                " bytes of memory, the limit for a file of " + std::to_string(in.file_size()) + " bytes (at least " +
                std::to_string(spent + bytes) + " bytes)");
}

void Restore::State::read() {
  const uint64_t size = std::min<uint64_t>(in.file_size(), UINT64_MAX / (2 * kRestoreAllowancePerByte));
  allowance = kRestoreAllowanceBase + kRestoreAllowancePerByte * size;
  read_definitions();
  read_heap_table();
  if (in.u32() != kValuesMark) corrupt("the heap values do not start where the heap table ends");
  for (size_t i = 0; i < staged.size(); ++i) {
    if (kinds[i] == kEntryDangling || stage_small_struct(i)) continue;
    read_value(pending);
    if (kinds[i] == ZYM_T_OBJREF) {
      const zym_var& v = pending;
      bool one_object =
          v.type == ZYM_T_STRUCT && !(v.flags & ZYM_V_ARRAY) && v.value.arr->count == 1 && v.value.arr->def->is_class;
      if (!one_object)
        corrupt("heap variable " + std::to_string(saved_hvids[i]) +
                " is an object but does not hold one structure of a class");
    }
    stage(i);
  }
  if (in.u32() != kNamesMark) corrupt("the named variables do not start where the heap values end");
  uint32_t count = in.count(4 + 2, "named variables");
  std::unordered_set<std::string> seen;
  names.reserve(count);
  named.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::string name(name_text("a variable name"));
    spend(kNamedCost + 2 * name.size());
    if (name.empty()) corrupt("a named variable has an empty name");
    if (!seen.insert(name).second) corrupt("the variable " + name + " is saved twice");
    names.push_back(std::move(name));
    read_value(named.emplace_back());
  }
  in.finish();
}

void Restore::State::read_definitions() {
  if (in.u32() != kDefinitionsMark) corrupt("the structure definitions are missing");
  uint32_t count = in.count(1 + 4 + 4, "structure definitions");
  defs.reserve(count);
  std::unordered_set<std::string, NoCaseHash, NoCaseEq> seen;
  for (uint32_t i = 0; i < count; ++i) {
    spend(sizeof(SavedDef) + sizeof(zym_structdef));
    SavedDef& d = defs.emplace_back();
    d.kind = in.u8();
    if (d.kind > kDefClass)
      corrupt("structure definition " + std::to_string(i) + " has an unknown kind " + std::to_string(d.kind));
    d.name = upper(name_text("a structure name"));
    if (d.name.empty() != (d.kind == kDefAnonymous))
      corrupt("structure definition " + std::to_string(i) + " has a name that does not fit its kind");
    if (!d.name.empty() && !seen.insert(d.name).second) corrupt("structure " + d.name + " is defined twice");
    uint32_t fields = in.count(4 + 1, "fields");
    std::unordered_set<std::string, NoCaseHash, NoCaseEq> tags;
    for (uint32_t f = 0; f < fields; ++f) {
      std::string tag = upper(name_text("a field name"));
      spend(kFieldCost + 2 * tag.size());
      int type = in.u8();
      if (tag.empty()) corrupt(d.shown() + " has a field without a name");
      if (!tags.insert(tag).second) corrupt(d.shown() + " has the field " + tag + " twice");
      if (type == ZYM_T_STRUCT || encoded_size(type) == 0)
        corrupt("field " + tag + " of " + d.shown() + " has an unknown type code " + std::to_string(type));
      d.min_size += encoded_size(type);
      if (type == ZYM_T_STRING) d.fixed = false;
      d.fields.emplace_back(std::move(tag), type);
    }
    match(d);
  }
}

// Finds the running definition a saved one restores into, or lays out the
// one the restore will define.
void Restore::State::match(SavedDef& d) {
  // An inspection matches nothing: the file alone says what it holds.
  const zym_structdef* running = d.name.empty() || inspect ? nullptr : rt().structs.find(d.name);
  if (d.kind == kDefClass && !running && !inspect)
    unfit("it holds objects of class " + d.name + ", which is not defined");
  if (running && running->is_class != (d.kind == kDefClass))
    unfit(d.name + " was saved as a " + (d.kind == kDefClass ? "class" : "structure") + " but is defined as a " +
          (running->is_class ? "class" : "structure"));
  if (!running) {
    d.provisional = std::make_unique<zym_structdef>();
    d.provisional->name = d.name;
    d.provisional->is_class = d.kind == kDefClass;  // only an inspection lays out a class
    lay_out(*d.provisional, d.fields);
    running = d.provisional.get();
  }
  d.target = running;
  for (const auto& [tag, type] : d.fields) {
    const auto size = static_cast<uint8_t>(encoded_size(type));
    const bool reference = type == ZYM_T_PTR || type == ZYM_T_OBJREF;
    const FieldLayout* f = running->find(std::string_view(tag));
    if (!f) {
      d.plan.push_back({type, 0, 0, reference ? FieldOp::Reference : FieldOp::Drop, size});
      continue;
    }
    if (!fits(type, f->type))
      unfit("field " + tag + " of " + d.shown() + " was saved as " + type_name_of(type) +
            ", which does not fit its defined type " + type_name_of(f->type));
    const FieldOp op = reference ? FieldOp::Reference : type == f->type ? FieldOp::Copy : FieldOp::Widen;
    d.plan.push_back({type, f->type, f->offset, op, size});
  }
  d.small = d.fixed && d.min_size > 0 && running->size > 0 && running->size <= HeapRecord::kRoomUse;
  // Saved numbers are little-endian, as this machine's must be for them to
  // be copied as they stand.
  d.straight = d.fixed && std::endian::native == std::endian::little;
  uint32_t at = 0;
  for (const FieldPlan& f : d.plan) {
    if (f.op == FieldOp::Widen) d.straight = false;
    if (f.op == FieldOp::Copy) {
      if (!d.runs.empty() && d.runs.back().from + d.runs.back().bytes == at &&
          d.runs.back().to + d.runs.back().bytes == f.offset)
        d.runs.back().bytes += f.size;
      else d.runs.push_back({at, f.offset, f.size});
    } else if (f.op == FieldOp::Reference) {
      d.references.push_back({at, f.offset, f.target_type != 0});
    }
    at += f.size;
  }
}

void Restore::State::read_heap_table() {
  if (in.u32() != kHeapMark) corrupt("the heap table does not start where the definitions end");
  uint32_t count = in.count(6, "heap variables");
  base = rt().heap.next();
  if (!inspect && count > 0 && (base == 0 || uint64_t(base) + count - 1 > UINT32_MAX))
    unfit("the session has too few heap-variable ids left for the " + std::to_string(count) +
          " heap variables of the file");
  spend(count * kEntryCost);  // a 32-bit count: no overflow
  saved_hvids.resize(count);
  kinds.resize(count);
  flags.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    // The entries already buffered are taken in one run while they pass;
    // the first that does not is read again on its own below, so that its
    // fault is reported at its own byte.
    const auto run = static_cast<uint32_t>(std::min<uint64_t>(count - i, in.buffered() / 6));
    const uint8_t* q = in.peek(size_t{run} * 6);
    zym_hvid last = i > 0 ? saved_hvids[i - 1] : 0;
    uint32_t passed = 0;
    for (; passed < run; ++passed, q += 6) {
      const zym_hvid h = load_u32(q);
      const uint8_t kind = q[4], f = q[5];
      if (h <= last || !(kind == ZYM_T_PTR || kind == ZYM_T_OBJREF || (kind == kEntryDangling && f == 0))) break;
      saved_hvids[i + passed] = last = h;
      kinds[i + passed] = kind;
      flags[i + passed] = f;
    }
    if (passed > 0) {
      in.take(size_t{passed} * 6);
      i += passed - 1;
      continue;
    }
    const uint8_t* p = in.take(6);
    zym_hvid h = load_u32(p);
    if (h == 0 || (i > 0 && h <= saved_hvids[i - 1]))
      corrupt("the heap table is not in ascending HVID order at entry " + std::to_string(i));
    uint8_t kind = p[4];
    if (kind != kEntryDangling && kind != ZYM_T_PTR && kind != ZYM_T_OBJREF)
      corrupt("heap variable " + std::to_string(h) + " has an unknown kind " + std::to_string(kind));
    if (kind == kEntryDangling && p[5] != 0)
      corrupt("the dangling reference " + std::to_string(h) + " carries heap-variable flags");
    saved_hvids[i] = h;
    kinds[i] = kind;
    flags[i] = p[5];
  }
  staged.assign(count, nullptr);
  if (inspect) inspected.assign(count, zym_var{});
}

// The value just read becomes the record of heap-table entry `entry`, at
// the HVID it will have: a structure staged in a room keeps its record, so
// the data is written once, where it stays.
void Restore::State::stage(size_t entry) {
  if (inspect) {
    inspected[entry] = pending;
    pending = zym_var{};
    return;
  }
  const bool holds_array = (pending.flags & ZYM_V_ARRAY) || pending.type == ZYM_T_STRUCT;
  HeapRecord* r =
      rt().heap.stage(base + static_cast<zym_hvid>(entry), kinds[entry], holds_array ? pending.value.arr : nullptr);
  r->hv.flags = flags[entry];
  r->hv.var = pending;
  pending = zym_var{};
  staged[entry] = r;
}

// The usual heap value, one structure of saved fields of fixed sizes that
// fits a record's room, read straight into the record it becomes. It makes
// the reads and checks read_value() and stage() make, in their order, so a
// fault is found at the same byte with the same words; a value it does not
// take (anything else, one that would be refused, one not buffered whole)
// it leaves untouched for them.
bool Restore::State::stage_small_struct(size_t entry) {
  const uint8_t* head = in.peek(10);
  if (inspect || !head || head[0] != ZYM_T_STRUCT || (head[1] & ~kSavedVarFlags) ||
      (head[1] & (ZYM_V_STRUCT | ZYM_V_ARRAY)) != ZYM_V_STRUCT)
    return false;
  const uint32_t index = load_u32(head + 2);
  if (index >= defs.size() || load_u32(head + 6) != 1) return false;
  SavedDef& d = defs[index];
  if (!d.small || !in.peek(10 + d.min_size) || (kinds[entry] == ZYM_T_OBJREF && !d.target->is_class)) return false;
  const uint32_t size = d.target->size;
  const uint8_t vflags = head[1];
  in.take(6);  // type, flags, definition
  in.take(4);  // the count, where read_value() stands when it spends
  spend(kArrayCost + size);
  // Staged before its fields are read: a failure on the way frees it.
  HeapRecord* r = rt().heap.stage_in_room(base + static_cast<zym_hvid>(entry), kinds[entry], size);
  zym_array* a = &r->room_desc;
  *a = zym_array{1, size, d.target, r->room()};
  r->hv.flags = flags[entry];
  r->hv.var.type = ZYM_T_STRUCT;
  r->hv.var.flags = vflags;
  r->hv.var.value.arr = a;
  staged[entry] = r;
  decode_fixed(d, in.take(d.min_size), r->room());
  return true;
}

void Restore::State::bad_reference(uint32_t reference) {
  corrupt("a reference names heap entry " + std::to_string(reference) + " of " + std::to_string(saved_hvids.size()));
}

void Restore::State::read_scalar(int type, void* at) {
  switch (type) {
    case ZYM_T_BYTE: *static_cast<uint8_t*>(at) = in.u8(); return;
    case ZYM_T_INT: {
      uint16_t v = in.u16();
      std::memcpy(at, &v, 2);
      return;
    }
    case ZYM_T_LONG: {
      uint32_t v = in.u32();
      std::memcpy(at, &v, 4);
      return;
    }
    case ZYM_T_PTR:
    case ZYM_T_OBJREF: {
      zym_hvid h = rewrite(in.u32());
      std::memcpy(at, &h, 4);
      return;
    }
    case ZYM_T_DOUBLE:
    case ZYM_T_LONG64: {
      uint64_t v = in.u64();
      std::memcpy(at, &v, 8);
      return;
    }
    case ZYM_T_STRING: {
      std::string_view text = in.text(UINT32_MAX, "a string");
      if (!text.empty()) spend(kStringCost + text.size());
      zym_string s = rt().strings.make(text);
      std::memcpy(at, &s, sizeof s);
      return;
    }
    default: corrupt("a value has an unknown type code " + std::to_string(type));
  }
}

// A saved number at `from` into the field the plan names, widened.
void Restore::State::store_number(const FieldPlan& p, const uint8_t* from, uint8_t* element) {
  int64_t i = 0;
  uint64_t bits = 0;
  switch (p.saved_type) {
    case ZYM_T_BYTE: i = *from; break;
    case ZYM_T_INT: i = static_cast<int16_t>(load_u16(from)); break;
    case ZYM_T_LONG: i = static_cast<int32_t>(load_u32(from)); break;
    case ZYM_T_LONG64: i = static_cast<int64_t>(load_u64(from)); break;
    case ZYM_T_DOUBLE: bits = load_u64(from); break;
    default: break;
  }
  uint8_t* at = element + p.offset;
  switch (p.target_type) {
    case ZYM_T_BYTE: *at = static_cast<uint8_t>(i); break;
    case ZYM_T_INT: {
      int16_t v = static_cast<int16_t>(i);
      std::memcpy(at, &v, 2);
      break;
    }
    case ZYM_T_LONG: {
      int32_t v = static_cast<int32_t>(i);
      std::memcpy(at, &v, 4);
      break;
    }
    case ZYM_T_LONG64: std::memcpy(at, &i, 8); break;
    case ZYM_T_DOUBLE:
      if (p.saved_type != ZYM_T_DOUBLE) {
        double d = static_cast<double>(i);
        std::memcpy(at, &d, 8);
      } else {
        std::memcpy(at, &bits, 8);
      }
      break;
    default: break;
  }
}

// An element of a definition without strings, from its d.min_size bytes
// at `p`.
inline void Restore::State::decode_fixed(const SavedDef& d, const uint8_t* p, uint8_t* element) {
  if (d.straight && !inspect) {
    // Held apart from the state: every byte stored below could alias it.
    const zym_hvid first = base;
    const auto entries = static_cast<uint32_t>(saved_hvids.size());
    for (const SavedDef::CopyRun& r : d.runs) copy_bytes(element + r.to, p + r.from, r.bytes);
    for (const SavedDef::Reference& r : d.references) {
      // Checked, also when its field is gone.
      const uint32_t reference = load_u32(p + r.from);
      zym_hvid h = 0;
      if (reference - 1 < entries) h = first + (reference - 1);
      else if (reference != kNullReference) bad_reference(reference);
      if (r.kept) std::memcpy(element + r.to, &h, 4);
    }
    return;
  }
  for (const FieldPlan& f : d.plan) {
    uint8_t* at = element + f.offset;
    switch (f.op) {
      case FieldOp::Copy: copy_number(f.size, p, at); break;
      case FieldOp::Reference: {
        zym_hvid h = rewrite(load_u32(p));
        if (f.target_type) std::memcpy(at, &h, 4);
        break;
      }
      case FieldOp::Widen: store_number(f, p, element); break;
      case FieldOp::Drop: break;
    }
    p += f.size;
  }
}

void Restore::State::read_element(const SavedDef& d, uint8_t* element) {
  if (d.fixed) {
    decode_fixed(d, in.take(d.min_size), element);  // one read: its size is known
    return;
  }
  for (const FieldPlan& f : d.plan) {
    if (f.saved_type == ZYM_T_STRING) {
      if (f.target_type) {
        read_scalar(ZYM_T_STRING, element + f.offset);
      } else {
        in.text(UINT32_MAX, "a string");
      }
    } else if (f.saved_type == ZYM_T_PTR || f.saved_type == ZYM_T_OBJREF) {
      zym_hvid h = rewrite(in.u32());
      if (f.target_type) std::memcpy(element + f.offset, &h, 4);
    } else {
      const uint8_t* p = in.take(encoded_size(f.saved_type));
      if (f.target_type) store_number(f, p, element);
    }
  }
}

// Reads one value into `out` (undefined before). On a failure `out` holds
// what was read so far, which releasing it frees.
void Restore::State::read_value(zym_var& out) {
  const uint8_t* head = in.take(2);
  int type = head[0];
  uint8_t vflags = head[1];
  if (vflags & ~kSavedVarFlags) corrupt("a value carries unknown variable flags " + std::to_string(vflags));
  if (type == ZYM_T_UNDEF) {
    if (vflags != 0) corrupt("an undefined value carries variable flags");
    return;
  }
  if (type == ZYM_T_STRUCT) {
    uint32_t index = in.u32();
    if (index >= defs.size())
      corrupt("a structure value names definition " + std::to_string(index) + " of " + std::to_string(defs.size()));
    SavedDef& d = defs[index];
    uint32_t count = d.min_size == 0 ? in.u32() : in.count(d.min_size, "structure elements");
    if (d.min_size == 0 && count > kMaxEmptyElements)
      corrupt("it announces " + std::to_string(count) + " elements of " + d.shown() + ", which has no fields");
    // A value that is not an array holds exactly one structure: readers of
    // it take its data without looking at the count.
    if (!(vflags & ZYM_V_STRUCT)) corrupt("a structure value is not marked as a structure");
    if (!(vflags & ZYM_V_ARRAY) && count != 1)
      corrupt("a structure value that is not an array holds " + std::to_string(count) + " elements");
    spend(kArrayCost + uint64_t{count} * d.target->size);  // 32 by 32 bits: no overflow
    zym_array* a = new_array(ZYM_T_STRUCT, d.target, count);
    out.type = ZYM_T_STRUCT;
    out.flags = vflags;
    out.value.arr = a;
    auto* data = static_cast<uint8_t*>(a->data);
    for (uint32_t e = 0; e < count; ++e) read_element(d, data + size_t(e) * a->elem_size);
    return;
  }
  if (encoded_size(type) == 0) corrupt("a value has an unknown type code " + std::to_string(type));
  if (vflags & ZYM_V_STRUCT)
    corrupt("a value of type " + std::string(type_name_of(type)) + " is marked as a structure");
  if (vflags & ZYM_V_ARRAY) {
    uint32_t count = in.count(encoded_size(type), "array elements");
    spend(kArrayCost + uint64_t{count} * type_size(type));
    zym_array* a = new_array(type, nullptr, count);
    out.type = static_cast<uint8_t>(type);
    out.flags = vflags;
    out.value.arr = a;
    auto* data = static_cast<uint8_t*>(a->data);
    for (uint32_t e = 0; e < count; ++e) read_scalar(type, data + size_t(e) * a->elem_size);
    return;
  }
  zym_var v{};
  v.type = static_cast<uint8_t>(type);
  v.flags = vflags;
  read_scalar(type, &v.value);
  out = v;
}

// ---- Restore ------------------------------------------------------------------------------

Restore::Restore(const std::string& path, ReadFor purpose) : state_(std::make_unique<State>(path, purpose)) {
  try {
    state_->read();
  } catch (const Failure&) {
    // Damage anywhere shows first as whatever it broke; the checksum names
    // it for what it is, and where reading broke is the best clue to where.
    uint64_t stopped = state_->in.item_offset();
    if (state_->in.checksum_is_wrong())
      throw Failure(quoted(path) + " is corrupt: its data fails its checksum (reading it failed at byte " +
                    std::to_string(stopped) + ")");
    throw;
  }
}

Restore::~Restore() = default;

void Restore::commit(const std::function<void(const std::string&, zym_var&)>& set) {
  State& s = *state_;
  assert(!s.committed && !s.inspect);
  HeapTable& heap = rt().heap;
  assert(heap.next() == s.base);
  // The table's memory first: it is all that can fail, and nothing has
  // changed yet then. Definitions next: they could still refuse (they
  // cannot, having been laid out once already), and no heap variable of
  // the file is in the table yet then.
  heap.ready(s.staged.size());
  // A provisional definition is entered as it is, so the values laid out
  // on it need nothing more. Where the name (or, for an anonymous one, its
  // fields) is defined already, they are pointed at that definition:
  // fields hold no structures, so every such value is a heap variable's or
  // a named variable's own, and the records and the named values are all
  // there is to look at.
  std::vector<std::pair<const zym_structdef*, const zym_structdef*>> defined;  // provisional, running
  for (SavedDef& d : s.defs) {
    if (!d.provisional) continue;
    const zym_structdef* provisional = d.provisional.get();
    const zym_structdef* def = rt().structs.adopt(d.provisional);
    assert(def->size == provisional->size);
    if (def != provisional) defined.emplace_back(provisional, def);
    d.target = def;
  }
  if (!defined.empty()) {
    auto repoint = [&](zym_var& v) {
      if (v.type != ZYM_T_STRUCT || !v.value.arr) return;
      for (auto [provisional, running] : defined)
        if (v.value.arr->def == provisional) {
          v.value.arr->def = running;
          return;
        }
    };
    for (HeapRecord* r : s.staged)
      if (r) repoint(r->hv.var);
    for (zym_var& v : s.named) repoint(v);
  }
  // Every record is built; entering them touches only the table (a
  // dangling entry's HVID is taken, and names nothing).
  heap.publish(s.staged.data(), s.staged.size());
  s.staged.clear();
  s.committed = true;
  for (size_t i = 0; i < s.names.size(); ++i) set(s.names[i], s.named[i]);
}

const std::vector<std::string>& Restore::names() const { return state_->names; }

std::vector<const zym_structdef*> Restore::classes() const {
  std::vector<const zym_structdef*> out;
  for (const SavedDef& d : state_->defs)
    if (d.kind == kDefClass) out.push_back(d.target);
  return out;
}

size_t Restore::heap_vars() const { return state_->saved_hvids.size(); }
zym_hvid Restore::first_hvid() const { return state_->base; }

Restore::Entry Restore::entry(size_t i) const {
  const State& s = *state_;
  assert(s.inspect && i < s.inspected.size());
  return {s.saved_hvids[i], s.kinds[i], s.flags[i], s.inspected[i]};
}

const zym_var& Restore::named_value(size_t i) const {
  assert(!state_->committed);
  return state_->named.at(i);
}

uint64_t Restore::body_size() const { return state_->in.body_size(); }
uint32_t Restore::body_crc() const { return state_->in.body_crc(); }

}  // namespace zym::save
