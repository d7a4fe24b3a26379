// save_writer.cpp -- saving: walks the heap graph from the roots, then
// writes definitions, the heap table, heap values and the named values.
//
// Two passes over the data: the walk marks every HVID reached (and every
// structure definition used), so the heap table can be written in
// ascending HVID order before any value, and every reference can be
// written as its position in that table. The walk notes each heap
// variable's kind and flags as it passes, so writing the heap table
// visits no record; only the values are read again.
#include "host/save_writer.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "host/runtime.hpp"
#include "host/save_file.hpp"
#include "host/save_format.hpp"
#include "host/save_refs.hpp"
#include "host/strings.hpp"
#include "host/structs.hpp"

namespace zym::save {
namespace {

bool is_reference(int type) { return type == ZYM_T_PTR || type == ZYM_T_OBJREF; }

struct DefInfo {
  const zym_structdef* def;
  std::vector<uint32_t> ref_offsets;  // its pointer and object-reference fields
  bool has_strings = false;
  uint32_t fixed_size = 0;  // an element's bytes in the file, strings apart
};

class Writer {
 public:
  explicit Writer(std::string path) : path_(std::move(path)) {}
  SaveSummary run(const std::vector<Root>& roots);

 private:
  [[noreturn]] void fail(const std::string& what) const { throw Failure("cannot save to \"" + path_ + "\": " + what); }
  // A restore refuses a name beyond kMaxNameLength as a damaged file: such
  // a name is refused here, before anything is written.
  void check_name(const std::string& name, const char* what) const {
    if (name.size() > kMaxNameLength)
      fail(std::string(what) + " \"" + name.substr(0, 32) + "...\" is " + std::to_string(name.size()) +
           " bytes long; a saved name holds at most " + std::to_string(kMaxNameLength));
  }
  uint32_t def_index(const zym_structdef* def);
  void reach(const zym_var& v);
  void reach_ref(zym_hvid h) {
    if (h != 0 && reached_.mark(h)) reached_order_.push_back(h);
  }
  void write_definition(FileSink& out, const zym_structdef& def);
  void write_value(FileSink& out, const zym_var& v);
  void write_scalar(FileSink& out, int type, const void* at);
  uint8_t* encode_fixed(uint8_t* p, int type, const void* at);
  uint32_t position(zym_hvid h) const { return h == 0 ? kNullReference : reached_.position(h); }

  std::string path_;
  ReachedSet reached_;
  // Every HVID reached, in the order the walk met them; those from
  // walked_ on are still to be visited. Visited in that order (breadth
  // first), heap variables made one after another, as lists and trees
  // usually are, are met in the order of their records in memory.
  std::vector<zym_hvid> reached_order_;
  size_t walked_ = 0;
  std::unordered_map<const zym_structdef*, uint32_t> def_index_;
  std::vector<DefInfo> defs_;
  bool sealed_ = false;                      // definitions written: none may be added
  const zym_structdef* last_def_ = nullptr;  // the graph's usual case: one definition again and again
  uint32_t last_index_ = 0;
};

uint32_t Writer::def_index(const zym_structdef* def) {
  if (def == last_def_) return last_index_;
  auto [it, fresh] = def_index_.emplace(def, static_cast<uint32_t>(defs_.size()));
  if (fresh) {
    // The walk meets every value the file holds, so writing finds no new one.
    if (sealed_) fail("a structure definition was missed by the walk");
    check_name(def->name, def->is_class ? "the class name" : "the structure name");
    DefInfo info{def, {}, false, 0};
    for (const FieldLayout& f : def->fields) {
      check_name(f.tag, "the field name");
      if (is_reference(f.type)) info.ref_offsets.push_back(f.offset);
      if (f.type == ZYM_T_STRING) info.has_strings = true;
      if (encoded_size(f.type) == 0)
        fail("field " + f.tag + " of structure " + def->name + " has a type the file cannot hold");
      info.fixed_size += encoded_size(f.type);
    }
    defs_.push_back(std::move(info));
  }
  last_def_ = def;
  last_index_ = it->second;
  return it->second;
}

void Writer::reach(const zym_var& v) {
  if (is_reference(v.type)) {
    if (!(v.flags & ZYM_V_ARRAY)) {
      reach_ref(v.value.hvid);
    } else if (v.value.arr) {
      const auto* data = static_cast<const uint8_t*>(v.value.arr->data);
      for (uint32_t e = 0; e < v.value.arr->count; ++e) {
        zym_hvid h;
        std::memcpy(&h, data + size_t(e) * v.value.arr->elem_size, sizeof h);
        reach_ref(h);
      }
    }
  } else if (v.type == ZYM_T_STRUCT && v.value.arr && v.value.arr->def) {
    const zym_array& a = *v.value.arr;
    const DefInfo& info = defs_[def_index(a.def)];
    if (info.ref_offsets.empty()) return;
    const auto* data = static_cast<const uint8_t*>(a.data);
    for (uint32_t e = 0; e < a.count; ++e) {
      const uint8_t* element = data + size_t(e) * a.elem_size;
      for (uint32_t off : info.ref_offsets) {
        zym_hvid h;
        std::memcpy(&h, element + off, sizeof h);
        reach_ref(h);
      }
    }
  }
}

uint8_t* Writer::encode_fixed(uint8_t* p, int type, const void* at) {
  switch (type) {
    case ZYM_T_BYTE: *p = *static_cast<const uint8_t*>(at); return p + 1;
    case ZYM_T_INT: {
      uint16_t v;
      std::memcpy(&v, at, 2);
      store_u16(p, v);
      return p + 2;
    }
    case ZYM_T_LONG: {
      uint32_t v;
      std::memcpy(&v, at, 4);
      store_u32(p, v);
      return p + 4;
    }
    case ZYM_T_PTR:
    case ZYM_T_OBJREF: {
      zym_hvid h;
      std::memcpy(&h, at, 4);
      store_u32(p, position(h));
      return p + 4;
    }
    case ZYM_T_DOUBLE:
    case ZYM_T_LONG64: {
      uint64_t v;
      std::memcpy(&v, at, 8);
      store_u64(p, v);
      return p + 8;
    }
    default: return p;  // strings are never encoded here
  }
}

void Writer::write_scalar(FileSink& out, int type, const void* at) {
  if (type == ZYM_T_STRING) {
    zym_string s;
    std::memcpy(&s, at, sizeof s);
    out.text(s.length == 0 ? std::string_view() : std::string_view(string_text(s)));
    return;
  }
  uint32_t size = encoded_size(type);
  if (size == 0) fail("a value has the type code " + std::to_string(type) + ", which the file cannot hold");
  encode_fixed(out.space(size), type, at);
}

void Writer::write_value(FileSink& out, const zym_var& v) {
  uint8_t flags = v.type == ZYM_T_UNDEF ? 0 : static_cast<uint8_t>(v.flags & kSavedVarFlags);
  if (v.type == ZYM_T_STRUCT) {
    const zym_array* a = v.value.arr;
    if (!a || !a->def) fail("a structure value has no definition");
    uint32_t index = def_index(a->def);
    const DefInfo& info = defs_[index];
    uint8_t* head = out.space(10);
    head[0] = v.type;
    head[1] = flags;
    store_u32(head + 2, index);
    store_u32(head + 6, a->count);
    const auto* data = static_cast<const uint8_t*>(a->data);
    for (uint32_t e = 0; e < a->count; ++e) {
      const uint8_t* element = data + size_t(e) * a->elem_size;
      if (!info.has_strings) {
        uint8_t* p = out.space(info.fixed_size);
        for (const FieldLayout& f : a->def->fields) p = encode_fixed(p, f.type, element + f.offset);
      } else {
        for (const FieldLayout& f : a->def->fields) write_scalar(out, f.type, element + f.offset);
      }
    }
    return;
  }
  uint8_t* head = out.space(2);
  head[0] = v.type;
  head[1] = flags;
  if (v.type == ZYM_T_UNDEF) return;
  if (v.flags & ZYM_V_ARRAY) {
    const zym_array* a = v.value.arr;
    uint32_t count = a ? a->count : 0;
    out.u32(count);
    for (uint32_t e = 0; e < count; ++e)
      write_scalar(out, v.type, static_cast<const uint8_t*>(a->data) + size_t(e) * a->elem_size);
    return;
  }
  write_scalar(out, v.type, &v.value);
}

void Writer::write_definition(FileSink& out, const zym_structdef& def) {
  out.u8(def.name.empty() ? kDefAnonymous : def.is_class ? kDefClass : kDefRecord);
  out.text(def.name);
  out.u32(static_cast<uint32_t>(def.fields.size()));
  for (const FieldLayout& f : def.fields) {
    out.text(f.tag);
    out.u8(static_cast<uint8_t>(f.type));
  }
}

SaveSummary Writer::run(const std::vector<Root>& roots) {
  HeapTable& heap = rt().heap;
  for (const Root& r : roots) check_name(r.name, "the variable name");
  for (const Root& r : roots) reach(*r.var);
  // The walk and the writing meet records in an order memory does not
  // follow: each step loads the record some steps ahead (and its slot
  // further ahead still), so that it is there when its turn comes.
  constexpr size_t kSlotAhead = 16, kRecordAhead = 8;
  HeapRecord* const* slots = heap.slots();
  auto load_ahead = [slots](zym_hvid slot_of, zym_hvid record_of) {
    __builtin_prefetch(&slots[slot_of]);
    if (const HeapRecord* r = slots[record_of]) {
      __builtin_prefetch(r);
      __builtin_prefetch(reinterpret_cast<const char*>(r) + 64);
    }
  };
  while (walked_ < reached_order_.size()) {
    const size_t n = reached_order_.size();
    load_ahead(reached_order_[std::min(walked_ + kSlotAhead, n - 1)],
               reached_order_[std::min(walked_ + kRecordAhead, n - 1)]);
    zym_hvid h = reached_order_[walked_++];
    if (const zym_heapvar* hv = heap.find(h)) {
      reached_.describe(h, hv->kind, hv->flags);
      reach(hv->var);
    }
  }
  const std::vector<ReachedSet::Entry> order = reached_.number();

  FileSink out(path_);
  out.u32(kDefinitionsMark);
  out.u32(static_cast<uint32_t>(defs_.size()));
  for (const DefInfo& d : defs_) write_definition(out, *d.def);
  sealed_ = true;

  out.u32(kHeapMark);
  out.u32(static_cast<uint32_t>(order.size()));
  for (const ReachedSet::Entry& e : order) {
    uint8_t* p = out.space(6);
    store_u32(p, e.hvid);
    p[4] = e.kind;
    p[5] = e.flags;
  }

  out.u32(kValuesMark);
  for (size_t i = 0; i < order.size(); ++i) {
    const ReachedSet::Entry& e = order[i];
    load_ahead(order[std::min(i + kSlotAhead, order.size() - 1)].hvid,
               order[std::min(i + kRecordAhead, order.size() - 1)].hvid);
    if (e.kind != kEntryDangling) {
      const zym_heapvar* hv = heap.find(e.hvid);
      assert(hv);  // nothing runs between the walk and the writing
      write_value(out, hv->var);
    }
  }

  out.u32(kNamesMark);
  out.u32(static_cast<uint32_t>(roots.size()));
  for (const Root& r : roots) {
    out.text(r.name);
    write_value(out, *r.var);
  }

  SaveSummary summary;
  summary.heap_vars = order.size();
  summary.definitions = defs_.size();
  summary.bytes = kHeaderSize + out.body_size();
  out.commit();
  return summary;
}

}  // namespace

SaveSummary write_file(const std::string& path, const std::vector<Root>& roots) {
  // The reached set's top level alone is a few kilobytes: off the stack.
  auto writer = std::make_unique<Writer>(path);
  return writer->run(roots);
}

}  // namespace zym::save
